#include "base/format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace zv::format {

namespace {

constexpr int max_decimals = 20;
constexpr int group_size = 3;
constexpr std::string_view group_separator = ",";
constexpr std::string_view k_lower = "k";

// A finite double written out in decimal: value = 0.d1 d2 d3 ... × 10^point, so `point`
// digits stand before the decimal point (zero or negative for values below 1).
struct Decimal {
    std::string digits;  // significant digits without leading or trailing zeros; empty for zero
    int point = 0;
    bool negative = false;

    [[nodiscard]] bool zero() const { return digits.empty(); }
    /// Number of digits before the point once printed ("0" counts as one).
    [[nodiscard]] int integer_digits() const { return std::max(point, 1); }
};

void strip_trailing_zeros(std::string& digits) {
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
}

// Reads the shortest text that converts back to `value` exactly (to_chars guarantees it), so
// rounding later sees "1.005" rather than the binary 1.00499999999999989...
Decimal to_decimal(double value) {
    std::array<char, 64> buffer{};
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    std::string_view text(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));

    Decimal d;
    if (text.front() == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.') d.digits += c;
    std::string_view exponent = text.substr(e + 1);
    if (exponent.front() == '+') exponent.remove_prefix(1);
    int exp10 = 0;
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), exp10);
    d.point = exp10 + 1;

    strip_trailing_zeros(d.digits);
    if (d.digits.empty()) d.point = 0;
    return d;
}

// Rounds half away from zero so that at most `decimals` digits remain after the point.
void round_to(Decimal& d, int decimals) {
    const long keep = static_cast<long>(d.point) + decimals;  // significant digits that survive
    if (keep >= static_cast<long>(d.digits.size())) return;
    if (keep < 0) {  // even the first digit lies beyond the last kept place
        d.digits.clear();
        d.point = 0;
        return;
    }
    const bool round_up = d.digits[static_cast<std::size_t>(keep)] >= '5';
    d.digits.resize(static_cast<std::size_t>(keep));
    if (round_up) {
        // Carry from the last kept digit leftwards; all nines become a new leading 1.
        auto i = static_cast<long>(d.digits.size()) - 1;
        while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') d.digits[static_cast<std::size_t>(i--)] = '0';
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.point;
        } else {
            ++d.digits[static_cast<std::size_t>(i)];
        }
    }
    strip_trailing_zeros(d.digits);
    if (d.digits.empty()) d.point = 0;
}

char digit_at(const Decimal& d, long index) {
    if (index < 0 || index >= static_cast<long>(d.digits.size())) return '0';
    return d.digits[static_cast<std::size_t>(index)];
}

std::string grouped(std::string_view integer) {
    std::string out;
    out.reserve(integer.size() + integer.size() / group_size);
    for (std::size_t i = 0; i < integer.size(); ++i) {
        if (i > 0 && (integer.size() - i) % group_size == 0) out += group_separator;
        out += integer[i];
    }
    return out;
}

struct DigitStyle {
    int decimals = 2;
    std::optional<int> min_decimals;
    bool grouping = true;
};

// The unsigned digits of an already rounded value: integer part, then the fraction padded to
// `decimals` places and trimmed back towards `min_decimals`.
std::string digits_text(const Decimal& d, const DigitStyle& style) {
    std::string integer;
    for (long i = 0; i < d.integer_digits(); ++i) integer += d.point > 0 ? digit_at(d, i) : '0';

    std::string fraction;
    for (long j = 0; j < style.decimals; ++j) fraction += digit_at(d, d.point + j);
    const auto keep_at_least =
        static_cast<std::size_t>(std::clamp(style.min_decimals.value_or(style.decimals), 0, style.decimals));
    while (fraction.size() > keep_at_least && fraction.back() == '0') fraction.pop_back();

    std::string out = style.grouping ? grouped(integer) : integer;
    if (!fraction.empty()) {
        out += '.';
        out += fraction;
    }
    return out;
}

std::string_view sign_text(const Decimal& rounded, Sign sign) {
    if (rounded.zero()) return sign == Sign::always ? "+" : "";
    if (rounded.negative) return "-";
    return sign == Sign::negative_only ? "" : "+";
}

std::string with_symbol(std::string_view sign, std::string_view symbol, SignPlacement placement,
                        std::string_view body) {
    std::string out;
    if (placement == SignPlacement::before_symbol) {
        out += sign;
        out += symbol;
    } else {
        out += symbol;
        out += sign;
    }
    out += body;
    return out;
}

int clamp_decimals(int decimals) { return std::clamp(decimals, 0, max_decimals); }

// The sign and digits of `value` rounded in one style; shared by number, money and percent.
struct Rounded {
    std::string_view sign;
    std::string body;
};

Rounded round_plain(double value, const DigitStyle& style, Sign sign) {
    Decimal d = to_decimal(value);
    round_to(d, style.decimals);
    return {sign_text(d, sign), digits_text(d, style)};
}

struct BandInfo {
    double scale;
    int shift;  // powers of ten the band divides by
    std::string_view suffix;
};

constexpr std::array<BandInfo, 4> bands{{
    {1e3, 3, "K"},
    {1e6, 6, "M"},
    {1e9, 9, "B"},
    {1e12, 12, "T"},
}};

int band_decimals(const BandDecimals& decimals, int band) {
    switch (band) {
        case 0:
            return decimals.thousand;
        case 1:
            return decimals.million;
        case 2:
            return decimals.billion;
        case 3:
            return decimals.trillion;
        default:
            return decimals.plain;
    }
}

}  // namespace

std::string number(double value, const NumberOptions& options) {
    if (!std::isfinite(value)) return std::string(options.non_finite);
    const DigitStyle style{clamp_decimals(options.decimals), options.min_decimals, options.grouping};
    const auto [sign, body] = round_plain(value, style, options.sign);
    return std::string(sign) + body;
}

std::string money(double value, const MoneyOptions& options) {
    if (!std::isfinite(value)) return std::string(options.non_finite);
    const DigitStyle style{clamp_decimals(options.decimals), options.min_decimals, options.grouping};
    const auto [sign, body] = round_plain(value, style, options.sign);
    return with_symbol(sign, options.symbol, options.sign_placement, body);
}

std::string percent(double value, const PercentOptions& options) {
    if (!std::isfinite(value)) return std::string(options.non_finite);
    const DigitStyle style{clamp_decimals(options.decimals), options.min_decimals, options.grouping};
    const auto [sign, body] = round_plain(value, style, options.sign);
    return std::string(sign) + body + "%";
}

std::string compact(double value, const CompactOptions& options) {
    if (!std::isfinite(value)) return std::string(options.non_finite);
    constexpr int plain = -1;
    const int smallest = static_cast<int>(options.smallest);
    const int largest = static_cast<int>(options.largest);
    const Decimal exact = to_decimal(value);

    // 1. Pick the largest allowed band whose unit the magnitude reaches; below the smallest
    //    allowed band (or with no band allowed) the number prints plain.
    int band = plain;
    for (int b = smallest; b <= largest; ++b)
        if (std::fabs(value) >= bands[static_cast<std::size_t>(b)].scale) band = b;

    // 2. Scale into the band and round at that band's decimals.
    auto scaled = [&](int b) {
        Decimal d = exact;
        if (!d.zero() && b != plain) d.point -= bands[static_cast<std::size_t>(b)].shift;
        round_to(d, clamp_decimals(band_decimals(options.decimals, b)));
        return d;
    };
    Decimal d = scaled(band);

    // 3. When rounding carried the value up to the next band's unit (999,950 at one decimal
    //    is 1,000.0K; 999.5 plain is 1,000), move up a band and round again from the exact
    //    value, so "1000.0K" never appears. Past the largest band the mantissa simply grows.
    auto shift_of = [](int b) { return b == plain ? 0 : bands[static_cast<std::size_t>(b)].shift; };
    while (!d.zero()) {
        const int next = band == plain ? smallest : band + 1;
        if (next > largest) break;  // also covers a smallest band above the largest: no bands
        if (d.integer_digits() + shift_of(band) <= shift_of(next)) break;
        band = next;
        d = scaled(band);
    }

    // 4. Assemble sign, symbol, mantissa and suffix.
    const DigitStyle style{clamp_decimals(band_decimals(options.decimals, band)),
                           options.trim_zeros ? std::optional<int>(0) : std::nullopt, options.grouping};
    std::string body = digits_text(d, style);
    if (band != plain)
        body += band == 0 && options.lowercase_k ? k_lower : bands[static_cast<std::size_t>(band)].suffix;
    return with_symbol(sign_text(d, options.sign), options.symbol, options.sign_placement, body);
}

std::string age(base::WallTime then, base::WallTime now, const AgeOptions& options) {
    using std::chrono::duration_cast;
    const base::Millis elapsed = std::max(now - then, base::Millis(0));

    if (options.style == AgeStyle::short_units) {
        // Whole units, floored: a minute and 59 seconds is still "1m ago".
        if (then > now || elapsed < options.just_now_below) return "Just now";
        const auto seconds = duration_cast<std::chrono::seconds>(elapsed).count();
        if (seconds < 60) return fmt::format("{}s ago", seconds);
        const auto minutes = seconds / 60;
        if (minutes < 60) return fmt::format("{}m ago", minutes);
        const auto hours = minutes / 60;
        if (hours < 24) return fmt::format("{}h ago", hours);
        return fmt::format("{}d ago", hours / 24);
    }

    // Words: coarser the further back, with "about" where the unit hides a wide spread.
    constexpr std::int64_t ms_per_minute = 60'000;
    constexpr std::int64_t minutes_per_hour = 60;
    constexpr std::int64_t minutes_per_day = 24 * minutes_per_hour;
    constexpr std::int64_t minutes_per_month = 30 * minutes_per_day;
    constexpr std::int64_t minutes_per_year = 365 * minutes_per_day;
    // Nearest whole `unit` of a count of minutes, halves rounding up.
    auto nearest = [](std::int64_t minutes, std::int64_t unit) { return (minutes + unit / 2) / unit; };

    // 1. Round the elapsed time to the nearest minute.
    const std::int64_t m = nearest(elapsed.count(), ms_per_minute);
    // 2. Under 45 minutes, count minutes.
    if (m == 0) return "less than a minute ago";
    if (m == 1) return "1 minute ago";
    if (m < 45) return fmt::format("{} minutes ago", m);
    // 3. Under a day, count hours (from 45 minutes on, "about 1 hour").
    if (m < 90) return "about 1 hour ago";
    if (m < minutes_per_day) return fmt::format("about {} hours ago", nearest(m, minutes_per_hour));
    // 4. Under 30 days, count days; up to 42 hours is still "1 day".
    if (m < 42 * minutes_per_hour) return "1 day ago";
    if (m < minutes_per_month) return fmt::format("{} days ago", nearest(m, minutes_per_day));
    // 5. Under a year, count 30-day months; 45 days already reads as two.
    if (m < 45 * minutes_per_day) return "about 1 month ago";
    if (m < minutes_per_year) return fmt::format("{} months ago", nearest(m, minutes_per_month));
    // 6. Past that, whole years; the first three months of a year are "about", the rest "over".
    if (m < minutes_per_year + 3 * minutes_per_month) return "about 1 year ago";
    const std::int64_t years = m / minutes_per_year;
    return fmt::format("over {} {} ago", years, years == 1 ? "year" : "years");
}

namespace {

std::chrono::year_month_day local_date(base::WallTime time, std::chrono::minutes utc_offset) {
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(time + utc_offset)};
}

constexpr std::array<std::string_view, 12> month_abbreviations{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string short_month_day(base::WallTime time, std::chrono::minutes utc_offset) {
    const auto date = local_date(time, utc_offset);
    return fmt::format("{} {}", month_abbreviations[static_cast<unsigned>(date.month()) - 1],
                       static_cast<unsigned>(date.day()));
}

std::string iso_date(base::WallTime time, std::chrono::minutes utc_offset) {
    const auto date = local_date(time, utc_offset);
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

}  // namespace zv::format
