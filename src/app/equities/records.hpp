// The records of one stock symbol as the data feed hands them to pages: the quote, the
// company record, daily candles and news, and the readers that turn backend rows and
// function answers into them. Readers leave out what cannot be trusted: a quote whose price
// is not a finite number, a candle with a non-finite figure or an unreadable date.
//
//   if (auto q = read_quote(row)) show(q->price);
//   auto candles = read_candles(rows);          // oldest first, whatever order the rows had
#pragma once

#include "analytics/indicators/candle.hpp"
#include "app/data/broadcast_market.hpp"
#include "base/clock.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::app::equities {

struct Quote {
    std::string symbol;
    double price = 0;
    double change = 0;  ///< price units
    double change_percent = 0;
    double volume = 0;
    std::optional<double> market_cap;
    std::string updated_at;  ///< ISO time
    bool isLive = false;
};

/// Absent fields stay absent.
struct CompanyRecord {
    std::string symbol;
    std::optional<std::string> name, description, sector, industry, exchange, updated_at;
    std::optional<double> market_cap, pe_ratio, dividend_yield, beta, fifty_two_week_high, fifty_two_week_low;
};

/// A quote from a `stock_prices` row or an answer's `stockPrice`: missing change, change
/// percent and volume read 0. Nothing when the record has no finite price.
[[nodiscard]] std::optional<Quote> read_quote(const boost::json::value& record);
/// Nothing unless the record is an object.
[[nodiscard]] std::optional<CompanyRecord> read_company(const boost::json::value& record);
/// Daily candles from rows (`date`, `open_price`, ... `volume`) in any order: sorted by date
/// ascending, rows with an unreadable date or a non-finite figure left out.
[[nodiscard]] analytics::CandleSeries read_candles(const boost::json::value& rows);

/// The quote after a "prices:stocks" update: its price, change and time, the volume when it
/// has one (else the previous), the market value kept; live.
[[nodiscard]] Quote quote_after_channel_update(const std::optional<Quote>& previous, const PriceUpdate& update);
/// The quote after a vendor update, which carries a price only: the change is measured from
/// the previous close (previous price - previous change) when there is one other than 0;
/// otherwise the previous change stays. Volume and market value as for the channel; live.
[[nodiscard]] Quote quote_after_vendor_update(const std::optional<Quote>& previous, const PriceUpdate& update);

/// "BTC", "ETH", "BTCUSD", "ETHUSD", "BTCUSDT", "ETHUSDT" in any case: no vendor quote stream.
[[nodiscard]] bool is_crypto_symbol(std::string_view symbol);
/// Upper-cased ASCII.
[[nodiscard]] std::string upper_symbol(std::string_view symbol);

}  // namespace zv::app::equities
