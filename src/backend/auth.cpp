/*
 * Serves the /auth/v1/ endpoints: password sign-up and sign-in, refresh and PKCE token grants,
 * mailed one-time links for confirmation, sign-in and recovery, user reads and updates, logout,
 * settings and Google sign-in. handle sends the Google callback to callback and everything else
 * through route, which picks an endpoint by path remainder and method. Endpoints that hash or
 * check a password hand the exchange to answer_off_loop and answer later from the loop; every
 * other endpoint answers at once. Persistent state lives in AuthStore, and every successful
 * sign-in path ends in start_session, whose result session_json turns into a signed access token,
 * a refresh token and the user.
 */
#include "backend/auth.hpp"

#include "backend/auth_google.hpp"
#include "backend/auth_rules.hpp"
#include "backend/auth_store.hpp"
#include "backend/mailer.hpp"
#include "base/log.hpp"
#include "base/random.hpp"

#include <boost/json.hpp>
#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <variant>

namespace zv::backend {

namespace {

namespace json = boost::json;

// One-time e-mail links work for an hour; PKCE codes and Google round trips are short.
constexpr std::int64_t one_time_token_seconds = 3600;
// A PKCE code issued by verify_link or finish_google must be exchanged in pkce_grant within five
// minutes of issue.
constexpr std::int64_t pkce_code_seconds = 300;
// send_link refuses a second mail of the same type to the same user within this interval; e.g.
// last mail at t=1000 and a request at t=1045 gives a 429 saying "after 15 seconds".
constexpr std::int64_t link_mail_interval_seconds = 60;
// callback refuses a Google state older than ten minutes; authorize separately prunes flows older
// than one_time_token_seconds.
constexpr std::int64_t oauth_state_seconds = 600;
// Password sign-ins for one address pause after this many failures inside the window.
constexpr int max_sign_in_failures = 5;
// password_grant counts failures since now minus this window, so with the limit of 5 an address is
// paused once five failures fall within fifteen minutes.
constexpr std::int64_t sign_in_failure_window_seconds = 15 * 60;

// Appended to the return address when a mailed link cannot be used; as a URL fragment it stays
// with the browser's page and is not sent on to the site's server.
constexpr std::string_view link_failed_fragment =
    "#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired";
// Appended to the first site address when the Google callback's state is unknown or too old.
constexpr std::string_view bad_state_fragment =
    "#error=invalid_request&error_code=bad_oauth_state&error_description=OAuth+state+is+invalid+or+has+expired";

// --- Answers ---

net::HttpResponse no_store(net::HttpResponse r) {
    // Added to answers that carry tokens or user data so that caches keep no copy of them.
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

// An empty answer whose Location is the target; authorize uses 302, the link and Google paths use
// 303 so the browser follows with GET.
net::HttpResponse redirect_to(int status, std::string location) {
    auto r = net::HttpResponse::empty(status);
    r.headers.emplace_back("Location", std::move(location));
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

// Shorthand for a 400 "validation_failed" auth error with the given message.
net::HttpResponse validation(std::string_view message) { return auth_error(400, "validation_failed", message); }

// The full error goes only to the log; the client sees a generic 500 text.
net::HttpResponse unexpected(const Error& e) {
    log::error("[Auth] Unexpected failure: {}", e.message);
    return auth_error(500, "unexpected_failure", "Unexpected failure, please try again");
}

// --- Request bodies ---

/// The JSON object of a request body; an empty body is an empty object.
Result<json::object> read_body(const net::HttpRequest& r) {
    // A body of only whitespace counts as an empty object, so endpoints read every field as absent
    // instead of failing on JSON.
    if (r.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::object{};
    boost::system::error_code ec;
    json::value v = json::parse(r.body, ec);
    // Both parse failures and non-object JSON answer 400 "bad_json"; body_error keeps that status
    // and code.
    if (ec) return fail("Could not parse request body as JSON: " + ec.message(), 400, "bad_json");
    if (!v.is_object()) return fail("Could not parse request body as JSON: expected an object", 400, "bad_json");
    return std::move(v.as_object());
}

/// The first failure among several results, if any.
template <class... Rs>
std::optional<Error> first_error(const Rs&... results) {
    // The fold runs over the results left to right and stores the error of the first failed one;
    // once e is set, later results are skipped, so the reported error follows the argument order.
    std::optional<Error> e;
    ((!e && !results ? (void)(e = results.error()) : (void)0), ...);
    return e;
}

net::HttpResponse body_error(const Error& e) {
    // An error without a status becomes 400 and one without a code becomes "validation_failed";
    // read_body's errors keep their own 400 "bad_json".
    return auth_error(e.status ? e.status : 400, e.code.empty() ? "validation_failed" : e.code, e.message);
}

const json::object* object_at(const json::object& o, std::string_view key) {
    // The returned pointer points into o and is valid only while o lives; null when the key is
    // absent or holds anything but an object.
    const auto* v = o.if_contains(key);
    return v && v->is_object() ? &v->as_object() : nullptr;
}

/// A text field: empty when absent or null, an error when it holds something else.
Result<std::string> text_field(const json::object& o, std::string_view key) {
    // Absent and null both give an empty string, so callers treat "" as "not given"; e.g.
    // {"email":5} fails with "email must be a string".
    const auto* v = o.if_contains(key);
    if (!v || v->is_null()) return std::string{};
    if (!v->is_string()) return fail(std::string(key) + " must be a string", 400, "validation_failed");
    return std::string(v->as_string());
}

/// An object field (user data): nullopt when absent or null.
Result<std::optional<json::object>> object_field(const json::object& o, std::string_view key) {
    // Distinguishes three cases: absent or null gives an empty optional, an object gives its copy,
    // anything else a 400.
    const auto* v = o.if_contains(key);
    if (!v || v->is_null()) return std::optional<json::object>{};
    if (!v->is_object()) return fail(std::string(key) + " must be an object", 400, "validation_failed");
    return std::optional<json::object>{v->as_object()};
}

// Stored metadata text that does not parse or is not an object becomes an empty object, so this
// never fails.
json::object parse_object(std::string_view text) {
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    return !ec && v.is_object() ? std::move(v.as_object()) : json::object{};
}

// Turns an unset timestamp into JSON null instead of an empty string.
json::value nullable(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

// --- Passwords (Argon2id). Hashing takes tens of milliseconds of the backend loop. ---

Result<std::string> hash_password(std::string_view password) {
    // The output buffer has libsodium's fixed size for an encoded hash string, which embeds the
    // algorithm, salt and cost parameters, so no salt is stored separately.
    char out[crypto_pwhash_STRBYTES];
    // Uses libsodium's interactive cost limits; a nonzero return becomes a 500 failure instead of
    // a hash.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return fail("Password hashing ran out of memory", 500);
    return std::string(out);
}

bool password_matches(const std::string& hash, std::string_view password) {
    // Verification reads the salt and parameters from the stored string itself; 0 means the
    // password matches.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool is_loopback_bind(std::string_view bind) {
    return bind == "localhost" || bind == "::1" || bind.starts_with("127.");
}

/// "127.0.0.1:8080", "localhost:8080" or "[::1]:8080", and nothing else.
bool is_loopback_host_header(std::string_view host) {
    // rfind splits at the last colon, so "[::1]:8080" yields name "[::1]" with brackets kept.
    const auto colon = host.rfind(':');
    // A header without a port, or ending in a colon such as "localhost:", is refused.
    if (colon == std::string_view::npos || colon + 1 == host.size()) return false;
    const std::string_view name = host.substr(0, colon);
    const std::string_view port = host.substr(colon + 1);
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

/// The link texts of each kind of account mail.
struct MailText {
    std::string_view type;
    std::string_view subject;
    std::string_view lead;
};
// Covers exactly the three types that send_link is called with, so its lookup always finds a row.
constexpr std::array<MailText, 3> mail_texts = {{
    {"signup", "Confirm your Zorvane account", "Follow this link to confirm your address and sign in to Zorvane:"},
    {"magiclink", "Your Zorvane sign-in link", "Follow this link to sign in to Zorvane:"},
    {"recovery", "Reset your Zorvane password", "Follow this link to choose a new password for Zorvane:"},
}};

/// The stored token types a verification of `type` may use; empty when the type is unknown.
std::string_view token_types_for(std::string_view type) {
    // The result is a comma-separated list handed to take_one_time_token; "email" accepts either a
    // sign-up or a sign-in link's token.
    if (type == "signup") return "signup";
    if (type == "magiclink") return "magiclink";
    if (type == "recovery") return "recovery";
    if (type == "email") return "signup,magiclink";
    return {};
}

/// The PKCE challenge a client sent with a request that mails a link or starts Google sign-in.
struct Challenge {
    // Both members empty means the client asked for no PKCE; otherwise method holds the form
    // returned by pkce_method.
    std::string code;
    std::string method;
};

class AuthService final : public Service {
public:
    // The store works on the context's database; the mailer writes under the data directory's
    // "outbox" and uses the configured SMTP settings.
    explicit AuthService(BackendContext& ctx)
        : ctx_(ctx), store_(ctx.db), mailer_(ctx.options.data_dir / "outbox", ctx.options.smtp) {
        // libsodium must be initialised before hashing; a repeated call returns 1, so only a
        // negative result is fatal.
        if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
        // google_ stays null without Google settings; settings, authorize and callback check it.
        if (ctx.options.google) google_ = std::make_unique<GoogleClient>(*ctx.options.google, ctx.clock);
        // Flows older than an hour are forgotten at start-up; a failure is only logged so the
        // service still starts.
        if (auto pruned = store_.prune_flows(ctx.now_seconds() - one_time_token_seconds); !pruned)
            log::warn("[Auth] Cannot forget old sign-in links: {}", pruned.error().message);
    }

    // The callback takes the exchange by value because it always answers later; for other paths
    // route returns either an answer to send now or nullopt after answer_off_loop has taken the
    // exchange.
    void handle(const net::HttpRequest& r, std::string_view rest, const Caller& caller, net::Exchange ex) override {
        // The Google callback answers after a round trip to Google; everything else at once.
        if (rest == "callback" && r.method == "GET") return callback(r, std::move(ex));
        // Requests that hash or check a password answer later, from off the loop.
        if (auto answer = route(r, rest, caller, ex)) ex.respond(std::move(*answer));
    }

private:
    /// The answer, or nullopt when `ex` is answered later.
    using Answer = std::optional<net::HttpResponse>;

    // Each path accepts only its listed methods and answers 405 otherwise; "callback" only reaches
    // here for non-GET methods, since handle takes GET first, and any unknown path gets 404.
    Answer route(const net::HttpRequest& r, std::string_view rest, const Caller& caller, net::Exchange& ex) {
        const std::string& m = r.method;
        if (rest == "signup") return m == "POST" ? signup(r, ex) : wrong_method();
        if (rest == "token") return m == "POST" ? token(r, ex) : wrong_method();
        if (rest == "otp" || rest == "magiclink") return m == "POST" ? otp(r) : wrong_method();
        if (rest == "verify") return m == "GET" ? verify_link(r) : m == "POST" ? verify_token(r) : wrong_method();
        if (rest == "recover") return m == "POST" ? recover(r) : wrong_method();
        if (rest == "user")
            return m == "GET" ? get_user(r, caller) : m == "PUT" ? update_user(r, caller, ex) : wrong_method();
        if (rest == "logout") return m == "POST" ? logout(r, caller) : wrong_method();
        if (rest == "authorize") return m == "GET" ? authorize(r) : wrong_method();
        if (rest == "settings") return m == "GET" ? settings() : wrong_method();
        if (rest == "callback") return wrong_method();
        return auth_error(404, "not_found", "Not found: /auth/v1/" + std::string(rest));
    }

    // The 405 answer shared by every path in route.
    static net::HttpResponse wrong_method() { return auth_error(405, "method_not_allowed", "Method not allowed"); }

    // Text timestamps are what the store keeps in its columns; expiry arithmetic uses
    // ctx_.now_seconds() instead.
    std::string now_text() const { return timestamp(ctx_.clock); }

    /// Runs `work` (password hashing: tens of milliseconds) on a worker and answers `ex` with
    /// `then(result)` back on the loop. The exchange stays with this service meanwhile, so a
    /// service stopped in between takes its unanswered requests along.
    template <class R>
    Answer answer_off_loop(net::Exchange& ex, std::function<R()> work, std::function<net::HttpResponse(R&)> then) {
        // The exchange moves into a shared pointer owned by in_flight_; the completion holds only
        // a weak pointer, so once the service and its in_flight_ are gone the lock fails and
        // neither `this` nor the exchange is touched.
        auto held = std::make_shared<net::Exchange>(std::move(ex));
        in_flight_.insert(held);
        // Shared by both lambdas: work fills it on the worker before then reads it on the loop.
        auto result = std::make_shared<std::optional<R>>();
        std::weak_ptr<net::Exchange> weak = held;
        ctx_.off_loop([work = std::move(work), result] { *result = work(); },
                      [this, weak, result, then = std::move(then)] {
                          auto exchange = weak.lock();
                          if (!exchange) return;  // the service has stopped
                          in_flight_.erase(exchange);
                          exchange->respond(then(**result));
                      });
        // nullopt tells handle that the exchange is already taken and must not be answered now.
        return std::nullopt;
    }

    // --- Shapes ---

    static json::object user_json(const UserRow& u) {
        // The phone is always "" and identities always empty; email_confirmed_at and confirmed_at
        // both come from the same column, and the metadata columns are parsed back from their
        // stored text.
        return json::object{{"id", u.id},
                            {"aud", "authenticated"},
                            {"role", "authenticated"},
                            {"email", u.email},
                            {"email_confirmed_at", nullable(u.email_confirmed_at)},
                            {"phone", ""},
                            {"confirmed_at", nullable(u.email_confirmed_at)},
                            {"last_sign_in_at", nullable(u.last_sign_in_at)},
                            {"app_metadata", parse_object(u.app_meta_data)},
                            {"user_metadata", parse_object(u.user_meta_data)},
                            {"identities", json::array{}},
                            {"created_at", u.created_at},
                            {"updated_at", u.updated_at}};
    }

    /// The session answer for a session id and its current refresh token.
    json::object session_json(const UserRow& u, std::string_view session_id, std::string_view refresh_token) const {
        // iat and exp use the same now; e.g. now 1000 with a lifetime of 3600 gives exp and
        // expires_at 4600 and expires_in 3600.
        const std::int64_t now = ctx_.now_seconds();
        const std::int64_t lifetime = ctx_.options.access_token_seconds;
        // session_id in the claims is what signed_in_user later checks against the store, so a
        // token outlives its session only until that check.
        const json::object claims{{"sub", u.id},
                                  {"email", u.email},
                                  {"phone", ""},
                                  {"role", "authenticated"},
                                  {"aud", "authenticated"},
                                  {"session_id", session_id},
                                  {"app_metadata", parse_object(u.app_meta_data)},
                                  {"user_metadata", parse_object(u.user_meta_data)},
                                  {"is_anonymous", false},
                                  {"iat", now},
                                  {"exp", now + lifetime}};
        // The access token is a JWT signed with the context's signing key; the refresh token is
        // passed through as issued by the store.
        return json::object{{"access_token", jwt_sign(claims, ctx_.keys.signing_key)},
                            {"token_type", "bearer"},
                            {"expires_in", lifetime},
                            {"expires_at", now + lifetime},
                            {"refresh_token", refresh_token},
                            {"user", user_json(u)}};
    }

    /// Step 1: record the sign-in. Step 2: a new session with its first refresh token.
    Result<json::object> start_session(UserRow user) {
        // The user is taken by value so the returned JSON shows the new sign-in time without
        // reading the row again.
        const std::string now = now_text();
        if (auto r = store_.set_last_sign_in(user.id, now); !r) return r.error();
        user.last_sign_in_at = now;
        user.updated_at = now;
        // A fresh random session id per sign-in; the session row must exist before a refresh token
        // can be issued for it.
        const std::string session_id = new_uuid(ctx_.random);
        if (auto r = store_.create_session(session_id, user.id, now); !r) return r.error();
        auto refresh = store_.issue_refresh_token(session_id, now);
        if (!refresh) return refresh.error();
        return session_json(user, session_id, *refresh);
    }

    static std::string session_fragment(const json::object& s, std::string_view type) {
        // Both tokens are URL-encoded; the type part is left out when empty, as for Google
        // sign-ins.
        std::string f = "#access_token=" + net::url_encode(s.at("access_token").as_string());
        f += "&expires_at=" + std::to_string(s.at("expires_at").as_int64());
        f += "&expires_in=" + std::to_string(s.at("expires_in").as_int64());
        f += "&refresh_token=" + net::url_encode(s.at("refresh_token").as_string());
        f += "&token_type=bearer";
        if (!type.empty()) f += "&type=" + net::url_encode(type);
        return f;
    }

    // --- Shared request pieces ---

    /// The requested return address (query "redirect_to", or the body's "redirect_to",
    /// "email_redirect_to", "options.email_redirect_to" / "options.redirect_to") when it is
    /// on the allow-list; otherwise our first site.
    std::string requested_redirect(const net::HttpRequest& r, const json::object& body) const {
        // Candidates are tried in order: query redirect_to, then the body's redirect_to and
        // email_redirect_to, then the same keys under options; the first one allowed_redirect
        // accepts wins, and a non-string value is skipped.
        std::vector<std::string> candidates;
        if (auto q = r.query_param("redirect_to")) candidates.push_back(*q);
        const json::object* options = object_at(body, "options");
        // options may be null, which the inner `if (o)` skips.
        for (const json::object* o : {&body, options})
            for (std::string_view key : {"redirect_to", "email_redirect_to"})
                if (o)
                    if (auto t = text_field(*o, key); t && !t->empty()) candidates.push_back(*t);
        for (const auto& c : candidates)
            if (auto allowed = allowed_redirect(c, ctx_.options.site_urls)) return *allowed;
        // May be empty when no site is configured; callers that need a target check for that.
        return fallback_redirect(ctx_.options.site_urls);
    }

    static Result<Challenge> read_challenge(const json::object& body, const net::HttpRequest& r) {
        // Each field comes from the body first and the query second. Neither given means no PKCE;
        // one without the other or an unknown method is a 400, e.g. only code_challenge "abc"
        // fails.
        auto code = text_field(body, "code_challenge");
        if (!code) return code.error();
        auto method = text_field(body, "code_challenge_method");
        if (!method) return method.error();
        if (code->empty()) *code = r.query_param("code_challenge").value_or("");
        if (method->empty()) *method = r.query_param("code_challenge_method").value_or("");
        if (code->empty() && method->empty()) return Challenge{};
        // pkce_method gives the accepted form of the method, or nothing for an unknown one.
        const auto m = pkce_method(*method);
        if (code->empty() || !m)
            return fail("PKCE flow requires code_challenge and code_challenge_method (s256 or plain)", 400,
                        "validation_failed");
        return Challenge{.code = *code, .method = *m};
    }

    /// The user data of a sign-up or link request: "data" or "options.data".
    static Result<std::optional<json::object>> read_user_data(const json::object& body) {
        // A failed or present top-level "data" is returned as is; only when it is absent or null
        // is "options.data" consulted.
        auto data = object_field(body, "data");
        if (!data || *data) return data;
        if (const json::object* options = object_at(body, "options")) return object_field(*options, "data");
        return data;
    }

    /// Where a browser reaches this backend, for links in mail and the Google callback.
    Result<std::string> public_base(const net::HttpRequest& r) const {
        std::string base = ctx_.options.public_url;
        if (!base.empty()) {
            while (base.ends_with('/')) base.pop_back();
            return base;
        }
        // Without a configured address, the Host header names it; it is trusted only on
        // loopback, where a forged one cannot steer a victim's link to someone else.
        const std::string_view host = r.header("host");
        if (is_loopback_bind(ctx_.options.bind) && is_loopback_host_header(host)) return "http://" + std::string(host);
        // Without a usable address no link can be built, so send_link fails before issuing a
        // token.
        return fail("The backend's public address (public_url) is not configured, so no sign-in link can be sent", 500);
    }

    /// Mails a one-time link of `type` ("signup", "magiclink", "recovery") to the user.
    Result<void> send_link(const net::HttpRequest& r, const UserRow& user, std::string_view type,
                           const std::string& redirect, const Challenge& challenge) {
        // Resolved first so no token is stored for a link that could not be written.
        auto base = public_base(r);
        if (!base) return base.error();
        // One link of a kind per address a minute: nobody can flood someone's inbox.
        auto last = store_.last_one_time_token_s(user.id, type);
        if (!last) return last.error();
        // E.g. last token at t=1000 and now t=1045: 45 < 60, so the wait reported is 1000+60-1045
        // = 15 seconds.
        if (*last && ctx_.now_seconds() - **last < link_mail_interval_seconds)
            return fail(fmt::format("For security purposes, you can only request this after {} seconds.",
                                    **last + link_mail_interval_seconds - ctx_.now_seconds()),
                        429, "over_email_send_rate_limit");
        // The stored token keeps the return address and the client's challenge, which verify_link
        // later uses to pick a session or a PKCE code.
        auto token = store_.issue_one_time_token({.user_id = user.id,
                                                  .type = std::string(type),
                                                  .redirect_to = redirect,
                                                  .code_challenge = challenge.code,
                                                  .code_challenge_method = challenge.method,
                                                  .created_at_s = ctx_.now_seconds()});
        if (!token) return token.error();
        // The link carries the public key because a mail client's browser sends no headers.
        std::string link = *base + "/auth/v1/verify?token=" + *token + "&type=" + std::string(type);
        if (!redirect.empty()) link += "&redirect_to=" + net::url_encode(redirect);
        link += "&apikey=" + ctx_.keys.anon_key;
        // Callers only pass "signup", "magiclink" or "recovery", each a row of mail_texts, so text
        // is never the end iterator.
        const auto text =
            std::find_if(mail_texts.begin(), mail_texts.end(), [&](const MailText& t) { return t.type == type; });
        Mail mail{
            .to = user.email,
            .subject = std::string(text->subject),
            .text = fmt::format("{}\n\n{}\n\nThe link works once and expires in one hour. If you did not ask for it, "
                                "you can ignore this mail.\n",
                                text->lead, link)};
        // The mailer gets the clock's current time along with the mail.
        return mailer_.send(mail, ctx_.clock.now());
    }

    /// The signed-in caller's user, or the answer that refuses the request.
    std::variant<UserRow, net::HttpResponse> signed_in_user(const net::HttpRequest& r, const Caller& caller) {
        // Without a signed-in caller the answer tells apart an expired bearer token, an
        // unverifiable one and no token at all; a token that verifies here still ends in
        // "no_authorization".
        if (!caller.signed_in()) {
            const std::string_view authorization = r.header("authorization");
            // More than 7 characters means something follows "Bearer "; both capitalisations of
            // the scheme are accepted.
            const bool has_bearer = authorization.size() > 7 &&
                                    (authorization.starts_with("Bearer ") || authorization.starts_with("bearer "));
            if (has_bearer) {
                auto claims = jwt_verify(authorization.substr(7), ctx_.keys.signing_key, ctx_.now_seconds());
                // Expiry is recognised by the exact error text "JWT expired".
                if (!claims && claims.error().message == "JWT expired")
                    return auth_error(
                        401, "bad_jwt",
                        "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired");
                if (!claims) return auth_error(401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
            }
            return auth_error(401, "no_authorization", "This endpoint requires a signed-in user's Bearer token");
        }
        // A valid token whose session was deleted, e.g. by logout, is refused with 403.
        auto live = store_.session_exists(caller.session_id);
        if (!live) return unexpected(live.error());
        if (!*live) return auth_error(403, "session_not_found", "Session from session_id claim in JWT does not exist");
        auto user = store_.find_user(caller.user_id);
        if (!user) return unexpected(user.error());
        if (!*user) return auth_error(404, "user_not_found", "User from sub claim in JWT does not exist");
        return std::move(**user);
    }

    // --- Endpoints ---

    Answer signup(const net::HttpRequest& r, net::Exchange& ex) {
        // All four fields are read before any error is reported, and the first failure in argument
        // order is the one answered.
        auto body = read_body(r);
        if (!body) return body_error(body.error());
        auto email_in = text_field(*body, "email");
        auto password = text_field(*body, "password");
        auto data = read_user_data(*body);
        auto challenge = read_challenge(*body, r);
        if (auto e = first_error(email_in, password, data, challenge)) return body_error(*e);
        // Later checks and the account use the normalised address.
        const std::string email = normalize_email(*email_in);
        // Step 1: the address and password must be acceptable.
        if (email.empty()) return validation("To sign up, please provide your email");
        if (!valid_email(email)) return validation("Unable to validate email address: invalid format");
        if (password->empty()) return validation("Signup requires a valid password");
        // Too short a password is 422 "weak_password" rather than a validation error.
        if (password_chars(*password) < min_password_chars)
            return auth_error(422, "weak_password",
                              fmt::format("Password should be at least {} characters.", min_password_chars));
        // Step 2: one account per address.
        auto existing = store_.find_user_by_email(email);
        if (!existing) return unexpected(existing.error());
        if (*existing) return auth_error(422, "user_already_exists", "User already registered");
        // Step 3: the account, confirmed at once unless confirmation is required.
        return answer_off_loop<Result<std::string>>(
            ex, [password = *password] { return hash_password(password); },
            [this, r, email, data = *data, challenge = *challenge, redirect = requested_redirect(r, *body)](
                Result<std::string>& hash) { return create_account(r, email, hash, data, challenge, redirect); });
    }

    // Runs on the loop once the hash is ready; a hashing failure becomes a 500.
    net::HttpResponse create_account(const net::HttpRequest& r, const std::string& email,
                                     const Result<std::string>& hash, const std::optional<json::object>& data,
                                     const Challenge& challenge, const std::string& redirect) {
        if (!hash) return unexpected(hash.error());
        const std::string now = now_text();
        UserRow user{
            .id = new_uuid(ctx_.random), .email = email, .password_hash = *hash, .created_at = now, .updated_at = now};
        // Without required confirmation the address counts as confirmed from creation.
        if (!ctx_.options.confirm_email) user.email_confirmed_at = now;
        if (data) user.user_meta_data = json::serialize(*data);
        auto inserted = store_.insert_user(user);
        if (!inserted) return unexpected(inserted.error());
        // insert_user returning false means the address was taken meanwhile, which gives the same
        // 422 as the early check.
        if (!*inserted) return auth_error(422, "user_already_exists", "User already registered");
        log::info("[Auth] New account {}", user.id);
        // Step 4: a session now, or a confirmation link first.
        if (!ctx_.options.confirm_email) {
            // No confirmation required: the answer is a full session.
            auto session = start_session(user);
            if (!session) return unexpected(session.error());
            return no_store(json_response(200, *session));
        }
        // Confirmation required: a link is mailed and the answer is the user without a session;
        // the account remains even when the mail fails.
        if (auto sent = send_link(r, user, "signup", redirect, challenge); !sent) {
            log::error("[Auth] Confirmation mail for {} not sent: {}", user.id, sent.error().message);
            return auth_error(500, "unexpected_failure", "Error sending confirmation email");
        }
        return json_response(200, user_json(user));
    }

    Answer token(const net::HttpRequest& r, net::Exchange& ex) {
        // The grant type comes from the query string, not the body.
        const std::string grant = r.query_param("grant_type").value_or("");
        auto body = read_body(r);
        if (!body) return body_error(body.error());
        // Only the password grant may answer later; the other grants answer at once.
        if (grant == "password") return password_grant(*body, ex);
        if (grant == "refresh_token") return refresh_grant(*body);
        if (grant == "pkce") return pkce_grant(*body);
        if (grant.empty())
            return auth_error(400, "validation_failed", "grant_type is required (password, refresh_token or pkce)");
        return auth_error(400, "unsupported_grant_type", "Unsupported grant type: " + grant);
    }

    Answer password_grant(const json::object& body, net::Exchange& ex) {
        auto email_in = text_field(body, "email");
        if (!email_in) return body_error(email_in.error());
        auto password = text_field(body, "password");
        if (!password) return body_error(password.error());
        const std::string email = normalize_email(*email_in);
        // Both fields are required; a missing one is a validation error, not a failed sign-in.
        if (email.empty() || password->empty()) return validation("Sign-in requires an email and a password");
        const auto invalid = [] { return auth_error(400, "invalid_credentials", "Invalid login credentials"); };
        // A malformed address gets the same answer as wrong credentials and records no failure.
        if (!valid_email(email)) return invalid();

        // Step 1: an address with too many recent failures waits until the oldest leaves the window.
        const std::int64_t now = ctx_.now_seconds();
        const std::int64_t window_start = now - sign_in_failure_window_seconds;
        // The store returns how many failures fall in the window and when the oldest of them
        // happened.
        auto failures = store_.recent_failures(email, window_start);
        if (!failures) return unexpected(failures.error());
        if (failures->count >= max_sign_in_failures) {
            // E.g. 5 failures with the oldest at now-600 give wait 300, "5 minutes" and
            // Retry-After 300; a wait of 61 seconds shows (61+59)/60 = 2 minutes. The wait is at
            // least one second.
            const std::int64_t wait =
                std::max<std::int64_t>(1, failures->oldest_s + sign_in_failure_window_seconds - now);
            auto answer =
                auth_error(429, "over_request_rate_limit",
                           fmt::format("Too many failed sign-in attempts for this address. Try again in {} minute{}.",
                                       (wait + 59) / 60, (wait + 59) / 60 == 1 ? "" : "s"));
            answer.headers.emplace_back("Retry-After", std::to_string(wait));
            return answer;
        }
        // Step 2: the password, with the same work and answer for an unknown address.
        auto user = store_.find_user_by_email(email);
        if (!user) return unexpected(user.error());
        // Accounts without a password hash, such as link-only or Google accounts, are treated like
        // unknown addresses.
        const bool known = *user && (*user)->password_hash;
        // dummy_hash keeps the hashing cost the same, so timing does not reveal whether an address
        // has an account.
        const std::string hash = known ? *(*user)->password_hash : dummy_hash();
        return answer_off_loop<bool>(
            ex, [hash, password = *password] { return password_matches(hash, password); },
            [this, known, email, user = std::move(*user), failures = *failures, now,
             window_start](bool& matches) mutable {
                // Success requires a real account as well as a matching hash, so the dummy hash
                // can never sign anyone in.
                return finish_password_grant(known && matches, email, std::move(user), failures.count, now,
                                             window_start);
            });
    }

    net::HttpResponse finish_password_grant(bool ok, const std::string& email, std::optional<UserRow> user,
                                            int failures, std::int64_t now, std::int64_t window_start) {
        if (!ok) {
            // Each failure is stored with this attempt's time and window start.
            if (auto rec = store_.record_failure(email, now, window_start); !rec) return unexpected(rec.error());
            // Logs once, on the failure that reaches the limit, e.g. 4 earlier failures plus this
            // one.
            if (failures + 1 == max_sign_in_failures)
                log::warn("[Auth] Password sign-ins for {} paused after {} failures", email, max_sign_in_failures);
            return auth_error(400, "invalid_credentials", "Invalid login credentials");
        }
        // A correct password clears the failure count even if the address is not yet confirmed.
        if (auto cleared = store_.clear_failures(email); !cleared) return unexpected(cleared.error());
        // Step 3: a confirmed address gets a session.
        if (!user->email_confirmed_at) return auth_error(400, "email_not_confirmed", "Email not confirmed");
        auto session = start_session(std::move(*user));
        if (!session) return unexpected(session.error());
        return no_store(json_response(200, *session));
    }

    net::HttpResponse refresh_grant(const json::object& body) {
        auto token = text_field(body, "refresh_token");
        if (!token) return body_error(token.error());
        if (token->empty()) return validation("refresh_token is required");
        // The store checks the token and reports one of three outcomes; only "rotated" carries a
        // new token.
        auto use = store_.use_refresh_token(*token, now_text());
        if (!use) return unexpected(use.error());
        const auto not_found = [] {
            return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        };
        switch (use->outcome) {
            case RefreshUse::Outcome::not_found:
                return not_found();
            // A token presented a second time is refused with its own code and logged.
            case RefreshUse::Outcome::already_used:
                log::warn("[Auth] A used refresh token was presented again; session {} of user {} ended",
                          use->session_id, use->user_id);
                return auth_error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
            case RefreshUse::Outcome::rotated:
                break;
        }
        // The user may have been deleted since the token was issued, which answers like an unknown
        // token.
        auto user = store_.find_user(use->user_id);
        if (!user) return unexpected(user.error());
        if (!*user) return not_found();
        // The same session continues with a new access token and the rotated refresh token.
        return no_store(json_response(200, session_json(**user, use->session_id, use->new_token)));
    }

    net::HttpResponse pkce_grant(const json::object& body) {
        auto code = text_field(body, "auth_code");
        if (!code) return body_error(code.error());
        auto verifier = text_field(body, "code_verifier");
        if (!verifier) return body_error(verifier.error());
        if (code->empty() || verifier->empty())
            return validation("invalid request: both auth code and code verifier should be non-empty");
        // The code goes with its first use, whether or not the verifier matches.
        auto flow = store_.take_pkce_code(*code);
        if (!flow) return unexpected(flow.error());
        if (!*flow) return auth_error(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
        // E.g. a code created at 1000 is still accepted at 1300 (1300 < 1300 is false) and refused
        // at 1301.
        if ((*flow)->created_at_s + pkce_code_seconds < ctx_.now_seconds())
            return auth_error(403, "flow_state_expired", "invalid flow state, flow state has expired");
        // pkce_matches checks the verifier against the challenge saved when the link or Google
        // sign-in was requested.
        if (!pkce_matches(*verifier, (*flow)->code_challenge, (*flow)->code_challenge_method))
            return auth_error(403, "bad_code_verifier", "code challenge does not match previously saved code verifier");
        auto user = store_.find_user((*flow)->user_id);
        if (!user) return unexpected(user.error());
        if (!*user) return auth_error(404, "user_not_found", "User not found");
        auto session = start_session(std::move(**user));
        if (!session) return unexpected(session.error());
        return no_store(json_response(200, *session));
    }

    net::HttpResponse otp(const net::HttpRequest& r) {
        auto body = read_body(r);
        if (!body) return body_error(body.error());
        auto email_in = text_field(*body, "email");
        auto data = read_user_data(*body);
        auto challenge = read_challenge(*body, r);
        if (auto e = first_error(email_in, data, challenge)) return body_error(*e);
        // Sign-ups through a link are allowed unless turned off; "options.should_create_user" is
        // read after "create_user", so e.g. true then false gives false.
        bool create_user = true;
        const json::object* options = object_at(*body, "options");
        for (const auto& [o, key] : {std::pair<const json::object*, std::string_view>{&*body, "create_user"},
                                     std::pair<const json::object*, std::string_view>{options, "should_create_user"}}) {
            // A missing or null value leaves the current choice, anything but a boolean is a 400.
            const json::value* v = o ? o->if_contains(key) : nullptr;
            if (!v || v->is_null()) continue;
            if (!v->is_bool()) return validation(std::string(key) + " must be true or false");
            create_user = v->as_bool();
        }
        const std::string email = normalize_email(*email_in);
        if (email.empty()) return validation("An email address is required");
        if (!valid_email(email)) return validation("Unable to validate email address: invalid format");

        auto found = store_.find_user_by_email(email);
        if (!found) return unexpected(found.error());
        UserRow user;
        if (*found) {
            user = std::move(**found);
        } else {
            // An unknown address with account creation turned off gets 422.
            if (!create_user) return auth_error(422, "otp_disabled", "Signups not allowed for otp");
            // A link-only account: no password; the address is confirmed when the link is followed.
            const std::string now = now_text();
            // The new account has no password hash and no confirmation time; following the link
            // sets the latter.
            user = UserRow{.id = new_uuid(ctx_.random), .email = email, .created_at = now, .updated_at = now};
            if (*data) user.user_meta_data = json::serialize(**data);
            auto inserted = store_.insert_user(user);
            if (!inserted) return unexpected(inserted.error());
            // Losing an insert between the lookup and here is a 500, unlike sign-up's 422.
            if (!*inserted) return unexpected(fail("The address was registered at the same moment"));
            log::info("[Auth] New account {} (sign-in link)", user.id);
        }
        // A rate-limit refusal passes on with its own code and message; other mail failures give a
        // generic 500.
        if (auto sent = send_link(r, user, "magiclink", requested_redirect(r, *body), *challenge); !sent) {
            if (sent.error().status == 429) return auth_error(429, sent.error().code, sent.error().message);
            log::error("[Auth] Sign-in link for {} not sent: {}", user.id, sent.error().message);
            return auth_error(500, "unexpected_failure", "Error sending magic link email");
        }
        // Success is an empty JSON object.
        return json_response(200, json::object{});
    }

    /// Takes a mailed token and confirms the address it was sent to. nullopt: unusable.
    Result<std::optional<std::pair<UserRow, OneTimeToken>>> take_link(std::string_view token, std::string_view type,
                                                                      std::string_view email = {}) {
        using Found = std::optional<std::pair<UserRow, OneTimeToken>>;
        // An unknown type or an empty token returns "unusable" without consulting the store.
        const std::string_view types = token_types_for(type);
        if (types.empty() || token.empty()) return Found{};
        // Only tokens of the listed types created within the last hour can be taken.
        auto t = store_.take_one_time_token(token, types, ctx_.now_seconds() - one_time_token_seconds);
        if (!t) return t.error();
        if (!*t) return Found{};
        auto user = store_.find_user((*t)->user_id);
        if (!user) return user.error();
        // When an address is given, as in verify_token's token-and-email form, it must match the
        // account's address after normalisation.
        if (!*user || (!email.empty() && normalize_email(email) != (*user)->email)) return Found{};
        // Following a mailed link proves the address.
        if (!(*user)->email_confirmed_at) {
            const std::string now = now_text();
            if (auto c = store_.confirm_email((*user)->id, now); !c) return c.error();
            (*user)->email_confirmed_at = now;
        }
        return Found{std::pair{std::move(**user), std::move(**t)}};
    }

    net::HttpResponse verify_link(const net::HttpRequest& r) {
        // A missing type gives "", which take_link treats as unusable.
        const std::string type = r.query_param("type").value_or("");
        // The link's own allowed redirect_to wins; else the one stored with the token; else our site.
        std::string target = requested_redirect(r, json::object{});
        // asked records whether the link itself carried an allowed address, which then beats the
        // one stored with the token.
        const bool asked =
            allowed_redirect(r.query_param("redirect_to").value_or(""), ctx_.options.site_urls).has_value();
        // No allowed query address and no configured site leave nothing to redirect to.
        if (target.empty()) return validation("No address is configured to return to after following an email link");
        auto found = take_link(r.query_param("token").value_or(""), type);
        if (!found) return unexpected(found.error());
        // A browser followed this link, so an unusable token redirects with the error fragment
        // instead of a JSON error.
        if (!*found) return redirect_to(303, target + std::string(link_failed_fragment));
        auto& [user, token] = **found;
        if (!asked && !token.redirect_to.empty()) target = token.redirect_to;
        // A link requested with a PKCE challenge returns a code for the client to exchange.
        if (!token.code_challenge.empty()) {
            // The new code keeps the token's type and the client's challenge, so pkce_grant can
            // check the verifier later.
            auto code = store_.issue_pkce_code({.user_id = user.id,
                                                .auth_method = token.type,
                                                .code_challenge = token.code_challenge,
                                                .code_challenge_method = token.code_challenge_method,
                                                .created_at_s = ctx_.now_seconds()});
            if (!code) return unexpected(code.error());
            // The code goes in the query, and the client exchanges it through the PKCE grant.
            return redirect_to(303, with_query_param(target, "code", *code));
        }
        auto session = start_session(user);
        if (!session) return unexpected(session.error());
        // The session goes in the fragment together with the token's type.
        return redirect_to(303, target + session_fragment(*session, token.type));
    }

    net::HttpResponse verify_token(const net::HttpRequest& r) {
        auto body = read_body(r);
        if (!body) return body_error(body.error());
        auto type = text_field(*body, "type");
        auto token_hash = text_field(*body, "token_hash");
        auto token = text_field(*body, "token");
        auto email = text_field(*body, "email");
        if (auto e = first_error(type, token_hash, token, email)) return body_error(*e);
        // The type is checked before the token fields, so an unknown type is reported first.
        if (token_types_for(*type).empty())
            return validation("Verify requires a verification type (signup, magiclink, recovery or email)");
        // Either token_hash alone or token together with email is required.
        if (token_hash->empty() && (token->empty() || email->empty()))
            return validation("Verify requires either a token_hash, or a token and an email");
        // token_hash takes no address check; token passes the email to take_link for comparison.
        auto found = token_hash->empty() ? take_link(*token, *type, *email) : take_link(*token_hash, *type);
        if (!found) return unexpected(found.error());
        if (!*found) return auth_error(403, "otp_expired", "Token has expired or is invalid");
        // The verified user gets a session in the JSON answer.
        auto session = start_session(std::move((*found)->first));
        if (!session) return unexpected(session.error());
        return no_store(json_response(200, *session));
    }

    net::HttpResponse recover(const net::HttpRequest& r) {
        auto body = read_body(r);
        if (!body) return body_error(body.error());
        auto email_in = text_field(*body, "email");
        if (!email_in) return body_error(email_in.error());
        auto challenge = read_challenge(*body, r);
        if (!challenge) return body_error(challenge.error());
        const std::string email = normalize_email(*email_in);
        if (email.empty()) return validation("Password recovery requires an email");
        if (!valid_email(email)) return validation("Unable to validate email address: invalid format");
        auto user = store_.find_user_by_email(email);
        if (!user) return unexpected(user.error());
        // The answer is the same whether or not the address has an account.
        if (*user) {
            // A repeated request within the minute gets the same answer and no second mail.
            if (auto sent = send_link(r, **user, "recovery", requested_redirect(r, *body), *challenge);
                !sent && sent.error().status == 429)
                log::warn("[Auth] Recovery mail for {} not sent again: {}", (*user)->id, sent.error().message);
            else if (!sent)
                log::error("[Auth] Recovery mail for {} not sent: {}", (*user)->id, sent.error().message);
        }
        // The same empty object for every valid address.
        return json_response(200, json::object{});
    }

    net::HttpResponse get_user(const net::HttpRequest& r, const Caller& caller) {
        auto who = signed_in_user(r, caller);
        // signed_in_user already built the refusal, which is returned unchanged.
        if (auto* refused = std::get_if<net::HttpResponse>(&who)) return std::move(*refused);
        // The caller's own user, marked no-store.
        return no_store(json_response(200, user_json(std::get<UserRow>(who))));
    }

    Answer update_user(const net::HttpRequest& r, const Caller& caller, net::Exchange& ex) {
        auto who = signed_in_user(r, caller);
        if (auto* refused = std::get_if<net::HttpResponse>(&who)) return std::move(*refused);
        UserRow user = std::move(std::get<UserRow>(who));
        auto body = read_body(r);
        if (!body) return body_error(body.error());
        auto password = text_field(*body, "password");
        auto data = object_field(*body, "data");
        auto email = text_field(*body, "email");
        if (auto e = first_error(password, data, email)) return body_error(*e);
        // An email is accepted only when it is the current address after normalisation.
        if (!email->empty() && normalize_email(*email) != user.email)
            return validation("Changing the email address is not supported");
        // Step 1: a new password follows the same rule as at sign-up and must differ (checked
        // and hashed off the loop).
        if (!password->empty()) {
            // The length rule is checked on the loop, before any work goes off it.
            if (password_chars(*password) < min_password_chars)
                return auth_error(422, "weak_password",
                                  fmt::format("Password should be at least {} characters.", min_password_chars));
            // same is true when the old hash matches; hash keeps its empty default unless a new
            // hash is made.
            struct NewPassword {
                bool same = false;
                Result<std::string> hash = std::string{};
            };
            return answer_off_loop<NewPassword>(
                ex,
                [old = user.password_hash, password = *password] {
                    NewPassword out;
                    // An account without a password hash can never give "same".
                    out.same = old && password_matches(*old, password);
                    if (!out.same) out.hash = hash_password(password);
                    return out;
                },
                [this, user, data = *data](NewPassword& changed) mutable {
                    if (changed.same)
                        return auth_error(422, "same_password",
                                          "New password should be different from the old password.");
                    if (!changed.hash) return unexpected(changed.hash.error());
                    const std::string now = now_text();
                    // The password is stored before the metadata change.
                    if (auto s = store_.set_password(user.id, *changed.hash, now); !s) return unexpected(s.error());
                    user.password_hash = *changed.hash;
                    user.updated_at = now;
                    return change_user_data(std::move(user), data);
                });
        }
        // Without a new password, only metadata changes are applied, at once.
        return change_user_data(std::move(user), *data);
    }

    // Step 2: user data is merged key by key; a null value removes its key.
    net::HttpResponse change_user_data(UserRow user, const std::optional<json::object>& data) {
        // With no data given nothing is written and the user is returned unchanged.
        if (data) {
            const std::string now = now_text();
            json::object meta = parse_object(user.user_meta_data);
            // E.g. stored {"a":1,"b":2} merged with {"b":null,"c":3} gives {"a":1,"c":3}.
            for (const auto& [k, v] : *data) {
                if (v.is_null())
                    meta.erase(k);
                else
                    meta[k] = v;
            }
            user.user_meta_data = json::serialize(meta);
            // App metadata is written back unchanged alongside the new user metadata.
            if (auto s = store_.set_meta_data(user.id, user.app_meta_data, user.user_meta_data, now); !s)
                return unexpected(s.error());
            user.updated_at = now;
        }
        return no_store(json_response(200, user_json(user)));
    }

    net::HttpResponse logout(const net::HttpRequest& r, const Caller& caller) {
        // Without a scope only the current session ends.
        const std::string scope = r.query_param("scope").value_or("local");
        if (scope != "local" && scope != "global" && scope != "others")
            return validation("Unsupported logout scope: " + scope);
        auto who = signed_in_user(r, caller);
        if (auto* refused = std::get_if<net::HttpResponse>(&who)) return std::move(*refused);
        const UserRow& user = std::get<UserRow>(who);
        // "local" deletes the caller's session, "global" every session of the user, and "others"
        // all but the caller's.
        Result<void> done = scope == "local"    ? store_.delete_session(caller.session_id)
                            : scope == "global" ? store_.delete_user_sessions(user.id)
                                                : store_.delete_user_sessions(user.id, caller.session_id);
        if (!done) return unexpected(done.error());
        // Success is an empty 204.
        return net::HttpResponse::empty(204);
    }

    net::HttpResponse settings() const {
        // Google shows as available only when configured, and mailer_autoconfirm is the inverse of
        // confirm_email.
        return json_response(200,
                             json::object{{"external", json::object{{"email", true}, {"google", google_ != nullptr}}},
                                          {"disable_signup", false},
                                          {"mailer_autoconfirm", !ctx_.options.confirm_email}});
    }

    net::HttpResponse authorize(const net::HttpRequest& r) {
        // Only "google" is accepted; a missing provider gets its own message.
        const std::string provider = r.query_param("provider").value_or("");
        if (provider.empty()) return validation("Unsupported provider: missing provider");
        if (provider != "google")
            return validation("Unsupported provider: Provider " + provider + " could not be found");
        if (!google_) return auth_error(400, "provider_disabled", "Google sign-in is not configured");
        // The return address and challenge come only from the query, since this is a browser GET
        // without a body.
        const std::string target = requested_redirect(r, json::object{});
        if (target.empty()) return validation("No address is configured to return to after Google sign-in");
        auto challenge = read_challenge(json::object{}, r);
        if (!challenge) return body_error(challenge.error());
        // A configured callback address wins; otherwise the public base plus "/auth/v1/callback".
        std::string callback_uri = ctx_.options.google->redirect_uri;
        if (callback_uri.empty()) {
            auto base = public_base(r);
            if (!base) return unexpected(base.error());
            callback_uri = *base + "/auth/v1/callback";
        }
        // Our own PKCE towards Google, and a single-use state that ties the callback to this start.
        // Abandoned starts are forgotten here, so they cannot pile up.
        if (auto pruned = store_.prune_flows(ctx_.now_seconds() - one_time_token_seconds); !pruned)
            return unexpected(pruned.error());
        // The verifier stays in the stored state; Google is sent only its S256 challenge.
        const std::string verifier = base::secure_token(32);
        // The store returns the state text that the callback must present.
        auto state = store_.issue_oauth_state({.provider_verifier = verifier,
                                               .provider_redirect_uri = callback_uri,
                                               .redirect_to = target,
                                               .code_challenge = challenge->code,
                                               .code_challenge_method = challenge->method,
                                               .created_at_s = ctx_.now_seconds()});
        if (!state) return unexpected(state.error());
        AuthorizationRequest request{
            .state = *state, .code_challenge = pkce_s256(verifier), .redirect_uri = callback_uri};
        // Every query parameter of this request is copied into the request's extra parameters.
        for (const auto& [k, v] : net::parse_form(r.query)) request.extra.emplace_back(k, v);
        // The browser is sent on to Google's authorization address.
        return redirect_to(302, google_->authorization_url(request));
    }

    void callback(const net::HttpRequest& r, net::Exchange ex) {
        // May be empty, in which case a bad state answers with a JSON 400 instead of a redirect.
        const std::string fallback = fallback_redirect(ctx_.options.site_urls);
        // A missing state parameter is looked up as "" and found as nothing.
        auto state = store_.take_oauth_state(r.query_param("state").value_or(""));
        if (!state) return ex.respond(unexpected(state.error()));
        // E.g. a state created at 1000 is refused at 1601, since 1600 < 1601.
        if (!*state || (*state)->created_at_s + oauth_state_seconds < ctx_.now_seconds()) {
            if (fallback.empty())
                return ex.respond(auth_error(400, "bad_oauth_state", "OAuth state is invalid or has expired"));
            return ex.respond(redirect_to(303, fallback + std::string(bad_state_fragment)));
        }
        OAuthState flow = std::move(**state);
        const std::string code = r.query_param("code").value_or("");
        // A provider error or a missing code redirects with the provider's description, else its
        // error name, else "no code was returned".
        if (const auto error = r.query_param("error"); error || code.empty()) {
            const std::string why = r.query_param("error_description").value_or(error.value_or("no code was returned"));
            return ex.respond(redirect_to(
                303, flow.redirect_to +
                         "#error=access_denied&error_code=provider_error&error_description=" + net::url_encode(why)));
        }
        // Checked after the state is taken, so a state is used up even when Google is not
        // configured.
        if (!google_) return ex.respond(auth_error(400, "provider_disabled", "Google sign-in is not configured"));
        // The exchange moves into a shared pointer so the completion lambda can hold it.
        auto pending = std::make_shared<net::Exchange>(std::move(ex));
        // google_ belongs to this service and drops its callbacks when destroyed, so `this` is alive here.
        google_->fetch_user(
            {.code = code, .verifier = flow.provider_verifier, .redirect_uri = flow.provider_redirect_uri},
            [this, pending, flow](Result<ProviderUser> person) { pending->respond(finish_google(flow, person)); });
    }

    /// Step 1: a verified Google address. Step 2: its account, made or linked by address.
    /// Step 3: a session in the fragment, or a code for a client that asked for PKCE.
    net::HttpResponse finish_google(const OAuthState& flow, const Result<ProviderUser>& person) {
        // Every refusal redirects to the flow's return address with an access_denied fragment.
        const auto refuse = [&](std::string_view code, std::string_view why) {
            return redirect_to(303, flow.redirect_to + "#error=access_denied&error_code=" + std::string(code) +
                                        "&error_description=" + net::url_encode(why));
        };
        if (!person) {
            log::warn("[Auth] Google sign-in failed: {}", person.error().message);
            return refuse("provider_error", "Google sign-in failed");
        }
        const std::string email = normalize_email(person->email);
        // An address Google has not verified, or that fails validation, never links to or creates
        // an account.
        if (!person->email_verified || !valid_email(email))
            return refuse("email_not_confirmed", "Google has not verified this email address");

        auto found = store_.find_user_by_email(email);
        if (!found) return unexpected(found.error());
        const std::string now = now_text();
        UserRow user;
        // An existing account with this address is linked: the Google provider is recorded,
        // missing profile fields are filled and the address is confirmed.
        if (*found) {
            user = std::move(**found);
            json::object app = parse_object(user.app_meta_data);
            // A missing or non-array "providers" starts a new list; "google" is added only once.
            json::array providers =
                app.contains("providers") && app["providers"].is_array() ? app["providers"].as_array() : json::array{};
            if (std::find(providers.begin(), providers.end(), json::value("google")) == providers.end())
                providers.push_back("google");
            app["providers"] = providers;
            if (!app.contains("provider")) app["provider"] = "google";
            json::object meta = parse_object(user.user_meta_data);
            // Google's name and picture fill only keys that are missing and only when Google gave
            // a value.
            for (const auto& [k, v] : {std::pair{"full_name", person->name}, std::pair{"avatar_url", person->picture}})
                if (!meta.contains(k) && !v.empty()) meta[k] = v;
            user.app_meta_data = json::serialize(app);
            user.user_meta_data = json::serialize(meta);
            if (auto s = store_.set_meta_data(user.id, user.app_meta_data, user.user_meta_data, now); !s)
                return unexpected(s.error());
            if (!user.email_confirmed_at) {
                if (auto c = store_.confirm_email(user.id, now); !c) return unexpected(c.error());
                user.email_confirmed_at = now;
            }
        } else {
            // The new account's metadata stores the profile under two keys each, full_name and
            // name, avatar_url and picture.
            json::object meta{
                {"email", email}, {"email_verified", true}, {"sub", person->id}, {"provider_id", person->id}};
            if (!person->name.empty()) meta["full_name"] = meta["name"] = person->name;
            if (!person->picture.empty()) meta["avatar_url"] = meta["picture"] = person->picture;
            // A Google account has no password hash and is confirmed at creation.
            user = UserRow{.id = new_uuid(ctx_.random),
                           .email = email,
                           .email_confirmed_at = now,
                           .app_meta_data = R"({"provider":"google","providers":["google"]})",
                           .user_meta_data = json::serialize(meta),
                           .created_at = now,
                           .updated_at = now};
            auto inserted = store_.insert_user(user);
            if (!inserted) return unexpected(inserted.error());
            // Losing the insert to another sign-up for the same address is a 500.
            if (!*inserted) return unexpected(fail("The address was registered at the same moment"));
            log::info("[Auth] New account {} (Google)", user.id);
        }
        // A client that started with a PKCE challenge gets a code with auth method "google"
        // instead of tokens.
        if (!flow.code_challenge.empty()) {
            auto code = store_.issue_pkce_code({.user_id = user.id,
                                                .auth_method = "google",
                                                .code_challenge = flow.code_challenge,
                                                .code_challenge_method = flow.code_challenge_method,
                                                .created_at_s = ctx_.now_seconds()});
            if (!code) return unexpected(code.error());
            return redirect_to(303, with_query_param(flow.redirect_to, "code", *code));
        }
        auto session = start_session(user);
        if (!session) return unexpected(session.error());
        // The session fragment carries no type for Google sign-ins.
        return redirect_to(303, flow.redirect_to + session_fragment(*session, {}));
    }

    /// A hash of a random password, so an unknown address costs the same as a wrong password.
    const std::string& dummy_hash() {
        // Computed on first need, on the loop; if hashing fails it stays empty and is tried again
        // on the next call.
        if (dummy_hash_.empty())
            if (auto h = hash_password(base::secure_token(16))) dummy_hash_ = std::move(*h);
        return dummy_hash_;
    }

    // The shared backend context: database, clock, random source, keys, options and off_loop.
    BackendContext& ctx_;
    // All users, sessions, tokens, codes, states and failure records are read and written through
    // this store.
    AuthStore store_;
    // Sends the link mails built by send_link.
    Mailer mailer_;
    // Null when Google sign-in is not configured.
    std::unique_ptr<GoogleClient> google_;
    // Cached result of dummy_hash; empty until first computed.
    std::string dummy_hash_;
    // Exchanges waiting for off-loop work; destroyed with the service, which expires the weak
    // pointers their completions hold.
    std::set<std::shared_ptr<net::Exchange>> in_flight_;
};

}  // namespace

// The only way out of this file: a new auth service over the given context.
std::unique_ptr<Service> make_auth_service(BackendContext& ctx) { return std::make_unique<AuthService>(ctx); }

}  // namespace zv::backend
