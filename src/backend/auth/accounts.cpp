/*
 * Supports the auth endpoints: it builds error and redirect responses, reads and checks JSON
 * request bodies, shapes user and session JSON, hashes passwords with libsodium, and defines the
 * Accounts operations that start sessions, choose redirects, mail one-time links and resolve the
 * signed-in user. Request bodies go through read_body and then text_field or object_field.
 * Failures travel as Result errors until body_error, unexpected or auth_error turn them into
 * responses. Accounts keeps its state in store_ and mailer_. Its constructor initialises
 * libsodium, which libsodium requires before hash_password or password_matches are used.
 */
#include "backend/auth/detail/accounts.hpp"

#include "backend/auth/rules.hpp"
#include "backend/jwt.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace zv::backend::auth {

namespace {

// An unset optional becomes JSON null rather than an empty string, so timestamps that were never
// set read as null.
json::value nullable(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

/// The link texts of each kind of account mail.
struct MailText {
    // Compared with the type argument of send_link to choose the subject and lead sentence of a
    // mail.
    std::string_view type;
    std::string_view subject;
    std::string_view lead;
};
// One entry per link kind that send_link mails: signup, magiclink and recovery.
constexpr std::array<MailText, 3> mail_texts = {{
    {"signup", "Confirm your Zorvane account", "Follow this link to confirm your address and sign in to Zorvane:"},
    {"magiclink", "Your Zorvane sign-in link", "Follow this link to sign in to Zorvane:"},
    {"recovery", "Reset your Zorvane password", "Follow this link to choose a new password for Zorvane:"},
}};

}  // namespace

// --- Answers ---

net::HttpResponse no_store(net::HttpResponse r) {
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

// Gives an empty-bodied response whose only content is the Location header, marked no-store like
// other auth answers.
net::HttpResponse redirect_to(int status, std::string location) {
    auto r = net::HttpResponse::empty(status);
    r.headers.emplace_back("Location", std::move(location));
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

net::HttpResponse validation(std::string_view message) { return auth_error(400, "validation_failed", message); }

// The internal message goes only to the log; the client gets a fixed 500 text.
net::HttpResponse unexpected(const Error& e) {
    log::error("[Auth] Unexpected failure: {}", e.message);
    return auth_error(500, "unexpected_failure", "Unexpected failure, please try again");
}

// The message embeds min_password_chars, so changing that rule updates the text.
net::HttpResponse weak_password() {
    return auth_error(422, "weak_password",
                      fmt::format("Password should be at least {} characters.", min_password_chars));
}

// --- Request bodies ---

Result<json::object> read_body(const net::HttpRequest& r) {
    // An empty or whitespace-only body counts as an empty object, so endpoints called with no body
    // still read their fields as absent.
    if (r.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::object{};
    boost::system::error_code ec;
    json::value v = json::parse(r.body, ec);
    if (ec) return fail("Could not parse request body as JSON: " + ec.message(), 400, "bad_json");
    if (!v.is_object()) return fail("Could not parse request body as JSON: expected an object", 400, "bad_json");
    return std::move(v.as_object());
}

net::HttpResponse body_error(const Error& e) {
    // A zero status falls back to 400 and an empty code to validation_failed, so errors without
    // HTTP details still answer as validation failures.
    return auth_error(e.status ? e.status : 400, e.code.empty() ? "validation_failed" : e.code, e.message);
}

// Returns a pointer into o, valid only while o lives; nullptr when the key is missing or is not an
// object.
const json::object* object_at(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v && v->is_object() ? &v->as_object() : nullptr;
}

Result<std::string> text_field(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    // Missing and null both give an empty string, so callers cannot tell them apart from an
    // explicit "".
    if (!v || v->is_null()) return std::string{};
    if (!v->is_string()) return fail(std::string(key) + " must be a string", 400, "validation_failed");
    return std::string(v->as_string());
}

Result<std::optional<json::object>> object_field(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || v->is_null()) return std::optional<json::object>{};
    if (!v->is_object()) return fail(std::string(key) + " must be an object", 400, "validation_failed");
    return std::optional<json::object>{v->as_object()};
}

Result<std::optional<json::object>> read_user_data(const json::object& body) {
    auto data = object_field(body, "data");
    // Top-level data wins, and a non-object top-level data fails at once. options.data is read
    // only when the top level has none, e.g. {"options":{"data":{"a":1}}} gives {"a":1}.
    if (!data || *data) return data;
    if (const json::object* options = object_at(body, "options")) return object_field(*options, "data");
    return data;
}

// Any parse error or non-object yields an empty object, so unreadable stored metadata shows as {}
// instead of failing the request.
json::object parse_object(std::string_view text) {
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    return !ec && v.is_object() ? std::move(v.as_object()) : json::object{};
}

// Each field comes from the body first and falls back to the query parameter of the same name.
// Both empty means no PKCE and gives an empty Challenge. Only one present, or a method pkce_method
// rejects, gives a 400.
Result<Challenge> read_challenge(const json::object& body, const net::HttpRequest& r) {
    auto code = text_field(body, "code_challenge");
    if (!code) return code.error();
    auto method = text_field(body, "code_challenge_method");
    if (!method) return method.error();
    if (code->empty()) *code = r.query_param("code_challenge").value_or("");
    if (method->empty()) *method = r.query_param("code_challenge_method").value_or("");
    if (code->empty() && method->empty()) return Challenge{};
    const auto m = pkce_method(*method);
    if (code->empty() || !m)
        return fail("PKCE flow requires code_challenge and code_challenge_method (s256 or plain)", 400,
                    "validation_failed");
    return Challenge{.code = *code, .method = *m};
}

// --- Shapes ---

json::object user_json(const UserRow& u) {
    // phone is always empty, identities always an empty array, and confirmed_at repeats
    // email_confirmed_at.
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

// Needs access_token, expires_at, expires_in and refresh_token in s with string or integer types,
// as session_json produces. type is appended only when non-empty, e.g. "recovery" ends the
// fragment with &token_type=bearer&type=recovery.
std::string session_fragment(const json::object& s, std::string_view type) {
    std::string f = "#access_token=" + net::url_encode(s.at("access_token").as_string());
    f += "&expires_at=" + std::to_string(s.at("expires_at").as_int64());
    f += "&expires_in=" + std::to_string(s.at("expires_in").as_int64());
    f += "&refresh_token=" + net::url_encode(s.at("refresh_token").as_string());
    f += "&token_type=bearer";
    if (!type.empty()) f += "&type=" + net::url_encode(type);
    return f;
}

// --- Passwords ---

Result<std::string> hash_password(std::string_view password) {
    char out[crypto_pwhash_STRBYTES];
    // crypto_pwhash_str writes a self-describing string (salt and limits included) into out, which
    // is sized by crypto_pwhash_STRBYTES; a nonzero return means hashing failed.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return fail("Password hashing ran out of memory", 500);
    return std::string(out);
}

bool password_matches(const std::string& hash, std::string_view password) {
    // Verification reads salt and limits from the stored string itself, so hashes made with other
    // limits still verify.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// --- Accounts ---

Accounts::Accounts(BackendContext& ctx)
    : ctx_(ctx), store_(ctx.db), mailer_(ctx.options.data_dir / "outbox", ctx.options.smtp) {
    // sodium_init returns 1 when already initialised, which is fine; only a negative value is a
    // failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
    // Forgets flows older than one_time_token_seconds at start-up; a failure only logs a warning,
    // so the backend still starts.
    if (auto pruned = store_.prune_flows(ctx.now_seconds() - one_time_token_seconds); !pruned)
        log::warn("[Auth] Cannot forget old sign-in links: {}", pruned.error().message);
}

json::object Accounts::session_json(const UserRow& u, std::string_view session_id,
                                    std::string_view refresh_token) const {
    const std::int64_t now = ctx_.now_seconds();
    // exp and expires_at share one timestamp: with now 1000 and lifetime 3600, exp and expires_at
    // are 4600 and expires_in is 3600.
    const std::int64_t lifetime = ctx_.options.access_token_seconds;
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
    // Only the access token is signed here; the refresh token is passed through as given.
    return json::object{{"access_token", jwt_sign(claims, ctx_.keys.signing_key)},
                        {"token_type", "bearer"},
                        {"expires_in", lifetime},
                        {"expires_at", now + lifetime},
                        {"refresh_token", refresh_token},
                        {"user", user_json(u)}};
}

// Records the sign-in, creates the session, then issues a refresh token tied to that session id,
// returning the first store error it meets.
Result<json::object> Accounts::start_session(UserRow user) {
    const std::string now = now_text();
    if (auto r = store_.set_last_sign_in(user.id, now); !r) return r.error();
    // The local copy is updated too, so the returned user JSON shows the new sign-in time without
    // reloading the row.
    user.last_sign_in_at = now;
    user.updated_at = now;
    const std::string session_id = new_uuid(ctx_.random);
    if (auto r = store_.create_session(session_id, user.id, now); !r) return r.error();
    auto refresh = store_.issue_refresh_token(session_id, now);
    if (!refresh) return refresh.error();
    return session_json(user, session_id, *refresh);
}

std::string Accounts::requested_redirect(const net::HttpRequest& r, const json::object& body) const {
    // Candidates are tried in order: query redirect_to, body redirect_to, body email_redirect_to,
    // then the same two keys under options. The first one allowed_redirect accepts wins, and
    // non-string fields are skipped.
    std::vector<std::string> candidates;
    if (auto q = r.query_param("redirect_to")) candidates.push_back(*q);
    const json::object* options = object_at(body, "options");
    for (const json::object* o : {&body, options})
        for (std::string_view key : {"redirect_to", "email_redirect_to"})
            if (o)
                if (auto t = text_field(*o, key); t && !t->empty()) candidates.push_back(*t);
    for (const auto& c : candidates)
        if (auto allowed = allowed_redirect(c, ctx_.options.site_urls)) return *allowed;
    return fallback_redirect(ctx_.options.site_urls);
}

Result<std::string> Accounts::public_base(const net::HttpRequest& r) const {
    std::string base = ctx_.options.public_url;
    if (!base.empty()) {
        while (base.ends_with('/')) base.pop_back();
        return base;
    }
    // Without a configured address, the Host header names it; it is trusted only on
    // loopback, where a forged one cannot steer a victim's link to someone else.
    const std::string_view host = r.header("host");
    if (is_loopback_bind(ctx_.options.bind) && is_loopback_host(host) && host.find(':') != std::string_view::npos &&
        !host.ends_with(']'))
        return "http://" + std::string(host);
    return fail("The backend's public address (public_url) is not configured, so no sign-in link can be sent", 500);
}

Result<void> Accounts::send_link(const net::HttpRequest& r, const UserRow& user, std::string_view type,
                                 const std::string& redirect, const Challenge& challenge) {
    auto base = public_base(r);
    if (!base) return base.error();
    // One link of a kind per address a minute: nobody can flood someone's inbox.
    auto last = store_.last_one_time_token_s(user.id, type);
    if (!last) return last.error();
    // The wait shown is last + interval - now: with a 60-second interval and a link sent 20
    // seconds ago, the message says 40 seconds.
    if (*last && ctx_.now_seconds() - **last < link_mail_interval_seconds)
        return fail(fmt::format("For security purposes, you can only request this after {} seconds.",
                                **last + link_mail_interval_seconds - ctx_.now_seconds()),
                    429, "over_email_send_rate_limit");
    // The token row keeps the redirect and PKCE challenge, so whoever redeems the token can
    // recover them.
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
    const auto text =
        std::find_if(mail_texts.begin(), mail_texts.end(), [&](const MailText& t) { return t.type == type; });
    Mail mail{.to = user.email,
              .subject = std::string(text->subject),
              .text = fmt::format("{}\n\n{}\n\nThe link works once and expires in one hour. If you did not ask for it, "
                                  "you can ignore this mail.\n",
                                  text->lead, link)};
    return mailer_.send(mail, ctx_.clock.now());
}

std::variant<UserRow, net::HttpResponse> Accounts::signed_in_user(const net::HttpRequest& r, const Caller& caller) {
    if (!caller.signed_in()) {
        const std::string_view authorization = r.header("authorization");
        // A length above 7 means "Bearer " with nothing after it is not treated as a token; only
        // the two shown capitalisations are recognised.
        const bool has_bearer =
            authorization.size() > 7 && (authorization.starts_with("Bearer ") || authorization.starts_with("bearer "));
        if (has_bearer) {
            auto claims = jwt_verify(authorization.substr(7), ctx_.keys.signing_key, ctx_.now_seconds());
            // Expiry is recognised by the exact error text from jwt_verify, so changing that text
            // there changes which message is sent here.
            if (!claims && claims.error().message == "JWT expired")
                return auth_error(
                    401, "bad_jwt",
                    "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired");
            if (!claims) return auth_error(401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
        }
        // Reached with no bearer header, or when the token verifies but the caller is still not
        // signed in.
        return auth_error(401, "no_authorization", "This endpoint requires a signed-in user's Bearer token");
    }
    // A valid token is not enough: its session must still exist (403 otherwise) and its user must
    // still exist (404 otherwise). Store failures become a 500.
    auto live = store_.session_exists(caller.session_id);
    if (!live) return unexpected(live.error());
    if (!*live) return auth_error(403, "session_not_found", "Session from session_id claim in JWT does not exist");
    auto user = store_.find_user(caller.user_id);
    if (!user) return unexpected(user.error());
    if (!*user) return auth_error(404, "user_not_found", "User from sub claim in JWT does not exist");
    return std::move(**user);
}

}  // namespace zv::backend::auth
