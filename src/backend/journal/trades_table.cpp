/*
 * Declares the `trades` table in two ways: to the schema layer as column descriptions with an
 * access rule, and as the SQL of one migration. The SQL adds the CHECK constraints, a generated
 * screenshot count, an index and a versioning trigger. The schema defaults for id and the
 * timestamps are the same SQL expressions the CREATE TABLE uses. The access rule keeps each caller
 * to rows whose user_id is theirs and to a fixed list of writable columns, and on update that list
 * leaves out the id and owner.
 */
#include "backend/journal/trades_table.hpp"

namespace zv::backend::journal {

namespace {

// Builds a random lower-case hex id in 8-4-4-4-12 groups. The third group starts with a fixed '4',
// and the fourth starts with one of '8', '9', 'a' or 'b'. Each substr(…, 2) drops one digit of a
// two-byte group so that the fixed digit keeps the group at four characters. It is the same
// expression as the id default in tables_sql.
constexpr std::string_view uuid_default =
    "lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2) || "
    "'-' || substr('89ab', 1 + (abs(random()) % 4), 1) || substr(lower(hex(randomblob(2))), 2) || '-' || "
    "lower(hex(randomblob(6)))";
// Gives UTC time to the millisecond in a fixed width, because %f writes the seconds as SS.SSS. Two
// such strings therefore compare as text in time order, and the trigger in tables_sql relies on
// this when it compares the clock with the old updated_at.
constexpr std::string_view now_default = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// These are character caps for the schema layer; ticker_chars matches the 1 to 20 length that the
// ticker CHECK enforces in the database.
constexpr std::size_t ticker_chars = 20, tag_chars = 50, text_chars = 500, word_chars = 50;

// The images are the row's last column: reading the other columns never touches their pages.
// `screenshot_count` is kept by the database from them, for lists that leave images out.
constexpr std::string_view tables_sql = R"sql(
CREATE TABLE trades (
  id TEXT PRIMARY KEY NOT NULL DEFAULT (lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + (abs(random()) % 4), 1) || substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6)))),
  user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
  ticker TEXT NOT NULL CONSTRAINT trades_ticker_check CHECK (length(ticker) BETWEEN 1 AND 20 AND ticker = upper(trim(ticker))),
  asset_type TEXT NOT NULL DEFAULT 'stock' CONSTRAINT trades_asset_type_check CHECK (asset_type IN ('stock', 'crypto', 'options', 'futures')),
  direction TEXT NOT NULL DEFAULT 'long' CONSTRAINT trades_direction_check CHECK (direction IN ('long', 'short')),
  entry_price REAL NOT NULL CONSTRAINT trades_entry_price_check CHECK (entry_price > 0),
  exit_price REAL CONSTRAINT trades_exit_price_check CHECK (exit_price IS NULL OR exit_price >= 0),
  entry_date TEXT NOT NULL,
  exit_date TEXT CONSTRAINT trades_exit_date_check CHECK (exit_date IS NULL OR exit_date >= entry_date),
  position_size REAL NOT NULL CONSTRAINT trades_position_size_check CHECK (position_size > 0),
  r_multiple REAL,
  pnl_percent REAL,
  pnl_dollar REAL,
  timeframe TEXT NOT NULL DEFAULT '',
  strategy_tag TEXT NOT NULL DEFAULT '',
  outcome TEXT NOT NULL DEFAULT 'open' CONSTRAINT trades_outcome_check CHECK (outcome IN ('win', 'loss', 'breakeven', 'open')),
  pre_trade_plan TEXT,
  post_trade_review TEXT,
  execution_tag TEXT NOT NULL DEFAULT 'pending-review',
  trade_screenshots TEXT NOT NULL DEFAULT '[]',
  why_trade TEXT NOT NULL DEFAULT '',
  what_saw TEXT NOT NULL DEFAULT '',
  entry_rationale TEXT NOT NULL DEFAULT '',
  exit_rationale TEXT NOT NULL DEFAULT '',
  what_right TEXT NOT NULL DEFAULT '',
  what_wrong TEXT NOT NULL DEFAULT '',
  emotional_state TEXT NOT NULL DEFAULT 'neutral',
  discipline_score INTEGER NOT NULL DEFAULT 3 CONSTRAINT trades_discipline_score_check CHECK (discipline_score BETWEEN 1 AND 5),
  probability_at_entry REAL,
  risk_score_at_entry REAL,
  market_regime_at_entry TEXT,
  sector_alignment REAL,
  volatility_regime TEXT,
  ai_summary TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  screenshot_count INTEGER GENERATED ALWAYS AS (CASE WHEN json_valid(screenshots) AND json_type(screenshots) = 'array' THEN json_array_length(screenshots) ELSE 0 END) STORED,
  screenshots TEXT NOT NULL DEFAULT '[]' CONSTRAINT trades_screenshots_check CHECK (json_valid(screenshots) AND json_type(screenshots) = 'array' AND json_array_length(screenshots) <= 5),
  CONSTRAINT trades_exit_check CHECK ((exit_price IS NULL) = (exit_date IS NULL))
);
CREATE INDEX trades_by_user_entry ON trades(user_id, entry_date DESC, created_at DESC);

-- A write that does not move the version itself (one through the table interface) still
-- does, so an edit based on the row as it was before is recognised as stale.
CREATE TRIGGER trades_new_version AFTER UPDATE ON trades WHEN NEW.updated_at = OLD.updated_at
BEGIN
  UPDATE trades SET updated_at = CASE
    WHEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now') > OLD.updated_at THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
    ELSE strftime('%Y-%m-%dT%H:%M:%fZ', julianday(OLD.updated_at) + 0.0015 / 86400.0) END
  WHERE id = NEW.id;
END;
)sql";

// These are the columns a caller may set on insert, and their order matters: update access takes
// the list from its third entry on, so id and user_id must stay first. created_at, updated_at and
// the generated screenshot_count are not listed. A change through the table interface therefore
// leaves updated_at as it was, and the trades_new_version trigger moves it to the current time.
// When the clock is not later, it uses the old value plus 1.5 ms instead. Its own UPDATE changes
// updated_at, so its WHEN condition does not fire again.
const std::vector<std::string_view> written_on_insert = {
    "id", "user_id", "ticker", "asset_type", "direction", "entry_price", "exit_price", "entry_date", "exit_date",
    "position_size", "r_multiple", "pnl_percent", "pnl_dollar", "timeframe", "strategy_tag", "outcome",
    "pre_trade_plan", "post_trade_review", "execution_tag", "trade_screenshots", "why_trade", "what_saw",
    "entry_rationale", "exit_rationale", "what_right", "what_wrong", "emotional_state", "discipline_score",
    "probability_at_entry", "risk_score_at_entry", "market_regime_at_entry", "sector_alignment",
    "volatility_regime", "ai_summary", "screenshots"};

// A trade is its owner's alone: signed-in users read, add, change and delete their own rows
// and no one else's. The id, owner and times are not theirs to change afterwards.
Access trades_access(Operation op, const Caller& who) {
    // Callers that are neither signed in nor the service role are refused outright; every other
    // caller is limited by owned_by on user_id.
    if (!who.signed_in() && !who.is_service()) return Access::denied();
    Access a = Access::rows_where(owned_by("user_id", who));
    // Only insert and update narrow the columns; other operations keep what rows_where sets.
    if (op == Operation::insert) a.columns = written_on_insert;
    if (op == Operation::update) {
        // Skips "id" and "user_id", the first two entries, so an update can neither move a row to
        // another owner nor give it a new id; the 35 listed columns become 33.
        a.columns.assign(written_on_insert.begin() + 2, written_on_insert.end());
    }
    return a;
}

}  // namespace

// Describes the same columns as tables_sql to the schema layer, with user_id as owner and the
// access rule above. screenshot_count is absent here because the database computes it, and the
// price, date and exit checks exist only in the SQL.
void add_trades_table(Schema& s) {
    // Free-text columns are never null, empty by default, and capped at the given number of
    // characters.
    const auto text = [](std::string_view name, std::size_t chars) {
        return Column{.name = name, .nullable = Nullable::no, .default_sql = "''", .max_chars = chars};
    };
    // Nullable real columns with no default, for figures that may be absent.
    const auto real = [](std::string_view name) { return Column{.name = name, .type = Type::real}; };
    s.add(Table{
        .name = "trades",
        .columns =
            {
                {.name = "id", .type = Type::uuid, .nullable = Nullable::no, .default_sql = uuid_default,
                 .key = Key::primary},
                {.name = "user_id", .type = Type::uuid, .nullable = Nullable::no, .references = "auth_users.id"},
                {.name = "ticker", .nullable = Nullable::no, .max_chars = ticker_chars},
                {.name = "asset_type", .nullable = Nullable::no, .default_sql = "'stock'", .max_chars = word_chars},
                {.name = "direction", .nullable = Nullable::no, .default_sql = "'long'", .max_chars = word_chars},
                {.name = "entry_price", .type = Type::real, .nullable = Nullable::no},
                real("exit_price"),
                {.name = "entry_date", .type = Type::timestamp, .nullable = Nullable::no},
                {.name = "exit_date", .type = Type::timestamp},
                {.name = "position_size", .type = Type::real, .nullable = Nullable::no},
                real("r_multiple"),
                real("pnl_percent"),
                real("pnl_dollar"),
                text("timeframe", word_chars),
                text("strategy_tag", tag_chars),
                {.name = "outcome", .nullable = Nullable::no, .default_sql = "'open'", .max_chars = word_chars},
                {.name = "pre_trade_plan", .type = Type::json},
                {.name = "post_trade_review", .type = Type::json},
                {.name = "execution_tag", .nullable = Nullable::no, .default_sql = "'pending-review'",
                 .max_chars = word_chars},
                {.name = "trade_screenshots", .type = Type::json, .nullable = Nullable::no, .default_sql = "'[]'"},
                text("why_trade", text_chars),
                text("what_saw", text_chars),
                text("entry_rationale", text_chars),
                text("exit_rationale", text_chars),
                text("what_right", text_chars),
                text("what_wrong", text_chars),
                {.name = "emotional_state", .nullable = Nullable::no, .default_sql = "'neutral'",
                 .max_chars = word_chars},
                {.name = "discipline_score", .type = Type::integer, .nullable = Nullable::no, .default_sql = "3"},
                real("probability_at_entry"),
                real("risk_score_at_entry"),
                {.name = "market_regime_at_entry", .max_chars = word_chars},
                real("sector_alignment"),
                {.name = "volatility_regime", .max_chars = word_chars},
                {.name = "ai_summary"},
                {.name = "created_at", .type = Type::timestamp, .nullable = Nullable::no, .default_sql = now_default},
                {.name = "updated_at", .type = Type::timestamp, .nullable = Nullable::no, .default_sql = now_default},
                {.name = "screenshots", .type = Type::json, .nullable = Nullable::no, .default_sql = "'[]'"},
            },
        .owner = "user_id",
        .access = trades_access,
    });
}

// A single migration, version 500 named journal_trades, runs tables_sql in full.
std::vector<Migration> trades_migrations() { return {{500, "journal_trades", tables_sql}}; }

}  // namespace zv::backend::journal
