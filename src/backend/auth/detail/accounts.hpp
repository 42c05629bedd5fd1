// What the account service's endpoints share: the answers and request pieces in the
// platform's auth shapes, password hashing, and Accounts (the store, the mailer, sessions,
// redirects and mailed links). Inside the auth component only.
#pragma once

#include "backend/auth/mailer.hpp"
#include "backend/auth/store.hpp"
#include "backend/service.hpp"
#include "net/http.hpp"
#include "net/http_server.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace zv::backend::auth {

namespace json = boost::json;

// One-time e-mail links work for an hour; PKCE codes and Google round trips are short.
inline constexpr std::int64_t one_time_token_seconds = 3600;
inline constexpr std::int64_t pkce_code_seconds = 300;
inline constexpr std::int64_t link_mail_interval_seconds = 60;
inline constexpr std::int64_t oauth_state_seconds = 600;
// Password sign-ins for one address pause after this many failures inside the window.
inline constexpr int max_sign_in_failures = 5;
inline constexpr std::int64_t sign_in_failure_window_seconds = 15 * 60;

/// The answer, or nullopt when the exchange is answered later (from off the loop).
using Answer = std::optional<net::HttpResponse>;

// --- Answers ---

[[nodiscard]] net::HttpResponse no_store(net::HttpResponse r);
[[nodiscard]] net::HttpResponse redirect_to(int status, std::string location);
[[nodiscard]] net::HttpResponse validation(std::string_view message);
/// Our own failure: logged, answered without detail.
[[nodiscard]] net::HttpResponse unexpected(const Error& e);
[[nodiscard]] net::HttpResponse weak_password();

// --- Request bodies ---

/// The JSON object of a request body; an empty body is an empty object.
[[nodiscard]] Result<json::object> read_body(const net::HttpRequest& r);
/// The first failure among several results, if any.
template <class... Rs>
std::optional<Error> first_error(const Rs&... results) {
    std::optional<Error> e;
    ((!e && !results ? (void)(e = results.error()) : (void)0), ...);
    return e;
}
[[nodiscard]] net::HttpResponse body_error(const Error& e);
[[nodiscard]] const json::object* object_at(const json::object& o, std::string_view key);
/// A text field: empty when absent or null, an error when it holds something else.
[[nodiscard]] Result<std::string> text_field(const json::object& o, std::string_view key);
/// An object field (user data): nullopt when absent or null.
[[nodiscard]] Result<std::optional<json::object>> object_field(const json::object& o, std::string_view key);
/// The user data of a sign-up or link request: "data" or "options.data".
[[nodiscard]] Result<std::optional<json::object>> read_user_data(const json::object& body);
/// Stored JSON text as an object (empty when it is not one).
[[nodiscard]] json::object parse_object(std::string_view text);

/// The PKCE challenge a client sent with a request that mails a link or starts Google sign-in.
struct Challenge {
    std::string code;
    std::string method;
};
/// The body's code_challenge and code_challenge_method, else the query's.
[[nodiscard]] Result<Challenge> read_challenge(const json::object& body, const net::HttpRequest& r);

// --- Shapes ---

[[nodiscard]] json::object user_json(const UserRow& u);
/// "#access_token=...&expires_at=...&...&type=<type>": a session handed back in a redirect.
[[nodiscard]] std::string session_fragment(const json::object& session, std::string_view type);

// --- Passwords (Argon2id): tens of milliseconds each, so callers run them off the loop ---

[[nodiscard]] Result<std::string> hash_password(std::string_view password);
[[nodiscard]] bool password_matches(const std::string& hash, std::string_view password);

/// The account service's shared state and the steps several endpoints take. All calls on the
/// backend's loop thread.
class Accounts {
public:
    explicit Accounts(BackendContext& ctx);

    [[nodiscard]] BackendContext& ctx() const { return ctx_; }
    [[nodiscard]] AuthStore& store() { return store_; }
    [[nodiscard]] std::string now_text() const { return timestamp(ctx_.clock); }

    /// Runs `work` (password hashing) on a worker and answers `ex` with `then(result)` back on
    /// the loop. The exchange stays with the service meanwhile, so a service stopped in between
    /// takes its unanswered requests along and `then` never runs.
    template <class R>
    Answer answer_off_loop(net::Exchange& ex, std::function<R()> work, std::function<net::HttpResponse(R&)> then) {
        auto held = std::make_shared<net::Exchange>(std::move(ex));
        in_flight_.insert(held);
        auto result = std::make_shared<std::optional<R>>();
        std::weak_ptr<net::Exchange> weak = held;
        // `this` is used only while the exchange it holds is alive, i.e. while this service is.
        ctx_.off_loop([work = std::move(work), result] { *result = work(); },
                      [this, weak, result, then = std::move(then)] {
                          auto exchange = weak.lock();
                          if (!exchange) return;  // the service has stopped
                          in_flight_.erase(exchange);
                          exchange->respond(then(**result));
                      });
        return std::nullopt;
    }

    /// The session answer for a session id and its current refresh token.
    [[nodiscard]] json::object session_json(const UserRow& u, std::string_view session_id,
                                            std::string_view refresh_token) const;
    /// Step 1: record the sign-in. Step 2: a new session with its first refresh token.
    [[nodiscard]] Result<json::object> start_session(UserRow user);

    /// The requested return address (query "redirect_to", or the body's "redirect_to",
    /// "email_redirect_to", "options.email_redirect_to" / "options.redirect_to") when it is on
    /// the allow-list; otherwise our first site.
    [[nodiscard]] std::string requested_redirect(const net::HttpRequest& r, const json::object& body) const;
    /// Where a browser reaches this backend, for links in mail and the Google callback.
    [[nodiscard]] Result<std::string> public_base(const net::HttpRequest& r) const;
    /// Mails a one-time link of `type` ("signup", "magiclink", "recovery") to the user, at
    /// most one of a kind per address a minute (429 otherwise).
    [[nodiscard]] Result<void> send_link(const net::HttpRequest& r, const UserRow& user, std::string_view type,
                                         const std::string& redirect, const Challenge& challenge);
    /// The signed-in caller's user, or the answer that refuses the request.
    [[nodiscard]] std::variant<UserRow, net::HttpResponse> signed_in_user(const net::HttpRequest& r,
                                                                          const Caller& caller);

private:
    BackendContext& ctx_;
    AuthStore store_;
    Mailer mailer_;
    std::set<std::shared_ptr<net::Exchange>> in_flight_;
};

}  // namespace zv::backend::auth
