// What the stock workspace shows about one symbol, and where it comes from. The page reads
// a StockDataSource: a snapshot of plain values plus a change notification. The data feed
// is adapted to it (feed_source.hpp); the stored source reads the backend's stored tables
// (`stock_prices`, `company_data`, `historical_prices`) where no feed runs.
//
//   auto source = make_stored_stock_source(view.app(), "MSFT");
//   auto sub = source->on_change([&] { redraw(source->snapshot()); });
//   source->refresh();
#pragma once

#include "analytics/indicators/candle.hpp"
#include "app/backend_client.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::app {
struct AppContext;
class View;
}  // namespace zv::app

namespace zv::pages::equities {

struct StockQuote {
    double price = 0;
    double change = 0;
    double change_percent = 0;
    double volume = 0;
    std::optional<double> market_cap;
    std::string updated_at;  ///< ISO time
    bool is_live = false;
};

struct CompanyRecord {
    std::string name;
    std::string description;
    std::string sector;
    std::string industry;
    std::optional<double> market_cap;
    std::optional<double> pe_ratio;
    std::optional<double> dividend_yield;  ///< percent
    std::optional<double> beta;
    std::optional<double> fifty_two_week_high;
    std::optional<double> fifty_two_week_low;
    std::string exchange;
};

struct NewsItem {
    std::string id;
    std::string title;
    std::string url;
    std::string source;
    std::string published_at;  ///< ISO time
    std::string summary;
    std::optional<double> sentiment;  ///< about -1..+1
    bool demo = false;                ///< a simulated headline from the demo market
};

/// Everything the page shows about one symbol.
struct StockData {
    std::string symbol;  ///< upper case
    std::optional<StockQuote> quote;
    std::optional<CompanyRecord> company;
    std::vector<analytics::Candle> candles;  ///< ascending by date
    /// Bumped whenever `candles` change (not on a price tick), so readers rebuild only then.
    std::uint64_t candles_version = 0;
    std::vector<NewsItem> news;
    bool loading = false;
    std::optional<std::string> error;
    bool is_live = false;
    bool is_cached = false;
    /// Simulated market data (the demo market, or sample figures): never shown as "LIVE".
    bool demo = false;
};

/// One symbol's data for a page. Lives as long as the page that made it; used on the core
/// loop only.
class StockDataSource {
public:
    virtual ~StockDataSource() = default;
    [[nodiscard]] virtual const StockData& snapshot() const = 0;
    /// Called after every change of the snapshot; removed when the handle goes.
    [[nodiscard]] virtual app::Subscription on_change(std::function<void()> fn) = 0;
    /// Reads the data again (force: bypass any cache).
    virtual void refresh(bool force = true) = 0;
};

/// Makes the source of `symbol` for a page's view.
using StockDataSourceFactory = std::function<std::unique_ptr<StockDataSource>(app::View&, const std::string& symbol)>;

/// Rows of `historical_prices` as candles, ascending by date; rows with an unreadable date
/// or a non-finite number are left out.
[[nodiscard]] std::vector<analytics::Candle> candles_from_rows(const boost::json::value& rows);
/// A `stock_prices` row as a quote (change, change_percent and volume default to 0); live
/// when `updated_at` is under 300 s before `now_ms`.
[[nodiscard]] std::optional<StockQuote> quote_from_row(const boost::json::value& row, std::int64_t now_ms);
[[nodiscard]] std::optional<CompanyRecord> company_from_row(const boost::json::value& row);

/// Sample daily candles for a symbol without stored history: a seeded walk (same symbol,
/// same figures) of `days` days ending at `last_day`. Shown only as demo data.
[[nodiscard]] std::vector<analytics::Candle> sample_candles(const std::string& symbol, std::chrono::sys_days last_day,
                                                            int days = 90);

/// The source over the stored tables. Re-reads `stock_prices` on refresh(false) and
/// everything on refresh(true), and follows the "prices:stocks" channel for live prices.
/// Without stored candles it shows sample candles, marked demo.
[[nodiscard]] std::unique_ptr<StockDataSource> make_stored_stock_source(app::AppContext& app,
                                                                        const std::string& symbol);

}  // namespace zv::pages::equities
