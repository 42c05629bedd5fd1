/*
 * Tests the backend's table and procedure interface under /rest/v1 against a running loopback
 * server. The Rest fixture creates accounts by writing auth_users rows directly, signs their
 * tokens with the backend's own key, reads the database with raw SQL on the server's loop, and
 * records every published TableChange under a mutex. Most tests seed rows with the server token,
 * take a snapshot with everything(), drain the recorded changes, then run a table of cases. Each
 * case checks status, error code or body, and that neither the snapshot nor the change list moved.
 * The cases cover access rules per caller, refusal of malformed input, reading, each kind of
 * write, and the profile procedures.
 */
#include "backend/rest/rest.hpp"

#include "backend/backend.hpp"
#include "backend/db.hpp"
#include "backend/jwt.hpp"
#include "backend/public_schema.hpp"
#include "backend_fixture.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <mutex>

using namespace zv;
using namespace zv::backend;
namespace json = boost::json;
using zv::testing::BackendFixture;
using zv::testing::SimpleResponse;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// An account as the tests use it: the id is generated on the backend's loop, and the token is a
// signed bearer for that id and email, valid for one hour.
struct User {
    std::string id;
    std::string email;
    std::string token;
};

// Returns an empty string for nulls, numbers and booleans, so comparing a field that is not text
// against an expected string fails the check rather than throwing.
std::string text(const json::value& v) { return v.is_string() ? std::string(v.get_string()) : std::string{}; }

// A backend on loopback with accounts made directly in its database and tokens signed with
// its key, and every published table change recorded.
class Rest : public ::testing::Test {
protected:
    // The fixture must be started before run_on_loop can reach the context. The listener is
    // registered from inside the loop because the change listeners belong to the backend's
    // context. The callback appends under changes_mutex because take_changes reads the same vector
    // from the test thread.
    void SetUp() override {
        f.start();
        f.server().run_on_loop([this](BackendContext& ctx) {
            // The recorder lives as long as the fixture, which stops the backend first.
            recorder = ctx.change_listeners.add([this](const TableChange& c) {
                std::lock_guard lock(changes_mutex);
                changes.push_back(c);
            });
        });
    }

    // Writes the account row straight into auth_users, so no sign-up request is involved. The
    // NewAccounts test relies on a profile row appearing from raw_user_meta_data after this
    // insert. An ASSERT failing inside the lambda only returns from the lambda, so the caller
    // still gets a User back, but the test is already marked failed.
    User add_user(const std::string& email, const std::string& meta = "{}") {
        User u{.email = email};
        f.server().run_on_loop([&](BackendContext& ctx) {
            // The id is drawn from the backend's own random source on its loop, so it has the same
            // form as ids the backend makes itself.
            u.id = new_uuid(ctx.random);
            auto st = ctx.db.prepare(
                "INSERT INTO auth_users (id, email, raw_user_meta_data, created_at, updated_at) VALUES (?, ?, ?, ?, "
                "?)");
            ASSERT_TRUE(st);
            // One timestamp is taken and bound to both created_at and updated_at, so a new account
            // starts with the two equal.
            const std::string now = timestamp(ctx.clock);
            st->bind(1, u.id).bind(2, email).bind(3, meta).bind(4, now).bind(5, now);
            ASSERT_TRUE(st->run());
            // The role and aud claims of "authenticated" mark a signed-in user. exp is one hour
            // past the backend's clock, for example now_seconds() of 1000 gives 4600, which
            // outlasts any single test.
            u.token = jwt_sign({{"sub", u.id},
                                {"role", "authenticated"},
                                {"aud", "authenticated"},
                                {"email", email},
                                {"exp", ctx.now_seconds() + 3600}},
                               ctx.keys.signing_key);
        });
        return u;
    }

    // Requests bearing this key act as the server. The tests use it to seed stock_prices and to
    // show which actions the rules allow the server but refuse to users.
    std::string server_token() { return f.server().service_key(); }

    // Runs any SQL on the loop and returns every row as a JSON object, bypassing the interface's
    // rules so a test sees the stored state. If preparing or reading fails, the fatal assertion
    // leaves the lambda early and an empty array is returned, with the failing text attached to
    // the message.
    json::array sql(const std::string& text) {
        json::array rows;
        f.server().run_on_loop([&](BackendContext& ctx) {
            auto st = ctx.db.prepare(text);
            ASSERT_TRUE(st) << text;
            auto r = rows_as_json(*st);
            ASSERT_TRUE(r) << text;
            rows = std::move(*r);
        });
        return rows;
    }

    // Everything the tests could change, to prove a refused request changed nothing.
    json::array everything() {
        // The three tables are read in rowid order so that the same contents always compare equal.
        json::array all;
        for (const char* table : {"profiles", "user_roles", "stock_prices"})
            all.emplace_back(sql(std::string("SELECT * FROM ") + table + " ORDER BY rowid"));
        // Including sqlite_master means a dropped, added or altered table, index or trigger shows
        // up as a difference, not only changed rows.
        all.emplace_back(sql("SELECT name, sql FROM sqlite_master ORDER BY name"));
        return all;
    }

    // Every target is placed under /rest/v1/. An empty bearer is how these tests stand for an
    // anonymous caller.
    SimpleResponse call(const std::string& method, const std::string& target, const std::string& body = {},
                        const std::string& bearer = {}, Headers headers = {}) {
        return f.call(method, "/rest/v1/" + target, body, bearer, std::move(headers));
    }

    // Grants by email through grant_role on the loop, outside the interface, so the role exists
    // even though users may not write user_roles themselves.
    void grant(const User& u, const std::string& role) {
        f.server().run_on_loop([&](BackendContext& ctx) { ASSERT_TRUE(grant_role(ctx.db, u.email, role)); });
    }

    // Swaps the recorded list for an empty one under the lock, so each call returns only the
    // changes since the previous call. Calling it after seeding throws away the changes that
    // seeding caused.
    std::vector<TableChange> take_changes() {
        std::lock_guard lock(changes_mutex);
        return std::exchange(changes, {});
    }

    static json::value body(const SimpleResponse& r) { return BackendFixture::json(r); }

    // Guards changes, which the listener fills on the backend's side while the test thread drains
    // it.
    std::mutex changes_mutex;
    std::vector<TableChange> changes;
    base::Subscription recorder;  // set and, after the backend's context is gone, dropped with no effect
    BackendFixture f;             // last: stopped before the recorder goes
};

// Asks a write to answer with the affected rows. Without it, the tests expect an insert to answer
// 201 with an empty body and a patch to answer 204.
const Headers representation = {{"Prefer", "return=representation"}};
// Asks for exactly one row as a bare object rather than an array. Zero or several rows are
// expected to give 406 with code PGRST116.
const Headers single = {{"Accept", "application/vnd.pgrst.object+json"}};

// Checks the error body has the full shape: a code, a non-empty message, and both details and hint
// keys. The message text is compared only when one is given. The ASSERT on is_object stops the
// helper before at() is called on a body that is not an object, where it would throw.
void expect_error(const SimpleResponse& r, int status, const std::string& code, const std::string& message = {}) {
    EXPECT_EQ(r.status, status) << r.body;
    const auto v = BackendFixture::json(r);
    ASSERT_TRUE(v.is_object()) << r.body;
    EXPECT_EQ(text(v.at("code")), code) << r.body;
    EXPECT_FALSE(text(v.at("message")).empty());
    EXPECT_TRUE(v.as_object().contains("details") && v.as_object().contains("hint")) << r.body;
    if (!message.empty()) {
        EXPECT_EQ(text(v.at("message")), message);
    }
}

}  // namespace

// --- Access rules ---

// One user against another's rows, and callers who are not the server against its tables:
// every request is refused or reaches nothing, and nothing changes.
TEST_F(Rest, CallersReachOnlyWhatTheRulesAllowAndNothingElseChanges) {
    // Display names come from the sign-up data, so both profiles start with a name that later
    // cases try to overwrite.
    const User ann = add_user("ann@example.com", R"({"display_name":"Ann"})");
    const User bob = add_user("bob@example.com", R"({"display_name":"Bob"})");
    // A price row exists so the price update, upsert and delete cases have something they could
    // reach if the rules let them through.
    ASSERT_EQ(call("POST", "stock_prices", R"({"symbol":"AAPL","price":190.5})", server_token()).status, 201);
    // Sets private fields on Bob's profile through the server, so a read that leaked them would no
    // longer return an empty result.
    ASSERT_EQ(call("PATCH", "profiles?user_id=eq." + bob.id,
                   R"({"tradingview_username":"bobtv","last_login":"2026-01-05T10:00:00Z"})", server_token())
                  .status,
              204);
    // Bob holds a role, so user_roles has a row that Ann and anonymous callers must not see.
    grant(bob, "moderator");
    // The snapshot is taken after all seeding, and the drain just below discards the changes
    // seeding caused, so any difference during the cases is the cases' own.
    const json::array before = everything();
    take_changes();

    // code is empty for a case that succeeds but touches nothing. In that case status and body are
    // compared exactly instead of the error shape.
    struct Case {
        std::string what;
        std::string method;
        std::string target;
        std::string body;
        std::string bearer;
        int status;
        std::string code;      // empty: a success that reaches nothing
        std::string response;  // expected body of a success
    };
    const std::string bob_row = "profiles?user_id=eq." + bob.id;
    // The rules answer in two ways. Reads and updates of rows the caller may not see succeed but
    // find nothing: 200 with [] or 204. Deletes and inserts, and updates that would move a row to
    // another owner or change its id, are refused outright with 42501: 401 for anonymous callers
    // and 403 for signed-in ones. The display_name=eq.Bob case matches no row of Ann's, so even an
    // unfiltered reach stays empty.
    const Case cases[] = {
        {"read another's private profile", "GET", bob_row, "", ann.token, 200, "", "[]"},
        {"update another's profile", "PATCH", bob_row, R"({"display_name":"pwned"})", ann.token, 204, "", ""},
        {"update another's profile, asking for rows", "PATCH", bob_row + "&select=id", R"({"display_name":"pwned"})",
         ann.token, 200, "", "[]"},
        {"update every profile reaches only one's own, here with no change", "PATCH", "profiles?display_name=eq.Bob",
         R"({"display_name":"pwned"})", ann.token, 204, "", ""},
        {"delete another's profile", "DELETE", bob_row, "", ann.token, 403, "42501", ""},
        {"insert a profile for another", "POST", "profiles", R"({"user_id":")" + bob.id + R"("})", ann.token, 403,
         "42501", ""},
        {"take over another's profile by its owner column", "PATCH", "profiles?user_id=eq." + ann.id,
         R"({"user_id":")" + bob.id + R"("})", ann.token, 403, "42501", ""},
        {"change one's profile id", "PATCH", "profiles?user_id=eq." + ann.id,
         R"({"id":"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"})", ann.token, 403, "42501", ""},
        {"anonymous profile update", "PATCH", bob_row, R"({"display_name":"pwned"})", "", 401, "42501", ""},
        {"read another's roles", "GET", "user_roles?user_id=eq." + bob.id, "", ann.token, 200, "", "[]"},
        {"read all roles", "GET", "user_roles", "", ann.token, 200, "", "[]"},
        {"anonymous roles read", "GET", "user_roles", "", "", 200, "", "[]"},
        {"grant oneself admin", "POST", "user_roles", R"({"user_id":")" + ann.id + R"(","role":"admin"})", ann.token,
         403, "42501", ""},
        {"remove another's role", "DELETE", "user_roles?user_id=eq." + bob.id, "", ann.token, 403, "42501", ""},
        {"change another's role", "PATCH", "user_roles?user_id=eq." + bob.id, R"({"role":"admin"})", ann.token, 403,
         "42501", ""},
        {"anonymous price insert", "POST", "stock_prices", R"({"symbol":"EVIL","price":1})", "", 401, "42501", ""},
        {"signed-in price insert", "POST", "stock_prices", R"({"symbol":"EVIL","price":1})", ann.token, 403, "42501",
         ""},
        {"signed-in price upsert", "POST", "stock_prices?on_conflict=symbol", R"({"symbol":"AAPL","price":1})",
         ann.token, 403, "42501", ""},
        {"signed-in price update", "PATCH", "stock_prices?symbol=eq.AAPL", R"({"price":1})", ann.token, 403, "42501",
         ""},
        {"anonymous price update", "PATCH", "stock_prices", R"({"price":1})", "", 401, "42501", ""},
        {"signed-in price delete", "DELETE", "stock_prices?symbol=eq.AAPL", "", ann.token, 403, "42501", ""},
        {"anonymous price delete", "DELETE", "stock_prices", "", "", 401, "42501", ""},
    };
    // SCOPED_TRACE puts the case's description on any failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Headers headers;
        // Cases with select= need return=representation, otherwise the answer would be 204 with no
        // rows to show as empty.
        if (c.target.find("select=") != std::string::npos) headers = representation;
        // The upsert case needs merge-duplicates so that on_conflict acts as an upsert. This
        // assignment replaces, rather than adds to, any header set just above.
        if (c.target.find("on_conflict") != std::string::npos) headers = {{"Prefer", "resolution=merge-duplicates"}};
        const auto r = call(c.method, c.target, c.body, c.bearer, headers);
        if (c.code.empty()) {
            EXPECT_EQ(r.status, c.status) << r.body;
            EXPECT_EQ(r.body, c.response);
        } else {
            expect_error(r, c.status, c.code);
        }
        // The check runs after every case rather than once at the end, so an unwanted change is
        // reported under the case that caused it.
        EXPECT_EQ(everything(), before);
        EXPECT_TRUE(take_changes().empty());
    }
}

// Other users' public profiles show who they are, not their private details.
TEST_F(Rest, PublicProfilesShowOnlyTheirPublicColumnsToOthers) {
    // Ann has no profile settings of her own; she is only the other signed-in viewer.
    const User ann = add_user("ann@example.com");
    // Cat gives only full_name, which still becomes the display name.
    const User cat = add_user("cat@example.com", R"({"full_name":"Cat"})");
    // Cat turns public and sets a private field through the procedure, so the test can tell a
    // hidden value from one that was never set.
    ASSERT_EQ(
        call("POST", "rpc/update_my_profile", R"({"p_is_public":true,"p_tradingview_username":"cattv"})", cat.token)
            .status,
        200);

    // The same expectations hold for another signed-in user and for an anonymous caller.
    for (const std::string& bearer : {ann.token, std::string{}}) {
        SCOPED_TRACE(bearer.empty() ? "anonymous" : "another user");
        const auto r = call("GET", "profiles?user_id=eq." + cat.id, "", bearer);
        ASSERT_EQ(r.status, 200) << r.body;
        const auto rows = body(r).as_array();
        ASSERT_EQ(rows.size(), 1u);
        const auto& row = rows[0].as_object();
        // The public columns come back with their values.
        EXPECT_EQ(text(row.at("display_name")), "Cat");
        EXPECT_EQ(row.at("is_public"), json::value(true));
        // The private columns are still present in the row, but hold null for anyone other than
        // the owner.
        EXPECT_EQ(row.at("tradingview_username"), json::value(nullptr));
        EXPECT_EQ(row.at("created_at"), json::value(nullptr));
        EXPECT_EQ(row.at("last_login"), json::value(nullptr));
        // Filtering on a hidden column sees the hidden value as null too.
        EXPECT_EQ(call("GET", "profiles?tradingview_username=eq.cattv", "", bearer).body, "[]");
        // Cat's row is found by is.null on the hidden column, which shows the filter is applied to
        // the masked value, not the stored one.
        EXPECT_EQ(body(call("GET", "profiles?select=user_id&user_id=eq." + cat.id + "&tradingview_username=is.null", "",
                            bearer))
                      .as_array()
                      .size(),
                  1u);
    }
    // The owner reads her own row with the private values intact.
    const auto own = body(call("GET", "profiles?user_id=eq." + cat.id, "", cat.token)).as_array();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(text(own[0].at("tradingview_username")), "cattv");
    EXPECT_FALSE(own[0].at("created_at").is_null());
}

// Bob sees only his own moderator row, Ann with no roles sees nothing, and Dee as an administrator
// sees both roles. Sorted ascending, admin comes before moderator.
TEST_F(Rest, AdministratorsReadEveryRoleOthersOnlyTheirOwn) {
    const User ann = add_user("ann@example.com");
    const User bob = add_user("bob@example.com");
    const User dee = add_user("dee@example.com");
    grant(bob, "moderator");
    grant(dee, "admin");
    EXPECT_EQ(body(call("GET", "user_roles?select=role", "", bob.token)), json::parse(R"([{"role":"moderator"}])"));
    EXPECT_EQ(body(call("GET", "user_roles", "", ann.token)), json::array{});
    EXPECT_EQ(body(call("GET", "user_roles?select=role&order=role.asc", "", dee.token)),
              json::parse(R"([{"role":"admin"},{"role":"moderator"}])"));
}

// --- Bad input ---

TEST_F(Rest, BadInputIsRefusedClearlyAndChangesNothing) {
    // Ann is needed for the role, procedure and profile cases that name a real account.
    const User ann = add_user("ann@example.com");
    // The two seeded rows let the duplicate-key and patch cases find an existing row.
    ASSERT_EQ(
        call("POST", "stock_prices", R"([{"symbol":"AAPL","price":190},{"symbol":"MSFT","price":410}])", server_token())
            .status,
        201);
    const json::array before = everything();
    take_changes();
    // Held once so the case table stays short. The same key is sent on every server case.
    const std::string server = server_token();

    struct Case {
        std::string what;
        std::string method;
        std::string target;
        std::string body;
        std::string bearer;
        Headers headers;
        int status;
        std::string code;
        std::string message;  // checked when given
    };
    // The codes fall into families. PGRST102 means the body has the wrong shape, and PGRST204
    // means a body names an unknown column. SQLSTATE-style codes cover the rest: 22P02 for text of
    // the wrong type, 23502 for not-null, 23505 and 23503 for unique and foreign-key conflicts
    // (both 409), 23514 for a check, 42703 for an unknown column, 42P01 for an unknown table
    // (404), and 42P10 for on_conflict on a column that is not a key. PGRST100 marks a query that
    // cannot be parsed. The positions in the parse messages are 1-based: "price." is six
    // characters, so column 7 points at "sideways".
    const Case cases[] = {
        {"malformed JSON",
         "POST",
         "stock_prices",
         R"({"symbol":)",
         server,
         {},
         400,
         "PGRST102",
         "Empty or invalid json"},
        {"empty insert body", "POST", "stock_prices", "", server, {}, 400, "PGRST102", ""},
        {"array of numbers", "POST", "stock_prices", "[1,2]", server, {}, 400, "PGRST102", ""},
        {"objects whose keys differ",
         "POST",
         "stock_prices",
         R"([{"symbol":"A"},{"symbol":"B","price":1}])",
         server,
         {},
         400,
         "PGRST102",
         "All object keys must match"},
        {"unknown body column",
         "POST",
         "stock_prices",
         R"({"symbol":"X","nope":1})",
         server,
         {},
         400,
         "PGRST204",
         "Could not find the 'nope' column of 'stock_prices' in the schema cache"},
        {"SQL as a body column",
         "POST",
         "stock_prices",
         R"({"symbol":"X","price\"); DROP TABLE profiles; --":1})",
         server,
         {},
         400,
         "PGRST204",
         ""},
        {"text for a number",
         "POST",
         "stock_prices",
         R"({"symbol":"X","price":"abc"})",
         server,
         {},
         400,
         "22P02",
         R"(invalid input syntax for type double precision: "abc")"},
        {"not a time",
         "POST",
         "stock_prices",
         R"({"symbol":"X","updated_at":"yesterday"})",
         server,
         {},
         400,
         "22P02",
         ""},
        {"missing required column",
         "POST",
         "stock_prices",
         R"({"price":1})",
         server,
         {},
         400,
         "23502",
         R"(null value in column "symbol" of relation "stock_prices" violates not-null constraint)"},
        {"duplicate key",
         "POST",
         "stock_prices",
         R"({"symbol":"AAPL"})",
         server,
         {},
         409,
         "23505",
         R"(duplicate key value violates unique constraint "stock_prices_pkey")"},
        {"role outside the list",
         "POST",
         "user_roles",
         R"({"user_id":")" + ann.id + R"(","role":"root"})",
         server,
         {},
         400,
         "23514",
         ""},
        {"role for no account",
         "POST",
         "user_roles",
         R"({"user_id":"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11","role":"user"})",
         server,
         {},
         409,
         "23503",
         ""},
        {"patch with an array",
         "PATCH",
         "stock_prices?symbol=eq.AAPL",
         R"([{"price":1}])",
         server,
         {},
         400,
         "PGRST102",
         ""},
        {"patch an unknown column",
         "PATCH",
         "stock_prices?symbol=eq.AAPL",
         R"({"pirce":1})",
         server,
         {},
         400,
         "PGRST204",
         ""},
        {"unknown column in select",
         "GET",
         "stock_prices?select=symbol,nope",
         "",
         "",
         {},
         400,
         "42703",
         "column stock_prices.nope does not exist"},
        {"SQL in select", "GET", "stock_prices?select=symbol;drop%20table%20profiles", "", "", {}, 400, "42703", ""},
        {"quoted name in select", "GET", "stock_prices?select=%22symbol%22", "", "", {}, 400, "42703", ""},
        {"subquery in select",
         "GET",
         "stock_prices?select=(select%20email%20from%20auth_users)",
         "",
         "",
         {},
         400,
         "PGRST200",
         ""},
        {"embedding", "GET", "stock_prices?select=symbol,profiles(*)", "", "", {}, 400, "PGRST200", ""},
        {"JSON path", "GET", "stock_prices?select=symbol->x", "", "", {}, 400, "PGRST100", ""},
        {"SQL as a filter column", "GET", "profiles?name;drop%20table%20profiles=eq.1", "", "", {}, 400, "42703", ""},
        {"quoted filter column", "GET", "stock_prices?%22symbol%22=eq.AAPL", "", "", {}, 400, "42703", ""},
        {"unknown operator",
         "GET",
         "stock_prices?symbol=zz.AAPL",
         "",
         "",
         {},
         400,
         "PGRST100",
         "\"failed to parse filter (zz.AAPL)\" (line 1, column 1)"},
        {"no operator", "GET", "stock_prices?symbol=AAPL", "", "", {}, 400, "PGRST100", ""},
        {"negated unknown operator", "GET", "stock_prices?symbol=not.drop.x", "", "", {}, 400, "PGRST100", ""},
        {"unfinished list", "GET", "stock_prices?symbol=in.(AAPL", "", "", {}, 400, "PGRST100", ""},
        {"unknown is value", "GET", "stock_prices?price=is.maybe", "", "", {}, 400, "PGRST100", ""},
        {"text compared with a number", "GET", "stock_prices?price=gt.abc", "", "", {}, 400, "22P02", ""},
        {"malformed id", "GET", "profiles?user_id=eq.1%20OR%201=1", "", "", {}, 400, "22P02", ""},
        {"non-integer limit", "GET", "stock_prices?limit=ten", "", "", {}, 400, "PGRST100", ""},
        {"negative limit", "GET", "stock_prices?limit=-1", "", "", {}, 400, "PGRST100", ""},
        {"fractional offset", "GET", "stock_prices?offset=1.5", "", "", {}, 400, "PGRST100", ""},
        {"bad order direction",
         "GET",
         "stock_prices?order=price.sideways",
         "",
         "",
         {},
         400,
         "PGRST100",
         "\"failed to parse order (price.sideways)\" (line 1, column 7)"},
        {"SQL in order", "GET", "stock_prices?order=price;drop%20table%20profiles", "", "", {}, 400, "42703", ""},
        {"order on an unknown column", "GET", "stock_prices?order=nope.desc", "", "", {}, 400, "42703", ""},
        {"logic tree without its closing parenthesis",
         "GET",
         "stock_prices?or=(symbol.eq.AAPL,price.gt.1",
         "",
         "",
         {},
         400,
         "PGRST100",
         ""},
        {"logic tree with an empty item", "GET", "stock_prices?and=(symbol.eq.AAPL,)", "", "", {}, 400, "PGRST100", ""},
        {"logic tree naming an unknown column", "GET", "stock_prices?or=(nope.eq.1)", "", "", {}, 400, "42703", ""},
        {"logic tree with an unknown operator",
         "GET",
         "stock_prices?or=(symbol.zz.1)",
         "",
         "",
         {},
         400,
         "PGRST100",
         ""},
        {"logic tree value of the wrong type", "GET", "stock_prices?or=(price.gt.cheap)", "", "", {}, 400, "22P02", ""},
        {"logic tree nested too deep",
         "GET",
         "stock_prices?or=(or(or(or(or(or(or(or(or(or(or(or(or(or(or(or(or(symbol.eq.A)))))))))))))))))",
         "",
         "",
         {},
         400,
         "PGRST100",
         ""},
        {"unknown table", "GET", "secrets", "", "", {}, 404, "42P01", "relation \"public.secrets\" does not exist"},
        {"SQL as a table", "GET", "stock_prices;drop%20table%20profiles", "", "", {}, 404, "42P01", ""},
        {"account table is not served", "GET", "auth_users", "", server, {}, 404, "42P01", ""},
        {"unacceptable media type", "GET", "stock_prices", "", "", {{"Accept", "text/csv"}}, 406, "PGRST107", ""},
        {"another schema", "GET", "stock_prices", "", "", {{"Accept-Profile", "auth"}}, 406, "PGRST106", ""},
        {"unsupported method",
         "PUT",
         "stock_prices?symbol=eq.AAPL",
         R"({"symbol":"AAPL"})",
         server,
         {},
         405,
         "PGRST117",
         ""},
        {"upsert on a column that is not a key",
         "POST",
         "stock_prices?on_conflict=price",
         R"({"symbol":"AAPL","price":1})",
         server,
         {{"Prefer", "resolution=merge-duplicates"}},
         400,
         "42P10",
         ""},
        {"unknown procedure",
         "POST",
         "rpc/drop_everything",
         "{}",
         ann.token,
         {},
         404,
         "PGRST202",
         "Could not find the function public.drop_everything without parameters in the schema cache"},
        {"procedure with a missing argument",
         "POST",
         "rpc/has_role",
         R"({"_role":"admin"})",
         ann.token,
         {},
         404,
         "PGRST202",
         "Could not find the function public.has_role(_role) in the schema cache"},
        {"procedure with an extra argument",
         "POST",
         "rpc/get_my_profile",
         R"({"x":1})",
         ann.token,
         {},
         404,
         "PGRST202",
         ""},
        {"procedure id that is not one",
         "POST",
         "rpc/has_role",
         R"({"_user_id":"x' OR '1'='1","_role":"admin"})",
         ann.token,
         {},
         400,
         "22P02",
         ""},
        {"procedure role that is not one",
         "POST",
         "rpc/has_role",
         R"({"_user_id":")" + ann.id + R"(","_role":"root"})",
         ann.token,
         {},
         400,
         "22P02",
         ""},
        {"procedure with malformed JSON", "POST", "rpc/update_my_profile", "{", ann.token, {}, 400, "PGRST102", ""},
        {"procedure boolean that is not one",
         "POST",
         "rpc/update_my_profile",
         R"({"p_is_public":"maybe"})",
         ann.token,
         {},
         400,
         "22P02",
         ""},
        {"procedure list that is not one",
         "POST",
         "rpc/get_profiles_for_users",
         R"({"_user_ids":"everyone","_limit":5})",
         ann.token,
         {},
         400,
         "22P02",
         ""},
        {"procedure by an unsupported method", "DELETE", "rpc/get_my_profile", "", ann.token, {}, 405, "PGRST101", ""},
    };
    // Both the snapshot and the change list are checked after each case, so a refused request that
    // still changed something is named by its trace.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_error(call(c.method, c.target, c.body, c.bearer, c.headers), c.status, c.code, c.message);
        EXPECT_EQ(everything(), before);
        EXPECT_TRUE(take_changes().empty());
    }
}

// --- Reading ---

TEST_F(Rest, ReadsFilterOrderPageAndCount) {
    // Five rows with distinct features. MSFT has a null volume, tsla is lower-case, and tsla's
    // time carries a +01:00 offset, so it is stored as 13:04 UTC. That makes it the earliest row
    // despite being listed last.
    ASSERT_EQ(call("POST", "stock_prices",
                   R"([{"symbol":"AAPL","price":190.5,"volume":100,"updated_at":"2026-01-05T14:00:00Z"},
                       {"symbol":"MSFT","price":410,"volume":null,"updated_at":"2026-01-05T14:01:00Z"},
                       {"symbol":"NVDA","price":135.25,"volume":300,"updated_at":"2026-01-05T14:02:00Z"},
                       {"symbol":"SPY","price":590,"volume":400,"updated_at":"2026-01-05T14:03:00Z"},
                       {"symbol":"tsla","price":250,"volume":500,"updated_at":"2026-01-05T14:04:00+01:00"}])",
                   server_token())
                  .status,
              201);
    // An expected empty string means no rows at all.
    struct Case {
        std::string query;
        std::string symbols;  // the symbols returned, in order, comma-separated
    };
    // like is case-sensitive (*S* misses tsla), ilike is not, * matches any run and _ matches one
    // character. In descending order the null volume sorts first and in ascending order last,
    // unless nullsfirst or nullslast says otherwise. A quoted item such as "NOPE,X" is one value
    // despite its comma. In lt.190.5 only the first dot ends the operator, so 135.25 alone is
    // below 190.5. A repeated or= must hold both times, and AAPL cannot also be MSFT. Quoted SQL
    // in a value is only a value that matches nothing.
    const Case cases[] = {
        {"", "AAPL,MSFT,NVDA,SPY,tsla"},
        {"symbol=eq.MSFT", "MSFT"},
        {"symbol=neq.MSFT", "AAPL,NVDA,SPY,tsla"},
        {"price=gt.250", "MSFT,SPY"},
        {"price=gte.250", "MSFT,SPY,tsla"},
        {"price=lt.190.5", "NVDA"},
        {"price=lte.190.5&order=price.desc", "AAPL,NVDA"},
        {"symbol=in.(AAPL,SPY,%22NOPE,X%22)", "AAPL,SPY"},
        {"symbol=not.in.(AAPL,SPY)", "MSFT,NVDA,tsla"},
        {"symbol=like.*S*", "MSFT,SPY"},
        {"symbol=like.*s*", "tsla"},
        {"symbol=ilike.*s*", "MSFT,SPY,tsla"},
        {"symbol=like.N_DA", "NVDA"},
        {"volume=is.null", "MSFT"},
        {"volume=not.is.null&price=lt.300", "AAPL,NVDA,tsla"},
        {"updated_at=gte.2026-01-05T14:02:00Z", "NVDA,SPY"},
        {"updated_at=lt.2026-01-05T13:30:00Z", "tsla"},
        {"order=price.desc", "SPY,MSFT,tsla,AAPL,NVDA"},
        {"order=volume.desc", "MSFT,tsla,SPY,NVDA,AAPL"},
        {"order=volume.desc.nullslast", "tsla,SPY,NVDA,AAPL,MSFT"},
        {"order=volume.asc", "AAPL,NVDA,SPY,tsla,MSFT"},
        {"order=volume.asc.nullsfirst", "MSFT,AAPL,NVDA,SPY,tsla"},
        {"order=price.asc&limit=2", "NVDA,AAPL"},
        {"order=price.asc&limit=2&offset=2", "tsla,MSFT"},
        {"order=price.asc&offset=4", "SPY"},
        {"limit=0", ""},
        {"symbol=eq.AAPL%27;DROP%20TABLE%20stock_prices;--", ""},
        // Logic trees: each must hold beside the other filters; items nest and negate.
        {"or=(symbol.eq.AAPL,price.gt.400)", "AAPL,MSFT,SPY"},
        {"or=(symbol.eq.AAPL,price.gt.400)&price=lt.500", "AAPL,MSFT"},
        {"and=(price.gt.100,price.lt.300)", "AAPL,NVDA,tsla"},
        {"not.or=(symbol.eq.AAPL,price.gt.400)", "NVDA,tsla"},
        {"not.and=(price.gt.100,price.lt.300)", "MSFT,SPY"},
        {"or=(symbol.eq.SPY,and(price.lt.200,volume.gt.200))", "NVDA,SPY"},
        {"or=(symbol.eq.SPY,not.and(price.gt.100,symbol.like.*A*))", "MSFT,SPY,tsla"},
        {"or=(symbol.in.(AAPL,MSFT),volume.is.null,symbol.ilike.T*)", "AAPL,MSFT,tsla"},
        {"or=(symbol.not.in.(AAPL,MSFT,NVDA,SPY))", "tsla"},
        {"or=(symbol.eq.%22A,B%22,symbol.eq.NVDA)", "NVDA"},
        {"or=(symbol.eq.AAPL)&or=(symbol.eq.MSFT)", ""},
        {"or=(symbol.eq.AAPL%27%20OR%201=1;--,price.gt.1000)", ""},
        {"and=(or(symbol.eq.AAPL,symbol.eq.MSFT),or(price.lt.200,volume.is.null))", "AAPL,MSFT"},
    };
    // Symbols are joined in the order returned, so ordering cases are checked as well as
    // membership.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto r = call("GET", "stock_prices?select=symbol&" + c.query);
        ASSERT_EQ(r.status, 200) << r.body;
        std::string got;
        const json::value rows = body(r);
        for (const auto& row : rows.as_array()) got += (got.empty() ? "" : ",") + text(row.at("symbol"));
        EXPECT_EQ(got, c.symbols);
    }
    // Still five rows after every read above, including the ones carrying SQL text.
    EXPECT_EQ(sql("SELECT count(*) AS n FROM stock_prices")[0].at("n").as_int64(), 5);

    // Columns come back typed as declared, under their aliases, times in one form.
    const auto one = call("GET", "stock_prices?select=ticker:symbol,price,volume,updated_at&symbol=eq.tsla");
    EXPECT_EQ(body(one),
              json::parse(R"([{"ticker":"tsla","price":250,"volume":500,"updated_at":"2026-01-05T13:04:00.000Z"}])"));
    // Without a count request, the total in the range header is *.
    EXPECT_EQ(one.header("content-range"), "0-0/*");
    EXPECT_EQ(one.header("content-type"), "application/json; charset=utf-8");

    // The start-up freshness check: one column of one row.
    EXPECT_EQ(body(call("GET", "stock_prices?select=updated_at&symbol=eq.AAPL")),
              json::parse(R"([{"updated_at":"2026-01-05T14:00:00.000Z"}])"));

    // Counting: the whole count in the range header; a partial page answers 206.
    const Headers count = {{"Prefer", "count=exact"}};
    // Sorted symbols are AAPL, MSFT, NVDA, SPY, tsla. Offset 1 with limit 2 gives items 1 and 2,
    // MSFT and NVDA, so the header reads 1-2/5 and 206 marks it as only part of the five.
    const auto page = call("GET", "stock_prices?select=symbol&order=symbol.asc&limit=2&offset=1", "", "", count);
    EXPECT_EQ(page.status, 206);
    EXPECT_EQ(page.header("content-range"), "1-2/5");
    EXPECT_EQ(body(page), json::parse(R"([{"symbol":"MSFT"},{"symbol":"NVDA"}])"));
    // Only MSFT (410) and SPY (590) exceed 400, and both are returned, so the page is the whole
    // result: 200 with 0-1/2.
    const auto whole = call("GET", "stock_prices?select=symbol&price=gt.400", "", "", count);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("content-range"), "0-1/2");
    const auto none = call("GET", "stock_prices?symbol=eq.NOPE", "", "", count);
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.header("content-range"), "*/0");
    // HEAD reports the same range as a GET of every row, 0-4/5.
    const auto head = call("HEAD", "stock_prices?select=*", "", "", count);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-range"), "0-4/5");
    // Offset 9 is past the end of five counted rows, so the range cannot be met: 416.
    expect_error(call("GET", "stock_prices?offset=9", "", "", count), 416, "PGRST103");
    // Range 3-4 in items selects the fourth and fifth sorted rows. Upper-case symbols sort before
    // tsla, so these are SPY and tsla.
    const auto ranged =
        call("GET", "stock_prices?select=symbol&order=symbol.asc", "", "", {{"Range-Unit", "items"}, {"Range", "3-4"}});
    EXPECT_EQ(body(ranged), json::parse(R"([{"symbol":"SPY"},{"symbol":"tsla"}])"));
}

TEST_F(Rest, OneObjectWhenAskedForExactlyOneRow) {
    // Two rows, so an unfiltered single-object request finds more than one.
    ASSERT_EQ(
        call("POST", "stock_prices", R"([{"symbol":"AAPL","price":1},{"symbol":"MSFT","price":2}])", server_token())
            .status,
        201);
    // With the object Accept header, one matching row comes back unwrapped, and the content type
    // says so.
    const auto one = call("GET", "stock_prices?select=symbol,price&symbol=eq.AAPL", "", "", single);
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(body(one), json::parse(R"({"symbol":"AAPL","price":1})"));
    EXPECT_EQ(one.header("content-type"), "application/vnd.pgrst.object+json; charset=utf-8");
    // Zero and two rows are both refused with PGRST116. The details report the count found.
    const auto zero = call("GET", "stock_prices?symbol=eq.NOPE", "", "", single);
    expect_error(zero, 406, "PGRST116");
    EXPECT_EQ(text(body(zero).at("details")), "The result contains 0 rows");
    const auto two = call("GET", "stock_prices", "", "", single);
    expect_error(two, 406, "PGRST116");
    EXPECT_EQ(text(body(two).at("details")), "The result contains 2 rows");
}

// --- Writing ---

TEST_F(Rest, InsertsReturnTheStoredRowsAndTellListeners) {
    // Drains anything recorded before the test, so the six inserts below are all that remain.
    take_changes();
    // Without Prefer the insert answers 201 with no body.
    const auto minimal = call("POST", "stock_prices", R"({"symbol":"AAPL","price":190.5})", server_token());
    EXPECT_EQ(minimal.status, 201);
    EXPECT_TRUE(minimal.body.empty());

    // Both objects have the same keys, as a multi-row insert requires. change is negative for MSFT
    // to show that signs survive storage.
    const auto r = call("POST", "stock_prices?select=symbol,price,change,updated_at",
                        R"([{"symbol":"MSFT","price":410.25,"change":-1.5},{"symbol":"NVDA","price":135,"change":2}])",
                        server_token(), representation);
    ASSERT_EQ(r.status, 201) << r.body;
    const auto rows = body(r).as_array();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(text(rows[0].at("symbol")), "MSFT");
    EXPECT_EQ(rows[0].at("price"), json::value(410.25));
    EXPECT_EQ(rows[0].at("change"), json::value(-1.5));
    EXPECT_EQ(text(rows[1].at("symbol")), "NVDA");
    // updated_at was not sent, so its default was filled in. Only the length is compared against
    // the timestamp form because its value depends on the backend's clock.
    EXPECT_EQ(text(rows[0].at("updated_at")).size(), std::string("2026-01-05T14:30:00.000Z").size());  // the default

    // return=representation and the object Accept together give a single inserted row as a bare
    // object.
    const auto object = call("POST", "stock_prices", R"({"symbol":"SPY","price":590})", server_token(),
                             {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
    EXPECT_EQ(object.status, 201);
    EXPECT_EQ(text(body(object).at("symbol")), "SPY");

    // columns= names the columns; objects may then leave some out (null, or the default when asked).
    const auto sparse = call(
        "POST", "stock_prices?columns=%22symbol%22,%22price%22,%22volume%22&select=symbol,price,volume",
        R"([{"symbol":"TSLA","price":250},{"symbol":"AMD","volume":7,"ignored":1}])", server_token(), representation);
    ASSERT_EQ(sparse.status, 201) << sparse.body;
    EXPECT_EQ(body(sparse),
              json::parse(R"([{"symbol":"TSLA","price":250,"volume":null},{"symbol":"AMD","price":null,"volume":7}])"));

    // Six changes: one from the plain insert, two from the bulk insert, one for SPY, and two from
    // the sparse insert.
    const auto changes = take_changes();
    ASSERT_EQ(changes.size(), 6u);
    for (const auto& c : changes) {
        EXPECT_EQ(c.table, "stock_prices");
        EXPECT_EQ(c.type, "INSERT");
        EXPECT_TRUE(c.old_record.empty());
    }
    EXPECT_EQ(text(changes[0].record.at("symbol")), "AAPL");
    EXPECT_EQ(changes[0].record.at("price"), json::value(190.5));
    // The recorded row carries all seven columns of stock_prices, including those the request
    // never sent.
    EXPECT_EQ(changes[0].record.size(), 7u);  // every column
}

TEST_F(Rest, UpsertsMergeOrKeepTheExistingRow) {
    // AAPL starts with price 100 and volume 5, so a merge can be told apart from a replacement.
    ASSERT_EQ(call("POST", "stock_prices", R"({"symbol":"AAPL","price":100,"volume":5})", server_token()).status, 201);
    take_changes();

    // On the conflict over symbol, AAPL's price becomes 101 while its volume stays 5, because
    // volume was not sent. MSFT is new and is inserted with a null volume.
    const auto merged = call("POST", "stock_prices?on_conflict=symbol&select=symbol,price,volume",
                             R"([{"symbol":"AAPL","price":101},{"symbol":"MSFT","price":400}])", server_token(),
                             {{"Prefer", "resolution=merge-duplicates,return=representation"}});
    ASSERT_EQ(merged.status, 201) << merged.body;
    EXPECT_EQ(body(merged),
              json::parse(R"([{"symbol":"AAPL","price":101,"volume":5},{"symbol":"MSFT","price":400,"volume":null}])"));
    // The merge is published as an UPDATE with the old price 100 and the new 101. The new row is
    // published as an INSERT, in request order.
    auto changes = take_changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].type, "UPDATE");
    EXPECT_EQ(changes[0].old_record.at("price"), json::value(100));
    EXPECT_EQ(changes[0].record.at("price"), json::value(101));
    EXPECT_EQ(changes[1].type, "INSERT");

    // Without on_conflict the primary key decides; ignoring duplicates leaves them as they are.
    const auto ignored =
        call("POST", "stock_prices?select=symbol", R"([{"symbol":"AAPL","price":1},{"symbol":"NVDA","price":2}])",
             server_token(), {{"Prefer", "resolution=ignore-duplicates,return=representation"}});
    ASSERT_EQ(ignored.status, 201);
    EXPECT_EQ(body(ignored), json::parse(R"([{"symbol":"NVDA"}])"));
    // The raw query reads the stored price back as 101.0, unchanged by the ignored row.
    EXPECT_EQ(sql("SELECT price FROM stock_prices WHERE symbol = 'AAPL'")[0].at("price"), json::value(101.0));
    changes = take_changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(text(changes[0].record.at("symbol")), "NVDA");
    // Three rows remain: AAPL, MSFT and NVDA.
    EXPECT_EQ(sql("SELECT count(*) AS n FROM stock_prices")[0].at("n").as_int64(), 3);
}

TEST_F(Rest, UpdatesReachTheOwnRowAndTellListeners) {
    // With only a name key in the sign-up data, that name becomes the display name, so the old
    // record below reads Ann.
    const User ann = add_user("ann@example.com", R"({"name":"Ann"})");
    const User bob = add_user("bob@example.com", R"({"name":"Bob"})");
    take_changes();

    // Without a filter the rule still limits the update to the caller's own row.
    const auto r =
        call("PATCH", "profiles?select=user_id,display_name,avatar_url",
             R"({"display_name":"Ann A.","avatar_url":"https://example.com/a.png"})", ann.token, representation);
    // Only Ann's row comes back, although the request had no filter.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r), json::parse(R"([{"user_id":")" + ann.id +
                                   R"(","display_name":"Ann A.","avatar_url":"https://example.com/a.png"}])"));
    // The raw query confirms Bob's row was not reached.
    EXPECT_EQ(text(sql("SELECT display_name FROM profiles WHERE user_id = '" + bob.id + "'")[0].at("display_name")),
              "Bob");

    // Exactly one change, with both the old and new records of Ann's row.
    const auto changes = take_changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].table, "profiles");
    EXPECT_EQ(changes[0].type, "UPDATE");
    EXPECT_EQ(text(changes[0].old_record.at("display_name")), "Ann");
    EXPECT_EQ(text(changes[0].record.at("display_name")), "Ann A.");
    EXPECT_EQ(text(changes[0].record.at("user_id")), ann.id);

    // The filter and select together with the object Accept return a single object, with is_public
    // as a JSON boolean.
    const auto object =
        call("PATCH", "profiles?user_id=eq." + ann.id + "&select=is_public", R"({"is_public":true})", ann.token,
             {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
    EXPECT_EQ(object.status, 200);
    EXPECT_EQ(body(object), json::parse(R"({"is_public":true})"));
    // count=exact without a representation still answers 204, and reports one row updated as
    // 0-0/1.
    const auto counted = call("PATCH", "profiles?user_id=eq." + ann.id, R"({"is_public":false})", ann.token,
                              {{"Prefer", "count=exact"}});
    EXPECT_EQ(counted.status, 204);
    EXPECT_EQ(counted.header("content-range"), "0-0/1");
    // The raw table keeps the boolean as the integer 0, while the interface shows true and false.
    EXPECT_EQ(sql("SELECT is_public FROM profiles WHERE user_id = '" + ann.id + "'")[0].at("is_public").as_int64(), 0);
}

TEST_F(Rest, DeletesReturnWhatWasRemovedAndTellListeners) {
    // Three rows, so a delete with no filter would remove more than one.
    ASSERT_EQ(
        call("POST", "stock_prices",
             R"([{"symbol":"AAPL","price":1},{"symbol":"MSFT","price":2},{"symbol":"SPY","price":3}])", server_token())
            .status,
        201);
    take_changes();
    // Asking for exactly one row undoes a delete that would remove more.
    expect_error(call("DELETE", "stock_prices", "", server_token(), single), 406, "PGRST116");
    // The refused delete was rolled back: all three rows remain and nothing was published.
    EXPECT_EQ(sql("SELECT count(*) AS n FROM stock_prices")[0].at("n").as_int64(), 3);
    EXPECT_TRUE(take_changes().empty());

    // The removed rows are returned through select, in the order AAPL, MSFT.
    const auto r =
        call("DELETE", "stock_prices?symbol=in.(AAPL,MSFT)&select=symbol", "", server_token(), representation);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r), json::parse(R"([{"symbol":"AAPL"},{"symbol":"MSFT"}])"));
    const auto changes = take_changes();
    ASSERT_EQ(changes.size(), 2u);
    // A delete publishes the removed row as old_record, with an empty record.
    EXPECT_EQ(changes[0].type, "DELETE");
    EXPECT_EQ(text(changes[0].old_record.at("symbol")), "AAPL");
    EXPECT_TRUE(changes[0].record.empty());
    const auto nothing = call("DELETE", "stock_prices?symbol=eq.NOPE", "", server_token(), {{"Prefer", "count=exact"}});
    EXPECT_EQ(nothing.status, 204);
    EXPECT_EQ(nothing.header("content-range"), "*/0");
    // Only SPY is left.
    EXPECT_EQ(body(call("GET", "stock_prices?select=symbol")), json::parse(R"([{"symbol":"SPY"}])"));
    EXPECT_TRUE(take_changes().empty());
}

// --- Accounts and their profiles ---

TEST_F(Rest, NewAccountsGetAProfileNamedFromTheirSignUpData) {
    // name is the expected display_name, or null when the sign-up data gives none.
    struct Case {
        std::string meta;
        json::value name;
    };
    // The fallback order is display_name, then full_name, then name. A number in display_name, an
    // empty object, and data that is not JSON all leave the name null, and the account is still
    // created.
    const Case cases[] = {
        {R"({"display_name":"Dee","full_name":"Dee D","name":"d"})", "Dee"},
        {R"({"full_name":"Eve E","name":"e"})", "Eve E"},
        {R"({"name":"fay"})", "fay"},
        {R"({"display_name":42})", nullptr},
        {"{}", nullptr},
        {"not json", nullptr},
    };
    // Numbering the emails keeps each account distinct across cases.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meta);
        const User u = add_user("user" + std::to_string(n++) + "@example.com", c.meta);
        const auto rows = sql("SELECT display_name, is_public, user_id FROM profiles WHERE user_id = '" + u.id + "'");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at("display_name"), c.name);
        // A new profile starts private, stored as 0.
        EXPECT_EQ(rows[0].at("is_public").as_int64(), 0);
    }
}

// Profile texts have limits, in characters (not bytes), whichever way they are written: the
// procedure, the table interface, or the name given at sign-up (cut to fit there).
TEST_F(Rest, ProfileTextsAreCapped) {
    const User ann = add_user("ann@example.com");
    // Names of 100 and 101 characters straddle the display name's limit.
    const std::string name_100(100, 'n'), name_101(101, 'n');
    std::string accented;
    for (int i = 0; i < 100; ++i) accented += "\xc3\xa9";  // 100 characters, 200 bytes
    struct Case {
        std::string what, method, target, body;
        int status;
    };
    // Limits are counted in characters, so 100 two-byte characters pass where 101 one-byte ones
    // fail. The tradingview_username is refused at 51 characters, and the avatar address at an
    // 18-character prefix plus 2048. The same display name limit holds through a PATCH on the
    // table.
    const Case cases[] = {
        {"a 100-character name", "POST", "rpc/update_my_profile", R"({"p_display_name":")" + name_100 + R"("})", 200},
        {"100 accented characters", "POST", "rpc/update_my_profile", R"({"p_display_name":")" + accented + R"("})",
         200},
        {"a 101-character name", "POST", "rpc/update_my_profile", R"({"p_display_name":")" + name_101 + R"("})", 400},
        {"a long TradingView name", "POST", "rpc/update_my_profile",
         R"({"p_tradingview_username":")" + std::string(51, 't') + R"("})", 400},
        {"a long avatar address", "POST", "rpc/update_my_profile",
         R"({"p_avatar_url":"https://x.example/)" + std::string(2048, 'a') + R"("})", 400},
        {"a long name through the table", "PATCH", "profiles?user_id=eq." + ann.id,
         R"({"display_name":")" + name_101 + R"("})", 400},
        {"a fitting name through the table", "PATCH", "profiles?user_id=eq." + ann.id, R"({"display_name":"Ann"})",
         204},
    };
    for (const auto& c : cases) {
        const auto r = call(c.method, c.target, c.body, ann.token);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // Each refused case must also carry the SQLSTATE code for text too long for its column.
        if (c.status == 400) expect_error(r, 400, "22001");
    }
    // The last accepted case set "Ann", and no refused case got its value stored afterwards.
    EXPECT_EQ(sql("SELECT display_name FROM profiles WHERE user_id = '" + ann.id + "'")[0].at("display_name"), "Ann");

    // A long name at sign-up is cut to fit; the account keeps what it was given.
    const User long_name = add_user("long@example.com", R"({"display_name":")" + std::string(5000, 'L') + R"("})");
    EXPECT_EQ(
        text(sql("SELECT display_name FROM profiles WHERE user_id = '" + long_name.id + "'")[0].at("display_name")),
        std::string(100, 'L'));
}

TEST_F(Rest, ProfileProceduresActOnTheCallerOnly) {
    // Three users: Ann as the caller, Bob kept private, and Cat made public just below.
    const User ann = add_user("ann@example.com", R"({"display_name":"Ann"})");
    const User bob = add_user("bob@example.com", R"({"display_name":"Bob"})");
    const User cat = add_user("cat@example.com", R"({"display_name":"Cat"})");
    ASSERT_EQ(call("POST", "rpc/update_my_profile", R"({"p_is_public":true})", cat.token).status, 200);

    // get_my_profile: the caller's row, nothing for anonymous callers.
    const auto mine = body(call("POST", "rpc/get_my_profile", "{}", ann.token));
    ASSERT_EQ(mine.as_array().size(), 1u);
    const auto& profile = mine.as_array()[0].as_object();
    EXPECT_EQ(text(profile.at("user_id")), ann.id);
    EXPECT_EQ(text(profile.at("display_name")), "Ann");
    EXPECT_EQ(profile.at("is_public"), json::value(false));
    for (const char* key : {"id", "avatar_url", "created_at", "last_login", "tradingview_username"})
        EXPECT_TRUE(profile.contains(key)) << key;
    // An anonymous call with an empty body gets [] rather than an error.
    EXPECT_EQ(call("POST", "rpc/get_my_profile", "", "").body, "[]");
    // The procedure can also be reached by GET.
    EXPECT_EQ(text(body(call("GET", "rpc/get_my_profile", "", ann.token)).as_array()[0].at("user_id")), ann.id);

    // has_role: a signed-in user learns their own roles only (whether someone else is an
    // administrator is nobody's business); anonymous callers learn nothing; the server's own
    // callers may ask about anyone.
    grant(bob, "admin");
    // Builds the body from the account's id and the role name, so each line below differs only in
    // who asks about whom.
    auto has_role = [&](const User& who, const std::string& role, const std::string& bearer) {
        return call("POST", "rpc/has_role", R"({"_user_id":")" + who.id + R"(","_role":")" + role + R"("})", bearer);
    };
    // A user asking about themselves gets a plain true or false.
    EXPECT_EQ(has_role(bob, "admin", bob.token).body, "true");
    EXPECT_EQ(has_role(bob, "moderator", bob.token).body, "false");
    EXPECT_EQ(has_role(ann, "admin", ann.token).body, "false");
    // An anonymous caller gets false, not an error.
    EXPECT_EQ(has_role(bob, "admin", "").body, "false");
    // The server token may ask about anyone.
    EXPECT_EQ(has_role(bob, "admin", server_token()).body, "true");
    // Asking about someone else is refused with 42501. Bob holds admin, yet he is still refused
    // for Ann, so being an administrator does not widen this.
    expect_error(has_role(bob, "admin", ann.token), 403, "42501");
    expect_error(has_role(ann, "user", bob.token), 403, "42501");
    // Arguments given in the query string follow the same rules.
    EXPECT_EQ(call("GET", "rpc/has_role?_user_id=" + bob.id + "&_role=admin", "", bob.token).body, "true");
    expect_error(call("GET", "rpc/has_role?_user_id=" + bob.id + "&_role=admin", "", ann.token), 403, "42501");

    // update_last_login: only the caller's row, whatever id is passed.
    const auto login = call("POST", "rpc/update_last_login", R"({"_user_id":")" + bob.id + R"("})", ann.token);
    EXPECT_EQ(login.status, 204);
    EXPECT_TRUE(login.body.empty());
    EXPECT_FALSE(sql("SELECT last_login FROM profiles WHERE user_id = '" + ann.id + "'")[0].at("last_login").is_null());
    EXPECT_TRUE(sql("SELECT last_login FROM profiles WHERE user_id = '" + bob.id + "'")[0].at("last_login").is_null());
    // An anonymous call is refused, and Bob's last_login stays null.
    expect_error(call("POST", "rpc/update_last_login", R"({"_user_id":")" + bob.id + R"("})", ""), 401, "42501");
    EXPECT_TRUE(sql("SELECT last_login FROM profiles WHERE user_id = '" + bob.id + "'")[0].at("last_login").is_null());

    // get_profiles_for_users: public profiles and the caller's own, in the order asked, no e-mail.
    const std::string ids = R"(["a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",")" + cat.id + R"(",")" + bob.id + R"(",")" +
                            ann.id + R"(",")" + cat.id + R"("])";
    // For Ann: Cat (public) and Ann (herself), in the order asked, with Cat listed once and Bob
    // and the unknown id left out. Only user_id, display_name and avatar_url are returned.
    const auto as_ann =
        body(call("POST", "rpc/get_profiles_for_users", R"({"_user_ids":)" + ids + R"(,"_limit":50})", ann.token));
    EXPECT_EQ(as_ann,
              json::parse(R"([{"user_id":")" + cat.id + R"(","display_name":"Cat","avatar_url":null},{"user_id":")" +
                          ann.id + R"(","display_name":"Ann","avatar_url":null}])"));
    // _limit caps the number of rows returned, here to one.
    const auto limited =
        body(call("POST", "rpc/get_profiles_for_users", R"({"_user_ids":)" + ids + R"(,"_limit":1})", ann.token));
    EXPECT_EQ(limited.as_array().size(), 1u);
    // For Bob, his own private row now counts, giving Cat then Bob.
    const auto as_bob =
        body(call("POST", "rpc/get_profiles_for_users", R"({"_user_ids":)" + ids + R"(,"_limit":500})", bob.token));
    EXPECT_EQ(as_bob.as_array().size(), 2u);
    EXPECT_EQ(text(as_bob.as_array()[1].at("user_id")), bob.id);
    // An empty id list gives an empty array.
    EXPECT_EQ(body(call("POST", "rpc/get_profiles_for_users", R"({"_user_ids":[],"_limit":5})", ann.token)),
              json::array{});
}

TEST_F(Rest, ProfileUpdatesChangeOnlyTheParametersGiven) {
    const User ann = add_user("ann@example.com", R"({"display_name":"Ann"})");
    const User bob = add_user("bob@example.com", R"({"display_name":"Bob"})");
    take_changes();
    // update_my_profile answers with the updated row as one object, which is why row.at is used
    // directly.
    auto update = [&](const std::string& args) {
        const auto r = call("POST", "rpc/update_my_profile", args, ann.token);
        EXPECT_EQ(r.status, 200) << r.body;
        return body(r);
    };
    // Sets three fields at once, and the answer shows the caller's own user_id.
    auto row = update(
        R"({"p_display_name":"Ann A.","p_avatar_url":"https://example.com/a.png","p_tradingview_username":"anntv"})");
    EXPECT_EQ(text(row.at("display_name")), "Ann A.");
    EXPECT_EQ(text(row.at("user_id")), ann.id);

    // Not given: untouched.
    row = update(R"({"p_is_public":true})");
    EXPECT_EQ(row.at("is_public"), json::value(true));
    EXPECT_EQ(text(row.at("display_name")), "Ann A.");
    EXPECT_EQ(text(row.at("avatar_url")), "https://example.com/a.png");
    EXPECT_EQ(text(row.at("tradingview_username")), "anntv");

    // Given as null: cleared.
    row = update(R"({"p_tradingview_username":null})");
    EXPECT_EQ(row.at("tradingview_username"), json::value(nullptr));
    EXPECT_EQ(text(row.at("display_name")), "Ann A.");
    EXPECT_EQ(row.at("is_public"), json::value(true));

    // A string for the boolean, as the platform accepts it.
    row = update(R"({"p_is_public":"false"})");
    EXPECT_EQ(row.at("is_public"), json::value(false));

    // Bob's row was never reached by Ann's updates.
    EXPECT_EQ(text(sql("SELECT display_name FROM profiles WHERE user_id = '" + bob.id + "'")[0].at("display_name")),
              "Bob");
    // One change per update call. The third, at index 2, is the one that cleared the username.
    const auto changes = take_changes();
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[2].type, "UPDATE");
    EXPECT_EQ(text(changes[2].old_record.at("tradingview_username")), "anntv");
    EXPECT_EQ(changes[2].record.at("tradingview_username"), json::value(nullptr));

    // An anonymous update is refused with 401, and Ann's name is unchanged.
    expect_error(call("POST", "rpc/update_my_profile", R"({"p_display_name":"anon"})", ""), 401, "42501");
    EXPECT_EQ(text(sql("SELECT display_name FROM profiles WHERE user_id = '" + ann.id + "'")[0].at("display_name")),
              "Ann A.");
}
