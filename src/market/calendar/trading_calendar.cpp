/*
 * Decides which calendar days are trading days in New York and converts their session hours into
 * absolute instants. Holidays are worked out per year from weekday rules, Easter and weekend
 * observance, plus a fixed list of unscheduled closures. is_trading_day caches its answers for
 * 1990–2089 and computes any other day directly. trading_hours turns New York wall-clock offsets
 * into instants through the tz database, and session_at and session_day place an instant against
 * those hours. The New York zone is looked up once and shared by every conversion.
 */
#include "market/calendar/trading_calendar.hpp"

#include <date/tz.h>

#include <array>
#include <vector>

namespace zv::market {

namespace {

using namespace date;
using std::chrono::minutes;

// Offsets from New York local midnight: pre-market at 04:00, regular 09:30–16:00, early close
// 13:00. After hours runs four hours past whichever close applies, so it ends at 20:00 or 17:00.
constexpr minutes pre_market_open{4 * 60};
constexpr minutes regular_open{9 * 60 + 30};
constexpr minutes regular_close{16 * 60};
constexpr minutes early_close_time{13 * 60};
constexpr minutes after_hours_length{4 * 60};

const time_zone* new_york() {
    // The function-local static does the lookup on first use only, and every later call returns
    // the same pointer.
    static const time_zone* zone = locate_zone("America/New_York");
    return zone;
}

// wd[n] picks the nth such weekday of the month, e.g. the third Monday of January 2024 is January
// 15.
sys_days nth_weekday(year y, month m, weekday wd, unsigned n) { return sys_days{y / m / wd[n]}; }
sys_days last_weekday(year y, month m, weekday wd) { return sys_days{y / m / wd[last]}; }

// Easter Sunday by the anonymous Gregorian algorithm.
sys_days easter(year y) {
    const int Y = static_cast<int>(y);
    // Worked for 2024: a=10, h=4, l=5, m=0, so month_no=123/31=3 and day_no=123%31+1=31, giving
    // March 31.
    const int a = Y % 19, b = Y / 100, c = Y % 100, d = b / 4, e = b % 4, f = (b + 8) / 25, g = (b - f + 1) / 3;
    const int h = (19 * a + b - d - g + 15) % 30, i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7;
    const int m = (a + 11 * h + 22 * l) / 451;
    const int month_no = (h + l - 7 * m + 114) / 31, day_no = (h + l - 7 * m + 114) % 31 + 1;
    return sys_days{y / month(static_cast<unsigned>(month_no)) / day(static_cast<unsigned>(day_no))};
}

// A fixed-date holiday on a weekend is observed on the Friday before (Saturday) or the Monday
// after (Sunday).
sys_days observed(sys_days d) {
    const weekday wd{d};
    if (wd == Saturday) return d - days{1};
    if (wd == Sunday) return d + days{1};
    return d;
}

struct SpecialClosure {
    year_month_day day;
    std::string_view name;
};

// Unscheduled closures of the exchange (national days of mourning, a hurricane).
constexpr std::array<SpecialClosure, 4> special_closures = {{
    {2012_y / October / 29, "Hurricane Sandy"},
    {2012_y / October / 30, "Hurricane Sandy"},
    {2018_y / December / 5, "National Day of Mourning"},
    {2025_y / January / 9, "National Day of Mourning"},
}};

std::optional<std::string_view> scheduled_holiday(sys_days d) {
    const year_month_day ymd{d};
    const year y = ymd.year();
    // New Year's Day on a Saturday is not made up on the Friday before: that Friday closes a
    // year's books. On a Sunday it moves to Monday.
    {
        const sys_days ny = sys_days{y / January / 1};
        // Since y is taken from d, a Saturday New Year's Day yields no closure at all, while a
        // Sunday one, as in 2023, closes Monday January 2.
        if (weekday{ny} != Saturday && observed(ny) == d) return "New Year's Day";
    }
    if (d == nth_weekday(y, January, Monday, 3)) return "Martin Luther King Jr. Day";
    if (d == nth_weekday(y, February, Monday, 3)) return "Washington's Birthday";
    if (d == easter(y) - days{2}) return "Good Friday";
    if (d == last_weekday(y, May, Monday)) return "Memorial Day";
    // Juneteenth is counted only from 2022 on.
    if (y >= 2022_y && d == observed(sys_days{y / June / 19})) return "Juneteenth National Independence Day";
    if (d == observed(sys_days{y / July / 4})) return "Independence Day";
    if (d == nth_weekday(y, September, Monday, 1)) return "Labor Day";
    if (d == nth_weekday(y, November, Thursday, 4)) return "Thanksgiving Day";
    if (d == observed(sys_days{y / December / 25})) return "Christmas Day";
    // Unscheduled closures are checked after the scheduled holidays, and the first match supplies
    // the name.
    for (const auto& c : special_closures)
        if (sys_days{c.day} == d) return c.name;
    return std::nullopt;
}

bool is_weekend(sys_days d) {
    const weekday wd{d};
    return wd == Saturday || wd == Sunday;
}

// Early closes at 13:00: the day before Independence Day, the day after Thanksgiving and
// Christmas Eve, each when it is a trading day.
bool is_early_close(sys_days d) {
    const year_month_day ymd{d};
    const year y = ymd.year();
    // The trading-day test is left to callers: trading_hours calls this only after is_trading_day,
    // so a July 3 that is itself the observed Independence Day never reaches here.
    if (ymd.month() == July && ymd.day() == day{3}) return true;
    if (d == nth_weekday(y, November, Thursday, 4) + days{1}) return true;
    if (ymd.month() == December && ymd.day() == day{24}) return true;
    return false;
}

}  // namespace

std::optional<std::string_view> holiday_name(date::sys_days day) {
    // Weekends return nothing even when a holiday date falls on them, because observance moves the
    // closure to a weekday.
    if (is_weekend(day)) return std::nullopt;
    return scheduled_holiday(day);
}

bool is_trading_day(date::sys_days day) {
    // Asked for every day of every price history: the answers for 1990-2089 are worked out once.
    static constexpr sys_days first = sys_days{1990_y / January / 1}, end = sys_days{2090_y / January / 1};
    // One bool per day, about 36,525 entries, built on the first call; static initialization makes
    // that build happen once even under concurrent calls.
    static const std::vector<bool> known = [] {
        std::vector<bool> v(static_cast<std::size_t>((end - first).count()));
        for (sys_days d = first; d < end; d += days{1})
            v[static_cast<std::size_t>((d - first).count())] = !is_weekend(d) && !scheduled_holiday(d);
        return v;
    }();
    if (day >= first && day < end) return known[static_cast<std::size_t>((day - first).count())];
    return !is_weekend(day) && !scheduled_holiday(day);
}

date::sys_days new_york_date(Seconds t) {
    const auto local = date::zoned_time<std::chrono::seconds>(new_york(), t).get_local_time();
    // Flooring the local time to days and reading that count as sys_days yields New York's
    // calendar date, not UTC's.
    return date::sys_days{date::floor<date::days>(local).time_since_epoch()};
}

Seconds new_york_time(date::sys_days day, std::chrono::minutes since_midnight) {
    const date::local_seconds local{
        std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch() + since_midnight)};
    // earliest picks the first instant when a local time occurs twice as clocks fall back.
    return new_york()->to_sys(local, date::choose::earliest);
}

std::optional<TradingHours> trading_hours(date::sys_days day) {
    if (!is_trading_day(day)) return std::nullopt;
    TradingHours h;
    h.early_close = is_early_close(day);
    h.pre_open = new_york_time(day, pre_market_open);
    h.open = new_york_time(day, regular_open);
    h.close = new_york_time(day, h.early_close ? early_close_time : regular_close);
    h.after_close = h.close + after_hours_length;
    return h;
}

date::sys_days previous_trading_day(date::sys_days day) {
    // The do-while steps at least one day, so the result is strictly before the given day.
    do day -= date::days{1};
    while (!is_trading_day(day));
    return day;
}

date::sys_days next_trading_day(date::sys_days day) {
    do day += date::days{1};
    while (!is_trading_day(day));
    return day;
}

Session session_at(Seconds t) {
    const auto hours = trading_hours(new_york_date(t));
    if (!hours) return Session::closed;
    if (t < hours->pre_open || t >= hours->after_close) return Session::closed;
    if (t < hours->open) return Session::pre_market;
    if (t < hours->close) return Session::regular;
    return Session::after_hours;
}

date::sys_days session_day(Seconds t) {
    const date::sys_days today = new_york_date(t);
    // Before 04:00 on a trading day, or at any time on a closed day, the instant belongs to the
    // previous trading day, e.g. Saturday maps to Friday.
    if (const auto h = trading_hours(today); h && t >= h->pre_open) return today;
    return previous_trading_day(today);
}

}  // namespace zv::market
