// The request deduplicator: one request in flight per key, shared by every caller that asks
// while it runs, and a short-lived cache of finished results. One instance serves the whole
// front end, so panels of a page that each hold their own loader cost one request.
//
//   dedup.fetch("global-insider-feed:50", [&](auto reply) { invoke_with_auth(db, "fetch-...", {}, to_json(reply)); },
//               {.cache_ttl = std::chrono::seconds(60)}, view.guard([this](JsonResult r) { ... }));
//   dedup.invalidate("global-insider-feed:50");   // or invalidate_all()
#pragma once

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/weak_ptr.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zv::app {

using JsonResult = Result<boost::json::value>;
using JsonReply = std::function<void(JsonResult)>;
/// Starts one request and answers through the reply exactly once.
using JsonFetch = std::function<void(JsonReply reply)>;

/// Runs `fetch` with `reply`; a fetch that throws answers the failure instead (its message,
/// or "Unknown error").
void run_fetch(const JsonFetch& fetch, const JsonReply& reply);

struct DedupOptions {
    base::Millis cache_ttl{5000};  ///< a finished result younger than this is reused
    bool force_refresh = false;    ///< skip the cache (a request in flight is still joined)
};

class RequestDeduplicator {
public:
    explicit RequestDeduplicator(base::Clock& clock);
    ~RequestDeduplicator();
    RequestDeduplicator(const RequestDeduplicator&) = delete;
    RequestDeduplicator& operator=(const RequestDeduplicator&) = delete;

    /// The result for `key`: a cached one, the one in flight, or a new request's. A failure
    /// reaches every caller that joined and is not cached. A cached result is handed to
    /// `done` at once, inside this call; others when the request settles.
    void fetch(std::string key, JsonFetch fetch, DedupOptions options, std::function<void(JsonResult)> done);
    /// The finished result for `key` when it is younger than `max_age`, without asking for
    /// anything; null otherwise. For showing a recent answer at once while a fresh one runs.
    [[nodiscard]] const boost::json::value* peek(std::string_view key, base::Millis max_age) const;
    /// Keeps `value` as the finished result for `key`, as if a request had just answered it:
    /// for a loader that fetched on its own and lets later copies peek at its answer.
    void remember(std::string key, boost::json::value value);
    /// Forgets the cached result and the request in flight for `key` (its callers still get
    /// its answer, which is then not cached).
    void invalidate(std::string_view key);
    /// Forgets everything.
    void invalidate_all();

    [[nodiscard]] std::size_t in_flight() const { return in_flight_.size(); }
    [[nodiscard]] std::size_t cached() const { return finished_.size(); }

private:
    struct Finished {
        boost::json::value value;
        base::Millis at;
    };
    struct Pending {
        std::vector<std::function<void(JsonResult)>> waiters;
    };
    void settle(const std::string& key, const std::shared_ptr<Pending>& pending, JsonResult result);

    base::Clock& clock_;
    std::map<std::string, Finished, std::less<>> finished_;
    std::map<std::string, std::shared_ptr<Pending>, std::less<>> in_flight_;
    base::WeakPtrFactory<RequestDeduplicator> weak_factory_{this};
};

}  // namespace zv::app
