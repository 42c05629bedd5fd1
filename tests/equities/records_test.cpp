/*
 * Tests the JSON readers for equity records. read_quote rejects records whose price is missing,
 * null or infinite. It also accepts a numeric string as the price, upper-cases the symbol and
 * reads null or missing numbers as 0. read_candles drops unusable rows and returns the rest oldest
 * first. is_crypto_symbol accepts a small set of spellings in any letter case.
 */
#include "app/equities/records.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app::equities;
namespace json = boost::json;

TEST(EquityRecords, QuoteNeedsAFinitePrice) {
    EXPECT_FALSE(read_quote(json::parse(R"({"symbol": "AAPL"})")));
    EXPECT_FALSE(read_quote(json::parse(R"({"symbol": "AAPL", "price": "inf"})")));
    EXPECT_FALSE(read_quote(json::parse(R"({"symbol": "AAPL", "price": null})")));
    const auto q =
        read_quote(json::parse(R"({"symbol": "aapl", "price": "190.5", "change": null, "market_cap": 3e12})"));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->symbol, "AAPL");
    EXPECT_EQ(q->price, 190.5);
    EXPECT_EQ(q->change, 0);
    EXPECT_EQ(q->change_percent, 0);
    EXPECT_EQ(q->market_cap, 3e12);
}

TEST(EquityRecords, CandlesComeOldestFirstWithoutBrokenRows) {
    // Of six rows, three survive. One row has an unparsable date, one has an infinite high and one
    // has no close, and all three are dropped. A missing volume is read as 0.
    const auto rows = json::parse(R"([
        {"date": "2026-01-06", "open_price": 3, "high_price": 4, "low_price": 2, "close_price": 3.5, "volume": 30},
        {"date": "2026-01-05", "open_price": 2, "high_price": 3, "low_price": 1, "close_price": 2.5},
        {"date": "not a date", "open_price": 2, "high_price": 3, "low_price": 1, "close_price": 2.5},
        {"date": "2026-01-04", "open_price": 2, "high_price": "Infinity", "low_price": 1, "close_price": 2.5},
        {"date": "2026-01-03", "open_price": 2, "high_price": 3, "low_price": 1},
        {"date": "2026-01-02", "open_price": 1, "high_price": 2, "low_price": 1, "close_price": 1.5, "volume": 10}])");
    const auto series = read_candles(rows);
    ASSERT_EQ(series.size(), 3u);
    EXPECT_EQ(series.candles()[0].close_price, 1.5);
    EXPECT_EQ(series.candles()[1].close_price, 2.5);
    EXPECT_EQ(series.candles()[1].volume, 0);
    EXPECT_EQ(series.candles()[2].close_price, 3.5);
    EXPECT_EQ(series.candles()[2].date, std::chrono::sys_days{std::chrono::year{2026} / 1 / 6});
    // A null input gives an empty series.
    EXPECT_TRUE(read_candles(json::value(nullptr)).empty());
}

TEST(EquityRecords, CryptoSymbols) {
    // BTC and ETH are accepted alone or with a USD or USDT suffix, in any case. Other quote
    // currencies, other bases, an empty string and a hyphenated form are rejected.
    for (const char* s : {"BTC", "eth", "BTCUSD", "ethusd", "BtcUsdt", "ETHUSDT"})
        EXPECT_TRUE(is_crypto_symbol(s)) << s;
    for (const char* s : {"AAPL", "BTCEUR", "SOLUSDT", "", "BTC-USD"}) EXPECT_FALSE(is_crypto_symbol(s)) << s;
}
