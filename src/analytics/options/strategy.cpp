/*
 * Evaluates option strategies at expiration. evaluate_strategy builds the price grid around the
 * spot and, at every grid price, adds each leg's signed intrinsic value to the net premium. It
 * then takes the extremes, break-evens and risk/reward from those cent-rounded points. Presets are
 * a fixed table of leg shapes that the spot scales into concrete legs. The field readers turn
 * typed text into leg values and fall back to fixed values for text that does not parse.
 */
#include "analytics/options/strategy.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace zv::analytics::options {

namespace {

// Rounds to the nearest cent. Grid prices and payoffs both pass through it, so the zero tests and
// the duplicate check on break-evens compare cent values.
double cents(double v) { return std::round(v * 100.0) / 100.0; }

// Plus one for a buy and minus one for a sell. A bought premium is paid and a bought payoff is
// gained; a sold leg is the reverse.
double sign_of(LegAction a) { return a == LegAction::buy ? 1.0 : -1.0; }

double intrinsic(const Leg& leg, double price) {
    // The value per share at expiration, never below zero: a 100 strike call is worth 10 at a
    // price of 110 and 0 at 90.
    return leg.type == OptionType::call ? std::max(0.0, price - leg.strike) : std::max(0.0, leg.strike - price);
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A whole number the field's text begins with, as a browser's parseInt reads it.
std::optional<long long> leading_integer(std::string_view s) {
    s = trimmed(s);
    // std::from_chars takes a minus sign but not a plus, so a plus sign is dropped first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Text after the digits is ignored, so "12abc" gives 12 and "3.7" gives 3. Text with no
    // leading digit, or a value beyond long long, gives nothing.
    if (ec != std::errc() || end == s.data()) return std::nullopt;
    return v;
}

// A preset leg before the spot is known: the strike is the spot times factor, and the premium is
// per share.
struct PresetLeg {
    LegAction action;
    OptionType type;
    double factor;
    double premium;
};

constexpr PresetInfo preset_table[] = {
    {Preset::bull_call_spread, "bull-call-spread", "Bull Call Spread"},
    {Preset::bear_put_spread, "bear-put-spread", "Bear Put Spread"},
    {Preset::iron_condor, "iron-condor", "Iron Condor"},
    {Preset::straddle, "straddle", "Long Straddle"},
    {Preset::strangle, "strangle", "Long Strangle"},
    {Preset::covered_call, "covered-call", "Covered Call"},
    {Preset::protective_put, "protective-put", "Protective Put"},
};

std::vector<PresetLeg> preset_shape(Preset p) {
    using enum LegAction;
    using enum OptionType;
    switch (p) {
        case Preset::bull_call_spread: return {{buy, call, 0.98, 5.50}, {sell, call, 1.02, 2.50}};
        case Preset::bear_put_spread: return {{buy, put, 1.02, 5.00}, {sell, put, 0.98, 2.00}};
        case Preset::iron_condor:
            return {{sell, put, 0.95, 2.00}, {buy, put, 0.90, 0.75}, {sell, call, 1.05, 2.00}, {buy, call, 1.10, 0.75}};
        case Preset::straddle: return {{buy, call, 1.00, 4.00}, {buy, put, 1.00, 4.00}};
        case Preset::strangle: return {{buy, call, 1.05, 2.50}, {buy, put, 0.95, 2.50}};
        case Preset::covered_call: return {{sell, call, 1.05, 3.00}};
        case Preset::protective_put: return {{buy, put, 0.95, 3.50}};
    }
    // Reached only for a value outside the listed presets, which then gets no legs.
    return {};
}

}  // namespace

std::vector<double> price_grid(double spot) {
    std::vector<double> grid;
    grid.reserve(grid_points);
    const double low = 0.7 * spot;
    // With spot 150: low is 105 and step is 90 / 50 = 1.8, so the grid runs 105, 106.8, ... 195.
    const double step = 0.6 * spot / (grid_points - 1);
    for (int k = 0; k < grid_points; ++k) grid.push_back(cents(low + k * step));
    return grid;
}

double net_premium(std::span<const Leg> legs) {
    double n = 0;
    // Buying 1 at 5.50 adds -550 and selling 1 at 2.50 adds +250, a net premium of -300.
    for (const Leg& leg : legs) n -= sign_of(leg.action) * leg.premium * leg.quantity * contract_size;
    return n;
}

std::optional<StrategyResult> evaluate_strategy(std::span<const Leg> legs, double spot) {
    // Also rejects NaN and the infinities, which the grid could not use.
    if (!std::isfinite(spot) || spot <= 0) return std::nullopt;
    StrategyResult r;
    // 1. Net premium: paid for a buy, received for a sell.
    r.net_premium = net_premium(legs);
    // 2. Profit and loss at each grid price: the premium plus every leg's intrinsic value.
    for (double price : price_grid(spot)) {
        double pnl = r.net_premium;
        // Bull call spread at spot 150 (strikes 147 and 153), price 195: -300 + 4800 - 4200 = 300.
        // At 105 both calls are worthless, leaving -300.
        for (const Leg& leg : legs) pnl += sign_of(leg.action) * intrinsic(leg, price) * leg.quantity * contract_size;
        const double rounded = cents(pnl);
        r.points.push_back({.price = price, .exp_pnl = rounded, .profit = std::max(0.0, rounded),
                            .loss = std::min(0.0, rounded)});
    }
    // 3. The extremes on the grid.
    const auto [lo, hi] = std::minmax_element(r.points.begin(), r.points.end(),
                                              [](const PayoffPoint& a, const PayoffPoint& b) { return a.exp_pnl < b.exp_pnl; });
    r.max_profit = hi->exp_pnl;
    r.max_loss = lo->exp_pnl;
    // 4. Break-evens: where the line between neighbouring points meets zero. A pair that is
    //    zero at both ends adds nothing; a zero grid point shared by two pairs counts once.
    for (std::size_t i = 0; i + 1 < r.points.size(); ++i) {
        const PayoffPoint& a = r.points[i];
        const PayoffPoint& b = r.points[i + 1];
        const bool crosses = (a.exp_pnl <= 0 && b.exp_pnl >= 0) || (a.exp_pnl >= 0 && b.exp_pnl <= 0);
        // A pair that touches zero at only one end counts as crossing. Its two ends then differ,
        // so the slope below is never zero.
        if (!crosses || (a.exp_pnl == 0 && b.exp_pnl == 0)) continue;
        const double slope = (b.exp_pnl - a.exp_pnl) / (b.price - a.price);
        // Linear interpolation: from (150, -100) to (152, 100) the slope is 100, and the zero
        // falls at 150 + 1 = 151.
        const double x = cents(a.price - a.exp_pnl / slope);
        if (std::find(r.break_evens.begin(), r.break_evens.end(), x) == r.break_evens.end()) r.break_evens.push_back(x);
    }
    // 5. Risk/reward: infinite when nothing can be lost.
    if (r.max_loss != 0) r.risk_reward = std::abs(r.max_profit / r.max_loss);
    return r;
}

std::span<const PresetInfo> presets() { return preset_table; }

std::optional<Preset> find_preset(std::string_view key) {
    // An exact, case-sensitive match on the key; the first match in table order wins.
    for (const PresetInfo& p : preset_table)
        if (p.key == key) return p.preset;
    return std::nullopt;
}

std::vector<Leg> preset_legs(Preset preset, double spot) {
    std::vector<Leg> legs;
    for (const PresetLeg& p : preset_shape(preset))
        legs.push_back({.action = p.action, .type = p.type, .strike = std::round(spot * p.factor), .premium = p.premium});
    return legs;
}

Leg default_leg(double spot) { return {.strike = std::round(spot * 1.02), .premium = 3.50}; }

Leg added_leg(double spot) { return {.strike = std::round(spot), .premium = 2.00}; }

double read_decimal_field(std::string_view typed) {
    // Copied into a std::string so that strtod gets the terminating null it reads up to.
    const std::string text(trimmed(typed));
    if (text.empty()) return 0;
    // A browser's parseFloat: the longest number at the start of the text.
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Text with no number at its start becomes 0. So does an overflowing, "inf" or "nan" reading,
    // so no strike or premium is ever non-finite.
    if (end == text.c_str() || !std::isfinite(v)) return 0;
    return v;
}

int read_quantity_field(std::string_view typed) {
    const auto v = leading_integer(typed);
    // Zero, unreadable text and values that would not fit an int all fall back to one contract.
    if (!v || *v == 0 || *v > std::numeric_limits<int>::max() || *v < std::numeric_limits<int>::min()) return 1;
    return static_cast<int>(*v);
}

int read_days_field(std::string_view typed) {
    const auto v = leading_integer(typed);
    // The same rules as quantity, with 30 days as the fallback.
    if (!v || *v == 0 || *v > std::numeric_limits<int>::max() || *v < std::numeric_limits<int>::min()) return 30;
    return static_cast<int>(*v);
}

}  // namespace zv::analytics::options
