// The financial data loader: everything a page shows about one stock symbol. It shows the
// stored rows (`stock_prices`, `company_data`, `historical_prices`) at once, asks the backend
// function `api-financial-data` for fresh data (shared through the request deduplicator under
// "financial-data:<SYMBOL>" for 10 s), refreshes every 60 s during the US regular session
// (otherwise when the last fetch is more than 5 minutes old), and keeps the quote live from
// the "prices:stocks" channel and the vendor quote stream while a user is signed in.
//
// Pages read one plain snapshot and hear when it changes:
//
//   auto feed = use_financial_data(view, "msft");      // the page's one feed for MSFT
//   auto sub = feed->on_change([&] { view.refresh("quote"); });
//   const FinancialSnapshot& s = feed->snapshot();   // s.stock_price, s.historical_data.candles() ...
//   feed->refresh_data();                             // the user's refresh button
//
// Every panel of a page that asks for the same symbol gets the same loader: one request,
// one channel subscription and one quote-stream socket per symbol. A symbol whose answer the
// core had a moment ago (another page, a visit just before) shows it at once while the
// fresh one runs; otherwise the view's first render waits a moment for the fresh one.
#pragma once

#include "app/backend_client.hpp"
#include "app/data/broadcast_market.hpp"
#include "app/equities/records.hpp"
#include "app/ui/toast.hpp"
#include "base/clock.hpp"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::app {
class DataServices;
class View;
}  // namespace zv::app

namespace zv::app::equities {

class VendorQuoteStream;

struct FinancialDataOptions {
    /// Shows the "Limited Data" toast; empty: none.
    std::function<void(const TitledToast&)> toast;
    /// The live feeds (channel and vendor stream); off for loaders that only need the data.
    bool live = true;
};

class FinancialData : public std::enable_shared_from_this<FinancialData> {
public:
    static constexpr base::Millis dedup_lifetime{10'000};
    static constexpr base::Millis refresh_period{60'000};
    static constexpr base::Millis stale_fetch_age{300'000};
    static constexpr base::Millis live_row_age{300'000};

    [[nodiscard]] static std::shared_ptr<FinancialData> create(DataServices& data, FinancialDataOptions options = {});
    ~FinancialData();
    FinancialData(const FinancialData&) = delete;
    FinancialData& operator=(const FinancialData&) = delete;

    /// Loads `symbol` (stored rows, then a forced fetch) and follows it live. The same
    /// symbol again does nothing.
    void set_symbol(std::string_view symbol);
    /// Fetches now (forced by default); a user's action, so an empty answer shows the toast.
    void refresh_data(bool force = true);
    /// Stops timers, feeds and every answer still to come (the page is gone).
    void stop();

    [[nodiscard]] const FinancialSnapshot& snapshot() const { return snapshot_; }
    /// True until the function's first answer (or its failure) for the symbol is in.
    [[nodiscard]] bool first_answer_pending() const { return !stopped_ && !answered_ && !snapshot_.error; }
    [[nodiscard]] const std::string& symbol() const { return snapshot_.symbol; }
    /// Hears every change of the snapshot.
    [[nodiscard]] base::Subscription on_change(std::function<void()> fn);

    /// The feeds, for status badges and tests (null while not running).
    [[nodiscard]] const BroadcastMarket* channel() const { return channel_.get(); }
    [[nodiscard]] const VendorQuoteStream* vendor_stream() const { return vendor_.get(); }

private:
    /// Where a fetch came from; `recent` is an answer the core had a moment ago, shown at once.
    enum class Origin { first, user, timer, recent };
    FinancialData(DataServices& data, FinancialDataOptions options);
    void start_following();
    void load_stored_rows(const std::string& symbol);
    void fetch(const std::string& symbol, bool force, Origin origin);
    void apply_answer(const std::string& symbol, const boost::json::value& answer, Origin origin);
    /// Replaces the candles unless they are the same ones.
    void set_candles(analytics::CandleSeries candles);
    void tick();
    void follow_session();
    void start_feeds();
    void stop_feeds();
    void apply_channel_update(const PriceUpdate& u);
    void apply_vendor_update(const PriceUpdate& u);
    void changed();

    DataServices& data_;
    FinancialDataOptions options_;
    FinancialSnapshot snapshot_;
    std::string fetched_symbol_;
    /// Fields the function's answer already filled for this symbol: stored rows that come
    /// later must not put older figures over them.
    bool answered_ = false;
    std::optional<base::Millis> last_fetch_;
    bool stopped_ = false;
    base::Timer refresh_timer_;
    std::shared_ptr<BroadcastMarket> channel_;
    std::shared_ptr<VendorQuoteStream> vendor_;
    base::Subscription auth_;
    base::Listeners<> listeners_;
};

/// The view's loader for `symbol`: the one already serving this symbol on the view, or a
/// new one (started at once, stopped at teardown). Toasts go to the view; callbacks never
/// run after teardown. The view keeps a loader only while someone holds it.
[[nodiscard]] std::shared_ptr<FinancialData> use_financial_data(View& view, std::string_view symbol);

}  // namespace zv::app::equities
