/*
 * Defines the bitcoin price history, treasury holdings and API cache tables twice over: as SQL for
 * one migration, and as Schema descriptions that only signed-in callers may read. The treasury
 * rows are generated rather than fetched. make_seed builds a list of invented holders from a
 * hash-based draw keyed by row and purpose, and btc_treasury_seed keeps it in a static.
 * migration_sql then appends one INSERT per holder after the table SQL. The same inputs always
 * give the same rows, so every database starts with an identical seed.
 */
#include "backend/bitcoin_tables.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace zv::backend {

namespace {

// The same timestamp expression as the DEFAULTs in tables_sql, used as the schema default for
// updated_at and created_at; it yields UTC with fractional seconds.
constexpr std::string_view now_default = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

constexpr std::string_view tables_sql = R"sql(
CREATE TABLE btc_price_history (
  date TEXT PRIMARY KEY NOT NULL CONSTRAINT btc_price_history_date_check CHECK (length(date) = 10),
  price REAL NOT NULL,
  open_price REAL,
  high REAL,
  low REAL,
  volume REAL,
  market_cap REAL,
  source TEXT NOT NULL DEFAULT 'demo',
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE btc_treasuries (
  rank INTEGER PRIMARY KEY NOT NULL,
  flag TEXT,
  entity_name TEXT NOT NULL UNIQUE,
  ticker TEXT,
  entity_type TEXT NOT NULL,
  activity_30d TEXT,
  total_btc REAL NOT NULL DEFAULT 0,
  total_cost REAL,
  current_value REAL,
  percent_of_supply REAL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE api_cache (
  cache_key TEXT PRIMARY KEY NOT NULL CONSTRAINT api_cache_key_check CHECK (length(cache_key) BETWEEN 1 AND 200),
  data TEXT NOT NULL,
  expires_at TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX api_cache_by_expiry ON api_cache(expires_at);
)sql";

// The rows are the server's: signed-in users read them; no client adds, changes or deletes
// one (the service role passes every rule, as the platform's does).
Access signed_in_reads(Operation op, const Caller& who) {
    // Every other operation, and any select by a caller who is not signed in, gets Access::denied.
    return op == Operation::select && who.signed_in() ? Access::everything() : Access::denied();
}

// Scrambles a 64-bit value so that nearby inputs give unrelated outputs; the unsigned arithmetic
// wraps modulo 2^64.
std::uint64_t mix(std::uint64_t x) {
    std::uint64_t z = x + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double uniform(std::uint64_t a, std::uint64_t b) {
    // Mixes the row a with the purpose b, keeps the top 53 bits and scales them by 2^-53. The
    // result is a double in [0, 1) fixed for each (a, b) pair, and different b give separate draws
    // for the same row.
    return static_cast<double>(mix(mix(a * 0x51ED27ull + 0x7EA5u) + b) >> 11) * 0x1.0p-53;
}

// Writes the magnitude of n with a comma before each group of three digits counted from the right;
// the sign is dropped, so -1234567 gives 1,234,567.
std::string grouped(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Made-up names, put together from invented halves; every one is marked "(demo)".
constexpr std::array<std::string_view, 25> first_halves = {
    "Alder", "Quill",  "Marrow", "Tessa",  "Bright", "Corva",  "Halven", "Penno", "Vestra",
    "Ombre", "Farrow", "Sable",  "Thorn",  "Ulver",  "Wren",   "Yarrow", "Cadden", "Dorro",
    "Elmar", "Glen",   "Ivel",   "Kestra", "Lark",   "Nettle", "Pellin"};
constexpr std::array<std::string_view, 8> second_halves = {"brook", "stone", "field", "vane",
                                                            "mark",  "ridge", "gate",  "wick"};
constexpr std::array<std::string_view, 8> company_suffixes = {"Holdings",     "Capital", "Digital",  "Systems",
                                                              "Mining",       "Group",   "Ventures", "Industries"};
constexpr std::array<std::string_view, 6> governments = {
    "Republic of Demoland (demo)",       "Kingdom of Sampleton (demo)",  "Free State of Testavia (demo)",
    "Federation of Mockovia (demo)",     "Principality of Placeholm (demo)", "Commonwealth of Fictoria (demo)"};

std::vector<TreasurySeed> make_seed() {
    // Step by step:
    //   1. 100 entities: 6 governments, 14 funds, 10 private holders, the rest companies;
    //   2. holdings fall with rank like a power law (the largest about 680,000 BTC), with a
    //      little variation, then sorted so the ranks follow the holdings;
    //   3. a cost basis between $18,000 and $78,000 a coin, and a 30-day change for about
    //      half of them.
    std::vector<TreasurySeed> out;
    // name_index counts only the names drawn, not the rows, so governments use up no name.
    int name_index = 0;
    const auto next_name = [&](std::string_view suffix) {
        const int i = name_index++;
        const auto a = first_halves[static_cast<std::size_t>(i) % first_halves.size()];
        // The second half shifts with the first, so no word repeats within 200 names, which the
        // UNIQUE entity_name needs. Name 0 is Alderbrook (ALDE.DEMO) and name 1 is Quillfield
        // (QUIL.DEMO).
        const auto b = second_halves[static_cast<std::size_t>(i / 25 + 2 * (i % 25)) % second_halves.size()];
        std::string word = std::string(a) + std::string(b);
        std::string ticker;
        for (char c : word.substr(0, 4)) ticker += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return std::pair{fmt::format("{} {} (demo)", word, suffix), ticker + ".DEMO"};
    };
    for (int i = 0; i < 100; ++i) {
        TreasurySeed s;
        const double u = uniform(static_cast<std::uint64_t>(i), 1);
        // Rows 3, 20, 37, 54, 71 and 88 become the six governments in list order; g stays below
        // six for every i under 100.
        if (i % 17 == 3) {
            const std::size_t g = static_cast<std::size_t>(i / 17);
            if (g < governments.size()) {
                s.entity_name = std::string(governments[g]);
                s.entity_type = "Government";
            }
        }
        // Earlier tests win: row 71 is a government although 71 % 7 == 1, and row 36 is a trust
        // although 36 % 10 == 6.
        if (s.entity_type.empty() && i % 7 == 1) {
            auto [name, ticker] = next_name("Demo Bitcoin Trust");
            s.entity_name = std::move(name);
            s.ticker = std::move(ticker);
            s.entity_type = "ETF";
        } else if (s.entity_type.empty() && i % 10 == 6) {
            s.entity_name = next_name("Private Reserve").first;
            s.entity_type = "Private";
        } else if (s.entity_type.empty()) {
            auto [name, ticker] =
                next_name(company_suffixes[static_cast<std::size_t>(u * 1000) % company_suffixes.size()]);
            s.entity_name = std::move(name);
            s.ticker = std::move(ticker);
            s.entity_type = "Company";
        }
        // Holdings fall as (i + 1)^-1.05 from 680,000 BTC, scaled by 0.92 to 1.08. Row 0 gets
        // 625,600 to 734,400, and row 9 gets about 60,600 times that factor.
        s.total_btc = std::round(680'000.0 * std::pow(i + 1.0, -1.05) * (0.92 + 0.16 * u));
        out.push_back(std::move(s));
    }
    // Overlapping spreads can reorder neighbouring rows; stable_sort keeps generation order for
    // equal holdings, and ranks are given only after sorting.
    std::stable_sort(out.begin(), out.end(),
                     [](const TreasurySeed& a, const TreasurySeed& b) { return a.total_btc > b.total_btc; });
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto& s = out[i];
        s.rank = static_cast<int>(i) + 1;
        // Draws from here on are keyed by sorted position, so the cost basis of $18,000 to $78,000
        // a coin belongs to the rank, not the generated row.
        const double cost = 18'000 + 60'000 * uniform(i, 2);
        s.total_cost = std::round(s.total_btc * cost);
        // About half the rows get a 30-day change of up to 6% of holdings, positive with chance
        // 0.75; an amount that rounds to zero leaves activity_30d empty.
        if (uniform(i, 3) < 0.5) {
            const auto amount = static_cast<long long>(std::round(s.total_btc * 0.06 * uniform(i, 4)));
            if (amount > 0) s.activity_30d = (uniform(i, 5) < 0.75 ? "+" : "-") + grouped(amount);
        }
    }
    return out;
}

// Quotes s as an SQL string literal by doubling each single quote, so O'Brien becomes 'O''Brien'.
std::string sql_text(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// The tables, then the seeded treasury list.
const std::string& migration_sql() {
    // Built once, on the first call. Empty tickers and activity become NULL, and current_value and
    // percent_of_supply are derived from total_btc using treasury_seed_price and bitcoin_supply.
    static const std::string sql = [] {
        std::string s(tables_sql);
        for (const auto& t : btc_treasury_seed()) {
            s += fmt::format(
                "INSERT INTO btc_treasuries (rank, entity_name, ticker, entity_type, activity_30d, total_btc, "
                "total_cost, current_value, percent_of_supply) VALUES ({}, {}, {}, {}, {}, {}, {}, {}, {});\n",
                t.rank, sql_text(t.entity_name), t.ticker.empty() ? "NULL" : sql_text(t.ticker), sql_text(t.entity_type),
                t.activity_30d.empty() ? "NULL" : sql_text(t.activity_30d), t.total_btc, t.total_cost,
                t.total_btc * treasury_seed_price, t.total_btc / bitcoin_supply * 100);
        }
        return s;
    }();
    return sql;
}

}  // namespace

const std::vector<TreasurySeed>& btc_treasury_seed() {
    // A function-local static, so the seed is made once, on first use, and the SQL and every other
    // caller share the same vector.
    static const std::vector<TreasurySeed> seed = make_seed();
    return seed;
}

void add_bitcoin_tables(Schema& s) {
    // Each Table repeats the columns, keys and defaults of tables_sql for the schema, with
    // signed_in_reads as the access rule on all three tables.
    s.add(Table{
        .name = "btc_price_history",
        .columns =
            {
                {.name = "date", .nullable = Nullable::no, .key = Key::primary, .max_chars = 10},
                {.name = "price", .type = Type::real, .nullable = Nullable::no},
                {.name = "open_price", .type = Type::real},
                {.name = "high", .type = Type::real},
                {.name = "low", .type = Type::real},
                {.name = "volume", .type = Type::real},
                {.name = "market_cap", .type = Type::real},
                {.name = "source", .nullable = Nullable::no, .default_sql = "'demo'", .max_chars = 20},
                {.name = "updated_at", .type = Type::timestamp, .nullable = Nullable::no, .default_sql = now_default},
            },
        .access = signed_in_reads,
    });
    s.add(Table{
        .name = "btc_treasuries",
        .columns =
            {
                {.name = "rank", .type = Type::integer, .nullable = Nullable::no, .key = Key::primary},
                {.name = "flag", .max_chars = 16},
                {.name = "entity_name", .nullable = Nullable::no, .max_chars = 120},
                {.name = "ticker", .max_chars = 20},
                {.name = "entity_type", .nullable = Nullable::no, .max_chars = 20},
                {.name = "activity_30d", .max_chars = 30},
                {.name = "total_btc", .type = Type::real, .nullable = Nullable::no, .default_sql = "0"},
                {.name = "total_cost", .type = Type::real},
                {.name = "current_value", .type = Type::real},
                {.name = "percent_of_supply", .type = Type::real},
                {.name = "updated_at", .type = Type::timestamp, .nullable = Nullable::no, .default_sql = now_default},
            },
        .unique = {{"entity_name"}},
        .access = signed_in_reads,
    });
    s.add(Table{
        .name = "api_cache",
        .columns =
            {
                {.name = "cache_key", .nullable = Nullable::no, .key = Key::primary, .max_chars = 200},
                {.name = "data", .type = Type::json, .nullable = Nullable::no},
                {.name = "expires_at", .type = Type::timestamp, .nullable = Nullable::no},
                {.name = "created_at", .type = Type::timestamp, .nullable = Nullable::no, .default_sql = now_default},
            },
        .access = signed_in_reads,
    });
}

std::vector<Migration> bitcoin_migrations() {
    // Tables and seed rows go in as one migration, so the seed is inserted together with the
    // tables it fills.
    return {{530, "bitcoin_history_treasuries_cache", migration_sql()}};
}

}  // namespace zv::backend
