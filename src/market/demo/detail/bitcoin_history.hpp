// Long crypto histories for the exchange's paged klines and the bitcoin functions: the daily
// candles since the demo exchange's first day (kept per day by the environment), and bars of
// the exchange's week (Monday 00:00 UTC to Sunday 23:59:59.999). Inside the demo component only.
//
//   auto days = history(env, *btc, now);          // 2012-01-02 .. today (today partial)
//   auto weeks = weekly_bars(days);               // the week in progress last
#pragma once

#include "market/demo/detail/environment.hpp"

#include <span>
#include <vector>

namespace zv::market::detail {

/// The demo exchange's first trading day: no kline opens before it (a Monday).
inline constexpr date::sys_days exchange_history_start{date::year{2012} / date::January / 2};
inline constexpr std::int64_t ms_per_week = 7 * 86'400'000LL;

/// A bar of any length: open time, prices, base volume.
struct Bar {
    TimeMs open_time = 0;
    double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

/// The open of the exchange's week holding `t` (Monday 00:00 UTC).
[[nodiscard]] TimeMs week_open(TimeMs t);
/// The instrument's daily candles from exchange_history_start up to the day in progress at `now`.
[[nodiscard]] std::vector<Candle> history(const Environment& env, const Instrument& ins, TimeMs now);
/// Daily candles grouped into the exchange's weeks, oldest first; a partial first or last
/// week holds the days it has.
[[nodiscard]] std::vector<Bar> weekly_bars(std::span<const Candle> days);
/// The days as bars.
[[nodiscard]] std::vector<Bar> daily_bars(std::span<const Candle> days);

}  // namespace zv::market::detail
