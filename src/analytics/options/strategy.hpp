// The options strategy builder's maths: up to four option legs, their profit and loss at
// expiration over a band of prices around the spot price, the extremes on that band, the
// break-even prices, the net premium and the risk/reward ratio. Payoffs at expiration
// only: no time value, no volatility.
//
//   auto legs = preset_legs(Preset::iron_condor, 150.0);
//   if (auto r = evaluate_strategy(legs, 150.0)) show(r->max_profit, r->break_evens);
//   else refuse("the spot price must be above zero");
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zv::analytics::options {

enum class LegAction { buy, sell };
enum class OptionType { call, put };

/// One leg of a strategy; `quantity` counts contracts of 100 shares.
struct Leg {
    LegAction action = LegAction::buy;
    OptionType type = OptionType::call;
    double strike = 0;
    double premium = 0;  ///< dollars per share
    int quantity = 1;
    int days_to_expiry = 30;  ///< shown and edited only; no calculation reads it

    friend bool operator==(const Leg&, const Leg&) = default;
};

/// The most legs a strategy holds.
inline constexpr std::size_t max_legs = 4;
/// Prices on the payoff grid: 0.7 x spot to 1.3 x spot.
inline constexpr int grid_points = 51;
/// Shares per contract.
inline constexpr double contract_size = 100;

struct PayoffPoint {
    double price = 0;    ///< dollars, cents
    double exp_pnl = 0;  ///< profit or loss at expiration, cents
    double profit = 0;   ///< exp_pnl when positive, else 0
    double loss = 0;     ///< exp_pnl when negative, else 0
};

struct StrategyResult {
    std::vector<PayoffPoint> points;  ///< the grid, low to high
    double max_profit = 0;            ///< largest exp_pnl on the grid (may be negative)
    double max_loss = 0;              ///< smallest exp_pnl on the grid (may be positive)
    std::vector<double> break_evens;  ///< low to high, each once
    double net_premium = 0;           ///< received minus paid, dollars
    /// |max_profit / max_loss|; nothing (read as infinite) when max_loss is zero.
    std::optional<double> risk_reward;
};

/// The grid: 51 prices 0.7 S + k (0.6 S / 50), k = 0..50, each rounded to cents.
[[nodiscard]] std::vector<double> price_grid(double spot);

/// Net premium: premium x quantity x 100 per leg, negative when bought, positive when sold.
[[nodiscard]] double net_premium(std::span<const Leg> legs);

/// The strategy at expiration; nothing when the spot price is not a number above zero (the
/// grid would collapse to a point and every slope divide by zero).
[[nodiscard]] std::optional<StrategyResult> evaluate_strategy(std::span<const Leg> legs, double spot);

enum class Preset {
    bull_call_spread,
    bear_put_spread,
    iron_condor,
    straddle,
    strangle,
    covered_call,
    protective_put,
};

struct PresetInfo {
    Preset preset;
    std::string_view key;    ///< "bull-call-spread"
    std::string_view label;  ///< "Bull Call Spread"
};

/// The seven presets in menu order.
[[nodiscard]] std::span<const PresetInfo> presets();
[[nodiscard]] std::optional<Preset> find_preset(std::string_view key);

/// The preset's legs at spot `spot`: strikes spot x factor rounded to whole dollars, one
/// contract each, 30 days.
[[nodiscard]] std::vector<Leg> preset_legs(Preset preset, double spot);
/// The builder's first leg: buy one call at spot x 1.02 (whole dollars) for 3.50, 30 days.
[[nodiscard]] Leg default_leg(double spot);
/// The leg "Add Leg" appends: buy one call at the spot (whole dollars) for 2.00, 30 days.
[[nodiscard]] Leg added_leg(double spot);

/// What a typed field becomes: strike and premium are decimal numbers (text that is not a
/// number is 0); quantity and days are whole numbers (text that is not one, or 0, is 1 and
/// 30). Other values, negative ones included, are taken as typed.
[[nodiscard]] double read_decimal_field(std::string_view typed);
[[nodiscard]] int read_quantity_field(std::string_view typed);
[[nodiscard]] int read_days_field(std::string_view typed);

}  // namespace zv::analytics::options
