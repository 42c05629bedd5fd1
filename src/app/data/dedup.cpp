#include "app/data/dedup.hpp"

#include "base/log.hpp"

#include <exception>
#include <utility>

namespace zv::app {

RequestDeduplicator::RequestDeduplicator(base::Clock& clock) : clock_(clock) {}

RequestDeduplicator::~RequestDeduplicator() = default;

void RequestDeduplicator::fetch(std::string key, JsonFetch fetch, DedupOptions options,
                                std::function<void(JsonResult)> done) {
    const auto now = clock_.steady();
    // Step 1: a recent finished result, unless the caller wants a fresh one.
    if (!options.force_refresh) {
        if (auto it = finished_.find(key); it != finished_.end()) {
            const auto age = now - it->second.at;
            if (age < options.cache_ttl) {
                log::info("[Dedup] Cache hit for {}, age: {}ms", key, age.count());
                return done(it->second.value);
            }
        }
    }
    // Step 2: a request for the key is running: wait for its answer too.
    if (auto it = in_flight_.find(key); it != in_flight_.end()) {
        log::info("[Dedup] Joining in-flight request for {}", key);
        it->second->waiters.push_back(std::move(done));
        return;
    }
    // Step 3: a new request, recorded as in flight until it settles.
    log::info("[Dedup] Starting new request for {}", key);
    auto pending = std::make_shared<Pending>();
    pending->waiters.push_back(std::move(done));
    in_flight_[key] = pending;
    auto settled = std::make_shared<bool>(false);
    JsonReply reply = [weak = weak_factory_.get_weak_ptr(), key, pending, settled](JsonResult r) {
        auto* self = weak.get();
        if (*settled || !self) return;  // answered already, or the front end is gone
        *settled = true;
        self->settle(key, pending, std::move(r));
    };
    run_fetch(fetch, reply);
}

void run_fetch(const JsonFetch& fetch, const JsonReply& reply) {
    try {
        fetch(reply);
    } catch (const std::exception& e) {
        reply(fail(e.what()));
    } catch (...) {
        reply(fail("Unknown error"));
    }
}

void RequestDeduplicator::settle(const std::string& key, const std::shared_ptr<Pending>& pending, JsonResult result) {
    // Only the request still registered for the key speaks for it: one that was invalidated
    // while it ran neither caches its (older) answer nor removes a newer request's entry.
    if (auto it = in_flight_.find(key); it != in_flight_.end() && it->second == pending) {
        in_flight_.erase(it);
        if (result) finished_[key] = Finished{result.value(), clock_.steady()};
    }
    auto waiters = std::move(pending->waiters);
    pending->waiters.clear();
    for (auto& w : waiters) w(result);
}

const boost::json::value* RequestDeduplicator::peek(std::string_view key, base::Millis max_age) const {
    auto it = finished_.find(key);
    if (it == finished_.end() || clock_.steady() - it->second.at >= max_age) return nullptr;
    return &it->second.value;
}

void RequestDeduplicator::remember(std::string key, boost::json::value value) {
    finished_[std::move(key)] = Finished{std::move(value), clock_.steady()};
}

void RequestDeduplicator::invalidate(std::string_view key) {
    if (auto it = finished_.find(key); it != finished_.end()) finished_.erase(it);
    if (auto it = in_flight_.find(key); it != in_flight_.end()) in_flight_.erase(it);
}

void RequestDeduplicator::invalidate_all() {
    finished_.clear();
    in_flight_.clear();
}

}  // namespace zv::app
