// The crypto page's records as the exchange, the coin aggregator and the backend send them,
// and their readers. Readers take the parsed JSON and never throw; what is missing reads 0.
//
//   std::optional<Ticker> t = read_rest_ticker(json, now_ms);
//   std::optional<analytics::crypto::OrderBook> b = read_book(json, "bids", "asks", now_ms);
#pragma once

#include "analytics/crypto/liquidations.hpp"
#include "analytics/crypto/market.hpp"
#include "analytics/indicators/candle.hpp"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::app::crypto {

struct Ticker {
    double price = 0;
    double price_change = 0;
    double price_change_percent = 0;
    double high_24h = 0;
    double low_24h = 0;
    double volume_24h = 0;
    double quote_volume_24h = 0;
    std::int64_t last_updated = 0;
};

/// One heat-map row.
struct MarketRow {
    std::string symbol, display_symbol, name;
    double price = 0;
    double change = 0;  ///< 24-hour percent
    double volume = 0;  ///< 24-hour quote volume
};

struct CoinFacts {
    std::optional<double> market_cap, circulating_supply, max_supply, ath, ath_change_percentage, atl;
    int market_cap_rank = 0;
};

struct SearchPair {
    std::string symbol, base_asset, name, display_symbol, exchange, network;
    int rank = 0;
    double price = 0, price_change_24h = 0, price_change_percent_24h = 0, volume_24h = 0, quote_volume_24h = 0;
};

/// Futures REST ticker (`lastPrice`, `priceChange`, ... as text numbers).
[[nodiscard]] std::optional<Ticker> read_rest_ticker(const boost::json::value& v, std::int64_t now_ms);
/// Stream ticker (`c`, `p`, `P`, `h`, `l`, `v`, `q`); none unless the price is above 0.
[[nodiscard]] std::optional<Ticker> read_stream_ticker(const boost::json::value& v, std::int64_t now_ms);
/// A book from [price, quantity] text pairs under `bids_key` and `asks_key` (15 levels).
[[nodiscard]] std::optional<analytics::crypto::OrderBook> read_book(const boost::json::value& v,
                                                                    std::string_view bids_key,
                                                                    std::string_view asks_key, std::int64_t now_ms);
/// A forced liquidation from a stream message's data (`o`: `S`, `p`, `q`, `T`).
[[nodiscard]] std::optional<analytics::crypto::LiquidationRecord> read_force_order(const boost::json::value& data);
/// The heat map's rows from the spot price list and the spot 24-hour list, in list order;
/// a pair that is absent gets 0s.
[[nodiscard]] std::vector<MarketRow> read_market(const boost::json::value& prices, const boost::json::value& daily);
/// The aggregator's coin record; `base` fills BTC's max supply when absent.
[[nodiscard]] CoinFacts read_coin_facts(const boost::json::value& v, std::string_view base);
/// Daily klines [open time, open, high, low, close, volume, ...] as candles.
[[nodiscard]] std::vector<analytics::Candle> read_klines(const boost::json::value& v);
/// `btc_price_history` rows as candles (`open_price` or `price`, `high`, `low`, close `price`).
[[nodiscard]] std::vector<analytics::Candle> read_price_history(const boost::json::value& rows);
/// The backend's liquidation answer (`hourlyLiquidations`, `price`) as records (SELL before
/// BUY per hour, USD values from the millions given). An hour's time is its `timestamp`, or
/// its `time` (ms, ISO, or an "HH:00" label: the latest such hour not after `now_ms`); hours
/// whose time does not read are skipped.
[[nodiscard]] std::vector<analytics::crypto::LiquidationRecord> read_backend_liquidations(const boost::json::value& v,
                                                                                          std::int64_t now_ms);
/// `api-crypto-pairs`' `data`.
[[nodiscard]] std::vector<SearchPair> read_search_pairs(const boost::json::value& data);

}  // namespace zv::app::crypto
