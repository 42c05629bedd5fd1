// The volatility views' local model: what the surface and the gamma exposure panels show
// when their backend function fails, computed from the symbol alone (the surface without
// any randomness, the gamma exposure's price line from a random source the caller passes).
// Also the open-interest heatmap's colour scale.
//
//   volatility::VolSurface s = volatility::local_volatility_surface("SPY");   // spot 312
//   volatility::GammaModel g = volatility::local_gamma_exposure("SPY", [&] { return rng.uniform(); });
//   volatility::Rgb c = volatility::heat_colour(value / largest);
#pragma once

#include "analytics/options/gamma_exposure.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics::volatility {

/// The sum of the character codes of the symbol, upper-cased ("SPY" is 252).
[[nodiscard]] int symbol_seed(std::string_view symbol);

/// Implied volatility by tenor (rows) and strike (columns), as fractions.
struct VolSurface {
    std::vector<double> tenors;   ///< days to expiration
    std::vector<double> strikes;  ///< dollars, ascending
    std::vector<std::vector<double>> call_iv;
    std::vector<std::vector<double>> put_iv;
    double spot = 0;
    double atm_strike = 0;
};

/// The strike of `strikes` nearest to `spot`, the earlier one on a tie; none for no strikes.
[[nodiscard]] std::optional<double> nearest_strike(std::span<const double> strikes, double spot);

/// 1. spot s = 60 + (seed mod 450); base volatility L = 0.20 + (seed mod 30) / 100;
/// 2. tenors 7, 14, 21, 30, 45, 60, 90, 120, 180, 365 days;
/// 3. strikes s x p / 100 in cents for p = 70, 72.5, ..., 130; ATM the strike nearest s;
/// 4. with x = K / s: term b = 1 + 0.3 e^(-T/60), smile j = 0.1 (x - 1)^2, put skew y =
///    0.15 (1 - x)^2 below the spot and 0.05 (x - 1)^2 above; call IV = max(0.05, L b + j),
///    put IV = max(0.05, L b + j + y).
[[nodiscard]] VolSurface local_volatility_surface(std::string_view symbol);

struct PricePoint {
    std::string time;  ///< "9:00"
    double price = 0;
};

/// The gamma exposure dashboard's record.
struct GammaModel {
    std::string symbol;
    double spot = 0;
    std::vector<StrikeExposure> strikes;  ///< ascending by strike
    GexLevels levels;
    double zero_gamma_level = 0;
    std::vector<PricePoint> price_history;
};

/// 1. spot S = 60 + (seed mod 450);
/// 2. 13 strikes K = round(S c), c = 0.85, 0.875, ..., 1.15; with m = K / S and u = |1 - m|:
///    call = round(5,000,000 e^(-8u) (1 + 3(m - 1))), put = round(-4,000,000 e^(-8u) (1 + 3(1 - m)));
/// 3. total, regime, walls and hedging pressure as gex_levels; zero gamma 0.98 S;
/// 4. 24 prices at 9:00, 9:15, ... 14:45, each S (0.99 + 0.02 r) with r = uniform() in [0, 1).
[[nodiscard]] GammaModel local_gamma_exposure(std::string_view symbol, const std::function<double()>& uniform);

struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

/// The heatmap's colour of a share of the largest value (held within [0, 1]; a non-finite
/// share is 0): linear between the stops 0 (0,0,4), 0.25 (81,18,124), 0.5 (183,55,121),
/// 0.75 (252,137,97) and 1 (252,253,191), channel by channel, rounded.
[[nodiscard]] Rgb heat_colour(double share);
/// The five stops, for the legend.
[[nodiscard]] std::span<const Rgb> heat_stops();

}  // namespace zv::analytics::volatility
