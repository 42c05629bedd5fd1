// The bitcoin tables the crypto page reads: `btc_price_history` (daily bitcoin candles, one
// row per UTC day), `btc_treasuries` (the largest holders of bitcoin, ranked) and `api_cache`
// (answers the server keeps for a while under a key, e.g. the weekly cycle series). All three
// are the server's: signed-in users read them, no client writes them. Migration 530 makes
// them and seeds the treasury list with plainly labelled demo entities (made-up names, each
// ending in "(demo)") valued at the demo market's anchor price; the demo market revalues them.
//
//   add_bitcoin_tables(schema);             // from public_schema()
//   auto m = bitcoin_migrations();          // from all_migrations()
#pragma once

#include "backend/db.hpp"
#include "backend/schema.hpp"

#include <string>
#include <vector>

namespace zv::backend {

/// One seeded treasury row.
struct TreasurySeed {
    int rank = 0;
    std::string entity_name;
    std::string ticker;       ///< empty: none
    std::string entity_type;  ///< "Company", "Government", "ETF" or "Private"
    std::string activity_30d; ///< "+1,200", "-350" or empty
    double total_btc = 0;
    double total_cost = 0;  ///< USD
};

/// The bitcoin price the seeded `current_value`s are computed at.
inline constexpr double treasury_seed_price = 95000;
/// Bitcoin's fixed supply, for `percent_of_supply`.
inline constexpr double bitcoin_supply = 21e6;

/// The seeded demo treasury list, rank 1 first (100 rows).
[[nodiscard]] const std::vector<TreasurySeed>& btc_treasury_seed();

/// Declares the three tables with their access rule.
void add_bitcoin_tables(Schema& schema);
/// Their migration (version 530).
[[nodiscard]] std::vector<Migration> bitcoin_migrations();

}  // namespace zv::backend
