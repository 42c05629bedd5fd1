// The eight regime signals: macro and sentiment readings, each read as aligned or conflicted
// with a risk-on market, bullish/bearish/neutral, and as mattering now, later or not at all;
// their alignment and the regime it points to. One engine for every reader: the daily brief's
// "Today's Regime" and the macro page's alignment panel share the thresholds and rules, and
// differ only in their texts and in whether the regime may demote a signal afterwards
// (`SignalTexts`).
//
//   RegimeInputs in{.liquidity_score = 62, .stress_level = 40, .vix = 18};
//   RegimeReading r = read_regime(in, macro_page_texts());
//   r.regime;                  // "Neutral / Selective"
//   r.signals[1].value;        // Rates Stress: 100 - 40 = 60
//   r.matters_now;             // indices into r.signals, in fixed order
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics::macro {

/// The readings behind the signals. An absent or non-finite reading takes its default
/// (liquidity 50, stress level 50, dollar 50, inflation 50, financial stress 50, breadth 50,
/// VIX 20, fear and greed 50); a reading of 0 is used as 0.
struct RegimeInputs {
    std::optional<double> liquidity_score;         ///< liquidity `liquidityScore`, 0-100
    std::optional<double> stress_level;            ///< rates `metrics.stressLevel`, 0-100
    std::optional<double> dollar_score;            ///< dollar `dollarScore`, 0-100
    std::optional<double> inflation_impulse;       ///< energy `inflationImpulse`, 0-100
    std::optional<double> financial_stress_index;  ///< credit `financialStressIndex`, 0-100
    std::optional<double> breadth_score;           ///< breadth `breadthScore`, 0-100
    std::optional<double> vix;                     ///< volatility `vix`, index points
    std::optional<double> fear_greed;              ///< market psychology `fearGreedIndex`, 0-100
};

/// The rates stress level is kept 0-100 everywhere; the signal's thresholds are out of 10.
/// 62 -> 6.2.
[[nodiscard]] double stress_level_out_of_10(double stress_level);

/// The signals, in their fixed order.
enum class SignalId {
    liquidity,
    rates_stress,
    dollar_pressure,
    energy_inflation,
    credit_stress,
    market_breadth,
    volatility,
    sentiment,
};
inline constexpr std::size_t signal_count = 8;

enum class SignalStatus { bullish, bearish, neutral };
enum class Relevance { now, later, ignore };

/// "bullish", "bearish", "neutral" / "now", "later", "ignore" (wire and class names).
[[nodiscard]] std::string_view status_name(SignalStatus status);
[[nodiscard]] std::string_view relevance_name(Relevance relevance);

/// The six regimes, in the order their rules are tried.
enum class Regime { high_volatility, risk_on, neutral_selective, trend_dominant, range_bound, risk_off };
inline constexpr std::size_t regime_count = 6;

/// "High Volatility", "Risk-On", "Neutral / Selective", "Trend-Dominant", "Range-Bound", "Risk-Off".
[[nodiscard]] std::string_view regime_name(Regime regime);

/// What a reader says about the signals and regimes.
struct SignalTexts {
    /// "Liquidity", "Rates Stress", ... by SignalId.
    std::array<std::string_view, signal_count> names;
    /// The description is this prefix, the value rounded and "/100".
    std::array<std::string_view, signal_count> description_prefixes;
    /// Meaning by SignalId, then by status (bullish, bearish, neutral).
    std::array<std::array<std::string_view, 3>, signal_count> meanings;
    /// Description of each regime, by Regime.
    std::array<std::string_view, regime_count> regime_descriptions;
    /// After the regime is chosen: under Range-Bound breadth no longer matters, and under
    /// Trend-Dominant a neutral sentiment no longer matters.
    bool regime_demotes_signals = false;
};

/// The daily brief's texts (no demotion after the regime).
[[nodiscard]] const SignalTexts& daily_brief_texts();
/// The macro page's texts (with the demotions).
[[nodiscard]] const SignalTexts& macro_page_texts();

struct Signal {
    SignalId id{};
    std::string_view name;
    double value = 0;  ///< 0-100 display value, higher is friendlier to risk
    bool aligned = false;
    SignalStatus status = SignalStatus::neutral;
    Relevance relevance = Relevance::later;
    std::string description;  ///< e.g. "Breadth score: 62/100"
    std::string_view meaning;
};

struct RegimeReading {
    Regime regime{};
    std::string_view regime_name;
    std::string_view regime_description;
    std::array<Signal, signal_count> signals;
    int aligned_count = 0;
    int total_signals = static_cast<int>(signal_count);
    double alignment_percentage = 0;  ///< aligned_count / 8 x 100
    /// Indices into `signals`, each group in fixed order.
    std::vector<std::size_t> matters_now, matters_later, ignore;
};

/// Every signal, the alignment, the regime (the first rule that holds: VIX above 30, 75 %
/// aligned, 50 % aligned, broad calm trend, narrow calm range, otherwise risk-off), then the
/// relevance groups.
[[nodiscard]] RegimeReading read_regime(const RegimeInputs& inputs, const SignalTexts& texts);

}  // namespace zv::analytics::macro
