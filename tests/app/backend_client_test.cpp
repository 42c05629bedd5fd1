/*
 * Exercises BackendClient against a real backend on loopback, with the client's event loop pumped
 * by the test thread. Each asynchronous call stores its callback result in an optional, and the
 * fixture's wait runs the loop until that slot is filled. The tests cover function calls, query
 * strings, error messages, session fragments from mailed links, account flows with token rotation,
 * timed refresh on a virtual clock, and file storage. Mail sent by the backend is read from its
 * outbox and followed like a browser.
 */
#include "app/backend_client.hpp"

#include "app/local_store.hpp"
#include "backend/backend_fixture.hpp"
#include "net/event_loop.hpp"
#include "net/http_server.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// The real backend on loopback and the client on a loop driven by the test thread.
const std::string site = "http://127.0.0.1:5173";

// The site URL is the one redirect target the backend accepts, so mailed links can lead back to
// it.
backend::BackendOptions site_options() {
    backend::BackendOptions o;
    o.site_urls = {site};
    return o;
}

// Members are built in declaration order, so the backend, loop and store exist before the client.
// The client is declared last and is destroyed first, before the loop and store it was handed.
struct ClientFixture {
    zv::testing::BackendFixture backend{site_options()};
    net::EventLoop loop;
    zv::testing::TempDir dir;
    LocalStore store = LocalStore::open(dir.path() / "local.json");
    std::unique_ptr<BackendClient> client;

    ClientFixture() {
        // Both functions are registered before the backend starts. "echo" returns the request body
        // and whether the caller had a session.
        backend.server().functions().add(
            "echo", [](const backend::FunctionCall& c, backend::FunctionRegistry::Reply reply) {
                reply(backend::FunctionResponse::json(
                    200, json::object{{"got", c.body}, {"signed_in", c.caller.signed_in()}}));
            });
        backend.server().functions().add(
            "broken", [](const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
                reply(backend::FunctionResponse::error(500, "Upstream data provider failed"));
            });
        backend.start();
        // The client is made after start, once the backend's address is known, and the trailing
        // slash shows the client accepts one.
        client = std::make_unique<BackendClient>(
            loop, loop.clock(), store,
            BackendConfig{.base_url = backend.server().base_url() + "/", .anon_key = backend.server().anon_key()});
    }

    template <class T>
    T wait(std::optional<T>& slot) {
        // Runs the loop until the callback has filled the slot or 10 seconds pass, then moves the
        // value out.
        EXPECT_TRUE(loop.run_until([&] { return slot.has_value(); }, 10s));
        return std::move(*slot);
    }

    // Blocking forms of the client's calls, for flows of several steps.
    Result<Session> sign_up(const std::string& email, const std::string& password) {
        std::optional<Result<Session>> r;
        client->sign_up(email, password, json::object{}, [&](Result<Session> s) { r = std::move(s); });
        return wait(r);
    }
    Result<Session> sign_in(const std::string& email, const std::string& password) {
        std::optional<Result<Session>> r;
        client->sign_in_with_password(email, password, [&](Result<Session> s) { r = std::move(s); });
        return wait(r);
    }
    Result<Session> from_fragment(const std::string& fragment) {
        std::optional<Result<Session>> r;
        client->set_session_from_fragment(fragment, [&](Result<Session> s) { r = std::move(s); });
        return wait(r);
    }
    Result<void> done(const std::function<void(BackendClient::Done)>& call) {
        std::optional<Result<void>> r;
        call([&](Result<void> x) { r = std::move(x); });
        return wait(r);
    }
    /// Follows the link of the only new mail the way a browser would; answers the address
    /// fragment the backend redirected to.
    std::string follow_newest_mail(std::size_t count) {
        const auto files = backend.outbox();
        EXPECT_EQ(files.size(), count);
        if (files.size() != count) return {};
        zv::testing::HttpClient browser(backend.server().port());
        auto landed = browser.get(backend.link_target(zv::testing::BackendFixture::read_file(files.back())));
        EXPECT_EQ(landed.status, 303) << landed.body;
        const auto location = landed.header("location");
        return location.substr(std::min(location.find('#'), location.size()));
    }
    /// A raw refresh-token grant, as a second client holding the same token would send it.
    int refresh_status(const std::string& refresh_token) {
        // A 400 answer here means the backend no longer accepts that refresh token.
        return backend
            .call("POST", "/auth/v1/token?grant_type=refresh_token",
                  json::serialize(json::object{{"refresh_token", refresh_token}}))
            .status;
    }
};

}  // namespace

// Covers success, a function's own error, an unknown function and no backend at all. In each case
// the callback gets a CallResult with status and error set.
TEST(BackendClient, InvokeAnswersDataOrErrorAndNeverThrows) {
    ClientFixture f;
    std::optional<CallResult> r;
    f.client->invoke("echo", json::object{{"symbol", "AAPL"}}, [&](CallResult x) { r = std::move(x); });
    auto ok = f.wait(r);
    ASSERT_FALSE(ok.error);
    EXPECT_EQ(ok.data.at("got").at("symbol").as_string(), "AAPL");
    // No one has signed in yet, so the call goes out without a user session.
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
    // Each filter is built from a table query and turned into a query string.
    auto q = f.client->from("stock_prices");
    q.select("symbol,updated_at")
        .eq("symbol", "BRK.B&x=1")
        .in("sector", {"Tech", "Oil, Gas", "a\"b"})
        .order("updated_at", false)
        .limit(3);
    // Every value is percent-encoded. In-list items that hold a comma or a quote are first wrapped
    // in double quotes, with inner quotes backslash-escaped: "Oil, Gas" becomes
    // %22Oil%2C%20Gas%22, while Tech stays bare. order with false becomes ".desc".
    EXPECT_EQ(
        q.query_string(),
        "select=symbol%2Cupdated_at&symbol=eq.BRK.B%26x%3D1&sector=in.%28Tech%2C%22Oil%2C%20Gas%22%2C%22a%5C%22b%22%29"
        "&order=updated_at.desc&limit=3");
}

TEST(BackendClient, SessionStorageKeyFollowsTheHost) {
    ClientFixture f;
    EXPECT_EQ(f.client->storage_key(), "sb-127-auth-token");
    BackendClient hosted(f.loop, f.loop.clock(), f.store,
                         {.base_url = "https://abcdefgh.supabase.co", .anon_key = "k"});
    EXPECT_EQ(hosted.storage_key(), "sb-abcdefgh-auth-token");
}

TEST(BackendClient, ErrorMessagesComeFromAnyOfThePlatformShapes) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})",
         "Invalid login credentials"},
        {403, R"({"code":"42501","message":"permission denied for table x","details":null,"hint":null})",
         "permission denied for table x"},
        {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})", "Invalid Refresh Token"},
        {500, R"({"error":"boom"})", "boom"},
        {502, "<html>bad gateway</html>", "Request failed with status 502"},
    };
    // The message comes from whichever field the body has, here msg, message, error_description or
    // error. A body that is not JSON falls back to a generic text with the status.
    for (const auto& c : cases) EXPECT_EQ(backend_error_message(c.status, c.body), c.message);
}

// A fragment either carries tokens, from which a session is made, or error fields, which become
// the failure. Anything else fails and leaves no session.
TEST(BackendClient, SessionFromAnAddressFragmentNeedsTokensAndReportsErrors) {
    ClientFixture f;
    std::optional<Result<Session>> r;
    f.client->set_session_from_fragment(
        "#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired",
        [&](Result<Session> s) { r = std::move(s); });
    auto expired = f.wait(r);
    ASSERT_FALSE(expired);
    // The description is form-decoded, so each '+' becomes a space.
    EXPECT_EQ(expired.error().message, "Email link is invalid or has expired");
    r.reset();
    f.client->set_session_from_fragment("#type=recovery", [&](Result<Session> s) { r = std::move(s); });
    EXPECT_FALSE(f.wait(r));
    EXPECT_FALSE(f.client->session());

    // Figures that cannot be read are a clear error, never an exception or a guess.
    struct Case {
        std::string fragment;
        std::string message;
    };
    // A non-number, a negative count, a value too large to hold and trailing letters are all
    // refused with a message naming the field.
    const Case unreadable[] = {
        {"access_token=a&refresh_token=b&expires_in=zzz", "The sign-in address has an unreadable expires_in"},
        {"access_token=a&refresh_token=b&expires_in=-5", "The sign-in address has an unreadable expires_in"},
        {"access_token=a&refresh_token=b&expires_at=99999999999999999999999",
         "The sign-in address has an unreadable expires_at"},
        {"access_token=a&refresh_token=b&expires_at=12abc", "The sign-in address has an unreadable expires_at"},
    };
    for (const auto& c : unreadable) {
        r.reset();
        f.client->set_session_from_fragment(c.fragment, [&](Result<Session> s) { r = std::move(s); });
        auto bad = f.wait(r);
        ASSERT_FALSE(bad) << c.fragment;
        EXPECT_EQ(bad.error().message, c.message);
        EXPECT_FALSE(f.client->session());
    }
}

// The mailed links' way back goes where the hosted platform reads it (redirect_to in the
// query; the body's copy is for older servers), with the flow's code challenge in the body.
TEST(BackendClient, MailedLinksSendTheirWayBackInTheQueryWithTheCodeChallenge) {
    net::EventLoop loop;
    struct Seen {
        std::string target;
        json::value body;
    };
    std::vector<Seen> seen;
    net::HttpServer server(loop, {}, [&](const net::HttpRequest& r, net::Exchange ex) {
        seen.push_back({r.target, json::parse(r.body)});
        ex.respond(net::HttpResponse::json(200, "{}"));
    });
    const auto port = server.start();
    ASSERT_TRUE(port);
    zv::testing::TempDir dir;
    LocalStore store = LocalStore::open(dir.path() / "local.json");
    BackendClient client(loop, loop.clock(), store,
                         {.base_url = "http://127.0.0.1:" + std::to_string(*port), .anon_key = "key"});
    const EmailLink link{.redirect_to = site + "/?flow=f1", .code_challenge = "abc-_123"};
    int answers = 0;
    client.sign_up("a@b.co", "secret1", nullptr, link, [&](Result<Session>) { ++answers; });
    client.sign_in_with_otp("a@b.co", link, [&](Result<void>) { ++answers; });
    client.reset_password_for_email("a@b.co", link, [&](Result<void>) { ++answers; });
    ASSERT_TRUE(loop.run_until([&] { return answers == 3; }, 10s));
    ASSERT_EQ(seen.size(), 3u);
    // The redirect is percent-encoded into the query, and its raw form is repeated in the body's
    // options.
    const std::string query = "?redirect_to=" + net::url_encode(link.redirect_to);
    const std::string paths[] = {"/auth/v1/signup", "/auth/v1/otp", "/auth/v1/recover"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].target, paths[i] + query);
        EXPECT_EQ(seen[i].body.at("code_challenge"), "abc-_123") << paths[i];
        EXPECT_EQ(seen[i].body.at("code_challenge_method"), "s256") << paths[i];
        EXPECT_EQ(seen[i].body.at("options").at("email_redirect_to").as_string(), link.redirect_to) << paths[i];
    }
    server.stop();
}

// The sub handle is kept in a named variable for the whole test, and events records every auth
// change by name.
TEST(BackendClient, AccountFlowsAgainstTheRealBackend) {
    ClientFixture f;
    std::vector<std::string> events;
    auto sub = f.client->on_auth_change([&](AuthEvent e, const Session*) { events.emplace_back(auth_event_name(e)); });

    // Sign-up signs in at once (confirmation is off); the session is kept under the host's key.
    auto created = f.sign_up("ana@example.com", "first-secret");
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->user.email, "ana@example.com");
    EXPECT_TRUE(f.store.get(f.client->storage_key()).has_value());

    // A wrong password is the platform's message; a taken address says so.
    auto wrong = f.sign_in("ana@example.com", "not-it");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "Invalid login credentials");
    // The second sign-up and the wrong password fire no events, which is why events holds only two
    // SIGNED_IN entries.
    auto taken = f.sign_up("ana@example.com", "other-secret");
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().message.find("already registered"), std::string::npos) << taken.error().message;

    // Refresh rotates: the old refresh token is spent.
    auto signed_in = f.sign_in("ana@example.com", "first-secret");
    ASSERT_TRUE(signed_in);
    const std::string old_refresh = signed_in->refresh_token;
    std::optional<Result<Session>> refreshed;
    f.client->refresh_session([&](Result<Session> s) { refreshed = std::move(s); });
    auto renewed = f.wait(refreshed);
    ASSERT_TRUE(renewed) << renewed.error().message;
    EXPECT_NE(renewed->refresh_token, old_refresh);
    // The token from before the refresh is refused when sent raw, which shows it was replaced
    // rather than kept.
    EXPECT_EQ(f.refresh_status(old_refresh), 400);

    // Sign-out ends the session here and on the backend.
    const std::string last_refresh = renewed->refresh_token;
    ASSERT_TRUE(f.done([&](auto cb) { f.client->sign_out(cb); }));
    EXPECT_FALSE(f.client->session());
    // Sign-out also removes the stored session from the local store.
    EXPECT_FALSE(f.store.get(f.client->storage_key()).has_value());
    EXPECT_EQ(f.refresh_status(last_refresh), 400);
    EXPECT_EQ(events, (std::vector<std::string>{"SIGNED_IN", "SIGNED_IN", "TOKEN_REFRESHED", "SIGNED_OUT"}));
}

// Signing up sends no mail, so the magic-link mail is the first in the outbox and the recovery
// mail the second.
TEST(BackendClient, MailedLinksSignInAndRecoverThePassword) {
    ClientFixture f;
    std::vector<std::string> events;
    auto sub = f.client->on_auth_change([&](AuthEvent e, const Session*) { events.emplace_back(auth_event_name(e)); });
    ASSERT_TRUE(f.sign_up("bo@example.com", "first-secret"));
    ASSERT_TRUE(f.done([&](auto cb) { f.client->sign_out(cb); }));

    // Magic link: the mail's link lands on the site with the session in the fragment.
    ASSERT_TRUE(
        f.done([&](auto cb) { f.client->sign_in_with_otp("bo@example.com", {.redirect_to = site + "/"}, cb); }));
    auto by_link = f.from_fragment(f.follow_newest_mail(1));
    ASSERT_TRUE(by_link) << by_link.error().message;
    EXPECT_EQ(by_link->user.email, "bo@example.com");
    ASSERT_TRUE(f.done([&](auto cb) { f.client->sign_out(cb); }));

    // Recovery: the link gives a recovery session, in which the password can be changed.
    ASSERT_TRUE(f.done([&](auto cb) {
        f.client->reset_password_for_email("bo@example.com", {.redirect_to = site + "/reset-password"}, cb);
    }));
    const std::string fragment = f.follow_newest_mail(2);
    EXPECT_NE(fragment.find("type=recovery"), std::string::npos);
    // A recovery fragment gives a session and fires PASSWORD_RECOVERY instead of SIGNED_IN.
    ASSERT_TRUE(f.from_fragment(fragment));
    EXPECT_EQ(events.back(), "PASSWORD_RECOVERY");
    std::optional<Result<AuthUser>> updated;
    // The backend refuses a five-character password with its minimum-length message, and the
    // session stays usable for the next try.
    f.client->update_user(json::object{{"password", "12345"}}, [&](Result<AuthUser> u) { updated = std::move(u); });
    auto weak = f.wait(updated);
    ASSERT_FALSE(weak);
    EXPECT_EQ(weak.error().message, "Password should be at least 6 characters.");
    updated.reset();
    f.client->update_user(json::object{{"password", "second-secret"}},
                          [&](Result<AuthUser> u) { updated = std::move(u); });
    ASSERT_TRUE(f.wait(updated));
    EXPECT_EQ(events.back(), "USER_UPDATED");
    EXPECT_FALSE(f.sign_in("bo@example.com", "first-secret"));
    EXPECT_TRUE(f.sign_in("bo@example.com", "second-secret"));
}

// Tokens last 150 seconds. The client's virtual clock starts at real time, so advancing it moves
// it toward the expiry the backend issued.
TEST(BackendClient, AutomaticRefreshRenewsASessionNearItsExpiry) {
    zv::testing::BackendFixture backend([] {
        auto o = site_options();
        o.access_token_seconds = 150;
        return o;
    }());
    backend.start();
    net::EventLoop loop;
    // The token's expiry comes from the backend's real clock; the client's clock starts there.
    base::VirtualClock clock(std::chrono::time_point_cast<base::Millis>(std::chrono::system_clock::now()));
    zv::testing::TempDir dir;
    LocalStore store = LocalStore::open(dir.path() / "local.json");
    BackendClient client(loop, clock, store,
                         {.base_url = backend.server().base_url(), .anon_key = backend.server().anon_key()});
    std::optional<Result<Session>> r;
    client.sign_up("cy@example.com", "first-secret", json::object{}, [&](Result<Session> s) { r = std::move(s); });
    ASSERT_TRUE(loop.run_until([&] { return r.has_value(); }, 10s));
    ASSERT_TRUE(*r);
    const std::string first = client.session()->refresh_token;

    std::vector<std::string> events;
    auto sub = client.on_auth_change([&](AuthEvent e, const Session*) { events.emplace_back(auth_event_name(e)); });
    client.start_auto_refresh();
    // 150 - 30 leaves about 120 seconds, still outside the refresh margin.
    clock.advance(std::chrono::seconds(30));  // about 120 s left: not yet within the margin
    loop.run_until([] { return false; }, 50ms);
    EXPECT_TRUE(events.empty());
    // About 60 seconds remain after 30 + 60, which is inside the margin, so one refresh fires.
    clock.advance(std::chrono::seconds(60));  // about 60 s left: refreshed
    ASSERT_TRUE(loop.run_until([&] { return !events.empty(); }, 10s));
    EXPECT_EQ(events, std::vector<std::string>{"TOKEN_REFRESHED"});
    EXPECT_NE(client.session()->refresh_token, first);

    client.stop_auto_refresh();
    EXPECT_FALSE(client.auto_refresh_running());
    // After stopping, even ten virtual minutes bring no further refresh.
    clock.advance(std::chrono::minutes(10));
    loop.run_until([] { return false; }, 50ms);
    EXPECT_EQ(events.size(), 1u);
}

TEST(BackendClient, StorageUploadsReadsAndRemovesOwnFiles) {
    ClientFixture f;
    auto me = f.sign_up("di@example.com", "first-secret");
    ASSERT_TRUE(me);
    auto avatars = f.client->storage("avatars");
    // The file starts with the PNG signature, so it passes the backend's content check that the
    // fake.png text fails.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0');
    // The first folder is the user's id, which the backend requires for uploads.
    const std::string path = me->user.id + "/my avatar.png";

    std::optional<Result<std::string>> key;
    avatars.upload(path, png, "image/png", false, [&](Result<std::string> k) { key = std::move(k); });
    auto stored = f.wait(key);
    ASSERT_TRUE(stored) << stored.error().message;
    // Upload answers with the stored key, which is the bucket name joined to the path.
    EXPECT_EQ(*stored, "avatars/" + path);

    // A public bucket's address needs no key: what an <img> loads.
    const std::string url = avatars.public_url(path);
    // The space in the file name is percent-encoded in the public address.
    EXPECT_EQ(url,
              f.backend.server().base_url() + "/storage/v1/object/public/avatars/" + me->user.id + "/my%20avatar.png");
    zv::testing::HttpClient browser(f.backend.server().port());
    auto fetched = browser.get(url.substr(f.backend.server().base_url().size()));
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, png);

    // Someone else's folder, a traversal and a non-image are refused with the backend's reasons.
    for (const auto& [bad_path, bytes] :
         std::vector<std::pair<std::string, std::string>>{{"someone-else/avatar.png", png},
                                                          {me->user.id + "/../x.png", png},
                                                          {me->user.id + "/fake.png", "GIF? no, text"}}) {
        key.reset();
        avatars.upload(bad_path, bytes, "image/png", false, [&](Result<std::string> k) { key = std::move(k); });
        auto refused = f.wait(key);
        EXPECT_FALSE(refused) << bad_path;
        if (!refused) {
            // A refusal must carry an HTTP error status, not the 0 used for an unreachable server.
            EXPECT_GE(refused.error().status, 400) << bad_path;
        }
    }

    std::optional<Result<std::string>> bytes;
    avatars.download(path, [&](Result<std::string> b) { bytes = std::move(b); });
    auto read = f.wait(bytes);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, png);

    ASSERT_TRUE(f.done([&](auto cb) { avatars.remove({path}, cb); }));
    // After removal, the public address answers 404.
    EXPECT_EQ(browser.get(url.substr(f.backend.server().base_url().size())).status, 404);
}
