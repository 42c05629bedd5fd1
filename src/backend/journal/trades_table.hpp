// The journal's table: `trades`, one row per trade of one user, readable and writable by its
// owner only (through rest/v1 as through manage-trades). The database keeps the invariants a
// stored trade never breaks (ticker, prices, size, exit both price and date, one of the
// known asset types, directions and outcomes), so no path of writing can store a broken row.
// Migrations 500-519.
//
//   add_trades_table(schema);            // from public_schema()
//   auto m = trades_migrations();        // from all_migrations()
#pragma once

#include "backend/db.hpp"
#include "backend/schema.hpp"

#include <vector>

namespace zv::backend::journal {

/// Declares `trades` with its access rule.
void add_trades_table(Schema& schema);
/// Its migrations (versions 500-519).
[[nodiscard]] std::vector<Migration> trades_migrations();

}  // namespace zv::backend::journal
