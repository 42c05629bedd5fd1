/*
 * Implements the client for the backend platform's auth, table, procedure, function and storage
 * endpoints, all funnelled through BackendClient::send, which builds the URL from base_url and
 * adds the apikey and Authorization headers from the current session. The in-memory session_ is
 * changed mainly through set_session, which writes it to the LocalStore under storage_key() and
 * then notifies the on_auth_change listeners; set_session_from_fragment also sets it directly for
 * a moment while it looks up the user. Query and StorageBucket hold a pointer back to their
 * BackendClient and send through it, so the client must outlive any request they start. Token
 * refreshes are coalesced in Impl, and an optional timer renews a session close to expiry.
 */
#include "app/backend_client.hpp"

#include "base/json_fields.hpp"

#include "app/local_store.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/event_loop.hpp"
#include "net/http_client.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <map>

namespace zv::app {

namespace json = boost::json;

namespace {

// Period of the auto-refresh check; with the 90 s margin, a session with expires_at 1000 is
// refreshed by a tick at now 915 (85 s left) but skipped at now 905 (95 s left).
constexpr base::Millis refresh_tick{30'000};
constexpr std::int64_t refresh_margin_seconds = 90;

// Returns nullopt instead of throwing on a malformed body, so callers can treat "not JSON" like
// any other missing value.
std::optional<json::value> parse(std::string_view body) {
    boost::system::error_code ec;
    auto v = json::parse(body, ec);
    if (ec) return std::nullopt;
    return v;
}

// A non-object gives an empty AuthUser, and a missing id or email becomes ""; raw keeps the whole
// record so session_json can store it back unchanged.
AuthUser user_from(const json::value& v) {
    AuthUser u;
    if (!v.is_object()) return u;
    const auto& o = v.as_object();
    u.id = base::json_text(o, "id").value_or("");
    u.email = base::json_text(o, "email").value_or("");
    if (const auto* m = o.if_contains("user_metadata")) u.user_metadata = *m;
    u.raw = v;
    return u;
}

// Both tokens are required, or there is no session. An absolute expires_at wins over the relative
// expires_in: with now 1000 and only expires_in 3600 the result is 4600. With neither, expires_at
// stays 0, which the auto-refresh tick sees as already due.
std::optional<Session> session_from(const json::value& v, std::int64_t now_seconds) {
    if (!v.is_object()) return std::nullopt;
    const auto& o = v.as_object();
    Session s;
    s.access_token = base::json_text(o, "access_token").value_or("");
    s.refresh_token = base::json_text(o, "refresh_token").value_or("");
    if (s.access_token.empty() || s.refresh_token.empty()) return std::nullopt;
    if (const auto at = base::json_integer(o, "expires_at"))
        s.expires_at = *at;
    else if (const auto in = base::json_integer(o, "expires_in"))
        s.expires_at = now_seconds + *in;
    if (const auto* u = o.if_contains("user")) s.user = user_from(*u);
    return s;
}

// The stored form written by set_session. Because it carries expires_at, session_from prefers it
// on reload; expires_in is clamped so an expired session stores 0 instead of a negative number. A
// user with no raw record is written as a minimal id/email object.
json::object session_json(const Session& s, std::int64_t now_seconds) {
    return {{"access_token", s.access_token},
            {"refresh_token", s.refresh_token},
            {"expires_at", s.expires_at},
            {"expires_in", std::max<std::int64_t>(0, s.expires_at - now_seconds)},
            {"token_type", "bearer"},
            {"user", s.user.raw.is_null() ? json::value(json::object{{"id", s.user.id}, {"email", s.user.email}})
                                          : s.user.raw}};
}

// A mailed link's way back as the hosted platform reads it: redirect_to in the query (the
// body's copy is for older servers), the code challenge in the body.
std::string redirect_query(const EmailLink& link) {
    // An empty redirect adds nothing to the path; otherwise the encoded target is appended as the
    // only query parameter.
    return link.redirect_to.empty() ? std::string() : "?redirect_to=" + net::url_encode(link.redirect_to);
}

// "options" is written only with a redirect, and the challenge method only alongside a non-empty
// challenge.
void add_link(json::object& body, const EmailLink& link) {
    if (!link.redirect_to.empty()) body["options"] = json::object{{"email_redirect_to", link.redirect_to}};
    if (link.code_challenge.empty()) return;
    body["code_challenge"] = link.code_challenge;
    body["code_challenge_method"] = "s256";
}

// A whole number of seconds from an address field; absent is fine, anything unreadable is an
// error naming the field (never its value: it came from the address).
Result<std::optional<std::int64_t>> seconds_field(const net::Fields& fields, std::string_view name) {
    // An empty value counts as absent, like a missing field; negative numbers are rejected
    // together with unparsable text.
    const auto text = net::field(fields, name);
    if (!text || text->empty()) return std::optional<std::int64_t>{};
    const auto value = base::parse_integer<std::int64_t>(*text);
    if (!value || *value < 0)
        return fail("The sign-in address has an unreadable " + std::string(name), 400, "bad_fragment");
    return std::optional<std::int64_t>{*value};
}

}  // namespace

// Each enumerator has its own case; the empty string after the switch is reached only for a value
// outside the enum.
std::string_view auth_event_name(AuthEvent e) {
    switch (e) {
        case AuthEvent::signed_in:
            return "SIGNED_IN";
        case AuthEvent::token_refreshed:
            return "TOKEN_REFRESHED";
        case AuthEvent::signed_out:
            return "SIGNED_OUT";
        case AuthEvent::password_recovery:
            return "PASSWORD_RECOVERY";
        case AuthEvent::user_updated:
            return "USER_UPDATED";
    }
    return "";
}

// Keys are tried in order and the first non-empty text wins: for
// {"error":"invalid_grant","error_description":"Bad token"} the result is "Bad token". A non-JSON
// body or one without these keys gives "Request failed with status 502" for status 502.
std::string backend_error_message(int status, std::string_view body) {
    if (auto v = parse(body)) {
        for (std::string_view key : {"msg", "message", "error_description", "error"})
            if (auto t = base::json_text(*v, key); t && !t->empty()) return std::move(*t);
    }
    return "Request failed with status " + std::to_string(status);
}

// --- Query ---

Query& Query::select(std::string columns) {
    select_ = std::move(columns);
    return *this;
}

// Stored unencoded as column = "op.value", e.g. eq("symbol","AAPL") gives ("symbol","eq.AAPL");
// encoding happens later in query_string.
Query& Query::filter(std::string_view column, std::string_view op, std::string_view value) {
    params_.emplace_back(std::string(column), std::string(op) + "." + std::string(value));
    return *this;
}

// Builds a parenthesised list: {"a","b c"} becomes (a,"b c") and an empty vector becomes (); the
// whole list is then one filter value.
Query& Query::in(std::string_view column, const std::vector<std::string>& values) {
    std::string list = "(";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) list += ',';
        // Values with separators or quotes are quoted, inner quotes and backslashes escaped.
        const bool quote = values[i].find_first_of(",()\"\\ ") != std::string::npos;
        if (!quote) {
            list += values[i];
            continue;
        }
        list += '"';
        for (char c : values[i]) {
            // A backslash goes before each quote or backslash inside a quoted value, so a"b is
            // written as "a\"b".
            if (c == '"' || c == '\\') list += '\\';
            list += c;
        }
        list += '"';
    }
    list += ')';
    return filter(column, "in", list);
}

Query& Query::order(std::string_view column, bool ascending) {
    // Each call appends its own "order" parameter; repeated calls do not merge into one entry.
    params_.emplace_back("order", std::string(column) + (ascending ? ".asc" : ".desc"));
    return *this;
}
Query& Query::limit(std::int64_t n) {
    params_.emplace_back("limit", std::to_string(n));
    return *this;
}
Query& Query::offset(std::int64_t n) {
    params_.emplace_back("offset", std::to_string(n));
    return *this;
}
Query& Query::single() {
    single_ = true;
    return *this;
}
Query& Query::count_exact() {
    count_ = true;
    return *this;
}

// select always comes first, then every parameter in the order it was added, with key and value
// percent-encoded separately. Before encoding, select("symbol").eq("symbol","AAPL").limit(1) reads
// select=symbol&symbol=eq.AAPL&limit=1.
std::string Query::query_string() const {
    std::string q = "select=" + net::url_encode(select_);
    for (const auto& [k, v] : params_) q += "&" + net::url_encode(k) + "=" + net::url_encode(v);
    return q;
}

void Query::get(Done done) { send("GET", {}, {}, std::move(done)); }
void Query::insert(const json::value& rows, Done done) {
    // return=representation asks for the written rows back, so they arrive as QueryResult::data.
    send("POST", json::serialize(rows), {"return=representation"}, std::move(done));
}
void Query::upsert(const json::value& rows, std::string_view on_conflict, Done done) {
    // on_conflict is added to params_ before send, so query_string() includes it in the URL.
    params_.emplace_back("on_conflict", std::string(on_conflict));
    send("POST", json::serialize(rows), {"return=representation", "resolution=merge-duplicates"}, std::move(done));
}
void Query::update(const json::value& changes, Done done) {
    send("PATCH", json::serialize(changes), {"return=representation"}, std::move(done));
}
void Query::remove(Done done) { send("DELETE", {}, {"return=representation"}, std::move(done)); }

// The Prefer entries are joined with commas into one header, with count=exact added when counting.
// single() adds an Accept header asking for one object instead of an array. The callback captures
// only done and counting, never this, so it does not use the Query after sending.
void Query::send(std::string method, std::string body, std::vector<std::string> prefer, Done done) {
    net::Fields extra;
    if (count_) prefer.push_back("count=exact");
    if (!prefer.empty()) {
        std::string p;
        for (const auto& x : prefer) p += (p.empty() ? "" : ",") + x;
        extra.emplace_back("Prefer", p);
    }
    if (single_) extra.emplace_back("Accept", "application/vnd.pgrst.object+json");
    const bool counting = count_;
    client_->send(
        std::move(method), "/rest/v1/" + net::url_encode(table_) + "?" + query_string(), std::move(body),
        std::move(extra),
        [done = std::move(done), counting](Result<std::pair<int, std::string>> r, const net::Fields& headers) {
            // Transport failures pass through unchanged; any status of 300 or more becomes an
            // error carrying the backend's message.
            if (!r) return done(r.error());
            const auto& [status, text] = *r;
            if (status >= 300) return done(fail(backend_error_message(status, text), status));
            QueryResult out;
            // An empty success body, as for a delete with nothing returned, is reported as an
            // empty array, never as null.
            if (!text.empty()) {
                auto v = parse(text);
                if (!v) return done(fail("The backend answered with something that is not JSON", status));
                out.data = std::move(*v);
            } else {
                out.data = json::array();
            }
            if (counting) {
                // Content-Range: 0-9/123 (or */0).
                for (const auto& [k, v] : headers) {
                    if (k != "content-range") continue;
                    const auto slash = v.rfind('/');
                    if (slash != std::string::npos && v.substr(slash + 1) != "*")
                        out.count = std::stoll(v.substr(slash + 1));
                }
            }
            done(std::move(out));
        });
}

// --- BackendClient ---

struct BackendClient::Impl {
    // Owns the HTTP client, listeners, timer and refresh state; it is destroyed with the
    // BackendClient.
    explicit Impl(net::EventLoop& loop) : http(loop) {}
    net::HttpClient http;
    base::Listeners<AuthEvent, const Session*> listeners;
    base::Timer refresh_timer;
    // True while a refresh request is in flight; later refresh_session calls only queue their
    // callback.
    bool refreshing = false;
    // Callbacks waiting for the in-flight refresh; each receives the same result.
    std::vector<SessionDone> refresh_waiters;
};

// Trailing slashes are stripped so base_url + "/auth/..." has exactly one slash. A stored session
// is loaded even if expired; an unreadable one leaves session_ empty and is only logged.
BackendClient::BackendClient(net::EventLoop& loop, base::Clock& clock, LocalStore& store, BackendConfig config)
    : loop_(loop), clock_(clock), store_(store), config_(std::move(config)), impl_(std::make_unique<Impl>(loop)) {
    while (config_.base_url.ends_with('/')) config_.base_url.pop_back();
    // A session kept from an earlier run is taken up as it is; the refresh timer renews it.
    if (auto stored = store_.get(storage_key())) {
        if (auto v = parse(*stored)) session_ = session_from(*v, clock_.now_ms() / 1000);
        if (!session_) log::warn("[Auth] Stored session is unreadable; starting signed out");
    }
}

BackendClient::~BackendClient() = default;

std::string BackendClient::storage_key() const {
    std::string_view host = config_.base_url;
    if (const auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
    host = host.substr(0, host.find_first_of(":/"));
    return "sb-" + std::string(host.substr(0, host.find('.'))) + "-auth-token";
}

// Authorization carries the session's access token when signed in, and the anon key otherwise.
net::Fields BackendClient::auth_headers() const {
    return {{"apikey", config_.anon_key},
            {"Authorization", "Bearer " + (session_ ? session_->access_token : config_.anon_key)}};
}

// Only status 200 counts as an answer. A missing "market" member or "source" text is a success
// holding nullopt, not an error.
void BackendClient::market_source(std::function<void(Result<std::optional<std::string>>)> done) {
    send("GET", "/auth/v1/settings", {}, {},
         [done = std::move(done)](Result<std::pair<int, std::string>> r, const net::Fields&) {
             if (!r) return done(r.error());
             if (r->first != 200) return done(fail(fmt::format("The backend's settings answered {}", r->first)));
             boost::system::error_code ec;
             const auto answer = json::parse(r->second, ec);
             if (ec) return done(fail("The backend's settings are not JSON"));
             const auto* market = base::json_member(answer, "market");
             done(market ? base::json_text(*market, "source") : std::nullopt);
         });
}

// A JSON Content-Type is added only when there is a body and extra does not set one, compared
// case-insensitively. The extra headers follow the auth headers. Response headers are passed on
// only on success; a transport error gets an empty Fields.
void BackendClient::send(std::string method, std::string path, std::string body, net::Fields extra,
                         std::function<void(Result<std::pair<int, std::string>>, const net::Fields&)> done) {
    net::HttpClientRequest req{.method = std::move(method),
                               .url = config_.base_url + path,
                               .headers = auth_headers(),
                               .body = std::move(body)};
    const bool typed =
        std::any_of(extra.begin(), extra.end(), [](const auto& h) { return base::iequals(h.first, "Content-Type"); });
    if (!req.body.empty() && !typed) req.headers.emplace_back("Content-Type", "application/json");
    for (auto& h : extra) req.headers.push_back(std::move(h));
    impl_->http.request(std::move(req), [done = std::move(done)](Result<net::HttpClientResponse> r) {
        if (!r) return done(r.error(), {});
        done(std::make_pair(r->status, std::move(r->body)), r->headers);
    });
}

// The listener stays registered as long as the returned Subscription allows; every set_session
// call that has an event reaches it.
base::Subscription BackendClient::on_auth_change(std::function<void(AuthEvent, const Session*)> fn) {
    return impl_->listeners.add(std::move(fn));
}

// Persists first and notifies second, so listeners see a session that has already been written. A
// failed write is only logged and the in-memory session still changes. Without an event the change
// is silent.
void BackendClient::set_session(std::optional<Session> s, std::optional<AuthEvent> event) {
    session_ = std::move(s);
    const auto now = clock_.now_ms() / 1000;
    auto saved = session_ ? store_.set(storage_key(), json::serialize(session_json(*session_, now)))
                          : store_.remove(storage_key());
    if (!saved) log::warn("[Auth] Failed to persist the session: {}", saved.error().message);
    if (!event) return;
    impl_->listeners.notify(*event, session_ ? &*session_ : nullptr);
}

// On errors, "error_code" from the body becomes the Error's code. On success, set_session runs
// before done, so listeners hear about the new session before the caller's callback.
void BackendClient::handle_session_answer(Result<std::pair<int, std::string>> r, std::optional<AuthEvent> event,
                                          SessionDone done) {
    if (!r) return done(r.error());
    const auto& [status, body] = *r;
    if (status >= 300) {
        std::string code;
        if (auto v = parse(body)) code = base::json_text(*v, "error_code").value_or("");
        return done(fail(backend_error_message(status, body), status, code));
    }
    auto v = parse(body);
    auto s = v ? session_from(*v, clock_.now_ms() / 1000) : std::nullopt;
    if (!s) {
        // A sign-up with confirmation on answers the user without a session.
        if (v && v->is_object() && v->as_object().contains("id"))
            return done(fail("Check your email for the confirmation link", status, "confirmation_sent"));
        return done(fail("The backend answered without a session", status));
    }
    set_session(*s, event);
    done(*session_);
}

void BackendClient::sign_up(std::string_view email, std::string_view password, const json::value& data,
                            SessionDone done) {
    sign_up(email, password, data, EmailLink{}, std::move(done));
}

// A null data value is left out of the body instead of being sent as null.
void BackendClient::sign_up(std::string_view email, std::string_view password, const json::value& data,
                            const EmailLink& link, SessionDone done) {
    json::object body{{"email", email}, {"password", password}};
    if (!data.is_null()) body["data"] = data;
    add_link(body, link);
    // `this`: answers come through impl_->http, which never calls back once this client is gone.
    send("POST", "/auth/v1/signup" + redirect_query(link), json::serialize(body), {},
         [this, done = std::move(done)](auto r, const net::Fields&) {
             handle_session_answer(std::move(r), AuthEvent::signed_in, done);
         });
}

void BackendClient::sign_in_with_password(std::string_view email, std::string_view password, SessionDone done) {
    // `this`: answers come through impl_->http, which never calls back once this client is gone.
    send("POST", "/auth/v1/token?grant_type=password",
         json::serialize(json::object{{"email", email}, {"password", password}}), {},
         [this, done = std::move(done)](auto r, const net::Fields&) {
             handle_session_answer(std::move(r), AuthEvent::signed_in, done);
         });
}

void BackendClient::sign_in_with_otp(std::string_view email, const EmailLink& link, Done done) {
    // create_user lets the link create the account if the email is new.
    json::object body{{"email", email}, {"create_user", true}};
    add_link(body, link);
    send("POST", "/auth/v1/otp" + redirect_query(link), json::serialize(body), {},
         [done = std::move(done)](auto r, const net::Fields&) {
             if (!r) return done(r.error());
             if (r->first >= 300) return done(fail(backend_error_message(r->first, r->second), r->first));
             done({});
         });
}

void BackendClient::reset_password_for_email(std::string_view email, const EmailLink& link, Done done) {
    json::object body{{"email", email}};
    add_link(body, link);
    send("POST", "/auth/v1/recover" + redirect_query(link), json::serialize(body), {},
         [done = std::move(done)](auto r, const net::Fields&) {
             if (!r) return done(r.error());
             if (r->first >= 300) return done(fail(backend_error_message(r->first, r->second), r->first));
             done({});
         });
}

void BackendClient::update_user(const json::value& changes, std::function<void(Result<AuthUser>)> done) {
    // Without a session the failure is posted to the loop, so done never runs inside this call.
    if (!session_) return loop_.post([done = std::move(done)] { done(fail("Auth session missing!", 401)); });
    // `this`: answers come through impl_->http, which never calls back once this client is gone.
    send("PUT", "/auth/v1/user", json::serialize(changes), {},
         [this, done = std::move(done)](auto r, const net::Fields&) {
             if (!r) return done(r.error());
             if (r->first >= 300) return done(fail(backend_error_message(r->first, r->second), r->first));
             auto v = parse(r->second);
             if (!v) return done(fail("The backend answered with something that is not JSON"));
             AuthUser user = user_from(*v);
             // Checked again because a sign-out may have cleared the session while the request was
             // in flight; the user is still returned to done.
             if (session_) {
                 Session s = *session_;
                 s.user = user;
                 set_session(std::move(s), AuthEvent::user_updated);
             }
             done(std::move(user));
         });
}

// An error_description in the fragment wins over any tokens. Expiry prefers expires_at, then now +
// expires_in, then now + 3600: at now 1000, "expires_in=7200" gives 8200 and neither field gives
// 4600. "type=recovery" makes the final event PASSWORD_RECOVERY. Early failures are posted, never
// called synchronously.
void BackendClient::set_session_from_fragment(std::string_view fragment, SessionDone done) {
    if (fragment.starts_with('#')) fragment.remove_prefix(1);
    const auto fields = net::parse_form(fragment);
    if (auto description = net::field(fields, "error_description"))
        return loop_.post([done = std::move(done), d = *description] { done(fail(d, 400)); });
    const auto access = net::field(fields, "access_token").value_or("");
    const auto refresh = net::field(fields, "refresh_token").value_or("");
    if (access.empty() || refresh.empty())
        return loop_.post([done = std::move(done)] { done(fail("No session in the address", 400)); });
    const bool recovery = net::field(fields, "type") == "recovery";
    Session s;
    s.access_token = access;
    s.refresh_token = refresh;
    const auto now = clock_.now_ms() / 1000;
    const auto expires_in = seconds_field(fields, "expires_in");
    const auto expires_at = seconds_field(fields, "expires_at");
    if (!expires_in || !expires_at)
        return loop_.post(
            [done = std::move(done), e = !expires_in ? expires_in.error() : expires_at.error()] { done(e); });
    s.expires_at = expires_at->value_or(now + expires_in->value_or(3600));
    // The fragment carries no user: ask the backend who this token belongs to.
    session_ = s;
    // `this`: answers come through impl_->http, which never calls back once this client is gone.
    send("GET", "/auth/v1/user", {}, {},
         [this, s, recovery, done = std::move(done)](auto r, const net::Fields&) mutable {
             if (!r || r->first >= 300) {
                 session_.reset();
                 return done(r ? fail(backend_error_message(r->first, r->second), r->first) : r.error());
             }
             if (auto v = parse(r->second)) s.user = user_from(*v);
             set_session(s, recovery ? AuthEvent::password_recovery : AuthEvent::signed_in);
             done(*session_);
         });
}

void BackendClient::exchange_code(std::string_view auth_code, std::string_view code_verifier, SessionDone done,
                                  AuthEvent event) {
    // `this`: answers come through impl_->http, which never calls back once this client is gone.
    send("POST", "/auth/v1/token?grant_type=pkce",
         json::serialize(json::object{{"auth_code", auth_code}, {"code_verifier", code_verifier}}), {},
         [this, event, done = std::move(done)](auto r, const net::Fields&) {
             handle_session_answer(std::move(r), event, done);
         });
}

// Only one refresh runs at a time: every caller's done is queued, and the first call alone sends
// the request using the current refresh token.
void BackendClient::refresh_session(SessionDone done) {
    if (!session_) return loop_.post([done = std::move(done)] { done(fail("Auth session missing!", 401)); });
    impl_->refresh_waiters.push_back(std::move(done));
    if (impl_->refreshing) return;  // one refresh at a time; every waiter gets its answer
    impl_->refreshing = true;
    // `this`: answers come through impl_->http, which never calls back once this client is gone.
    send("POST", "/auth/v1/token?grant_type=refresh_token",
         json::serialize(json::object{{"refresh_token", session_->refresh_token}}), {},
         [this](auto r, const net::Fields&) {
             impl_->refreshing = false;
             // The waiters are moved out and the list cleared before any callback runs, so a
             // waiter that calls refresh_session again starts a fresh request.
             auto waiters = std::move(impl_->refresh_waiters);
             impl_->refresh_waiters.clear();
             // A 4xx answer signs the user out and notifies signed_out; 5xx and transport errors
             // keep the session. Either way the waiters then get the error from
             // handle_session_answer.
             if (r && r->first >= 400 && r->first < 500) {
                 // The refresh token is no longer valid (used, revoked, signed out elsewhere).
                 log::warn("[Auth] Session refresh refused: {}", backend_error_message(r->first, r->second));
                 set_session(std::nullopt, AuthEvent::signed_out);
             }
             handle_session_answer(std::move(r), AuthEvent::token_refreshed, [&waiters](Result<Session> s) {
                 for (auto& w : waiters) w(s);
             });
         });
}

// The logout request is sent before set_session clears the session, so it still carries the access
// token. Its answer is only logged.
void BackendClient::sign_out(Done done) {
    if (!session_) return loop_.post([done = std::move(done)] { done({}); });
    // The local session ends whatever the backend says; the backend revokes its tokens.
    send("POST", "/auth/v1/logout?scope=local", {}, {}, [](auto r, const net::Fields&) {
        if (!r) log::warn("[Auth] Sign-out could not reach the backend: {}", r.error().message);
    });
    set_session(std::nullopt, AuthEvent::signed_out);
    // done is posted, never called inline, and is skipped if the client is destroyed before the
    // loop runs it.
    loop_.post([done = std::move(done), weak = weak_factory_.get_weak_ptr()] {
        if (weak) done({});
    });
}

// Does nothing if the timer is already running. Runs one tick at once, so a session already near
// expiry is refreshed without waiting 30 s. A tick skips while a refresh is in flight.
void BackendClient::start_auto_refresh() {
    if (impl_->refresh_timer.active()) return;
    // The timer that runs it lives in impl_ and is cancelled with this client.
    auto tick = [this] {
        if (!session_ || impl_->refreshing) return;
        if (session_->expires_at - clock_.now_ms() / 1000 > refresh_margin_seconds) return;
        refresh_session([](Result<Session> r) {
            if (!r) log::warn("[Auth] Automatic session refresh failed: {}", r.error().message);
        });
    };
    tick();
    impl_->refresh_timer = clock_.call_every(refresh_tick, tick);
}

void BackendClient::stop_auto_refresh() { impl_->refresh_timer.cancel(); }

bool BackendClient::auto_refresh_running() const { return impl_->refresh_timer.active(); }

// Null args are sent as {}; an empty success body is reported as a JSON null value, not as an
// error.
void BackendClient::rpc(std::string_view name, const json::value& args, std::function<void(Result<json::value>)> done) {
    send("POST", "/rest/v1/rpc/" + net::url_encode(name),
         json::serialize(args.is_null() ? json::value(json::object{}) : args), {},
         [done = std::move(done)](auto r, const net::Fields&) {
             if (!r) return done(r.error());
             if (r->first >= 300) return done(fail(backend_error_message(r->first, r->second), r->first));
             if (r->second.empty()) return done(json::value(nullptr));
             auto v = parse(r->second);
             if (!v) return done(fail("The backend answered with something that is not JSON", r->first));
             done(std::move(*v));
         });
}

void BackendClient::invoke(std::string_view name, const json::value& body, std::function<void(CallResult)> done) {
    call_function("POST", net::url_encode(name), body, {}, std::move(done));
}

// apikey and Authorization are dropped case-insensitively, so only the values from auth_headers
// are sent.
void BackendClient::invoke(std::string_view name, const json::value& body, net::Fields headers,
                           std::function<void(CallResult)> done) {
    std::erase_if(headers, [](const auto& h) {
        return base::iequals(h.first, "apikey") || base::iequals(h.first, "authorization");
    });
    call_function("POST", net::url_encode(name), body, std::move(headers), std::move(done));
}

void BackendClient::invoke_url(std::string_view name_and_query, std::string_view method, const json::value& body,
                               std::function<void(CallResult)> done) {
    call_function(std::string(method), std::string(name_and_query), body, {}, std::move(done));
}

// GET sends no body; any other method sends JSON, with null becoming {}. status stays 0 when no
// answer arrived, and a body that is not JSON is passed on as a JSON string, not treated as an
// error.
void BackendClient::call_function(std::string method, std::string name_and_query, const json::value& body,
                                  net::Fields headers, std::function<void(CallResult)> done) {
    std::string payload =
        method == "GET" ? std::string{} : json::serialize(body.is_null() ? json::value(json::object{}) : body);
    send(method, "/functions/v1/" + name_and_query, std::move(payload), std::move(headers),
         [done = std::move(done)](auto r, const net::Fields&) {
             CallResult out;
             if (!r) {
                 out.error = r.error().message;
                 return done(std::move(out));
             }
             out.status = r->first;
             if (r->first >= 300) {
                 out.error =
                     "Edge Function returned a non-2xx status code: " + backend_error_message(r->first, r->second);
                 return done(std::move(out));
             }
             if (auto v = parse(r->second))
                 out.data = std::move(*v);
             else
                 out.data = json::string(r->second);
             done(std::move(out));
         });
}

// --- Storage ---

namespace {

// "<user id>/a b.png" -> "<user id>/a%20b.png": each segment encoded, the slashes kept.
std::string encode_object_path(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        out += net::url_encode(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

// A storage answer >= 300 as an Error with the platform's message.
Error storage_error(int status, std::string_view body) { return fail(backend_error_message(status, body), status); }

}  // namespace

// The object route for upload; download uses the "authenticated" route instead.
std::string StorageBucket::object_path(std::string_view path) const {
    return "/storage/v1/object/" + net::url_encode(bucket_) + "/" + encode_object_path(path);
}

void StorageBucket::upload(std::string_view path, std::string bytes, std::string_view content_type, bool upsert,
                           std::function<void(Result<std::string>)> done) {
    // Without a content type the bytes are labelled as generic binary; x-upsert is sent only when
    // replacement is requested.
    net::Fields extra{{"Content-Type", std::string(content_type.empty() ? "application/octet-stream" : content_type)}};
    if (upsert) extra.emplace_back("x-upsert", "true");
    client_->send("POST", object_path(path), std::move(bytes), std::move(extra),
                  [done = std::move(done)](auto r, const net::Fields&) {
                      if (!r) return done(r.error());
                      if (r->first >= 300) return done(storage_error(r->first, r->second));
                      auto v = parse(r->second);
                      // A success without a "Key" text member is reported as an error.
                      if (!v || !v->is_object() || !v->as_object().contains("Key"))
                          return done(fail("The backend answered the upload without a key", r->first));
                      done(base::json_text(*v, "Key").value_or(""));
                  });
}

void StorageBucket::download(std::string_view path, std::function<void(Result<std::string>)> done) {
    // The authenticated route reads with the session's Authorization, so a private object needs a
    // signed-in session that may read it.
    client_->send("GET",
                  "/storage/v1/object/authenticated/" + net::url_encode(bucket_) + "/" + encode_object_path(path), {},
                  {}, [done = std::move(done)](auto r, const net::Fields&) {
                      if (!r) return done(r.error());
                      if (r->first >= 300) return done(storage_error(r->first, r->second));
                      done(std::move(r->second));
                  });
}

// Paths go unencoded in the JSON body as "prefixes", while the DELETE targets the bucket itself.
void StorageBucket::remove(const std::vector<std::string>& paths, std::function<void(Result<void>)> done) {
    json::array prefixes;
    for (const auto& p : paths) prefixes.emplace_back(p);
    client_->send("DELETE", "/storage/v1/object/" + net::url_encode(bucket_),
                  json::serialize(json::object{{"prefixes", prefixes}}), {},
                  [done = std::move(done)](auto r, const net::Fields&) {
                      if (!r) return done(r.error());
                      if (r->first >= 300) return done(storage_error(r->first, r->second));
                      done(Result<void>{});
                  });
}

// Built locally from base_url; it works only for objects in a public bucket.
std::string StorageBucket::public_url(std::string_view path) const {
    return client_->config().base_url + "/storage/v1/object/public/" + net::url_encode(bucket_) + "/" +
           encode_object_path(path);
}

}  // namespace zv::app
