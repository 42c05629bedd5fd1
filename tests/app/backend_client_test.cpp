#include "app/backend_client.hpp"

#include "app/local_store.hpp"
#include "backend/backend_fixture.hpp"
#include "net/event_loop.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// The real backend on loopback and the client on a loop driven by the test thread.
struct ClientFixture {
    zv::testing::BackendFixture backend;
    net::EventLoop loop;
    zv::testing::TempDir dir;
    LocalStore store = LocalStore::open(dir.path() / "local.json");
    std::unique_ptr<BackendClient> client;

    ClientFixture() {
        backend.server().functions().add("echo", [](const backend::FunctionCall& c, backend::FunctionRegistry::Reply reply) {
            reply(backend::FunctionResponse::json(200, json::object{{"got", c.body}, {"signed_in", c.caller.signed_in()}}));
        });
        backend.server().functions().add("broken", [](const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
            reply(backend::FunctionResponse::error(500, "Upstream data provider failed"));
        });
        backend.start();
        client = std::make_unique<BackendClient>(loop, loop.clock(), store,
                                                 BackendConfig{.base_url = backend.server().base_url() + "/", .anon_key = backend.server().anon_key()});
    }

    template <class T>
    T wait(std::optional<T>& slot) {
        EXPECT_TRUE(loop.run_until([&] { return slot.has_value(); }, 10s));
        return std::move(*slot);
    }
};

}  // namespace

TEST(BackendClient, InvokeAnswersDataOrErrorAndNeverThrows) {
    ClientFixture f;
    std::optional<CallResult> r;
    f.client->invoke("echo", json::object{{"symbol", "AAPL"}}, [&](CallResult x) { r = std::move(x); });
    auto ok = f.wait(r);
    ASSERT_FALSE(ok.error);
    EXPECT_EQ(ok.data.at("got").at("symbol").as_string(), "AAPL");
    EXPECT_FALSE(ok.data.at("signed_in").as_bool());

    r.reset();
    f.client->invoke("broken", nullptr, [&](CallResult x) { r = std::move(x); });
    auto failed = f.wait(r);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(failed.error->find("Upstream data provider failed"), std::string::npos);
    EXPECT_TRUE(failed.data.is_null());

    r.reset();
    f.client->invoke("no-such-function", nullptr, [&](CallResult x) { r = std::move(x); });
    EXPECT_EQ(f.wait(r).status, 404);

    // A backend that is not there is an error result too.
    BackendClient nowhere(f.loop, f.loop.clock(), f.store, {.base_url = "http://127.0.0.1:1", .anon_key = "k"});
    r.reset();
    nowhere.invoke("echo", nullptr, [&](CallResult x) { r = std::move(x); });
    auto unreachable = f.wait(r);
    ASSERT_TRUE(unreachable.error);
    EXPECT_EQ(unreachable.status, 0);
}

TEST(BackendClient, QueriesUseTheRestSyntaxWithEncodedValues) {
    ClientFixture f;
    auto q = f.client->from("stock_prices");
    q.select("symbol,updated_at").eq("symbol", "BRK.B&x=1").in("sector", {"Tech", "Oil, Gas", "a\"b"}).order("updated_at", false).limit(3);
    EXPECT_EQ(q.query_string(),
              "select=symbol%2Cupdated_at&symbol=eq.BRK.B%26x%3D1&sector=in.%28Tech%2C%22Oil%2C%20Gas%22%2C%22a%5C%22b%22%29"
              "&order=updated_at.desc&limit=3");
}

TEST(BackendClient, SessionStorageKeyFollowsTheHost) {
    ClientFixture f;
    EXPECT_EQ(f.client->storage_key(), "sb-127-auth-token");
    BackendClient hosted(f.loop, f.loop.clock(), f.store, {.base_url = "https://abcdefgh.supabase.co", .anon_key = "k"});
    EXPECT_EQ(hosted.storage_key(), "sb-abcdefgh-auth-token");
}

TEST(BackendClient, ErrorMessagesComeFromAnyOfThePlatformShapes) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})", "Invalid login credentials"},
        {403, R"({"code":"42501","message":"permission denied for table x","details":null,"hint":null})", "permission denied for table x"},
        {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})", "Invalid Refresh Token"},
        {500, R"({"error":"boom"})", "boom"},
        {502, "<html>bad gateway</html>", "Request failed with status 502"},
    };
    for (const auto& c : cases) EXPECT_EQ(backend_error_message(c.status, c.body), c.message);
}

TEST(BackendClient, SessionFromAnAddressFragmentNeedsTokensAndReportsErrors) {
    ClientFixture f;
    std::optional<Result<Session>> r;
    f.client->set_session_from_fragment("#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired",
                                        [&](Result<Session> s) { r = std::move(s); });
    auto expired = f.wait(r);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().message, "Email link is invalid or has expired");
    r.reset();
    f.client->set_session_from_fragment("#type=recovery", [&](Result<Session> s) { r = std::move(s); });
    EXPECT_FALSE(f.wait(r));
    EXPECT_FALSE(f.client->session());
}
