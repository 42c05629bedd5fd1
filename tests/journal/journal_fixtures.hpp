// Small trade records for the journal's tests.
#pragma once

#include "analytics/journal/time.hpp"
#include "analytics/journal/trade.hpp"

#include <string>

namespace zv::testing {

namespace aj = analytics::journal;

inline aj::Instant at(const std::string& iso) { return aj::parse_iso_instant(iso).value(); }

/// A trade entered at `entry_date`, closed at `exit` (or open), with its results applied.
inline aj::Trade trade(double entry, std::optional<double> exit, double size = 100,
                       aj::Direction d = aj::Direction::long_trade, const std::string& entry_date = "2026-01-05T14:30:00Z",
                       const std::string& exit_date = "2026-01-06T15:00:00Z") {
    aj::Trade t;
    t.ticker = "AAPL";
    t.entry_price = entry;
    t.exit_price = exit;
    t.direction = d;
    t.position_size = size;
    t.entry_date = at(entry_date);
    if (exit) t.exit_date = at(exit_date);
    aj::apply_results(t);
    return t;
}

}  // namespace zv::testing
