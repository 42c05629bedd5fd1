// The watchlists' tables. `watchlists` and `watchlist_items` hold each user's named lists and
// their symbols; they are reached only through the watchlist-data function (no table rule
// serves them), which keeps every invariant: one default list per account, made with the
// account and never changed or deleted, and a symbol at most once per list. The shared
// per-symbol `ticker_analysis_cache` is readable by signed-in users and written by the
// server only (analyze-tickers), so its changes reach subscribers of table changes.
// Migrations 510-529.
//
//   add_watchlist_tables(schema);          // from public_schema()
//   auto m = watchlist_migrations();       // from all_migrations()
#pragma once

#include "backend/db.hpp"
#include "backend/schema.hpp"

#include <string_view>
#include <vector>

namespace zv::backend::watchlists {

/// The name every account's default list has.
inline constexpr std::string_view default_list_name = "My Watchlist";

/// Declares `ticker_analysis_cache` with its access rule.
void add_watchlist_tables(Schema& schema);
/// The migrations (versions 510-529).
[[nodiscard]] std::vector<Migration> watchlist_migrations();

}  // namespace zv::backend::watchlists
