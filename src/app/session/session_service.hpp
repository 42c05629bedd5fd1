// The session service: who is signed in, with which profile and roles. It follows the
// backend client's session (the client keeps the tokens) and bootstraps the profile after
// each session start (get_my_profile, has_role "admin" then "moderator", update_last_login).
//
// Sign-ins that leave the page (a mailed one-time link, a password-reset link, Google) use
// the code flow: the service makes a PKCE verifier for the browser or window that started
// the sign-in and keeps it here; the link comes back with a one-time code and the flow's id,
// and only the browser (or window) that asked may exchange it. Tokens in an address are
// never taken up: nobody can sign the user in or out by sending them to a crafted address.
// In the desktop window the links come back as zorvane://login-callback deep links, or, when
// no desktop handler is registered, to this program's plain address on this computer.
//
//   SessionService session(clock);             // loading() until start()
//   session.start(backend, {.origin = "http://127.0.0.1:8080", .shell = &bridge});
//   if (session.is_authenticated()) greet(session.user()->email);
//   auto sub = session.on_change([&] { view.refresh("frame-user"); });
#pragma once

#include "app/backend_client.hpp"
#include "base/clock.hpp"
#include "base/weak_ptr.hpp"
#include "net/http.hpp"

#include <cstdint>
#include <filesystem>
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

/// A sign-in that leaves the page and comes back through an address.
enum class SignInFlow { magic_link, recovery, sign_up, google };

/// What an address brings back from a sign-in (a page's query and fragment, or a
/// zorvane://login-callback deep link): the flow it belongs to and its code, or the error the
/// backend sent instead. The code wins over everything else; tokens are only noted.
struct SignInReturn {
    std::string flow;
    std::string code;
    std::string error_code;  ///< "otp_expired", ...; the error's description is never used
    bool tokens = false;     ///< both an access and a refresh token were there (never taken up)
    /// A code or an error: something that finishes a flow.
    [[nodiscard]] bool answers() const { return !code.empty() || !error_code.empty(); }
};
[[nodiscard]] SignInReturn read_sign_in_return(std::string_view query, std::string_view fragment);
[[nodiscard]] SignInReturn read_sign_in_return(const net::Fields& query, std::string_view fragment);
/// The same for a whole address ("zorvane://login-callback?flow=...&code=...#...").
[[nodiscard]] SignInReturn read_sign_in_return(std::string_view url);

/// How long a Google sign-in started in the window waits for its callback.
inline constexpr base::Millis google_sign_in_lifetime{10 * 60 * 1000};
/// How long a mailed link's flow (and a browser's Google sign-in) waits: the link's hour,
/// and a few minutes for its code.
inline constexpr base::Millis email_link_flow_lifetime{65 * 60 * 1000};
/// Flows waiting at once, per browser and in all.
inline constexpr std::size_t max_flows_per_owner = 4;
inline constexpr std::size_t max_flows = 64;
/// The desktop sign-in callback address.
inline constexpr std::string_view login_callback_url = "zorvane://login-callback";
/// The owner of flows started in the desktop window (browsers are named by their id).
inline constexpr std::string_view window_flow_owner = "window";

/// What the user reads when a returning link cannot be used.
inline constexpr std::string_view link_not_ours_text =
    "This link was requested in another browser or window, or it has expired. Open it where you asked for it, or "
    "request a new one.";
inline constexpr std::string_view link_expired_text = "This link is invalid or has expired. Please request a new one.";
inline constexpr std::string_view sign_in_incomplete_text = "The sign-in could not be completed. Please try again.";

/// After a link was mailed: how the user finishes.
struct LinkSent {
    /// The window has no zorvane:// handler: the link leads to this program's address, so it
    /// must be opened on this computer.
    bool open_on_this_computer = false;
    /// The backend wrote the mail to its outbox folder (no mail server): this file.
    std::optional<std::filesystem::path> saved_to;
};

class SessionService {
public:
    struct Options {
        std::string origin;            ///< the pages' origin, "http://127.0.0.1:PORT", for e-mail redirects
        ShellBridge* shell = nullptr;  ///< the desktop window; deep links arrive through it
        /// When given, start() asks the backend whether Google sign-in is configured.
        net::EventLoop* loop = nullptr;
        /// The desktop hands zorvane:// addresses to this program (it was installed).
        bool desktop_handler = false;
        /// The embedded backend's outbox folder when it has no mail server; empty otherwise.
        std::filesystem::path outbox;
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
    /// Who may finish a sign-in started by a page of browser `browser_id`: that browser, or,
    /// inside the desktop window, the window.
    [[nodiscard]] std::string flow_owner(std::string_view browser_id) const;

    // --- Sign-ins by mail: each mails a link that comes back to `owner` only ---
    void send_magic_link(std::string_view owner, std::string_view email, std::function<void(Result<LinkSent>)> done);
    void send_password_reset(std::string_view owner, std::string_view email,
                             std::function<void(Result<LinkSent>)> done);
    /// A session when the backend signs the new account in at once; otherwise the error with
    /// code "confirmation_sent" and a confirmation link that comes back to `owner`.
    void sign_up(std::string_view owner, std::string_view email, std::string_view password,
                 std::function<void(Result<Session>)> done);

    // --- Google ---
    /// Whether the backend offers Google sign-in; nothing while unknown.
    [[nodiscard]] std::optional<bool> google_available() const;
    /// The provider address for a sign-in in browser `owner`, returning to the pages' origin
    /// with a code for that browser. Browsers keep one such flow, reused while it lasts.
    [[nodiscard]] std::string google_browser_url(std::string_view owner);
    /// In the window: opens the provider's address in the system browser and waits for the
    /// callback. The error text when the address could not be opened.
    [[nodiscard]] Result<void> start_google_in_shell();
    /// Whether a Google sign-in started in the window is still waiting for its callback.
    [[nodiscard]] bool google_pending() const;

    // --- Returns ---
    /// Finishes a sign-in that came back to a page of `owner` with a code (or an error): the
    /// flow's kind, or the text to show. Returns no flow of `owner` asked for are ignored
    /// (logged without their contents) and answered with link_not_ours_text.
    void finish_sign_in(std::string_view owner, const SignInReturn& r, std::function<void(Result<SignInFlow>)> done);
    /// Handles a zorvane://login-callback address (the deep-link listener calls this).
    void handle_deep_link(const std::string& url);
    /// Window mode: a link of the window's opened in a browser on this computer came back to
    /// the plain address with this query. False when no flow of the window is waiting for it.
    bool finish_window_return(std::string_view query);
    /// Sign-ins of the window that finished through a deep link or the plain address: pages
    /// of the window move on (or say why not).
    [[nodiscard]] base::Subscription on_window_sign_in(std::function<void(const Result<SignInFlow>&)> fn);
    /// True while a sign-in of the window is being finished: the session may change, and the
    /// pages leave moving on to on_window_sign_in.
    [[nodiscard]] bool window_sign_in_running() const { return window_sign_ins_running_ > 0; }
    /// Flows waiting for their return (for tests and diagnostics).
    [[nodiscard]] std::size_t pending_flows() const;

private:
    struct PendingFlow;
    void on_auth_event(AuthEvent event, const Session* session);
    void bootstrap(std::string user_id);
    void changed();
    PendingFlow& new_flow(std::string_view owner, SignInFlow kind);
    std::optional<PendingFlow> take_flow(std::string_view owner, std::string_view id);
    /// The backend call that mails a link for a new flow of `kind` (a magic link or a reset link).
    using MailLink = void (BackendClient::*)(std::string_view, const EmailLink&, BackendClient::Done);
    void send_link(std::string_view owner, std::string_view email, SignInFlow kind, MailLink mail,
                   std::function<void(Result<LinkSent>)> done);
    void prune_flows();
    [[nodiscard]] std::string return_address(const PendingFlow& flow) const;
    void finish_window(const SignInReturn& r, std::string_view log_prefix);
    [[nodiscard]] LinkSent link_sent(std::string_view owner, std::string_view email) const;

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
    base::Listeners<Result<SignInFlow>> window_sign_ins_;
    int window_sign_ins_running_ = 0;
    std::uint64_t bootstrap_generation_ = 0;
    base::WeakPtrFactory<SessionService> weak_factory_{this};  // last: goes first
};

}  // namespace zv::app
