// The two kinds of toast every page uses: the titled toast (title, optional description,
// optional destructive look; one at a time, a new one replaces it) and the short toast
// (success, error or info; they stack). Pages raise them through View::toast; these
// renderers make the markup the page's two toast hosts receive.
//
//   view.toast(TitledToast{.title = "Limited Data", .description = "Using cached prices"});
//   view.toast(ShortToast{.kind = ShortToast::Kind::success, .message = "Signed out successfully"});
#pragma once

#include "app/ui/html.hpp"

#include <string>
#include <vector>

namespace zv::app {

/// A button in a toast that runs one of the core's commands (UiServer::add_command).
struct ToastAction {
    std::string label;
    std::string command;  ///< a command name of our own code, e.g. "update-accept"
};

/// How long a toast stays before it closes itself.
inline constexpr int toast_timeout_ms = 5000;

struct TitledToast {
    enum class Variant { normal, destructive };
    std::string title;
    std::string description;  ///< empty for none
    Variant variant = Variant::normal;
    std::vector<ToastAction> actions;
    int timeout_ms = toast_timeout_ms;  ///< 0: stays until closed or answered
};

struct ShortToast {
    enum class Kind { success, error, info };
    Kind kind = Kind::info;
    std::string message;
    std::string description;  ///< empty for none
};

[[nodiscard]] Html render_toast(const TitledToast& toast);
[[nodiscard]] Html render_toast(const ShortToast& toast);
/// The two (empty) toast hosts that every document carries.
[[nodiscard]] Html render_toast_hosts();

/// Names of the stream events that carry toasts to their hosts.
inline constexpr std::string_view titled_toast_event = "toast-titled";
inline constexpr std::string_view short_toast_event = "toast-short";

}  // namespace zv::app
