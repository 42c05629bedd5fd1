// The crypto page ("/crypto"): one exchange pair at a time inside a row of tabs, with the pair
// search, the quote line, the coin card, the breaking news ticker, the chart, the Zorvane Y,
// X, Z and E panels over the pair's daily candles, the order book, the heat map of the top 20
// coins and the bitcoin cards. The tab set lives in the window's session storage
// ("crypto-tabs"); the requested pair is the address's `symbol` or BTCUSDT.
//
//   add_frame_routes(router, {{"/crypto", pages::crypto::make_crypto_page}});
#pragma once

#include "app/ui/router.hpp"
#include "app/ui/view.hpp"

#include <memory>

namespace zv::pages::crypto {

[[nodiscard]] std::unique_ptr<app::Page> make_crypto_page(const app::RouteMatch& match);

}  // namespace zv::pages::crypto
