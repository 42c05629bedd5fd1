// The UI server: the loopback HTTP server the window or browser talks to. It serves the
// embedded assets, renders pages through the router into live views, streams each view's
// panel updates, takes actions addressed to views, and receives the page's activity and
// visibility reports. In window mode it also carries the page's shell-open requests to the
// shell bridge.
//
//   app::UiServer ui(loop, ctx, router, {.port = 0});
//   auto port = ui.start();                 // Result<std::uint16_t>
//   fmt::print("Zorvane is running at http://127.0.0.1:{}/\n", *port);
//
// At start-up the address is known before the services pages reach: the server is then made
// with the settings alone and handed the context with set_app() before the loop runs.
#pragma once

#include "app/context.hpp"
#include "app/ui/toast.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "net/http.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv::net {
class EventLoop;
class Exchange;
}  // namespace zv::net

namespace zv::app {

class Router;
class ShellBridge;
class View;

struct UiServerOptions {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 0;
    /// When set (window mode), every request must carry it in the "X-Zorvane-Secret" header
    /// or the "zv_secret" cookie; nothing else on the machine can then drive the core.
    std::optional<std::string> launch_secret;
    /// A view whose page never opens its event stream is dropped after this long.
    base::Millis connect_grace{30'000};
    /// A view whose stream went away is dropped after this long unless it reconnects.
    base::Millis disconnect_grace{5'000};
    std::size_t max_views = 256;
    /// Longest a page's first answer waits for the first answers of its loaders (see
    /// View::hold_first_render); after it the page comes with its loading skeletons, and
    /// the answers are pushed.
    base::Millis first_render_wait{250};
};

/// The cookie that names a browser (shared by its tabs), set with every page.
inline constexpr std::string_view browser_cookie = "zv_browser";

/// The header and form field that carry the request token of our documents.
inline constexpr std::string_view request_token_header = "x-zorvane-token";
inline constexpr std::string_view request_token_field = "_token";

/// What the page script reports about the user and the page.
struct PageSignal {
    enum class Kind { activity, hidden, visible, online };
    Kind kind;
    std::string window_id;
    std::string view_id;
};

class UiServer {
public:
    UiServer(net::EventLoop& loop, AppContext& app, const Router& router, UiServerOptions options);
    /// A server whose context comes later through set_app(); until then pages answer 503.
    UiServer(net::EventLoop& loop, const Settings& settings, const Router& router, UiServerOptions options);
    ~UiServer();
    UiServer(const UiServer&) = delete;
    UiServer& operator=(const UiServer&) = delete;

    [[nodiscard]] Result<std::uint16_t> start();
    /// The services pages reach (must outlive the server).
    void set_app(AppContext& app);
    /// Tears down every view and closes every connection.
    void stop();
    [[nodiscard]] std::uint16_t port() const;

    /// Receives activity, visibility and network reports (the data services listen here).
    void on_page_signal(std::function<void(const PageSignal&)> fn);
    /// Called with a window's id once its last view is gone (the tab was closed or left us).
    void on_window_gone(std::function<void(const std::string& window_id)> fn);
    /// Window mode: a sign-in link of the window opened in a browser on this computer comes
    /// back to "/" or "/reset-password" with "flow" in its query, without the launch secret.
    /// `fn` gets the query and says whether a sign-in of the window was waiting for it; the
    /// browser is only told to return to the window, nothing else is served to it.
    void on_sign_in_return(std::function<bool(std::string_view query)> fn);

    /// A notice every page shows until it is replaced or cleared (an update offer): sent to
    /// the pages open now and to each page that opens later.
    void set_notice(std::optional<TitledToast> notice);
    /// A command a page may ask for with POST /_command/<name> (the buttons of a notice).
    void add_command(std::string name, std::function<void()> fn);
    /// The shell the pages run in: documents then carry the desktop-shell mark, and
    /// POST /_shell/open (form field "url") opens addresses through it. Must outlive the server.
    void set_shell(ShellBridge& shell);

    [[nodiscard]] std::size_t view_count() const;
    /// The token every document of this run carries (tests act as our own page with it).
    [[nodiscard]] const std::string& request_token() const;
    [[nodiscard]] std::shared_ptr<View> find_view(std::string_view id) const;
    /// Drops views whose stream is gone past the grace periods. Runs every second by itself.
    void sweep();

    /// Answers one request as the server does (the HTTP layer calls this).
    void handle(const net::HttpRequest& request, net::Exchange exchange);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zv::app
