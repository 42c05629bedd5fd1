/*
 * Keeps one shared entry per serialized key, holding the query state, its fetch function and its
 * observers, and drives every fetch through fetch, attempt and settle. fetch starts a numbered
 * run, or joins the one in progress. attempt hands the fetch a one-shot reply tagged with that
 * run, and settle stores the data, schedules a backoff retry or records the error. Every state
 * change reaches observers through notify. Handles hold the entry and a weak pointer to the cache;
 * when the last handle goes, a timer erases the entry after gc_time.
 */
#include "app/data/query_cache.hpp"

#include "base/log.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace zv::app {

namespace json = boost::json;

namespace {
constexpr base::Millis first_retry_delay{1000};
constexpr base::Millis max_retry_delay{30'000};

// Serialising as a JSON array of strings gives distinct keys distinct texts: {"quote", "AAPL"}
// becomes ["quote","AAPL"].
std::string key_text(const QueryKey& key) {
    json::array a;
    for (const auto& part : key) a.emplace_back(part);
    return json::serialize(a);
}
}  // namespace

// Attempt 0 waits 1000 ms, attempt 2 waits 4000 ms, attempt 5 would wait 32000 ms and is capped at
// 30000 ms; a negative attempt waits 1000 ms.
base::Millis query_retry_delay(int attempt) {
    // Step: 1000 x 2^attempt, capped (the shift is bounded so it cannot overflow).
    const int shift = std::clamp(attempt, 0, 15);
    return std::min(base::Millis(first_retry_delay.count() << shift), max_retry_delay);
}

// Shared by the cache's map and by every handle, so a handle's state() stays readable after the
// cache is destroyed.
struct QueryObserver::Entry {
    struct Observer {
        QueryOptions options;
        std::function<void(const QueryState&)> on_change;
        base::Timer interval;
    };
    QueryKey key;
    std::string key_text;
    QueryState state;
    JsonFetch fetch;
    // Each observe overwrites this with its own options' retry, so the most recent observer
    // decides the count.
    int retry = 3;
    bool invalidated = false;
    std::uint64_t run = 0;  ///< which fetch is current; answers of older ones are ignored
    std::map<std::uint64_t, Observer> observers;
    base::Timer gc_timer;
    base::Timer retry_timer;
};

// Does nothing once the cache is gone; otherwise the last observer leaving arms the gc timer.
QueryObserver::~QueryObserver() {
    if (auto* cache = cache_.get()) cache->remove_observer(entry_, id_);
}

const QueryState& QueryObserver::state() const { return entry_->state; }

void QueryObserver::refetch() {
    if (auto* cache = cache_.get()) cache->fetch(entry_);
}

QueryCache::QueryCache(base::Clock& clock) : clock_(clock) {}

QueryCache::~QueryCache() {
    // Observers may outlive the cache; their entries stop every timer now.
    for (auto& [text, entry] : entries_) {
        entry->gc_timer.cancel();
        entry->retry_timer.cancel();
        for (auto& [id, o] : entry->observers) o.interval.cancel();
    }
}

// Creates an empty entry on first use; set_data can create one that has no fetch until an observer
// supplies it.
std::shared_ptr<QueryCache::Entry> QueryCache::entry_for(const QueryKey& key) {
    auto text = key_text(key);
    auto it = entries_.find(text);
    if (it != entries_.end()) return it->second;
    auto entry = std::make_shared<Entry>();
    entry->key = key;
    entry->key_text = text;
    entries_.emplace(std::move(text), entry);
    return entry;
}

// With stale_time 0, any data counts as stale. Data stamped at 1,000,000 with a stale time of
// 300,000 is fresh until 1,300,000.
bool QueryCache::stale(const Entry& entry, base::Millis stale_time) const {
    if (entry.invalidated || entry.state.data_updated_at == 0) return true;
    return clock_.now_ms() - entry.state.data_updated_at >= stale_time.count();
}

std::unique_ptr<QueryObserver> QueryCache::observe(QueryOptions options,
                                                   std::function<void(const QueryState&)> on_change) {
    auto entry = entry_for(options.key);
    // Cancelling the gc countdown keeps the data of a query that is being observed again.
    entry->gc_timer.cancel();
    // An observer that brings no fetch reuses the one an earlier observer supplied.
    if (options.fetch) entry->fetch = options.fetch;
    entry->retry = std::max(0, options.retry);

    const auto id = next_id_++;
    auto& observer = entry->observers[id];
    observer.options = std::move(options);
    observer.on_change = std::move(on_change);
    const auto& o = observer.options;
    // Only enabled observers with a positive period get a timer; a zero or negative interval means
    // none.
    if (o.enabled && o.refetch_interval && o.refetch_interval->count() > 0) {
        // The timer belongs to the observer; the cache cancels it when either goes away.
        observer.interval = clock_.call_every(*o.refetch_interval, [this, weak = std::weak_ptr<Entry>(entry)] {
            if (auto e = weak.lock()) fetch(e);
        });
    }

    std::unique_ptr<QueryObserver> handle(new QueryObserver());
    handle->cache_ = weak_factory_.get_weak_ptr();
    handle->entry_ = entry;
    handle->id_ = id;
    // fetch notifies synchronously, and the new observer is already in the map, so its on_change
    // can run before observe returns.
    if (o.enabled && stale(*entry, o.stale_time)) fetch(entry);
    return handle;
}

void QueryCache::fetch(const std::shared_ptr<Entry>& entry) {
    // Each fresh run clears the failure count and bumps run, so answers of earlier runs are
    // ignored in settle.
    if (entry->state.fetching || !entry->fetch) return;  // a running fetch is joined
    entry->state.fetching = true;
    entry->state.failure_count = 0;
    ++entry->run;
    notify(entry);
    attempt(entry);
}

void QueryCache::attempt(const std::shared_ptr<Entry>& entry) {
    const auto run = entry->run;
    // If the fetch calls its reply more than once, only the first answer settles.
    auto answered = std::make_shared<bool>(false);
    JsonReply reply = [self = weak_factory_.get_weak_ptr(), weak = std::weak_ptr<Entry>(entry), run,
                       answered](JsonResult r) {
        if (*answered) return;
        *answered = true;
        auto e = weak.lock();
        if (e && self) self->settle(e, run, std::move(r));
    };
    auto fetch = entry->fetch;  // the fetch may replace the entry's function while it runs
    run_fetch(fetch, reply);
}

void QueryCache::settle(const std::shared_ptr<Entry>& entry, std::uint64_t run, JsonResult result) {
    // Drops the answer of a superseded run and any answer that arrives after fetching has ended.
    if (run != entry->run || !entry->state.fetching) return;
    auto& s = entry->state;
    if (result) {
        s.data = std::move(result.value());
        s.status = QueryStatus::success;
        s.error.reset();
        s.fetching = false;
        s.failure_count = 0;
        s.data_updated_at = clock_.now_ms();
        entry->invalidated = false;
        return notify(entry);
    }
    ++s.failure_count;
    // With retry 3, failures 1, 2 and 3 wait 1000, 2000 and 4000 ms before retrying, and the
    // fourth failure ends in error.
    if (s.failure_count <= entry->retry) {
        // Step: wait min(1000 x 2^attempt, 30000) ms, then try again; the state stays fetching.
        // The cache cancels the timer in its destructor, so `this` is alive when it fires.
        entry->retry_timer =
            clock_.call_after(query_retry_delay(s.failure_count - 1), [this, weak = std::weak_ptr<Entry>(entry), run] {
                auto e = weak.lock();
                // The gc timer bumps run when it drops an entry, so a retry scheduled before then
                // does nothing.
                if (e && e->run == run) attempt(e);
            });
        return notify(entry);
    }
    log::warn("Query {} failed: {}", entry->key_text, result.error().message);
    s.status = QueryStatus::error;  // the last good data stays
    s.error = result.error().message;
    s.fetching = false;
    notify(entry);
}

void QueryCache::notify(const std::shared_ptr<Entry>& entry) {
    // The ids are copied first so callbacks may add or remove observers. Copying fn keeps the
    // callback alive even if it removes its own observer.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, o] : entry->observers) ids.push_back(id);
    for (auto id : ids) {
        auto it = entry->observers.find(id);  // an earlier observer's callback may remove this one
        if (it == entry->observers.end() || !it->second.on_change) continue;
        auto fn = it->second.on_change;
        fn(entry->state);
    }
}

void QueryCache::remove_observer(const std::shared_ptr<Entry>& entry, std::uint64_t id) {
    entry->observers.erase(id);
    if (!entry->observers.empty()) return;
    // Step: unobserved data stays for gc_time, then goes (unless someone observes it again).
    entry->gc_timer =
        clock_.call_after(gc_time, [self = weak_factory_.get_weak_ptr(), weak = std::weak_ptr<Entry>(entry)] {
            auto e = weak.lock();
            // An entry that was observed again, or already erased, is left alone.
            if (!e || !self || !e->observers.empty()) return;
            e->retry_timer.cancel();
            ++e->run;  // an answer still on its way is dropped with the entry
            self->entries_.erase(e->key_text);
        });
}

void QueryCache::window_focused() { refetch_stale(&QueryOptions::refetch_on_window_focus); }

void QueryCache::network_reconnected() { refetch_stale(&QueryOptions::refetch_on_reconnect); }

// The member pointer chooses which option flag counts. Entries are collected before any fetch, so
// callbacks run by fetch cannot disturb the walk over entries_.
void QueryCache::refetch_stale(bool QueryOptions::*wanted) {
    std::vector<std::shared_ptr<Entry>> due;
    for (const auto& [text, entry] : entries_) {
        for (const auto& [id, o] : entry->observers) {
            if (o.options.enabled && o.options.*wanted && stale(*entry, o.options.stale_time)) {
                due.push_back(entry);
                break;
            }
        }
    }
    for (const auto& e : due) fetch(e);
}

void QueryCache::invalidate(const QueryKey& prefix) {
    std::vector<std::shared_ptr<Entry>> due;
    for (const auto& [text, entry] : entries_) {
        // Compares element by element: {"quote"} matches {"quote", "AAPL"}, and an empty prefix
        // matches every key. Unobserved matches are only marked, and the next observe then sees
        // them as stale.
        if (entry->key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), entry->key.begin()))
            continue;
        entry->invalidated = true;
        const bool observed = std::any_of(entry->observers.begin(), entry->observers.end(),
                                          [](const auto& o) { return o.second.options.enabled; });
        if (observed) due.push_back(entry);
    }
    for (const auto& e : due) fetch(e);
}

const QueryState* QueryCache::find(const QueryKey& key) const {
    auto it = entries_.find(key_text(key));
    // The pointer refers into the entry and is valid only while the cache still holds it.
    return it == entries_.end() ? nullptr : &it->second->state;
}

// Leaves fetching and failure_count untouched, so a fetch that is running can still overwrite this
// data when it settles.
void QueryCache::set_data(const QueryKey& key, json::value data) {
    auto entry = entry_for(key);
    auto& s = entry->state;
    s.data = std::move(data);
    s.status = QueryStatus::success;
    s.error.reset();
    s.data_updated_at = clock_.now_ms();
    entry->invalidated = false;
    // An entry nobody observes gets its own gc countdown. The active check keeps an existing
    // countdown from being restarted.
    if (entry->observers.empty() && !entry->gc_timer.active()) {
        entry->gc_timer =
            clock_.call_after(gc_time, [self = weak_factory_.get_weak_ptr(), weak = std::weak_ptr<Entry>(entry)] {
                auto e = weak.lock();
                if (e && self && e->observers.empty()) self->entries_.erase(e->key_text);
            });
    }
    notify(entry);
}

void QueryCache::mutate(const JsonFetch& change, std::function<void(JsonResult)> done) {
    // The shared slot is emptied by the first reply, so done runs at most once. No entry, state or
    // retry is involved.
    auto once = std::make_shared<std::function<void(JsonResult)>>(std::move(done));
    JsonReply reply = [once](JsonResult r) {
        if (auto fn = std::exchange(*once, nullptr)) fn(std::move(r));
    };
    run_fetch(change, reply);
}

}  // namespace zv::app
