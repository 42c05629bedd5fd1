// Number, money, percent, compact, relative-time and date text for every page, so no page
// writes its own. The functions are pure and locale-free (en-US: "," groups thousands, "."
// separates decimals); each field picks its style through an options struct.
//
//   format::money(-1234.567)                                            // "-$1,234.57"
//   format::percent(0.0)                                                // "+0.00%"
//   format::compact(1'234'567.0, {.decimals = {.thousand = 0}})         // "1.2M"
//
// Rounding is half away from zero, applied to the shortest decimal text that reads back as
// the same double (what the program would print for it), not to the double's exact binary
// value. So 1.005 rounds to "1.01" and 2.675 to "2.68", as a reader of those numbers expects,
// although the nearest doubles lie just below them. A value that rounds to zero never shows
// a minus sign: -0.001 at two decimals is "0.00".
//
// NaN and infinities are not numbers a user can read; every function prints the option
// `non_finite` for them instead, an em dash unless the caller asks for something else.
#pragma once

#include "base/clock.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zv::format {

/// What NaN and infinities print as unless an options struct says otherwise.
inline constexpr std::string_view em_dash = "\u2014";

/// Which values carry an explicit sign. A value that rounds to zero counts as zero.
enum class Sign {
    negative_only,  ///< "-1.00", "0.00", "1.00"
    always,         ///< "-1.00", "+0.00", "+1.00"
    except_zero,    ///< "-1.00", "0.00", "+1.00"
};

/// Where the sign goes when a currency symbol is present.
enum class SignPlacement {
    before_symbol,  ///< "-$5.00"
    after_symbol,   ///< "$-5.00", the style some panels use for compact money ("$-5.0M")
};

/// Options for number().
struct NumberOptions {
    int decimals = 2;                 ///< Digits after the point (clamped to 0..20).
    std::optional<int> min_decimals;  ///< Trim trailing zeros down to this many; unset keeps all.
    bool grouping = true;             ///< "1,234" rather than "1234".
    Sign sign = Sign::negative_only;
    std::string_view non_finite = em_dash;
};

/// Options for money().
struct MoneyOptions {
    int decimals = 2;
    std::optional<int> min_decimals;
    bool grouping = true;
    Sign sign = Sign::negative_only;
    SignPlacement sign_placement = SignPlacement::before_symbol;
    std::string_view symbol = "$";
    std::string_view non_finite = em_dash;
};

/// Options for percent(). Zero shows "+" by default: traders read an unchanged price as
/// "not down", and a column of changes lines up when every entry carries a sign.
struct PercentOptions {
    int decimals = 2;
    std::optional<int> min_decimals;
    bool grouping = true;
    Sign sign = Sign::always;
    std::string_view non_finite = em_dash;
};

/// The magnitudes compact() may abbreviate, smallest first.
enum class Band { thousand, million, billion, trillion };

/// Digits after the point for each magnitude compact() can print.
struct BandDecimals {
    int plain = 0;     ///< Below the smallest band (or bands turned off): "999"
    int thousand = 1;  ///< "12.3K"
    int million = 1;   ///< "1.2M"
    int billion = 1;   ///< "4.5B"
    int trillion = 1;  ///< "1.2T"
};

/// Options for compact().
struct CompactOptions {
    BandDecimals decimals;
    Band smallest = Band::thousand;  ///< Values below this band print plain.
    Band largest = Band::trillion;   ///< Values above it keep this band's suffix: "5,000T".
    bool lowercase_k = false;        ///< "12k" rather than "12K".
    bool trim_zeros = false;         ///< "2K" rather than "2.0K"; "1.5K" stays.
    bool grouping = true;            ///< Groups the plain number and an oversized mantissa.
    Sign sign = Sign::negative_only;
    std::string_view symbol;  ///< "$" for money; empty for plain counts.
    SignPlacement sign_placement = SignPlacement::before_symbol;
    std::string_view non_finite = em_dash;
};

/// The two relative-time styles the program uses.
enum class AgeStyle {
    short_units,  ///< "Just now", "45s ago", "5m ago", "3h ago", "2d ago"
    words,        ///< "less than a minute ago", "5 minutes ago", "about 3 hours ago", ...
};

/// Options for age().
struct AgeOptions {
    AgeStyle style = AgeStyle::short_units;
    /// Short style only: ages below this read "Just now"; zero shows seconds from "0s ago".
    base::Millis just_now_below = std::chrono::seconds(60);
};

/// A plain number: number(1234.567) is "1,234.57".
[[nodiscard]] std::string number(double value, const NumberOptions& options = {});

/// An amount of money: money(-1234.567) is "-$1,234.57".
[[nodiscard]] std::string money(double value, const MoneyOptions& options = {});

/// A value already in percent points: percent(1.234) is "+1.23%" (multiply fractions by 100 first).
[[nodiscard]] std::string percent(double value, const PercentOptions& options = {});

/// A number shortened with K/M/B/T: compact(1'500.0) is "1.5K". A value whose rounding
/// reaches 1,000 of one band moves up to the next ("999,950" at one decimal is "1.0M",
/// never "1000.0K"); beyond the largest band the mantissa grows ("5,000.0T").
[[nodiscard]] std::string compact(double value, const CompactOptions& options = {});

/// How long ago `then` was, seen at `now`. Both styles count whole elapsed units; a `then`
/// in the future (clock skew between machines) counts as no time at all, so the short style
/// reads "Just now" and the words style "less than a minute ago".
///
/// The short style floors: 119 s is "1m ago", 47 h is "1d ago".
/// The words style rounds to the nearest minute m and then reads, in order:
///   m = 0 "less than a minute ago"; m = 1 "1 minute ago"; m < 45 "m minutes ago";
///   m < 90 "about 1 hour ago"; under 24 h "about N hours ago" (nearest hour);
///   under 42 h "1 day ago"; under 30 days "N days ago" (nearest day);
///   under 45 days "about 1 month ago"; under 365 days "N months ago" (nearest 30 days);
///   under 15 months "about 1 year ago"; after that "over N years ago" (whole 365-day years).
[[nodiscard]] std::string age(base::WallTime then, base::WallTime now, const AgeOptions& options = {});

/// Month and day, "Mar 5", in the time zone `utc_offset` ahead of UTC (negative for the Americas).
[[nodiscard]] std::string short_month_day(base::WallTime time, std::chrono::minutes utc_offset = {});

/// Calendar date, "2026-03-05", in the time zone `utc_offset` ahead of UTC.
[[nodiscard]] std::string iso_date(base::WallTime time, std::chrono::minutes utc_offset = {});

}  // namespace zv::format
