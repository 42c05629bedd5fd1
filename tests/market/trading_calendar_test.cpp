/*
 * Checks the trading calendar's free functions against tables of known answers. trading_hours
 * gives each day's session bounds in UTC, and holiday_name and is_trading_day must agree on
 * closures. A full-year walk counts the trading days. session_at, session_day and the
 * previous/next-day helpers are checked for instants around one Monday session. Each table-driven
 * loop runs under SCOPED_TRACE, so a failure names the date or instant of the row that caused it.
 */
#include "market/calendar/trading_calendar.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zv::market;
using namespace date;
using namespace std::chrono_literals;

namespace {

// Builds a UTC instant from midnight of the given day plus an offset. An offset of 24h lands on
// the next day's midnight, which the session test uses as the first instant after after-hours.
Seconds utc(sys_days d, std::chrono::minutes since_midnight) {
    return Seconds{std::chrono::duration_cast<std::chrono::seconds>(d.time_since_epoch() + since_midnight)};
}

// Renders an instant to minute precision with a trailing Z, so expectations compare as plain text;
// seconds are dropped, so two instants within the same minute print alike.
std::string hhmm(Seconds t) { return date::format("%FT%H:%MZ", t); }

}  // namespace

// Sessions in UTC across both daylight-saving switches (2026: March 8 and November 1) and
// the early closes; nothing on holidays and weekends.
TEST(TradingCalendar, SessionsAcrossDaylightSavingAndEarlyCloses) {
    struct Case {
        year_month_day day;
        const char* open;  // empty: no session
        const char* close;
    };
    // Times are UTC, so regular opens move by one hour between the standard-time rows (14:30Z) and
    // the daylight-time rows (13:30Z). Early-close rows keep the normal open and end three and a
    // half hours after it, e.g. 14:30Z to 18:00Z.
    const Case cases[] = {
        {2026_y / March / 6, "2026-03-06T14:30Z", "2026-03-06T21:00Z"},      // EST
        {2026_y / March / 9, "2026-03-09T13:30Z", "2026-03-09T20:00Z"},      // EDT from Sunday 8th
        {2026_y / October / 30, "2026-10-30T13:30Z", "2026-10-30T20:00Z"},   // EDT
        {2026_y / November / 2, "2026-11-02T14:30Z", "2026-11-02T21:00Z"},   // EST from Sunday 1st
        {2026_y / November / 27, "2026-11-27T14:30Z", "2026-11-27T18:00Z"},  // day after Thanksgiving
        {2026_y / December / 24, "2026-12-24T14:30Z", "2026-12-24T18:00Z"},  // Christmas Eve
        {2025_y / July / 3, "2025-07-03T13:30Z", "2025-07-03T17:00Z"},       // before Independence Day
        {2026_y / July / 2, "2026-07-02T13:30Z", "2026-07-02T20:00Z"},       // the 3rd is the holiday itself
        {2026_y / March / 8, "", ""},                                        // Sunday
        {2026_y / March / 7, "", ""},                                        // Saturday
    };
    for (const auto& c : cases) {
        const auto h = trading_hours(sys_days{c.day});
        // Tags every failure in this iteration with the day, since otherwise the rows look alike
        // in the output.
        SCOPED_TRACE(date::format("%F", sys_days{c.day}));
        // An empty open string marks a closed day, for which trading_hours must return an empty
        // result; the close column is then not read.
        if (std::string(c.open).empty()) {
            EXPECT_FALSE(h);
            continue;
        }
        // ASSERT rather than EXPECT, because the lines below dereference h.
        ASSERT_TRUE(h);
        EXPECT_EQ(hhmm(h->open), c.open);
        EXPECT_EQ(hhmm(h->close), c.close);
        // The extended sessions are fixed offsets from the regular ones. Pre-open comes five and a
        // half hours before open (13:30Z gives 08:00Z), and after-close four hours after close
        // (20:00Z gives 24:00Z, the next UTC midnight).
        EXPECT_EQ(h->pre_open, h->open - 330min);
        EXPECT_EQ(h->after_close, h->close + 4h);
    }
}

TEST(TradingCalendar, ExchangeHolidays) {
    struct Case {
        year_month_day day;
        const char* name;  // empty: a trading day
    };
    // Covers observed-holiday shifts: a holiday on a Saturday is taken the Friday before, and one
    // on a Sunday the Monday after, except that a Saturday New Year's Day is not moved back into
    // the prior year. Also covers a one-off closure and a year before Juneteenth was listed.
    const Case cases[] = {
        {2026_y / January / 1, "New Year's Day"},
        {2026_y / January / 19, "Martin Luther King Jr. Day"},
        {2026_y / February / 16, "Washington's Birthday"},
        {2026_y / April / 3, "Good Friday"},
        {2026_y / May / 25, "Memorial Day"},
        {2026_y / June / 19, "Juneteenth National Independence Day"},
        {2026_y / July / 3, "Independence Day"},  // the 4th is a Saturday
        {2026_y / September / 7, "Labor Day"},
        {2026_y / November / 26, "Thanksgiving Day"},
        {2026_y / December / 25, "Christmas Day"},
        {2027_y / June / 18, "Juneteenth National Independence Day"},  // the 19th is a Saturday
        {2027_y / July / 5, "Independence Day"},                       // the 4th is a Sunday
        {2027_y / December / 24, "Christmas Day"},
        {2027_y / December / 31, ""},  // New Year's Day 2028 is a Saturday: not made up on the Friday
        {2021_y / June / 18, ""},      // before Juneteenth became an exchange holiday
        {2025_y / January / 9, "National Day of Mourning"},
        {2025_y / April / 18, "Good Friday"},
        {2026_y / April / 6, ""},  // Easter Monday trades
    };
    for (const auto& c : cases) {
        const sys_days d{c.day};
        SCOPED_TRACE(date::format("%F", d));
        const auto name = holiday_name(d);
        // Every date in this table is a weekday, so an unnamed date must trade, and a named one
        // must not.
        if (std::string(c.name).empty()) {
            EXPECT_FALSE(name);
            EXPECT_TRUE(is_trading_day(d));
        } else {
            ASSERT_TRUE(name);
            EXPECT_EQ(*name, c.name);
            EXPECT_FALSE(is_trading_day(d));
        }
    }
}

TEST(TradingCalendar, CountsTheTradingDaysOfAYear) {
    int days = 0;
    // Walks every day of the year, weekends included; each bool adds as 0 or 1, so the sum is the
    // count of trading days.
    for (sys_days d = 2025_y / January / 1; d <= sys_days{2025_y / December / 31}; d += date::days{1})
        days += is_trading_day(d);
    // 250 is that year's 261 weekdays less its 11 weekday closures, the one-off mourning day among
    // them.
    EXPECT_EQ(days, 250);
}

TEST(TradingCalendar, SessionAtAndSessionDay) {
    const sys_days monday{2026_y / March / 9};  // EDT: 04:00 is 08:00Z
    struct Case {
        Seconds t;
        Session session;
        sys_days day;
    };
    // Session starts are inclusive and ends exclusive: 08:00Z is pre-market, 13:30Z regular,
    // 20:00Z after-hours. Before pre-market, and on weekends and holidays, session_day falls back
    // to the latest earlier trading day. The after-hours tail up to midnight UTC stays with the
    // Monday.
    const Case cases[] = {
        {utc(monday, 7h + 59min), Session::closed, sys_days{2026_y / March / 6}},
        {utc(monday, 8h), Session::pre_market, monday},
        {utc(monday, 13h + 29min), Session::pre_market, monday},
        {utc(monday, 13h + 30min), Session::regular, monday},
        {utc(monday, 19h + 59min), Session::regular, monday},
        {utc(monday, 20h), Session::after_hours, monday},
        {utc(monday, 23h + 59min), Session::after_hours, monday},
        {utc(monday, 24h), Session::closed, monday},
        {utc(sys_days{2026_y / March / 7}, 15h), Session::closed, sys_days{2026_y / March / 6}},
        {utc(sys_days{2026_y / January / 19}, 15h), Session::closed, sys_days{2026_y / January / 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hhmm(c.t));
        EXPECT_EQ(session_at(c.t), c.session);
        EXPECT_EQ(session_day(c.t), c.day);
    }
    // The previous day skips a holiday Monday and the weekend; the next day skips Good Friday and
    // the weekend.
    EXPECT_EQ(previous_trading_day(sys_days{2026_y / January / 20}), sys_days{2026_y / January / 16});
    EXPECT_EQ(next_trading_day(sys_days{2026_y / April / 2}), sys_days{2026_y / April / 6});
    // 03:00Z on a Monday in standard time is 22:00 Sunday in New York, so the local date is the
    // day before.
    EXPECT_EQ(new_york_date(utc(sys_days{2026_y / November / 2}, 3h)), sys_days{2026_y / November / 1});
}
