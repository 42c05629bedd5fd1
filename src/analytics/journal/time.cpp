/*
 * Converts between journal instants and text and maps instants to calendar days. parse_iso_instant
 * checks a fixed-position ISO-8601 layout and folds any zone offset back into UTC. local_day
 * shifts an instant by the caller's offset function before flooring it to a day, and day_key
 * prints that day as a zero-padded key. Every result depends only on the arguments.
 */
#include "analytics/journal/time.hpp"

#include "base/clock.hpp"

#include <cctype>
#include <cstdio>

namespace zv::analytics::journal {

namespace {

using namespace std::chrono;

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
    // Input past the end or any non-digit gives nothing rather than a partial value; signs are not
    // accepted.
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

UtcOffset utc_zone() {
    // A constant zero offset, so local_day then gives the UTC calendar day.
    return [](Instant) { return minutes{0}; };
}

std::string format_iso_instant(Instant t) { return base::to_iso8601(t); }

std::optional<Instant> parse_iso_instant(std::string_view s) {
    // 1. Date and time of day.
    const auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    // The digits calls read only within bounds, so a short string fails here; the size test then
    // guarantees that indices up to 15 exist.
    if (!y || !mo || !d || s.size() < 16 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') ||
        s[13] != ':')
        return std::nullopt;
    const auto h = digits(s, 11, 2), mi = digits(s, 14, 2);
    if (!h || !mi || *h > 23 || *mi > 59) return std::nullopt;
    const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Rejects impossible dates such as 2025-02-30 that pass the per-field digit checks.
    if (!ymd.ok()) return std::nullopt;
    std::size_t pos = 16;
    int sec = 0, ms = 0;
    if (pos < s.size() && s[pos] == ':') {
        const auto sv = digits(s, pos + 1, 2);
        if (!sv || *sv > 59) return std::nullopt;
        sec = *sv;
        pos += 3;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            // The scale steps 100, 10, 1 and then 0, so ".5" gives 500 ms and digits after the
            // third add nothing (".1239" is 123 ms).
            int scale = 100;
            std::size_t n = 0;
            while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
                ms += (s[pos] - '0') * scale;
                scale /= 10;
                ++pos;
                ++n;
            }
            if (n == 0) return std::nullopt;
        }
    }
    // 2. The zone: Z or an offset.
    minutes offset{0};
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const int sign = s[pos] == '-' ? -1 : 1;
        const auto oh = digits(s, pos + 1, 2);
        std::size_t next = pos + 3;
        // The colon is optional, so "+0530" and "+05:30" both give 330 minutes.
        if (next < s.size() && s[next] == ':') ++next;
        const auto om = digits(s, next, 2);
        if (!oh || !om) return std::nullopt;
        offset = minutes{sign * (*oh * 60 + *om)};
        pos = next + 2;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // Subtracting the offset turns local wall time into UTC: "10:00+02:00" becomes 08:00Z.
    return Instant{sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{sec} + milliseconds{ms} - offset};
}

LocalDay local_day(Instant t, const UtcOffset& offset) {
    // The offset is looked up at the UTC instant and added before flooring, so 23:30Z with a +60
    // minute offset falls on the next day.
    return year_month_day{floor<days>(t + offset(t))};
}

std::string day_key(LocalDay d) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

Instant calendar_instant(const Trade& t) {
    if (t.outcome == Outcome::open) return t.entry_date;
    return t.exit_date.value_or(t.entry_date);
}

}  // namespace zv::analytics::journal
