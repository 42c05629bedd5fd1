/*
 * Computes dealer gamma exposure for one side of a strike, sums the strike rows into a total with
 * its regime, walls and hedging pressure, maps a total to the dial's needle and the flow
 * direction, and searches a caller-supplied total function for the price where exposure changes
 * sign. contract_gex results are what the StrikeExposure rows read by gex_levels hold. Non-finite
 * inputs are skipped or turned into 0 rather than passed on.
 */
#include "analytics/options/gamma_exposure.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zv::analytics::volatility {

namespace {
constexpr double one_percent = 0.01;
constexpr double needle_end_degrees = 90;
}  // namespace

// Gamma 0.05, open interest 1,000 and spot 100 give 0.05 x 1,000 x 100 x 10,000 x 0.01 = 500,000
// for a call and -500,000 for a put.
double contract_gex(double gamma, double open_interest, double spot, OptionSide side) {
    const double gex = gamma * open_interest * contract_multiplier * spot * spot * one_percent;
    if (!std::isfinite(gex)) return 0;
    return side == OptionSide::call ? gex : -gex;
}

// Zero counts as long gamma; a NaN total fails the comparison and reads short gamma.
GammaRegime regime_of(double total_gex) {
    return total_gex >= 0 ? GammaRegime::long_gamma : GammaRegime::short_gamma;
}

DealerFlow dealer_flow(double total_gex) { return total_gex >= 0 ? DealerFlow::buy : DealerFlow::sell; }

// A total of 5,000,000 gives 0.5 x 90 = 45 degrees; -20,000,000 clamps to -90.
double needle_degrees(double total_gex) {
    if (!std::isfinite(total_gex)) return 0;
    return std::clamp(total_gex / needle_full_scale, -1.0, 1.0) * needle_end_degrees;
}

// No strikes give a total of 0, long gamma and no walls; with one usable strike both walls are
// that strike. A total of 500,000 at spot 100 gives 500,000 shares.
GexLevels gex_levels(std::span<const StrikeExposure> strikes, double spot) {
    GexLevels out;
    // 1. The total and its regime.
    for (const auto& s : strikes)
        if (std::isfinite(s.net_gex)) out.total_gex += s.net_gex;
    out.regime = regime_of(out.total_gex);
    // 2. The walls: the largest and the smallest net exposure, the lower strike on ties.
    for (const auto& s : strikes) {
        if (!std::isfinite(s.net_gex) || !std::isfinite(s.strike)) continue;
        const Wall w{s.strike, s.net_gex};
        if (!out.call_wall || w.gex > out.call_wall->gex || (w.gex == out.call_wall->gex && w.strike < out.call_wall->strike))
            out.call_wall = w;
        if (!out.put_wall || w.gex < out.put_wall->gex || (w.gex == out.put_wall->gex && w.strike < out.put_wall->strike))
            out.put_wall = w;
    }
    // 3. Shares dealers trade per 1% move; no spot price, no pressure to read.
    if (std::isfinite(spot) && spot > 0) out.hedging_pressure = std::abs(std::round(out.total_gex / (one_percent * spot)));
    return out;
}

// Needs high above low and at least one step, and calls total_at steps + 1 times. The sign test
// treats 0 as non-negative, so a move from -5 to 0 counts as a crossing; samples of -100 at 400
// and 300 at 410 cross at 400 + 10 x 100 / 400 = 402.5. Equal distances keep the earlier, lower
// crossing.
std::optional<double> zero_gamma_level(const std::function<double(double)>& total_at, double spot, double low,
                                       double high, int steps) {
    if (!total_at || steps < 1 || !std::isfinite(low) || !std::isfinite(high) || !(high > low)) return std::nullopt;
    std::optional<double> best;
    double best_distance = std::numeric_limits<double>::infinity();
    double prev_price = low;
    double prev_total = total_at(low);
    for (int i = 1; i <= steps; ++i) {
        const double price = low + (high - low) * i / steps;
        const double total = total_at(price);
        if (std::isfinite(prev_total) && std::isfinite(total) && (prev_total < 0) != (total < 0)) {
            // The sign changes between the two samples: interpolate where the line crosses zero.
            const double crossing =
                total == prev_total ? price : prev_price + (price - prev_price) * (-prev_total) / (total - prev_total);
            const double distance = std::abs(crossing - spot);
            if (distance < best_distance) {
                best_distance = distance;
                best = crossing;
            }
        }
        prev_price = price;
        prev_total = total;
    }
    return best;
}

}  // namespace zv::analytics::volatility
