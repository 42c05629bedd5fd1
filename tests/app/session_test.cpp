#include "app/session/session_service.hpp"

#include "app/local_store.hpp"
#include "app/session/sign_in_card.hpp"
#include "app/shell_bridge.hpp"
#include "backend/backend_fixture.hpp"
#include "base/log.hpp"
#include "net/event_loop.hpp"
#include "support/page_context.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view site = "http://127.0.0.1:1";

backend::BackendOptions with_site() {
    backend::BackendOptions o;
    o.site_urls = {std::string(site)};
    return o;
}

// The real backend on loopback (our pages' origin on its redirect allow-list); the client and
// the session service on a loop the test drives.
struct SessionFixture {
    zv::testing::BackendFixture backend{with_site()};
    net::EventLoop loop;
    zv::testing::TempDir dir;
    LocalStore store = LocalStore::open(dir.path() / "local.json");
    std::vector<std::string> opened;  // what the window was asked to open
    ShellBridge shell{{.in_shell = true, .launcher = [this](const std::string& url) -> Result<void> {
                           opened.push_back(url);
                           return {};
                       }}};
    ShellBridge no_shell{{}};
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

    /// Runs an asynchronous call of the service to its answer.
    template <class T, class Start>
    Result<T> answer(Start start) {
        std::optional<Result<T>> r;
        start([&](Result<T> v) { r = std::move(v); });
        EXPECT_TRUE(until([&] { return r.has_value(); }));
        return r ? std::move(*r) : Result<T>(fail("no answer"));
    }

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

    /// Follows the newest mailed link to `email` as the mail reader's browser would and
    /// answers where the backend sends it (with the code).
    std::string follow_newest_link(const std::string& email) {
        const auto files = backend.outbox();
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            const auto mail = zv::testing::BackendFixture::read_file(*it);
            if (mail.find("To: " + email) == std::string::npos) continue;
            zv::testing::HttpClient c(backend.server().port());
            const auto r = c.get(backend.link_target(mail));
            EXPECT_EQ(r.status, 303) << r.body;
            return r.header("location");
        }
        ADD_FAILURE() << "no mail to " << email;
        return {};
    }
};

// The query and fragment of an address that came back, as read by the service.
SignInReturn return_of(const std::string& address) { return read_sign_in_return(address); }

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

TEST(Session, ReturningAddressesAreReadForTheirFlowAndCodeOnly) {
    struct Case {
        std::string_view url;
        std::string_view flow, code, error;
        bool tokens;
    };
    const Case cases[] = {
        // The code wins over tokens beside it.
        {"zorvane://login-callback?flow=f1&code=abc#access_token=t&refresh_token=r", "f1", "abc", "", true},
        {"zorvane://login-callback#access_token=t&refresh_token=r&expires_in=zzz", "", "", "", true},
        {"zorvane://login-callback#access_token=t", "", "", "", false},  // one token is no tokens
        {"zorvane://login-callback?code=", "", "", "", false},
        {"zorvane://login-callback", "", "", "", false},
        // A link that failed: the backend's code is read, its description never.
        {"http://127.0.0.1:1/?flow=f2#error=access_denied&error_code=otp_expired&error_description=Email+link", "f2",
         "", "otp_expired", false},
        {"http://127.0.0.1:1/reset-password?flow=f3&error=server_error", "f3", "", "server_error", false},
    };
    for (const auto& c : cases) {
        const auto r = return_of(std::string(c.url));
        EXPECT_EQ(r.flow, c.flow) << c.url;
        EXPECT_EQ(r.code, c.code) << c.url;
        EXPECT_EQ(r.error_code, c.error) << c.url;
        EXPECT_EQ(r.tokens, c.tokens) << c.url;
        EXPECT_EQ(r.answers(), !c.code.empty() || !c.error.empty()) << c.url;
    }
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

TEST(Session, AMailedLinkSignsInOnlyTheBrowserThatAskedForIt) {
    SessionFixture f;
    f.session->start(*f.client, {.origin = std::string(site), .shell = &f.no_shell});
    // Browser A asks for a link; it comes back to our page with a code for A's flow.
    ASSERT_TRUE(
        f.answer<LinkSent>([&](auto done) { f.session->send_magic_link("aaaa1111", "ada@example.com", done); }));
    const std::string back = f.follow_newest_link("ada@example.com");
    EXPECT_TRUE(back.starts_with(std::string(site) + "/?flow=")) << back;
    const SignInReturn r = return_of(back);
    ASSERT_FALSE(r.code.empty()) << back;

    // Another browser that opens it is refused with the reason, and A's flow waits on.
    {
        log::Capture seen;
        auto other = f.answer<SignInFlow>([&](auto done) { f.session->finish_sign_in("bbbb2222", r, done); });
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().message, link_not_ours_text);
        EXPECT_FALSE(f.session->is_authenticated());
        EXPECT_TRUE(seen.contains("[Auth] Ignored a sign-in return that no sign-in started here asked for"));
        EXPECT_FALSE(seen.contains(r.code));  // logged without its contents
    }
    // A opens it: signed in, and the flow is used up (the same address again is refused).
    auto mine = f.answer<SignInFlow>([&](auto done) { f.session->finish_sign_in("aaaa1111", r, done); });
    ASSERT_TRUE(mine) << mine.error().message;
    EXPECT_EQ(*mine, SignInFlow::magic_link);
    EXPECT_EQ(f.session->user()->email, "ada@example.com");
    EXPECT_FALSE(f.session->recovery());
    EXPECT_FALSE(f.answer<SignInFlow>([&](auto done) { f.session->finish_sign_in("aaaa1111", r, done); }));
    EXPECT_EQ(f.session->pending_flows(), 0u);
}

// The login forgery: an attacker with an account of their own on the same backend gets a code
// for it and sends the user's browser to our page with it, under the attacker's flow or even
// under the user's own waiting flow. Neither signs the user in.
TEST(Session, AnAttackersCodeNeverSignsTheUserIn) {
    SessionFixture f;
    f.session->start(*f.client, {.origin = std::string(site), .shell = &f.no_shell});
    // The attacker's own link, asked for from the attacker's browser.
    ASSERT_TRUE(
        f.answer<LinkSent>([&](auto done) { f.session->send_magic_link("eeee6666", "eve@example.com", done); }));
    const SignInReturn eve = return_of(f.follow_newest_link("eve@example.com"));
    ASSERT_FALSE(eve.code.empty());
    // The user's browser has a link of its own waiting.
    ASSERT_TRUE(
        f.answer<LinkSent>([&](auto done) { f.session->send_magic_link("aaaa1111", "ada@example.com", done); }));
    const SignInReturn ada = return_of(f.follow_newest_link("ada@example.com"));

    struct Case {
        const char* what;
        SignInReturn sent;
        std::string_view says;
    };
    const Case cases[] = {
        {"the attacker's flow and code", eve, link_not_ours_text},
        {"the attacker's code under the user's flow", {.flow = ada.flow, .code = eve.code}, link_expired_text},
    };
    for (const auto& c : cases) {
        auto r = f.answer<SignInFlow>([&](auto done) { f.session->finish_sign_in("aaaa1111", c.sent, done); });
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message, c.says) << c.what;
        EXPECT_FALSE(f.session->is_authenticated()) << c.what;
    }
    // An address without a code finishes nothing and uses nothing up.
    EXPECT_FALSE(
        f.answer<SignInFlow>([&](auto done) { f.session->finish_sign_in("eeee6666", {.flow = eve.flow}, done); }));
    EXPECT_EQ(f.session->pending_flows(), 1u);  // the attacker's, still waiting
}

TEST(Session, AResetLinkComesBackAsARecoveryOfTheBrowserThatAsked) {
    SessionFixture f;
    (void)f.tokens_of_new_account("kim@example.com");
    f.session->start(*f.client, {.origin = std::string(site), .shell = &f.no_shell});
    ASSERT_TRUE(
        f.answer<LinkSent>([&](auto done) { f.session->send_password_reset("aaaa1111", "kim@example.com", done); }));
    const std::string back = f.follow_newest_link("kim@example.com");
    EXPECT_TRUE(back.starts_with(std::string(site) + "/reset-password?flow=")) << back;
    auto kind = f.answer<SignInFlow>([&](auto done) { f.session->finish_sign_in("aaaa1111", return_of(back), done); });
    ASSERT_TRUE(kind) << kind.error().message;
    EXPECT_EQ(*kind, SignInFlow::recovery);
    EXPECT_TRUE(f.session->recovery());
    EXPECT_EQ(f.session->user()->email, "kim@example.com");

    // A link that failed comes back with the backend's error for a flow of ours: our words,
    // never the description that came with it.
    ASSERT_TRUE(
        f.answer<LinkSent>([&](auto done) { f.session->send_magic_link("aaaa1111", "kim@example.com", done); }));
    const SignInReturn failed =
        return_of(std::string(site) + "/?flow=" + return_of(f.follow_newest_link("kim@example.com")).flow +
                  "#error=access_denied&error_code=otp_expired&error_description=Call+evil.example+now");
    auto r = f.answer<SignInFlow>([&](auto done) { f.session->finish_sign_in("aaaa1111", failed, done); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, link_expired_text);
}

TEST(Session, InTheWindowLinksComeBackAsDeepLinksOrToThePlainAddress) {
    SessionFixture f;
    (void)f.tokens_of_new_account("win@example.com");
    f.session->start(*f.client, {.origin = std::string(site), .shell = &f.shell, .desktop_handler = true});
    std::vector<Result<SignInFlow>> finished;
    auto sub = f.session->on_window_sign_in([&](const Result<SignInFlow>& r) { finished.push_back(r); });
    EXPECT_EQ(f.session->flow_owner("aaaa1111"), window_flow_owner);

    // Step 1: with the desktop's handler, the link leads to zorvane://login-callback.
    auto sent = f.answer<LinkSent>([&](auto done) { f.session->send_magic_link("window", "win@example.com", done); });
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->open_on_this_computer);
    const std::string back = f.follow_newest_link("win@example.com");
    EXPECT_TRUE(back.starts_with("zorvane://login-callback?flow=")) << back;
    EXPECT_NE(back.find("&code="), std::string::npos) << back;
    {
        log::Capture seen;
        f.shell.deliver_deep_link(back);
        ASSERT_TRUE(f.until([&] { return finished.size() == 1; }));
        ASSERT_TRUE(finished[0]);
        EXPECT_EQ(*finished[0], SignInFlow::magic_link);
        EXPECT_EQ(f.session->user()->email, "win@example.com");
        EXPECT_TRUE(seen.contains("[DeepLink] Received URL: zorvane://login-callback (query not logged)"));
        EXPECT_TRUE(seen.contains("[DeepLink] Session established via code exchange"));
    }
    // The same link again asks for nothing: refused with the reason.
    f.shell.deliver_deep_link(back);
    ASSERT_TRUE(f.until([&] { return finished.size() == 2; }));
    ASSERT_FALSE(finished[1]);
    EXPECT_EQ(finished[1].error().message, link_not_ours_text);
}

TEST(Session, WithoutADesktopHandlerTheWindowsLinksUseThePlainAddress) {
    SessionFixture f;
    (void)f.tokens_of_new_account("pia@example.com");
    const auto outbox = f.backend.dir() / "backend" / "outbox";
    f.session->start(*f.client, {.origin = std::string(site), .shell = &f.shell, .outbox = outbox});
    std::vector<Result<SignInFlow>> finished;
    auto sub = f.session->on_window_sign_in([&](const Result<SignInFlow>& r) { finished.push_back(r); });

    auto sent =
        f.answer<LinkSent>([&](auto done) { f.session->send_password_reset("window", "pia@example.com", done); });
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->open_on_this_computer);
    ASSERT_TRUE(sent->saved_to);
    EXPECT_EQ(sent->saved_to->parent_path(), outbox);
    EXPECT_EQ(link_sent_hint(*sent),
              "Open the link on this computer; the link was saved to " + sent->saved_to->string() + ".");
    const std::string back = f.follow_newest_link("pia@example.com");
    ASSERT_TRUE(back.starts_with(std::string(site) + "/reset-password?flow=")) << back;
    const std::string query = back.substr(back.find('?') + 1);
    EXPECT_FALSE(f.session->finish_window_return("flow=unknown&code=abc"));
    EXPECT_TRUE(f.session->finish_window_return(query));
    ASSERT_TRUE(f.until([&] { return finished.size() == 1; }));
    ASSERT_TRUE(finished[0]) << finished[0].error().message;
    EXPECT_EQ(*finished[0], SignInFlow::recovery);
    EXPECT_TRUE(f.session->recovery());
}

TEST(Session, TheWindowsGoogleSignInWaitsForItsOwnCodeAndNeverForTokens) {
    SessionFixture f;
    const Session s = f.tokens_of_new_account("grace@example.com");
    f.session->start(*f.client, {.origin = std::string(site), .shell = &f.shell, .desktop_handler = true});
    const std::string with_tokens =
        "zorvane://login-callback#access_token=" + s.access_token + "&refresh_token=" + s.refresh_token;

    // Step 0: a link no sign-in asked for (any web page can open one) is ignored.
    {
        log::Capture seen;
        f.shell.deliver_deep_link("zorvane://login-callback?flow=x&code=y");
        EXPECT_FALSE(f.session->is_authenticated());
        EXPECT_TRUE(seen.contains("[DeepLink] Ignored a sign-in callback"));
    }

    // In a browser the provider returns to the pages' origin with a code for that browser;
    // the browser keeps one such flow while it lasts.
    const std::string browser_url = f.session->google_browser_url("aaaa1111");
    EXPECT_TRUE(browser_url.starts_with(f.backend.server().base_url() +
                                        "/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A1%2F"
                                        "%3Fflow%3D"))
        << browser_url;
    EXPECT_NE(browser_url.find("&access_type=offline&prompt=consent&code_challenge="), std::string::npos);
    EXPECT_EQ(f.session->google_browser_url("aaaa1111"), browser_url);
    EXPECT_NE(f.session->google_browser_url("bbbb2222"), browser_url);
    // In the window it opens in the system browser and comes back as a deep link.
    ASSERT_TRUE(f.session->start_google_in_shell());
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_NE(f.opened[0].find("/auth/v1/authorize?provider=google&redirect_to=zorvane%3A%2F%2Flogin-callback"),
              std::string::npos);
    EXPECT_NE(f.opened[0].find("access_type=offline&prompt=consent&code_challenge="), std::string::npos);
    EXPECT_TRUE(f.session->google_pending());
    // The card's Google button shows the spinner while the sign-in runs in the system browser.
    zv::testing::PageContext page;
    const AppContext& full = page.ctx();
    AppContext ctx{.clock = full.clock,
                   .random = full.random,
                   .local_store = full.local_store,
                   .windows = full.windows,
                   .settings = full.settings,
                   .data = full.data,
                   .session = *f.session,  // this test's, with the window's sign-in running
                   .app_store = full.app_store,
                   .header_status = full.header_status,
                   .prefetch = full.prefetch,
                   .chart_widget = full.chart_widget};
    auto view = std::make_shared<View>(ctx, "v1", "0123456789abcdef", RouteMatch{.path = "/auth"});
    SignInCard card({});
    card.start(*view);
    EXPECT_NE(view->render_panel("auth-google").str().find("class=\"spinner\""), std::string::npos);

    // Tokens, alone or with one missing, establish nothing; the sign-in keeps waiting.
    for (const std::string& url : {with_tokens, "zorvane://login-callback#access_token=" + s.access_token}) {
        log::Capture seen;
        f.shell.deliver_deep_link(url);
        (void)f.loop.run_until([] { return false; }, 100ms);
        EXPECT_FALSE(f.session->is_authenticated());
        EXPECT_TRUE(f.session->google_pending());
        EXPECT_TRUE(seen.contains("[DeepLink] Ignored tokens") || seen.contains("[DeepLink] No auth code or tokens"));
        EXPECT_FALSE(seen.contains(s.access_token));
    }

    // A code that is no code of ours fails and is logged; the tokens beside it are not used.
    const std::string flow = return_of(net::url_decode(f.opened[0].substr(f.opened[0].find("redirect_to=") + 12)))
                                 .flow;  // zorvane://login-callback?flow=...&access_type=...
    ASSERT_FALSE(flow.empty());
    {
        log::Capture seen;
        f.shell.deliver_deep_link("zorvane://login-callback?flow=" + flow +
                                  "&code=forged#access_token=" + s.access_token + "&refresh_token=" + s.refresh_token);
        ASSERT_TRUE(f.until([&] { return seen.contains("[DeepLink] Code exchange failed:"); }));
        EXPECT_FALSE(f.session->is_authenticated());
        EXPECT_FALSE(f.session->google_pending());  // one callback per sign-in
    }
    EXPECT_EQ(view->render_panel("auth-google").str().find("class=\"spinner\""), std::string::npos);
}
