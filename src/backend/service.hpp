// What every part of the backend shares: who is calling, the database, keys, clock, the
// function registry, table-change listeners, and the answer shapes callers match on.
// Each part (auth, rest, functions, storage, realtime) is a Service mounted under its path.
//
//   class MyService final : public Service {
//       void handle(const net::HttpRequest& r, std::string_view rest, const Caller& who, net::Exchange ex) override;
//   };
#pragma once

#include "backend/db.hpp"
#include "backend/jwt.hpp"
#include "base/clock.hpp"
#include "base/listeners.hpp"
#include "base/random.hpp"
#include "net/http.hpp"
#include "net/http_server.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::backend {

/// The identity behind a request, decided from its apikey and bearer token.
struct Caller {
    enum class Role { anon, authenticated, service };
    Role role = Role::anon;
    std::string user_id;  ///< set for authenticated callers
    std::string email;
    std::string session_id;
    [[nodiscard]] bool signed_in() const { return role == Role::authenticated; }
    [[nodiscard]] bool is_service() const { return role == Role::service; }
};

/// An SMTP relay for account mail. Without one, mail is written to `<data_dir>/outbox/`.
struct SmtpOptions {
    enum class Security { starttls, tls, none };
    std::string host;
    std::uint16_t port = 587;
    std::string user;                        ///< empty: no login
    std::string password;                    ///< never logged
    std::string from;                        ///< "Zorvane <no-reply@example.com>" or a bare address
    Security security = Security::starttls;  ///< `none` only for a relay on this machine
};

/// A Google OAuth client (OpenID Connect authorization-code flow with PKCE).
struct GoogleOptions {
    std::string client_id;
    std::string client_secret;  ///< never logged
    std::string authorization_endpoint = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string token_endpoint = "https://oauth2.googleapis.com/token";
    std::string userinfo_endpoint = "https://openidconnect.googleapis.com/v1/userinfo";
    /// Our callback as registered with Google; empty: `<public_url>/auth/v1/callback`.
    std::string redirect_uri;
};

struct BackendOptions {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 0;
    std::filesystem::path data_dir;
    /// Origins whose pages may receive sign-in redirects (the UI server's address); their
    /// "/" and "/reset-password" are allowed, and "zorvane://login-callback".
    std::vector<std::string> site_urls;
    bool confirm_email = false;  ///< new accounts must confirm their address first
    std::int64_t access_token_seconds = 3600;
    /// Requests above this are refused: room for a journal trade with its five 5 MB images
    /// (as base64 data URLs).
    std::size_t body_limit = 40u << 20;
    /// This backend's address as a user's browser reaches it ("https://backend.example.com"),
    /// for links in account mail and the Google callback. Empty: taken from the request's
    /// Host header, which is trusted only while the server listens on loopback.
    std::string public_url;
    std::optional<SmtpOptions> smtp;
    std::optional<GoogleOptions> google;
    /// Where shared watchlists are read from (scheme, host and port; https, or http on
    /// loopback for tests): import-tradingview-watchlist fetches links of this host only.
    std::string watchlist_link_host = "https://www.tradingview.com";
};

/// One change of a stored row, as realtime subscribers receive it.
struct TableChange {
    std::string table;
    std::string type;  ///< "INSERT", "UPDATE" or "DELETE"
    boost::json::object record;
    boost::json::object old_record;
};

/// A call of a server-side function.
struct FunctionCall {
    std::string name;
    Caller caller;
    std::string method;
    boost::json::value body;  ///< null when the body was empty or not JSON
    std::string raw_body;
    net::Fields query;
    /// Answers with a text event stream instead of through `reply` (the handler then writes
    /// the events and closes the stream). Set by the functions service; empty for calls made
    /// by hand, which cannot stream.
    std::function<std::unique_ptr<net::SseStream>()> start_events;
};

struct FunctionResponse {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    static FunctionResponse json(int status, const boost::json::value& v);
    static FunctionResponse error(int status, std::string_view message);
};

/// Named server-side functions. Handlers run on the backend's loop and answer exactly once
/// through `reply` (now or later).
class FunctionRegistry {
public:
    using Reply = std::function<void(FunctionResponse)>;
    using Handler = std::function<void(const FunctionCall&, Reply)>;
    void add(std::string name, Handler handler);
    [[nodiscard]] const Handler* find(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> names() const;
    /// What answers the market functions ("demo" for the demo market; empty: not stated).
    /// Stated once in the account settings answer, for figures that carry no mark of their own.
    void set_market_source(std::string source) { market_source_ = std::move(source); }
    [[nodiscard]] const std::string& market_source() const { return market_source_; }

private:
    std::map<std::string, Handler, std::less<>> handlers_;
    std::string market_source_;
};

class Realtime;

struct BackendContext {
    Db& db;
    const Keys& keys;
    base::Clock& clock;
    base::Random& random;
    const BackendOptions& options;
    FunctionRegistry& functions;
    /// Told of every committed row change; realtime listens here.
    base::Listeners<TableChange> change_listeners;
    /// The realtime service, once made (see find_realtime).
    std::weak_ptr<Realtime> realtime;
    /// Hands `work` to a worker thread and `then` back to the loop (set by the backend).
    std::function<void(std::function<void()> work, std::function<void()> then)> offload;

    [[nodiscard]] std::int64_t now_seconds() const { return clock.now_ms() / 1000; }
    /// Runs CPU-heavy `work` (capturing plain values only) off the loop, then `then` on the
    /// loop. Without workers (a context made by hand in a test) both run at once.
    void off_loop(std::function<void()> work, std::function<void()> then) const {
        if (offload) return offload(std::move(work), std::move(then));
        work();
        then();
    }
    /// Tells realtime (and anyone listening) that a row changed.
    void publish(const TableChange& change) const { change_listeners.notify(change); }
};

class Service {
public:
    virtual ~Service() = default;
    /// `rest` is the path after the service's mount point (e.g. "token" for /auth/v1/token).
    virtual void handle(const net::HttpRequest& request, std::string_view rest, const Caller& caller,
                        net::Exchange ex) = 0;
};

/// Decides the caller: the apikey (header or "apikey" query parameter) must be one of our
/// keys; the bearer token, when present, must be a valid token of ours.
[[nodiscard]] Result<Caller> identify(const net::HttpRequest& request, const Keys& keys, std::int64_t now_seconds);

// --- Answers in the platform's shapes ---
[[nodiscard]] net::HttpResponse json_response(int status, const boost::json::value& body);
/// Table and procedure errors: {"code", "details", "hint", "message"}.
[[nodiscard]] net::HttpResponse rest_error(int status, std::string_view code, std::string_view message,
                                           std::string_view details = {}, std::string_view hint = {});
/// Account errors: {"code": status, "error_code", "msg"}.
[[nodiscard]] net::HttpResponse auth_error(int status, std::string_view error_code, std::string_view message);
/// Gateway errors (missing key, unknown route): {"message"}.
[[nodiscard]] net::HttpResponse gateway_error(int status, std::string_view message);

/// Parses a JSON request body; an empty body is null. Errors name the problem.
[[nodiscard]] Result<boost::json::value> parse_json_body(std::string_view body);

// --- Who may reach the backend ---
/// True when the backend listens on loopback only ("127.0.0.1", "127.x.y.z", "::1", "localhost").
[[nodiscard]] bool is_loopback_bind(std::string_view bind);
/// A Host header naming this machine the way browsers and our clients do: "127.0.0.1",
/// "localhost" or "[::1]", with or without a port. Any other name reaching a loopback
/// listener was made to point here (DNS rebinding), so the request is not ours to answer.
[[nodiscard]] bool is_loopback_host(std::string_view host);
/// A browser page of `origin` may open realtime connections: no Origin (our own clients,
/// tools) or one of the sites we serve, or our public address.
[[nodiscard]] bool websocket_origin_allowed(std::string_view origin, const BackendOptions& options);

/// A random version-4 UUID in its usual text form.
[[nodiscard]] std::string new_uuid(base::Random& random);
/// Current time as the platform writes it: 2026-01-05T14:30:00.000Z.
[[nodiscard]] std::string timestamp(const base::Clock& clock);

}  // namespace zv::backend
