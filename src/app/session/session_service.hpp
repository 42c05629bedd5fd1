// The session service: who is signed in, with which profile and roles. It follows the
// backend client's session (the client keeps the tokens), bootstraps the profile after each
// session start (get_my_profile, has_role "admin" then "moderator", update_last_login), and
// completes a Google sign-in that the desktop window started in the system browser when the
// zorvane://login-callback link comes back.
//
//   SessionService session(clock);             // loading() until start()
//   session.start(backend, {.origin = "http://127.0.0.1:8080", .shell = &bridge});
//   if (session.is_authenticated()) greet(session.user()->email);
//   auto sub = session.on_change([&] { view.refresh("frame-user"); });
#pragma once

#include "app/backend_client.hpp"
#include "base/clock.hpp"
#include "base/weak_ptr.hpp"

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
}

namespace zv::app {

class ShellBridge;

/// The signed-in user's row of `profiles`, from get_my_profile.
struct Profile {
    std::string id;
    std::string user_id;
    std::string display_name;  ///< empty when unset
    std::string avatar_url;    ///< empty when unset
    bool is_public = false;
    std::string created_at;
    std::string last_login;
    std::string tradingview_username;
};

/// The profile of a get_my_profile row; nothing when the row is not an object.
[[nodiscard]] std::optional<Profile> profile_from_row(const boost::json::value& row, std::string_view user_id);

/// What a zorvane://login-callback address asks for: a code to exchange (the code wins over
/// tokens), a pair of tokens to set, or nothing usable.
struct DeepLinkCallback {
    enum class Kind { code, tokens, none };
    Kind kind = Kind::none;
    std::string code;
    std::string access_token;
    std::string refresh_token;
};
[[nodiscard]] DeepLinkCallback read_deep_link_callback(std::string_view url);

/// How long a Google sign-in started in the window waits for its callback.
inline constexpr base::Millis google_sign_in_lifetime{10 * 60 * 1000};
/// The desktop sign-in callback address.
inline constexpr std::string_view login_callback_url = "zorvane://login-callback";

class SessionService {
public:
    struct Options {
        std::string origin;            ///< the pages' origin, "http://127.0.0.1:PORT", for e-mail redirects
        ShellBridge* shell = nullptr;  ///< the desktop window; deep links arrive through it
        /// When given, start() asks the backend whether Google sign-in is configured.
        net::EventLoop* loop = nullptr;
    };

    explicit SessionService(base::Clock& clock);
    ~SessionService();
    SessionService(const SessionService&) = delete;
    SessionService& operator=(const SessionService&) = delete;

    /// Takes up the backend client (which must outlive this service): reads the current
    /// session, ends `loading`, starts the profile bootstrap and the deep-link listener.
    void start(BackendClient& backend, Options options);
    /// True once start() ran.
    [[nodiscard]] bool started() const { return backend_ != nullptr; }

    [[nodiscard]] const AuthUser* user() const { return session_ ? &session_->user : nullptr; }
    [[nodiscard]] const Session* session() const { return session_ ? &*session_ : nullptr; }
    [[nodiscard]] bool loading() const { return loading_; }
    [[nodiscard]] const std::optional<Profile>& profile() const { return profile_; }
    [[nodiscard]] const std::vector<std::string>& roles() const { return roles_; }
    [[nodiscard]] bool is_authenticated() const { return session_.has_value(); }
    [[nodiscard]] bool is_admin() const;

    /// Ends the session; on success user, session, profile and roles are cleared. The error
    /// message, if any, goes to `done`.
    void sign_out(std::function<void(std::optional<std::string> error)> done);
    /// Re-runs the profile bootstrap when a user and a session exist.
    void refresh_access();

    /// True once the backend reported PASSWORD_RECOVERY for the current session.
    [[nodiscard]] bool recovery() const { return recovery_; }

    /// Called after every change of the session, profile or roles.
    [[nodiscard]] base::Subscription on_change(std::function<void()> fn);

    [[nodiscard]] const std::string& origin() const { return options_.origin; }
    [[nodiscard]] bool in_shell() const;

    // --- Google ---
    /// Whether the backend offers Google sign-in; nothing while unknown.
    [[nodiscard]] std::optional<bool> google_available() const;
    /// The provider address for a sign-in in this browser, returning to the pages' origin.
    [[nodiscard]] std::string google_browser_url() const;
    /// In the window: opens the provider's address in the system browser and waits for the
    /// deep link. The error text when the address could not be opened.
    [[nodiscard]] Result<void> start_google_in_shell();
    /// Whether a Google sign-in started in the window is still waiting for its callback.
    [[nodiscard]] bool google_pending() const;
    /// Handles a zorvane://login-callback address (the deep-link listener calls this).
    void handle_deep_link(const std::string& url);

    /// Takes up a session from a redirect's address fragment ("access_token=...&type=...").
    void take_up_fragment(std::string_view fragment, std::function<void(Result<void>)> done);

private:
    void on_auth_event(AuthEvent event, const Session* session);
    void bootstrap(std::string user_id);
    void changed();

    BackendClient* backend_ = nullptr;
    base::Clock& clock_;
    Options options_;
    std::optional<Session> session_;
    bool loading_ = true;
    bool recovery_ = false;
    std::optional<Profile> profile_;
    std::vector<std::string> roles_;
    base::Subscription auth_sub_;
    struct Hidden;
    std::unique_ptr<Hidden> hidden_;
    base::Listeners<> listeners_;
    std::uint64_t bootstrap_generation_ = 0;
    base::WeakPtrFactory<SessionService> weak_factory_{this};
};

}  // namespace zv::app
