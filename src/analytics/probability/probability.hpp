// The trade probability engine: the Zorvane Y, X and Z readings of the candles (without the
// live price) and three small volume and momentum readings, combined into bullish, bearish
// and consolidation percentages, a market-regime class, two trade opportunities and a
// summary paragraph. Only the summary's Bollinger sentence reads the current price.
//
//   PanelState state = PanelState::build(candles);
//   TradeProbability t = trade_probability(state, {.price = quote.price, .viewer = viewer});
//   render(t.bullish, t.dominant_label, t.factors, t.opportunities, t.summary);
#pragma once

#include "analytics/panels/panels.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics {

enum class Bias { bullish, bearish, neutral };
enum class Dominant { bullish, bearish, consolidation };
enum class RegimeClass { trending_strong, trending_weak, rangebound, high_volatility, low_volatility, reversal_risk };
enum class Risk { low, medium };

/// The engine's own Y reading: the panel's inputs with a signal rule without the 70 % tiers.
struct EngineYReading {
    double rsi = 50;
    WaveTrend wave_trend;
    double mfi = 50;
    YSignal signal = YSignal::neutral;
};

/// Bands of the last 20 closes and the last close against them (the close before it as E).
struct EngineXReading {
    Bands bands;
    bool buy_signal = false;
    bool sell_signal = false;
    bool heavy_buy_signal = false;
    bool heavy_sell_signal = false;
};

/// One row of "Signal Anatomy".
struct Factor {
    std::string_view name;
    int influence = 0;  ///< percent, fixed per factor
    Bias bias = Bias::neutral;
    double value = 0;  ///< 0..100, bar length
};

struct Opportunity {
    std::string_view id;     ///< "1", "2"
    std::string_view trend;  ///< "Bullish", "Bearish", "Breakout"
    Tone trend_tone = Tone::none;
    int probability = 0;
    std::vector<std::string_view> confirmations;
    Risk risk = Risk::medium;
    std::string_view risk_label;  ///< "LOW", "MEDIUM"
    Tone risk_tone = Tone::none;
    std::string summary;
};

struct TradeProbability {
    LiveBadge badge = LiveBadge::delayed;
    std::optional<EngineYReading> y;
    std::optional<EngineXReading> x;
    std::optional<RegimeReading> z;
    int bullish = 0;
    int bearish = 0;
    int consolidation = 0;
    Dominant dominant = Dominant::consolidation;
    std::string_view dominant_label;  ///< "🟢 Bullish Dominant", ...
    std::vector<Factor> factors;
    RegimeClass regime_class = RegimeClass::rangebound;
    std::array<Opportunity, 2> opportunities;
    std::string summary;
};

/// The market-regime chips in the order they are shown.
inline constexpr std::array<RegimeClass, 6> regime_class_order{
    RegimeClass::trending_strong, RegimeClass::trending_weak,  RegimeClass::rangebound,
    RegimeClass::high_volatility, RegimeClass::low_volatility, RegimeClass::reversal_risk};

/// "Trending (Strong)", "Trending (Weak)", "Rangebound", "High Volatility", ...
[[nodiscard]] std::string_view regime_class_label(RegimeClass c);

/// The fixed lists of "Model & Data Breakdown" (texts, not computed figures).
struct BreakdownList {
    std::string_view title;
    std::array<std::string_view, 4> lines;
};
inline constexpr std::array<BreakdownList, 3> model_breakdown{{
    {"INDICATOR INPUTS",
     {"• 6 Custom Indicators", "• Price Action Analysis", "• Volume Profile", "• Momentum Oscillators"}},
    {"WEIGHTING METHOD",
     {"• Adaptive Weights", "• Regime-Based Scaling", "• Volatility Adjustment", "• Trend Confirmation"}},
    {"HISTORICAL ACCURACY", {"• Win Rate: 68%", "• Avg Hold: 4.2 days", "• Sharpe: 1.8", "• Max DD: -12%"}},
}};

/// The engine's Y signal: oversold and not bearish, bullish, overbought and not bullish,
/// bearish, else neutral.
[[nodiscard]] EngineYReading engine_y_reading(double rsi, WaveTrend wave_trend, double mfi);

struct Probabilities {
    int bullish = 0;
    int bearish = 0;
    int consolidation = 0;
};

/// Bullish, bearish and consolidation percents from whichever readings exist.
[[nodiscard]] Probabilities combine_probabilities(const std::optional<EngineYReading>& y,
                                                  const std::optional<EngineXReading>& x,
                                                  const std::optional<RegimeReading>& z);

/// The engine over the state's candles; `inputs.price` only feeds the summary's third sentence.
/// Takes the state mutably only for regime_reading's kept charts.
[[nodiscard]] TradeProbability trade_probability(PanelState& state, const LiveInputs& inputs);

}  // namespace zv::analytics
