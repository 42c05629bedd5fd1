#include "analytics/indicators/indicators.hpp"

#include "analytics/indicators/detail/ema_stream.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zv::analytics {

namespace {

constexpr double channel_scale = 0.015;
constexpr double wave_trend_limit = 100;

std::size_t as_size(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

}  // namespace

double round_half_up(double x) { return std::floor(x + 0.5); }

double simple_rsi(std::span<const double> closes, int period) {
    const std::size_t p = as_size(period);
    if (p == 0 || closes.size() < p + 1) return 50;
    // 1. Sum the gains and the losses of the last `period` differences.
    double gains = 0;
    double losses = 0;
    for (std::size_t i = closes.size() - p; i < closes.size(); ++i) {
        const double d = closes[i] - closes[i - 1];
        if (d > 0)
            gains += d;
        else if (d < 0)
            losses -= d;
    }
    // 2. Average them over the period; no losses at all reads 100.
    const double avg_gain = gains / period;
    const double avg_loss = losses / period;
    if (avg_loss == 0) return 100;
    return 100 - 100 / (1 + avg_gain / avg_loss);
}

Series ema_series(std::span<const double> values, int period) {
    const std::size_t p = as_size(period);
    if (p == 0 || values.size() < p) return {{values.begin(), values.end()}, values.size()};
    Series out{{}, p - 1};
    out.values.reserve(values.size());
    detail::EmaStream ema(period);
    for (double v : values) out.values.push_back(ema.push(v));
    return out;
}

double ema_last(std::span<const double> values, int period) {
    const std::size_t p = as_size(period);
    if (p == 0 || values.size() < p) return values.empty() ? 0 : values.back();
    detail::EmaStream ema(period);
    for (double v : values) ema.push(v);
    return ema.value();
}

double money_flow(std::span<const Candle> candles, int period) {
    const std::size_t p = as_size(period);
    if (p == 0 || candles.size() < p) return 50;
    // 1. Each candle of the window with a predecessor adds typical price x volume to the
    //    side its typical price moved to; no move counts as selling.
    double positive = 0;
    double negative = 0;
    for (std::size_t i = std::max<std::size_t>(candles.size() - p, 1); i < candles.size(); ++i) {
        const double tp = typical_price(candles[i]);
        const double flow = tp * candles[i].volume;
        if (tp > typical_price(candles[i - 1]))
            positive += flow;
        else
            negative += flow;
    }
    // 2. No selling flow reads 100.
    if (negative == 0) return 100;
    return 100 - 100 / (1 + positive / negative);
}

WaveTrend wave_trend(std::span<const Candle> candles) {
    const std::size_t n = candles.size();
    if (n < wave_trend_warmup) return {};
    // 1. Typical prices and their EMA (the channel's centre).
    std::vector<double> ap(n);
    for (std::size_t i = 0; i < n; ++i) ap[i] = typical_price(candles[i]);
    const Series esa = ema_series(ap, wave_trend_channel_period);
    // 2. EMA of the absolute distance from the centre (the channel's width).
    std::vector<double> distance(n);
    for (std::size_t i = 0; i < n; ++i) distance[i] = std::abs(ap[i] - esa.values[i]);
    const Series dev = ema_series(distance, wave_trend_channel_period);
    // 3. Channel index, 0 where the channel has no width, and its EMA.
    std::vector<double> ci(n);
    for (std::size_t i = 0; i < n; ++i)
        ci[i] = dev.values[i] == 0 ? 0 : (ap[i] - esa.values[i]) / (channel_scale * dev.values[i]);
    const Series tci = ema_series(ci, wave_trend_average_period);
    // 4. wt1 is the last value, wt2 the mean of the last three, delta their difference.
    const double t0 = tci.values[n - 1];
    const double t1 = or_fallback(tci.values[n - 2], t0);
    const double t2 = or_fallback(tci.values[n - 3], t1);
    const double avg = (t0 + t1 + t2) / 3;
    return {clamp(t0, -wave_trend_limit, wave_trend_limit), clamp(avg, -wave_trend_limit, wave_trend_limit), t0 - avg};
}

Bands bollinger(std::span<const double> window, double deviations) {
    if (window.empty()) return {};
    const double count = static_cast<double>(window.size());
    double sum = 0;
    for (double v : window) sum += v;
    const double basis = sum / count;
    double squares = 0;
    for (double v : window) squares += (v - basis) * (v - basis);
    const double sd = std::sqrt(squares / count);
    return {basis + deviations * sd, basis, basis - deviations * sd};
}

double average_true_range(std::span<const Candle> candles, int period) {
    const std::size_t p = as_size(period);
    if (p == 0 || candles.size() < p) return 0;
    // The first candle of the window has no predecessor in it: its range is high - low.
    const std::size_t start = candles.size() - p;
    double sum = candles[start].high_price - candles[start].low_price;
    for (std::size_t i = start + 1; i < candles.size(); ++i) {
        const Candle& c = candles[i];
        const double prev_close = candles[i - 1].close_price;
        sum += std::max(
            {c.high_price - c.low_price, std::abs(c.high_price - prev_close), std::abs(c.low_price - prev_close)});
    }
    return sum / period;
}

Directional directional_index(std::span<const Candle> candles, int period) {
    const std::size_t p = as_size(period);
    if (p == 0 || candles.size() < p + 1) return {};
    // 1. Directional movement of each consecutive pair of the last period + 1 candles.
    double plus_dm = 0;
    double minus_dm = 0;
    for (std::size_t i = candles.size() - p; i < candles.size(); ++i) {
        const double up = candles[i].high_price - candles[i - 1].high_price;
        const double down = candles[i - 1].low_price - candles[i].low_price;
        if (up > down && up > 0) plus_dm += up;
        if (down > up && down > 0) minus_dm += down;
    }
    // 2. Scale by the average true range of the same candles.
    const double atr = average_true_range(candles, period);
    Directional out;
    if (atr != 0) {
        out.plus_di = plus_dm / period / atr * 100;
        out.minus_di = minus_dm / period / atr * 100;
    }
    // 3. The single-window ADX.
    const double sum = out.plus_di + out.minus_di;
    out.adx = sum == 0 ? 0 : std::abs(out.plus_di - out.minus_di) / sum * 100;
    return out;
}

std::string fixed_text(double value, int decimals) {
    decimals = std::clamp(decimals, 0, 12);
    if (!std::isfinite(value)) return "0";
    const double scale = std::pow(10.0, decimals);
    const double scaled = std::abs(value) * scale;
    // An exact half (62.5 at no decimals) goes away from zero, as a reader expects.
    if (scaled < 1e15 && std::floor(scaled) + 0.5 == scaled)
        value = std::copysign((std::floor(scaled) + 1) / scale, value);
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc{}) return "0";
    std::string text(buffer, end);
    // A value that rounds to zero carries no minus sign.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

}  // namespace zv::analytics
