// The core's one client for the backend platform, the embedded one or a hosted project:
// accounts and the session (held here only; the page never sees a token), tables, procedures
// and server-side functions. Every call is asynchronous and completes on the core's loop.
//
//   BackendClient db(loop, clock, local_store, {.base_url = url, .anon_key = key});
//   db.sign_in_with_password(email, password, [](Result<Session> s) { ... });
//   db.from("stock_prices").select("symbol,updated_at").eq("symbol", "AAPL").get([](Result<QueryResult> r) { ... });
//   db.invoke("api-financial-data", {{"symbol", "AAPL"}}, [](CallResult r) { if (r.error) ...; use(r.data); });
#pragma once

#include "base/clock.hpp"
#include "base/listeners.hpp"
#include "base/result.hpp"
#include "base/weak_ptr.hpp"
#include "net/http.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::net {
class EventLoop;
class HttpClient;
}  // namespace zv::net

namespace zv::app {

class LocalStore;

struct BackendConfig {
    std::string base_url;  ///< "http://127.0.0.1:PORT" or "https://<project>.supabase.co", no trailing slash
    std::string anon_key;  ///< the public key, sent as apikey
};

struct AuthUser {
    std::string id;
    std::string email;
    boost::json::value user_metadata;  ///< object
    boost::json::value raw;            ///< the whole user record as the backend sent it
};

struct Session {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at = 0;  ///< seconds since the epoch
    AuthUser user;
};

enum class AuthEvent { signed_in, token_refreshed, signed_out, password_recovery, user_updated };

/// Where a mailed link leads back to, and the PKCE challenge ("s256") of the flow that asked
/// for it; with a challenge the link returns a code (redirect_to?code=...) for that flow to
/// exchange instead of a session.
struct EmailLink {
    std::string redirect_to;
    std::string code_challenge;  ///< empty: no code flow
};
[[nodiscard]] std::string_view auth_event_name(AuthEvent e);  ///< "SIGNED_IN", "TOKEN_REFRESHED", ...

/// Answer of a server-side function call: `data` or `error`, never a throw.
struct CallResult {
    boost::json::value data;           ///< null on error
    std::optional<std::string> error;  ///< the failure's message
    int status = 0;                    ///< HTTP status when one came back
};

struct QueryResult {
    boost::json::value data;            ///< array of rows, or one object for single()
    std::optional<std::int64_t> count;  ///< with count_exact()
};

class BackendClient;

/// A table query in the platform's REST syntax. Column names come from our code; values
/// are encoded. Finish with get(), insert(), upsert(), update() or remove().
class Query {
public:
    Query& select(std::string columns);
    Query& eq(std::string_view column, std::string_view value) { return filter(column, "eq", value); }
    Query& neq(std::string_view column, std::string_view value) { return filter(column, "neq", value); }
    Query& gt(std::string_view column, std::string_view value) { return filter(column, "gt", value); }
    Query& gte(std::string_view column, std::string_view value) { return filter(column, "gte", value); }
    Query& lt(std::string_view column, std::string_view value) { return filter(column, "lt", value); }
    Query& lte(std::string_view column, std::string_view value) { return filter(column, "lte", value); }
    Query& like(std::string_view column, std::string_view pattern) { return filter(column, "like", pattern); }
    Query& ilike(std::string_view column, std::string_view pattern) { return filter(column, "ilike", pattern); }
    Query& is_null(std::string_view column) { return filter(column, "is", "null"); }
    Query& not_null(std::string_view column) { return filter(column, "not.is", "null"); }
    Query& in(std::string_view column, const std::vector<std::string>& values);
    Query& order(std::string_view column, bool ascending = true);
    Query& limit(std::int64_t n);
    Query& offset(std::int64_t n);
    /// Exactly one row as an object (an error when there are none or several).
    Query& single();
    /// Also report the total number of matching rows.
    Query& count_exact();

    using Done = std::function<void(Result<QueryResult>)>;
    void get(Done done);
    void insert(const boost::json::value& rows, Done done);
    /// Insert, or merge into the row that conflicts on `on_conflict` (comma list).
    void upsert(const boost::json::value& rows, std::string_view on_conflict, Done done);
    void update(const boost::json::value& changes, Done done);
    void remove(Done done);

    /// The query string as it will be sent (for tests and logs).
    [[nodiscard]] std::string query_string() const;

private:
    friend class BackendClient;
    Query(BackendClient& client, std::string table) : client_(&client), table_(std::move(table)) {}
    Query& filter(std::string_view column, std::string_view op, std::string_view value);
    void send(std::string method, std::string body, std::vector<std::string> prefer, Done done);

    BackendClient* client_;
    std::string table_;
    std::string select_ = "*";
    std::vector<std::pair<std::string, std::string>> params_;
    bool single_ = false;
    bool count_ = false;
};

/// Files in one storage bucket. Paths are "<user id>/name.png"; the backend checks them and
/// who may write where.
class StorageBucket {
public:
    /// Stores `bytes` as `path`; `upsert` replaces an object that exists. Answers the object's
    /// key ("avatars/<user id>/avatar.png").
    void upload(std::string_view path, std::string bytes, std::string_view content_type, bool upsert,
                std::function<void(Result<std::string>)> done);
    /// The object's bytes, read with the session's rights.
    void download(std::string_view path, std::function<void(Result<std::string>)> done);
    void remove(const std::vector<std::string>& paths, std::function<void(Result<void>)> done);
    /// Where anyone can read an object of a public bucket (no request is made).
    [[nodiscard]] std::string public_url(std::string_view path) const;

private:
    friend class BackendClient;
    StorageBucket(BackendClient& client, std::string bucket) : client_(&client), bucket_(std::move(bucket)) {}
    [[nodiscard]] std::string object_path(std::string_view path) const;
    BackendClient* client_;
    std::string bucket_;
};

class BackendClient {
public:
    BackendClient(net::EventLoop& loop, base::Clock& clock, LocalStore& store, BackendConfig config);
    ~BackendClient();
    BackendClient(const BackendClient&) = delete;
    BackendClient& operator=(const BackendClient&) = delete;

    [[nodiscard]] const BackendConfig& config() const { return config_; }

    // --- Accounts ---
    using SessionDone = std::function<void(Result<Session>)>;
    using Done = std::function<void(Result<void>)>;
    /// A session when the backend signs the new account in at once; an error "Check your
    /// email" style result is the backend's: with confirmation on there is no session, and
    /// the result holds an Error with code "confirmation_sent".
    void sign_up(std::string_view email, std::string_view password, const boost::json::value& data, SessionDone done);
    /// The same with the confirmation link's way back (used when the backend asks for one).
    void sign_up(std::string_view email, std::string_view password, const boost::json::value& data,
                 const EmailLink& link, SessionDone done);
    void sign_in_with_password(std::string_view email, std::string_view password, SessionDone done);
    /// E-mails a one-time sign-in link that leads to `link.redirect_to`.
    void sign_in_with_otp(std::string_view email, const EmailLink& link, Done done);
    void reset_password_for_email(std::string_view email, const EmailLink& link, Done done);
    /// Changes the signed-in user's password and/or metadata ({"password": ..., "data": {...}}).
    void update_user(const boost::json::value& changes, std::function<void(Result<AuthUser>)> done);
    /// Takes up a session from a redirect's address fragment ("#access_token=...&type=recovery").
    /// The program itself never does (see SessionService): a fragment cannot say which
    /// browser asked for it. Unreadable figures in it are an error, not a guess.
    void set_session_from_fragment(std::string_view fragment, SessionDone done);
    /// Exchanges a sign-in code (with the verifier of the flow that started it); a session
    /// that follows is reported as `event` (PASSWORD_RECOVERY for a reset link).
    void exchange_code(std::string_view auth_code, std::string_view code_verifier, SessionDone done,
                       AuthEvent event = AuthEvent::signed_in);
    void refresh_session(SessionDone done);
    void sign_out(Done done);
    /// What the backend says answers its market functions (its account settings' "market"
    /// "source", e.g. "demo"); nothing when it does not say; an error when it cannot be asked.
    void market_source(std::function<void(Result<std::optional<std::string>>)> done);

    [[nodiscard]] const std::optional<Session>& session() const { return session_; }
    /// Session change events, as SIGNED_IN, TOKEN_REFRESHED, SIGNED_OUT, PASSWORD_RECOVERY.
    [[nodiscard]] base::Subscription on_auth_change(std::function<void(AuthEvent, const Session*)> fn);
    /// Automatic refresh: a session close to expiry (within 90 s) is refreshed; checked every 30 s.
    void start_auto_refresh();
    void stop_auto_refresh();
    [[nodiscard]] bool auto_refresh_running() const;
    /// The local-store key the session is kept under: "sb-" + first label of the host + "-auth-token".
    [[nodiscard]] std::string storage_key() const;

    // --- Data ---
    [[nodiscard]] Query from(std::string table) { return Query(*this, std::move(table)); }
    [[nodiscard]] StorageBucket storage(std::string bucket) { return StorageBucket(*this, std::move(bucket)); }
    void rpc(std::string_view name, const boost::json::value& args,
             std::function<void(Result<boost::json::value>)> done);
    /// Calls a server-side function with the session's token (else the public key).
    void invoke(std::string_view name, const boost::json::value& body, std::function<void(CallResult)> done);
    /// The same with extra request headers; an apikey or Authorization among them is left
    /// out, since the client decides who is calling.
    void invoke(std::string_view name, const boost::json::value& body, net::Fields headers,
                std::function<void(CallResult)> done);
    /// Calls a function by address (for functions that take query parameters).
    void invoke_url(std::string_view name_and_query, std::string_view method, const boost::json::value& body,
                    std::function<void(CallResult)> done);

    /// Headers every request carries: apikey and Authorization.
    [[nodiscard]] net::Fields auth_headers() const;

private:
    friend class Query;
    friend class StorageBucket;
    struct Impl;
    void send(std::string method, std::string path, std::string body, net::Fields extra,
              std::function<void(Result<std::pair<int, std::string>>, const net::Fields&)> done);
    void set_session(std::optional<Session> s, std::optional<AuthEvent> event);
    void call_function(std::string method, std::string name_and_query, const boost::json::value& body,
                       net::Fields headers, std::function<void(CallResult)> done);
    void handle_session_answer(Result<std::pair<int, std::string>> r, std::optional<AuthEvent> event, SessionDone done);

    net::EventLoop& loop_;
    base::Clock& clock_;
    LocalStore& store_;
    BackendConfig config_;
    std::optional<Session> session_;
    std::unique_ptr<Impl> impl_;
    base::WeakPtrFactory<BackendClient> weak_factory_{this};
};

/// The message of a backend error body in any of the platform's shapes ("msg", "message",
/// "error_description", "error"), or a fallback naming the status.
[[nodiscard]] std::string backend_error_message(int status, std::string_view body);

}  // namespace zv::app
