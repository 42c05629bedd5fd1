/*
 * Adapts the FinancialData feed to the StockDataSource interface. The constructor copies the
 * feed's snapshot into a StockData at once, then on each feed change copies it again and notifies
 * its own listeners. The demo flag is settled once, from the header status at construction. The
 * candle version goes up only when the candles really differ, and a refresh reaches the feed only
 * when forced.
 */
#include "pages/equities/feed_source.hpp"

#include "app/context.hpp"
#include "app/equities/financial_data.hpp"
#include "app/frame/header_status.hpp"
#include "app/ui/view.hpp"
#include "pages/equities/breaking_news.hpp"

#include <map>

namespace zv::pages::equities {

namespace {

// Element-by-element comparison of date, prices and volume with exact equality; a size difference
// settles it at once.
bool same_candles(std::span<const analytics::Candle> a, std::span<const analytics::Candle> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].date != b[i].date || a[i].close_price != b[i].close_price || a[i].open_price != b[i].open_price ||
            a[i].high_price != b[i].high_price || a[i].low_price != b[i].low_price || a[i].volume != b[i].volume)
            return false;
    return true;
}

class FeedStockSource final : public StockDataSource {
public:
    // Demo holds when there is no header status or its market source is demo, and is not looked at
    // again for this source's life.
    FeedStockSource(app::View& view, const std::string& symbol)
        : feed_(app::equities::useFinancialData(view, symbol)),
          demo_(!view.app().header_status || view.app().header_status->market_source() == app::MarketSource::demo) {
        // Filled before subscribing, so snapshot() is valid from construction on.
        update();
        // The copy is updated before listeners are told, so they read the new snapshot.
        sub_ = feed_->on_change([this] {
            update();
            listeners_.notify();
        });
    }

    const StockData& snapshot() const override { return data_; }

    app::Subscription on_change(std::function<void()> fn) override { return listeners_.add(std::move(fn)); }

    // The loader keeps itself fresh on its own timer; only a user's refresh goes through.
    void refresh(bool force) override {
        // A refresh without force does nothing here.
        if (force) feed_->refreshData(true);
    }

private:
    void update() {
        const app::equities::FinancialSnapshot& s = feed_->snapshot();
        data_.symbol = s.symbol;
        data_.loading = s.loading;
        data_.error = s.error;
        data_.is_live = s.isLive;
        data_.is_cached = s.isCached;
        data_.demo = demo_;
        // Reset first, so a snapshot without a price clears the quote it had before.
        data_.quote.reset();
        if (s.stockPrice) {
            const auto& q = *s.stockPrice;
            data_.quote = StockQuote{.price = q.price,
                                     .change = q.change,
                                     .change_percent = q.change_percent,
                                     .volume = q.volume,
                                     .market_cap = q.market_cap,
                                     .updated_at = q.updated_at,
                                     .is_live = q.isLive};
        }
        data_.company.reset();
        if (s.companyData) {
            const auto& c = *s.companyData;
            // Missing text fields become empty strings; the numeric fields are copied as they are.
            data_.company = CompanyRecord{.name = c.name.value_or(""),
                                          .description = c.description.value_or(""),
                                          .sector = c.sector.value_or(""),
                                          .industry = c.industry.value_or(""),
                                          .market_cap = c.market_cap,
                                          .pe_ratio = c.pe_ratio,
                                          .dividend_yield = c.dividend_yield,
                                          .beta = c.beta,
                                          .fifty_two_week_high = c.fifty_two_week_high,
                                          .fifty_two_week_low = c.fifty_two_week_low,
                                          .exchange = c.exchange.value_or("")};
        }
        const auto candles = s.historicalData.candles();
        // Unchanged candles leave candles_version alone, so readers comparing versions see a
        // change only when the data changed.
        if (!same_candles(candles, data_.candles)) {
            data_.candles.assign(candles.begin(), candles.end());
            ++data_.candles_version;
        }
        // The news is rebuilt on every update: the feed's first four items, labelled "Financial
        // News".
        data_.news = news_from_json(s.news, "Financial News");
    }

    std::shared_ptr<app::equities::FinancialData> feed_;
    bool demo_;
    StockData data_;
    app::Subscription sub_;
    app::Listeners<> listeners_;
};

}  // namespace

// The page receives only the StockDataSource interface; the feed adapter itself stays private to
// this file.
std::unique_ptr<StockDataSource> make_feed_stock_source(app::View& view, const std::string& symbol) {
    return std::make_unique<FeedStockSource>(view, symbol);
}

}  // namespace zv::pages::equities
