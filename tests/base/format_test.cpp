/*
 * Table-driven checks of the text formatters for plain numbers, money, percentages, compact band
 * suffixes, relative ages and calendar dates. Each case pairs an input with an options struct
 * built from designated initializers and the exact string expected. Together the cases pin down
 * rounding of halves, sign handling for values that round to zero, trimming of trailing zeros,
 * grouping, and the text shown for NaN and infinities. Age and date cases measure from
 * VirtualClock::default_start().
 */
#include "base/format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace zv::format {
namespace {

using namespace std::chrono_literals;

// Shared non-finite inputs; every formatter prints the em dash for these unless non_finite
// supplies other text.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// One case type serves number, money and percent, since each takes a double and its own options
// struct.
template <class Options>
struct Case {
    double value;
    Options options;
    std::string_view expected;
};

TEST(Format, Number) {
    // Default output has two decimals and comma grouping. 2.675 and 1.005 are stored as doubles
    // just below the written halves, so the expected 2.68 and 1.01 require rounding on the
    // shortest decimal form rather than on the binary value. A carry can add a digit and a group,
    // as 999.95 at one decimal becomes 1,000.0. A negative decimals count behaves like zero, and
    // huge values are written out in full rather than in exponent notation.
    const std::vector<Case<NumberOptions>> cases{
        {1234.567, {}, "1,234.57"},
        {-0.5, {}, "-0.50"},
        {3.1, {.sign = Sign::always}, "+3.10"},
        {-1234567.891, {}, "-1,234,567.89"},
        {123456789.0, {.decimals = 0}, "123,456,789"},
        {1234.5, {.grouping = false}, "1234.50"},
        // Halves round away from zero, judged on the digits as written.
        {0.005, {}, "0.01"},
        {1.005, {}, "1.01"},
        {2.675, {}, "2.68"},
        {1.0049, {}, "1.00"},
        {0.5, {.decimals = 0}, "1"},
        {2.5, {.decimals = 0}, "3"},
        {-2.5, {.decimals = 0}, "-3"},
        {0.05, {.decimals = 0}, "0"},
        {9.995, {}, "10.00"},
        {999.95, {.decimals = 1}, "1,000.0"},
        {999.949, {.decimals = 1}, "999.9"},
        {999.999, {}, "1,000.00"},
        {0.1 + 0.2, {}, "0.30"},
        // Values that round to zero carry no minus sign.
        {-0.004, {}, "0.00"},
        {-0.001, {}, "0.00"},
        {-0.0, {}, "0.00"},
        {-0.006, {}, "-0.01"},
        {-0.004, {.sign = Sign::always}, "+0.00"},
        {-0.004, {.sign = Sign::except_zero}, "0.00"},
        {0.006, {.sign = Sign::except_zero}, "+0.01"},
        {-3.0, {.sign = Sign::always}, "-3.00"},
        // Trailing zeros trimmed towards min_decimals.
        {1.5, {.decimals = 4, .min_decimals = 0}, "1.5"},
        {2.0, {.decimals = 4, .min_decimals = 0}, "2"},
        {2.0, {.decimals = 4, .min_decimals = 2}, "2.00"},
        {1.23456, {.decimals = 4, .min_decimals = 2}, "1.2346"},
        {0.00001, {.decimals = 4, .min_decimals = 0}, "0"},
        // Huge and tiny.
        {1e15, {}, "1,000,000,000,000,000.00"},
        {-1e15, {.grouping = false}, "-1000000000000000.00"},
        {1e21, {.decimals = 0}, "1,000,000,000,000,000,000,000"},
        {123456789012345680.0, {.decimals = 0}, "123,456,789,012,345,680"},
        {1e-10, {}, "0.00"},
        {1e-10, {.decimals = 10}, "0.0000000001"},
        {1.23e-7, {.decimals = 9}, "0.000000123"},
        {5e-324, {}, "0.00"},
        {12.5, {.decimals = -3}, "13"},
        // Not a number.
        {nan, {}, "\u2014"},
        {inf, {}, "\u2014"},
        {-inf, {.sign = Sign::always}, "\u2014"},
        {nan, {.non_finite = "n/a"}, "n/a"},
    };
    auto check = [](const Case<NumberOptions>& c) {
        EXPECT_EQ(number(c.value, c.options), c.expected) << "value " << c.value;
    };
    for (const auto& c : cases) check(c);
}

// The largest double has 309 integer digits, so grouping adds 102 commas to make 411 characters.
// The prefix shows the digits after the seventeenth significant one written as zeros rather than
// the exact binary expansion.
TEST(Format, NumberLargestDouble) {
    // 309 integer digits in 103 groups: nothing switches to exponent notation.
    const std::string text = number(std::numeric_limits<double>::max(), {.decimals = 0});
    EXPECT_EQ(text.size(), 309u + 102u);
    EXPECT_EQ(text.substr(0, 27), "179,769,313,486,231,570,000");
    EXPECT_EQ(text.find_first_not_of("0123456789,"), std::string::npos);
}

TEST(Format, Money) {
    // The sign goes before the symbol unless after_symbol is set, as -5.0 gives -$5.00 by default
    // and $-5.00 with after_symbol. A value rounding to zero loses its minus sign either way.
    // min_decimals lets extra decimals show only when they are nonzero, as 0.000123 keeps six
    // places but 1.5 trims to two.
    const std::vector<Case<MoneyOptions>> cases{
        {1234.567, {}, "$1,234.57"},
        {-1234.567, {}, "-$1,234.57"},
        {-5.0, {.sign_placement = SignPlacement::after_symbol}, "$-5.00"},
        {5.0, {.sign = Sign::always}, "+$5.00"},
        {5.0, {.sign = Sign::always, .sign_placement = SignPlacement::after_symbol}, "$+5.00"},
        {-0.001, {}, "$0.00"},
        {-0.001, {.sign = Sign::always}, "+$0.00"},
        {0.1, {.decimals = 4}, "$0.1000"},
        {1.5, {.decimals = 4, .min_decimals = 2}, "$1.50"},
        {0.000123, {.decimals = 6, .min_decimals = 2}, "$0.000123"},
        {12.0, {.min_decimals = 0}, "$12"},
        {1234.5, {.grouping = false}, "$1234.50"},
        {1e15, {}, "$1,000,000,000,000,000.00"},
        {2.675, {}, "$2.68"},
        {-2.675, {.sign_placement = SignPlacement::after_symbol}, "$-2.68"},
        {3.0, {.symbol = "\u20ac"}, "\u20ac3.00"},
        {nan, {}, "\u2014"},
        {-inf, {.sign_placement = SignPlacement::after_symbol}, "\u2014"},
    };
    auto check = [](const Case<MoneyOptions>& c) {
        EXPECT_EQ(money(c.value, c.options), c.expected) << "value " << c.value;
    };
    for (const auto& c : cases) check(c);
}

TEST(Format, Percent) {
    // Percent defaults to an explicit plus sign, so zero prints +0.00%, and -0.001 rounds to zero
    // and takes the plus as well. except_zero drops the sign only when the rounded value is zero,
    // and negative_only shows just minus signs. The input is already a percentage: 1.234 prints as
    // 1.23%, with no multiplication by 100.
    const std::vector<Case<PercentOptions>> cases{
        {1.234, {}, "+1.23%"},
        {-0.4, {}, "-0.40%"},
        {0.0, {}, "+0.00%"},
        {-0.001, {}, "+0.00%"},
        {0.0, {.sign = Sign::except_zero}, "0.00%"},
        {-0.001, {.sign = Sign::except_zero}, "0.00%"},
        {1.5, {.sign = Sign::negative_only}, "1.50%"},
        {-12.5, {.decimals = 1}, "-12.5%"},
        {0.05, {.decimals = 1}, "+0.1%"},
        {2.675, {}, "+2.68%"},
        {0.0123 * 100, {}, "+1.23%"},
        {12345.678, {}, "+12,345.68%"},
        {12345.678, {.grouping = false}, "+12345.68%"},
        {7.0, {.min_decimals = 0}, "+7%"},
        {nan, {}, "\u2014"},
        {inf, {.non_finite = ""}, ""},
    };
    auto check = [](const Case<PercentOptions>& c) {
        EXPECT_EQ(percent(c.value, c.options), c.expected) << "value " << c.value;
    };
    for (const auto& c : cases) check(c);
}

TEST(Format, Compact) {
    // Plain values default to no decimals and the bands to one, as 999.4 gives 999 but 1500 gives
    // 1.5K. When rounding reaches 1,000 in one band the value moves up a band: 999950 is 999.95K,
    // which rounds to 1000.0K and so prints 1.0M. Past the largest allowed band the mantissa keeps
    // growing with grouping, and below smallest the whole number prints. lowercase_k changes only
    // the thousand suffix, and trim_zeros drops a trailing .0.
    const std::vector<Case<CompactOptions>> cases{
        // Volume, market cap and count styles the pages use.
        {1234567, {}, "1.2M"},
        {12345, {.decimals = {.thousand = 0}}, "12K"},
        {999, {}, "999"},
        {1.23e12, {.decimals = {.trillion = 2}, .symbol = "$"}, "$1.23T"},
        {-5e6, {.symbol = "$", .sign_placement = SignPlacement::after_symbol}, "$-5.0M"},
        {-5e6, {.symbol = "$"}, "-$5.0M"},
        {1500, {}, "1.5K"},
        {2.5e9, {}, "2.5B"},
        {-1.3e6, {}, "-1.3M"},
        {1234, {.sign = Sign::always, .symbol = "$"}, "+$1.2K"},
        {12345, {.lowercase_k = true}, "12.3k"},
        {1.5e6, {.lowercase_k = true}, "1.5M"},
        {2000, {.trim_zeros = true}, "2K"},
        {1500, {.trim_zeros = true}, "1.5K"},
        {1005, {.decimals = {.thousand = 2}}, "1.01K"},
        // Rounding that reaches 1,000 moves up a band.
        {999950, {}, "1.0M"},
        {-999950, {}, "-1.0M"},
        {999949, {}, "999.9K"},
        {999.5, {}, "1.0K"},
        {999.4, {}, "999"},
        {999.95, {.decimals = {.plain = 1}}, "1.0K"},
        {999999999, {.decimals = {.million = 0}}, "1.0B"},
        {999999.6, {.smallest = Band::million}, "1.0M"},
        // Past the largest allowed band the mantissa grows instead.
        {5e15, {}, "5,000.0T"},
        {5e15, {.grouping = false}, "5000.0T"},
        {2.5e9, {.largest = Band::million}, "2,500.0M"},
        {999950, {.largest = Band::thousand}, "1,000.0K"},
        // Below the smallest band: a plain number.
        {123456, {.smallest = Band::million}, "123,456"},
        {123456, {.smallest = Band::million, .grouping = false}, "123456"},
        {42.42, {.decimals = {.plain = 2}}, "42.42"},
        {0, {}, "0"},
        {-0.4, {}, "0"},
        {-0.4, {.sign = Sign::always}, "+0"},
        {1e-300, {}, "0"},
        {nan, {}, "\u2014"},
        {inf, {.symbol = "$"}, "\u2014"},
        {-inf, {.non_finite = "N/A"}, "N/A"},
    };
    auto check = [](const Case<CompactOptions>& c) {
        EXPECT_EQ(compact(c.value, c.options), c.expected) << "value " << c.value;
    };
    for (const auto& c : cases) check(c);
}

TEST(Format, CompactNeverShowsAThousandOfABand) {
    // Walk across every band edge with several decimal settings; the mantissa before the
    // suffix must stay below 1,000 whenever a larger band exists.
    for (int decimals = 0; decimals <= 3; ++decimals) {
        // Grouping is off so std::stod reads the whole mantissa and stops at the suffix; a comma
        // would cut the parse short and hide a four-digit mantissa.
        const CompactOptions options{.decimals = {.plain = decimals,
                                                  .thousand = decimals,
                                                  .million = decimals,
                                                  .billion = decimals,
                                                  .trillion = decimals},
                                     .grouping = false};
        for (double edge : {1e3, 1e6, 1e9, 1e12}) {
            // Each factor leaves the value just under a band edge, where rounding can push the
            // mantissa to 1,000, such as 999.95 at one decimal.
            for (double factor : {0.9999999, 0.99995, 0.9995, 0.995, 0.95}) {
                const std::string text = compact(edge * factor, options);
                const double mantissa = std::stod(text);
                EXPECT_LT(mantissa, 1000.0) << text << " for " << edge * factor << " at " << decimals;
            }
        }
    }
}

TEST(Format, AgeShort) {
    struct AgeCase {
        base::Millis elapsed;
        AgeOptions options;
        std::string_view expected;
    };
    // The default threshold for Just now is one minute, and each unit is floored, so 119,999 ms is
    // still 1m and 47h is still 1d. Days never roll into larger units, as 400 days shows. A
    // negative elapsed time is in the future and reads Just now, even with a zero threshold, where
    // exactly 0 ms reads 0s ago.
    const std::vector<AgeCase> cases{
        {0ms, {}, "Just now"},
        {59'999ms, {}, "Just now"},
        {60s, {}, "1m ago"},
        {119'999ms, {}, "1m ago"},
        {59min + 59s, {}, "59m ago"},
        {1h, {}, "1h ago"},
        {23h + 59min, {}, "23h ago"},
        {24h, {}, "1d ago"},
        {47h, {}, "1d ago"},
        {400 * 24h, {}, "400d ago"},
        {-5s, {}, "Just now"},
        {-2h, {}, "Just now"},
        {9'999ms, {.just_now_below = 10s}, "Just now"},
        {10s, {.just_now_below = 10s}, "10s ago"},
        {59'999ms, {.just_now_below = 10s}, "59s ago"},
        {0ms, {.just_now_below = 0ms}, "0s ago"},
        {-1ms, {.just_now_below = 0ms}, "Just now"},
    };
    const base::WallTime now = base::VirtualClock::default_start();
    auto check = [&](const AgeCase& c) {
        EXPECT_EQ(age(now - c.elapsed, now, c.options), c.expected) << c.elapsed.count() << " ms";
    };
    for (const auto& c : cases) check(c);
}

TEST(Format, AgeWords) {
    using days = std::chrono::days;
    struct AgeCase {
        base::Millis elapsed;
        std::string_view expected;
    };
    // Minutes round to the nearest whole, so 29 s is under a minute while 30 s is 1 minute and 90
    // s is 2 minutes. The thresholds between wordings fall at 44 min 30 s for hours, 23 h 59 min
    // 30 s for days, 42 h for 2 days, 30 days for months, 365 days for years and 455 days for
    // over. Future times read as under a minute.
    const std::vector<AgeCase> cases{
        {0ms, "less than a minute ago"},
        {29s, "less than a minute ago"},
        {30s, "1 minute ago"},
        {89s, "1 minute ago"},
        {90s, "2 minutes ago"},
        {44min + 29s, "44 minutes ago"},
        {44min + 30s, "about 1 hour ago"},
        {89min + 29s, "about 1 hour ago"},
        {89min + 30s, "about 2 hours ago"},
        {5h + 29min, "about 5 hours ago"},
        {23h + 59min + 29s, "about 24 hours ago"},
        {23h + 59min + 30s, "1 day ago"},
        {41h + 59min + 29s, "1 day ago"},
        {42h, "2 days ago"},
        {days(29) + 23h + 59min + 29s, "30 days ago"},
        {days(30), "about 1 month ago"},
        {days(44) + 23h + 59min, "about 1 month ago"},
        {days(45), "2 months ago"},
        {days(200), "7 months ago"},
        {days(364), "12 months ago"},
        {days(365), "about 1 year ago"},
        {days(454) + 23h + 59min, "about 1 year ago"},
        {days(455), "over 1 year ago"},
        {days(730), "over 2 years ago"},
        {days(3650), "over 10 years ago"},
        {-1h, "less than a minute ago"},
    };
    const base::WallTime now = base::VirtualClock::default_start();
    auto check = [&](const AgeCase& c) {
        EXPECT_EQ(age(now - c.elapsed, now, {.style = AgeStyle::words}), c.expected) << c.elapsed.count() << " ms";
    };
    for (const auto& c : cases) check(c);
}

TEST(Format, Dates) {
    using namespace std::chrono;
    struct DateCase {
        base::WallTime time;
        minutes utc_offset;
        std::string_view month_day;
        std::string_view iso;
    };
    // Builds a WallTime from a calendar date at midnight UTC plus a time of day.
    auto at = [](year_month_day date, base::Millis time_of_day) {
        return base::WallTime(sys_days(date).time_since_epoch()) + time_of_day;
    };
    // The offset in minutes shifts the instant before the calendar date is taken. 23:30 UTC at +60
    // becomes the next day, 03:00 UTC at -300 becomes the previous day, and Nov 30 20:00 at +330
    // becomes 01:30 on Dec 1.
    const std::vector<DateCase> cases{
        {at(2026y / March / 5, 12h), 0min, "Mar 5", "2026-03-05"},
        {at(2026y / March / 5, 23h + 30min), 60min, "Mar 6", "2026-03-06"},
        {at(2026y / March / 5, 3h), -300min, "Mar 4", "2026-03-04"},
        {at(2026y / March / 5, 5h), -300min, "Mar 5", "2026-03-05"},
        {at(1970y / January / 1, 0ms), 0min, "Jan 1", "1970-01-01"},
        {at(1970y / January / 1, 0ms) - 1ms, 0min, "Dec 31", "1969-12-31"},
        {at(2024y / February / 29, 8h), 0min, "Feb 29", "2024-02-29"},
        {at(2027y / January / 1, 0ms), -1min, "Dec 31", "2026-12-31"},
        {at(2026y / November / 30, 20h), 330min, "Dec 1", "2026-12-01"},
    };
    auto check = [](const DateCase& c) {
        EXPECT_EQ(short_month_day(c.time, c.utc_offset), c.month_day) << c.iso;
        EXPECT_EQ(iso_date(c.time, c.utc_offset), c.iso) << c.month_day;
    };
    for (const auto& c : cases) check(c);
    EXPECT_EQ(iso_date(at(2026y / March / 5, 23h)), "2026-03-05");  // UTC unless told otherwise
}

}  // namespace
}  // namespace zv::format
