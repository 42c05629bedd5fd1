/*
 * Declares the three market tables (company_data, historical_prices, stock_news) to the schema
 * with their column types, keys and nullability, and supplies the SQL migrations that create them.
 * add_market_tables and the SQL texts describe the same tables twice, once as Table records and
 * once as CREATE TABLE statements, so a column change has to be made in both places. All three
 * tables share the one access rule signed_in_reads. Migration 400 creates company_data and
 * historical_prices; migration 410 adds stock_news with its time index.
 */
#include "backend/market_tables.hpp"

namespace zv::backend {

namespace {

// Stamps updated_at as ISO-8601 UTC text with fractional seconds; tables_sql spells out the same
// expression inline, so the two must stay identical.
constexpr std::string_view now_default = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// company_data holds one row per symbol; historical_prices is keyed by (symbol, date), so there is
// at most one bar per symbol per day.
constexpr std::string_view tables_sql = R"sql(
CREATE TABLE company_data (
  symbol TEXT PRIMARY KEY NOT NULL,
  name TEXT,
  description TEXT,
  sector TEXT,
  industry TEXT,
  market_cap REAL,
  pe_ratio REAL,
  dividend_yield REAL,
  beta REAL,
  fifty_two_week_high REAL,
  fifty_two_week_low REAL,
  exchange TEXT,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE historical_prices (
  symbol TEXT NOT NULL,
  date TEXT NOT NULL,
  open_price REAL,
  high_price REAL,
  low_price REAL,
  close_price REAL,
  volume REAL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  PRIMARY KEY (symbol, date)
);
)sql";

// Stock headlines, one row per article: the news panels read the last day's newest first.
constexpr std::string_view news_sql = R"sql(
CREATE TABLE stock_news (
  id TEXT PRIMARY KEY NOT NULL,
  title TEXT NOT NULL,
  summary TEXT,
  url TEXT,
  published_at TEXT NOT NULL,
  sentiment REAL,
  symbol TEXT
);
CREATE INDEX stock_news_by_time ON stock_news(published_at DESC);
)sql";

// Market rows are the server's: signed-in users read them, no client writes them (the
// service role passes every rule, as the platform's does).
Access signed_in_reads(Operation op, const Caller& who) {
    // Only a select by a signed-in caller gets the whole table; insert, update and delete are
    // denied to every client, and so is a select by a caller who is not signed in.
    return op == Operation::select && who.signed_in() ? Access::everything() : Access::denied();
}

}  // namespace

// Marking both symbol and date as Key::primary below forms historical_prices' composite key,
// matching PRIMARY KEY (symbol, date) in tables_sql.
void add_market_tables(Schema& s) {
    s.add(Table{
        .name = "company_data",
        .columns =
            {
                {.name = "symbol", .nullable = Nullable::no, .key = Key::primary},
                {.name = "name"},
                {.name = "description"},
                {.name = "sector"},
                {.name = "industry"},
                {.name = "market_cap", .type = Type::real},
                {.name = "pe_ratio", .type = Type::real},
                {.name = "dividend_yield", .type = Type::real},
                {.name = "beta", .type = Type::real},
                {.name = "fifty_two_week_high", .type = Type::real},
                {.name = "fifty_two_week_low", .type = Type::real},
                {.name = "exchange"},
                {.name = "updated_at", .type = Type::timestamp, .nullable = Nullable::no, .default_sql = now_default},
            },
        .access = signed_in_reads,
    });
    s.add(Table{
        .name = "historical_prices",
        .columns =
            {
                {.name = "symbol", .nullable = Nullable::no, .key = Key::primary},
                {.name = "date", .nullable = Nullable::no, .key = Key::primary},
                {.name = "open_price", .type = Type::real},
                {.name = "high_price", .type = Type::real},
                {.name = "low_price", .type = Type::real},
                {.name = "close_price", .type = Type::real},
                {.name = "volume", .type = Type::real},
                {.name = "updated_at", .type = Type::timestamp, .nullable = Nullable::no, .default_sql = now_default},
            },
        .access = signed_in_reads,
    });
    // published_at is required and has no default, unlike updated_at in the other tables, so a
    // writer has to supply it.
    s.add(Table{
        .name = "stock_news",
        .columns =
            {
                {.name = "id", .nullable = Nullable::no, .key = Key::primary},
                {.name = "title", .nullable = Nullable::no},
                {.name = "summary"},
                {.name = "url"},
                {.name = "published_at", .type = Type::timestamp, .nullable = Nullable::no},
                {.name = "sentiment", .type = Type::real},
                {.name = "symbol"},
            },
        .access = signed_in_reads,
    });
}

// Each entry is (version, name, SQL); stock_news comes at 410, after the other two tables at 400.
std::vector<Migration> market_migrations() {
    return {{400, "market_company_and_history", tables_sql}, {410, "stock_news", news_sql}};
}

}  // namespace zv::backend
