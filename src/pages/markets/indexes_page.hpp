// The indexes page ("/indexes"): the index board polled every 5 seconds and patched by the
// "prices:indexes" channel, in the three-panel workspace: the list, VIX and movers on the
// left; the chart, breadth and sector tiles in the centre; breadth participation, the
// economic pulse and cross-market confirmation on the right.
//
//   add_frame_routes(router, {{"/indexes", pages::markets::make_indexes_page}});
#pragma once

#include "app/ui/router.hpp"
#include "app/ui/view.hpp"

#include <memory>

namespace zv::pages::markets {

[[nodiscard]] std::unique_ptr<app::Page> make_indexes_page(const app::RouteMatch& match);

}  // namespace zv::pages::markets
