/*
 * Loads the global insider-trade feed through the shared request deduplicator, under a key built
 * from the limit, so feeds with the same limit share one request and a cached answer that stays
 * valid for 60 seconds. fetch marks the state loading, reports the change, then asks the backend
 * with authentication. The answer lands in state_ only if the feed still exists and stop has not
 * run since that request began.
 */
#include "app/data/insider_feed.hpp"

#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/ui/view.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

namespace zv::app {

namespace json = boost::json;

namespace {
constexpr base::Millis feed_lifetime{60'000};
}

std::shared_ptr<GlobalInsiderFeed> GlobalInsiderFeed::create(DataServices& data, InsiderFeedOptions options,
                                                             std::function<void()> on_change) {
    return std::shared_ptr<GlobalInsiderFeed>(new GlobalInsiderFeed(data, options, std::move(on_change)));
}

GlobalInsiderFeed::GlobalInsiderFeed(DataServices& data, InsiderFeedOptions options, std::function<void()> on_change)
    : data_(data), options_(options), on_change_(std::move(on_change)) {
    // Stays false until a fetch starts, so a feed built with enabled false never shows as loading.
    state_.loading = false;
}

std::string GlobalInsiderFeed::key() const { return "global-insider-feed:" + std::to_string(options_.limit); }

void GlobalInsiderFeed::start() {
    if (options_.enabled) fetch();
}

// No request is cancelled; raising the generation only makes answers to requests begun earlier get
// dropped.
void GlobalInsiderFeed::stop() { ++generation_; }

void GlobalInsiderFeed::refresh() {
    // Forgetting the key first makes the deduplicator skip its cache and any request in flight, so
    // a new request is always started.
    data_.dedup().invalidate(key());
    fetch();
}

void GlobalInsiderFeed::fetch() {
    state_.loading = true;
    state_.error.reset();
    if (on_change_) on_change_();
    BackendClient& backend = data_.backend();
    const int limit = options_.limit;
    data_.dedup().fetch(
        key(),
        [&backend, limit](JsonReply reply) {
            invoke_with_auth(
                backend, "fetch-global-insider-trades", {.body = json::object{{"page", 0}, {"limit", limit}}},
                [reply](CallResult r) {
                    if (r.error)
                        return reply(fail(r.error->empty() ? "Failed to fetch insider trades" : *r.error, r.status));
                    // Null data, an empty object or a non-null "error" field counts as failure:
                    // {"error":"quota"} fails with "quota", while {"error":123} fails with "No
                    // data returned".
                    const auto* error = r.data.is_object() ? r.data.as_object().if_contains("error") : nullptr;
                    const bool empty = r.data.is_null() || (r.data.is_object() && r.data.as_object().empty());
                    if (empty || (error && !error->is_null())) {
                        std::string text = "No data returned";
                        if (error && error->is_string() && !error->as_string().empty()) text = error->as_string();
                        return reply(fail(std::move(text)));
                    }
                    reply(std::move(r.data));
                });
        },
        {.cache_ttl = feed_lifetime},
        [weak = weak_from_this(), generation = generation_](JsonResult r) {
            auto self = weak.lock();
            if (!self || self->generation_ != generation) return;
            if (r) {
                self->state_.data = std::move(r.value());
                self->state_.error.reset();
            } else {
                log::error("[useGlobalInsiderFeed] Error: {}", r.error().message);
                self->state_.error = r.error().message;
            }
            self->state_.loading = false;
            if (self->on_change_) self->on_change_();
        });
}

std::shared_ptr<GlobalInsiderFeed> use_global_insider_feed(View& view, InsiderFeedOptions options,
                                                           std::function<void()> on_change) {
    // The view's guard wraps on_change, and teardown stops the feed.
    auto feed = GlobalInsiderFeed::create(view.app().data, options, view.guard([fn = std::move(on_change)] {
        if (fn) fn();
    }));
    view.on_teardown([feed] { feed->stop(); });
    feed->start();
    return feed;
}

}  // namespace zv::app
