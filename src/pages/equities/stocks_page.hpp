// The stock workspace ("/stocks"): one stock at a time inside a row of tabs, with the quote
// header, the company card, the breaking news ticker, the price chart, the Zorvane Y, X, Z
// and E panels and the Trade Probability Engine. The tab set lives in the window's session
// storage; the active symbol follows the address and the application's selected ticker.
//
//   add_frame_routes(router, {{"/stocks", pages::equities::make_stocks_page}});
#pragma once

#include "app/ui/router.hpp"
#include "app/ui/view.hpp"

#include <memory>

namespace zv::pages::equities {

/// The session-storage key of a collapsible info card's open state ("true" when open).
[[nodiscard]] std::string collapsed_key(std::string_view card_id);

/// The page over the view's financial data loader.
[[nodiscard]] std::unique_ptr<app::Page> make_stocks_page(const app::RouteMatch& match);

}  // namespace zv::pages::equities
