// Instants and local days for the journal: ISO-8601 UTC text in and out, and the local
// calendar day of an instant in the reader's time zone. Time zones are the caller's: it
// passes the zone's UTC offset at an instant (from its time-zone database), so daylight
// saving changes are honoured without this library reading any clock or file.
//
//   auto at = parse_iso_instant("2026-03-08T06:30:00.000Z");
//   LocalDay d = local_day(*at, offset_in_new_york);   // 2026-03-08 (after the DST change)
//   std::string key = day_key(d);                      // "2026-03-08"
#pragma once

#include "analytics/journal/trade.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::analytics::journal {

/// A calendar day in the reader's zone.
using LocalDay = std::chrono::year_month_day;

/// The zone's offset from UTC at an instant (local = UTC + offset).
using UtcOffset = std::function<std::chrono::minutes(Instant)>;

/// UTC everywhere, for tests and servers.
[[nodiscard]] UtcOffset utc_zone();

/// "2026-01-05T14:30:00.000Z".
[[nodiscard]] std::string format_iso_instant(Instant t);
/// Reads "YYYY-MM-DDTHH:MM[:SS[.fff]]" followed by "Z" or "+HH:MM"/"-HH:MM" (a space may
/// stand for the "T"). Returns nothing for anything else.
[[nodiscard]] std::optional<Instant> parse_iso_instant(std::string_view text);

/// The local day of `t`.
[[nodiscard]] LocalDay local_day(Instant t, const UtcOffset& offset);
/// "yyyy-MM-dd".
[[nodiscard]] std::string day_key(LocalDay d);

/// The day a trade belongs to on the calendar and in the log's day narrowing: its entry date
/// while open; otherwise its exit date, or its entry date when it has none.
[[nodiscard]] Instant calendar_instant(const Trade& t);

}  // namespace zv::analytics::journal
