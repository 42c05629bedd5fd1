/*
 * Checks BroadcastMarket, which joins one realtime price channel and buffers incoming updates so
 * that only the latest per symbol is applied, at most once per 300 ms flush period. Symbols match
 * regardless of case and are stored upper-case, and updates for symbols outside the list are
 * dropped. Failed joins retry with doubling delays up to five times before giving up. The market
 * disconnects while the page is hidden or the program is dormant, and rejoins on wake. Timed steps
 * run on the fixture's virtual clock while the loop carries real network traffic.
 */
#include "app/data/broadcast_market.hpp"

#include "app/realtime_client.hpp"
#include "base/log.hpp"
#include "data_fixture.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <vector>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;

TEST(BroadcastMarket, AppliesTheLatestUpdatePerSymbolAtMostEvery300Ms) {
    zv::testing::DataFixture f;
    f.start();
    f.data->start(nullptr);
    std::vector<PriceUpdate> applied;
    std::vector<json::value> snapshots;
    int changes = 0;
    // The symbols are given in mixed case; the stored keys are SPY and QQQ, and the compact
    // batch's lower-case qqq still matches.
    auto market =
        BroadcastMarket::create(*f.data, {.channel = "prices:indexes",
                                          .symbols = {"spy", "QQQ"},
                                          .on_price = [&](const PriceUpdate& u) { applied.push_back(u); },
                                          .on_snapshot = [&](const json::value& v) { snapshots.push_back(v); },
                                          .on_change = [&] { ++changes; }});
    // Captured before start, so the SUBSCRIBED status line is seen.
    log::Capture seen;
    market->start();
    ASSERT_TRUE(f.wait([&] { return market->is_connected(); }));
    EXPECT_FALSE(market->error());
    EXPECT_TRUE(seen.contains("[BroadcastMarket] prices:indexes status: SUBSCRIBED"));

    // Fifty updates of one symbol and a compact batch, all inside one flush period.
    for (int i = 0; i < 50; ++i) {
        f.server_broadcast("prices:indexes", "price_update",
                           json::object{{"symbol", "spy"},
                                        {"price", 500 + i},
                                        {"change", 1.5},
                                        {"changePercent", 0.3},
                                        {"volume", 1000 + i},
                                        {"high", 560},
                                        {"low", 495},
                                        {"name", "SPDR S&P 500"},
                                        {"timestamp", "2026-01-05T14:30:01.000Z"}});
    }
    // Compact form: s, p, c, cp, v, h, l, n for each entry and a numeric t in milliseconds, which
    // is formatted into the ISO timestamp checked below; DIA is not in the symbol list and is
    // dropped, leaving two pending updates.
    f.server_broadcast(
        "prices:indexes", "b",
        json::parse(
            R"({"d": [{"s": "qqq", "p": 410.25, "c": -2, "cp": -0.48, "v": 5, "h": 415, "l": 409, "n": "Invesco QQQ"},
                                            {"s": "DIA", "p": 380}], "t": 1767623400000})"));
    ASSERT_TRUE(f.wait([&] { return market->pending_updates() == 2; }));
    // Nothing is applied before the flush timer fires; run_due fires it and gives one on_price
    // call per symbol, not 51.
    EXPECT_TRUE(applied.empty());
    f.clock.run_due();
    ASSERT_EQ(applied.size(), 2u);
    const auto& spy = market->prices().at("SPY");
    EXPECT_EQ(spy.price, 549);
    EXPECT_EQ(spy.volume, 1049);
    EXPECT_EQ(spy.name, "SPDR S&P 500");
    EXPECT_EQ(spy.timestamp, "2026-01-05T14:30:01.000Z");
    const auto& qqq = market->prices().at("QQQ");
    EXPECT_EQ(qqq.price, 410.25);
    EXPECT_EQ(qqq.change_percent, -0.48);
    EXPECT_EQ(qqq.timestamp, "2026-01-05T14:30:00.000Z");
    EXPECT_FALSE(market->prices().contains("DIA"));

    // An update sooner than 300 ms after the last flush waits for the rest of the period.
    f.clock.advance(100ms);
    f.server_broadcast(
        "prices:indexes", "batch_update",
        json::parse(R"({"prices": [{"symbol": "SPY", "price": 551}], "timestamp": "2026-01-05T14:30:02.000Z"})"));
    ASSERT_TRUE(f.wait([&] { return market->pending_updates() == 1; }));
    f.clock.advance(199ms);
    EXPECT_EQ(market->prices().at("SPY").price, 549);
    f.clock.advance(1ms);
    EXPECT_EQ(market->prices().at("SPY").price, 551);
    EXPECT_EQ(market->prices().at("SPY").timestamp, "2026-01-05T14:30:02.000Z");
    EXPECT_EQ(applied.size(), 3u);

    // A full snapshot goes to its callback.
    f.server_broadcast("prices:indexes", "full", json::object{{"SPY", 551}});
    ASSERT_TRUE(f.wait([&] { return snapshots.size() == 1; }));
    EXPECT_TRUE(seen.contains("[BroadcastMarket] prices:indexes - received full update"));
    EXPECT_GT(changes, 0);
}

TEST(BroadcastMarket, GivesUpAfterFiveFailuresAndReconnectStartsFromZero) {
    zv::testing::DataFixture f;
    // Nobody listens on port 1: every connection attempt fails.
    RealtimeClient dead(f.loop, f.clock, {.base_url = "http://127.0.0.1:1", .anon_key = "anon"});
    auto market = BroadcastMarket::create(f.clock, dead, nullptr, {.channel = "prices:forex"});
    log::Capture seen;
    market->start();
    for (int failure = 1; failure <= 5; ++failure) {
        ASSERT_TRUE(f.wait([&] { return market->failures() == failure; })) << failure;
        EXPECT_EQ(market->error(), "Price channel temporarily unavailable");
        EXPECT_FALSE(market->is_connected());
        // Backoff doubles from 2000 ms with a 60000 ms cap: 2000, 4000, 8000, 16000 and 32000 for
        // the five failures, so the cap is not reached here. One millisecond short of the wait, no
        // retry has run; the last millisecond starts it.
        const auto wait = std::min(2000 << (failure - 1), 60000);
        EXPECT_TRUE(seen.contains(
            fmt::format("[BroadcastMarket] prices:forex - scheduling retry {}/5 in {}ms", failure, wait)));
        f.clock.advance(std::chrono::milliseconds(wait - 1));
        EXPECT_EQ(market->failures(), failure);
        f.clock.advance(1ms);
    }
    // The fifth retry also fails and the market gives up: the count stays 5, and neither ten
    // virtual minutes nor 200 ms of real loop time bring another attempt.
    EXPECT_EQ(market->error(), "Connection failed after multiple attempts. Please refresh the page.");
    EXPECT_TRUE(seen.contains("[BroadcastMarket] prices:forex - max retries reached, giving up"));
    EXPECT_TRUE(seen.contains("[BroadcastMarket] prices:forex status: CHANNEL_ERROR"));
    f.clock.advance(10min);
    f.loop.run_until([] { return false; }, 200ms);
    EXPECT_EQ(market->failures(), 5);

    // Reconnect resets the count, so its first failure is 1 and the error is the temporary message
    // again.
    market->reconnect();
    ASSERT_TRUE(f.wait([&] { return market->failures() == 1; }));
    EXPECT_EQ(market->error(), "Price channel temporarily unavailable");
}

TEST(BroadcastMarket, DisconnectsWhileHiddenOrDormantAndComesBackOnWake) {
    zv::testing::DataFixture f;
    f.start();
    f.data->start(nullptr);
    auto market = BroadcastMarket::create(*f.data, {.channel = "prices:commodities"});
    market->start();
    ASSERT_TRUE(f.wait([&] { return market->is_connected(); }));
    log::Capture seen;
    // The capture starts after connecting, so only later lines are checked; hiding disconnects at
    // once and removes the channel from the realtime client.
    f.data->activity().page_hidden();
    EXPECT_FALSE(market->is_connected());
    EXPECT_FALSE(market->is_visible());
    EXPECT_TRUE(f.realtime->channels().empty());

    // Visible rejoins with exactly one channel, so no stale channel is left behind.
    f.data->activity().page_visible();
    ASSERT_TRUE(f.wait([&] { return market->is_connected(); }));
    EXPECT_EQ(f.realtime->channels().size(), 1u);

    // Five idle minutes: dormant, disconnected; input wakes it and it joins again.
    f.clock.advance(5min);
    EXPECT_TRUE(seen.contains("[BroadcastMarket] prices:commodities - dormant mode, disconnecting"));
    EXPECT_FALSE(market->is_connected());
    f.data->activity().user_input();
    ASSERT_TRUE(f.wait([&] { return market->is_connected(); }));
    // Lower-case gc=f is stored as GC=F, and 300 ms more flushes it.
    f.server_broadcast("prices:commodities", "price_update", json::object{{"symbol", "gc=f"}, {"price", 2050.5}});
    ASSERT_TRUE(f.wait([&] { return market->pending_updates() == 1; }));
    f.clock.advance(300ms);
    EXPECT_EQ(market->prices().at("GC=F").price, 2050.5);

    // Stop leaves no channel on the realtime client.
    market->stop();
    EXPECT_TRUE(f.realtime->channels().empty());
}
