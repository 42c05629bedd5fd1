/*
 * Declares the public tables and their access rules, and the migrations that create those tables
 * in SQLite. `public_schema` builds the declarations that rest/v1 and realtime read, then adds the
 * tables of the other modules. `public_migrations` creates the same three tables and the account
 * trigger. The defaults and checks in the migration SQL repeat what the declarations state, so a
 * change to one must be made in the other. `grant_role` is the one write here that goes around the
 * access rules: it inserts a role directly.
 */
#include "backend/public_schema.hpp"

#include "backend/bitcoin_tables.hpp"
#include "backend/journal/trades_table.hpp"
#include "backend/macro_tables.hpp"
#include "backend/market_tables.hpp"
#include "backend/watchlists/watchlists_table.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace zv::backend {

namespace {

// Must hold the same names as the CHECK on user_roles.role in tables_sql; `is_role` rejects
// anything else before the database would.
constexpr std::array<std::string_view, 3> roles = {"admin", "moderator", "user"};

// Column defaults, exactly as the migrations below write them.
constexpr std::string_view uuid_default =
    "lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2) || "
    "'-' || substr('89ab', 1 + (abs(random()) % 4), 1) || substr(lower(hex(randomblob(2))), 2) || '-' || "
    "lower(hex(randomblob(6)))";
// Yields UTC times such as 2024-05-01T12:00:00.123Z, with milliseconds from %f. Used as text, so
// stored timestamps sort in time order.
constexpr std::string_view now_default = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// Migration 200. The id defaults are the same expression as uuid_default. `UNIQUE (user_id, role)`
// is what lets `grant_role` use `INSERT OR IGNORE` to skip a role already held.
constexpr std::string_view tables_sql = R"sql(
CREATE TABLE profiles (
  id TEXT PRIMARY KEY NOT NULL DEFAULT (lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + (abs(random()) % 4), 1) || substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6)))),
  user_id TEXT NOT NULL UNIQUE REFERENCES auth_users(id) ON DELETE CASCADE,
  display_name TEXT,
  avatar_url TEXT,
  is_public INTEGER DEFAULT 0 CONSTRAINT profiles_is_public_check CHECK (is_public IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  last_login TEXT,
  tradingview_username TEXT
);
CREATE INDEX profiles_public ON profiles(is_public);

CREATE TABLE user_roles (
  id TEXT PRIMARY KEY NOT NULL DEFAULT (lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + (abs(random()) % 4), 1) || substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6)))),
  user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
  role TEXT NOT NULL CONSTRAINT user_roles_role_check CHECK (role IN ('admin', 'moderator', 'user')),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (user_id, role)
);

CREATE TABLE stock_prices (
  symbol TEXT PRIMARY KEY NOT NULL,
  price REAL,
  change REAL,
  change_percent REAL,
  volume REAL,
  market_cap REAL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)sql";

// Every account gets its profile row when it is created; accounts that existed before this
// migration get theirs now. The display name comes from the sign-up metadata when it has one.
constexpr std::string_view profile_trigger_sql = R"sql(
CREATE TRIGGER auth_users_create_profile AFTER INSERT ON auth_users
BEGIN
  INSERT OR IGNORE INTO profiles (user_id, display_name)
  VALUES (NEW.id, CASE WHEN json_valid(NEW.raw_user_meta_data) THEN COALESCE(
    CASE WHEN json_type(NEW.raw_user_meta_data, '$.display_name') = 'text' THEN json_extract(NEW.raw_user_meta_data, '$.display_name') END,
    CASE WHEN json_type(NEW.raw_user_meta_data, '$.full_name') = 'text' THEN json_extract(NEW.raw_user_meta_data, '$.full_name') END,
    CASE WHEN json_type(NEW.raw_user_meta_data, '$.name') = 'text' THEN json_extract(NEW.raw_user_meta_data, '$.name') END) END);
END;

INSERT OR IGNORE INTO profiles (user_id, display_name)
SELECT id, CASE WHEN json_valid(raw_user_meta_data) THEN COALESCE(
    CASE WHEN json_type(raw_user_meta_data, '$.display_name') = 'text' THEN json_extract(raw_user_meta_data, '$.display_name') END,
    CASE WHEN json_type(raw_user_meta_data, '$.full_name') = 'text' THEN json_extract(raw_user_meta_data, '$.full_name') END,
    CASE WHEN json_type(raw_user_meta_data, '$.name') = 'text' THEN json_extract(raw_user_meta_data, '$.name') END) END
FROM auth_users;
)sql";

// A display name given at sign-up (or by Google) is cut to the column's limit; the account
// keeps its metadata as it was given.
constexpr std::string_view profile_name_limit_sql = R"sql(
DROP TRIGGER auth_users_create_profile;
CREATE TRIGGER auth_users_create_profile AFTER INSERT ON auth_users
BEGIN
  INSERT OR IGNORE INTO profiles (user_id, display_name)
  VALUES (NEW.id, CASE WHEN json_valid(NEW.raw_user_meta_data) THEN substr(COALESCE(
    CASE WHEN json_type(NEW.raw_user_meta_data, '$.display_name') = 'text' THEN json_extract(NEW.raw_user_meta_data, '$.display_name') END,
    CASE WHEN json_type(NEW.raw_user_meta_data, '$.full_name') = 'text' THEN json_extract(NEW.raw_user_meta_data, '$.full_name') END,
    CASE WHEN json_type(NEW.raw_user_meta_data, '$.name') = 'text' THEN json_extract(NEW.raw_user_meta_data, '$.name') END), 1, 100) END);
END;
)sql";

// The columns of a profile that other users may see.
const std::vector<std::string_view> profile_public_columns = {"id", "user_id", "display_name", "avatar_url",
                                                              "is_public"};

// A user reads their own profile and the public ones (only the public columns of those), and
// changes their own, except which row it is and whose. Profiles are made by the account
// trigger and go with the account.
Access profiles_access(Operation op, const Caller& who) {
    // The ownership condition built on user_id for this caller. It is shared by the select and
    // update rules below.
    const Condition own = owned_by("user_id", who);
    switch (op) {
        case Operation::select: {
            // Rows come in two tiers. The caller's own profiles are full rows. Other public
            // profiles (is_public = 1) show only profile_public_columns; the read SQL returns the
            // rest as null there.
            Access a = Access::rows_where(own || Condition::where(R"("is_public" = 1)"));
            a.full_rows = own;
            a.limited_columns = profile_public_columns;
            return a;
        }
        case Operation::update: {
            // Callers who are not signed in get no update right at all, rather than an empty row
            // set.
            if (!who.signed_in()) return Access::denied();
            Access a = Access::rows_where(own);
            // id and user_id are left out, so an update can never move a profile to another row or
            // another account.
            a.columns = {"display_name", "avatar_url", "is_public",           "created_at",
                         "updated_at",   "last_login", "tradingview_username"};
            return a;
        }
        // Rows are never inserted or removed through the API. The trigger in migrations 201/202
        // creates them, and the ON DELETE CASCADE on user_id removes them.
        case Operation::insert:
        case Operation::remove:
            return Access::denied();
    }
    // Reached only for an Operation value outside the enumerators.
    return Access::denied();
}

// A user reads their own roles; administrators read everyone's. Only the server grants.
Access user_roles_access(Operation op, const Caller& who) {
    // Only reads are allowed through the API; roles are written by `grant_role`.
    if (op != Operation::select) return Access::denied();
    // A caller who is not signed in is granted reads but sees no rows, instead of being refused.
    if (!who.signed_in()) return Access::rows_where(Condition::never());
    // The caller's own roles, or every row when the caller holds the admin role. The subquery
    // checks that on user_roles itself, under the alias "admin", with the caller's id bound as its
    // value.
    return Access::rows_where(
        owned_by("user_id", who) ||
        Condition::where(
            R"(EXISTS (SELECT 1 FROM "user_roles" AS "admin" WHERE "admin"."user_id" = ? AND "admin"."role" = 'admin'))",
            {who.user_id}));
}

// Prices are public; only the server's market writers store them.
Access stock_prices_access(Operation op, const Caller&) {
    // `Access::everything()` for reads and nothing else. The market writers therefore store prices
    // by some path other than these rules.
    return op == Operation::select ? Access::everything() : Access::denied();
}

}  // namespace

// Tables are added in this order. The other modules' tables follow the three declared here.
Schema public_schema() {
    Schema s;
    s.add(Table{
        .name = "profiles",
        .columns =
            {
                {.name = "id",
                 .type = Type::uuid,
                 .nullable = Nullable::no,
                 .default_sql = uuid_default,
                 .key = Key::primary},
                {.name = "user_id", .type = Type::uuid, .nullable = Nullable::no, .references = "auth_users.id"},
                {.name = "display_name", .max_chars = profile_display_name_chars},
                {.name = "avatar_url", .max_chars = profile_url_chars},
                {.name = "is_public", .type = Type::boolean, .default_sql = "0"},
                {.name = "created_at", .type = Type::timestamp, .nullable = Nullable::no, .default_sql = now_default},
                {.name = "updated_at", .type = Type::timestamp, .nullable = Nullable::no, .default_sql = now_default},
                {.name = "last_login", .type = Type::timestamp},
                {.name = "tradingview_username", .max_chars = profile_username_chars},
            },
        .unique = {{"user_id"}},
        .owner = "user_id",
        .access = profiles_access,
    });
    // The unique key (user_id, role) mirrors the table's UNIQUE constraint. So a second grant of
    // the same role conflicts instead of adding a row.
    s.add(Table{
        .name = "user_roles",
        .columns =
            {
                {.name = "id",
                 .type = Type::uuid,
                 .nullable = Nullable::no,
                 .default_sql = uuid_default,
                 .key = Key::primary},
                {.name = "user_id", .type = Type::uuid, .nullable = Nullable::no, .references = "auth_users.id"},
                {.name = "role", .nullable = Nullable::no},
                {.name = "created_at", .type = Type::timestamp, .nullable = Nullable::no, .default_sql = now_default},
            },
        .unique = {{"user_id", "role"}},
        .owner = "user_id",
        .access = user_roles_access,
    });
    // The symbol itself is the primary key; there is no generated id or owner column.
    s.add(Table{
        .name = "stock_prices",
        .columns =
            {
                {.name = "symbol", .nullable = Nullable::no, .key = Key::primary},
                {.name = "price", .type = Type::real},
                {.name = "change", .type = Type::real},
                {.name = "change_percent", .type = Type::real},
                {.name = "volume", .type = Type::real},
                {.name = "market_cap", .type = Type::real},
                {.name = "updated_at", .type = Type::timestamp, .nullable = Nullable::no, .default_sql = now_default},
            },
        .access = stock_prices_access,
    });
    // Each add_* call adds that module's tables to the same schema.
    add_market_tables(s);
    journal::add_trades_table(s);
    watchlists::add_watchlist_tables(s);
    add_macro_tables(s);
    add_bitcoin_tables(s);
    return s;
}

// Versions must stay in order. 202 drops the trigger that 201 created and creates it again, so it
// cannot run before 201.
std::vector<Migration> public_migrations() {
    return {
        {200, "profiles_roles_prices", tables_sql},
        {201, "profiles_for_accounts", profile_trigger_sql},
        {202, "profile_name_limit", profile_name_limit_sql},
    };
}

// A linear search over the three names; the match is exact and case-sensitive.
bool is_role(std::string_view role) { return std::find(roles.begin(), roles.end(), role) != roles.end(); }

// The role is checked first, so an unknown role fails with 400 before the database is touched. An
// unknown e-mail fails with 404.
Result<void> grant_role(Db& db, std::string_view email, std::string_view role) {
    if (!is_role(role)) return fail("Unknown role '" + std::string(role) + "': use admin, moderator or user.", 400);
    auto find = db.prepare("SELECT id FROM auth_users WHERE email = ?");
    if (!find) return find.error();
    find->bind(1, email);
    auto found = find->step();
    if (!found) return found.error();
    if (!*found) return fail("No account has the e-mail address " + std::string(email) + ".", 404);
    const std::string user_id = find->text(0);
    // End the read before writing: a read left open would make the insert fail at once
    // ("database is locked") whenever the running backend has written since it began.
    find->reset();
    // `INSERT OR IGNORE` against UNIQUE (user_id, role) makes granting twice a success that
    // changes nothing. For example, granting "admin" to an account that already has it runs
    // without error and leaves one row.
    auto grant = db.prepare("INSERT OR IGNORE INTO user_roles (user_id, role) VALUES (?, ?)");
    if (!grant) return grant.error();
    grant->bind(1, user_id).bind(2, role);
    return grant->run();
}

}  // namespace zv::backend
