/*
 * Builds the trade-probability view from a PanelState's candles. trade_probability takes readings
 * without the live price: Y through y_reading and engine_y_reading, X through engine_x on the
 * Bollinger bands, and Z through regime_reading. combine_probabilities turns whichever readings
 * exist into bullish, bearish and consolidation percents. Those percents must be set before the
 * rest runs, because the sentiment factor, classify, both opportunity cards and the summary all
 * read them. The state is taken mutably only because regime_reading keeps its charts in it.
 */
#include "analytics/probability/probability.hpp"

#include <algorithm>
#include <cmath>

namespace zv::analytics {

namespace {

constexpr std::size_t engine_y_min_candles = 14;
constexpr std::size_t engine_x_min_candles = 20;
constexpr std::size_t volume_window = 5;
constexpr std::size_t trend_wave_window = 30;
// The wave reading needs at least 21 closes and looks at up to the last 30.
constexpr std::size_t trend_wave_min_candles = 21;  // more than 20
constexpr std::size_t volatility_window = 10;

bool is_buy(YSignal s) { return s == YSignal::buy || s == YSignal::strong_buy; }
bool is_sell(YSignal s) { return s == YSignal::sell || s == YSignal::strong_sell; }

// Both comparisons are strict, so a value exactly on a threshold is neutral; for example, a volume
// ratio of exactly 1.2 reads neutral.
Bias bias_of(double x, double above, double below) {
    return x > above ? Bias::bullish : x < below ? Bias::bearish : Bias::neutral;
}

// Reads the last bollinger_period closes. A plain buy is a close crossing down through the lower
// band. A heavy buy is a close climbing back above it. Example: lower 95, previous close 96, last
// close 94 gives buy; 94 then 96 gives heavy_buy.
std::optional<EngineXReading> engine_x(const CandleSeries& series) {
    const auto candles = series.candles();
    const std::size_t n = candles.size();
    if (n < engine_x_min_candles) return std::nullopt;
    std::array<double, bollinger_period> closes{};
    for (std::size_t i = 0; i < closes.size(); ++i) closes[i] = candles[n - closes.size() + i].close_price;
    EngineXReading x;
    x.bands = bollinger(closes);
    // m is the last close, u the one before it.
    const double m = closes.back();
    const double u = or_fallback(closes[closes.size() - 2], m);
    x.buy_signal = u >= x.bands.lower && m < x.bands.lower;
    x.sell_signal = u <= x.bands.upper && m > x.bands.upper;
    x.heavy_buy_signal = u <= x.bands.lower && m > x.bands.lower;
    x.heavy_sell_signal = u >= x.bands.upper && m < x.bands.upper;
    return x;
}

// Band width as a percent of the basis. For upper 105, lower 95 and basis 100 it is 10, which
// trade_probability scales by 5 to a bar of 50. A zero basis yields 0 instead of dividing by zero.
double band_width(const Bands& b) { return b.basis == 0 ? 0 : (b.upper - b.lower) / b.basis * 100; }

// With fewer than 10 candles the class is rangebound. The volatility tests run first, so they
// override every trend class. Example: a mean of 100 and a standard deviation of 4 give cv 4,
// which is high_volatility.
RegimeClass classify(std::span<const Candle> candles, int bullish, int bearish) {
    if (candles.size() < volatility_window) return RegimeClass::rangebound;
    // Coefficient of variation of the last 10 closes, in percent. A zero mean has no
    // meaningful variation; it skips the volatility classes.
    std::array<double, volatility_window> closes{};
    for (std::size_t i = 0; i < closes.size(); ++i) closes[i] = candles[candles.size() - closes.size() + i].close_price;
    double sum = 0;
    for (double c : closes) sum += c;
    const double mean = sum / static_cast<double>(closes.size());
    double squares = 0;
    for (double c : closes) squares += (c - mean) * (c - mean);
    const double sd = std::sqrt(squares / static_cast<double>(closes.size()));
    if (mean != 0) {
        const double cv = sd / mean * 100;
        if (cv > 3) return RegimeClass::high_volatility;
        if (cv < 0.5) return RegimeClass::low_volatility;
    }
    // These read the final clamped percents. Bearish is only tested when bullish is 50 or less.
    if (bullish > 60) return RegimeClass::trending_strong;
    if (bullish > 50) return RegimeClass::trending_weak;
    if (bearish > 55) return RegimeClass::reversal_risk;
    return RegimeClass::rangebound;
}

// Neutral and any value outside the enum fall through to the trailing return.
std::string_view regime_word(Regime r) {
    switch (r) {
        case Regime::bull:
            return "BULL";
        case Regime::bear:
            return "BEAR";
        case Regime::neutral:
            break;
    }
    return "NEUTRAL";
}

}  // namespace

// An unlisted value falls back to the rangebound text.
std::string_view regime_class_label(RegimeClass c) {
    switch (c) {
        case RegimeClass::trending_strong:
            return "Trending (Strong)";
        case RegimeClass::trending_weak:
            return "Trending (Weak)";
        case RegimeClass::rangebound:
            return "Rangebound";
        case RegimeClass::high_volatility:
            return "High Volatility";
        case RegimeClass::low_volatility:
            return "Low Volatility";
        case RegimeClass::reversal_risk:
            return "Reversal Risk";
    }
    return "Rangebound";
}

// Order decides the signal when conditions overlap. Oversold wins over bullish, but oversold
// combined with bearish drops to sell: RSI 25, wt1 -70 and MFI 40 yield sell, not strong_buy.
EngineYReading engine_y_reading(double rsi, WaveTrend wave_trend, double mfi) {
    const double w = wave_trend.wt1;
    const bool oversold = rsi < 30 || w < -60;
    const bool overbought = rsi > 70 || w > 60;
    const bool bullish = rsi > 50 && w > 0 && mfi > 50;
    const bool bearish = rsi < 50 && w < 0 && mfi < 50;
    EngineYReading y{rsi, wave_trend, mfi, YSignal::neutral};
    if (oversold && !bearish)
        y.signal = YSignal::strong_buy;
    else if (bullish)
        y.signal = YSignal::buy;
    else if (overbought && !bullish)
        y.signal = YSignal::strong_sell;
    else if (bearish)
        y.signal = YSignal::sell;
    return y;
}

// With no readings at all, bull 50 and bear 30 give 62.5 rounded to 63 and 37.5 rounded to 38,
// with consolidation held at 5. The three percents therefore need not sum to 100.
Probabilities combine_probabilities(const std::optional<EngineYReading>& y, const std::optional<EngineXReading>& x,
                                    const std::optional<RegimeReading>& z) {
    // 1. Start from a mild bullish lean.
    double bull = 50;
    double bear = 30;
    // 2. Zorvane Y: its signal, then the direction of the wave trend's momentum.
    if (y) {
        switch (y->signal) {
            case YSignal::strong_buy:
                bull += 20;
                break;
            case YSignal::buy:
                bull += 12;
                break;
            case YSignal::strong_sell:
                bear += 20;
                break;
            case YSignal::sell:
                bear += 12;
                break;
            case YSignal::neutral:
                break;
        }
        // A delta of zero counts toward bear.
        if (y->wave_trend.delta > 0)
            bull += 5;
        else
            bear += 5;
    }
    // 3. Zorvane X: each band signal that holds.
    if (x) {
        if (x->heavy_buy_signal) bull += 15;
        if (x->buy_signal) bull += 8;
        if (x->heavy_sell_signal) bear += 15;
        if (x->sell_signal) bear += 8;
    }
    // 4. Zorvane Z: the regime, and its strength on the bullish side.
    if (z) {
        if (z->regime == Regime::bull)
            bull += 15;
        else if (z->regime == Regime::bear)
            bear += 15;
        // Strength adds to bull whatever the regime, so a bear regime of strength 80 still gives
        // bull 8.
        bull += z->strength / 10.0;
    }
    // 5. Shares of the total, each held inside its band.
    const double total = bull + bear;
    Probabilities p;
    // The two sides have different bands: bullish stays within 15 to 85 and bearish within 10 to
    // 70.
    p.bullish = static_cast<int>(clamp(round_half_up(bull / total * 100), 15, 85));
    p.bearish = static_cast<int>(clamp(round_half_up(bear / total * 100), 10, 70));
    // Consolidation never drops below 5, even when the other two already reach 100 or more.
    p.consolidation = std::max(5, 100 - p.bullish - p.bearish);
    return p;
}

TradeProbability trade_probability(PanelState& state, const LiveInputs& inputs) {
    const CandleSeries& series = state.series();
    const auto candles = series.candles();
    const std::size_t n = candles.size();
    TradeProbability t;
    // The badge depends only on whether the viewer is signed in, not on the price.
    t.badge = inputs.viewer.signed_in ? LiveBadge::live : LiveBadge::delayed;

    // Readings of the candles alone.
    if (n >= engine_y_min_candles) {
        // Passing no price keeps Y on the candles alone, matching X and Z below.
        const std::optional<YReading> plain = y_reading(state, std::nullopt);
        t.y = engine_y_reading(plain->rsi, plain->wave_trend, plain->mfi);
    }
    t.x = engine_x(series);
    t.z = regime_reading(state, std::nullopt);

    // Probabilities and the dominant side.
    const Probabilities p = combine_probabilities(t.y, t.x, t.z);
    t.bullish = p.bullish;
    t.bearish = p.bearish;
    t.consolidation = p.consolidation;
    // Both comparisons are strict, so any tie at the top, such as 45/45/10, falls to
    // consolidation.
    if (t.bullish > t.bearish && t.bullish > t.consolidation)
        t.dominant = Dominant::bullish, t.dominant_label = "🟢 Bullish Dominant";
    else if (t.bearish > t.bullish && t.bearish > t.consolidation)
        t.dominant = Dominant::bearish, t.dominant_label = "🔴 Bearish Dominant";
    else
        t.dominant = Dominant::consolidation, t.dominant_label = "🔵 Consolidation Phase";

    // Signal anatomy, in order, each factor only when it can be read.
    if (t.y) {
        const Bias bias = is_buy(t.y->signal) ? Bias::bullish : is_sell(t.y->signal) ? Bias::bearish : Bias::neutral;
        t.factors.push_back({"Zorvane Y", 35, bias, t.y->rsi});
    }
    if (t.x) {
        const Bias bias = t.x->heavy_buy_signal || t.x->buy_signal     ? Bias::bullish
                          : t.x->heavy_sell_signal || t.x->sell_signal ? Bias::bearish
                                                                       : Bias::neutral;
        t.factors.push_back({"Zorvane X", 30, bias, std::min(100.0, band_width(t.x->bands) * 5)});
    }
    if (t.z) {
        const Bias bias = t.z->regime == Regime::bull   ? Bias::bullish
                          : t.z->regime == Regime::bear ? Bias::bearish
                                                        : Bias::neutral;
        t.factors.push_back({"Zorvane Z", 25, bias, static_cast<double>(t.z->strength)});
    }
    if (n > volume_window) {
        // Last volume against the mean of the last five; no volume at all reads as even.
        double sum = 0;
        // The mean includes the last candle itself. A last volume of 150 against a mean of 100
        // gives ratio 1.5, which is bullish with a value of 75.
        for (std::size_t i = n - volume_window; i < n; ++i) sum += candles[i].volume;
        const double mean = sum / volume_window;
        const double ratio = mean != 0 ? candles[n - 1].volume / mean : 1;
        t.factors.push_back({"Volume Delta", 8, bias_of(ratio, 1.2, 0.8), std::min(100.0, ratio * 50)});
    }
    if (n >= trend_wave_min_candles) {
        std::array<double, trend_wave_window> closes{};
        // count is between 21 and 30 here. The span covers only the filled slots, so the array's
        // zero tail is never read.
        const std::size_t count = std::min(trend_wave_window, n);
        for (std::size_t i = 0; i < count; ++i) closes[i] = candles[n - count + i].close_price;
        const std::span<const double> window(closes.data(), count);
        const double ema21 = ema_last(window, 21);
        const double spread = ema_last(window, 8) - ema21;
        // A spread of 1 % of the 21-period EMA becomes a value of 20. The value caps at 100 from a
        // spread of 5 %.
        const double value = ema21 != 0 ? std::min(100.0, std::abs(spread / ema21 * 100) * 20) : 0;
        t.factors.push_back({"Moving Trend Wave", 8, bias_of(spread, 0, 0), value});
    }
    if (t.y) {
        // The average distance of RSI and MFI from 50. RSI 70 and MFI 60 give 15, which is bullish
        // with a value of 65.
        const double pressure = ((t.y->rsi - 50) + (t.y->mfi - 50)) / 2;
        t.factors.push_back(
            {"Momentum Pressure", 7, bias_of(pressure, 10, -10), std::min(100.0, std::abs(pressure) + 50)});
    }
    {
        // Reads the percents after clamping, not the raw scores.
        const double lean = t.bullish - t.bearish;
        t.factors.push_back({"Sentiment Index", 5, bias_of(lean, 10, -10), std::min(100.0, std::abs(lean) + 50)});
    }

    // Runs after the percents because its trend classes test them.
    t.regime_class = classify(candles, t.bullish, t.bearish);

    // Opportunities: confirmations from the readings, then the two cards.
    std::vector<std::string_view> confirmations;
    if (t.y && is_buy(t.y->signal))
        confirmations.push_back("Zorvane Y: Buy Signal");
    else if (t.y && is_sell(t.y->signal))
        confirmations.push_back("Zorvane Y: Sell Signal");
    if (t.y && t.y->wave_trend.delta > 0) confirmations.push_back("Wave Trend Delta Positive");
    if (t.x && t.x->heavy_buy_signal)
        confirmations.push_back("Zorvane X: Heavy Buy");
    else if (t.x && t.x->heavy_sell_signal)
        confirmations.push_back("Zorvane X: Heavy Sell");
    if (t.z && t.z->regime == Regime::bull)
        confirmations.push_back("Zorvane Z: Bull Regime");
    else if (t.z && t.z->regime == Regime::bear)
        confirmations.push_back("Zorvane Z: Bear Regime");

    Opportunity& first = t.opportunities[0];
    // Any bullish percent of 50 or less makes the first card "Bearish", while its probability is
    // the larger of the two sides.
    const bool long_side = t.bullish > 50;
    first.id = "1";
    first.trend = long_side ? "Bullish" : "Bearish";
    first.trend_tone = long_side ? Tone::green : Tone::red;
    first.probability = std::max(t.bullish, t.bearish);
    first.confirmations =
        confirmations.empty() ? std::vector<std::string_view>{"Awaiting Confirmations"} : confirmations;
    // Low risk needs either side above 60; otherwise the risk is medium.
    first.risk = t.bullish > 60 || t.bearish > 60 ? Risk::low : Risk::medium;
    first.summary = std::string(long_side ? "Long" : "Short") + " opportunity with " +
                    std::to_string(first.probability) + "% confidence";

    Opportunity& second = t.opportunities[1];
    second.id = "2";
    second.trend = "Breakout";
    second.trend_tone = Tone::blue;
    // For example, consolidation 10 gives 90 × 0.7 = 63.
    second.probability = static_cast<int>(round_half_up((100 - t.consolidation) * 0.7));
    second.confirmations = t.x ? std::vector<std::string_view>{"Bollinger Compression Pattern", "Building Volume"}
                               : std::vector<std::string_view>{"Awaiting Data"};
    second.risk = Risk::medium;
    second.summary = "Potential breakout setup forming";
    // Labels and tones are derived last, from each card's risk, so they always match it.
    for (Opportunity& o : t.opportunities) {
        o.risk_label = o.risk == Risk::low ? "LOW" : "MEDIUM";
        o.risk_tone = o.risk == Risk::low ? Tone::green : Tone::yellow;
    }

    // Summary, sentence by sentence.
    t.summary = std::string(std::abs(t.bullish - t.bearish) > 20 ? "Strong" : "Moderate") + " probability of " +
                (t.bullish > t.bearish ? "bullish continuation." : "bearish pressure.");
    if (t.y)
        t.summary += " Zorvane Y shows RSI at " + fixed_text(t.y->rsi, 0) + " with " +
                     (t.y->wave_trend.wt1 > 0 ? "positive" : "negative") + " Wave Trend momentum.";
    // This is the only use of the live price. The sentence is added only when X exists and
    // usable_price returns a value.
    if (const auto price = usable_price(inputs.price); t.x && price)
        t.summary += std::string(" Price is ") + (*price > t.x->bands.basis ? "above" : "below") +
                     " the Bollinger middle band ($" + fixed_text(t.x->bands.basis, 2) + ").";
    if (t.z)
        t.summary += " Zorvane Z detects " + std::string(regime_word(t.z->regime)) + " regime with " +
                     std::to_string(t.z->strength) + "% trend strength.";
    if (t.regime_class == RegimeClass::high_volatility || t.regime_class == RegimeClass::low_volatility)
        t.summary += " Volatility conditions suggest caution.";
    return t;
}

}  // namespace zv::analytics
