#include "app/shell_bridge.hpp"

#include "base/log.hpp"

#include <regex>
#include <vector>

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

struct ShellBridge::Subscription::Hub {
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::function<void(bool)>> focus;
    std::map<std::uint64_t, std::function<void(const std::string&)>> deep_link;

    void remove(std::uint64_t id) {
        focus.erase(id);
        deep_link.erase(id);
    }

    // Calls each subscriber present when the event arrived and still present when its turn
    // comes: a subscriber may drop itself or another one from inside its callback.
    template <class Map, class Arg>
    static void notify(Map& subscribers, const Arg& arg) {
        std::vector<std::uint64_t> ids;
        ids.reserve(subscribers.size());
        for (const auto& [id, fn] : subscribers) ids.push_back(id);
        for (auto id : ids) {
            auto it = subscribers.find(id);
            if (it == subscribers.end()) continue;
            auto fn = it->second;  // The subscriber may reset its handle while running.
            fn(arg);
        }
    }
};

ShellBridge::Subscription& ShellBridge::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        hub_ = std::move(other.hub_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void ShellBridge::Subscription::reset() {
    if (auto hub = hub_.lock()) hub->remove(id_);
    hub_.reset();
    id_ = 0;
}

ShellBridge::ShellBridge(Options options) : options_(std::move(options)), hub_(std::make_shared<Subscription::Hub>()) {}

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
    Subscription::Hub::notify(hub_->focus, focused);
}

void ShellBridge::deliver_deep_link(std::string url) {
    log::info("[Shell] {} {}", deep_link_event, redact_deep_link(url));
    last_deep_link_ = std::move(url);
    const std::string delivered = *last_deep_link_;  // Stays valid if a subscriber delivers another.
    Subscription::Hub::notify(hub_->deep_link, delivered);
}

ShellBridge::Subscription ShellBridge::on_window_focus(std::function<void(bool)> fn) {
    const auto id = hub_->next_id++;
    hub_->focus.emplace(id, std::move(fn));
    return Subscription(hub_, id);
}

ShellBridge::Subscription ShellBridge::on_deep_link(std::function<void(const std::string&)> fn) {
    const auto id = hub_->next_id++;
    hub_->deep_link.emplace(id, std::move(fn));
    return Subscription(hub_, id);
}

}  // namespace zv::app
