// The macro pulse table `macro_pulse_data`: the pressure gauges ("spoke"), cross-asset prices
// ("asset"), Treasury yields ("yield") and the pulse's score ("score") that the macro page's
// pulse panel reads. One row per type and key, kept fresh on the server (by fetch-macro-data
// and the market writer); signed-in users read it, no client writes it. Migration 520.
//
//   add_macro_tables(schema);              // from public_schema()
//   auto m = macro_migrations();           // from all_migrations()
#pragma once

#include "backend/db.hpp"
#include "backend/schema.hpp"

#include <vector>

namespace zv::backend {

/// Declares `macro_pulse_data` with its access rule.
void add_macro_tables(Schema& schema);
/// Its migration (version 520).
[[nodiscard]] std::vector<Migration> macro_migrations();

}  // namespace zv::backend
