/*
 * Supplies one migration, version 510, that creates the watchlists, watchlist_items and
 * ticker_analysis_cache tables and a trigger that gives each new auth_users row a default list,
 * and declares only the cache table to the Schema with a read rule. The migration also gives
 * existing accounts a default list. INSERT OR IGNORE together with the partial unique index
 * watchlists_one_default keeps at most one default list per user, so running the backfill against
 * an account that already has one adds nothing.
 */
#include "backend/watchlists/watchlists_table.hpp"

namespace zv::backend::watchlists {

namespace {

// This is the same expression the migration uses as its column default, so the declared default
// for updated_at matches the stored one: an ISO time in UTC with millisecond fractions and a
// trailing Z.
constexpr std::string_view now_default = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// A list's symbol is stored as the shared symbol rule writes it (upper case, no blanks).
constexpr std::string_view tables_sql = R"sql(
CREATE TABLE watchlists (
  id TEXT PRIMARY KEY NOT NULL DEFAULT (lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + (abs(random()) % 4), 1) || substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6)))),
  user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
  name TEXT NOT NULL CONSTRAINT watchlists_name_check CHECK (length(trim(name)) BETWEEN 1 AND 100),
  category TEXT NOT NULL DEFAULT 'general' CONSTRAINT watchlists_category_check CHECK (category IN ('general', 'sector', 'us_market', 'canadian_market', 'high_alert', 'favorites')),
  description TEXT CONSTRAINT watchlists_description_check CHECK (description IS NULL OR length(description) <= 500),
  is_default INTEGER NOT NULL DEFAULT 0 CONSTRAINT watchlists_is_default_check CHECK (is_default IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX watchlists_by_user ON watchlists(user_id, is_default DESC, created_at);
CREATE UNIQUE INDEX watchlists_one_default ON watchlists(user_id) WHERE is_default = 1;

CREATE TABLE watchlist_items (
  id TEXT PRIMARY KEY NOT NULL DEFAULT (lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + (abs(random()) % 4), 1) || substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6)))),
  watchlist_id TEXT NOT NULL REFERENCES watchlists(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
  symbol TEXT NOT NULL CONSTRAINT watchlist_items_symbol_check CHECK (length(symbol) BETWEEN 1 AND 20 AND symbol = upper(trim(symbol))),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (watchlist_id, symbol)
);
CREATE INDEX watchlist_items_by_list ON watchlist_items(watchlist_id, created_at);

CREATE TABLE ticker_analysis_cache (
  symbol TEXT PRIMARY KEY NOT NULL,
  analysis TEXT NOT NULL CONSTRAINT ticker_analysis_cache_analysis_check CHECK (json_valid(analysis)),
  source TEXT NOT NULL DEFAULT 'built-in',
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

-- Every account has its default list from the start; accounts made before have it now.
CREATE TRIGGER auth_users_create_watchlist AFTER INSERT ON auth_users
BEGIN
  INSERT OR IGNORE INTO watchlists (user_id, name, category, is_default) VALUES (NEW.id, 'My Watchlist', 'general', 1);
END;
INSERT OR IGNORE INTO watchlists (user_id, name, category, is_default)
SELECT id, 'My Watchlist', 'general', 1 FROM auth_users;
)sql";

// Analyses are shared market readings: signed-in users read them; only the server writes.
Access signed_in_reads(Operation op, const Caller& who) {
    // Only select by a signed-in caller is allowed; insert, update or delete by any caller, and
    // any operation by a caller who is not signed in, gets Access::denied().
    return op == Operation::select && who.signed_in() ? Access::everything() : Access::denied();
}

}  // namespace

void add_watchlist_tables(Schema& s) {
    // These columns repeat the migration's CREATE TABLE for ticker_analysis_cache: its names,
    // nullability, primary key and defaults. A change to either one has to be made to the other as
    // well.
    s.add(Table{
        .name = "ticker_analysis_cache",
        .columns =
            {
                {.name = "symbol", .nullable = Nullable::no, .key = Key::primary},
                {.name = "analysis", .type = Type::json, .nullable = Nullable::no},
                {.name = "source", .nullable = Nullable::no, .default_sql = "'built-in'"},
                {.name = "updated_at", .type = Type::timestamp, .nullable = Nullable::no, .default_sql = now_default},
            },
        .access = signed_in_reads,
    });
}

// All the SQL runs as one migration at version 510. The header sets aside 510-529 for these
// tables, so later changes take new versions from that range.
std::vector<Migration> watchlist_migrations() { return {{510, "watchlists", tables_sql}}; }

}  // namespace zv::backend::watchlists
