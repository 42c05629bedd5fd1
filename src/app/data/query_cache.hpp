// The query cache: one per front end. A query is named by a key (a list whose first entry
// is a text name, e.g. {"watchlist-sector-heat"} or {"quote", "AAPL"}); everyone who
// observes the same key shares one result and one fetch. A failed fetch is retried up to 3
// times, waiting min(1000 x 2^attempt, 30000) ms before each retry; a query's data is
// dropped 5 minutes after its last observer leaves; data is stale at once unless the query
// sets `stale_time`, and stale queries are fetched again when the window regains focus, the
// network comes back or another observer appears; `refetch_interval` fetches on a timer
// while observed.
//
//   auto q = cache.observe({.key = {"market-psychology"}, .fetch = fetch_psychology, .stale_time = 5min},
//                          [this](const QueryState& s) { view.refresh("fear-greed"); });
//   if (q->state().status == QueryStatus::success) use(q->state().data);
#pragma once

#include "app/data/dedup.hpp"
#include "base/clock.hpp"
#include "base/weak_ptr.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::app {

using QueryKey = std::vector<std::string>;

/// How long to wait before retry number `attempt` (0 for the first): min(1000 x 2^attempt, 30000) ms.
[[nodiscard]] base::Millis query_retry_delay(int attempt);

struct QueryOptions {
    QueryKey key;
    JsonFetch fetch;
    base::Millis stale_time{0};                    ///< data younger than this is fresh
    std::optional<base::Millis> refetch_interval;  ///< fetch again on this period while observed
    int retry = 3;                                 ///< retries after a failed fetch
    bool enabled = true;                           ///< a disabled observer never starts a fetch
    bool refetch_on_window_focus = true;
    bool refetch_on_reconnect = true;
};

enum class QueryStatus { pending, success, error };

struct QueryState {
    QueryStatus status = QueryStatus::pending;
    boost::json::value data = nullptr;  ///< the last good data (kept through later failures)
    std::optional<std::string> error;   ///< the last failure, cleared by a success
    bool fetching = false;
    int failure_count = 0;             ///< failures of the current fetch, retries included
    std::int64_t data_updated_at = 0;  ///< wall time of the data, ms since the epoch; 0 for none
    [[nodiscard]] bool loading() const { return status == QueryStatus::pending && fetching; }
};

class QueryCache;

/// One observer of a query; removing it (destroying the handle) lets the query go idle.
class QueryObserver {
public:
    ~QueryObserver();
    QueryObserver(const QueryObserver&) = delete;
    QueryObserver& operator=(const QueryObserver&) = delete;

    [[nodiscard]] const QueryState& state() const;
    /// Fetches now (joining a fetch that is running).
    void refetch();

private:
    friend class QueryCache;
    struct Entry;
    QueryObserver() = default;
    base::WeakPtr<QueryCache> cache_;
    std::shared_ptr<Entry> entry_;
    std::uint64_t id_ = 0;
};

class QueryCache {
public:
    /// How long an unobserved query keeps its data.
    static constexpr base::Millis gc_time{300'000};

    explicit QueryCache(base::Clock& clock);
    ~QueryCache();
    QueryCache(const QueryCache&) = delete;
    QueryCache& operator=(const QueryCache&) = delete;

    /// Observes the query `options.key`; `on_change` hears every change of its state. The
    /// query is fetched when it has no data or its data is stale for this observer.
    [[nodiscard]] std::unique_ptr<QueryObserver> observe(QueryOptions options,
                                                         std::function<void(const QueryState&)> on_change);

    /// The window regained focus: observed queries that are stale are fetched again.
    void window_focused();
    /// The network came back (the page reported `online`): the same for stale queries.
    void network_reconnected();
    /// Marks every query whose key starts with `prefix` stale and fetches the observed ones.
    void invalidate(const QueryKey& prefix);
    /// The data of a query, if any.
    [[nodiscard]] const QueryState* find(const QueryKey& key) const;
    /// Replaces a query's data (after a change the page made itself).
    void set_data(const QueryKey& key, boost::json::value data);

    /// Runs a change once: mutations are never retried.
    void mutate(const JsonFetch& change, std::function<void(JsonResult)> done);

    /// Queries held, observed or not.
    [[nodiscard]] std::size_t size() const { return entries_.size(); }

private:
    friend class QueryObserver;
    using Entry = QueryObserver::Entry;
    std::shared_ptr<Entry> entry_for(const QueryKey& key);
    void fetch(const std::shared_ptr<Entry>& entry);
    void attempt(const std::shared_ptr<Entry>& entry);
    void settle(const std::shared_ptr<Entry>& entry, std::uint64_t run, JsonResult result);
    void notify(const std::shared_ptr<Entry>& entry);
    void remove_observer(const std::shared_ptr<Entry>& entry, std::uint64_t id);
    [[nodiscard]] bool stale(const Entry& entry, base::Millis stale_time) const;
    void refetch_stale(bool QueryOptions::*wanted);

    base::Clock& clock_;
    std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries_;
    std::uint64_t next_id_ = 1;
    base::WeakPtrFactory<QueryCache> weak_factory_{this};
};

}  // namespace zv::app
