// The daily brief's market functions of the demo market: the hot stocks and sectors agree with
// the world's quotes, repeated polls share one answer, the macro headlines follow the demo
// clock, the pre-market structure comes from the extended-session prices, the stored headlines
// land in `stock_news`, and the "market_metrics:" channels carry only the server's updates.
#include "market/demo/demo_market.hpp"
#include "market/demo/functions/common.hpp"
#include "market/world/world.hpp"

#include "market_fixture.hpp"
#include "net/event_loop.hpp"
#include "net/websocket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <set>

using namespace zv;
using namespace zv::testing;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// Tests read every function answer and every REST read as JSON through this, whatever the status.
json::value parse(const SimpleResponse& r) { return BackendFixture::json(r); }

// One hour in milliseconds, for moving the demo clock. For example, market_test_time() - 4 *
// hour_ms is 15:00Z minus 14,400,000 ms, which is 11:00Z, or 07:00 in New York.
constexpr market::TimeMs hour_ms = 3'600'000;

// A raw channel client: joins one topic and keeps what it hears.
struct Listener {
    // Each listener has its own loop, and the test runs it through run_until whenever it waits on
    // this listener's messages. Waiting on one listener does not run the other's loop.
    net::EventLoop loop;
    net::WebSocketClient ws{loop};
    // Every frame heard is kept here in arrival order, replies and broadcasts alike. It is never
    // cleared, so counts taken later include everything since the join.
    std::vector<json::object> inbox;
    bool open = false;

    // Connects with the anon key and waits up to ten seconds for the socket to open. It then joins
    // the topic with the user's access token and expects an "ok" reply to ref "join". Broadcast
    // "self" is false, so the listener's own sends are not echoed to it.
    Listener(MarketFixture& f, std::string_view topic) {
        ws.connect("ws://127.0.0.1:" + std::to_string(f.server().port()) +
                       "/realtime/v1/websocket?apikey=" + f.server().anon_key() + "&vsn=1.0.0",
                   {.on_open = [&] { open = true; },
                    .on_message = [&](std::string_view m) { inbox.push_back(json::parse(m).as_object()); }});
        // A timeout here fails the check but construction goes on, and the join is still sent.
        EXPECT_TRUE(loop.run_until([&] { return open; }, 10s));
        send(topic, "phx_join",
             json::object{{"config", {{"broadcast", {{"self", false}}}}}, {"access_token", f.token()}}, "join");
        EXPECT_TRUE(reply("join").at("payload").at("status") == "ok");
    }
    // Sends one channel frame of topic, event, payload and ref. The ref is what reply() later
    // matches the server's answer against.
    void send(std::string_view topic, std::string_view event, json::value payload, std::string_view ref) {
        ws.send(json::serialize(
            json::object{{"topic", topic}, {"event", event}, {"payload", std::move(payload)}, {"ref", ref}}));
    }
    // Runs the loop until a phx_reply with this ref is in the inbox, or ten seconds pass. It
    // returns the first match. After a timeout it returns an empty object.
    json::object reply(std::string_view ref) {
        json::object found;
        EXPECT_TRUE(loop.run_until(
            [&] {
                for (const auto& m : inbox)
                    if (m.at("event") == "phx_reply" && m.at("ref").as_string() == ref) {
                        found = m;
                        return true;
                    }
                return false;
            },
            10s));
        return found;
    }
    // Returns the inner payload (payload.payload) of each broadcast whose payload.event matches,
    // in arrival order. Tests can then both count updates and read their content.
    std::vector<json::object> broadcasts(std::string_view event) const {
        std::vector<json::object> out;
        for (const auto& m : inbox)
            if (m.at("event") == "broadcast" && m.at("payload").at("event").as_string() == event)
                out.push_back(m.at("payload").at("payload").as_object());
        return out;
    }
};

}  // namespace

// Gainers are the stocks with the day's biggest rise, actives those with the most shares
// traded, as the world's own quotes say; a second poll is the shared answer.
TEST(MarketOverviewFunctions, HotStocksAreTheWorldsGainersAndActives) {
    // A default fixture fixes the clock at market_test_time() and leaves the publisher off, so the
    // function and this test read the world at the same moment.
    MarketFixture f;
    const auto first = parse(f.call("get-hot-stocks-fmp"));
    EXPECT_EQ(first.at("source"), "demo");
    EXPECT_EQ(first.at("fromCache"), false);
    const auto& world = f.demo().world();
    // The best change starts far below any real change, and the largest volume starts at zero, so
    // the first stock replaces both.
    double best = -1e9, most = 0;
    for (const auto& ins : world.instruments())
        if (ins.asset_class == market::AssetClass::stock) {
            const auto q = world.quote(ins, market_test_time());
            best = std::max(best, q.change_percent);
            most = std::max(most, q.volume);
        }
    const auto& gainers = first.at("gainers").as_array();
    const auto& actives = first.at("actives").as_array();
    ASSERT_EQ(gainers.size(), 8u);
    ASSERT_EQ(actives.size(), 8u);
    // Prices and changes are compared within half a cent, which allows for a value given to two
    // decimals. Volume below is compared exactly.
    EXPECT_NEAR(number_at(gainers[0], "changePercent"), best, 0.005);
    EXPECT_EQ(number_at(actives[0], "volume"), most);
    // Adjacent pairs must not increase, so both lists run from largest to smallest across all
    // eight entries.
    for (std::size_t i = 1; i < 8; ++i) {
        EXPECT_GE(number_at(gainers[i - 1], "changePercent"), number_at(gainers[i], "changePercent"));
        EXPECT_GE(number_at(actives[i - 1], "volume"), number_at(actives[i], "volume"));
    }
    for (const auto& s : gainers) {
        // Each gainer must be a world instrument, and its name and its price at the fixture's
        // moment must match.
        const auto* ins = world.find(s.at("symbol").as_string());
        ASSERT_NE(ins, nullptr);
        EXPECT_EQ(std::string(s.at("name").as_string()), ins->name);
        EXPECT_NEAR(number_at(s, "price"), world.price_at(*ins, market_test_time()), 0.005);
    }
    // A second poll at the same moment is served from the cache, with the same gainers.
    const auto again = parse(f.call("get-hot-stocks-fmp"));
    EXPECT_EQ(again.at("fromCache"), true);
    EXPECT_EQ(again.at("gainers"), first.at("gainers"));
}

// Each sector is the mean of its stocks' changes today, strongest sector first.
TEST(MarketOverviewFunctions, SectorMetricsAverageTheWorldsStocks) {
    MarketFixture f;
    const auto a = parse(f.call("fetch-sector-metrics"));
    EXPECT_EQ(a.at("source"), "demo");
    // 15:00Z on that Tuesday is 11:00 in New York, inside the regular session.
    EXPECT_EQ(a.at("isLive"), true);  // Tuesday 11:00 in New York: the regular session
    EXPECT_EQ(a.at("lastUpdated"), "2026-03-10T15:00:00.000Z");
    const auto& world = f.demo().world();
    // Stocks are grouped by sector name, and stocks with no sector are left out. The answer must
    // therefore have one entry per non-empty sector.
    std::map<std::string, std::vector<double>> changes;
    for (const auto& ins : world.instruments())
        if (ins.asset_class == market::AssetClass::stock && !ins.sector.empty())
            changes[std::string(ins.sector)].push_back(world.quote(ins, market_test_time()).change_percent);
    const auto& sectors = a.at("sectors").as_array();
    ASSERT_EQ(sectors.size(), changes.size());
    // Starting above any change lets the first sector pass. Each later average must not exceed the
    // one before, so the strongest sector comes first.
    double previous = 1e9;
    for (const auto& s : sectors) {
        const std::string name(s.at("sector").as_string());
        ASSERT_TRUE(changes.contains(name)) << name;
        const auto& c = changes.at(name);
        double sum = 0;
        for (double x : c) sum += x;
        EXPECT_EQ(number_at(s, "stockCount"), static_cast<double>(c.size())) << name;
        EXPECT_NEAR(number_at(s, "avgChange"), sum / c.size(), 0.005) << name;
        EXPECT_NEAR(number_at(s, "maxChange"), *std::max_element(c.begin(), c.end()), 0.005) << name;
        EXPECT_NEAR(number_at(s, "minChange"), *std::min_element(c.begin(), c.end()), 0.005) << name;
        EXPECT_LE(number_at(s, "avgChange"), previous);
        previous = number_at(s, "avgChange");
        // Leaders are capped at three. A sector with two stocks lists two.
        EXPECT_EQ(s.at("leaders").as_array().size(), std::min<std::size_t>(3, c.size()));
    }
}

// Macro headlines: scored, categorised, published by the demo clock, the same for the same
// moment; two days on they are new ones.
TEST(MarketOverviewFunctions, HighImpactNewsFollowsTheDemoClock) {
    // The clock is a shared atomic captured by the fixture's lambda, so storing into it later
    // moves f's clock without rebuilding the fixture.
    auto now = std::make_shared<std::atomic<market::TimeMs>>(market_test_time());
    MarketFixture f({.now = [now] { return now->load(); }});
    // g keeps the default fixed clock. It is a second backend at the same moment as f.
    MarketFixture g;
    const auto a = parse(f.call("fetch-high-impact-news"));
    auto b = parse(g.call("fetch-high-impact-news"));
    // fromCache is removed from both answers so that only the news content is compared.
    b.as_object().erase("fromCache");
    auto a_plain = a;
    a_plain.as_object().erase("fromCache");
    EXPECT_EQ(a_plain, b);  // deterministic: another backend at the same moment says the same
    const std::set<std::string> categories = {"Monetary Policy",     "Economic Data", "Geopolitical", "Market Events",
                                              "Financial Stability", "Regulation",    "Commodities"};
    const auto& news = a.at("news").as_array();
    ASSERT_GE(news.size(), 8u);
    // "9999" sorts after any ISO timestamp, so the first headline passes. Timestamps in this one
    // format compare in time order as strings.
    std::string previous = "9999";
    for (const auto& n : news) {
        EXPECT_TRUE(categories.contains(std::string(n.at("category").as_string()))) << n;
        const std::string published(n.at("published_at").as_string());
        EXPECT_LE(published, "2026-03-10T15:00:00.000Z");
        EXPECT_LE(published, previous);  // newest first
        previous = published;
        const double score = number_at(n, "impactScore");
        EXPECT_TRUE(score >= 1 && score <= 5) << score;
        EXPECT_FALSE(n.at("matchedKeywords").as_array().empty());
        // No brace may be left in a title.
        EXPECT_EQ(std::string(n.at("title").as_string()).find('{'), std::string::npos) << n.at("title");
    }
    // Two days is 2 × 86,400,000 = 172,800,000 ms. The next call must compute a fresh answer, and
    // its newest headline must differ.
    now->store(market_test_time() + 2 * 86'400'000);
    const auto later = parse(f.call("fetch-high-impact-news"));
    EXPECT_EQ(later.at("fromCache"), false);
    EXPECT_NE(later.at("news").as_array()[0].at("id"), news[0].at("id"));
}

// Before the open: the price walks in the extended session; the structure reads the prior
// day's bar, its close and the overnight range around the current price.
TEST(MarketOverviewFunctions, PreMarketStructureComesFromTheExtendedSession) {
    // The lambda returns a fixed 07:00 New York time, before the regular open.
    const market::TimeMs pre_open = market_test_time() - 4 * hour_ms;  // 07:00 in New York
    MarketFixture f({.now = [pre_open] { return pre_open; }});
    // The symbol is sent in lowercase, and the answer reports it in uppercase.
    const auto a = parse(f.call("fetch-pre-market-data", R"({"symbol":"spy"})"));
    EXPECT_EQ(a.at("source"), "demo");
    EXPECT_EQ(a.at("symbol"), "SPY");
    EXPECT_EQ(a.at("session"), "pre_market");
    EXPECT_EQ(a.at("isLive"), true);
    const auto& world = f.demo().world();
    const auto* spy = world.find("SPY");
    const double price = world.price_at(*spy, pre_open);
    EXPECT_NEAR(number_at(a, "currentPrice"), price, 0.005);
    // The prior day is the one before the day current at pre_open. Its close is the expected
    // priorClose.
    const auto prior = world.previous_day(*spy, world.current_day(*spy, pre_open));
    EXPECT_NEAR(number_at(a, "priorClose"), world.close_of(*spy, prior), 0.005);
    // Candles run from that prior day up to now, so the front bar is the prior day's high, low and
    // open.
    const auto bars = world.daily_candles(*spy, prior, pre_open);
    ASSERT_FALSE(bars.empty());
    EXPECT_NEAR(number_at(a, "priorDayHigh"), bars.front().high, 0.005);
    EXPECT_NEAR(number_at(a, "priorDayLow"), bars.front().low, 0.005);
    EXPECT_NEAR(number_at(a, "priorDayOpen"), bars.front().open, 0.005);
    EXPECT_LE(number_at(a, "overnightLow"), number_at(a, "currentPrice"));
    EXPECT_GE(number_at(a, "overnightHigh"), number_at(a, "currentPrice"));
    // VWAP must lie within the prior day's range, with a cent of slack at either end.
    EXPECT_TRUE(number_at(a, "vwap") >= bars.front().low - 0.01 && number_at(a, "vwap") <= bars.front().high + 0.01);
    // Unknown symbols and instruments without extended sessions are refused.
    EXPECT_EQ(f.call("fetch-pre-market-data", R"({"symbol":"NOPE"})").status, 404);
    EXPECT_EQ(f.call("fetch-pre-market-data", R"({"symbol":"BTCUSDT"})").status, 400);
}

// The stored headlines: the stocks' last two days, readable by signed-in users only.
TEST(MarketOverviewFunctions, StockNewsRowsAreTheWorldsHeadlines) {
    MarketFixture f;
    std::size_t written = 0;
    // write_stock_news runs on the server's loop with its context. It uses a fresh environment
    // built from the default seed and the fixed clock, and returns the row count or an error.
    f.server().run_on_loop([&](backend::BackendContext& ctx) {
        auto r = market::detail::write_stock_news(
            ctx,
            *std::make_shared<market::detail::Environment>(
                market::World(market::DemoOptions{}.seed), [] { return market_test_time(); }, "demo",
                market::QuoteStreamSource{}),
            market_test_time());
        // A failed fatal assertion returns only from this lambda. written then stays 0 and the
        // check below fails.
        ASSERT_TRUE(r) << r.error().message;
        written = *r;
    });
    EXPECT_GT(written, 100u);
    // Reads the newest 150 rows, newest first, as the signed-in user.
    const auto read = f.backend().call(
        "GET",
        "/rest/v1/"
        "stock_news?select=id,title,summary,url,published_at,symbol,sentiment&order=published_at.desc&limit=150",
        {}, f.token());
    ASSERT_EQ(read.status, 200) << read.body;
    const auto rows = parse(read).as_array();
    ASSERT_EQ(rows.size(), 150u);
    EXPECT_LE(std::string(rows[0].at("published_at").as_string()), "2026-03-10T15:00:00.000Z");
    for (const auto& r : rows) {
        EXPECT_TRUE(finite_at(r, "sentiment"));
        EXPECT_NE(f.demo().world().find(r.at("symbol").as_string()), nullptr);
    }
    // An anonymous read is refused, and so is a signed-in user's insert, with 403.
    EXPECT_GE(f.backend().call("GET", "/rest/v1/stock_news").status, 400);  // not for anonymous readers
    EXPECT_EQ(
        f.backend()
            .call("POST", "/rest/v1/stock_news", R"({"id":"x","title":"t","published_at":"2026-03-10"})", f.token())
            .status,
        403);
}

// The server publishes both lists on their channels; a client may listen, never send.
TEST(MarketOverviewFunctions, MetricsChannelsCarryOnlyTheServersUpdates) {
    MarketFixture f;
    Listener sectors(f, "realtime:market_metrics:sectors");
    Listener hot(f, "realtime:market_metrics:hot_stocks");
    std::size_t sent = 0;
    // publish_market_metrics returns how many updates it sent, which is expected to be two: one
    // for sectors and one for hot stocks.
    f.server().run_on_loop([&](backend::BackendContext& ctx) {
        const market::detail::Environment env(market::World(market::DemoOptions{}.seed),
                                              [] { return market_test_time(); }, "demo", {});
        sent = market::detail::publish_market_metrics(ctx, env, market_test_time());
    });
    EXPECT_EQ(sent, 2u);
    // Each listener's loop is run on its own until its update has arrived.
    ASSERT_TRUE(sectors.loop.run_until([&] { return sectors.broadcasts("sector_update").size() == 1; }, 10s));
    ASSERT_TRUE(hot.loop.run_until([&] { return hot.broadcasts("hot_stocks_update").size() == 1; }, 10s));
    const auto update = sectors.broadcasts("sector_update")[0];
    EXPECT_EQ(update.at("source"), "demo");
    // The broadcast sectors must equal what fetch-sector-metrics answers at the same moment.
    EXPECT_EQ(update.at("sectors"), parse(f.call("fetch-sector-metrics")).at("sectors"));
    EXPECT_EQ(hot.broadcasts("hot_stocks_update")[0].at("gainers").as_array().size(), 8u);

    // Each listener tries to broadcast on its own topic, and both must get an error reply.
    for (auto* l : {&sectors, &hot}) {
        const std::string topic =
            l == &sectors ? "realtime:market_metrics:sectors" : "realtime:market_metrics:hot_stocks";
        l->send(topic, "broadcast",
                json::object{{"type", "broadcast"},
                             {"event", "sector_update"},
                             {"payload", json::object{{"sectors", json::array{}}}}},
                "client-send");
        const auto refused = l->reply("client-send");
        EXPECT_EQ(refused.at("payload").at("status"), "error") << topic;
    }
    // The sectors listener still holds exactly the one server update.
    EXPECT_EQ(sectors.broadcasts("sector_update").size(), 1u);
}
