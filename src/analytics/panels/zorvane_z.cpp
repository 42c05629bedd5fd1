#include "analytics/panels/detail/builders.hpp"
#include "analytics/panels/panels.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace zv::analytics {

namespace {

constexpr std::size_t z_min_candles = 20;
constexpr double adx_floor = 20;
constexpr double adx_ceiling = 50;
constexpr double slope_multiplier = 2;
constexpr double weight = 0.5;
constexpr double body_threshold = 0.15;
// Bars before this one have no ATR of their own and count as neutral on the chart.
constexpr std::size_t first_regime_bar = atr_period;
constexpr double strong_trend = 70;
constexpr double weak_trend = 30;
constexpr double high_adx = 40;

struct BarTest {
    Regime regime = Regime::neutral;
    bool inside = false;
};

// Where a candle's body sits against the EMA value v, with range r and slope s.
BarTest bar_test(const Candle& c, double v, double r, double s) {
    const bool above = c.open_price > v && c.close_price > v;
    const bool below = c.open_price < v && c.close_price < v;
    const double body_above = r > 0 ? (std::min(c.open_price, c.close_price) - v) / r : 0;
    const double body_below = r > 0 ? (v - std::max(c.open_price, c.close_price)) / r : 0;
    if (v < c.low_price && above && body_above >= body_threshold && s >= 0) return {Regime::bull, false};
    if (v > c.high_price && below && body_below >= body_threshold && s <= 0) return {Regime::bear, false};
    return {Regime::neutral, c.low_price <= v && v <= c.high_price};
}

// The dynamic EMA of one length at the last bars (from the state's rows) and the regime
// chart of those bars (a bar's buy or sell point needs the regime of the bar before it).
detail::DynamicEmaTail dynamic_tail(const detail::PanelData& data, int length) {
    const auto candles = data.series.candles();
    const std::size_t n = candles.size();
    const std::size_t column = static_cast<std::size_t>(length - detail::min_dynamic_length);
    const std::size_t chart_from = n > detail::chart_points ? n - detail::chart_points : 0;
    const auto ema_at = [&](std::size_t i) { return data.dynamic_rows[i - data.dynamic_rows_start][column]; };
    detail::DynamicEmaTail tail;
    tail.last = ema_at(n - 1);
    tail.prev = ema_at(n - 2);
    const auto regime_at = [&](std::size_t i) {
        if (i < first_regime_bar) return Regime::neutral;
        return bar_test(candles[i], ema_at(i), data.bar_atr[i - data.bar_atr_start], ema_at(i) - ema_at(i - 1)).regime;
    };
    Regime before = chart_from == 0 ? Regime::neutral : regime_at(chart_from - 1);
    tail.chart.reserve(n - chart_from);
    for (std::size_t i = chart_from; i < n; ++i) {
        const Candle& c = candles[i];
        const Regime now = regime_at(i);
        RegimeChartPoint p{
            .date = c.date, .price = c.close_price, .ema = ema_at(i), .high = c.high_price, .low = c.low_price};
        if (now == Regime::bull && before != Regime::bull) p.buy_signal = c.close_price;
        if (now == Regime::bear && before != Regime::bear) p.sell_signal = c.close_price;
        tail.chart.push_back(p);
        before = now;
    }
    return tail;
}

const detail::DynamicEmaTail& dynamic_for(detail::PanelData& data, int length) {
    auto& slot = data.dynamic[static_cast<std::size_t>(length - detail::min_dynamic_length)];
    if (!slot) slot = dynamic_tail(data, length);
    return *slot;
}

}  // namespace

namespace detail {

void build_regime(PanelData& data) {
    const auto candles = data.series.candles();
    const std::size_t n = candles.size();
    if (n < z_min_candles) return;
    // 1. The base EMA ran with the wave trend's pass (build_wave, 12 candles and more).
    // 2. The dynamic EMA of every length, d = d + alpha x (close - d) seeded with the first
    //    close, kept from two bars before the first charted bar. The lengths are independent
    //    chains, so one pass runs them side by side.
    std::array<double, dynamic_lengths> alpha{};
    for (std::size_t j = 0; j < dynamic_lengths; ++j) alpha[j] = 2.0 / (min_dynamic_length + static_cast<int>(j) + 1);
    std::array<double, dynamic_lengths> d{};
    d.fill(candles[0].close_price);
    const std::size_t chart_from = n > chart_points ? n - chart_points : 0;
    data.dynamic_rows_start = chart_from > 2 ? chart_from - 2 : 0;
    data.dynamic_rows.reserve(n - data.dynamic_rows_start);
    for (std::size_t i = 0; i < n; ++i) {
        const double close = candles[i].close_price;
        for (std::size_t j = 0; j < dynamic_lengths; ++j) d[j] = d[j] + alpha[j] * (close - d[j]);
        if (i >= data.dynamic_rows_start) data.dynamic_rows.push_back(d);
    }
    // 3. ATR(14) ending at each bar the chart may read (one before the first charted bar).
    data.bar_atr_start = n > chart_points + 1 ? n - chart_points - 1 : 0;
    data.bar_atr.reserve(n - data.bar_atr_start);
    for (std::size_t i = data.bar_atr_start; i < n; ++i)
        data.bar_atr.push_back(average_true_range(candles.first(i + 1), atr_period));
}

}  // namespace detail

std::optional<RegimeReading> regime_reading(PanelState& state, std::optional<double> price) {
    detail::PanelData& data = state.data();
    const auto candles = data.series.candles();
    const std::size_t n = candles.size();
    if (n < z_min_candles) return std::nullopt;
    const auto p = usable_price(price);
    RegimeReading r;
    // 2. Working candles: the last one takes the price. ATR and ADX read the last 15.
    std::array<Candle, adx_period + 1> working{};
    std::copy(candles.end() - working.size(), candles.end(), working.begin());
    if (p) working.back() = detail::widened(candles[n - 1], *p);
    r.atr = average_true_range(working, atr_period);
    r.adx = directional_index(working, adx_period).adx;
    // 3. Trend strength from ADX and the base EMA's slope in ATRs.
    const double adx_norm = clamp((r.adx - adx_floor) / std::max(1.0, adx_ceiling - adx_floor), 0, 1);
    const double base_slope = std::abs(data.base_ema_last - data.base_ema_prev);
    const double slope_norm = r.atr > 0 ? clamp(base_slope / r.atr * slope_multiplier, 0, 1) : 0;
    const double strength0 = weight * adx_norm + weight * slope_norm;
    // 4. The stronger the trend, the shorter the dynamic EMA.
    const double span = detail::max_dynamic_length - detail::min_dynamic_length;
    r.dyn_len = static_cast<int>(round_half_up(
        clamp(detail::max_dynamic_length - strength0 * span, detail::min_dynamic_length, detail::max_dynamic_length)));
    const double alpha = 2.0 / (r.dyn_len + 1);
    const detail::DynamicEmaTail& tail = dynamic_for(data, r.dyn_len);
    // 6. Last-bar regime against the last sorted candle.
    const double last_step = tail.last - tail.prev;
    const BarTest last = bar_test(candles[n - 1], tail.last, r.atr, last_step);
    r.regime = last.regime;
    r.ema_under_bar = last.regime == Regime::bull;
    r.ema_over_bar = last.regime == Regime::bear;
    r.ema_inside = last.inside;
    // 8. Results of the candles alone.
    r.current_ema = tail.last;
    r.slope_dyn = last_step;
    r.strength = static_cast<int>(round_half_up(strength0 * 100));
    r.chart_data = tail.chart;
    // 9. Live step: the price moves the EMA one step and decides the regime.
    if (p) {
        const double q = *p;
        r.current_ema = tail.last + alpha * (q - tail.last);
        r.slope_dyn = r.current_ema - tail.last;
        const double u = r.atr != 0 ? (q - r.current_ema) / r.atr : 0;
        const double o = r.atr != 0 ? (r.current_ema - q) / r.atr : 0;
        r.ema_under_bar = r.current_ema < q && u >= body_threshold && r.slope_dyn >= 0;
        r.ema_over_bar = r.current_ema > q && o >= body_threshold && r.slope_dyn <= 0;
        r.ema_inside = !r.ema_under_bar && !r.ema_over_bar;
        r.regime = r.ema_under_bar ? Regime::bull : r.ema_over_bar ? Regime::bear : Regime::neutral;
        const double live_slope_norm = r.atr > 0 ? clamp(std::abs(r.slope_dyn) / r.atr * slope_multiplier, 0, 1) : 0;
        r.strength = static_cast<int>(round_half_up((weight * adx_norm + weight * live_slope_norm) * 100));
        if (live_price_applies(data.series, price))
            r.chart_data.push_back(
                {.date = candles[n - 1].date, .now = true, .price = q, .ema = r.current_ema, .high = q, .low = q});
    }
    return r;
}

ZPanel zorvane_z(PanelState& state, const LiveInputs& inputs) {
    ZPanel panel;
    panel.badge = detail::band_and_regime_badge(inputs);
    panel.reading = regime_reading(state, inputs.price);
    if (!panel.reading) return panel;
    const RegimeReading& r = *panel.reading;
    const std::string length_line =
        "EMA length adapted to " + std::to_string(r.dyn_len) + " periods based on trend strength";
    switch (r.regime) {
        case Regime::bull:
            panel.regime_label = "BULL", panel.regime_tone = Tone::green;
            panel.interpretation_lead = "Bullish regime:";
            panel.interpretation = {" Price consistently above dynamic EMA", length_line,
                                    "Consider long positions or holding current longs",
                                    "Watch for EMA catching up to price as potential resistance"};
            break;
        case Regime::bear:
            panel.regime_label = "BEAR", panel.regime_tone = Tone::red;
            panel.interpretation_lead = "Bearish regime:";
            panel.interpretation = {" Price consistently below dynamic EMA", length_line,
                                    "Consider short positions or reducing long exposure",
                                    "Watch for EMA dropping to price as potential support test"};
            break;
        case Regime::neutral:
            panel.regime_label = "NEUTRAL", panel.regime_tone = Tone::blue;
            panel.interpretation_lead = "Neutral regime:";
            panel.interpretation = {" Price oscillating around dynamic EMA",
                                    "No clear directional bias - range-bound action likely",
                                    "Wait for breakout above/below EMA with conviction",
                                    "Consider mean reversion strategies or stay on sidelines"};
            break;
    }
    if (r.ema_under_bar)
        panel.regime_line = "🟢 Bull Regime";
    else if (r.ema_over_bar)
        panel.regime_line = "🔴 Bear Regime";
    else if (r.ema_inside)
        panel.regime_line = "⚪ Neutral";

    panel.dyn_len_bar = (r.dyn_len - detail::min_dynamic_length) / 25.0 * 100;
    panel.adx_label = r.adx > 50 ? "Very Strong" : r.adx > 25 ? "Strong" : r.adx > 20 ? "Moderate" : "Weak";
    panel.adx_tone = r.adx > 25 ? Tone::green : Tone::yellow;
    panel.adx_bar = std::min(100.0, r.adx);
    if (r.slope_dyn > 0)
        panel.slope_arrow = "↗", panel.slope_label = "Rising";
    else if (r.slope_dyn < 0)
        panel.slope_arrow = "↘", panel.slope_label = "Falling";
    else
        panel.slope_arrow = "→", panel.slope_label = "Flat";

    if (r.strength >= strong_trend) panel.chips.push_back({"⚡ Strong Trend Detected", Tone::green, false});
    if (r.strength < weak_trend) panel.chips.push_back({"⚠ Weak Trend - Consolidation", Tone::yellow, false});
    if (r.adx > high_adx) panel.chips.push_back({"📊 High ADX - Strong Directional Move", Tone::blue, false});
    return panel;
}

}  // namespace zv::analytics
