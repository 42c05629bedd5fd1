// The core's side of the desktop shell. Pages and services ask it whether they run inside
// the window, open external addresses through it, and subscribe to what the window reports:
// focus and blur of the main window, and zorvane:// deep links. The window itself lives in
// src/shell and reaches this object only by posting onto the core's loop; nothing here
// knows the toolkit.
//
//   app::ShellBridge shell({.in_shell = true, .launcher = [&](const std::string& u) { return window.open_uri(u); }});
//   auto sub = shell.on_deep_link([](const std::string& url) { finish_sign_in(url); });
//   if (auto opened = shell.open_external(href); !opened) log::warn("{}", opened.error().message);
#pragma once

#include "base/listeners.hpp"
#include "base/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::app {

/// The addresses the shell may hand to the system: "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+".
inline constexpr std::string_view shell_open_scope = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

/// True when `url` matches the shell-open scope (a mail or telephone address with a name,
/// or an http(s) address with a host). A pure function, so the scope can be tested alone.
[[nodiscard]] bool in_shell_open_scope(std::string_view url);

/// Name of the application-wide event that carries a deep link.
inline constexpr std::string_view deep_link_event = "deep-link://new-url";

class ShellBridge {
public:
    /// Hands an in-scope address to the system's default handler. Called on the core loop;
    /// must not block (the window's launcher queues the work onto the window's thread).
    using Launcher = std::function<Result<void>(const std::string& url)>;

    struct Options {
        /// True when the pages are shown by the desktop window (the desktop-shell test).
        bool in_shell = false;
        /// Absent outside the window: then nothing can be opened through the shell.
        Launcher launcher;
    };

    explicit ShellBridge(Options options);
    ~ShellBridge();
    ShellBridge(const ShellBridge&) = delete;
    ShellBridge& operator=(const ShellBridge&) = delete;

    /// The desktop-shell test: pages mark their root when this is true.
    [[nodiscard]] bool in_shell() const { return options_.in_shell; }

    /// Opens `url` with the system's default program. Refused (with the reason) when the
    /// address is outside the shell-open scope or when there is no window to open it from.
    [[nodiscard]] Result<void> open_external(std::string_view url);

    /// Called (on the core loop) when the main window gains or loses focus.
    void window_focus_changed(bool focused);
    /// Called (on the core loop) with a zorvane:// address from the command line or from a
    /// second launch. Kept as the last deep link and passed to every subscriber.
    void deliver_deep_link(std::string url);

    /// Subscribers to the main window's focus (true) and blur (false). Use on the core loop.
    [[nodiscard]] base::Subscription on_window_focus(std::function<void(bool focused)> fn);
    /// Subscribers to deep links. A subscriber that arrives late reads last_deep_link().
    [[nodiscard]] base::Subscription on_deep_link(std::function<void(const std::string& url)> fn);

    [[nodiscard]] const std::optional<std::string>& last_deep_link() const { return last_deep_link_; }
    [[nodiscard]] std::optional<bool> window_focused() const { return focused_; }

private:
    Options options_;
    base::Listeners<bool> focus_listeners_;
    base::Listeners<const std::string&> deep_link_listeners_;
    std::optional<std::string> last_deep_link_;
    std::optional<bool> focused_;
};

/// A deep link without its query and fragment, for log lines: sign-in callbacks carry a
/// one-time code that has no place in a log file.
[[nodiscard]] std::string redact_deep_link(std::string_view url);

}  // namespace zv::app
