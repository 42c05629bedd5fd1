// The composite macro score: seven macro readings turned into one 0-100 figure and a
// regime, plus the colour band of the header's "Macro" badge and the one conversion of the
// rates stress level for readers that show it out of 10. Pure functions of plain values.
//
//   MacroInputs in{.liquidity_score = 62, .stress_level = 40, .vix = 18};
//   CompositeScore s = composite_macro_score(in);   // s.score, s.regime, s.components
//   MacroBand band = macro_badge_band(s.score);
#pragma once

#include "analytics/macro/regime_signals.hpp"

#include <optional>
#include <string_view>

namespace zv::app {

/// The readings the score uses; an absent one (its loader has no data) counts as neutral.
struct MacroInputs {
    std::optional<double> liquidity_score;         ///< liquidity `liquidityScore`, 0-100
    std::optional<double> stress_level;            ///< rates `metrics.stressLevel`, 0-100
    std::optional<double> dollar_score;            ///< dollar `dollarScore`, 0-100
    std::optional<double> inflation_impulse;       ///< energy `inflationImpulse`, 0-100
    std::optional<double> financial_stress_index;  ///< credit `financialStressIndex`, 0-100
    std::optional<double> breadth_score;           ///< breadth `breadthScore`, 0-100
    std::optional<double> vix;                     ///< volatility `vix`, index points
};

/// The seven sub-scores, each 0-100 (higher is friendlier to risk).
struct MacroComponents {
    double liquidity = 50;
    double rates = 50;
    double dxy_proxy = 50;  ///< shown as "DXY Proxy"
    double energy = 50;
    double credit = 50;
    double breadth = 50;
    double volatility = 50;
};

struct CompositeScore {
    int score = 50;
    std::string_view regime;  ///< "Risk-On", "Caution", "Defensive" or "Crisis"
    MacroComponents components;
};

/// The sub-scores, their weighted sum and its regime.
[[nodiscard]] CompositeScore composite_macro_score(const MacroInputs& inputs);

/// "Risk-On" at 70 or more, "Caution" at 50 to 69, "Defensive" at 30 to 49, "Crisis" below.
[[nodiscard]] std::string_view macro_regime(int score);

/// Colours of the header's "Macro" badge.
enum class MacroBand { green, yellow, amber, red };
/// Green at 70 and above, yellow at 50 to 69, amber at 30 to 49, red below 30.
[[nodiscard]] MacroBand macro_badge_band(int score);
/// "green", "yellow", "amber" or "red" (for class names).
[[nodiscard]] std::string_view macro_band_name(MacroBand band);

/// The rates stress level is 0-100 everywhere it is kept; readers that show it out of 10
/// convert with the regime signals' own conversion: 62 -> 6.2.
using analytics::macro::stress_level_out_of_10;

/// JavaScript's Math.round: halves go up (2.5 -> 3, -2.5 -> -2).
[[nodiscard]] double round_half_up(double value);

}  // namespace zv::app
