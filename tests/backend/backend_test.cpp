/*
 * Tests the JWT signer and verifier, the database wrapper's migrations and value binding, and a
 * live backend driven through the fixture. The JWT test signs claims with a 32-byte key, then
 * checks them against a caller-supplied clock value and a set of altered tokens. The Db tests each
 * use a fresh in-memory database. The Backend tests register a function before start(), call it
 * with and without the public key, and restart the server on the same data folder. The last test
 * runs concurrent sign-ups and stops the backend while some may still be in flight.
 */
#include "backend/backend.hpp"

#include "backend/db.hpp"
#include "backend/jwt.hpp"
#include "backend_fixture.hpp"

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::backend;
namespace json = boost::json;

TEST(Jwt, SignedTokensVerifyAndTamperedOrExpiredOnesDoNot) {
    const std::string key(32, 'k');
    // exp is 2000, so verifying at time 1000 is inside the lifetime.
    const std::string token = jwt_sign({{"sub", "u1"}, {"role", "authenticated"}, {"exp", 2000}}, key);
    auto ok = jwt_verify(token, key, 1000);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->at("sub").as_string(), "u1");

    // The clock value equals exp here, and the expected error shows a token is already rejected at
    // its exp second.
    EXPECT_EQ(jwt_verify(token, key, 2000).error().message, "JWT expired");
    EXPECT_FALSE(jwt_verify(token, std::string(32, 'x'), 1000));

    // The same claims with the algorithm switched off, a changed body, or pieces missing.
    const auto dot1 = token.find('.'), dot2 = token.rfind('.');
    const std::string none_header = base64url_encode(R"({"alg":"none","typ":"JWT"})");
    const std::string forged_body = base64url_encode(R"({"sub":"admin","role":"service_role","exp":9999})");
    // The cases are: the header swapped to alg none with an empty signature; a forged body that
    // keeps the original signature; the signature dropped; three parts that are not a real token;
    // an empty string; and an extra fourth part.
    for (const std::string& bad : {none_header + token.substr(dot1, dot2 - dot1) + ".",
                                   token.substr(0, dot1 + 1) + forged_body + token.substr(dot2), token.substr(0, dot2),
                                   std::string("a.b.c"), std::string(""), token + ".x"}) {
        EXPECT_FALSE(jwt_verify(bad, key, 1000)) << bad;
    }
}

TEST(Db, MigrationsApplyOnceInOrderAndAFailingOneChangesNothing) {
    auto db = Db::open_in_memory();
    ASSERT_TRUE(db);
    // Listed out of order: the insert into t only succeeds if version 1 runs first, so migrate
    // must sort by version. It returns the count applied, and 0 on the repeat because both are
    // recorded.
    const Migration first[] = {
        {2, "second", "INSERT INTO t (v) VALUES ('two');"},
        {1, "first", "CREATE TABLE t (v TEXT NOT NULL);"},
    };
    EXPECT_EQ(*db->migrate(first), 2);
    EXPECT_EQ(*db->migrate(first), 0);

    const Migration broken[] = {
        first[0],
        first[1],
        {3, "half", "INSERT INTO t (v) VALUES ('three'); INSERT INTO missing VALUES (1);"},
    };
    auto r = db->migrate(broken);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("Migration 3 (half) failed"), std::string::npos);
    auto count = db->prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(*count->step());
    EXPECT_EQ(count->integer(0), 1);  // the half-done migration was rolled back

    // Two migrations sharing version 5 are rejected.
    const Migration twins[] = {{5, "a", "SELECT 1;"}, {5, "b", "SELECT 2;"}};
    EXPECT_FALSE(db->migrate(twins));
}

TEST(Db, ValuesAreBoundNeverSpliced) {
    auto db = Db::open_in_memory();
    ASSERT_TRUE(db->exec("CREATE TABLE notes (body TEXT)"));
    // If the text were spliced into the SQL, it would close the string and drop the table; bound,
    // it comes back unchanged.
    const std::string hostile = "x'); DROP TABLE notes; --";
    auto ins = db->prepare("INSERT INTO notes (body) VALUES (?)");
    ins->bind(1, hostile);
    ASSERT_TRUE(ins->run());
    auto sel = db->prepare("SELECT body FROM notes");
    auto rows = rows_as_json(*sel);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).at("body").as_string(), hostile);
}

TEST(Backend, KeysAreMadeOnceOwnerOnlyAndRequiredOnEveryRequest) {
    zv::testing::BackendFixture f;
    f.server().functions().add("echo", [](const FunctionCall& c, FunctionRegistry::Reply reply) {
        reply(FunctionResponse::json(200, json::object{{"got", c.body}, {"signed_in", c.caller.signed_in()}}));
    });
    f.start();
    const auto key_file = f.dir() / "backend" / "backend-keys.json";
    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    // Only the owner may read or write the key file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string anon = f.server().anon_key();

    auto echo = f.call("POST", "/functions/v1/echo", R"({"symbol":"AAPL"})");
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(zv::testing::BackendFixture::json(echo).at("got").at("symbol").as_string(), "AAPL");

    zv::testing::HttpClient raw(f.server().port());
    auto no_key = raw.request("POST", "/functions/v1/echo", {}, "{}");
    EXPECT_EQ(no_key.status, 401);
    EXPECT_NE(no_key.body.find("No API key found in request"), std::string::npos);
    // A token-shaped value that is not this server's key gets a different message than a missing
    // key.
    auto foreign = raw.request("POST", "/functions/v1/echo", {{"apikey", "eyJhbGciOiJIUzI1NiJ9.e30.x"}}, "{}");
    EXPECT_EQ(foreign.status, 401);
    EXPECT_NE(foreign.body.find("Invalid API key"), std::string::npos);
    // A valid apikey does not help when the bearer token fails verification.
    auto bad_bearer = f.call("POST", "/functions/v1/echo", "{}", "not-a-token");
    EXPECT_EQ(bad_bearer.status, 401);

    auto missing = f.call("POST", "/functions/v1/nope", "{}");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(zv::testing::BackendFixture::json(missing).at("message").as_string(), "Requested function was not found");
    EXPECT_EQ(f.call("GET", "/elsewhere").status, 404);

    // A restart keeps the keys: tokens handed out before stay valid.
    f.server().stop();
    f.start();
    EXPECT_EQ(f.server().anon_key(), anon);
}

// Passwords are hashed on workers: several sign-ups at once all get their accounts, and a
// backend stopped while some are still hashing shuts down cleanly.
TEST(Backend, PasswordWorkRunsOffTheLoopAndStopsCleanly) {
    zv::testing::BackendFixture f;
    f.start();
    const auto sign_up = [&](int i) {
        return f.call("POST", "/auth/v1/signup",
                      json::serialize(json::object{{"email", "user" + std::to_string(i) + "@example.com"},
                                                   {"password", "secret-" + std::to_string(i)}}));
    };
    std::vector<std::thread> clients;
    std::atomic<int> created{0};
    // Four sign-ups race, and each must still get its account.
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&, i] {
            if (sign_up(i).status == 200) ++created;
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(created, 4);
    auto in =
        f.call("POST", "/auth/v1/token?grant_type=password", R"({"email":"user2@example.com","password":"secret-2"})");
    EXPECT_EQ(in.status, 200) << in.body;

    // Stop while requests are hashing: each gets an answer or a closed connection, nothing hangs.
    clients.clear();
    std::atomic<int> finished{0};
    for (int i = 10; i < 16; ++i)
        clients.emplace_back([&, i] {
            // A connection closed by stop() surfaces as an exception. It is swallowed so that each
            // thread still counts itself.
            try {
                (void)sign_up(i);
            } catch (const std::exception&) {}
            ++finished;
        });
    // The pause lets requests reach the server before stop(), though nothing guarantees any are
    // mid-hash.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    f.server().stop();
    for (auto& t : clients) t.join();
    EXPECT_EQ(finished, 6);
}
