// Per-window state: what a browser keeps in a tab's session storage. The page keeps a
// window id in its own session storage and sends it with every request; the core keeps
// the values. Values are text (JSON where a key says so), as in session storage.
//
//   WindowState& w = windows.get_or_create(id);
//   w.set("stock-tabs", tabs_json);
//   auto dismissed = w.get("public_promo_banner_dismissed");
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zv::app {

class WindowState {
public:
    [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
    void set(std::string_view key, std::string value);
    void remove(std::string_view key);
    void clear() { values_.clear(); }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

/// All windows the core has seen, the least recently used dropped past a cap.
class Windows {
public:
    explicit Windows(std::size_t max_windows = 64) : max_(max_windows) {}

    /// The state of window `id`, created empty when new (and marked most recently used).
    WindowState& get_or_create(const std::string& id);
    [[nodiscard]] bool contains(std::string_view id) const;
    [[nodiscard]] std::size_t size() const { return order_.size(); }

    /// Window ids are ours: lower-case hex, 8 to 64 characters. Anything else is not a window id.
    [[nodiscard]] static bool valid_id(std::string_view id);

private:
    std::size_t max_;
    std::list<std::pair<std::string, WindowState>> order_;  // front: most recent
};

}  // namespace zv::app
