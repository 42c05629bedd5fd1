/*
 * Builds bars from daily candles. week_open floors a millisecond time to the Monday 00:00 UTC that
 * opens its week. weekly_bars merges consecutive candles with the same week open, and daily_bars
 * gives each candle its midnight as the open time.
 */
#include "market/demo/detail/bitcoin_history.hpp"

#include <algorithm>

namespace zv::market::detail {

namespace {

constexpr std::int64_t ms_day = 86'400'000;
// 1970-01-01 was a Thursday: the first Monday is four days later.
constexpr std::int64_t monday_offset = 4 * ms_day;

// Rounds toward negative infinity, so week_open(0), a Thursday, gives -3 days (Monday 1969-12-29)
// instead of day 4.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

TimeMs day_ms(date::sys_days d) { return d.time_since_epoch().count() * ms_day; }

}  // namespace

TimeMs week_open(TimeMs t) { return floor_div(t - monday_offset, ms_per_week) * ms_per_week + monday_offset; }

std::vector<Candle> history(const Environment& env, const Instrument& ins, TimeMs now) {
    return env.daily_candles(ins, exchange_history_start, now);
}

std::vector<Bar> weekly_bars(std::span<const Candle> days) {
    std::vector<Bar> out;
    for (const Candle& c : days) {
        const TimeMs open = week_open(day_ms(c.day));
        // Relies on candles being oldest first. A new week opens a bar, and later days widen its
        // high and low, set its close and add their volume.
        if (out.empty() || out.back().open_time != open) {
            out.push_back({open, c.open, c.high, c.low, c.close, c.volume});
            continue;
        }
        Bar& w = out.back();
        w.high = std::max(w.high, c.high);
        w.low = std::min(w.low, c.low);
        w.close = c.close;
        w.volume += c.volume;
    }
    return out;
}

std::vector<Bar> daily_bars(std::span<const Candle> days) {
    std::vector<Bar> out;
    out.reserve(days.size());
    for (const Candle& c : days) out.push_back({day_ms(c.day), c.open, c.high, c.low, c.close, c.volume});
    return out;
}

}  // namespace zv::market::detail
