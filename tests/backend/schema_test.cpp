#include "backend/schema.hpp"

#include "backend/backend.hpp"
#include "backend/db.hpp"
#include "backend/public_schema.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <set>

using namespace zv;
using namespace zv::backend;
namespace json = boost::json;

namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. A failure is recorded and execution continues. Every migration is applied, so the database
// matches what the service would run against.
Db migrated_db() {
    auto db = Db::open_in_memory();
    EXPECT_TRUE(db);
    auto applied = db->migrate(all_migrations());
    EXPECT_TRUE(applied) << applied.error().message;
    // Moves the connection out of the result so each caller owns its own database.
    return std::move(*db);
}

json::array query(Db& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st) << sql;
    auto rows = rows_as_json(*st);
    EXPECT_TRUE(rows) << sql;
    return *rows;
}

// Any non-string value, including a SQLite NULL, becomes an empty string. A column with no default
// therefore compares equal to a declaration whose default_sql is empty.
std::string text(const json::value& v) { return v.is_string() ? std::string(v.get_string()) : std::string{}; }

// SQLite reports a parenthesised default without its outer parentheses in some versions and
// with them in others; compare the expression itself.
std::string bare_default(std::string s) {
    // Strips exactly one outer pair, so "(1)" and "1" compare equal. Text without both outer
    // parentheses is returned as is.
    if (s.size() >= 2 && s.front() == '(' && s.back() == ')') s = s.substr(1, s.size() - 2);
    return s;
}

// A caller with the authenticated role and the given user id, as used by the access and visibility
// checks.
Caller signed_in(const std::string& id) { return Caller{.role = Caller::Role::authenticated, .user_id = id}; }

}  // namespace

// The declarations are what the service trusts for names, types and keys; they must say
// exactly what the migrations built.
TEST(Schema, DeclarationsMatchTheMigratedDatabase) {
    Db db = migrated_db();
    const Schema schema = public_schema();
    // The count is fixed, so adding a table to the declarations or the migrations must change this
    // number.
    ASSERT_EQ(schema.tables().size(), 12u);  // with the market tables (company_data, historical_prices, stock_news),
                                             // trades, ticker_analysis_cache, macro_pulse_data and the bitcoin
                                             // tables (btc_price_history, btc_treasuries, api_cache)
    for (const Table& t : schema.tables()) {
        SCOPED_TRACE(std::string(t.name));
        // table_info returns columns in declaration order, so declared columns are matched to the
        // database by position, not by name.
        const auto info = query(db, "PRAGMA table_info(" + quote_identifier(t.name) + ")");
        ASSERT_EQ(info.size(), t.columns.size());
        for (std::size_t i = 0; i < info.size(); ++i) {
            const auto& row = info[i].as_object();
            const Column& c = t.columns[i];
            SCOPED_TRACE(std::string(c.name));
            EXPECT_EQ(text(row.at("name")), c.name);
            // SQLite reports notnull as 0 or 1; it must be set exactly when the column is declared
            // non-nullable.
            EXPECT_EQ(row.at("notnull").as_int64() != 0, c.nullable == Nullable::no);
            // pk is nonzero for every member of a primary key, so each of those columns must be
            // declared Key::primary.
            EXPECT_EQ(row.at("pk").as_int64() != 0, c.key == Key::primary);
            // Each side reduces to its bare expression before comparing, so declarations are
            // written without outer parentheses.
            EXPECT_EQ(bare_default(text(row.at("dflt_value"))), std::string(c.default_sql));
        }

        // Both sides are encoded as "column->target". A declared reference must read
        // "table.column" to match the foreign_key_list form built below.
        std::set<std::string> declared_refs, actual_refs;
        for (const auto& c : t.columns)
            if (!c.references.empty()) declared_refs.insert(std::string(c.name) + "->" + std::string(c.references));
        for (const auto& fk : query(db, "PRAGMA foreign_key_list(" + quote_identifier(t.name) + ")"))
            actual_refs.insert(text(fk.at("from")) + "->" + text(fk.at("table")) + "." + text(fk.at("to")));
        EXPECT_EQ(declared_refs, actual_refs);

        // Unique keys are compared as sets of column sets, so column order inside a key and key
        // order in the declaration don't matter.
        std::set<std::set<std::string>> declared_unique, actual_unique;
        for (const auto& key : t.unique) declared_unique.insert(std::set<std::string>(key.begin(), key.end()));
        for (const auto& index : query(db, "PRAGMA index_list(" + quote_identifier(t.name) + ")")) {
            // Only indexes backing UNIQUE constraints count; primary-key indexes (origin "pk") and
            // explicit CREATE INDEX ones (origin "c") are skipped.
            if (text(index.at("origin")) != "u") continue;
            std::set<std::string> columns;
            for (const auto& col : query(db, "PRAGMA index_info(" + quote_identifier(text(index.at("name"))) + ")"))
                columns.insert(text(col.at("name")));
            actual_unique.insert(columns);
        }
        EXPECT_EQ(declared_unique, actual_unique);
    }
}

TEST(Schema, MigrationsStayInTheirRangeAndSurviveARerun) {
    for (const auto& m : public_migrations()) {
        // Public migrations must keep their version numbers between 200 and 299 inclusive.
        EXPECT_GE(m.version, 200);
        EXPECT_LE(m.version, 299);
    }
    Db db = migrated_db();
    // migrate returns how many migrations it applied; a second run over an already migrated
    // database must apply none.
    EXPECT_EQ(*db.migrate(all_migrations()), 0);
}

TEST(Schema, ValuesAreCheckedAndStoredInOneForm) {
    struct Case {
        Type type;
        json::value input;
        std::optional<Value> stored;  // nothing: refused with 22P02
    };
    // Accepted input is converted to one stored form. Integers allow surrounding spaces but no
    // fraction or trailing text. Booleans become 0 or 1, and 2 is refused. Timestamps become UTC
    // with milliseconds: "+02:00" turns 14:30 into 12:30, ".123456" is cut to ".123", and a bare
    // date gets midnight. An impossible date and a number are refused. UUIDs are lowercased and
    // hyphenated from braced or undashed text. Text keeps any string verbatim and writes numbers
    // as digits.
    const Case cases[] = {
        {Type::integer, "42", Value{std::int64_t{42}}},
        {Type::integer, " -7 ", Value{std::int64_t{-7}}},
        {Type::integer, 42, Value{std::int64_t{42}}},
        {Type::integer, "4.2", std::nullopt},
        {Type::integer, 4.5, std::nullopt},
        {Type::integer, "12abc", std::nullopt},
        {Type::real, "1.5", Value{1.5}},
        {Type::real, 3, Value{3.0}},
        {Type::real, "NaN", std::nullopt},
        {Type::real, true, std::nullopt},
        {Type::boolean, true, Value{std::int64_t{1}}},
        {Type::boolean, "false", Value{std::int64_t{0}}},
        {Type::boolean, "yes", Value{std::int64_t{1}}},
        {Type::boolean, "maybe", std::nullopt},
        {Type::boolean, 2, std::nullopt},
        {Type::timestamp, "2026-01-05T14:30:00Z", Value{std::string("2026-01-05T14:30:00.000Z")}},
        {Type::timestamp, "2026-01-05T14:30:00+02:00", Value{std::string("2026-01-05T12:30:00.000Z")}},
        {Type::timestamp, "2026-01-05 14:30:00.123456", Value{std::string("2026-01-05T14:30:00.123Z")}},
        {Type::timestamp, "2026-01-05", Value{std::string("2026-01-05T00:00:00.000Z")}},
        {Type::timestamp, "2026-02-30T00:00:00Z", std::nullopt},
        {Type::timestamp, "yesterday", std::nullopt},
        {Type::timestamp, 1767623400000, std::nullopt},
        {Type::uuid, "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11",
         Value{std::string("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")}},
        {Type::uuid, "{a0eebc999c0b4ef8bb6d6bb9bd380a11}", Value{std::string("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")}},
        {Type::uuid, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a1", std::nullopt},
        {Type::uuid, "'; drop table profiles; --", std::nullopt},
        {Type::text, 5, Value{std::string("5")}},
        {Type::text, "'; drop table profiles; --", Value{std::string("'; drop table profiles; --")}},
        {Type::json, json::parse(R"({"a":[1,2]})"), Value{std::string(R"({"a":[1,2]})")}},
        {Type::json, nullptr, Value{nullptr}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::serialize(c.input) + " as " + std::string(type_name(c.type)));
        auto stored = to_stored(c.type, c.input);
        // A refusal must look like the PostgreSQL invalid-text-representation error: status 400,
        // code 22P02, and a message naming the target type.
        if (!c.stored) {
            ASSERT_FALSE(stored);
            EXPECT_EQ(stored.error().status, 400);
            EXPECT_EQ(stored.error().code, "22P02");
            EXPECT_NE(stored.error().message.find("invalid input syntax for type " + std::string(type_name(c.type))),
                      std::string::npos);
            continue;
        }
        ASSERT_TRUE(stored) << stored.error().message;
        EXPECT_EQ(*stored, *c.stored);
    }
}

TEST(Schema, StoredValuesReadBackAsThePlatformWritesThem) {
    // Booleans stored as integers read back as JSON true and false.
    EXPECT_EQ(to_json(Type::boolean, Value{std::int64_t{1}}), json::value(true));
    EXPECT_EQ(to_json(Type::boolean, Value{std::int64_t{0}}), json::value(false));
    // A whole-valued real reads back as an integer JSON number, while a fractional one stays a
    // double.
    EXPECT_EQ(to_json(Type::real, Value{100.0}), json::value(100));
    EXPECT_EQ(to_json(Type::real, Value{1.5}), json::value(1.5));
    // JSON stored as text is parsed back into structure, and a stored null reads as JSON null.
    EXPECT_EQ(to_json(Type::json, Value{std::string(R"({"a":1})")}), json::parse(R"({"a":1})"));
    EXPECT_EQ(to_json(Type::text, Value{nullptr}), json::value(nullptr));
}

TEST(Schema, ConditionsCombineWithTheirValuesInOrder) {
    const Condition a = Condition::equals("user_id", Value{std::string("u1")});
    const Condition b = Condition::where(R"("is_public" = 1 AND "x" > ?)", {Value{std::int64_t{5}}});
    // && wraps each side in parentheses and appends parameters left then right, so placeholders
    // line up with their values.
    const Condition both = a && b;
    EXPECT_EQ(both.sql(), R"(("user_id" = ?) AND ("is_public" = 1 AND "x" > ?))");
    ASSERT_EQ(both.params().size(), 2u);
    EXPECT_EQ(both.params()[0], Value{std::string("u1")});
    EXPECT_EQ(both.params()[1], Value{std::int64_t{5}});
    // always absorbs an OR and never absorbs an AND; OR with never leaves the other side
    // unchanged.
    EXPECT_TRUE((a || Condition::always()).is_always());
    EXPECT_TRUE((a && Condition::never()).is_never());
    EXPECT_EQ((a || Condition::never()).sql(), a.sql());
    // An equality with a null value can never match in SQL, so it collapses to never instead of
    // emitting "= ?" with NULL.
    EXPECT_TRUE(Condition::equals("user_id", Value{nullptr}).is_never());
    // Embedded double quotes are doubled inside the surrounding quotes.
    EXPECT_EQ(quote_identifier(R"(we"ird)"), R"("we""ird")");
}

// Who may do what, decided without touching the database.
TEST(Schema, AccessRulesGrantOnlyWhatEachTableAllows) {
    // A default Caller is anonymous; the service role stands for the server itself.
    const Schema schema = public_schema();
    const Caller anon{};
    const Caller user = signed_in("u1");
    const Caller server{.role = Caller::Role::service};
    struct Case {
        std::string_view table;
        Operation op;
        const Caller* who;
        bool granted;
    };
    const Case cases[] = {
        {"profiles", Operation::select, &anon, true},      {"profiles", Operation::select, &user, true},
        {"profiles", Operation::update, &anon, false},     {"profiles", Operation::update, &user, true},
        {"profiles", Operation::insert, &user, false},     {"profiles", Operation::remove, &user, false},
        {"profiles", Operation::insert, &server, true},    {"user_roles", Operation::select, &user, true},
        {"user_roles", Operation::insert, &user, false},   {"user_roles", Operation::update, &user, false},
        {"user_roles", Operation::remove, &user, false},   {"user_roles", Operation::insert, &server, true},
        {"stock_prices", Operation::select, &anon, true},  {"stock_prices", Operation::insert, &anon, false},
        {"stock_prices", Operation::insert, &user, false}, {"stock_prices", Operation::update, &user, false},
        {"stock_prices", Operation::remove, &user, false}, {"stock_prices", Operation::update, &server, true},
        // The macro pulse rows: signed-in users read them; only the server writes them.
        {"macro_pulse_data", Operation::select, &anon, false},   {"macro_pulse_data", Operation::select, &user, true},
        {"macro_pulse_data", Operation::insert, &user, false},   {"macro_pulse_data", Operation::update, &user, false},
        {"macro_pulse_data", Operation::remove, &user, false},   {"macro_pulse_data", Operation::insert, &server, true},
    };
    for (const auto& c : cases) {
        // The operation and role are printed as their enum numbers, since no names are available
        // here.
        SCOPED_TRACE(std::string(c.table) + " op " + std::to_string(static_cast<int>(c.op)) + " role " +
                     std::to_string(static_cast<int>(c.who->role)));
        const Table* t = schema.table(c.table);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->access_for(c.op, *c.who).granted, c.granted);
    }

    // A signed-in user updates only their own profile row and never its identity columns.
    const Access update = schema.table("profiles")->access_for(Operation::update, user);
    // The row condition binds the caller's own id as the parameter, so an update touches only rows
    // with that user_id.
    EXPECT_EQ(update.rows.sql(), R"("user_id" = ?)");
    EXPECT_EQ(update.rows.params(), std::vector<Value>{Value{std::string("u1")}});
    // may_use governs which columns the update may set; the identity columns are excluded.
    EXPECT_FALSE(update.may_use("user_id"));
    EXPECT_FALSE(update.may_use("id"));
    EXPECT_TRUE(update.may_use("display_name"));
    // Other users' profiles show only their public columns.
    const Access read = schema.table("profiles")->access_for(Operation::select, user);
    // masked names columns that are blanked when the row is not the caller's own, as the
    // visibility test shows for last_login.
    EXPECT_TRUE(read.masked("last_login"));
    EXPECT_TRUE(read.masked("tradingview_username"));
    EXPECT_FALSE(read.masked("display_name"));
}

TEST(Schema, GrantRoleNamesWhatIsWrong) {
    Db db = migrated_db();
    // The email is stored with capitals; the grants below use lower case and must still find the
    // user.
    ASSERT_TRUE(
        db.exec("INSERT INTO auth_users (id, email, created_at, updated_at) VALUES "
                "('a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 'Ann@Example.com', 'x', 'x')"));
    EXPECT_TRUE(grant_role(db, "ann@example.com", "admin"));
    // Granting a role already held succeeds; the row count below shows it adds no second row.
    EXPECT_TRUE(grant_role(db, "ann@example.com", "admin"));  // already held
    const auto unknown_role = grant_role(db, "ann@example.com", "root");
    ASSERT_FALSE(unknown_role);
    EXPECT_NE(unknown_role.error().message.find("Unknown role 'root'"), std::string::npos);
    const auto unknown_user = grant_role(db, "nobody@example.com", "admin");
    ASSERT_FALSE(unknown_user);
    EXPECT_NE(unknown_user.error().message.find("nobody@example.com"), std::string::npos);
    // After one success, one repeat and two failures, exactly one admin row exists.
    const auto roles = query(db, "SELECT user_id, role FROM user_roles");
    ASSERT_EQ(roles.size(), 1u);
    EXPECT_EQ(text(roles[0].at("role")), "admin");
}

// Changed rows reach a subscriber only as the select rule lets that subscriber read them.
TEST(Schema, ChangedRecordsAreSeenThroughTheReadRule) {
    Db db = migrated_db();
    const std::string ann = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", bob = "b0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11";
    ASSERT_TRUE(
        db.exec("INSERT INTO auth_users (id, email, created_at, updated_at) VALUES "
                "('a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 'ann@example.com', 'x', 'x'), "
                "('b0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 'bob@example.com', 'x', 'x')"));
    const Schema schema = public_schema();
    const Table& profiles = *schema.table("profiles");
    const json::object private_profile{{"id", "c0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
                                       {"user_id", bob},
                                       {"display_name", "Bob"},
                                       {"is_public", false},
                                       {"last_login", "2026-01-05T10:00:00.000Z"}};
    json::object public_profile = private_profile;
    public_profile["is_public"] = true;

    const Caller anon{};
    // visible_record yields an optional record. Empty means the subscriber may not see the change,
    // and a value is the record as that subscriber may read it.
    EXPECT_FALSE(*visible_record(db, profiles, signed_in(ann), private_profile));
    EXPECT_FALSE(*visible_record(db, profiles, anon, private_profile));
    const auto own = *visible_record(db, profiles, signed_in(bob), private_profile);
    ASSERT_TRUE(own);
    // The owner sees the private row whole, including masked columns.
    EXPECT_EQ(text(own->at("last_login")), "2026-01-05T10:00:00.000Z");
    const auto other = *visible_record(db, profiles, signed_in(ann), public_profile);
    ASSERT_TRUE(other);
    EXPECT_EQ(text(other->at("display_name")), "Bob");
    // Another user sees a public profile with masked columns set to null, not removed.
    EXPECT_TRUE(other->at("last_login").is_null());

    const Table& roles = *schema.table("user_roles");
    const json::object bobs_role{
        {"id", "d0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"}, {"user_id", bob}, {"role", "moderator"}};
    EXPECT_FALSE(*visible_record(db, roles, signed_in(ann), bobs_role));
    EXPECT_TRUE(*visible_record(db, roles, signed_in(bob), bobs_role));
    ASSERT_TRUE(grant_role(db, "ann@example.com", "admin"));
    // The read rule is evaluated against the database at check time, so the role granted just
    // above lets Ann see Bob's row.
    EXPECT_TRUE(*visible_record(db, roles, signed_in(ann), bobs_role));

    const json::object price{{"symbol", "AAPL"}, {"price", 190.5}};
    // Stock prices are readable by anonymous callers, so the change reaches them unchanged.
    EXPECT_TRUE(*visible_record(db, *schema.table("stock_prices"), anon, price));
}
