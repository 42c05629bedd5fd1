// The price-indicator building blocks shared by the indicator panels and the probability
// engine. Each is a pure function over values or candles in time order (oldest first) and
// says how many inputs it needs before its answer means anything (its warm-up); below that
// it returns the documented neutral value instead of failing.
//
//   double rsi = simple_rsi(closes);                       // 50 until 15 closes
//   Series ema = ema_series(closes, 9);                     // ema.warmup = 8 leading means
//   WaveTrend wt = wave_trend(series.candles());            // zeros until 17 candles
#pragma once

#include "analytics/indicators/candle.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace zv::analytics {

inline constexpr int rsi_period = 14;
inline constexpr int money_flow_period = 14;
inline constexpr int atr_period = 14;
inline constexpr int adx_period = 14;
inline constexpr int bollinger_period = 20;
inline constexpr double bollinger_deviations = 2;
inline constexpr int wave_trend_channel_period = 9;
inline constexpr int wave_trend_average_period = 12;
/// Candles the wave trend needs; fewer give wt1 = wt2 = delta = 0.
inline constexpr std::size_t wave_trend_warmup = 17;

/// Warm-ups: how many inputs each block needs before it returns more than its neutral value.
[[nodiscard]] constexpr std::size_t ema_warmup(int period) { return period > 0 ? static_cast<std::size_t>(period) : 0; }
[[nodiscard]] constexpr std::size_t money_flow_warmup(int period = money_flow_period) { return ema_warmup(period); }
[[nodiscard]] constexpr std::size_t bollinger_warmup() { return bollinger_period; }
[[nodiscard]] constexpr std::size_t average_true_range_warmup(int period = atr_period) { return ema_warmup(period); }
[[nodiscard]] constexpr std::size_t directional_index_warmup(int period = adx_period) { return ema_warmup(period) + 1; }

/// A value series of the same length as its input; the first `warmup` entries are not yet
/// the indicator proper (for an EMA: plain running means before the seed).
struct Series {
    std::vector<double> values;
    std::size_t warmup = 0;
};

/// min(hi, max(lo, x)).
[[nodiscard]] constexpr double clamp(double x, double lo, double hi) {
    return x < lo ? (lo < hi ? lo : hi) : (x > hi ? hi : x);
}

/// The readings' fallback rule: where a value has a replacement for when it is missing, a
/// value of exactly 0 takes the replacement too.
[[nodiscard]] constexpr double or_fallback(double v, double fallback) { return v == 0 ? fallback : v; }

/// Rounds halves upward: 62.5 gives 63, -0.5 gives 0.
[[nodiscard]] double round_half_up(double x);

/// Closes needed by simple_rsi: period + 1.
[[nodiscard]] constexpr std::size_t simple_rsi_warmup(int period = rsi_period) { return period + 1; }

/// RSI over the last `period` close-to-close differences, without smoothing between bars.
/// Fewer than period + 1 closes give 50; no losses give 100 (so a flat series reads 100).
[[nodiscard]] double simple_rsi(std::span<const double> closes, int period = rsi_period);

/// EMA with k = 2 / (period + 1), seeded by the mean of the first `period` values; entries
/// before the seed are running means (warmup = period - 1). A list shorter than `period`
/// comes back unchanged, all of it warm-up.
[[nodiscard]] Series ema_series(std::span<const double> values, int period);

/// The last entry of ema_series; fewer than `period` values give the last value (0 when
/// empty). Needs `period` values to be an EMA.
[[nodiscard]] double ema_last(std::span<const double> values, int period);

/// Money flow index over the last `period` candles, each compared with its predecessor
/// (ties count as selling). Fewer than `period` candles give 50; no selling flow gives 100.
[[nodiscard]] double money_flow(std::span<const Candle> candles, int period = money_flow_period);

struct WaveTrend {
    double wt1 = 0;    ///< channel index EMA, clamped to +-100
    double wt2 = 0;    ///< mean of its last three values, clamped to +-100
    double delta = 0;  ///< last value minus that mean, unclamped
};

/// Wave trend over typical prices (channel 9, average 12). Needs wave_trend_warmup candles.
[[nodiscard]] WaveTrend wave_trend(std::span<const Candle> candles);

struct Bands {
    double upper = 0;
    double basis = 0;
    double lower = 0;
};

/// Bollinger bands over the whole window: mean +- deviations x population deviation.
/// The panels pass the last bollinger_period closes. An empty window gives zeros.
[[nodiscard]] Bands bollinger(std::span<const double> window, double deviations = bollinger_deviations);

/// Mean true range of the last `period` candles; the first of them counts high - low only.
/// Fewer than `period` candles give 0.
[[nodiscard]] double average_true_range(std::span<const Candle> candles, int period = atr_period);

struct Directional {
    double plus_di = 0;
    double minus_di = 0;
    double adx = 0;  ///< abs(+DI - -DI) / (+DI + -DI) x 100 over one window, unsmoothed
};

/// Directional index over the last period + 1 candles (one window, no smoothing). Fewer
/// than period + 1 candles give zeros.
[[nodiscard]] Directional directional_index(std::span<const Candle> candles, int period = adx_period);

/// `value` with exactly `decimals` decimals; exact halves round away from zero.
[[nodiscard]] std::string fixed_text(double value, int decimals);

}  // namespace zv::analytics
