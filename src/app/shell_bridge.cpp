#include "app/shell_bridge.hpp"

#include "base/log.hpp"

#include <regex>

namespace zv::app {

bool in_shell_open_scope(std::string_view url) {
    // The ECMAScript grammar: \w is [A-Za-z0-9_] and "." stops at line breaks, so a scheme
    // followed by nothing, or by a line break, is out of scope.
    static const std::regex scope(shell_open_scope.begin(), shell_open_scope.end(), std::regex::ECMAScript);
    return std::regex_search(url.begin(), url.end(), scope);
}

std::string redact_deep_link(std::string_view url) {
    const auto cut = url.find_first_of("?#");
    std::string shown(url.substr(0, cut));
    if (cut != std::string_view::npos) shown += " (query not logged)";
    return shown;
}

ShellBridge::ShellBridge(Options options) : options_(std::move(options)) {}

ShellBridge::~ShellBridge() = default;

Result<void> ShellBridge::open_external(std::string_view url) {
    if (!in_shell_open_scope(url)) return fail("The address is outside the shell-open scope");
    if (!options_.launcher) return fail("Not running in the desktop window");
    return options_.launcher(std::string(url));
}

void ShellBridge::window_focus_changed(bool focused) {
    if (focused_ == focused) return;  // The toolkit repeats itself around dialogs and grabs.
    focused_ = focused;
    log::debug("[Shell] window {}", focused ? "focus" : "blur");
    focus_listeners_.notify(focused);
}

void ShellBridge::deliver_deep_link(std::string url) {
    log::info("[Shell] {} {}", deep_link_event, redact_deep_link(url));
    last_deep_link_ = std::move(url);
    const std::string delivered = *last_deep_link_;  // Stays valid if a subscriber delivers another.
    deep_link_listeners_.notify(delivered);
}

base::Subscription ShellBridge::on_window_focus(std::function<void(bool)> fn) {
    return focus_listeners_.add(std::move(fn));
}

base::Subscription ShellBridge::on_deep_link(std::function<void(const std::string&)> fn) {
    return deep_link_listeners_.add(std::move(fn));
}

}  // namespace zv::app
