#include "app/session/session_service.hpp"

#include "app/local_store.hpp"
#include "app/session/sign_in_card.hpp"
#include "app/shell_bridge.hpp"
#include "backend/backend_fixture.hpp"
#include "base/log.hpp"
#include "net/event_loop.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;

namespace {

// The real backend on loopback; the client and the session service on a loop the test drives.
struct SessionFixture {
    zv::testing::BackendFixture backend;
    net::EventLoop loop;
    zv::testing::TempDir dir;
    LocalStore store = LocalStore::open(dir.path() / "local.json");
    std::vector<std::string> opened;  // what the window was asked to open
    ShellBridge shell{{.in_shell = true, .launcher = [this](const std::string& url) -> Result<void> {
                           opened.push_back(url);
                           return {};
                       }}};
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<SessionService> session;

    SessionFixture() {
        backend.start();
        client = std::make_unique<BackendClient>(
            loop, loop.clock(), store,
            BackendConfig{.base_url = backend.server().base_url(), .anon_key = backend.server().anon_key()});
        session = std::make_unique<SessionService>(loop.clock());
    }

    bool until(const std::function<bool()>& done) { return loop.run_until(done, 10s); }

    /// A new account's tokens, made behind the client's back (the service starts signed out).
    Session tokens_of_new_account(const std::string& email) {
        auto r =
            backend.call("POST", "/auth/v1/signup",
                         boost::json::serialize(boost::json::object{{"email", email}, {"password", "secret-pass"}}));
        EXPECT_EQ(r.status, 200) << r.body;
        const auto v = zv::testing::BackendFixture::json(r);
        Session s;
        s.access_token = std::string(v.at("access_token").as_string());
        s.refresh_token = std::string(v.at("refresh_token").as_string());
        return s;
    }
};

}  // namespace

TEST(Session, InputChecksStopRequestsBeforeAnythingIsSent) {
    struct Case {
        AuthRequest request;
        std::string_view email, password;
        std::optional<std::string_view> title, description;
    };
    const Case cases[] = {
        {AuthRequest::sign_up, "new@example.com", "12345", "Invalid password",
         "Password must be at least 6 characters"},
        {AuthRequest::sign_up, "new@example.com", "123456", std::nullopt, std::nullopt},
        {AuthRequest::sign_in, "not-an-address", "123456", "Invalid email", "Please enter a valid email address."},
        {AuthRequest::reset, "", "", "Email required", "Please enter your email address first."},
        {AuthRequest::reset, "x@", "", "Invalid email", "Please enter a valid email address."},
        {AuthRequest::magic_link, "a@b.co", "", std::nullopt, std::nullopt},  // the link needs no password
        {AuthRequest::magic_link, "a b@c.io", "", "Invalid email", "Please enter a valid email address."},
    };
    for (const auto& c : cases) {
        const auto stop = check_auth_input(c.request, c.email, c.password);
        ASSERT_EQ(stop.has_value(), c.title.has_value()) << c.email << " / " << c.password;
        if (!stop) continue;
        EXPECT_EQ(stop->title, *c.title);
        EXPECT_EQ(stop->description, *c.description);
        EXPECT_EQ(stop->variant, TitledToast::Variant::destructive);
    }
    EXPECT_EQ(auth_failure_toast(AuthRequest::sign_in, "Invalid login credentials").title, "Invalid credentials");
    EXPECT_EQ(auth_failure_toast(AuthRequest::sign_in, "Email not confirmed").title, "Email not confirmed");
    EXPECT_EQ(auth_failure_toast(AuthRequest::sign_up, "User already registered").title, "Account exists");
    EXPECT_EQ(auth_failure_toast(AuthRequest::sign_up, "Signups not allowed").description, "Signups not allowed");
}

TEST(Session, DeepLinkCallbacks) {
    using K = DeepLinkCallback::Kind;
    struct Case {
        std::string_view url;
        K kind;
    };
    const Case cases[] = {
        {"zorvane://login-callback?code=abc#access_token=t&refresh_token=r", K::code},  // the code wins
        {"zorvane://login-callback#access_token=t&refresh_token=r&expires_in=3600", K::tokens},
        {"zorvane://login-callback#access_token=t", K::none},
        {"zorvane://login-callback?code=", K::none},
        {"zorvane://login-callback", K::none},
    };
    for (const auto& c : cases) EXPECT_EQ(read_deep_link_callback(c.url).kind, c.kind) << c.url;
    EXPECT_EQ(read_deep_link_callback("zorvane://login-callback?code=abc#access_token=t&refresh_token=r").code, "abc");
}

TEST(Session, SignInBootstrapsTheProfileAndSignOutClearsIt) {
    SessionFixture f;
    EXPECT_TRUE(f.session->loading());
    f.session->start(*f.client, {.origin = "http://127.0.0.1:1", .shell = &f.shell, .loop = &f.loop});
    EXPECT_FALSE(f.session->loading());
    // This backend offers no Google sign-in, so none is started.
    ASSERT_TRUE(f.until([&] { return f.session->google_available().has_value(); }));
    EXPECT_EQ(f.session->google_available(), false);
    auto google = f.session->start_google_in_shell();
    ASSERT_FALSE(google);
    EXPECT_EQ(google.error().message, "Google sign-in is not configured");
    EXPECT_TRUE(f.opened.empty());
    EXPECT_FALSE(f.session->is_authenticated());
    int changes = 0;
    auto sub = f.session->on_change([&] { ++changes; });

    std::optional<Result<Session>> r;
    f.client->sign_up("ada@example.com", "secret-pass", nullptr, [&](Result<Session> s) { r = std::move(s); });
    ASSERT_TRUE(
        f.until([&] { return r.has_value() && f.session->roles().size() == 1 && f.session->profile().has_value(); }));
    EXPECT_TRUE(f.session->is_authenticated());
    EXPECT_EQ(f.session->user()->email, "ada@example.com");
    EXPECT_EQ(f.session->profile()->user_id, f.session->user()->id);
    EXPECT_EQ(f.session->roles(), std::vector<std::string>{"user"});
    EXPECT_FALSE(f.session->is_admin());
    EXPECT_GT(changes, 0);

    std::optional<std::optional<std::string>> signed_out;
    f.session->sign_out([&](std::optional<std::string> e) { signed_out = e; });
    ASSERT_TRUE(f.until([&] { return signed_out.has_value(); }));
    EXPECT_FALSE(*signed_out);
    EXPECT_FALSE(f.session->is_authenticated());
    EXPECT_FALSE(f.session->profile());
    EXPECT_TRUE(f.session->roles().empty());
}

TEST(Session, OnlyACallbackThisWindowAskedForSignsIn) {
    SessionFixture f;
    const Session s = f.tokens_of_new_account("grace@example.com");
    f.session->start(*f.client, {.origin = "http://127.0.0.1:1", .shell = &f.shell});
    const std::string with_tokens =
        "zorvane://login-callback#access_token=" + s.access_token + "&refresh_token=" + s.refresh_token;

    // Step 0: a link no sign-in asked for (any web page can open one) is ignored.
    {
        log::Capture seen;
        f.shell.deliver_deep_link(with_tokens);
        (void)f.loop.run_until([] { return false; }, 200ms);
        EXPECT_FALSE(f.session->is_authenticated());
        EXPECT_TRUE(seen.contains("[DeepLink] Received URL: zorvane://login-callback (query not logged)"));
        EXPECT_TRUE(seen.contains("[DeepLink] Ignored a sign-in callback"));
        EXPECT_FALSE(seen.contains(s.access_token));
    }

    // In a browser the provider returns to the pages' origin; in the window it opens in the
    // system browser with our code challenge and comes back as a deep link.
    EXPECT_EQ(f.session->google_browser_url(),
              f.backend.server().base_url() +
                  "/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A1%2F"
                  "&access_type=offline&prompt=consent");
    ASSERT_TRUE(f.session->start_google_in_shell());
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_NE(f.opened[0].find("/auth/v1/authorize?provider=google&redirect_to=zorvane%3A%2F%2Flogin-callback"),
              std::string::npos);
    EXPECT_NE(f.opened[0].find("access_type=offline&prompt=consent&code_challenge="), std::string::npos);
    EXPECT_TRUE(f.session->google_pending());

    // An access token alone establishes nothing; the sign-in keeps waiting.
    {
        log::Capture seen;
        f.shell.deliver_deep_link("zorvane://login-callback#access_token=" + s.access_token);
        EXPECT_TRUE(seen.contains("[DeepLink] No auth code or tokens found in URL"));
        EXPECT_FALSE(f.session->is_authenticated());
        EXPECT_TRUE(f.session->google_pending());
    }

    // A code that is no code of ours fails and is logged; the tokens beside it are not used.
    {
        log::Capture seen;
        f.shell.deliver_deep_link("zorvane://login-callback?code=forged#access_token=" + s.access_token +
                                  "&refresh_token=" + s.refresh_token);
        ASSERT_TRUE(f.until([&] { return seen.contains("[DeepLink] Code exchange failed:"); }));
        EXPECT_FALSE(f.session->is_authenticated());
        EXPECT_FALSE(f.session->google_pending());  // one callback per sign-in
    }

    // Tokens for a pending sign-in establish the session.
    ASSERT_TRUE(f.session->start_google_in_shell());
    log::Capture seen;
    f.shell.deliver_deep_link(with_tokens);
    ASSERT_TRUE(f.until([&] { return f.session->is_authenticated(); }));
    EXPECT_EQ(f.session->user()->email, "grace@example.com");
    EXPECT_TRUE(seen.contains("[DeepLink] Session established via tokens"));
}
