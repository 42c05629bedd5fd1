// The stock data feed as the workspace's data source: the view's financial data loader for
// the symbol, its snapshot turned into StockData (candles re-counted only when they change).
//
//   auto source = make_feed_stock_source(view, "MSFT");
#pragma once

#include "pages/equities/stock_data.hpp"

namespace zv::app {
class View;
}

namespace zv::pages::equities {

[[nodiscard]] std::unique_ptr<StockDataSource> make_feed_stock_source(app::View& view, const std::string& symbol);

}  // namespace zv::pages::equities
