// Dealer gamma exposure (GEX) by strike and the levels read from it: the total and its
// regime, the call and put walls, the zero-gamma level, the hedging pressure and the dial's
// needle. Dealers are taken as long the calls and short the puts the public holds, the
// usual reading of open interest.
//
//   double gex = volatility::contract_gex(g.gamma, open_interest, spot, OptionSide::call);
//   volatility::GexLevels levels = volatility::gex_levels(by_strike, spot);
//   if (levels.call_wall) draw_line(levels.call_wall->strike);
#pragma once

#include "analytics/options/black_scholes.hpp"

#include <functional>
#include <optional>
#include <span>

namespace zv::analytics::volatility {

/// Gamma exposure at one strike, in dollars of delta change per 1% move of the underlying.
struct StrikeExposure {
    double strike = 0;
    double net_gex = 0;  ///< call_gex + put_gex
    double call_gex = 0;
    double put_gex = 0;
};

/// The strike where exposure is largest (call wall) or most negative (put wall).
struct Wall {
    double strike = 0;
    double gex = 0;
};

enum class GammaRegime { long_gamma, short_gamma };
/// Which way dealers trade to stay hedged when the underlying moves up 1%.
enum class DealerFlow { buy, sell };

/// Shares in one contract.
inline constexpr double contract_multiplier = 100;
/// The total exposure at which the regime dial's needle reaches its end.
inline constexpr double needle_full_scale = 10'000'000;

/// One strike's exposure of one side: gamma x open interest x 100 x spot^2 x 0.01, positive for
/// calls and negative for puts; 0 when an input is not finite.
[[nodiscard]] double contract_gex(double gamma, double open_interest, double spot, OptionSide side);

/// What the dashboard reads from the exposure by strike.
struct GexLevels {
    double total_gex = 0;
    GammaRegime regime = GammaRegime::long_gamma;
    std::optional<Wall> call_wall;  ///< the largest net exposure; none without strikes
    std::optional<Wall> put_wall;   ///< the smallest; the lower strike on ties
    double hedging_pressure = 0;    ///< shares per 1% move: |round(total / (0.01 x spot))|; 0 for no spot
};

/// 1. total = sum of net exposures; long gamma when total >= 0.
/// 2. walls: the strikes of the largest and the smallest net exposure (the lower strike on ties).
/// 3. hedging pressure = |round(total / (0.01 x spot))|, 0 when spot is not a positive number.
[[nodiscard]] GexLevels gex_levels(std::span<const StrikeExposure> strikes, double spot);

/// The regime of a total: long gamma when it is zero or positive.
[[nodiscard]] GammaRegime regime_of(double total_gex);
/// The dashboard's hedging direction: buy when the total is zero or positive, else sell.
[[nodiscard]] DealerFlow dealer_flow(double total_gex);
/// The dial's needle in degrees from upright, right for positive:
/// clamp(total / 10,000,000, -1, 1) x 90; a non-finite total stands upright.
[[nodiscard]] double needle_degrees(double total_gex);

/// The price at which the total exposure changes sign, nearest to `spot`: `total_at(price)`
/// is sampled at `steps` + 1 prices evenly from `low` to `high`, and the crossing is
/// interpolated linearly between the two samples around it. None when the sign never changes.
[[nodiscard]] std::optional<double> zero_gamma_level(const std::function<double(double)>& total_at, double spot,
                                                     double low, double high, int steps);

}  // namespace zv::analytics::volatility
