/*
 * Computes the wave trend, RSI and money flow panel. build_wave makes one pass over the history,
 * advancing the typical-price EMA chains kept in PanelData. In the same pass it keeps the recent
 * tci values and stores the reading without a live price and the chart points, carrying Zorvane
 * Z's base EMA along. y_reading returns that stored reading, or, when a live price applies,
 * extends the history by one live candle whose tci is peeked from the chains. y_reading_from maps
 * the three values to a signal, and zorvane_y turns the reading into labels, tiles, chips, the
 * gauge and the chart.
 */
#include "analytics/panels/detail/builders.hpp"
#include "analytics/panels/panels.hpp"

#include <algorithm>
#include <cmath>

namespace zv::analytics {

namespace {

constexpr std::size_t y_min_candles = 14;
constexpr std::size_t y_chart_min_candles = 20;
// First charted bar: the longest lookback (9, 12, 14, 14) plus five.
constexpr std::size_t y_chart_first_bar = 19;
// tci values a chart point reads back: its own and three before it.
constexpr std::size_t tci_lookback = 3;
// Scales the channel index: with ap 101, esa 100 and dev 2, ci is 1 / 0.03, about 33.3.
constexpr double channel_scale = 0.015;
constexpr double wt_limit = 100;
constexpr double chart_cross_level = 40;
constexpr double extreme_level = 60;
constexpr double pressure_level = 65;
constexpr double reversal_wt_level = 50;

// Clamping keeps (wt1 + 100) / 2, which the tiles and gauge use, within 0..100.
double clamp_wt(double x) { return clamp(x, -wt_limit, wt_limit); }

// The tci of one more typical price after the history, as the EMA chain would give it.
double next_tci(const detail::PanelData& data, double ap) {
    // Uses peek on the const chains instead of push, so every tick starts again from the end of
    // the history. It repeats build_wave's per-bar formula, including a ci of 0 when dev is 0.
    const double esa = data.esa.peek(ap);
    const double dev = data.dev.peek(std::abs(ap - esa));
    const double ci = dev == 0 ? 0 : (ap - esa) / (channel_scale * dev);
    return data.tci.peek(ci);
}

// t0 is the newest tci, and t1 and t2 are the two before it. Only wt1 and wt2 are clamped; delta
// is t0 minus the unclamped average. Example: t0 30, t1 20 and t2 10 give wt1 30, wt2 20 and delta
// 10.
WaveTrend wave_from(double t0, double t1_in, double t2_in) {
    const double t1 = or_fallback(t1_in, t0);
    const double t2 = or_fallback(t2_in, t1);
    const double avg = (t0 + t1 + t2) / 3;
    return {clamp_wt(t0), clamp_wt(avg), t0 - avg};
}

// Money flow of a 14-candle window using only the 13 pairs inside it.
double window_money_flow(std::span<const Candle> window) { return money_flow(window, money_flow_period); }

// build_wave calls this only for bars from 19 on within the last chart_points. It keeps
// chart_points + 3 tci values, so tci_at(i - 3) is still held for the oldest charted bar.
YChartPoint chart_point(const detail::PanelData& data, std::size_t i) {
    const auto candles = data.series.candles();
    YChartPoint p;
    p.date = candles[i].date;
    // 1. Wave trend of the bar: wt2 averages the clamped wt1 with the two tci before it.
    p.wt1 = clamp_wt(data.tci_at(i));
    const double p1 = or_fallback(data.tci_at(i - 1), p.wt1);
    const double p2 = or_fallback(data.tci_at(i - 2), p1);
    // Unlike wave_from, this averages the clamped wt1. With a tci above 100, the chart's wt2 can
    // therefore differ from the reading's.
    p.wt2 = clamp_wt((p.wt1 + p1 + p2) / 3);
    // 2. RSI of the closes up to the bar; money flow of the 14 candles ending at it.
    p.rsi = detail::rsi_ending(candles, i + 1, std::nullopt);
    p.mfi = window_money_flow(candles.subspan(i + 1 - money_flow_period, money_flow_period)) - 50;
    // 3. A cross of wt1 over wt2 far from zero marks a buy or sell point.
    const double prev_wt1 = data.tci_at(i - 1);
    // The previous pair is rebuilt from raw, unclamped tci, with both fallbacks going to prev_wt1.
    const double prev_wt2 =
        (prev_wt1 + or_fallback(data.tci_at(i - 2), prev_wt1) + or_fallback(data.tci_at(i - 3), prev_wt1)) / 3;
    // A buy needs wt1 to move from at or below wt2 to above it while under -40; a sell mirrors
    // this above 40. Example: a previous 55 against 50, then wt1 45 against wt2 48, is a sell at
    // 45.
    if (prev_wt1 <= prev_wt2 && p.wt1 > p.wt2 && p.wt1 < -chart_cross_level) p.buy_signal = p.wt1;
    if (prev_wt1 >= prev_wt2 && p.wt1 < p.wt2 && p.wt1 > chart_cross_level) p.sell_signal = p.wt1;
    return p;
}

YChartPoint live_chart_point(const detail::PanelData& data, double price) {
    const auto candles = data.series.candles();
    const std::size_t n = candles.size();
    const Candle live = detail::widened(candles[n - 1], price);
    YChartPoint p;
    p.date = candles[n - 1].date;
    p.now = true;
    p.wt1 = clamp_wt(next_tci(data, typical_price(live)));
    const double p1 = or_fallback(data.tci_at(n - 1), p.wt1);
    p.wt2 = clamp_wt((p.wt1 + p1 + or_fallback(data.tci_at(n - 2), p1)) / 3);
    p.rsi = detail::rsi_ending(candles, n, price);
    // The last 13 candles and the widened copy of the last one: 13 pairs.
    std::array<Candle, money_flow_period> window{};
    std::copy(candles.end() - (money_flow_period - 1), candles.end(), window.begin());
    window.back() = live;
    p.mfi = window_money_flow(window) - 50;
    return p;
}

}  // namespace

namespace detail {

// Needs a fresh PanelData, because every call pushes the whole history into the esa, dev and tci
// chains again. Step 1 fills tci_tail before steps 2 and 3 read it through tci_at.
void build_wave(PanelData& data) {
    const auto candles = data.series.candles();
    const std::size_t n = candles.size();
    if (n < static_cast<std::size_t>(wave_trend_average_period)) return;
    // 1. Run the typical-price EMA chain once over the history, keeping the tci of the
    //    bars the chart and the readings look back to. Zorvane Z's base EMA rides along in
    //    the same pass (independent chains overlap in the processor).
    data.wave_ready = true;
    // Keeps chart_points bars plus the three tci each one reads back; with fewer candles the tail
    // holds every tci from bar 0.
    const std::size_t keep = chart_points + tci_lookback;
    data.tci_tail_start = n > keep ? n - keep : 0;
    data.tci_tail.reserve(n - data.tci_tail_start);
    BaseEma base(candles[0].close_price);
    for (std::size_t i = 0; i < n; ++i) {
        const double ap = typical_price(candles[i]);
        const double esa = data.esa.push(ap);
        const double dev = data.dev.push(std::abs(ap - esa));
        const double ci = dev == 0 ? 0 : (ap - esa) / (channel_scale * dev);
        const double tci = data.tci.push(ci);
        base.push(candles[i].close_price);
        if (i >= data.tci_tail_start) data.tci_tail.push_back(tci);
    }
    data.base_ema_last = base.last;
    data.base_ema_prev = base.prev;
    // 2. The reading without a live candle.
    if (n >= y_min_candles) {
        // Below wave_trend_warmup candles the wave trend is the default WaveTrend, while RSI and
        // money flow are still read.
        const WaveTrend wt = n >= wave_trend_warmup
                                 ? wave_from(data.tci_at(n - 1), data.tci_at(n - 2), data.tci_at(n - 3))
                                 : WaveTrend{};
        data.y_plain = y_reading_from(rsi_ending(candles, n, std::nullopt), wt, money_flow(candles, money_flow_period));
    }
    // 3. The chart points of the last bars only.
    if (n >= y_chart_min_candles) {
        // The first charted bar is the later of bar 19 and the first of the last chart_points
        // bars.
        const std::size_t first = std::max(y_chart_first_bar, n > chart_points ? n - chart_points : 0);
        data.y_chart.reserve(n - first);
        for (std::size_t i = first; i < n; ++i) data.y_chart.push_back(chart_point(data, i));
    }
}

}  // namespace detail

YReading y_reading_from(double rsi, WaveTrend wave_trend, double mfi) {
    YReading r;
    r.rsi = rsi;
    r.wave_trend = wave_trend;
    r.mfi = mfi;
    const double w = wave_trend.wt1;
    // 1. Conditions of the signal table.
    const bool oversold = rsi < 30 || w < -extreme_level;
    const bool overbought = rsi > 70 || w > extreme_level;
    const bool bullish = rsi > 50 && w > 0 && mfi > 50;
    const bool strong_bullish = rsi > 60 && w > 40 && mfi > 60;
    const bool bearish = rsi < 50 && w < 0 && mfi < 50;
    // Because the rules below are tried in order, rsi 25, wt1 -70 and mfi 45 is oversold but also
    // bearish. It misses strong bearish on mfi and reads SELL at 60. With mfi 55, bearish fails
    // and it reads STRONG BUY at 85.
    const bool strong_bearish = rsi < 40 && w < -40 && mfi < 40;
    // 2. The first rule that holds.
    if (oversold && !bearish)
        r.signal = YSignal::strong_buy, r.strength = 85, r.tone = Tone::strong_green;
    else if (strong_bullish)
        r.signal = YSignal::buy, r.strength = 70, r.tone = Tone::green;
    else if (bullish)
        r.signal = YSignal::buy, r.strength = 60, r.tone = Tone::light_green;
    else if (overbought && !bullish)
        r.signal = YSignal::strong_sell, r.strength = 85, r.tone = Tone::strong_red;
    else if (strong_bearish)
        r.signal = YSignal::sell, r.strength = 70, r.tone = Tone::red;
    else if (bearish)
        r.signal = YSignal::sell, r.strength = 60, r.tone = Tone::light_red;
    else
        r.signal = YSignal::neutral, r.strength = 50, r.tone = Tone::yellow;
    // 3. Flags.
    r.positive_pressure = rsi < 30 && w < -pressure_level && wave_trend.delta > 0;
    // Pressure needs RSI and wt1 both past their extremes, using the stricter wt1 level of 65, and
    // a delta turning back toward zero.
    r.negative_pressure = rsi > 70 && w > pressure_level && wave_trend.delta < 0;
    // Holds whenever wt1 is above wt2, not only on the bar where the two cross.
    r.wt_cross = w > wave_trend.wt2;
    r.wt_oversold = w < -extreme_level;
    r.wt_overbought = w > extreme_level;
    r.rsi_oversold = rsi < 30;
    r.rsi_overbought = rsi > 70;
    r.mfi_bullish = mfi > 50;
    return r;
}

std::optional<YReading> y_reading(const PanelState& state, std::optional<double> price) {
    const detail::PanelData& data = state.data();
    const auto candles = data.series.candles();
    const std::size_t n = candles.size();
    // The stored y_plain is returned when the price is unusable or within 0.01 of the last close.
    if (n < y_min_candles) return std::nullopt;
    if (!live_price_applies(data.series, price)) return data.y_plain;
    // With a live price a live candle follows the history: the last candle widened to the
    // price, opening at the last close.
    const double p = *price;
    Candle live = detail::widened(candles[n - 1], p);
    live.open_price = candles[n - 1].close_price;
    const double rsi = detail::rsi_ending(candles, n, p);
    // The live candle adds one bar, hence n + 1 against the warmup; its tci is peeked, and the two
    // tci before it come from the history.
    const WaveTrend wt = n + 1 >= wave_trend_warmup
                             ? wave_from(next_tci(data, typical_price(live)), data.tci_at(n - 1), data.tci_at(n - 2))
                             : WaveTrend{};
    // Holds the last money_flow_period candles and then the live one, so y_min_candles must cover
    // money_flow_period for the copy to start inside the history.
    std::array<Candle, money_flow_period + 1> window{};
    std::copy(candles.end() - money_flow_period, candles.end(), window.begin());
    window.back() = live;
    return y_reading_from(rsi, wt, money_flow(window, money_flow_period));
}

YPanel zorvane_y(const PanelState& state, const LiveInputs& inputs) {
    const detail::PanelData& data = state.data();
    YPanel panel;
    // Unlike the sessions panel, LIVE here needs both a signed-in viewer and a live quote.
    panel.badge = detail::badge_if(inputs.viewer.signed_in && inputs.viewer.quote_live);
    panel.reading = y_reading(state, inputs.price);
    if (!panel.reading) return panel;
    const YReading& r = *panel.reading;
    const double wt1 = r.wave_trend.wt1;
    const double delta = r.wave_trend.delta;

    // Each of the five signals sets a label and three recommendation lines, each line given with
    // its leading space.
    switch (r.signal) {
        case YSignal::strong_buy:
            panel.signal_label = "STRONG BUY";
            panel.recommendations = {" Multiple indicators showing oversold conditions",
                                     " Consider entry positions for potential reversal",
                                     " Monitor wave trend for bullish crossover confirmation"};
            break;
        case YSignal::buy:
            panel.signal_label = "BUY";
            panel.recommendations = {" Bullish momentum building across indicators",
                                     " Look for dip opportunities to add positions",
                                     " Set stops below recent support levels"};
            break;
        case YSignal::neutral:
            panel.signal_label = "NEUTRAL";
            panel.recommendations = {" Mixed signals - wait for clearer direction",
                                     " Monitor for breakouts above/below key levels",
                                     " Consider scaling in/out of positions"};
            break;
        case YSignal::sell:
            panel.signal_label = "SELL";
            panel.recommendations = {" Bearish momentum detected in key indicators",
                                     " Consider reducing position size or setting stops",
                                     " Watch for support level tests"};
            break;
        case YSignal::strong_sell:
            panel.signal_label = "STRONG SELL";
            panel.recommendations = {" Multiple indicators showing overbought conditions",
                                     " Consider taking profits or hedging positions",
                                     " Monitor for bearish crossover signals"};
            break;
    }
    panel.signal_tone = r.tone;

    // "RSI (14)": OB over 70, OS under 30.
    panel.rsi_tile.value = r.rsi;
    // An RSI from 30 to 70 gets no tag and leaves both tones at none.
    panel.rsi_tile.bar_width = clamp(r.rsi, 0, 100);
    if (r.rsi > 70)
        panel.rsi_tile.tag = {"OB", Tone::red}, panel.rsi_tile.value_tone = Tone::red,
        panel.rsi_tile.bar_tone = Tone::red;
    else if (r.rsi < 30)
        panel.rsi_tile.tag = {"OS", Tone::green}, panel.rsi_tile.value_tone = Tone::green,
        panel.rsi_tile.bar_tone = Tone::green;

    // "Wave Trend": Extreme beyond +-60.
    panel.wave_trend_tile.value = wt1;
    // Maps wt1 from -100..100 onto 0..100: a wt1 of -40 gives a bar of 30.
    panel.wave_trend_tile.bar_width = (wt1 + 100) / 2;
    if (wt1 > extreme_level)
        panel.wave_trend_tile.tag = {"Extreme", Tone::red};
    else if (wt1 < -extreme_level)
        panel.wave_trend_tile.tag = {"Extreme", Tone::green};

    // "Money Flow": buying above 50.
    panel.money_flow_tile.value = r.mfi;
    panel.money_flow_tile.bar_width = clamp(r.mfi, 0, 100);
    // A money flow of exactly 50 reads Selling.
    panel.money_flow_tile.tag = r.mfi > 50 ? Tag{"Buying", Tone::green} : Tag{"Selling", Tone::red};

    // "WT Delta".
    panel.delta_tile.value = delta;
    // A delta of exactly 0 reads red, with Momentum Down.
    panel.delta_tile.value_tone = delta > 0 ? Tone::green : Tone::red;
    panel.delta_tile.note = delta > 0 ? "↗ Momentum Up" : "↘ Momentum Down";

    // "Active Signals".
    if (r.wt_cross) panel.active_signals.push_back({"WT Bullish Cross", Tone::green, false});
    if (r.positive_pressure) panel.active_signals.push_back({"Positive Pressure", Tone::green, true});
    if (r.negative_pressure) panel.active_signals.push_back({"Negative Pressure", Tone::red, true});
    // Reversal chips use a wt1 level of 50, looser than the 65 of the pressure flags, and can show
    // alongside them.
    if (r.rsi < 30 && wt1 < -reversal_wt_level)
        panel.active_signals.push_back({"Potential Reversal ↗", Tone::green, false});
    if (r.rsi > 70 && wt1 > reversal_wt_level)
        panel.active_signals.push_back({"Potential Reversal ↘", Tone::red, false});

    // Uses the same mapping as the wave trend bar; the label shows wt1 with no decimals.
    panel.gauge_position = (wt1 + 100) / 2;
    panel.gauge_label = "WT: " + fixed_text(wt1, 0);

    if (data.series.size() >= y_chart_min_candles) {
        panel.chart_ready = true;
        std::optional<YChartPoint> live;
        // live_price_applies implies a usable price, so the raw inputs.price is that price here.
        if (live_price_applies(data.series, inputs.price)) live = live_chart_point(data, *inputs.price);
        panel.chart = detail::chart_tail(data.y_chart, live);
    }
    return panel;
}

}  // namespace zv::analytics
