#include "backend/auth/auth.hpp"

#include "backend/auth/google.hpp"
#include "backend/auth/mailer.hpp"
#include "backend/auth/rules.hpp"
#include "backend/jwt.hpp"
#include "backend_fixture.hpp"
#include "base/log.hpp"
#include "net/event_loop.hpp"
#include "net/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using namespace zv;
using namespace zv::backend;
using zv::testing::BackendFixture;
using zv::testing::SimpleResponse;
namespace json = boost::json;

namespace {

const std::string site = "http://127.0.0.1:5173";

BackendOptions with_site(BackendOptions o = {}) {
    o.site_urls = {site};
    return o;
}

std::string body_of(const json::object& o) { return json::serialize(o); }

json::object object_of(const SimpleResponse& r) {
    auto v = BackendFixture::json(r);
    return v.is_object() ? v.as_object() : json::object{};
}

std::string text(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string{};
}

SimpleResponse sign_up(BackendFixture& f, const std::string& email, const std::string& password,
                       json::object extra = {}) {
    extra["email"] = email;
    extra["password"] = password;
    return f.call("POST", "/auth/v1/signup", body_of(extra));
}

SimpleResponse sign_in(BackendFixture& f, const std::string& email, const std::string& password) {
    return f.call("POST", "/auth/v1/token?grant_type=password", body_of({{"email", email}, {"password", password}}));
}

SimpleResponse refresh(BackendFixture& f, const std::string& token) {
    return f.call("POST", "/auth/v1/token?grant_type=refresh_token", body_of({{"refresh_token", token}}));
}

/// Checks an account error's whole shape: {"code": status, "error_code", "msg"}.
void expect_auth_error(const SimpleResponse& r, int status, std::string_view error_code, std::string_view msg_part) {
    EXPECT_EQ(r.status, status) << r.body;
    const auto o = object_of(r);
    ASSERT_TRUE(o.contains("code") && o.at("code").is_int64()) << r.body;
    EXPECT_EQ(o.at("code").as_int64(), status);
    EXPECT_EQ(text(o, "error_code"), error_code) << r.body;
    EXPECT_NE(text(o, "msg").find(msg_part), std::string::npos) << r.body;
}

json::object claims_of(const std::string& jwt) {
    const auto d1 = jwt.find('.'), d2 = jwt.rfind('.');
    auto raw = base64url_decode(std::string_view(jwt).substr(d1 + 1, d2 - d1 - 1));
    EXPECT_TRUE(raw);
    return raw ? json::parse(*raw).as_object() : json::object{};
}

// --- The outbox ---

std::vector<std::filesystem::path> outbox(const BackendFixture& f) { return f.outbox(); }

std::string read_file(const std::filesystem::path& p) { return BackendFixture::read_file(p); }

/// The text of the mail written since the last call for this backend, after checking it is
/// the `count`-th one. File names start with the time in milliseconds, so two mails of one
/// millisecond do not sort by age; what is new is told by what was there before.
std::string newest_mail(const BackendFixture& f, std::size_t count) {
    static std::map<std::filesystem::path, std::set<std::filesystem::path>> read;  // by outbox folder
    const auto files = outbox(f);
    EXPECT_EQ(files.size(), count);
    auto& seen = read[f.dir()];
    std::vector<std::filesystem::path> fresh;
    for (const auto& p : files)
        if (seen.insert(p).second) fresh.push_back(p);
    EXPECT_EQ(fresh.size(), 1u);
    return fresh.empty() ? std::string{} : read_file(fresh.back());
}

std::string link_target(BackendFixture& f, const std::string& mail) { return f.link_target(mail); }

std::string param_of(std::string_view query, std::string_view name) {
    for (const auto& [k, v] : net::parse_form(query))
        if (k == name) return v;
    return {};
}

/// The one-time token in a link target.
std::string token_of(const std::string& target) { return param_of(target.substr(target.find('?') + 1), "token"); }

/// Waits (bounded) for a line that another thread logs.
bool logged_within(const log::Capture& seen, std::string_view needle, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!seen.contains(needle)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// Follows a mailed link the way a browser would: no headers of ours.
SimpleResponse follow(BackendFixture& f, const std::string& target) {
    zv::testing::HttpClient browser(f.server().port());
    return browser.get(target);
}

/// The parameters of a redirect's fragment.
std::map<std::string, std::string> fragment_of(const std::string& location) {
    std::map<std::string, std::string> out;
    const auto hash = location.find('#');
    if (hash == std::string::npos) return out;
    for (auto& [k, v] : net::parse_form(std::string_view(location).substr(hash + 1))) out[k] = v;
    return out;
}

void age_rows(BackendFixture& f, const std::string& sql) {
    f.server().run_on_loop([&](BackendContext& ctx) { ASSERT_TRUE(ctx.db.exec(sql)); });
}

/// Asks for a sign-in link and answers its target. Earlier links are made a minute older
/// first, as one address gets at most one link a minute.
std::string magic_link(BackendFixture& f, const std::string& email, std::size_t mail_count, json::object extra = {}) {
    age_rows(f, "UPDATE auth_one_time_tokens SET created_at_s = created_at_s - 61");
    extra["email"] = email;
    auto sent = f.call("POST", "/auth/v1/otp", body_of(extra));
    EXPECT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.body, "{}");
    return link_target(f, newest_mail(f, mail_count));
}

/// Stops `from` and starts `to` on a copy of its data folder: a restart, and a changed
/// configuration, without reusing the stopped server object.
void move_data(BackendFixture& from, BackendFixture& to) {
    from.server().stop();
    std::filesystem::copy(from.dir() / "backend", to.dir() / "backend",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    to.start();
}

}  // namespace

// --- Pure rules ---

TEST(AuthRules, AddressesMustBeSane) {
    const struct {
        std::string_view email;
        bool ok;
    } cases[] = {
        {"ann@example.com", true},
        {"a.b+tag@mail.example.co", true},
        {"x_y-z@sub-domain.example.org", true},
        {"", false},
        {"ann", false},
        {"ann@", false},
        {"@example.com", false},
        {"ann@example", false},
        {"ann@@example.com", false},
        {"ann smith@example.com", false},
        {"ann@exa mple.com", false},
        {".ann@example.com", false},
        {"ann.@example.com", false},
        {"an..n@example.com", false},
        {"ann@-example.com", false},
        {"ann@example-.com", false},
        {"ann@example..com", false},
        {"ann@1.2.3.4", false},
        {"ann@example.com\r\nBcc: x@y.com", false},
        {"<ann@example.com>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_email(c.email), c.ok) << c.email;
    EXPECT_EQ(normalize_email("  Ann@Example.COM "), "ann@example.com");
    EXPECT_FALSE(valid_email(std::string(65, 'a') + "@example.com"));
    EXPECT_EQ(password_chars("\xC3\xA9t\xC3\xA9"), 3u);  // "été": three characters, five bytes
}

TEST(AuthRules, RedirectsStayOnTheAllowList) {
    const std::vector<std::string> sites = {site, "https://app.example.com/"};
    const struct {
        std::string_view candidate;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:5173/", true},
        {"http://127.0.0.1:5173/reset-password", true},
        {"http://127.0.0.1:5173/?from=mail", true},
        {"https://app.example.com/reset-password", true},
        {"zorvane://login-callback", true},
        {"zorvane://login-callback?next=1", true},
        {"http://127.0.0.1:5173", false},  // no path
        {"http://127.0.0.1:5173/other", false},
        {"http://127.0.0.1:5173/reset-passwordx", false},
        {"http://127.0.0.1:5173//evil.example/", false},
        {"http://127.0.0.1:51730/", false},  // another port
        {"http://127.0.0.1:5173.evil.example/", false},
        {"http://127.0.0.1:5173@evil.example/", false},
        {"https://127.0.0.1:5173/", false},  // another scheme
        {"https://evil.example/", false},
        {"//evil.example/", false},  // protocol-relative
        {"javascript:alert(1)", false},
        {"/", false},
        {"http://127.0.0.1:5173/#x", false},
        {"http://127.0.0.1:5173/\\evil.example", false},
        {"http://127.0.0.1:5173/ ", false},
        {"zorvane://login-callback.evil.example", false},
        {"zorvane://login-callbackx", false},
        {"zorvane://other", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allowed_redirect(c.candidate, sites).has_value(), c.allowed) << c.candidate;
    EXPECT_EQ(fallback_redirect(sites), "http://127.0.0.1:5173/");
    EXPECT_EQ(fallback_redirect({}), "");
}

TEST(AuthRules, PkceChallengesFollowTheStandard) {
    // The worked example of RFC 7636, appendix B.
    EXPECT_EQ(pkce_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_TRUE(pkce_matches("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                             "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "S256"));
    EXPECT_FALSE(pkce_matches("another-verifier", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "s256"));
    EXPECT_TRUE(pkce_matches("same", "same", "plain"));
    EXPECT_FALSE(pkce_matches("same", "same", "md5"));
    EXPECT_FALSE(pkce_matches("", "", "plain"));
    EXPECT_EQ(with_query_param("http://x/?a=1", "code", "c d"), "http://x/?a=1&code=c%20d");
}

TEST(AuthRules, MailIsAPlainMessageWithCrlfLines) {
    const std::string m = format_mail({.to = "ann@example.com", .subject = "Hi", .text = "one\ntwo\n"},
                                      "Zorvane <z@example.com>", base::VirtualClock::default_start(), "id@example.com");
    EXPECT_EQ(m,
              "Date: Mon, 05 Jan 2026 14:30:00 +0000\r\nFrom: Zorvane <z@example.com>\r\nTo: "
              "ann@example.com\r\nSubject: Hi\r\n"
              "Message-ID: <id@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n\r\none\r\ntwo\r\n");
}

// --- Sign-up and sign-in ---

TEST(Auth, SignUpAnswersASessionThatWorks) {
    BackendFixture f(with_site());
    f.start();
    auto r = sign_up(f, "Ann@Example.com", "secret1", {{"data", {{"display_name", "Ann"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("cache-control"), "no-store");
    const auto s = object_of(r);
    EXPECT_EQ(text(s, "token_type"), "bearer");
    EXPECT_EQ(s.at("expires_in").as_int64(), 3600);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(static_cast<double>(s.at("expires_at").as_int64()), static_cast<double>(now + 3600), 5.0);
    EXPECT_EQ(text(s, "refresh_token").size(), 48u);

    const auto& u = s.at("user").as_object();
    for (std::string_view key :
         {"id", "aud", "role", "email", "email_confirmed_at", "phone", "confirmed_at", "last_sign_in_at",
          "app_metadata", "user_metadata", "identities", "created_at", "updated_at"})
        EXPECT_TRUE(u.contains(key)) << key;
    EXPECT_EQ(u.size(), 13u);
    EXPECT_EQ(text(u, "email"), "ann@example.com");
    EXPECT_EQ(text(u, "aud"), "authenticated");
    EXPECT_EQ(text(u, "role"), "authenticated");
    EXPECT_EQ(text(u, "phone"), "");
    EXPECT_TRUE(u.at("email_confirmed_at").is_string());
    EXPECT_EQ(u.at("confirmed_at"), u.at("email_confirmed_at"));
    EXPECT_EQ(u.at("app_metadata"), json::parse(R"({"provider":"email","providers":["email"]})"));
    EXPECT_EQ(u.at("user_metadata"), json::parse(R"({"display_name":"Ann"})"));
    EXPECT_EQ(u.at("identities"), json::array{});

    const auto claims = claims_of(text(s, "access_token"));
    EXPECT_EQ(text(claims, "sub"), text(u, "id"));
    EXPECT_EQ(text(claims, "email"), "ann@example.com");
    EXPECT_EQ(text(claims, "role"), "authenticated");
    EXPECT_EQ(text(claims, "aud"), "authenticated");
    EXPECT_FALSE(text(claims, "session_id").empty());
    EXPECT_EQ(claims.at("exp").as_int64() - claims.at("iat").as_int64(), 3600);

    auto me = f.call("GET", "/auth/v1/user", {}, text(s, "access_token"));
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(text(object_of(me), "id"), text(u, "id"));

    // The row the rest of the backend builds on, with an Argon2id hash and never the password.
    f.server().run_on_loop([&](BackendContext& ctx) {
        auto st = ctx.db.prepare(
            "SELECT email, raw_user_meta_data, encrypted_password, created_at FROM auth_users WHERE id = ?");
        st->bind(1, text(u, "id"));
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->text(0), "ann@example.com");
        EXPECT_EQ(json::parse(st->text(1)), json::parse(R"({"display_name":"Ann"})"));
        EXPECT_TRUE(st->text(2).starts_with("$argon2id$"));
        EXPECT_EQ(st->text(2).find("secret1"), std::string::npos);
        EXPECT_EQ(st->text(3), text(u, "created_at"));
    });
}

TEST(Auth, SignUpRefusesTakenAddressesWeakPasswordsAndBadInput) {
    BackendFixture f(with_site());
    f.start();
    ASSERT_EQ(sign_up(f, "bob@example.com", "secret1").status, 200);
    const struct {
        std::string body;
        int status;
        std::string_view error_code;
        std::string_view msg;
    } cases[] = {
        {R"({"email":"bob@example.com","password":"another1"})", 422, "user_already_exists", "User already registered"},
        {R"({"email":"BOB@example.com","password":"another1"})", 422, "user_already_exists", "User already registered"},
        {R"({"email":"new@example.com","password":"12345"})", 422, "weak_password",
         "Password should be at least 6 characters."},
        {R"({"email":"not-an-address","password":"secret1"})", 400, "validation_failed",
         "Unable to validate email address: invalid format"},
        {R"({"email":"new@example.com"})", 400, "validation_failed", "Signup requires a valid password"},
        {R"({"password":"secret1"})", 400, "validation_failed", "please provide your email"},
        {R"({"email":42,"password":"secret1"})", 400, "validation_failed", "email must be a string"},
        {R"({"email":"new@example.com","password":"secret1","data":"x"})", 400, "validation_failed",
         "data must be an object"},
        {R"({"email":"new@example.com","password":"secret1","code_challenge":"abc","code_challenge_method":"md5"})",
         400, "validation_failed", "PKCE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        expect_auth_error(f.call("POST", "/auth/v1/signup", c.body), c.status, c.error_code, c.msg);
    }
    // Options may carry the user data too.
    auto r = sign_up(f, "carol@example.com", "secret1", {{"options", {{"data", {{"plan", "pro"}}}}}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(object_of(r).at("user").at("user_metadata"), json::parse(R"({"plan":"pro"})"));
}

TEST(Auth, PasswordSignInTellsNothingAboutWhichPartWasWrong) {
    BackendFixture f(with_site());
    f.start();
    ASSERT_EQ(sign_up(f, "dan@example.com", "right-pass").status, 200);

    auto ok = sign_in(f, "DAN@example.com", "right-pass");
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(text(object_of(ok).at("user").as_object(), "email"), "dan@example.com");
    EXPECT_TRUE(object_of(ok).at("user").at("last_sign_in_at").is_string());

    auto wrong = sign_in(f, "dan@example.com", "wrong-pass");
    auto unknown = sign_in(f, "nobody@example.com", "right-pass");
    expect_auth_error(wrong, 400, "invalid_credentials", "Invalid login credentials");
    EXPECT_EQ(wrong.body, unknown.body);
    EXPECT_EQ(wrong.status, unknown.status);
}

TEST(Auth, RepeatedFailuresForOneAddressAreSlowedDownUntilTheWindowPasses) {
    BackendFixture f(with_site());
    f.start();
    ASSERT_EQ(sign_up(f, "eve@example.com", "right-pass").status, 200);
    for (int i = 0; i < 5; ++i)
        expect_auth_error(sign_in(f, "eve@example.com", "guess" + std::to_string(i)), 400, "invalid_credentials",
                          "Invalid");

    // Even the right password waits now, and so does the address written differently.
    auto held = sign_in(f, "Eve@Example.com", "right-pass");
    expect_auth_error(held, 429, "over_request_rate_limit",
                      "Too many failed sign-in attempts for this address. Try again in 15 minutes.");
    const int retry_after =
        std::stoi(held.header("retry-after"));  // the window less the seconds since the first failure
    EXPECT_LE(retry_after, 900);
    EXPECT_GE(retry_after, 890);
    // Another address is not affected, and unknown addresses are counted the same way.
    ASSERT_EQ(sign_up(f, "other@example.com", "right-pass").status, 200);
    EXPECT_EQ(sign_in(f, "other@example.com", "right-pass").status, 200);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sign_in(f, "ghost@example.com", "x").status, 400);
    EXPECT_EQ(sign_in(f, "ghost@example.com", "x").status, 429);

    // The record is stored, so a restart does not reset it.
    BackendFixture restarted(with_site());
    move_data(f, restarted);
    EXPECT_EQ(sign_in(restarted, "eve@example.com", "right-pass").status, 429);

    // Once the failures are older than the window, the right password works and clears them.
    age_rows(restarted, "UPDATE auth_sign_in_failures SET at_s = at_s - 901");
    EXPECT_EQ(sign_in(restarted, "eve@example.com", "right-pass").status, 200);
    EXPECT_EQ(sign_in(restarted, "eve@example.com", "wrong").status, 400);
    EXPECT_EQ(sign_in(restarted, "eve@example.com", "right-pass").status, 200);
}

// --- Sessions ---

TEST(Auth, RefreshTokensRotateAndASecondUseEndsTheSession) {
    BackendFixture f(with_site());
    f.start();
    auto first = object_of(sign_up(f, "fay@example.com", "secret1"));
    const std::string r1 = text(first, "refresh_token");

    auto second = refresh(f, r1);
    ASSERT_EQ(second.status, 200) << second.body;
    const auto s2 = object_of(second);
    const std::string r2 = text(s2, "refresh_token");
    EXPECT_NE(r2, r1);
    EXPECT_EQ(text(s2.at("user").as_object(), "email"), "fay@example.com");
    EXPECT_EQ(text(claims_of(text(s2, "access_token")), "session_id"),
              text(claims_of(text(first, "access_token")), "session_id"));
    EXPECT_EQ(f.call("GET", "/auth/v1/user", {}, text(s2, "access_token")).status, 200);

    // The old token again: refused, and the session it belonged to is over for everyone.
    expect_auth_error(refresh(f, r1), 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    expect_auth_error(refresh(f, r2), 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    expect_auth_error(f.call("GET", "/auth/v1/user", {}, text(s2, "access_token")), 403, "session_not_found",
                      "does not exist");

    expect_auth_error(refresh(f, "never-issued"), 400, "refresh_token_not_found", "Refresh Token Not Found");
}

TEST(Auth, SignOutEndsTheChosenSessions) {
    BackendFixture f(with_site());
    f.start();
    ASSERT_EQ(sign_up(f, "gus@example.com", "secret1").status, 200);
    auto a = object_of(sign_in(f, "gus@example.com", "secret1"));
    auto b = object_of(sign_in(f, "gus@example.com", "secret1"));
    auto c = object_of(sign_in(f, "gus@example.com", "secret1"));

    expect_auth_error(f.call("POST", "/auth/v1/logout", "{}"), 401, "no_authorization", "Bearer");
    expect_auth_error(f.call("POST", "/auth/v1/logout?scope=everything", "{}", text(a, "access_token")), 400,
                      "validation_failed", "scope");

    auto out = f.call("POST", "/auth/v1/logout", {}, text(a, "access_token"));
    EXPECT_EQ(out.status, 204);
    EXPECT_TRUE(out.body.empty());
    expect_auth_error(refresh(f, text(a, "refresh_token")), 400, "refresh_token_not_found", "Refresh Token Not Found");
    expect_auth_error(f.call("GET", "/auth/v1/user", {}, text(a, "access_token")), 403, "session_not_found",
                      "does not exist");

    // "others" keeps the caller's session; "global" ends them all.
    EXPECT_EQ(f.call("POST", "/auth/v1/logout?scope=others", {}, text(b, "access_token")).status, 204);
    EXPECT_EQ(refresh(f, text(c, "refresh_token")).status, 400);
    auto b2 = refresh(f, text(b, "refresh_token"));
    ASSERT_EQ(b2.status, 200);
    EXPECT_EQ(f.call("POST", "/auth/v1/logout?scope=global", {}, text(object_of(b2), "access_token")).status, 204);
    EXPECT_EQ(refresh(f, text(object_of(b2), "refresh_token")).status, 400);
}

TEST(Auth, AnExpiredAccessTokenIsRefusedAndTheRefreshGrantRenewsIt) {
    // Tokens that are already expired when issued, so no test waits for a clock.
    auto options = with_site();
    options.access_token_seconds = 0;
    BackendFixture f(options);
    f.start();
    auto s = object_of(sign_up(f, "hal@example.com", "secret1"));
    expect_auth_error(f.call("GET", "/auth/v1/user", {}, text(s, "access_token")), 401, "bad_jwt", "token is expired");
    expect_auth_error(f.call("GET", "/auth/v1/user", {}, "not.a.jwt"), 401, "bad_jwt", "invalid JWT");
    expect_auth_error(f.call("GET", "/auth/v1/user"), 401, "no_authorization", "Bearer");

    auto renewed = refresh(f, text(s, "refresh_token"));
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    EXPECT_EQ(object_of(renewed).at("expires_in").as_int64(), 0);

    // The same data under the usual lifetime: the renewed refresh token works there.
    BackendFixture usual(with_site());
    move_data(f, usual);
    auto next = refresh(usual, text(object_of(renewed), "refresh_token"));
    ASSERT_EQ(next.status, 200) << next.body;
    auto me = usual.call("GET", "/auth/v1/user", {}, text(object_of(next), "access_token"));
    EXPECT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(text(object_of(me), "email"), "hal@example.com");
}

// --- Mailed links ---

TEST(Auth, AMagicLinkFromTheOutboxSignsInOnce) {
    BackendFixture f(with_site());
    f.start();
    const std::string target = magic_link(f, "ivy@example.com", 1, {{"options", {{"email_redirect_to", site + "/"}}}});
    const auto files = outbox(f);
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string mail = read_file(files[0]);
    EXPECT_NE(mail.find("To: ivy@example.com\r\n"), std::string::npos);
    EXPECT_NE(mail.find("Subject: Your Zorvane sign-in link\r\n"), std::string::npos);
    EXPECT_EQ(param_of(target.substr(target.find('?') + 1), "type"), "magiclink");

    auto landed = follow(f, target);
    ASSERT_EQ(landed.status, 303) << landed.body;
    const std::string location = landed.header("location");
    EXPECT_TRUE(location.starts_with(site + "/#access_token=")) << location;
    auto frag = fragment_of(location);
    EXPECT_EQ(frag["token_type"], "bearer");
    EXPECT_EQ(frag["type"], "magiclink");
    EXPECT_EQ(frag["expires_in"], "3600");
    EXPECT_FALSE(frag["expires_at"].empty());
    auto me = f.call("GET", "/auth/v1/user", {}, frag["access_token"]);
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(text(object_of(me), "email"), "ivy@example.com");
    EXPECT_TRUE(object_of(me).at("email_confirmed_at").is_string());
    EXPECT_EQ(refresh(f, frag["refresh_token"]).status, 200);

    // The same link again: back to the site with the platform's error fragment.
    auto again = follow(f, target);
    EXPECT_EQ(again.status, 303);
    EXPECT_EQ(
        again.header("location"),
        site + "/#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired");

    // A link older than an hour is refused; a newer one replaces the older of its kind.
    const std::string old_link = magic_link(f, "ivy@example.com", 2);
    age_rows(f, "UPDATE auth_one_time_tokens SET created_at_s = created_at_s - 3601");
    EXPECT_TRUE(follow(f, old_link).header("location").find("error_code=otp_expired") != std::string::npos);
    const std::string replaced = magic_link(f, "ivy@example.com", 3);
    const std::string latest = magic_link(f, "ivy@example.com", 4);
    EXPECT_NE(follow(f, replaced).header("location").find("otp_expired"), std::string::npos);
    EXPECT_NE(follow(f, latest).header("location").find("#access_token="), std::string::npos);

    // Without sign-ups through links, an unknown address gets the platform's refusal.
    expect_auth_error(f.call("POST", "/auth/v1/otp", R"({"email":"new@example.com","create_user":false})"), 422,
                      "otp_disabled", "Signups not allowed for otp");
    EXPECT_EQ(outbox(f).size(), 4u);
}

TEST(Auth, OneAddressGetsAtMostOneLinkOfAKindAMinute) {
    BackendFixture f(with_site());
    f.start();
    ASSERT_EQ(sign_up(f, "una@example.com", "first-secret").status, 200);
    const std::string otp = R"({"email":"una@example.com"})";
    const std::string recover = "/auth/v1/recover?redirect_to=" + net::url_encode(site + "/reset-password");

    ASSERT_EQ(f.call("POST", "/auth/v1/otp", otp).status, 200);
    expect_auth_error(f.call("POST", "/auth/v1/otp", otp), 429, "over_email_send_rate_limit",
                      "For security purposes, you can only request this after 60 seconds.");
    // Recovery answers alike whether or not a mail goes out, so it tells nothing.
    for (int i = 0; i < 2; ++i) {
        auto r = f.call("POST", recover, otp);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{}");
    }
    EXPECT_EQ(outbox(f).size(), 2u);  // one link of each kind

    age_rows(f, "UPDATE auth_one_time_tokens SET created_at_s = created_at_s - 45");
    expect_auth_error(f.call("POST", "/auth/v1/otp", otp), 429, "over_email_send_rate_limit", "after 15 seconds");
    age_rows(f, "UPDATE auth_one_time_tokens SET created_at_s = created_at_s - 15");
    EXPECT_EQ(f.call("POST", "/auth/v1/otp", otp).status, 200);
    EXPECT_EQ(f.call("POST", recover, otp).status, 200);
    EXPECT_EQ(outbox(f).size(), 4u);
}

TEST(Auth, MailedTokensCanBeVerifiedByPost) {
    BackendFixture f(with_site());
    f.start();
    const std::string target = magic_link(f, "jo@example.com", 1);
    const std::string token = token_of(target);

    expect_auth_error(f.call("POST", "/auth/v1/verify", body_of({{"type", "recovery"}, {"token_hash", token}})), 403,
                      "otp_expired", "Token has expired or is invalid");
    expect_auth_error(f.call("POST", "/auth/v1/verify",
                             body_of({{"type", "magiclink"}, {"token", token}, {"email", "someone@example.com"}})),
                      403, "otp_expired", "Token has expired or is invalid");

    const std::string second = token_of(magic_link(f, "jo@example.com", 2));
    auto ok =
        f.call("POST", "/auth/v1/verify", body_of({{"type", "email"}, {"token", second}, {"email", "JO@example.com"}}));
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(f.call("GET", "/auth/v1/user", {}, text(object_of(ok), "access_token")).status, 200);
    EXPECT_EQ(
        f.call("POST", "/auth/v1/verify", body_of({{"type", "email"}, {"token", second}, {"email", "jo@example.com"}}))
            .status,
        403);

    const std::string third = token_of(magic_link(f, "jo@example.com", 3));
    EXPECT_EQ(f.call("POST", "/auth/v1/verify", body_of({{"type", "magiclink"}, {"token_hash", third}})).status, 200);
}

TEST(Auth, PasswordRecoveryLeadsToANewPassword) {
    BackendFixture f(with_site());
    f.start();
    ASSERT_EQ(sign_up(f, "kim@example.com", "old-secret").status, 200);

    // Unknown addresses get the same answer and no mail.
    auto unknown = f.call("POST", "/auth/v1/recover?redirect_to=" + net::url_encode(site + "/reset-password"),
                          R"({"email":"nobody@example.com"})");
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.body, "{}");
    EXPECT_TRUE(outbox(f).empty());

    auto asked = f.call("POST", "/auth/v1/recover?redirect_to=" + net::url_encode(site + "/reset-password"),
                        R"({"email":"kim@example.com"})");
    EXPECT_EQ(asked.status, 200);
    EXPECT_EQ(asked.body, "{}");
    const std::string mail = newest_mail(f, 1);
    EXPECT_NE(mail.find("Subject: Reset your Zorvane password"), std::string::npos);
    auto landed = follow(f, link_target(f, mail));
    ASSERT_EQ(landed.status, 303);
    const std::string location = landed.header("location");
    EXPECT_TRUE(location.starts_with(site + "/reset-password#access_token=")) << location;
    auto frag = fragment_of(location);
    EXPECT_EQ(frag["type"], "recovery");

    const std::string token = frag["access_token"];
    expect_auth_error(f.call("PUT", "/auth/v1/user", R"({"password":"12345"})", token), 422, "weak_password",
                      "Password should be at least 6 characters.");
    expect_auth_error(f.call("PUT", "/auth/v1/user", R"({"password":"old-secret"})", token), 422, "same_password",
                      "different");
    expect_auth_error(f.call("PUT", "/auth/v1/user", R"({"password":"new-secret"})"), 401, "no_authorization",
                      "Bearer");
    auto changed = f.call("PUT", "/auth/v1/user", R"({"password":"new-secret","data":{"theme":"dark"}})", token);
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(text(object_of(changed), "email"), "kim@example.com");
    EXPECT_EQ(object_of(changed).at("user_metadata"), json::parse(R"({"theme":"dark"})"));

    expect_auth_error(sign_in(f, "kim@example.com", "old-secret"), 400, "invalid_credentials",
                      "Invalid login credentials");
    EXPECT_EQ(sign_in(f, "kim@example.com", "new-secret").status, 200);

    // User data merges key by key; null removes a key.
    auto merged = f.call("PUT", "/auth/v1/user", R"({"data":{"theme":null,"lang":"en"}})", token);
    ASSERT_EQ(merged.status, 200);
    EXPECT_EQ(object_of(merged).at("user_metadata"), json::parse(R"({"lang":"en"})"));
}

TEST(Auth, WithConfirmationRequiredSignUpMailsALinkFirst) {
    auto options = with_site();
    options.confirm_email = true;
    BackendFixture f(options);
    f.start();
    auto r = sign_up(f, "lee@example.com", "secret1");
    ASSERT_EQ(r.status, 200) << r.body;
    const auto user = object_of(r);
    EXPECT_FALSE(user.contains("access_token"));
    EXPECT_EQ(text(user, "email"), "lee@example.com");
    EXPECT_TRUE(user.at("email_confirmed_at").is_null());
    expect_auth_error(sign_in(f, "lee@example.com", "secret1"), 400, "email_not_confirmed", "Email not confirmed");
    expect_auth_error(sign_in(f, "lee@example.com", "wrong-one"), 400, "invalid_credentials",
                      "Invalid login credentials");

    const std::string mail = newest_mail(f, 1);
    EXPECT_NE(mail.find("Subject: Confirm your Zorvane account"), std::string::npos);
    auto landed = follow(f, link_target(f, mail));
    ASSERT_EQ(landed.status, 303);
    EXPECT_EQ(fragment_of(landed.header("location"))["type"], "signup");
    EXPECT_EQ(sign_in(f, "lee@example.com", "secret1").status, 200);
}

TEST(Auth, LinksRequestedWithAChallengeReturnACodeForTheVerifier) {
    BackendFixture f(with_site());
    f.start();
    const std::string verifier = "a-long-random-verifier-of-the-client-0123456789";
    const std::string target = magic_link(f, "max@example.com", 1,
                                          {{"code_challenge", pkce_s256(verifier)}, {"code_challenge_method", "s256"}});
    auto landed = follow(f, target);
    ASSERT_EQ(landed.status, 303);
    const std::string location = landed.header("location");
    ASSERT_TRUE(location.starts_with(site + "/?code=")) << location;
    const std::string code = param_of(location.substr(location.find('?') + 1), "code");

    auto exchange = [&](const std::string& c, const std::string& v) {
        return f.call("POST", "/auth/v1/token?grant_type=pkce", body_of({{"auth_code", c}, {"code_verifier", v}}));
    };
    auto ok = exchange(code, verifier);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(text(object_of(ok).at("user").as_object(), "email"), "max@example.com");
    expect_auth_error(exchange(code, verifier), 404, "flow_state_not_found", "no valid flow state found");

    auto again = follow(f, magic_link(f, "max@example.com", 2,
                                      {{"code_challenge", pkce_s256(verifier)}, {"code_challenge_method", "S256"}}));
    const std::string loc2 = again.header("location");
    const std::string code2 = param_of(loc2.substr(loc2.find('?') + 1), "code");
    expect_auth_error(exchange(code2, "the-wrong-verifier"), 403, "bad_code_verifier", "code challenge does not match");
    expect_auth_error(exchange(code2, verifier), 404, "flow_state_not_found", "no valid flow state found");

    auto third = follow(f, magic_link(f, "max@example.com", 3,
                                      {{"code_challenge", pkce_s256(verifier)}, {"code_challenge_method", "S256"}}));
    const std::string loc3 = third.header("location");
    age_rows(f, "UPDATE auth_pkce_codes SET created_at_s = created_at_s - 301");
    expect_auth_error(exchange(param_of(loc3.substr(loc3.find('?') + 1), "code"), verifier), 403, "flow_state_expired",
                      "expired");
}

TEST(Auth, RedirectsOutsideTheAllowListFallBackToTheSite) {
    BackendFixture f(with_site());
    f.start();
    const std::string failed =
        "#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired";
    const struct {
        std::string redirect;
        std::string expected;
    } cases[] = {
        {site + "/", site + "/"},
        {site + "/reset-password", site + "/reset-password"},
        {"zorvane://login-callback", "zorvane://login-callback"},
        {"https://evil.example/", site + "/"},
        {"javascript:alert(document.cookie)", site + "/"},
        {"//evil.example/", site + "/"},
        {site + ".evil.example/", site + "/"},
        {site + "/other", site + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect);
        auto r = follow(f, "/auth/v1/verify?token=nope&type=magiclink&redirect_to=" + net::url_encode(c.redirect) +
                               "&apikey=" + f.server().anon_key());
        EXPECT_EQ(r.status, 303);
        EXPECT_EQ(r.header("location"), c.expected + failed);
    }
    // A link whose request named a foreign address lands on the site, tokens and all.
    auto landed = follow(f, magic_link(f, "ned@example.com", 1, {{"email_redirect_to", "https://evil.example/"}}));
    EXPECT_TRUE(landed.header("location").starts_with(site + "/#access_token=")) << landed.header("location");
}

TEST(Auth, BadRequestsGetClearErrors) {
    BackendFixture f(with_site());
    f.start();
    const struct {
        std::string method;
        std::string target;
        std::string body;
        int status;
        std::string_view error_code;
        std::string_view msg;
    } cases[] = {
        {"POST", "/auth/v1/signup", "{not json", 400, "bad_json", "Could not parse request body as JSON"},
        {"POST", "/auth/v1/signup", "[1,2]", 400, "bad_json", "expected an object"},
        {"POST", "/auth/v1/token?grant_type=password", "{\"email\":", 400, "bad_json",
         "Could not parse request body as JSON"},
        {"POST", "/auth/v1/token?grant_type=password", "{}", 400, "validation_failed",
         "requires an email and a password"},
        {"POST", "/auth/v1/token?grant_type=password", R"({"email":"a@b.co","password":7})", 400, "validation_failed",
         "password must be a string"},
        {"POST", "/auth/v1/token", "{}", 400, "validation_failed", "grant_type is required"},
        {"POST", "/auth/v1/token?grant_type=magic", "{}", 400, "unsupported_grant_type",
         "Unsupported grant type: magic"},
        {"POST", "/auth/v1/token?grant_type=refresh_token", "{}", 400, "validation_failed",
         "refresh_token is required"},
        {"POST", "/auth/v1/token?grant_type=pkce", R"({"auth_code":"x"})", 400, "validation_failed",
         "both auth code and code verifier"},
        {"POST", "/auth/v1/otp", "{}", 400, "validation_failed", "An email address is required"},
        {"POST", "/auth/v1/otp", R"({"email":"a@b.co","create_user":"yes"})", 400, "validation_failed",
         "create_user must be true or false"},
        {"POST", "/auth/v1/otp", R"({"email":"a@"})", 400, "validation_failed", "invalid format"},
        {"POST", "/auth/v1/recover", "{}", 400, "validation_failed", "Password recovery requires an email"},
        {"POST", "/auth/v1/verify", "{}", 400, "validation_failed", "verification type"},
        {"POST", "/auth/v1/verify", R"({"type":"magiclink"})", 400, "validation_failed",
         "token_hash, or a token and an email"},
        {"GET", "/auth/v1/signup", "", 405, "method_not_allowed", "Method not allowed"},
        {"GET", "/auth/v1/nothing-here", "", 404, "not_found", "Not found"},
        {"GET", "/auth/v1/user", "", 401, "no_authorization", "Bearer"},
        {"GET", "/auth/v1/authorize?provider=google", "", 400, "provider_disabled", "Google sign-in is not configured"},
        {"GET", "/auth/v1/authorize?provider=github", "", 400, "validation_failed", "Unsupported provider"},
        {"GET", "/auth/v1/authorize", "", 400, "validation_failed", "Unsupported provider"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
        expect_auth_error(f.call(c.method, c.target, c.body), c.status, c.error_code, c.msg);
    }
    auto settings = object_of(f.call("GET", "/auth/v1/settings"));
    EXPECT_EQ(settings.at("external"), json::parse(R"({"email":true,"google":false})"));
}

TEST(Auth, NothingSecretReachesTheLog) {
    log::Capture seen;
    std::vector<std::string> secrets = {"first-secret-pass", "second-secret-pass", "guessed-wrong-pass"};
    {
        BackendFixture f(with_site());
        f.start();
        auto s = object_of(sign_up(f, "oli@example.com", secrets[0]));
        secrets.push_back(text(s, "access_token"));
        secrets.push_back(text(s, "refresh_token"));
        EXPECT_EQ(sign_in(f, "oli@example.com", secrets[2]).status, 400);
        auto r = object_of(refresh(f, text(s, "refresh_token")));
        secrets.push_back(text(r, "refresh_token"));
        EXPECT_EQ(refresh(f, text(s, "refresh_token")).status, 400);  // reuse is logged, without the token

        const std::string target = magic_link(f, "oli@example.com", 1);
        secrets.push_back(token_of(target));
        auto frag = fragment_of(follow(f, target).header("location"));
        secrets.push_back(frag["access_token"]);
        secrets.push_back(frag["refresh_token"]);
        EXPECT_EQ(f.call("PUT", "/auth/v1/user", body_of({{"password", secrets[1]}}), frag["access_token"]).status,
                  200);
        EXPECT_EQ(f.call("POST", "/auth/v1/recover", R"({"email":"oli@example.com"})").status, 200);
        const std::string recovery = link_target(f, newest_mail(f, 2));
        secrets.push_back(token_of(recovery));
        secrets.push_back(f.server().service_key());
    }
    EXPECT_TRUE(seen.contains("[Auth] Mail to oli@example.com written to outbox/"));
    EXPECT_TRUE(seen.contains("[Auth] A used refresh token was presented again"));
    for (const auto& line : seen.lines()) {
        for (const auto& secret : secrets) {
            ASSERT_FALSE(secret.empty());
            EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
        }
        EXPECT_EQ(line.text.find("verify?"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("token="), std::string::npos) << line.text;
    }
}

// --- Mail through a relay ---

namespace {

/// Just enough of an SMTP server for one message, on loopback, on its own thread.
class FakeSmtp {
public:
    FakeSmtp() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeSmtp() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    /// The transcript once the message was accepted, or empty after `timeout`.
    std::string wait_for_message(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, timeout, [&] { return delivered_; });
        return delivered_ ? transcript_ : std::string{};
    }

private:
    void serve() {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        auto say = [&](std::string_view line) { (void)::send(c, line.data(), line.size(), MSG_NOSIGNAL); };
        std::string buffer, all;
        bool in_data = false;
        say("220 fake ESMTP\r\n");
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            all.append(chunk, static_cast<std::size_t>(n));
            for (;;) {
                if (in_data) {
                    const auto end = buffer.find("\r\n.\r\n");
                    if (end == std::string::npos) break;
                    buffer.erase(0, end + 5);
                    in_data = false;
                    say("250 queued\r\n");
                    std::lock_guard lock(mutex_);
                    transcript_ = all;
                    delivered_ = true;
                    done_.notify_all();
                    continue;
                }
                const auto nl = buffer.find("\r\n");
                if (nl == std::string::npos) break;
                const std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 2);
                if (line.starts_with("EHLO"))
                    say("250-fake\r\n250 8BITMIME\r\n");
                else if (line.starts_with("DATA")) {
                    say("354 go on\r\n");
                    in_data = true;
                } else if (line.starts_with("QUIT")) {
                    say("221 bye\r\n");
                    ::close(c);
                    return;
                } else
                    say("250 ok\r\n");
            }
        }
        ::close(c);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool delivered_ = false;
    std::string transcript_;
};

}  // namespace

TEST(Auth, WithARelayMailGoesOutThroughSmtp) {
    log::Capture seen;
    FakeSmtp relay;
    auto options = with_site();
    options.smtp = SmtpOptions{.host = "127.0.0.1",
                               .port = relay.port(),
                               .from = "Zorvane <no-reply@zorvane.test>",
                               .security = SmtpOptions::Security::none};
    BackendFixture f(options);
    f.start();
    auto sent = f.call("POST", "/auth/v1/otp", R"({"email":"pat@example.com"})");
    ASSERT_EQ(sent.status, 200) << sent.body;
    const std::string transcript = relay.wait_for_message(std::chrono::seconds(10));
    ASSERT_FALSE(transcript.empty());
    EXPECT_NE(transcript.find("MAIL FROM:<no-reply@zorvane.test>"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("RCPT TO:<pat@example.com>"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("Subject: Your Zorvane sign-in link"), std::string::npos);
    const auto at = transcript.find(f.server().base_url() + "/auth/v1/verify?");
    ASSERT_NE(at, std::string::npos);
    const std::string target = transcript.substr(at + f.server().base_url().size(),
                                                 transcript.find("\r\n", at) - at - f.server().base_url().size());
    EXPECT_NE(follow(f, target).header("location").find("#access_token="), std::string::npos);
    EXPECT_TRUE(outbox(f).empty());
    EXPECT_TRUE(
        logged_within(seen, "[Auth] Mail to pat@example.com sent through 127.0.0.1:", std::chrono::seconds(10)));
    for (const auto& line : seen.lines()) EXPECT_EQ(line.text.find("verify?"), std::string::npos) << line.text;
}

// --- Google ---

namespace {

/// A stand-in for Google's token and userinfo endpoints, on loopback, on its own loop.
class FakeGoogle {
public:
    FakeGoogle()
        : server_(loop_, {.port = 0}, [this](const net::HttpRequest& r, net::Exchange ex) { ex.respond(answer(r)); }) {
        port_ = *server_.start();
        thread_ = std::thread([this] { loop_.run(); });
    }
    ~FakeGoogle() {
        std::promise<void> stopped;
        loop_.post([&] {
            server_.stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        loop_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string last_verifier() {
        std::lock_guard lock(mutex_);
        return verifier_;
    }
    std::string last_redirect_uri() {
        std::lock_guard lock(mutex_);
        return redirect_uri_;
    }
    void set(std::string_view key, json::value v) {
        std::lock_guard lock(mutex_);
        person_[key] = std::move(v);
    }

private:
    net::HttpResponse answer(const net::HttpRequest& r) {
        if (r.path == "/token" && r.method == "POST") {
            const auto form = net::parse_form(r.body);
            std::lock_guard lock(mutex_);
            verifier_ = net::field(form, "code_verifier").value_or("");
            redirect_uri_ = net::field(form, "redirect_uri").value_or("");
            const bool ok = net::field(form, "grant_type") == "authorization_code" &&
                            net::field(form, "code") == "good-code" && net::field(form, "client_id") == "client-1" &&
                            net::field(form, "client_secret") == "shh";
            if (!ok) return net::HttpResponse::json(400, R"({"error":"invalid_grant"})");
            return net::HttpResponse::json(
                200, R"({"access_token":"google-access","token_type":"Bearer","expires_in":3599})");
        }
        std::lock_guard lock(mutex_);
        if (r.path == "/userinfo" && r.header("authorization") == "Bearer google-access")
            return net::HttpResponse::json(200, json::serialize(person_));
        return net::HttpResponse::json(401, R"({"error":"invalid_token"})");
    }

    net::EventLoop loop_;
    net::HttpServer server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string verifier_;
    std::string redirect_uri_;
    json::object person_{{"sub", "g-123"},
                         {"email", "Gina@Example.com"},
                         {"email_verified", true},
                         {"name", "Gina"},
                         {"picture", "https://example.com/g.png"}};
};

}  // namespace

TEST(Auth, GoogleSignInRedirectsWithStateAndPkceAndSignsInOnCallback) {
    FakeGoogle google;
    auto options = with_site();
    options.google = GoogleOptions{.client_id = "client-1",
                                   .client_secret = "shh",
                                   .authorization_endpoint = google.base() + "/authorize",
                                   .token_endpoint = google.base() + "/token",
                                   .userinfo_endpoint = google.base() + "/userinfo"};
    BackendFixture f(options);
    f.start();
    ASSERT_EQ(sign_up(f, "gina@example.com", "secret1").status, 200);  // an existing account to link

    auto start = [&](const std::string& extra = {}) {
        auto r = f.call("GET", "/auth/v1/authorize?provider=google&redirect_to=" + net::url_encode(site + "/") +
                                   "&access_type=offline&prompt=consent&evil=1" + extra);
        EXPECT_EQ(r.status, 302) << r.body;
        const std::string location = r.header("location");
        EXPECT_TRUE(location.starts_with(google.base() + "/authorize?")) << location;
        return net::parse_form(location.substr(location.find('?') + 1));
    };
    const auto q = start();
    EXPECT_EQ(net::field(q, "client_id"), "client-1");
    EXPECT_EQ(net::field(q, "redirect_uri"), f.server().base_url() + "/auth/v1/callback");
    EXPECT_EQ(net::field(q, "response_type"), "code");
    EXPECT_EQ(net::field(q, "scope"), "openid email profile");
    EXPECT_EQ(net::field(q, "code_challenge_method"), "S256");
    EXPECT_EQ(net::field(q, "access_type"), "offline");
    EXPECT_EQ(net::field(q, "prompt"), "consent");
    EXPECT_FALSE(net::field(q, "evil").has_value());
    const std::string state = net::field(q, "state").value_or("");
    ASSERT_EQ(state.size(), 64u);

    auto back = f.call("GET", "/auth/v1/callback?code=good-code&state=" + state);
    ASSERT_EQ(back.status, 303) << back.body;
    const std::string location = back.header("location");
    ASSERT_TRUE(location.starts_with(site + "/#access_token=")) << location;
    EXPECT_EQ(pkce_s256(google.last_verifier()), net::field(q, "code_challenge"));
    EXPECT_EQ(google.last_redirect_uri(), net::field(q, "redirect_uri"));
    auto me = f.call("GET", "/auth/v1/user", {}, fragment_of(location)["access_token"]);
    ASSERT_EQ(me.status, 200);
    const auto user = object_of(me);
    EXPECT_EQ(text(user, "email"), "gina@example.com");
    EXPECT_EQ(user.at("app_metadata"), json::parse(R"({"provider":"email","providers":["email","google"]})"));
    EXPECT_EQ(text(user.at("user_metadata").as_object(), "full_name"), "Gina");
    EXPECT_EQ(sign_in(f, "gina@example.com", "secret1").status, 200);  // still the same account

    // A state is good once; a refused code and a refusal at Google come back as error fragments.
    auto replay = f.call("GET", "/auth/v1/callback?code=good-code&state=" + state);
    EXPECT_EQ(replay.header("location"), site +
                                             "/#error=invalid_request&error_code=bad_oauth_state&error_description="
                                             "OAuth+state+is+invalid+or+has+expired");
    auto bad_code = f.call("GET", "/auth/v1/callback?code=bad-code&state=" + net::field(start(), "state").value_or(""));
    EXPECT_EQ(bad_code.header("location"),
              site + "/#error=access_denied&error_code=provider_error&error_description=Google%20sign-in%20failed");
    auto denied = f.call("GET", "/auth/v1/callback?error=access_denied&error_description=User+said+no&state=" +
                                    net::field(start(), "state").value_or(""));
    EXPECT_EQ(denied.header("location"),
              site + "/#error=access_denied&error_code=provider_error&error_description=User%20said%20no");

    // A client that asked for PKCE gets a code to exchange, for a new account made from Google's answer.
    google.set("email", "hugo@example.com");
    const std::string verifier = "client-side-verifier-0123456789-0123456789";
    auto q2 = start("&code_challenge=" + pkce_s256(verifier) + "&code_challenge_method=s256");
    auto coded = f.call("GET", "/auth/v1/callback?code=good-code&state=" + net::field(q2, "state").value_or(""));
    const std::string loc = coded.header("location");
    ASSERT_TRUE(loc.starts_with(site + "/?code=")) << loc;
    auto session =
        f.call("POST", "/auth/v1/token?grant_type=pkce",
               body_of({{"auth_code", param_of(loc.substr(loc.find('?') + 1), "code")}, {"code_verifier", verifier}}));
    ASSERT_EQ(session.status, 200) << session.body;
    const auto hugo = object_of(session).at("user").as_object();
    EXPECT_EQ(text(hugo, "email"), "hugo@example.com");
    EXPECT_EQ(hugo.at("app_metadata"), json::parse(R"({"provider":"google","providers":["google"]})"));
    EXPECT_TRUE(hugo.at("email_confirmed_at").is_string());

    // An address Google has not verified is refused.
    google.set("email_verified", false);
    auto unverified =
        f.call("GET", "/auth/v1/callback?code=good-code&state=" + net::field(start(), "state").value_or(""));
    EXPECT_NE(unverified.header("location").find("error_code=email_not_confirmed"), std::string::npos);
}
