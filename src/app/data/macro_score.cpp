/*
 * Turns seven optional macro readings into seven 0-100 sub-scores, a weighted composite, a regime
 * label and a badge colour. composite_macro_score sends each reading through a neutral-defaulting
 * helper, sums the results with fixed weights, rounds half up, clamps, and asks macro_regime for
 * the label. macro_badge_band uses the same 70/50/30 cut points as macro_regime, so a score's
 * colour and regime always agree.
 */
#include "app/data/macro_score.hpp"

#include <algorithm>
#include <cmath>

namespace zv::app {

namespace {

// Matches the default of every MacroComponents field, so a missing reading scores the same as an
// untouched component.
constexpr double neutral = 50;

// The weights add up to exactly 1.0, so a sum of 0-100 sub-scores stays within 0..100, and
// all-neutral inputs give exactly 50.
struct Weights {
    double liquidity = 0.20;
    double rates = 0.15;
    double dxy_proxy = 0.10;
    double energy = 0.10;
    double credit = 0.20;
    double breadth = 0.15;
    double volatility = 0.10;
};
constexpr Weights weights;

double clamp100(double v) { return std::clamp(v, 0.0, 100.0); }

bool usable(const std::optional<double>& v) { return v && std::isfinite(*v); }

// A score read as it is; missing, non-finite or 0 counts as neutral.
double direct_or_neutral(const std::optional<double>& v) { return usable(v) && *v != 0 ? clamp100(*v) : neutral; }

// A stress-like reading turned around (100 - value); missing counts as neutral.
double inverse_or_neutral(const std::optional<double>& v) { return usable(v) ? clamp100(100 - *v) : neutral; }

}  // namespace

double round_half_up(double value) { return std::floor(value + 0.5); }

// Example: liquidity 62, stress 40 (rates 60), VIX 18 (volatility 64), the rest neutral: 12.4 + 9
// + 5 + 5 + 10 + 7.5 + 6.4 = 55.3, which rounds to 55 and gives "Caution".
CompositeScore composite_macro_score(const MacroInputs& in) {
    CompositeScore out;
    // Step 1: the sub-scores, each clamped to 0..100.
    auto& c = out.components;
    c.liquidity = direct_or_neutral(in.liquidity_score);
    c.rates = inverse_or_neutral(in.stress_level);
    c.dxy_proxy = inverse_or_neutral(in.dollar_score);
    c.energy = inverse_or_neutral(in.inflation_impulse);
    c.credit = inverse_or_neutral(in.financial_stress_index);
    c.breadth = direct_or_neutral(in.breadth_score);
    // Each VIX point costs 2 points, so VIX 18 gives 64 and VIX 50 or more gives 0; a negative VIX
    // passes 100 and is clamped back to 100.
    c.volatility = usable(in.vix) ? clamp100(100 - std::min(2 * *in.vix, 100.0)) : neutral;
    // Step 2: the weighted sum.
    const double sum = c.liquidity * weights.liquidity + c.rates * weights.rates + c.dxy_proxy * weights.dxy_proxy +
                       c.energy * weights.energy + c.credit * weights.credit + c.breadth * weights.breadth +
                       c.volatility * weights.volatility;
    // Step 3: rounded to a whole number and clamped.
    out.score = static_cast<int>(std::clamp(round_half_up(sum), 0.0, 100.0));
    // Step 4: the regime.
    out.regime = macro_regime(out.score);
    return out;
}

std::string_view macro_regime(int score) {
    if (score >= 70) return "Risk-On";
    if (score >= 50) return "Caution";
    if (score >= 30) return "Defensive";
    return "Crisis";
}

MacroBand macro_badge_band(int score) {
    if (score >= 70) return MacroBand::green;
    if (score >= 50) return MacroBand::yellow;
    if (score >= 30) return MacroBand::amber;
    return MacroBand::red;
}

std::string_view macro_band_name(MacroBand band) {
    switch (band) {
        case MacroBand::green:
            return "green";
        case MacroBand::yellow:
            return "yellow";
        case MacroBand::amber:
            return "amber";
        case MacroBand::red:
            return "red";
    }
    // Reached only by a value outside the four enumerators; it is named like the lowest band.
    return "red";
}

}  // namespace zv::app
