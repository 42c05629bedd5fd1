// The one model of a stock symbol's data that pages read: the quote, the company record,
// daily candles and news items, and the readers that turn backend rows and function answers
// into them at the edge. Readers leave out what cannot be trusted: a quote whose price is
// not a finite number, a candle with a non-finite figure or an unreadable date.
//
//   if (auto q = read_quote(row)) show(q->price);
//   auto candles = read_candles(rows);          // oldest first, whatever order the rows had
//   auto news = read_news(answer_items, "Financial News", 4);
#pragma once

#include "analytics/indicators/candle.hpp"
#include "app/data/broadcast_market.hpp"
#include "base/clock.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace zv::app::equities {

struct Quote {
    std::string symbol;
    double price = 0;
    double change = 0;  ///< price units
    double change_percent = 0;
    double volume = 0;
    std::optional<double> market_cap;
    std::string updated_at;  ///< ISO time
    bool is_live = false;
};

/// Absent fields stay absent.
struct CompanyRecord {
    std::string symbol;
    std::optional<std::string> name, description, sector, industry, exchange, updated_at;
    std::optional<double> market_cap, pe_ratio, dividend_yield, beta, fifty_two_week_high, fifty_two_week_low;
};

/// One headline about a symbol (or about bitcoin, for the crypto ticker).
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

/// What a page renders from. Candles are sorted by date ascending and hold only finite
/// figures; `news` is every item of the backend's list, in its order.
struct FinancialSnapshot {
    std::string symbol;  ///< upper case
    std::optional<Quote> stock_price;
    std::optional<CompanyRecord> company_data;
    analytics::CandleSeries historical_data;
    /// Grows whenever `historical_data` changes (never on a price tick), so readers that build
    /// on the candles rebuild only then.
    std::uint64_t candles_version = 0;
    std::vector<NewsItem> news;
    bool loading = true;
    std::optional<std::string> error;
    bool is_live = false;
    bool is_cached = false;
};

/// A quote from a `stock_prices` row or an answer's `stockPrice`: missing change, change
/// percent and volume read 0. Nothing when the record has no finite price.
[[nodiscard]] std::optional<Quote> read_quote(const boost::json::value& record);
/// Nothing unless the record is an object.
[[nodiscard]] std::optional<CompanyRecord> read_company(const boost::json::value& record);
/// Daily candles from rows (`date`, `open_price`, ... `volume`) in any order: sorted by date
/// ascending, rows with an unreadable date or a non-finite figure left out.
[[nodiscard]] analytics::CandleSeries read_candles(const boost::json::value& rows);

/// News records (`stock_news` rows, a `fetch-stock-news` answer's `items`, an answer's
/// `news`): the first `limit` objects, each with `source` set to `source`.
[[nodiscard]] std::vector<NewsItem> read_news(const boost::json::value& items, std::string_view source,
                                              std::size_t limit = std::numeric_limits<std::size_t>::max());
/// The first four of a `fetch-btc-news` answer's `news`: `id` (or "btc-<index>"), `summary`
/// (or `description`), `published_at` (or `publishedAt`, or `now_iso`), `source` (its `title`
/// when an object, itself when text, else "Crypto News").
[[nodiscard]] std::vector<NewsItem> read_crypto_news(const boost::json::value& answer, std::string_view now_iso);

/// The quote after a "prices:stocks" update: its price, change and time, the volume when it
/// has one (else the previous), the market value kept; live.
[[nodiscard]] Quote quote_after_channel_update(const std::optional<Quote>& previous, const PriceUpdate& update);
/// The quote after a vendor update, which carries a price only: the change is measured from
/// the previous close (previous price - previous change) when there is one other than 0;
/// otherwise the previous change stays. Volume and market value as for the channel; live.
[[nodiscard]] Quote quote_after_vendor_update(const std::optional<Quote>& previous, const PriceUpdate& update);

/// "BTC", "ETH", "BTCUSD", "ETHUSD", "BTCUSDT", "ETHUSDT" in any case: no vendor quote stream.
[[nodiscard]] bool is_crypto_symbol(std::string_view symbol);

}  // namespace zv::app::equities
