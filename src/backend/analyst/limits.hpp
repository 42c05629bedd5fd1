// What every AI function enforces before the analyst sees a request: a per-user rate limit
// per function, and request figures without images (journal screenshots never go to a
// model) and within a size cap.
//
//   RateLimiter limits({.calls = 5, .window = std::chrono::minutes(1)});
//   if (!limits.allow(user_id + "/analyze-macro", clock.steady())) return reply_429();
//   strip_images(body);
#pragma once

#include "base/clock.hpp"

#include <boost/json/fwd.hpp>

#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace zv::backend::analyst {

struct RateLimit {
    int calls = 5;  ///< per window; 0 turns the limit off
    base::Millis window{std::chrono::minutes(1)};
};

/// Sliding-window counts per key. On the backend's loop only.
class RateLimiter {
public:
    explicit RateLimiter(RateLimit limit) : limit_(limit) {}
    /// True when `key` may make a call at `now` (the call is then counted).
    [[nodiscard]] bool allow(const std::string& key, base::Millis now);

private:
    RateLimit limit_;
    std::map<std::string, std::deque<base::Millis>, std::less<>> calls_;
    base::Millis last_sweep_{0};
};

/// Removes images from request figures: members named `screenshots` or `tradeScreenshots`
/// (at any depth) and any text that is an inline image ("data:image/..."). Returns how many
/// were removed.
std::size_t strip_images(boost::json::value& value);

}  // namespace zv::backend::analyst
