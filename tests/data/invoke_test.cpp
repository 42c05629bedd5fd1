/*
 * Checks the authenticated function-call path against an embedded backend. InvokeFixture registers
 * four functions before start(), then drives invoke_with_auth, the FunctionCaller reached through
 * data->functions(), detail::guard_invocation and fetch_session. Each of these answers through a
 * callback, and the fixture's helpers wait on the event loop for it, so assertions run after the
 * answer arrives or the wait gives up. Cases cover anonymous and signed-in callers, JSON and
 * plain-text failures, and exceptions turned into error answers.
 */
#include "app/data/invoke.hpp"

#include "base/log.hpp"
#include "data_fixture.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zv;
using namespace zv::app;
namespace json = boost::json;

namespace {

struct InvokeFixture : zv::testing::DataFixture {
    InvokeFixture() {
        // Echoes the request body, the caller's user id and whether the caller is signed in, so
        // tests can see which identity actually reached the server.
        backend.server().functions().add("whoami", [](const backend::FunctionCall& c,
                                                      backend::FunctionRegistry::Reply reply) {
            reply(backend::FunctionResponse::json(
                200, json::object{{"got", c.body}, {"user", c.caller.user_id}, {"signed_in", c.caller.signed_in()}}));
        });
        add_function("broken", 500, json::object{{"error", "Upstream data provider failed"}});
        add_function("picky", 400, json::object{{"error", "Unknown symbol ZZZZ"}});
        // Answers with a non-JSON body, so no error text can be read from it and the request's
        // failure_message has to be used.
        backend.server().functions().add(
            "plain-fail", [](const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
                reply(backend::FunctionResponse{.status = 502, .content_type = "text/plain", .body = "bad gateway"});
            });
        // Registration happens before start() so every function exists from the first call.
        start();
    }

    CallResult call(std::string_view name, InvokeOptions options = {}) {
        std::optional<CallResult> r;
        invoke_with_auth(*client, name, std::move(options), [&](CallResult x) { r = std::move(x); });
        // If the callback never fires, the failed EXPECT is recorded and an empty CallResult is
        // returned, so the test fails on its assertions instead of crashing.
        EXPECT_TRUE(wait([&] { return r.has_value(); }));
        return r.value_or(CallResult{});
    }

    Result<FunctionAnswer> call_url(FunctionRequest request) {
        std::optional<Result<FunctionAnswer>> r;
        data->functions().call(std::move(request), [&](Result<FunctionAnswer> x) { r = std::move(x); });
        EXPECT_TRUE(wait([&] { return r.has_value(); }));
        return r.value_or(fail("no answer"));
    }
};

}  // namespace

TEST(InvokeWithAuth, WithoutSessionAndFailedRefreshCallsWithThePublicKey) {
    InvokeFixture f;
    log::Capture seen;
    auto r = f.call("whoami", {.body = json::object{{"symbol", "AAPL"}}});
    // Without a session the call is logged and still sent, arriving anonymous rather than failing.
    EXPECT_TRUE(seen.contains("[invokeWithAuth] No valid session for whoami"));
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.data.at("got").at("symbol"), "AAPL");
    EXPECT_FALSE(r.data.at("signed_in").as_bool());
}

TEST(InvokeWithAuth, SignedInCallsCarryTheUsersTokenWhateverHeadersTheCallerAdds) {
    InvokeFixture f;
    f.sign_in();
    log::Capture seen;
    // A forged Authorization header from the caller does not replace the session token: the server
    // still sees the signed-in user.
    auto r = f.call("whoami", {.headers = {{"Authorization", "Bearer forged"}, {"X-Client", "zorvane"}}});
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_TRUE(r.data.at("signed_in").as_bool());
    EXPECT_EQ(r.data.at("user").as_string(), f.client->session()->user.id);
    EXPECT_FALSE(seen.contains("No valid session"));
}

TEST(InvokeWithAuth, AFailedCallAnswersErrorWithoutData) {
    InvokeFixture f;
    auto r = f.call("broken");
    ASSERT_TRUE(r.error);
    // The body's error text is carried into the message, and the HTTP status stays readable beside
    // it.
    EXPECT_NE(r.error->find("Upstream data provider failed"), std::string::npos);
    EXPECT_TRUE(r.data.is_null());
    EXPECT_EQ(r.status, 500);
}

TEST(InvokeWithAuth, AnExceptionBecomesAnErrorAnswerAndIsNeverThrown) {
    log::Capture seen;
    struct Case {
        std::function<void(const std::function<void(CallResult)>&)> work;
        std::string error;
    };
    const Case cases[] = {
        {[](const auto&) { throw std::runtime_error("socket exploded"); }, "socket exploded"},
        {[](const auto&) { throw 42; }, "Unknown error"},
    };
    for (const auto& c : cases) {
        std::vector<CallResult> answers;
        // The first case throws a std exception whose what() becomes the error; the second throws
        // an int, which carries no message and maps to Unknown error.
        EXPECT_NO_THROW(detail::guard_invocation("fetch-fred-rates", c.work,
                                                 [&](CallResult r) { answers.push_back(std::move(r)); }));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].error, c.error);
        EXPECT_TRUE(answers[0].data.is_null());
    }
    // Only the std exception case writes this line, and it appears exactly once across both
    // passes.
    EXPECT_EQ(seen.count("[invokeWithAuth] Error invoking fetch-fred-rates: socket exploded"), 1u);

    // A step that answered before throwing does not answer twice; a throwing caller is contained.
    int answers = 0;
    detail::guard_invocation(
        "x",
        [](const auto& answer) {
            answer(CallResult{});
            throw std::runtime_error("late");
        },
        [&](CallResult) { ++answers; });
    // The answer given before the throw counts; the later exception does not produce a second one.
    EXPECT_EQ(answers, 1);
    EXPECT_NO_THROW(detail::guard_invocation(
        "x", [](const auto& answer) { answer(CallResult{}); },
        [](CallResult) { throw std::logic_error("caller bug"); }));
}

TEST(FunctionCaller, NeedsASessionAndTurnsFailuresIntoTheirMessages) {
    InvokeFixture f;
    // Without a session the caller refuses before reaching the server and reports Not
    // authenticated.
    auto anonymous = f.call_url({.name_and_query = "whoami"});
    ASSERT_FALSE(anonymous);
    EXPECT_EQ(anonymous.error().message, "Not authenticated");

    f.sign_in();
    auto ok = f.call_url({.name_and_query = "whoami?symbol=SPY", .body = json::object{{"q", 1}}});
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->status, 200);
    EXPECT_TRUE(ok->json().at("signed_in").as_bool());
    EXPECT_EQ(ok->json().at("got").at("q"), 1);

    struct Case {
        std::string name;
        std::string message;
        int status;
    };
    const Case cases[] = {{"picky", "Unknown symbol ZZZZ", 400}, {"plain-fail", "Stream failed", 502}};
    for (const auto& c : cases) {
        // For picky, the JSON error text wins over failure_message; plain-fail's text body has
        // none, so failure_message is used. Both keep their HTTP status.
        auto r = f.call_url({.name_and_query = c.name, .failure_message = "Stream failed"});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().status, c.status);
    }
}

TEST(FetchSession, GivesTheSessionOrNoneAfterOneRefresh) {
    InvokeFixture f;
    std::optional<bool> had;
    fetch_session(*f.client, [&](const Session* s) { had = s != nullptr; });
    ASSERT_TRUE(f.wait([&] { return had.has_value(); }));
    EXPECT_FALSE(*had);
    f.sign_in();
    had.reset();
    fetch_session(*f.client, [&](const Session* s) { had = s && !s->access_token.empty(); });
    // Read without waiting: with a live session the callback is expected to run before
    // fetch_session returns.
    EXPECT_TRUE(had.value_or(false));
}
