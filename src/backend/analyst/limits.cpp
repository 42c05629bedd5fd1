/*
 * Guards model requests: RateLimiter keeps each key's call times in a deque, oldest first, and
 * refuses a call once a window already holds the limit; strip_images walks a JSON value depth
 * first, deleting screenshot members and inline image strings in place.
 */
#include "backend/analyst/limits.hpp"

#include "base/text.hpp"

#include <boost/json.hpp>

namespace zv::backend::analyst {

bool RateLimiter::allow(const std::string& key, base::Millis now) {
    // Zero or a negative count lets every call through and records nothing.
    if (limit_.calls <= 0) return true;
    // Forget keys that have been quiet for a window, now and then, so the map stays small.
    if (now - last_sweep_ > limit_.window) {
        for (auto it = calls_.begin(); it != calls_.end();)
            it = (it->second.empty() || now - it->second.back() >= limit_.window) ? calls_.erase(it) : std::next(it);
        last_sweep_ = now;
    }
    auto& times = calls_[key];
    while (!times.empty() && now - times.front() >= limit_.window) times.pop_front();
    // A refused call is not recorded: with 5 calls a minute, a sixth call at 30 s is refused, and
    // one at 60 s passes because the first call has aged out.
    if (static_cast<int>(times.size()) >= limit_.calls) return false;
    times.push_back(now);
    return true;
}

std::size_t strip_images(boost::json::value& value) {
    std::size_t removed = 0;
    if (value.is_object()) {
        auto& o = value.as_object();
        for (std::string_view key : {"screenshots", "tradeScreenshots", "trade_screenshots"})
            if (o.erase(key) > 0) ++removed;
        for (auto& [key, member] : o) removed += strip_images(member);
    } else if (value.is_array()) {
        auto& a = value.as_array();
        for (auto it = a.begin(); it != a.end();) {
            if (it->is_string() &&
                base::lower_ascii(std::string_view(it->as_string()).substr(0, 11)) == "data:image/") {
                // Erase returns the next element, so the iterator is not advanced here.
                it = a.erase(it);
                ++removed;
                continue;
            }
            removed += strip_images(*it);
            ++it;
        }
    } else if (value.is_string() &&
               base::lower_ascii(std::string_view(value.as_string()).substr(0, 11)) == "data:image/") {
        value = "[image removed]";
        ++removed;
    }
    return removed;
}

}  // namespace zv::backend::analyst
