// The market overview's loaders over the real embedded backend on loopback: sectors (fetched
// and broadcast through one mapping), hot stocks (dormant start, wake, channels made again),
// the pre-market poller (every 2 s, one call at a time, resting while dormant, keeping the
// last good structure), and news and narrative (table first, then the macro function).
#include "app/overview/hot_stocks.hpp"
#include "app/overview/market_structure.hpp"
#include "app/overview/news_narrative.hpp"
#include "app/overview/sector_metrics.hpp"
#include "base/log.hpp"
#include "data/data_fixture.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace zv;
using namespace zv::testing;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// A function whose answer the test changes between calls.
struct Scripted {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::pair<int, json::value>> answer =
        std::make_shared<std::pair<int, json::value>>(200, json::object{});
    CountedFunction counted;

    void set(int status, json::value body) {
        std::lock_guard lock(*mutex);
        *answer = {status, std::move(body)};
    }
    void add(DataFixture& f, const std::string& name) {
        f.backend.server().functions().add(
            name, [m = mutex, a = answer, calls = counted.calls](const backend::FunctionCall&,
                                                                 backend::FunctionRegistry::Reply reply) {
                ++*calls;
                std::lock_guard lock(*m);
                reply(backend::FunctionResponse::json(a->first, a->second));
            });
    }
};

struct Fixture : DataFixture {
    int changes = 0;
    void begin() {
        start({.idle_limit = 24h});
        data->start(nullptr);
        sign_in();
    }
    // Runs the loop a moment so anything on its way arrives.
    void drain() {
        loop.run_until([] { return false; }, 150ms);
    }
};

json::object structure(double price, std::string stamp) {
    return {{"symbol", "SPY"},
            {"currentPrice", price},
            {"overnightHigh", price + 1},
            {"overnightLow", price - 1},
            {"priorDayHigh", price + 2},
            {"priorDayLow", price - 2},
            {"priorDayOpen", price},
            {"priorClose", price - 0.5},
            {"vwap", price},
            {"isLive", true},
            {"timestamp", std::move(stamp)},
            {"source", "demo"}};
}

}  // namespace

// Fetched and broadcast sectors read the same way: missing or unreadable fields take their
// defaults, never NaN.
TEST(SectorMetricsLoader, FetchedAndBroadcastSectorsShareTheMappingAndDefaults) {
    const json::value sparse = json::parse(R"({"sectors":[
        {"sector":"Technology","avgChange":1.2345,"stockCount":35,"leaders":["NVDA",7,"AMD"]},
        {"avgChange":"n/a","minChange":null},
        {"sector":"Utilities"}],
        "lastUpdated":"2026-03-10T15:00:00.000Z","isPro":false})");
    Fixture f;
    Scripted fn;
    fn.set(200, sparse);
    fn.add(f, "fetch-sector-metrics");
    f.begin();
    auto loader = app::SectorMetricsLoader::create(*f.data, [&] { ++f.changes; });
    loader->start();
    ASSERT_TRUE(f.wait([&] { return !loader->state().loading; }));
    const auto check = [](const std::vector<analytics::overview::SectorMetric>& s) {
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(s[0].sector, "Technology");
        EXPECT_DOUBLE_EQ(s[0].avg_change, 1.23);
        EXPECT_EQ(s[0].stock_count, 35);
        EXPECT_EQ(s[0].leaders, (std::vector<std::string>{"NVDA", "AMD"}));
        EXPECT_EQ(s[1].sector, "Unknown");
        for (const auto& x : s) {
            EXPECT_FALSE(std::isnan(x.avg_change) || std::isnan(x.min_change) || std::isnan(x.max_change)) << x.sector;
            EXPECT_EQ(x.total_volume, 0 * x.total_volume);
        }
        EXPECT_TRUE(s[2].laggards.empty());
    };
    check(loader->state().sectors);
    EXPECT_TRUE(loader->state().is_live);  // absent: live
    EXPECT_EQ(loader->state().last_updated, "2026-03-10T15:00:00.000Z");
    const auto flow = analytics::overview::sector_flow(loader->state().sectors);
    EXPECT_FALSE(std::isnan(flow.risk_on_average));

    // The same list broadcast by the server, over the real channel.
    ASSERT_TRUE(f.wait([&] { return loader->state().connected; }));
    json::object payload{{"sectors", sparse.at("sectors")}, {"timestamp", "2026-03-10T15:01:00.000Z"}};
    payload["sectors"].as_array()[0].as_object()["avgChange"] = 2.5;
    EXPECT_EQ(f.server_broadcast("market_metrics:sectors", "sector_update", payload), 1u);
    ASSERT_TRUE(f.wait([&] { return loader->state().last_updated == "2026-03-10T15:01:00.000Z"; }));
    EXPECT_DOUBLE_EQ(loader->state().sectors[0].avg_change, 2.5);
    const auto& broadcast = loader->state().sectors;  // the sparse ones took their defaults as fetched
    EXPECT_EQ(broadcast[1].sector, "Unknown");
    EXPECT_EQ(broadcast[1].avg_change, 0);
    EXPECT_TRUE(broadcast[2].leaders.empty());
    // An update older than the one shown is dropped; a payload without a list changes nothing.
    loader->take_broadcast(json::object{{"sectors", json::array{}}, {"timestamp", "2026-03-10T14:00:00.000Z"}});
    EXPECT_EQ(loader->state().sectors.size(), 3u);
    loader->take_broadcast(json::object{{"sectors", "oops"}});
    EXPECT_EQ(loader->state().sectors.size(), 3u);

    // Hidden or dormant: the channel goes; back again: a new one.
    f.data->activity().page_hidden();
    EXPECT_FALSE(loader->has_channel());
    f.data->activity().page_visible();
    EXPECT_TRUE(loader->has_channel());
    ASSERT_TRUE(f.wait([&] { return loader->state().connected; }));
    loader->stop();
}

// Appearing while dormant: no load and no channel until the front end wakes; then one load and
// the channel. Sleeping drops the channel; waking makes it again without loading again.
TEST(HotStocksLoader, DormantStartLoadsOnWakeAndChannelsComeBack) {
    Fixture f;
    Scripted fn;
    fn.set(200, json::parse(R"({"gainers":[{"symbol":"AAA","name":"A","price":10,"changePercent":5,"volume":100}],
                                "actives":[{"symbol":"BBB","name":"B","price":20,"changePercent":-0.85,"volume":9e6}],
                                "timestamp":"2026-03-10T15:00:00.000Z","fromCache":true,"source":"demo"})"));
    fn.add(f, "get-hot-stocks-fmp");
    f.begin();
    f.data->activity().page_hidden();
    log::Capture seen;
    auto loader = app::HotStocksLoader::create(*f.data, [&] { ++f.changes; });
    loader->start();
    EXPECT_TRUE(seen.contains("[useHotStocksFMP] Dormant mode - skipping initial fetch"));
    f.drain();
    EXPECT_EQ(fn.counted.count(), 0);
    EXPECT_FALSE(loader->has_channel());

    f.data->activity().page_visible();
    ASSERT_TRUE(f.wait([&] { return loader->state().loaded; }));
    EXPECT_EQ(fn.counted.count(), 1);
    EXPECT_TRUE(loader->has_channel());
    EXPECT_FALSE(loader->state().live);  // from the server's cache
    EXPECT_TRUE(loader->state().demo);
    ASSERT_EQ(loader->state().actives.size(), 1u);
    EXPECT_DOUBLE_EQ(loader->state().actives[0].change_percent, -0.85);

    f.data->activity().page_hidden();
    EXPECT_FALSE(loader->has_channel());
    f.data->activity().page_visible();
    EXPECT_TRUE(loader->has_channel());
    f.drain();
    EXPECT_EQ(fn.counted.count(), 1);  // waking again does not load again

    // A broadcast with an empty gainers list keeps the gainers and takes the actives.
    ASSERT_TRUE(f.wait([&] { return !f.realtime->channels().empty() && f.realtime->channels().front()->joined(); }));
    EXPECT_EQ(f.server_broadcast("market_metrics:hot_stocks", "hot_stocks_update",
                                 json::parse(R"({"gainers":[],"actives":[{"symbol":"CCC","price":1,"volume":5}],
                                                 "timestamp":"2026-03-10T15:05:00.000Z"})")),
              1u);
    ASSERT_TRUE(f.wait([&] { return loader->state().timestamp == "2026-03-10T15:05:00.000Z"; }));
    EXPECT_EQ(loader->state().gainers[0].symbol, "AAA");
    EXPECT_EQ(loader->state().actives[0].symbol, "CCC");
    EXPECT_TRUE(loader->state().live);

    // A failed refresh keeps the lists and says why.
    fn.set(500, json::object{{"error", "vendor down"}});
    loader->refresh();
    ASSERT_TRUE(f.wait([&] { return !loader->state().loading; }));
    ASSERT_TRUE(loader->state().error);
    EXPECT_NE(loader->state().error->find("vendor down"), std::string::npos);
    EXPECT_EQ(loader->state().gainers[0].symbol, "AAA");
    loader->stop();
}

// Every 2 s while awake, one call at a time; a failed poll keeps the last good structure;
// the sample stands in only while nothing real was loaded; dormant: no polling.
TEST(MarketStructureLoader, PollsKeepsTheLastGoodAndRestsWhileDormant) {
    Fixture f;
    Scripted fn;
    fn.set(500, json::object{{"error", "down"}});
    fn.add(f, "fetch-pre-market-data");
    f.begin();
    auto loader = app::MarketStructureLoader::create(
        *f.data, "spy", [] { return std::string("09:05"); }, [] {});
    loader->start();
    // A tick while the first call is still out is skipped.
    EXPECT_TRUE(loader->in_flight());
    f.clock.advance(2000ms);
    EXPECT_EQ(loader->calls(), 1);
    ASSERT_TRUE(f.wait([&] { return !loader->state().loading; }));
    ASSERT_TRUE(loader->state().structure);
    EXPECT_TRUE(loader->state().structure->sample);  // nothing real yet: the sample, marked
    EXPECT_EQ(loader->state().error, "Failed to fetch market structure data");

    fn.set(200, structure(600, "2026-03-10T13:00:00.000Z"));
    f.clock.advance(2000ms);
    ASSERT_TRUE(f.wait([&] { return loader->state().structure && !loader->state().structure->sample; }));
    EXPECT_DOUBLE_EQ(loader->state().structure->current_price, 600);
    EXPECT_FALSE(loader->state().structure->any_derived());
    EXPECT_TRUE(loader->state().demo);
    EXPECT_FALSE(loader->state().error);

    // A failure, then an answer without a price: the last good structure stays.
    fn.set(500, json::object{{"error", "down"}});
    f.clock.advance(2000ms);
    ASSERT_TRUE(f.wait([&] { return loader->state().error.has_value(); }));
    EXPECT_DOUBLE_EQ(loader->state().structure->current_price, 600);
    fn.set(200, json::object{{"symbol", "SPY"}});
    f.clock.advance(2000ms);
    ASSERT_TRUE(f.wait([&] { return !loader->in_flight(); }));
    EXPECT_DOUBLE_EQ(loader->state().structure->current_price, 600);
    EXPECT_FALSE(loader->state().structure->sample);

    // An answer made before the one shown is dropped; a newer one with levels missing is derived.
    fn.set(200, structure(590, "2026-03-10T12:00:00.000Z"));
    f.clock.advance(2000ms);
    ASSERT_TRUE(f.wait([&] { return !loader->in_flight(); }));
    EXPECT_DOUBLE_EQ(loader->state().structure->current_price, 600);
    fn.set(200, json::object{{"currentPrice", 610}, {"priorClose", 0}, {"timestamp", "2026-03-10T14:00:00.000Z"}});
    f.clock.advance(2000ms);
    ASSERT_TRUE(f.wait([&] { return loader->state().structure->current_price == 610; }));
    EXPECT_TRUE(loader->state().structure->any_derived());
    EXPECT_EQ(loader->state().structure->symbol, "SPY");  // the requested one, upper-cased
    EXPECT_DOUBLE_EQ(loader->state().structure->overnight_high, 610 * 1.002);

    // Dormant: the timer stops; awake: a load at once and polling again.
    const int before = fn.counted.count();
    log::Capture seen;
    f.data->activity().page_hidden();
    EXPECT_TRUE(seen.contains("[PreMarket] Dormant mode - polling FROZEN"));
    EXPECT_FALSE(loader->polling());
    f.clock.advance(10'000ms);
    f.drain();
    EXPECT_EQ(fn.counted.count(), before);
    f.data->activity().page_visible();
    EXPECT_TRUE(loader->polling());
    ASSERT_TRUE(f.wait([&] { return fn.counted.count() == before + 1; }));
    loader->stop();
}

// The table is read first, then the macro function; a failed read leaves both lists empty
// and does not call the function.
TEST(NewsNarrativeLoader, TableFirstThenMacroHeadlines) {
    Fixture f;
    Scripted macro;
    macro.set(200, json::parse(R"({"news":[
        {"id":"m1","title":"Fed holds","category":"Monetary Policy","impactScore":3.4,"published_at":"2026-01-05T13:00:00Z"},
        {"id":"m2","title":"Talks stall","category":"Geopolitical","impactScore":2.1,"published_at":"2026-01-05T12:00:00Z"},
        {"id":"m3","title":"Gold steady","category":"Commodities","impactScore":1.2,"published_at":"2026-01-05T11:00:00Z"}],
        "source":"demo"})"));
    macro.add(f, "fetch-high-impact-news");
    f.begin();
    // Rows as the server writes them (the service key passes the table's rule).
    f.backend.server().run_on_loop([](backend::BackendContext& ctx) {
        auto ins = ctx.db.prepare(
            "INSERT INTO stock_news (id, title, summary, url, published_at, sentiment, symbol) "
            "VALUES (?, ?, '', ?, ?, ?, ?)");
        ASSERT_TRUE(ins);
        struct Row {
            const char *id, *title, *url, *at;
            double sentiment;
            const char* symbol;
        };
        // The virtual clock reads 2026-01-05T14:30Z.
        const Row rows[] = {
            {"1", "Acme beats estimates", "https://example.com/a", "2026-01-05T14:00:00.000Z", 0.6, "ACME"},
            {"2", "Acme opens an office", "javascript:alert(1)", "2026-01-05T13:00:00.000Z", 0.1, "ACME"},
            {"3", "Old story", "", "2026-01-03T13:00:00.000Z", 0.9, "ACME"},
            {"4", "Market wrap", "", "2026-01-05T12:00:00.000Z", 0.9, nullptr}};
        for (const auto& r : rows) {
            ins->reset();
            ins->bind(1, std::string(r.id))
                .bind(2, std::string(r.title))
                .bind(3, std::string(r.url))
                .bind(4, std::string(r.at))
                .bind(5, backend::Value(r.sentiment))
                .bind(6, r.symbol ? backend::Value(std::string(r.symbol)) : backend::Value(nullptr));
            ASSERT_TRUE(ins->run());
        }
    });
    auto loader = app::NewsNarrativeLoader::create(*f.data, [] {});
    loader->start();
    ASSERT_TRUE(f.wait([&] { return !loader->state().loading && !loader->state().macro_loading; }));
    const auto& lists = loader->state().lists;
    ASSERT_EQ(lists.stock.size(), 2u);  // the last day's, with a symbol
    EXPECT_EQ(lists.stock[0].id, "1");
    EXPECT_EQ(lists.stock[0].impact, analytics::overview::Impact::high);
    EXPECT_EQ(lists.stock[1].impact, analytics::overview::Impact::low);
    ASSERT_EQ(lists.ranked.size(), 1u);
    ASSERT_EQ(lists.macro.size(), 3u);
    EXPECT_EQ(lists.macro[0].category, "fed");
    EXPECT_EQ(lists.macro[1].category, "geopolitical");
    EXPECT_EQ(lists.macro[2].category, "macro");
    EXPECT_EQ(lists.macro[0].impact, analytics::overview::Impact::high);
    EXPECT_EQ(lists.macro[1].impact, analytics::overview::Impact::medium);
    EXPECT_TRUE(loader->state().demo);
    EXPECT_EQ(macro.counted.count(), 1);
    loader->stop();

    // Signed out, the table refuses the read: nothing listed and no macro call.
    f.client->sign_out([](Result<void>) {});
    f.drain();
    auto second = app::NewsNarrativeLoader::create(*f.data, [] {});
    log::Capture seen;
    second->start();
    ASSERT_TRUE(f.wait([&] { return !second->state().loading; }));
    f.drain();
    EXPECT_TRUE(seen.contains("Error fetching news:"));
    EXPECT_TRUE(second->state().lists.stock.empty());
    EXPECT_TRUE(second->state().lists.macro.empty());
    EXPECT_EQ(macro.counted.count(), 1);
}
