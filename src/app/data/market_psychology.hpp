// The shared market psychology query: one cached result ("market-psychology") for every
// panel that shows the fear and greed reading, fetched from fetch-market-psychology, fresh
// for 5 minutes, fetched again every 5 minutes while observed, retried twice.
//
//   auto psych = use_market_psychology(view, [&](const QueryState&) { view.refresh("fear-greed"); });
//   if (auto* d = psych->state().data.if_object()) show(d->at("fearGreedIndex"), d->at("fearGreedLabel"));
#pragma once

#include "app/data/query_cache.hpp"

#include <functional>
#include <memory>

namespace zv::app {

class DataServices;
class View;

/// The query's options: key, fetch through the authorised caller, stale time, interval, retries.
[[nodiscard]] QueryOptions market_psychology_query(DataServices& data);

/// Observes the query for as long as the handle lives.
[[nodiscard]] std::unique_ptr<QueryObserver> use_market_psychology(DataServices& data,
                                                                   std::function<void(const QueryState&)> on_change);
/// Observes the query for the view's life; `on_change` is dropped once the view is gone.
[[nodiscard]] std::shared_ptr<QueryObserver> use_market_psychology(View& view,
                                                                   std::function<void(const QueryState&)> on_change);

}  // namespace zv::app
