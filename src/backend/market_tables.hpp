// The market tables the demo market (or a real data writer) keeps fresh on the server and
// the front end reads: `company_data`, `historical_prices` and `stock_news`, readable by signed-in users,
// written only by trusted server-side callers. Migrations 400-449.
//
//   add_market_tables(schema);              // from public_schema()
//   auto m = market_migrations();           // from all_migrations()
#pragma once

#include "backend/db.hpp"
#include "backend/schema.hpp"

#include <vector>

namespace zv::backend {

/// Declares the market tables with their access rules.
void add_market_tables(Schema& schema);
/// Their migrations (versions 400-449).
[[nodiscard]] std::vector<Migration> market_migrations();

}  // namespace zv::backend
