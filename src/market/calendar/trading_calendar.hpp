// The US equity trading calendar: which days the New York Stock Exchange trades, its regular
// session (09:30-16:00 America/New_York, 13:00 on early-close days), the extended sessions
// around it (04:00-09:30 and until 20:00, or 17:00 after an early close), and the exchange's
// holidays. Daylight saving comes from the system's time zone files through the date library.
//
//   auto hours = market::trading_hours(date::sys_days{date::2026_y / date::March / 9});
//   if (market::session_at(now) == market::Session::regular) refresh();
//   auto prev = market::previous_trading_day(today);
#pragma once

#include <date/date.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace zv::market {

using Seconds = std::chrono::sys_seconds;

/// Where an instant falls in the equity market's day.
enum class Session { closed, pre_market, regular, after_hours };

/// One trading day's sessions as UTC instants.
struct TradingHours {
    Seconds pre_open;     ///< 04:00 New York
    Seconds open;         ///< 09:30
    Seconds close;        ///< 16:00, or 13:00 on an early-close day
    Seconds after_close;  ///< four hours after the close
    bool early_close = false;
    /// Minutes of the regular session (390, or 210 on an early-close day).
    [[nodiscard]] int regular_minutes() const {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(close - open).count());
    }
};

/// The exchange's full-day closure on a weekday ("Thanksgiving Day"), if `day` is one.
[[nodiscard]] std::optional<std::string_view> holiday_name(date::sys_days day);
/// True on weekdays that are not exchange holidays.
[[nodiscard]] bool is_trading_day(date::sys_days day);
/// The sessions of a trading day; nothing on weekends and holidays.
[[nodiscard]] std::optional<TradingHours> trading_hours(date::sys_days day);
/// The nearest trading day strictly before / after `day`.
[[nodiscard]] date::sys_days previous_trading_day(date::sys_days day);
[[nodiscard]] date::sys_days next_trading_day(date::sys_days day);
/// The calendar date in New York at instant `t`.
[[nodiscard]] date::sys_days new_york_date(Seconds t);
/// The UTC instant of a New York wall-clock time on `day` (`since_midnight` after 00:00).
[[nodiscard]] Seconds new_york_time(date::sys_days day, std::chrono::minutes since_midnight);
/// The equity session at instant `t`.
[[nodiscard]] Session session_at(Seconds t);
/// The trading day whose day (from its pre-market opening on) `t` falls in: the latest trading
/// day whose 04:00 New York is not after `t`.
[[nodiscard]] date::sys_days session_day(Seconds t);

}  // namespace zv::market
