/*
 * Keeps each window's text values by key, and a list of windows ordered by last use that evicts
 * the least recently used beyond a cap.
 */
#include "app/ui/window_state.hpp"

namespace zv::app {

std::optional<std::string> WindowState::get(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void WindowState::set(std::string_view key, std::string value) {
    values_.insert_or_assign(std::string(key), std::move(value));
}

void WindowState::remove(std::string_view key) {
    auto it = values_.find(key);
    if (it != values_.end()) values_.erase(it);
}

WindowState& Windows::get_or_create(const std::string& id) {
    for (auto it = order_.begin(); it != order_.end(); ++it) {
        if (it->first == id) {
            // Splicing moves the found node to the front without copying it, so references to its
            // WindowState stay valid.
            order_.splice(order_.begin(), order_, it);
            return order_.front().second;
        }
    }
    // The new window goes in front before the trim, so the oldest is evicted: with a cap of 64, a
    // 65th window pushes out the least recently used.
    order_.emplace_front(id, WindowState{});
    while (order_.size() > max_) order_.pop_back();
    return order_.front().second;
}

bool Windows::contains(std::string_view id) const {
    for (const auto& [k, v] : order_)
        if (k == id) return true;
    return false;
}

bool Windows::valid_id(std::string_view id) {
    // Example: "00ab12cd" passes, while "00AB12CD" or a 7-character id fails.
    if (id.size() < 8 || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace zv::app
