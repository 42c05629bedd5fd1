/*
 * Builds the options of the shared market psychology query and registers observers of it with the
 * app's query cache. The fetch calls the authorised backend function and turns its answer into
 * data or a failure for the cache's reply, and the cache then handles sharing and retries. The
 * View overload wraps the callback in the view's guard before observing.
 */
#include "app/data/market_psychology.hpp"

#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/ui/view.hpp"
#include "base/log.hpp"

namespace zv::app {

namespace {
constexpr base::Millis psychology_period{300'000};
}

QueryOptions market_psychology_query(DataServices& data) {
    // Captured by reference, so the backend must outlive every fetch the cache runs for this
    // query.
    BackendClient& backend = data.backend();
    return {.key = {"market-psychology"},
            .fetch =
                [&backend](JsonReply reply) {
                    invoke_with_auth(backend, "fetch-market-psychology", {}, [reply](CallResult r) {
                        if (r.error) {
                            log::error("[useMarketPsychology] Error: {}", *r.error);
                            // The status travels with the error, and each such failure counts
                            // toward the query's two retries.
                            return reply(fail(*r.error, r.status));
                        }
                        reply(std::move(r.data));
                    });
                },
            .stale_time = psychology_period,
            .refetch_interval = psychology_period,
            .retry = 2};
}

std::unique_ptr<QueryObserver> use_market_psychology(DataServices& data,
                                                     std::function<void(const QueryState&)> on_change) {
    return data.queries().observe(market_psychology_query(data), std::move(on_change));
}

std::shared_ptr<QueryObserver> use_market_psychology(View& view, std::function<void(const QueryState&)> on_change) {
    std::shared_ptr<QueryObserver> observer =
        use_market_psychology(view.app().data, view.guard([fn = std::move(on_change)](const QueryState& s) {
            // Skips the call when the caller passed an empty callback.
            if (fn) fn(s);
        }));
    return observer;
}

}  // namespace zv::app
