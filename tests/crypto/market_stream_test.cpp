/*
 * Exercises the crypto data layer against the demo market on the embedded backend: endpoint
 * resolution, the MarketStream that polls REST data and, when signed in, holds one combined
 * websocket for ticker, depth and force orders, and the candle, coin-facts and pair-search
 * loaders. CryptoFixture::start_demo clears remembered demo endpoints, creates the demo market and
 * lets a test swap backend functions for fakes. It then starts the services and the demo,
 * optionally signs in, and resolves the endpoints that stream() and the loaders use. Timers run on
 * a virtual clock stepped by hand while the demo exchange streams in real time, so tests either
 * wait on the loop or step the clock to the millisecond; log captures show which paths ran.
 */
#include "app/crypto/loaders.hpp"
#include "app/crypto/market_stream.hpp"
#include "app/data/invoke.hpp"
#include "base/log.hpp"
#include "data/data_fixture.hpp"
#include "market/demo/demo_market.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace zv::app::crypto;
using zv::analytics::crypto::LiquidationState;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// The data services over the embedded backend with the demo market on it; the demo world
// runs on real time (its book changes every 100 ms), the services on the virtual clock.
struct CryptoFixture : zv::testing::DataFixture {
    // Created by start_demo; the destructor stops it only if a test got that far.
    std::unique_ptr<market::DemoMarket> demo;
    // Filled by resolve_endpoints at the end of start_demo and default-constructed until then.
    ExchangeEndpoints endpoints;

    /// `replace` runs after the demo market registered its functions (to put fakes in their place).
    void start_demo(bool signed_in, const std::function<void()>& replace = {}) {
        forget_demo_endpoints();  // another test's demo market is gone
        demo = std::make_unique<market::DemoMarket>(backend.server(), market::DemoOptions{.start_publisher = false});
        // Runs after the demo market is constructed, which registers its functions, and before
        // start(), so the fakes are in place from the first call.
        if (replace) replace();
        start();
        auto started = demo->start();
        ASSERT_TRUE(started) << started.error().message;
        if (signed_in) sign_in();
        // The first resolution is asynchronous, so the callback's result is awaited on the loop.
        std::optional<Result<ExchangeEndpoints>> resolved;
        resolve_endpoints(*data, app::MarketSettings{}, [&](Result<ExchangeEndpoints> e) { resolved = std::move(e); });
        ASSERT_TRUE(wait([&] { return resolved.has_value(); }));
        ASSERT_TRUE(*resolved) << resolved->error().message;
        endpoints = **resolved;
    }
    std::shared_ptr<MarketStream> stream(std::string pair) {
        // Uses default options; tests that count change notifications call create themselves.
        auto s = MarketStream::create(*data, endpoints);
        s->start(std::move(pair));
        return s;
    }
    ~CryptoFixture() {
        if (demo) demo->stop();
    }
};

}  // namespace

TEST(CryptoMarketStream, DemoEndpointsComeFromTheBackend) {
    CryptoFixture f;
    f.start_demo(false);
    EXPECT_TRUE(f.endpoints.demo);
    EXPECT_EQ(f.endpoints.rest, f.demo->addresses().exchange_rest);
    EXPECT_EQ(f.endpoints.stream, f.demo->addresses().exchange_stream);
    EXPECT_EQ(f.endpoints.aggregator, f.demo->addresses().aggregator);
    // Known from then on: the next page gets them inside the call, without asking.
    log::Capture seen;
    // The second resolve answers synchronously: again is set before any wait, and no config
    // request is logged.
    std::optional<Result<ExchangeEndpoints>> again;
    resolve_endpoints(*f.data, app::MarketSettings{}, [&](Result<ExchangeEndpoints> e) { again = std::move(e); });
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(*again);
    EXPECT_EQ(**again, f.endpoints);
    EXPECT_FALSE(seen.contains("get-exchange-config"));
    // Forgotten, they are asked for again.
    forget_demo_endpoints();
    again.reset();
    resolve_endpoints(*f.data, app::MarketSettings{}, [&](Result<ExchangeEndpoints> e) { again = std::move(e); });
    // After forgetting, the answer no longer arrives inside the call and has to be awaited.
    EXPECT_FALSE(again.has_value());
    ASSERT_TRUE(f.wait([&] { return again.has_value(); }));
    EXPECT_EQ(**again, f.endpoints);
}

TEST(CryptoMarketStream, SignedInStreamConnectsAndUpdates) {
    CryptoFixture f;
    f.start_demo(true);
    log::Capture seen;
    // Lowercase input is normalised to BTCUSDT.
    auto s = f.stream("btcusdt");
    EXPECT_EQ(s->pair(), "BTCUSDT");
    ASSERT_TRUE(f.wait([&] { return s->connected(); })) << s->error().value_or("");
    // The combined stream URL names the ticker, the 20-level 100 ms depth and the force orders of
    // the lowercased pair.
    EXPECT_TRUE(seen.contains("[MasterStream] Connecting to combined stream for BTCUSDT: " + f.endpoints.stream +
                              "/stream?streams=btcusdt@ticker/btcusdt@depth20@100ms/btcusdt@forceOrder"));
    EXPECT_EQ(s->poll_period(), MarketStream::connected_period);
    // market() fills with 20 entries, the first being the stream's own pair.
    ASSERT_TRUE(f.wait([&] { return s->ticker() && s->book() && s->market().size() == 20; }));
    EXPECT_GT(s->ticker()->price, 1000);
    EXPECT_EQ(s->market().front().symbol, "BTCUSDT");
    EXPECT_GT(s->market().front().price, 1000);
    // The streamed book keeps changing (the demo exchange sends one every 100 ms).
    const std::int64_t first = s->book()->last_updated;
    const double first_bid = s->book()->best_bid;
    ASSERT_TRUE(f.wait([&] { return s->book()->last_updated != first || s->book()->best_bid != first_bid; }));
    // The depth feed carries 20 levels, yet at most 15 rows per side end up in the book.
    EXPECT_LE(s->book()->bids.size(), 15u);
    EXPECT_FALSE(s->loading());
    // After stop the stream is closed and poll_period is empty, meaning no polling.
    s->stop();
    EXPECT_FALSE(s->connected());
    EXPECT_FALSE(s->poll_period());
}

TEST(CryptoMarketStream, SignedOutPollsEverySixtySecondsWithoutAStream) {
    CryptoFixture f;
    f.start_demo(false);
    auto s = f.stream("ETHUSDT");
    // Signed out, the period is signed_out_period and no stream is opened.
    EXPECT_EQ(s->poll_period(), MarketStream::signed_out_period);
    ASSERT_TRUE(f.wait([&] { return s->ticker().has_value() && s->book().has_value(); }));
    f.loop.run_until([] { return false; }, 300ms);
    EXPECT_EQ(s->connects(), 0);
    EXPECT_FALSE(s->connected());
    const int cycles = s->cycles();
    // 59 s leave the cycle count unchanged and the 60th second adds exactly one cycle, so the
    // period is 60 s.
    f.clock.advance(59s);
    EXPECT_EQ(s->cycles(), cycles);
    f.clock.advance(1s);
    EXPECT_EQ(s->cycles(), cycles + 1);
    // Signing in opens the stream and shortens the period (2 s until the stream is open).
    f.sign_in();
    EXPECT_EQ(s->poll_period(), MarketStream::disconnected_period);
    ASSERT_TRUE(f.wait([&] { return s->connected(); }));
    EXPECT_EQ(s->poll_period(), MarketStream::connected_period);
}

TEST(CryptoMarketStream, StaleResultsOfAnEarlierPairAreDropped) {
    CryptoFixture f;
    f.start_demo(true);
    log::Capture seen;
    auto s = f.stream("BTCUSDT");
    // Switching pair before the first cycle answers makes the BTCUSDT answers stale; they are
    // logged and dropped.
    s->set_pair("ETHUSDT");  // before the first cycle's answers
    EXPECT_TRUE(seen.contains("[MasterStream] Symbol changed: BTCUSDT -> ETHUSDT"));
    ASSERT_TRUE(f.wait([&] { return seen.contains("[MasterStream] Discarding stale REST data for BTCUSDT, current is ETHUSDT"); }));
    ASSERT_TRUE(f.wait([&] { return s->ticker().has_value(); }));
    // Ether's price, never bitcoin's.
    EXPECT_LT(s->ticker()->price, 20000);
    // The latest ETHUSDT ticker is also readable through last_ticker, apart from the stream
    // object.
    EXPECT_EQ(last_ticker("ETHUSDT")->price > 0, true);
}

TEST(CryptoMarketStream, ARestSnapshotNeverReplacesANewerStreamedBook) {
    CryptoFixture f;
    f.start_demo(true);
    auto s = f.stream("BTCUSDT");
    ASSERT_TRUE(f.wait([&] { return s->connected() && s->book() && s->book()->best_bid > 1000; }));
    f.loop.run_until([] { return false; }, 300ms);  // books from the stream by now
    // An old snapshot (exchange time 1) waits in the shared cache for the next cycle.
    const std::string key = "crypto:orderbook:BTCUSDT";
    f.data->dedup().invalidate(key);
    f.data->dedup().fetch(
        key,
        [](JsonReply reply) {
            // Exchange time T of 1 is older than any streamed book; the bid 5 and ask 6 come as
            // strings.
            reply(json::value(json::object{{"T", 1}, {"bids", json::array{json::array{"5", "1"}}},
                                            {"asks", json::array{json::array{"6", "1"}}}}));
        },
        {}, [](JsonResult) {});
    s->refresh();
    f.loop.run_until([] { return false; }, 200ms);
    // The streamed book, with bids above 1000, survives the refresh.
    EXPECT_GT(s->book()->best_bid, 1000);
}

TEST(CryptoMarketStream, ASnapshotFillsTheBookWithoutAStream) {
    CryptoFixture f;
    f.start_demo(false);
    const std::string key = "crypto:orderbook:SOLUSDT";
    f.data->dedup().fetch(
        key,
        [](JsonReply reply) {
            reply(json::value(json::object{{"T", 1}, {"bids", json::array{json::array{"5", "1"}}},
                                            {"asks", json::array{json::array{"6", "1"}}}}));
        },
        {}, [](JsonResult) {});
    // Without a stream the cached snapshot becomes the book: best bid 5, spread 6 − 5 = 1.
    auto s = f.stream("SOLUSDT");
    ASSERT_TRUE(f.wait([&] { return s->book().has_value(); }));
    EXPECT_EQ(s->book()->best_bid, 5);
    EXPECT_EQ(s->book()->spread, 1);
}

TEST(CryptoMarketStream, ReconnectsAfterDropsWithOneTimerCancelledByAPairChange) {
    CryptoFixture f;
    f.start_demo(true);
    auto s = f.stream("BTCUSDT");
    ASSERT_TRUE(f.wait([&] { return s->connected(); }));
    // Timers pending while connected; each drop must add exactly one, the reconnect.
    const std::size_t timers = f.clock.pending();
    // A hundred drop-and-reconnect rounds check that timers never pile up.
    for (int kill = 1; kill <= 100; ++kill) {
        f.demo->drop_exchange_streams();
        ASSERT_TRUE(f.wait([&] { return !s->connected(); })) << kill;
        EXPECT_TRUE(s->reconnect_pending());
        EXPECT_EQ(s->poll_period(), MarketStream::disconnected_period);
        // Exactly one more timer than while connected: the reconnect.
        EXPECT_EQ(f.clock.pending(), timers + 1) << kill;
        // The reconnect fires at exactly 5000 ms: 4999 ms leave connects at kill, and the last
        // millisecond adds one.
        f.clock.advance(4999ms);
        EXPECT_EQ(s->connects(), kill);
        f.clock.advance(1ms);
        EXPECT_EQ(s->connects(), kill + 1);
        ASSERT_TRUE(f.wait([&] { return s->connected(); })) << kill;
        EXPECT_FALSE(s->reconnect_pending());
        EXPECT_EQ(f.clock.pending(), timers) << kill;
    }
    // A pair change cancels a waiting reconnect and connects the new pair at once.
    f.demo->drop_exchange_streams();
    ASSERT_TRUE(f.wait([&] { return !s->connected(); }));
    ASSERT_TRUE(s->reconnect_pending());
    const int connects = s->connects();
    // Changing pair connects at once and cancels the waiting timer, so 10 s later there is still
    // no second connect.
    s->set_pair("ETHUSDT");
    EXPECT_FALSE(s->reconnect_pending());
    EXPECT_EQ(s->connects(), connects + 1);
    f.clock.advance(10s);
    EXPECT_EQ(s->connects(), connects + 1);
    ASSERT_TRUE(f.wait([&] { return s->connected(); }));
    // Leaving the page cancels it too.
    f.demo->drop_exchange_streams();
    ASSERT_TRUE(f.wait([&] { return !s->connected(); }));
    ASSERT_TRUE(s->reconnect_pending());
    s->stop();
    EXPECT_FALSE(s->reconnect_pending());
}

TEST(CryptoMarketStream, BackendLiquidationsSeedTheStateForBitcoinPairs) {
    CryptoFixture f;
    const std::int64_t hour_ms = 3'600'000;
    const std::int64_t now = f.clock.now_ms();
    // The fake backend answer, installed through start_demo's replace hook in place of the demo
    // market's own function.
    const auto fake = [&] {
    f.add_function("fetch-btc-liquidations", 200,
                   json::object{{"price", 60000},
                                {"hourlyLiquidations",
                                 json::array{json::object{{"time", now - 2 * hour_ms}, {"longLiq", 1.5}, {"shortLiq", 0}},
                                             json::object{{"time", now - hour_ms}, {"longLiq", 0}, {"shortLiq", 0}},
                                             json::object{{"time", now - hour_ms / 2}, {"longLiq", 0.5}, {"shortLiq", 2}, {"price", 61000}},
                                             json::object{{"time", "not a time"}, {"longLiq", 9}, {"shortLiq", 9}}}}});
    };
    f.start_demo(false, fake);
    log::Capture seen;
    auto s = f.stream("BTCUSDT");
    // Loading until the backend's first answer.
    EXPECT_TRUE(s->liquidations_loading());
    ASSERT_TRUE(f.wait([&] { return s->liquidations() != nullptr; }));
    EXPECT_FALSE(s->liquidations_loading());
    EXPECT_TRUE(seen.contains("[MasterStream] Hydrating liquidations from edge function"));
    // Amounts are in millions: longs 1.5 + 0.5 give 2e6 and shorts 2 give 2e6; the all-zero hour
    // adds nothing and the entry with a text time is skipped, leaving three records.
    EXPECT_EQ(s->liquidations()->long_24h, 2e6);
    EXPECT_EQ(s->liquidations()->short_24h, 2e6);
    ASSERT_EQ(s->liquidations()->recent.size(), 3u);
    // Newest first: both records of the half-hour-old entry carry its own price 61000, while the
    // oldest takes the top-level 60000.
    EXPECT_EQ(s->liquidations()->recent[0].price, 61000);
    EXPECT_EQ(s->liquidations()->recent[2].price, 60000);
    // Pairs of other bases do not ask.
    auto eth = f.stream("ETHUSDT");
    EXPECT_FALSE(eth->liquidations_loading());
    ASSERT_TRUE(f.wait([&] { return eth->ticker().has_value(); }));
    EXPECT_EQ(eth->liquidations(), nullptr);
}

// A failed first answer ends the loading too, so nothing waits for it.
TEST(CryptoMarketStream, AFailedLiquidationHistoryEndsItsLoading) {
    CryptoFixture f;
    // The fake answers with status 500.
    f.start_demo(false, [&] { f.add_function("fetch-btc-liquidations", 500, json::object{{"error", "down"}}); });
    int announced = 0;
    auto s = MarketStream::create(*f.data, f.endpoints, {.on_change = [&](const MarketChanges& c) {
                                                            if (c.liquidations) ++announced;
                                                        }});
    s->start("BTCUSDT");
    const int at_start = announced;
    EXPECT_TRUE(s->liquidations_loading());
    ASSERT_TRUE(f.wait([&] { return !s->liquidations_loading(); }));
    EXPECT_EQ(s->liquidations(), nullptr);
    // The end of loading is announced as a liquidations change even though the state stays null.
    EXPECT_GT(announced, at_start);
}

TEST(CryptoMarketStream, APairWithoutAFuturesMarketSaysSo) {
    CryptoFixture f;
    f.start_demo(true);
    log::Capture seen;
    auto s = f.stream("XYZUSDT");
    ASSERT_TRUE(f.wait([&] { return s->error().has_value(); }));
    // For an unknown pair the error is set, spot prices are used, and neither a stream nor loading
    // remains.
    EXPECT_EQ(*s->error(), "XYZUSDT is not traded on this exchange");
    EXPECT_TRUE(seen.contains("[MasterStream] XYZUSDT has no futures market here; using spot prices"));
    EXPECT_TRUE(s->spot_only());
    EXPECT_FALSE(s->connected());
    EXPECT_FALSE(s->loading());
}

TEST(CryptoLoaders, CandlesCoinFactsAndPairs) {
    CryptoFixture f;
    f.start_demo(true);
    int changes = 0;
    auto candles = CandleLoader::create(*f.data, f.endpoints, [&] { ++changes; });
    candles->load("ETHUSDT");
    ASSERT_TRUE(f.wait([&] { return !candles->candles().empty(); }));
    // At least 360 candles, ordered oldest first.
    EXPECT_GE(candles->candles().size(), 360u);
    EXPECT_LT(candles->candles().front().date, candles->candles().back().date);

    auto facts = CoinFactsLoader::create(*f.data, f.endpoints, [&] { ++changes; });
    facts->load("BTC");
    ASSERT_TRUE(f.wait([&] { return facts->facts().has_value(); }));
    EXPECT_EQ(facts->facts()->max_supply, 21e6);
    EXPECT_GT(facts->facts()->market_cap_rank, 0);

    log::Capture seen;
    auto pairs = PairSearch::create(*f.data, [&] { ++changes; });
    pairs->start();
    ASSERT_TRUE(f.wait([&] { return !pairs->pairs().empty(); }));
    // An empty query returns at most 20 pairs.
    EXPECT_EQ(pairs->search("").size(), std::min<std::size_t>(20, pairs->pairs().size()));
    const auto eth = pairs->search("eth");
    ASSERT_FALSE(eth.empty());
    // Every result has ETH in its symbol or Eth in its name, though the query was lowercase.
    for (const auto& p : eth)
        EXPECT_TRUE(p.symbol.find("ETH") != std::string::npos || p.name.find("Eth") != std::string::npos) << p.symbol;
    // A realtime round patches the matching pair.
    const std::string symbol = pairs->pairs().front().symbol;
    // apply_updates returns how many pairs it patched: one here, setting the price and the 24 h
    // change.
    EXPECT_EQ(pairs->apply_updates(json::object{{"pairs", json::array{json::object{{"symbol", symbol}, {"price", 1.5}, {"priceChangePercent24h", -2}}}}}), 1u);
    EXPECT_EQ(pairs->pairs().front().price, 1.5);
    EXPECT_EQ(pairs->pairs().front().price_change_percent_24h, -2);
    // And so does a round on the server's "crypto-prices" channel, once the channel is joined.
    int calls = 0;
    // The broadcast goes out on every 200th poll, since the channel may not be joined when an
    // earlier one is sent.
    ASSERT_TRUE(f.wait([&] {
        if (++calls % 200 == 1)
            f.server_broadcast("crypto-prices", "price-update",
                               json::object{{"prices", json::array{json::object{{"symbol", symbol}, {"price", 2.5}, {"volume24h", 7}}}}});
        return pairs->pairs().front().price == 2.5;
    }));
    EXPECT_EQ(pairs->pairs().front().volume_24h, 7);
    EXPECT_TRUE(seen.contains("[CryptoRealtime] Received 1 price updates"));
}

// A pair's candles and a coin's facts are kept for the run: the next page shows them at once
// and asks again only when they are old, keeping them when that fails. The later loaders ask
// an exchange that does not answer, so a request shows in the log.
TEST(CryptoLoaders, TheRunsCandlesAndFactsShowAtOnceAndAreAskedAgainWhenOld) {
    CryptoFixture f;
    f.start_demo(true);
    // These loaders fill the run-wide copies from the working demo endpoints.
    auto first = CandleLoader::create(*f.data, f.endpoints, [] {});
    first->load("LINKUSDT");
    auto first_facts = CoinFactsLoader::create(*f.data, f.endpoints, [] {});
    first_facts->load("LINK");
    ASSERT_TRUE(f.wait([&] { return !first->loading() && first_facts->facts().has_value(); }));
    ASSERT_FALSE(first->candles().empty());
    first_facts->stop();

    ExchangeEndpoints gone = f.endpoints;
    // Later loaders point at a port that does not answer, so any request they make fails and is
    // logged.
    gone.rest = gone.aggregator = "http://127.0.0.1:1";
    struct Case {
        const char* what;
        std::chrono::milliseconds age;
        bool asks;
    };
    const Case cases[] = {
        {"a fresh copy", 0ms, false},
        {"a copy a minute old", CandleLoader::fresh_age, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock only moves forward, so the second case sees the copy exactly fresh_age old.
        f.clock.advance(c.age);
        log::Capture seen;
        int changes = 0;
        auto candles = CandleLoader::create(*f.data, gone, [&] { ++changes; });
        candles->load("linkusdt");
        auto facts = CoinFactsLoader::create(*f.data, gone, [&] { ++changes; });
        facts->load("link");
        // At once, inside load().
        EXPECT_FALSE(candles->loading());
        ASSERT_EQ(candles->candles().size(), first->candles().size());
        EXPECT_EQ(candles->candles().back().close_price, first->candles().back().close_price);
        ASSERT_TRUE(facts->facts().has_value());
        EXPECT_EQ(facts->facts()->market_cap_rank, first_facts->facts()->market_cap_rank);
        // Allows up to 10 s for both failure logs when a request is expected, and only 300 ms to
        // confirm there is none when the copy is fresh.
        const bool asked = f.loop.run_until(
            [&] { return seen.contains("Failed to fetch OHLCV for LINKUSDT") && seen.contains("CoinGecko error for LINK"); },
            c.asks ? 10s : 300ms);
        EXPECT_EQ(asked, c.asks);
        // A failed request keeps what shows.
        EXPECT_FALSE(candles->loading());
        EXPECT_EQ(candles->candles().size(), first->candles().size());
        EXPECT_TRUE(facts->facts().has_value());
        // A failed refresh does not notify, so changes stays 0.
        EXPECT_EQ(changes, 0);
        facts->stop();
    }
}

TEST(CryptoMarketStream, DormancyClosesTheStreamAndStopsPolling) {
    CryptoFixture f;
    f.start_demo(true);
    log::Capture seen;
    auto s = f.stream("BTCUSDT");
    ASSERT_TRUE(f.wait([&] { return s->connected(); }));
    f.data->activity().start();
    // Hiding the page makes the activity tracker dormant, which closes the stream, clears the poll
    // period and leaves no reconnect pending.
    f.data->activity().page_hidden();
    ASSERT_TRUE(f.data->activity().is_dormant());
    EXPECT_TRUE(seen.contains("[MasterStream] Dormant mode - skipping WebSocket connection"));
    EXPECT_FALSE(s->connected());
    EXPECT_FALSE(s->poll_period());
    EXPECT_FALSE(s->reconnect_pending());
    const int cycles = s->cycles(), connects = s->connects();
    // Two minutes of virtual time bring no cycle and no connect while dormant.
    f.clock.advance(2min);
    EXPECT_EQ(s->cycles(), cycles);
    EXPECT_EQ(s->connects(), connects);
    // Awake again: a cycle at once and the stream back.
    f.data->activity().page_visible();
    // Becoming visible runs a cycle synchronously, before any clock step.
    EXPECT_EQ(s->cycles(), cycles + 1);
    ASSERT_TRUE(f.wait([&] { return s->connected(); }));
}

TEST(CryptoDemoBackend, PairsAreTheExchangesOwnAndMarkedDemo) {
    CryptoFixture f;
    f.start_demo(false);
    std::optional<CallResult> out;
    invoke_with_auth(*f.client, "api-crypto-pairs", {}, [&](CallResult r) { out = std::move(r); });
    ASSERT_TRUE(f.wait([&] { return out.has_value(); }));
    // api-crypto-pairs needs sign-in; signed out it answers 401.
    EXPECT_EQ(out->status, 401);  // signed out

    f.sign_in();
    out.reset();
    invoke_with_auth(*f.client, "api-crypto-pairs", {}, [&](CallResult r) { out = std::move(r); });
    ASSERT_TRUE(f.wait([&] { return out.has_value(); }));
    ASSERT_FALSE(out->error) << *out->error;
    EXPECT_EQ(out->data.at("source").as_string(), "demo");
    const auto pairs = read_search_pairs(out->data.at("data"));
    ASSERT_GE(pairs.size(), 20u);
    // The list is ranked from 1 and includes BTCUSDT, split into BTC/USDT with base BTC.
    EXPECT_EQ(pairs.front().rank, 1);
    const auto btc = std::find_if(pairs.begin(), pairs.end(), [](const SearchPair& p) { return p.symbol == "BTCUSDT"; });
    ASSERT_NE(btc, pairs.end());
    EXPECT_EQ(btc->display_symbol, "BTC/USDT");
    EXPECT_EQ(btc->base_asset, "BTC");
    // The exchange's price of the same moment (the demo world moves in between: within 1 %).
    auto s = f.stream("BTCUSDT");
    ASSERT_TRUE(f.wait([&] { return s->ticker().has_value(); }));
    EXPECT_NEAR(btc->price, s->ticker()->price, s->ticker()->price * 0.01);
}

TEST(CryptoRecords, BackendHoursPlacedByTimestampTimeOrLabel) {
    // 2026-01-05T14:30:00Z
    const std::int64_t now = 1'767'623'400'000;
    // With now at 14:30, 14:00 lies 30 min back; 15:00 would be in the future and moves to the day
    // before; an explicit timestamp wins over the label; a full ISO time is taken as is, 4.5 h
    // back; 25:00 and the hour with no amounts are dropped, leaving four records.
    const auto records = read_backend_liquidations(
        json::object{{"price", 100},
                     {"hourlyLiquidations",
                      json::array{json::object{{"time", "14:00"}, {"longLiq", 1}},           // today 14:00
                                  json::object{{"time", "15:00"}, {"shortLiq", 1}},          // yesterday 15:00
                                  json::object{{"time", "13:00"}, {"timestamp", 5}, {"longLiq", 1}},
                                  json::object{{"time", "2026-01-05T10:00:00Z"}, {"longLiq", 1}},
                                  json::object{{"time", "25:00"}, {"longLiq", 1}},           // skipped
                                  json::object{{"time", "14:00"}, {"longLiq", 0}, {"shortLiq", 0}}}}},
        now);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].time, now - 1'800'000);
    EXPECT_EQ(records[1].time, now - 1'800'000 + 3'600'000 - 86'400'000);
    // A short liquidation is recorded with side BUY, the side the ledger tests count toward
    // shorts.
    EXPECT_EQ(records[1].side, "BUY");
    EXPECT_EQ(records[2].time, 5);
    EXPECT_EQ(records[3].time, now - 4 * 3'600'000 - 1'800'000);
    EXPECT_EQ(records[0].price, 100);
    // Amounts are millions of dollars: longLiq 1 gives usd_value 1e6, priced at the top-level 100.
    EXPECT_EQ(records[0].usd_value, 1e6);
}

TEST(CryptoLoaders, BitcoinCandlesComeFromTheStoredHistoryFilledOnFirstUse) {
    CryptoFixture f;
    f.start_demo(true);
    log::Capture seen;
    // For BTCUSDT the candles come from stored history, so no OHLCV fetch failure is logged even
    // on first use.
    auto candles = CandleLoader::create(*f.data, f.endpoints, [] {});
    candles->load("BTCUSDT");
    ASSERT_TRUE(f.wait([&] { return !candles->loading(); }));
    ASSERT_GE(candles->candles().size(), 365u);
    EXPECT_FALSE(seen.contains("[Crypto] Failed to fetch OHLCV for BTCUSDT"));
    // Dates strictly increase, so no two candles share a date.
    for (std::size_t i = 1; i < candles->candles().size(); ++i)
        ASSERT_LT(candles->candles()[i - 1].date, candles->candles()[i].date);
    // The demo market's liquidation hours seed the state of a bitcoin pair.
    auto s = f.stream("BTCUSDT");
    ASSERT_TRUE(f.wait([&] { return s->liquidations() != nullptr; }));
    EXPECT_LE(s->liquidations()->recent.size(), LiquidationState::max_recent);
    // Whatever the demo history holds, the total equals long plus short and recent stays within
    // its cap.
    EXPECT_EQ(s->liquidations()->total_24h, s->liquidations()->long_24h + s->liquidations()->short_24h);
}

TEST(CryptoMarketStream, BooksAreAnnouncedAtMostTenTimesInAnySecond) {
    CryptoFixture f;
    f.start_demo(true);
    int books = 0;
    // Counts only the changes that carry a book.
    auto s = MarketStream::create(*f.data, f.endpoints, {.on_change = [&](const MarketChanges& c) { books += c.book; }});
    s->start("BTCUSDT");
    // The services' clock stands still while the demo exchange streams in real time.
    ASSERT_TRUE(f.wait([&] { return books == 10; }));
    f.loop.run_until([] { return false; }, 500ms);  // about five more books arrive
    EXPECT_EQ(books, 10);
    // 999 ms is still the same second; the 1000th millisecond releases one announcement, carrying
    // the newest book that waited.
    f.clock.advance(999ms);
    EXPECT_EQ(books, 10);
    f.clock.advance(1ms);
    EXPECT_EQ(books, 11);  // the newest of the books that waited, once
}
