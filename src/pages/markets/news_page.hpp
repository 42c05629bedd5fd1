// The news page ("/news"): "Market Movers", the macro headlines the backend scores for market
// impact (again every five minutes while awake), beside "Market News Intelligence", the latest
// stored headlines in four tabs with a sentiment reading per tab.
//
//   add_frame_routes(router, {{"/news", pages::markets::make_news_page}});
#pragma once

#include "app/ui/router.hpp"
#include "app/ui/view.hpp"

#include <memory>

namespace zv::pages::markets {

[[nodiscard]] std::unique_ptr<app::Page> make_news_page(const app::RouteMatch& match);

}  // namespace zv::pages::markets
