/*
 * Reads the pre-market structure of one symbol. fill_structure or sample_structure produces a
 * MarketStructure; a level missing from the answer is derived from the price and flagged in
 * `derived`. context_line, opening_gap, position_against and the text helpers then read that
 * structure's prices. The helpers treat a level or prior close that is 0 or not finite as unknown
 * and return none or an em dash instead of dividing by it.
 */
#include "analytics/overview/pre_market.hpp"

#include "base/format.hpp"

#include <algorithm>
#include <cmath>

namespace zv::analytics::overview {

namespace {

// A fraction of the level (0.2%), used as the half-width of the "near" band.
constexpr double near_band = 0.002;
// These three gap thresholds are in percent units, compared with |percent| and not with a
// fraction.
constexpr double no_gap_below = 0.1;
constexpr double high_fill_below = 0.3;
constexpr double low_fill_above = 0.8;

// Any value used as a divisor or reference level must pass this check, which rejects 0, NaN and
// infinities.
bool usable(double level) { return std::isfinite(level) && level != 0; }

}  // namespace

std::string_view level_label(Level level) {
    switch (level) {
        case Level::overnight_high:
            return "Overnight High";
        case Level::overnight_low:
            return "Overnight Low";
        case Level::prior_day_high:
            return "Prior Day High";
        case Level::prior_day_low:
            return "Prior Day Low";
        case Level::vwap:
            break;
    }
    return "VWAP";
}

double MarketStructure::level(Level l) const {
    // The vwap case breaks to the shared return after the switch.
    switch (l) {
        case Level::overnight_high:
            return overnight_high;
        case Level::overnight_low:
            return overnight_low;
        case Level::prior_day_high:
            return prior_day_high;
        case Level::prior_day_low:
            return prior_day_low;
        case Level::vwap:
            break;
    }
    return vwap;
}

bool MarketStructure::any_derived() const {
    // True when any of the five levels or the prior close was filled from the price.
    return prior_close_derived || std::any_of(derived.begin(), derived.end(), [](bool d) { return d; });
}

MarketStructure sample_structure(std::string last_update) {
    MarketStructure s;
    s.symbol = "SPY";
    s.current_price = 594.25;
    s.overnight_high = 597.8;
    s.overnight_low = 591.4;
    s.prior_day_high = 598.5;
    s.prior_day_low = 588.75;
    s.prior_day_open = 592.15;
    s.prior_close = 595.2;
    s.vwap = 593.5;
    s.last_update = std::move(last_update);
    s.is_live = false;
    s.sample = true;
    return s;
}

MarketStructure fill_structure(std::string symbol, double p, const StructureFields& g, bool is_live,
                               std::string last_update) {
    MarketStructure s;
    s.symbol = std::move(symbol);
    s.current_price = p;
    // Flags the level as derived when the answer left it out and returns p x factor; for p = 100
    // the derived overnight high is 100.2 and the prior-day low 99.
    const auto take = [&](const std::optional<double>& given, double factor, Level l) {
        s.derived[static_cast<std::size_t>(l)] = !given;
        return given ? *given : p * factor;
    };
    s.overnight_high = take(g.overnight_high, 1.002, Level::overnight_high);
    s.overnight_low = take(g.overnight_low, 0.998, Level::overnight_low);
    s.prior_day_high = take(g.prior_day_high, 1.01, Level::prior_day_high);
    s.prior_day_low = take(g.prior_day_low, 0.99, Level::prior_day_low);
    s.vwap = take(g.vwap, 1.0, Level::vwap);
    // The prior-day open falls back to the price but, unlike the other fields, has no derived
    // flag.
    s.prior_day_open = g.prior_day_open.value_or(p);
    s.prior_close = g.prior_close.value_or(p);
    s.prior_close_derived = !g.prior_close;
    s.is_live = is_live;
    s.last_update = std::move(last_update);
    return s;
}

ContextLine context_line(const MarketStructure& s) {
    // The checks run in order and the first match wins. For the sample (p 594.25), neither
    // prior-day bound nor the overnight bounds is crossed, and 594.25 sits outside 598.5 x 0.998 =
    // 597.30. Since 594.25 > VWAP 593.5, the answer is "holding above VWAP".
    const double p = s.current_price, h = s.prior_day_high, l = s.prior_day_low, oh = s.overnight_high,
                 ol = s.overnight_low, w = s.vwap;
    if (p > h) return {"Above prior day high — breakout continuation favored", Tone::bullish};
    if (p < l) return {"Below prior day low — downside continuation risk", Tone::bearish};
    if (p > oh && p > w) return {"Above overnight high with VWAP support — momentum favored", Tone::bullish};
    // A price exactly at VWAP counts as below it here.
    if (p < ol && p <= w) return {"Below overnight low and VWAP — sellers in control", Tone::bearish};
    // Only reached when p <= h, so in effect this is a band within 0.2% under the prior-day high.
    if (h * 0.998 < p && p < h * 1.002)
        return {"Testing prior day high — watch for breakout or rejection", Tone::neutral};
    if (p > w) return {"Price holding above VWAP — buyers defending", Tone::bullish};
    return {"Price between key levels — expect consolidation or chop", Tone::neutral};
}

std::string_view fill_probability_name(FillProbability f) {
    switch (f) {
        case FillProbability::high:
            return "high";
        case FillProbability::low:
            return "low";
        case FillProbability::medium:
            break;
    }
    return "medium";
}

std::optional<Gap> opening_gap(double current, double prior_close) {
    if (!usable(prior_close) || !std::isfinite(current)) return std::nullopt;
    Gap g;
    g.change = current - prior_close;
    // For the sample, -0.95 / 595.2 x 100 is about -0.16%. That clears 0.1, falls under 0.3, and
    // so gives a down gap with high fill probability.
    g.percent = g.change / prior_close * 100;
    const double a = std::abs(g.percent);
    // Gaps under 0.1% in size return none before the direction and fill are set.
    if (a < no_gap_below) return std::nullopt;
    g.up = g.change > 0;
    // The bounds are strict, so a gap of exactly 0.3% or 0.8% is medium.
    g.fill = a < high_fill_below ? FillProbability::high
                                 : (a > low_fill_above ? FillProbability::low : FillProbability::medium);
    return g;
}

std::optional<Position> position_against(double p, double level) {
    if (!usable(level) || !std::isfinite(p)) return std::nullopt;
    // The near band scales with the level; for a level of 100 and a price of 100.15, the distance
    // 0.15 is under 0.2, so the price is near.
    if (std::abs(p - level) < level * near_band) return Position::near;
    return p > level ? Position::above : Position::below;
}

std::string_view position_name(Position p) {
    switch (p) {
        case Position::near:
            return "near";
        case Position::above:
            return "above";
        case Position::below:
            break;
    }
    return "below";
}

std::string_view position_tone(Level level, Position p) {
    if (p == Position::near) return "amber";
    if (p == Position::above) return "green";
    // A price below one of the highs is grey, while a price below a low or VWAP is red.
    return level == Level::overnight_high || level == Level::prior_day_high ? "grey" : "red";
}

std::string distance_text(double p, double level) {
    if (!usable(level) || !std::isfinite(p)) return std::string(format::em_dash);
    // The percent is unsigned and the sign goes in the bracket. For price 594.25 against level
    // 593.5, the distance is 0.75, which is 0.13% of the level, with a "+".
    const double pct = std::abs(p - level) / level * 100;
    return format::number(pct, {.decimals = 2}) + "% (" + (p > level ? "+" : "-") +
           format::money(std::abs(p - level), {.decimals = 2}) + ") from current";
}

std::string change_from_close_text(double p, double prior_close) {
    if (!usable(prior_close) || !std::isfinite(p)) return std::string(format::em_dash);
    // The value is signed, positive when the price is above the prior close; format::percent
    // renders the sign.
    return format::percent((p - prior_close) / prior_close * 100, {.decimals = 2});
}

}  // namespace zv::analytics::overview
