// The macro pulse table and the economic calendar of the demo market: fetch-macro-data writes
// rows that agree with the series functions, only the server writes them, a move of the series
// is broadcast on "macro_updates" (where clients may listen but not send), and the calendar
// answers the schedule's upcoming events only.
#include "market/demo/demo_market.hpp"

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

json::value parse(const SimpleResponse& r) { return BackendFixture::json(r); }

std::map<std::string, json::object> rows_by_id(const json::value& rows) {
    std::map<std::string, json::object> out;
    for (const auto& r : rows.as_array())
        out[std::string(r.at("indicator_type").as_string()) + ":" + std::string(r.at("indicator_key").as_string())] =
            r.as_object();
    return out;
}

// A raw channel client: joins one topic and keeps what it hears.
struct Listener {
    net::EventLoop loop;
    net::WebSocketClient ws{loop};
    std::vector<json::object> inbox;
    bool open = false;

    Listener(MarketFixture& f, std::string_view topic) {
        ws.connect("ws://127.0.0.1:" + std::to_string(f.server().port()) +
                       "/realtime/v1/websocket?apikey=" + f.server().anon_key() + "&vsn=1.0.0",
                   {.on_open = [&] { open = true; },
                    .on_message = [&](std::string_view m) { inbox.push_back(json::parse(m).as_object()); }});
        EXPECT_TRUE(loop.run_until([&] { return open; }, 10s));
        send(topic, "phx_join", json::object{{"config", {{"broadcast", {{"self", false}}}}}, {"access_token", f.token()}},
             "join");
        EXPECT_TRUE(reply("join").at("payload").at("status") == "ok");
    }
    void send(std::string_view topic, std::string_view event, json::value payload, std::string_view ref) {
        ws.send(json::serialize(
            json::object{{"topic", topic}, {"event", event}, {"payload", std::move(payload)}, {"ref", ref}}));
    }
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
    std::size_t broadcasts(std::string_view event) const {
        return std::count_if(inbox.begin(), inbox.end(), [&](const json::object& m) {
            return m.at("event") == "broadcast" && m.at("payload").at("event").as_string() == event;
        });
    }
};

}  // namespace

// The rows agree with the series functions of the same moment, and only the server writes them.
TEST(MacroPulseTable, WrittenByFetchMacroDataFromTheSeriesReadBySignedInUsers) {
    MarketFixture f;
    const auto refreshed = f.call("fetch-macro-data");
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    EXPECT_EQ(parse(refreshed).at("source"), "demo");

    const auto read = f.backend().call("GET", "/rest/v1/macro_pulse_data?order=updated_at.desc", {}, f.token());
    ASSERT_EQ(read.status, 200) << read.body;
    const auto rows = rows_by_id(parse(read));
    std::size_t spokes = 0, assets = 0, yields = 0, scores = 0;
    for (const auto& [id, row] : rows) {
        const std::string type(row.at("indicator_type").as_string());
        spokes += type == "spoke";
        assets += type == "asset";
        yields += type == "yield";
        scores += type == "score";
        EXPECT_TRUE(finite_at(row, "value")) << id;
        if (type == "spoke") EXPECT_TRUE(number_at(row, "value") >= 0 && number_at(row, "value") <= 100) << id;
    }
    EXPECT_EQ(spokes, 8u);
    EXPECT_EQ(assets, 7u);
    EXPECT_EQ(yields, 3u);
    EXPECT_EQ(scores, 1u);

    const auto rates = parse(f.call("fetch-fred-rates"));
    const auto dollar = parse(f.call("fetch-fred-dollar"));
    const auto liquidity = parse(f.call("get-macro-data", R"({"type":"liquidity"})"));
    EXPECT_EQ(number_at(rows.at("spoke:yields"), "value"), number_at(rates, "data.metrics.stressLevel"));
    EXPECT_EQ(number_at(rows.at("spoke:currency"), "value"), number_at(dollar, "dollarScore"));
    EXPECT_EQ(number_at(rows.at("spoke:liquidity"), "value"), 100 - number_at(liquidity, "liquidityScore"));
    // The yields are the curve's tenors.
    for (const auto& point : at_path(rates, "data.yieldCurve")->as_array()) {
        const std::string tenor(point.at("maturity").as_string());
        if (rows.contains("yield:" + tenor))
            EXPECT_NEAR(number_at(rows.at("yield:" + tenor), "value"), number_at(point, "yield"), 1e-9) << tenor;
    }
    EXPECT_EQ(rows.at("asset:dxy").at("label"), "DXY Proxy (1/EUR-USD)");
    const double score = number_at(rows.at("score:composite"), "value");
    EXPECT_TRUE(score >= 0 && score <= 100 && score == std::round(score));

    // Not for anonymous readers; no signed-in user writes, changes or deletes a row.
    EXPECT_GE(f.backend().call("GET", "/rest/v1/macro_pulse_data").status, 400);
    struct Case {
        const char *what, *method, *target, *body;
    };
    const Case writes[] = {
        {"insert", "POST", "/rest/v1/macro_pulse_data", R"({"indicator_type":"score","indicator_key":"x","value":99})"},
        {"update", "PATCH", "/rest/v1/macro_pulse_data?indicator_type=eq.score", R"({"value":99})"},
        {"delete", "DELETE", "/rest/v1/macro_pulse_data?indicator_type=eq.spoke", ""},
    };
    for (const auto& c : writes) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(f.backend().call(c.method, c.target, c.body, f.token()).status, 403);
    }
    const auto after = rows_by_id(parse(f.backend().call("GET", "/rest/v1/macro_pulse_data", {}, f.token())));
    EXPECT_EQ(after, rows);
}

// A move of the series is told on "macro_updates"; the same figures again are not; a client
// may listen there but its own broadcast is refused.
TEST(MacroPulseTable, MovesAreBroadcastOnTheServerOnlyMacroChannel) {
    auto now = std::make_shared<std::atomic<market::TimeMs>>(market_test_time());
    MarketFixture f({.now = [now] { return now->load(); }});
    Listener l(f, "realtime:macro_updates");

    ASSERT_EQ(f.call("fetch-macro-data").status, 200);  // the first rows: a move from nothing
    ASSERT_TRUE(l.loop.run_until([&] { return l.broadcasts("macro_updated") == 1; }, 10s));
    ASSERT_EQ(f.call("fetch-macro-data").status, 200);  // the same moment: nothing moved
    now->store(market_test_time() + 2 * 86'400'000);     // two days on, the series have moved
    ASSERT_EQ(f.call("fetch-macro-data").status, 200);
    ASSERT_TRUE(l.loop.run_until([&] { return l.broadcasts("macro_updated") == 2; }, 10s));
    EXPECT_EQ(l.broadcasts("macro_updated"), 2u);

    l.send("realtime:macro_updates", "broadcast",
           json::object{{"type", "broadcast"}, {"event", "macro_updated"}, {"payload", json::object{}}}, "client-send");
    const auto refused = l.reply("client-send");
    EXPECT_EQ(refused.at("payload").at("status"), "error");
    EXPECT_EQ(l.broadcasts("macro_updated"), 2u);
}

// The calendar: only events still ahead, in time order, each with the fields its readers use.
TEST(EconomicCalendar, AnswersTheScheduleUpcomingEventsOnly) {
    auto now = std::make_shared<std::atomic<market::TimeMs>>(market_test_time());
    MarketFixture f({.now = [now] { return now->load(); }});
    const auto first = parse(f.call("fetch-economic-calendar"));
    EXPECT_EQ(first.at("source"), "demo");
    EXPECT_EQ(parse(f.call("fetch-economic-calendar")), first);  // deterministic
    const auto& events = first.at("events").as_array();
    ASSERT_GE(events.size(), 10u);
    std::set<std::string> ids;
    std::string previous;
    const std::string stamp(first.at("lastUpdated").as_string());
    for (const auto& e : events) {
        for (const char* k : {"id", "name", "date", "category", "riskLevel", "time", "description"})
            EXPECT_TRUE(e.as_object().contains(k)) << k;
        EXPECT_TRUE(finite_at(e, "impactProbability"));
        EXPECT_TRUE(ids.insert(std::string(e.at("id").as_string())).second) << e.at("id");
        const std::string date(e.at("date").as_string());
        EXPECT_GT(date, stamp);      // ahead of the clock
        EXPECT_GE(date, previous);   // in time order
        previous = date;
    }
    // Tuesday 10 March 2026, 11:00 New York: CPI is tomorrow at 8:30, the FOMC next week.
    EXPECT_EQ(events[0].at("name"), "CPI Inflation Report");
    EXPECT_EQ(events[0].at("date"), "2026-03-11T12:30:00.000Z");
    EXPECT_EQ(events[0].at("riskLevel"), "critical");
    EXPECT_EQ(first.at("weekRiskLevel"), "Elevated");

    // A day and a half on, CPI has passed and is no longer listed.
    now->store(market_test_time() + 36 * 3'600'000);
    const auto later = parse(f.call("fetch-economic-calendar"));
    for (const auto& e : later.at("events").as_array()) EXPECT_NE(e.at("id"), events[0].at("id"));
}
