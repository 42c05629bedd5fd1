/*
 * Checks the pure market readings of the crypto analytics: pair-name splitting, order-book
 * summaries, heat-map bubble geometry and colours, text formatting, and the LiquidationLedger that
 * keeps rolling 24-hour liquidation totals. Each test feeds fixed inputs and compares exact
 * outputs, so the expected numbers double as worked examples. The ledger tests pass the current
 * time explicitly to add_streamed, seed and state, so nothing depends on the wall clock.
 */
#include "analytics/crypto/ledger.hpp"
#include "analytics/crypto/market.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zv::analytics::crypto {
namespace {

TEST(PairNames, QuoteIsStrippedOnlyAsSuffix) {
    struct Case {
        std::string pair, display, base;
    };
    // Only a quote at the very end is split off: BTCSTBTC keeps its leading BTC inside the base,
    // and a bare quote such as USDT or an unknown pair like XYZ stays whole.
    const Case cases[] = {
        {"BTCUSDT", "BTC/USDT", "BTC"},   {"ethbtc", "ETH/BTC", "ETH"},     {"XYZ", "XYZ", "XYZ"},
        {"BTCSTBTC", "BTCST/BTC", "BTCST"}, {"USDCUSDT", "USDC/USDT", "USDC"}, {"BNBBUSD", "BNB/BUSD", "BNB"},
        {"USDT", "USDT", "USDT"},         {"ETHUSDC", "ETH/USDC", "ETH"},   {"SOLETH", "SOL/ETH", "SOL"},
    };
    for (const auto& c : cases) {
        const PairName n = pair_name(c.pair);
        EXPECT_EQ(n.display, c.display) << c.pair;
        EXPECT_EQ(n.base, c.base) << c.pair;
    }
    // chat_symbol strips the quote too, including USD, which no pair_name case covers.
    EXPECT_EQ(chat_symbol("USDCUSDT"), "USDC");
    EXPECT_EQ(chat_symbol("BTCUSD"), "BTC");
}

TEST(OrderBookReading, ExampleBook) {
    // Bid totals run 2 then 4 and ask totals 1 then 2; the imbalance 33.333 fits (4 − 2) / (4 + 2)
    // × 100, and each row's percentage is its running total over the side's largest (2/4 = 50, 4/4
    // = 100).
    const std::vector<Level> bids{{100, 2}, {99, 2}}, asks{{101, 1}, {102, 1}};
    const OrderBook b = order_book(bids, asks);
    EXPECT_EQ(b.best_bid, 100);
    EXPECT_EQ(b.best_ask, 101);
    EXPECT_EQ(b.spread, 1);
    EXPECT_NEAR(b.imbalance, 33.333, 1e-3);
    ASSERT_EQ(b.bids.size(), 2u);
    EXPECT_EQ(b.bids[0].total, 2);
    EXPECT_EQ(b.bids[1].total, 4);
    EXPECT_EQ(b.bids[0].percentage, 50);
    EXPECT_EQ(b.bids[1].percentage, 100);
    // 66.667 fits 50 + 33.333 / 2; the later bids-only book gives imbalance 100 and width 100,
    // consistent with the same rule.
    EXPECT_NEAR(buy_pressure_width(b.imbalance), 66.667, 1e-3);
}

TEST(OrderBookReading, EmptyAndBadSidesGiveZerosNeverNaN) {
    // The bad side holds a NaN price, a negative price and a zero quantity; all three must be
    // dropped, leaving no ask rows.
    const std::vector<Level> bids{{100, 2}}, none{}, bad{{NAN, 1}, {-5, 1}, {101, 0}};
    for (const auto& [b_side, a_side] : {std::pair{bids, none}, std::pair{none, none}, std::pair{bids, bad}}) {
        const OrderBook b = order_book(b_side, a_side);
        EXPECT_TRUE(b.asks.empty());
        EXPECT_EQ(b.spread, 0);
        EXPECT_FALSE(std::isnan(b.imbalance));
        for (const auto& r : b.bids) EXPECT_FALSE(std::isnan(r.percentage));
        EXPECT_FALSE(std::isnan(buy_pressure_width(b.imbalance)));
    }
    EXPECT_EQ(order_book(none, none).imbalance, 0);
    // Bids alone give the full width of 100.
    EXPECT_EQ(buy_pressure_width(order_book(bids, none).imbalance), 100);
    // At most `depth` rows per side.
    std::vector<Level> many;
    for (int i = 0; i < 40; ++i) many.push_back({100.0 - i, 1});
    // Forty levels on each side are cut to the requested depth of 15.
    EXPECT_EQ(order_book(many, many, 15).bids.size(), 15u);
}

TEST(HeatMap, BubbleGeometry) {
    struct Case {
        std::size_t o;
        double size, left, top;
        int column, row;
    };
    const Case cases[] = {
        {0, 160, 9, 12, 0, 0},   // jitter (-3, -3)
        {7, 125, 50, 35, 2, 1},  // the worked example
        {19, 65, 86, 79, 4, 3},  // 160 - 95; jx = 323 mod 6 - 3 = 2, jy = 247 mod 6 - 3 = -2
        {30, 60, 9, 85, 0, 6},  // smallest size; the top held at 85 %
    };
    for (const auto& c : cases) {
        // A change of 1 keeps colour out of the picture; only the index decides size, grid cell
        // and jittered position.
        const Bubble b = heat_bubble(c.o, 1);
        EXPECT_EQ(b.size, c.size) << c.o;
        EXPECT_EQ(b.column, c.column) << c.o;
        EXPECT_EQ(b.row, c.row) << c.o;
        EXPECT_EQ(b.left, c.left) << c.o;
        EXPECT_EQ(b.top, c.top) << c.o;
    }
    // Fill depends on the sign and size of the change; zero counts as down, as the up check below
    // confirms.
    EXPECT_EQ(heat_bubble(7, 12).fill, "hsl(142, 76%, 45%)");
    EXPECT_EQ(heat_bubble(7, 0).fill, "hsl(0, 60%, 35%)");
    EXPECT_EQ(heat_bubble(7, -5).fill, "hsl(0, 70%, 45%)");
    EXPECT_EQ(heat_bubble(7, -11).glow, Bubble::Glow::strong_red);
    EXPECT_FALSE(heat_bubble(7, 0).up);
    const Bubble b = heat_bubble(7, 1);
    // Fonts scale from the size 125: 125/7, 125/12 and 125/10 = 12.5.
    EXPECT_NEAR(b.symbol_font, 125.0 / 7, 1e-9);
    EXPECT_EQ(b.price_font, 125.0 / 12);
    EXPECT_EQ(b.change_font, 12.5);
    EXPECT_EQ(b.duration_s, 8);
    EXPECT_NEAR(b.delay_s, 2.1, 1e-9);
}

TEST(Texts, PricesAndVolumes) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {header_price(64123.456), "$64,123.46"}, {header_price(0.000123456), "$0.0001235"},
        {header_price(0.5), "$0.5000"},          {search_price(0.123456), "$0.123"},
        {bubble_price(64123.4), "$64,123"},      {bubble_price(2.5), "$2.50"},
        {bubble_price(0.12345), "$0.1235"},      {signed_percent(0), "+0.00%"},
        {signed_percent(-1.234), "-1.23%"},      {volume_short(1.23e9), "$1.2B"},
        {volume_short(4.5e6), "$4.5M"},          {volume_short(1200), "$1.2K"},
        {volume_short(999), "$999"},             {money_large(1.234e12), "$1.23T"},
        {money_large(12345.6), "$12,345.60"},    {supply_text(19.8e6, "BTC"), "19.80M BTC"},
        {supply_text(21000, "XYZ"), "21,000 XYZ"}, {amount_text(1.5), "1.5000"},
        {amount_text(0.5), "0.500000"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(coin_id("MATIC"), "matic-network");
    EXPECT_EQ(coin_id("PEPE"), "pepe");
    EXPECT_EQ(coin_name("UNI"), "UNI");
    EXPECT_EQ(heat_coins().size(), 20u);
}

// A fixed millisecond time base and one hour in milliseconds, so every window is computed exactly.
constexpr std::int64_t t0 = 1'800'000'000'000;
constexpr std::int64_t hour = 3'600'000;

TEST(Liquidations, ForceOrderSellAddsToLongs) {
    LiquidationLedger ledger;
    // A SELL force order liquidates longs: 60000 × 0.5 = 30000 goes to long_24h; the BUY adds 100
    // × 2 = 200 to shorts; the HOLD side counts nowhere and is left out of recent.
    ledger.add_streamed({.side = "SELL", .price = 60000, .quantity = 0.5, .time = t0}, t0);
    ledger.add_streamed({.side = "BUY", .price = 100, .quantity = 2, .time = t0 + 1}, t0 + 1);
    ledger.add_streamed({.side = "HOLD", .price = 100, .quantity = 2, .time = t0 + 2}, t0 + 2);
    const LiquidationState s = ledger.state(t0 + 2);
    EXPECT_EQ(s.long_24h, 30000);
    EXPECT_EQ(s.short_24h, 200);
    EXPECT_EQ(s.total_24h, 30200);
    ASSERT_EQ(s.recent.size(), 2u);
    EXPECT_EQ(s.recent.front().side, "BUY");  // newest first
    EXPECT_EQ(s.recent.back().usd_value, 30000);
}

TEST(Liquidations, TotalsAreARollingDay) {
    LiquidationLedger ledger;
    ledger.add_streamed({.side = "SELL", .price = 1000, .quantity = 1, .time = t0}, t0);
    ledger.add_streamed({.side = "SELL", .price = 500, .quantity = 1, .time = t0 + 20 * hour}, t0 + 20 * hour);
    // At 23 h both records are inside the day (1000 + 500); at 25 h the first is 25 h old and
    // drops out; at 45 h the second is 25 h old as well.
    EXPECT_EQ(ledger.state(t0 + 23 * hour).long_24h, 1500);
    EXPECT_EQ(ledger.state(t0 + 25 * hour).long_24h, 500);
    EXPECT_EQ(ledger.state(t0 + 45 * hour).long_24h, 0);
}

TEST(Liquidations, SeedMergesWithStreamedRecordsWithoutDoubleCounting) {
    LiquidationLedger ledger;
    // A streamed record arrives before the backend's answer, which already counts it.
    ledger.add_streamed({.side = "SELL", .price = 50000, .quantity = 1, .time = t0 - 1000}, t0 - 1000);
    const std::vector<LiquidationRecord> hourly{
        {.side = "SELL", .price = 50000, .quantity = 0, .time = t0 - 2 * hour, .usd_value = 2e6},
        {.side = "BUY", .price = 50000, .quantity = 0, .time = t0 - hour, .usd_value = 1e6},
        {.side = "SELL", .price = 50000, .quantity = 0, .time = t0 - 30 * hour, .usd_value = 9e6},  // beyond a day
    };
    // Seeding at t0 covers what streamed before t0: long_24h is the seeded 2e6 alone without the
    // earlier 50000, and the hour from 30 hours back stays outside the day.
    ledger.seed(hourly, t0, t0);
    LiquidationState s = ledger.state(t0);
    EXPECT_EQ(s.long_24h, 2e6);
    EXPECT_EQ(s.short_24h, 1e6);
    // A record after the seed's moment counts on top of it.
    ledger.add_streamed({.side = "BUY", .price = 50000, .quantity = 2, .time = t0 + 1000}, t0 + 1000);
    s = ledger.state(t0 + 1000);
    // 2 × 50000 = 1e5 on top of the seeded 1e6; the total is 2e6 + 1.1e6 = 3.1e6.
    EXPECT_EQ(s.short_24h, 1e6 + 1e5);
    EXPECT_EQ(s.total_24h, 3.1e6);
    // All five records ever given stay listed, newest first, whether or not they count in the
    // totals.
    EXPECT_EQ(s.recent.size(), 5u);
    EXPECT_EQ(s.recent.front().time, t0 + 1000);
    // At most 100 recent records.
    for (int i = 0; i < 150; ++i)
        ledger.add_streamed({.side = "SELL", .price = 1, .quantity = 1, .time = t0 + 2000 + i}, t0 + 2000 + i);
    // 150 more records push past the cap, so the list holds exactly max_recent.
    EXPECT_EQ(ledger.state(t0 + 3000).recent.size(), LiquidationState::max_recent);
}

}  // namespace
}  // namespace zv::analytics::crypto
