// The bitcoin functions of the demo market over the real backend on loopback: their answers
// agree with the demo exchange's prices and the world's liquidation prints, the weekly series
// reaches back to 2012 with the cycle's tops and bottoms, answers are kept in `api_cache`, the
// sentiment reading is told on the server-only "crypto:sentiment", and the bitcoin tables are
// read by signed-in users and written by the server only.
#include "market/demo/demo_market.hpp"

#include "backend/bitcoin_tables.hpp"
#include "base/clock.hpp"
#include "market_fixture.hpp"
#include "net/event_loop.hpp"
#include "net/url.hpp"
#include "net/websocket.hpp"
#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>

using namespace zv;
using namespace zv::testing;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr market::TimeMs hour_ms = 3'600'000, day_ms = 86'400'000, week_ms = 7 * day_ms;

json::value parse(const SimpleResponse& r) { return BackendFixture::json(r); }

double text_number(const json::value& v) { return std::stod(std::string(v.as_string())); }

market::TimeMs day_start(int y, unsigned m, unsigned d) {
    return date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count() * day_ms;
}

// The demo exchange's spot REST.
struct Exchange {
    HttpClient http;
    explicit Exchange(MarketFixture& f) : http(net::parse_url(f.demo().addresses().exchange_rest)->port) {}
    json::value get(const std::string& target) {
        const auto r = http.get(target);
        EXPECT_EQ(r.status, 200) << target << ": " << r.body;
        return json::parse(r.body);
    }
};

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
        send(topic, "phx_join",
             json::object{{"config", {{"broadcast", {{"self", false}}}}}, {"access_token", f.token()}}, "join");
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
    std::vector<json::object> broadcasts(std::string_view event) const {
        std::vector<json::object> out;
        for (const auto& m : inbox)
            if (m.at("event") == "broadcast" && m.at("payload").at("event").as_string() == event)
                out.push_back(m.at("payload").at("payload").as_object());
        return out;
    }
};

}  // namespace

// The last 24 hours of liquidations by hour are the world's prints of BTCUSDT, and the price
// is the exchange's.
TEST(BitcoinFunctions, LiquidationsAreTheWorldsPrintsByHour) {
    MarketFixture f;
    const auto& w = f.demo().world();
    const auto& btc = *w.find("BTCUSDT");
    const market::TimeMs now = market_test_time();
    const auto answer = parse(f.call("fetch-btc-liquidations", {}, false));
    EXPECT_EQ(answer.at("source"), "demo");
    EXPECT_EQ(answer.at("demo"), true);

    const auto& rows = answer.at("hourlyLiquidations").as_array();
    ASSERT_EQ(rows.size(), 24u);
    const market::TimeMs first_hour = now / hour_ms * hour_ms - 23 * hour_ms;
    double long_musd = 0, short_musd = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const market::TimeMs start = first_hour + static_cast<market::TimeMs>(i) * hour_ms;
        EXPECT_EQ(rows[i].at("timestamp").as_int64(), start);
        EXPECT_EQ(rows[i].at("time").as_string(), fmt::format("{:02}:00", start / hour_ms % 24));
        EXPECT_TRUE(finite_at(rows[i], "price"));
        long_musd += number_at(rows[i], "longLiq");
        short_musd += number_at(rows[i], "shortLiq");
    }
    double longs = 0, shorts = 0;
    for (market::TimeMs s = first_hour; s <= now; s += 1000)
        if (const auto l = w.liquidation_in_second(btc, s); l && l->time <= now)
            (l->sell ? longs : shorts) += l->price * l->quantity;
    ASSERT_GT(longs + shorts, 0);
    EXPECT_NEAR(long_musd * 1e6, longs, 24 * 50.0);  // rows hold USD millions to 4 decimals
    EXPECT_NEAR(short_musd * 1e6, shorts, 24 * 50.0);
    EXPECT_NEAR(number_at(answer, "totals.longUsd"), longs, 0.01);
    EXPECT_NEAR(number_at(answer, "totals.shortUsd"), shorts, 0.01);

    Exchange ex(f);
    const auto ticker = ex.get("/api/v3/ticker/24hr?symbol=BTCUSDT");
    EXPECT_NEAR(number_at(answer, "price"), text_number(ticker.at("lastPrice")), 0.051);
}

// The weekly series: the exchange's weeks since 2012 with the 50-week mean, the last close the
// exchange's price, near the cycle's known tops and bottoms; kept in api_cache under its key.
TEST(BitcoinFunctions, MacroCycleIsTheWeeklySeriesSince2012KeptInTheCache) {
    MarketFixture f;
    const auto fresh = parse(f.call("fetch-btc-macro-cycle"));
    EXPECT_EQ(fresh.at("source"), "fresh");
    EXPECT_EQ(fresh.at("demo"), true);
    const auto& rows = fresh.at("data").as_array();
    ASSERT_GT(rows.size(), 52u * 14);
    EXPECT_EQ(rows.front().at("date"), "2012-01-02");
    market::TimeMs previous = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        const market::TimeMs t = r.at("timestamp").as_int64();
        ASSERT_EQ((t / day_ms + 3) % 7, 0) << "week opens on a Monday: " << r.at("date");
        if (previous) {
            ASSERT_EQ(t - previous, week_ms);
        }
        previous = t;
        for (const char* k : {"open", "high", "low", "close"}) ASSERT_TRUE(finite_at(r, k)) << k;
        ASSERT_LE(number_at(r, "low"), std::min(number_at(r, "open"), number_at(r, "close")));
        ASSERT_GE(number_at(r, "high"), std::max(number_at(r, "open"), number_at(r, "close")));
        EXPECT_EQ(r.at("ma50").is_null(), i < 49) << i;
    }
    double sum = 0;
    for (std::size_t i = rows.size() - 50; i < rows.size(); ++i) sum += number_at(rows[i], "close");
    EXPECT_NEAR(number_at(rows.back(), "ma50"), sum / 50, 0.01);
    EXPECT_EQ(previous, (market_test_time() / day_ms + 3) / 7 * week_ms - 3 * day_ms);  // the week in progress

    Exchange ex(f);
    const auto ticker = ex.get("/api/v3/ticker/24hr?symbol=BTCUSDT");
    EXPECT_NEAR(number_at(rows.back(), "close"), text_number(ticker.at("lastPrice")), 0.051);

    // The cycle's tops and bottoms: the week holding each date closes within a factor 1.5 of it.
    struct Mark {
        int y;
        unsigned m, d;
        double price;
    };
    for (const auto& mark : {Mark{2013, 12, 1, 1163}, Mark{2015, 1, 14, 152}, Mark{2017, 12, 17, 19783},
                             Mark{2018, 12, 15, 3122}, Mark{2021, 11, 10, 69000}, Mark{2022, 11, 21, 15476}}) {
        const market::TimeMs t = day_start(mark.y, mark.m, mark.d);
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const json::value& r) {
            return r.at("timestamp").as_int64() <= t && t < r.at("timestamp").as_int64() + week_ms;
        });
        ASSERT_NE(it, rows.end());
        const double close = number_at(*it, "close");
        EXPECT_LT(std::abs(std::log(close / mark.price)), std::log(1.5)) << mark.y << ": " << close;
    }

    // Kept: the second answer comes from api_cache, which signed-in users can read too.
    const auto cached = parse(f.call("fetch-btc-macro-cycle"));
    EXPECT_EQ(cached.at("source"), "cache");
    EXPECT_EQ(cached.at("data"), fresh.at("data"));
    const auto row = f.backend().call(
        "GET", "/rest/v1/api_cache?select=data,expires_at,created_at&cache_key=eq.btc_macro_cycle:weekly_v2", {},
        f.token());
    ASSERT_EQ(row.status, 200) << row.body;
    const auto kept_rows = parse(row);
    const auto& kept = kept_rows.as_array();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].at("data"), fresh.at("data"));
    EXPECT_GT(kept[0].at("expires_at").as_string(), kept[0].at("created_at").as_string());
    EXPECT_EQ(parse(f.call("fetch-btc-macro-cycle?force=true")).at("source"), "fresh");
}

// The demo market makes the weekly series as it starts (off the loop), so the first call of
// a page answers from the cache with the series a call would make.
TEST(BitcoinFunctions, TheWeeklySeriesIsMadeAtStartSoTheFirstCallAnswersFromTheCache) {
    MarketFixture f({}, MarketFixture::Publisher::on);
    const auto kept = [&] {
        const auto r = f.backend().call(
            "GET", "/rest/v1/api_cache?select=cache_key&cache_key=eq.btc_macro_cycle:weekly_v2", {}, f.token());
        return r.status == 200 && !parse(r).as_array().empty();
    };
    bool made = false;
    for (int i = 0; i < 600 && !made; ++i) {
        made = kept();
        if (!made) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(made);
    const auto first = parse(f.call("fetch-btc-macro-cycle"));
    EXPECT_EQ(first.at("source"), "cache");
    EXPECT_EQ(first.at("data"), parse(f.call("fetch-btc-macro-cycle?force=true")).at("data"));
}

// The reading: 0..100 with its band, kept for a while ("cache"), renewed and told on the
// server-only channel when forced, whether the query is in the address or encoded in the name.
TEST(BitcoinFunctions, SentimentIsKeptForcedByTheQueryAndToldOnTheServerOnlyChannel) {
    auto now = std::make_shared<std::atomic<market::TimeMs>>(market_test_time());
    MarketFixture f({.now = [now] { return now->load(); }});
    EXPECT_EQ(f.call("fetch-btc-sentiment", {}, false).status, 401);
    Listener l(f, "realtime:crypto:sentiment");

    const auto first = parse(f.call("fetch-btc-sentiment"));
    EXPECT_EQ(first.at("source"), "fresh");
    EXPECT_EQ(first.at("demo"), true);
    const auto& latest = first.at("data").at("latest");
    const auto value = latest.at("fear_greed_index").as_int64();
    EXPECT_TRUE(value >= 0 && value <= 100);
    const std::string band = value >= 75   ? "Extreme Greed"
                             : value >= 60 ? "Greed"
                             : value >= 45 ? "Neutral"
                             : value >= 30 ? "Fear"
                                           : "Extreme Fear";
    EXPECT_EQ(latest.at("classification").as_string(), band);
    EXPECT_TRUE(first.at("data").at("updatedAt").is_string());
    EXPECT_EQ(parse(f.call("fetch-btc-sentiment")).at("source"), "cache");
    ASSERT_TRUE(l.loop.run_until([&] { return l.broadcasts("btc_sentiment_update").size() == 1; }, 10s));

    // Forced two ways, a day later: each a new reading and a broadcast.
    now->store(market_test_time() + day_ms);
    for (const char* name : {"fetch-btc-sentiment?force=true", "fetch-btc-sentiment%3Fforce%3Dtrue"}) {
        SCOPED_TRACE(name);
        const auto forced = parse(f.call(name));
        EXPECT_EQ(forced.at("source"), "fresh");
        EXPECT_EQ(forced.at("data").at("updatedAt"), "2026-03-11T15:00:00.000Z");
    }
    ASSERT_TRUE(l.loop.run_until([&] { return l.broadcasts("btc_sentiment_update").size() == 3; }, 10s));
    const auto told = l.broadcasts("btc_sentiment_update").back();
    EXPECT_EQ(told.at("fearGreedIndex"),
              parse(f.call("fetch-btc-sentiment")).at("data").at("latest").at("fear_greed_index"));
    EXPECT_TRUE(told.at("timestamp").is_string());

    l.send("realtime:crypto:sentiment", "broadcast",
           json::object{{"type", "broadcast"},
                        {"event", "btc_sentiment_update"},
                        {"payload", json::object{{"fearGreedIndex", 99}}}},
           "client-send");
    EXPECT_EQ(l.reply("client-send").at("payload").at("status"), "error");
    l.loop.run_until([] { return false; }, 200ms);
    EXPECT_EQ(l.broadcasts("btc_sentiment_update").size(), 3u);
}

// populate-btc-ohlcv writes the same rows however often it runs: the exchange's daily closes.
TEST(BitcoinFunctions, PopulateFillsThePriceHistoryOnceFromTheDailyCandles) {
    MarketFixture f;
    const auto read = [&] {
        const auto r = f.backend().call("GET",
                                        "/rest/v1/btc_price_history?select=date,price,open_price,high,low,volume"
                                        "&order=date.asc",
                                        {}, f.token());
        EXPECT_EQ(r.status, 200) << r.body;
        return parse(r);
    };
    EXPECT_TRUE(read().as_array().empty());
    const auto first = parse(f.call("populate-btc-ohlcv"));
    EXPECT_EQ(first.at("source"), "demo");
    EXPECT_EQ(first.at("rows"), 730);
    const auto rows = read();
    ASSERT_EQ(rows.as_array().size(), 730u);
    EXPECT_EQ(rows.as_array().back().at("date"), "2026-03-10");
    ASSERT_EQ(f.call("populate-btc-ohlcv").status, 200);
    EXPECT_EQ(read(), rows);

    Exchange ex(f);
    const auto klines = ex.get("/api/v3/klines?symbol=BTCUSDT&interval=1d&limit=30");
    std::map<std::string, json::value> by_date;
    for (const auto& r : rows.as_array()) by_date[std::string(r.at("date").as_string())] = r;
    for (const auto& k : klines.as_array()) {
        const auto day = date::format("%F", date::sys_days{date::days{k.at(0).as_int64() / day_ms}});
        ASSERT_TRUE(by_date.contains(day)) << day;
        EXPECT_NEAR(number_at(by_date[day], "price"), text_number(k.at(4)), 0.051) << day;
        EXPECT_NEAR(number_at(by_date[day], "open_price"), text_number(k.at(1)), 0.051) << day;
    }
}

// Signed-in users read the three tables; no one else does, and no client writes them.
TEST(BitcoinTables, SignedInUsersReadTheServerWritesOnly) {
    MarketFixture f;
    ASSERT_EQ(f.call("populate-btc-ohlcv").status, 200);
    ASSERT_EQ(f.call("fetch-btc-macro-cycle").status, 200);
    struct Case {
        const char *table, *insert, *patch, *filter;
    };
    const Case tables[] = {
        {"btc_price_history", R"({"date":"2030-01-01","price":1})", R"({"price":1})", "date=gte.2000-01-01"},
        {"btc_treasuries", R"({"rank":101,"entity_name":"X","entity_type":"Company","total_btc":1})",
         R"({"total_btc":1})", "rank=gte.1"},
        {"api_cache", R"({"cache_key":"x","data":{},"expires_at":"2030-01-01T00:00:00.000Z"})", R"({"data":{}})",
         "cache_key=neq.none"},
    };
    for (const auto& c : tables) {
        SCOPED_TRACE(c.table);
        const std::string base = std::string("/rest/v1/") + c.table;
        const auto before = f.backend().call("GET", base, {}, f.token());
        ASSERT_EQ(before.status, 200) << before.body;
        EXPECT_FALSE(parse(before).as_array().empty());
        EXPECT_GE(f.backend().call("GET", base).status, 400);
        EXPECT_EQ(f.backend().call("POST", base, c.insert, f.token()).status, 403);
        EXPECT_EQ(f.backend().call("PATCH", base + "?" + c.filter, c.patch, f.token()).status, 403);
        EXPECT_EQ(f.backend().call("DELETE", base + "?" + c.filter, {}, f.token()).status, 403);
        EXPECT_EQ(parse(f.backend().call("GET", base, {}, f.token())), parse(before));
    }
}

// The seeded treasuries: 100 plainly labelled demo entities, ranked by holdings, with the
// supply share of their coins and valued at the demo price by the dashboard function.
TEST(BitcoinTables, TreasuriesAreAHundredLabelledDemoEntitiesValuedAtTheDemoPrice) {
    MarketFixture f;
    const auto r = f.backend().call("GET", "/rest/v1/btc_treasuries?order=rank.asc", {}, f.token());
    ASSERT_EQ(r.status, 200) << r.body;
    const auto all_rows = parse(r);
    const auto& rows = all_rows.as_array();
    ASSERT_EQ(rows.size(), 100u);
    double total = 0, previous = 1e12;
    std::set<std::string> types, tickers;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(row.at("rank").as_int64(), static_cast<std::int64_t>(i) + 1);
        EXPECT_TRUE(std::string_view(row.at("entity_name").as_string()).ends_with("(demo)")) << row;
        types.insert(std::string(row.at("entity_type").as_string()));
        if (!row.at("ticker").is_null()) {
            EXPECT_TRUE(tickers.insert(std::string(row.at("ticker").as_string())).second) << row;
        }
        const double btc = number_at(row, "total_btc");
        EXPECT_LE(btc, previous);
        previous = btc;
        total += btc;
        EXPECT_NEAR(number_at(row, "percent_of_supply"), btc / 21e6 * 100, 1e-9);
        EXPECT_NEAR(number_at(row, "current_value"), btc * backend::treasury_seed_price, 1e-3);
        if (!row.at("activity_30d").is_null()) {
            const std::string a(row.at("activity_30d").as_string());
            EXPECT_TRUE(a[0] == '+' || a[0] == '-') << a;
        }
    }
    EXPECT_EQ(types, (std::set<std::string>{"Company", "ETF", "Government", "Private"}));
    EXPECT_GT(total, 2e6);
    EXPECT_LT(total, 5e6);

    const auto dashboard = parse(f.call("get-btc-dashboard-data"));
    EXPECT_EQ(dashboard.at("source"), "demo");
    const double price = number_at(dashboard, "price");
    const auto& top = dashboard.at("treasuries").as_array();
    ASSERT_EQ(top.size(), 20u);
    for (std::size_t i = 0; i < top.size(); ++i)
        EXPECT_NEAR(number_at(top[i], "current_value"), number_at(rows[i], "total_btc") * price, 1e-3);
    for (const char* k : {"etfInflows", "whaleAlerts", "monthlyReturns"})
        EXPECT_FALSE(dashboard.at(k).as_array().empty()) << k;
    EXPECT_LE(dashboard.at("whaleAlerts").as_array().size(), 10u);
    EXPECT_TRUE(finite_at(dashboard, "macroCycle.latestClose"));
    EXPECT_TRUE(finite_at(dashboard, "macroCycle.ma50"));
    // Newest year first, months in order within a year.
    const auto& months = dashboard.at("monthlyReturns").as_array();
    EXPECT_EQ(months.front().at("year"), 2026);
    EXPECT_EQ(months.front().at("month"), 1);
    EXPECT_EQ(months.back().at("year"), 2012);
}

// Weekly klines paged from 2017 as the cycle card's last fallback pages them: each page starts
// at the last close time + 1, weeks open on Mondays and close 1 ms before the next opens, the
// last page ends with the week in progress, and past it the exchange answers an empty page.
// The weeks are those of the cycle function.
TEST(DemoExchangeKlines, WeeklyPagesAdvanceToThePresentAndAgreeWithTheCycleSeries) {
    MarketFixture f;
    Exchange ex(f);
    const market::TimeMs now = market_test_time();
    std::vector<json::value> weeks;
    market::TimeMs start = day_start(2017, 8, 1);
    for (int page = 0; page < 20; ++page) {
        const auto klines =
            ex.get("/api/v3/klines?symbol=BTCUSDT&interval=1w&limit=100&startTime=" + std::to_string(start));
        if (klines.as_array().empty()) break;
        EXPECT_GE(klines.at(0).at(0).as_int64(), start);
        for (const auto& k : klines.as_array()) weeks.push_back(k);
        start = klines.as_array().back().at(6).as_int64() + 1;
    }
    ASSERT_GT(weeks.size(), 400u);
    EXPECT_EQ(weeks.front().at(0).as_int64(), day_start(2017, 8, 7));  // the first Monday from the start
    for (std::size_t i = 0; i < weeks.size(); ++i) {
        const market::TimeMs open = weeks[i].at(0).as_int64();
        ASSERT_EQ((open / day_ms + 3) % 7, 0) << open;
        ASSERT_EQ(weeks[i].at(6).as_int64(), open + week_ms - 1);
        if (i > 0) {
            ASSERT_EQ(open, weeks[i - 1].at(6).as_int64() + 1);
        }
    }
    EXPECT_LE(weeks.back().at(0).as_int64(), now);
    EXPECT_GT(weeks.back().at(6).as_int64(), now);
    EXPECT_TRUE(ex.get("/api/v3/klines?symbol=BTCUSDT&interval=1w&limit=100&startTime=" + std::to_string(start))
                    .as_array()
                    .empty());

    const auto ticker = ex.get("/api/v3/ticker/24hr?symbol=BTCUSDT");
    EXPECT_NEAR(text_number(weeks.back().at(4)), text_number(ticker.at("lastPrice")), 0.051);
    const auto cycle = parse(f.call("fetch-btc-macro-cycle"));
    std::map<market::TimeMs, double> closes;
    for (const auto& r : cycle.at("data").as_array()) closes[r.at("timestamp").as_int64()] = number_at(r, "close");
    for (const auto& k : weeks) {
        ASSERT_TRUE(closes.contains(k.at(0).as_int64()));
        EXPECT_NEAR(closes[k.at(0).as_int64()], text_number(k.at(4)), 0.051);
    }
}

// The window rules on other intervals: from startTime (the first open at or after it), back
// from endTime, never before the exchange's first day, never past the bar in progress; a
// window that makes no sense is refused.
TEST(DemoExchangeKlines, WindowsFollowStartAndEndTimes) {
    MarketFixture f;
    Exchange ex(f);
    const market::TimeMs now = market_test_time();
    const auto opens = [&](const std::string& query) {
        std::vector<market::TimeMs> out;
        const auto klines = ex.get("/api/v3/klines?symbol=BTCUSDT&" + query);
        for (const auto& k : klines.as_array()) out.push_back(k.at(0).as_int64());
        return out;
    };
    const market::TimeMs day = day_start(2020, 3, 12);
    struct Case {
        std::string query;
        std::vector<market::TimeMs> expected;
    };
    const Case cases[] = {
        {"interval=1d&limit=3&startTime=" + std::to_string(day), {day, day + day_ms, day + 2 * day_ms}},
        {"interval=1d&limit=2&startTime=" + std::to_string(day + 1), {day + day_ms, day + 2 * day_ms}},
        {"interval=1d&limit=2&endTime=" + std::to_string(day + 5), {day - day_ms, day}},
        {"interval=1d&limit=5&startTime=" + std::to_string(day) + "&endTime=" + std::to_string(day + day_ms),
         {day, day + day_ms}},
        {"interval=1w&limit=2&startTime=0", {day_start(2012, 1, 2), day_start(2012, 1, 9)}},
        {"interval=4h&limit=3&startTime=" + std::to_string(day + 1),
         {day + 4 * hour_ms, day + 8 * hour_ms, day + 12 * hour_ms}},
        {"interval=1h&limit=5&startTime=" + std::to_string(now - hour_ms), {now - hour_ms, now}},  // now: on the hour
        {"interval=1h&limit=5&startTime=" + std::to_string(now - hour_ms + 1), {now}},
        {"interval=1d&limit=5&startTime=" + std::to_string(now + day_ms), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(opens(c.query), c.expected) << c.query;

    // A daily bar of 2020 is the world's candle of that day.
    const auto& w = f.demo().world();
    const auto candle = w.daily_candles(*w.find("BTCUSDT"), date::sys_days{date::days{day / day_ms}}, day + day_ms / 2);
    const auto k = ex.get("/api/v3/klines?symbol=BTCUSDT&interval=1d&limit=1&startTime=" + std::to_string(day));
    EXPECT_NEAR(text_number(k.at(0).at(1)), candle.front().open, 0.051);

    for (const char* bad : {"interval=1d&startTime=abc", "interval=1d&startTime=200&endTime=100"}) {
        const auto r = ex.http.get(std::string("/api/v3/klines?symbol=BTCUSDT&") + bad);
        EXPECT_EQ(r.status, 400) << bad;
    }
}

// The demo's timer keeps the history table filled and tells a new reading on "crypto:sentiment"
// on every round, without any call.
TEST(BitcoinFunctions, TheDemoTimerFillsTheHistoryAndTellsTheSentiment) {
    MarketFixture f({.table_refresh = 100ms, .channel_period = 60'000ms}, MarketFixture::Publisher::on);
    Listener l(f, "realtime:crypto:sentiment");
    ASSERT_TRUE(l.loop.run_until([&] { return l.broadcasts("btc_sentiment_update").size() >= 2; }, 30s));
    const auto told = l.broadcasts("btc_sentiment_update").front();
    const auto value = told.at("fearGreedIndex").as_int64();
    EXPECT_TRUE(value >= 0 && value <= 100);
    EXPECT_EQ(told.at("timestamp"), "2026-03-10T15:00:00.000Z");

    const auto rows = parse(f.backend().call("GET", "/rest/v1/btc_price_history?select=date", {}, f.token()));
    EXPECT_EQ(rows.as_array().size(), 730u);
    const auto cached = parse(f.call("fetch-btc-sentiment"));
    EXPECT_EQ(cached.at("source"), "cache");
    EXPECT_EQ(cached.at("data").at("latest").at("fear_greed_index"), value);
}

// The news card's fields, next to the wire's names the breaking-news ticker reads.
TEST(BitcoinFunctions, NewsCarriesTheCardsFields) {
    MarketFixture f;
    const auto answer = parse(f.call("fetch-btc-news", {}, false));
    EXPECT_EQ(answer.at("source"), "demo");
    const auto& news = answer.at("news").as_array();
    ASSERT_GE(news.size(), 5u);
    ASSERT_LE(news.size(), 10u);
    for (const auto& n : news) {
        EXPECT_FALSE(n.at("title").as_string().empty());
        EXPECT_EQ(n.at("summary"), n.at("description"));
        EXPECT_EQ(n.at("published_at"), n.at("publishedAt"));
        EXPECT_TRUE(base::parse_iso8601(n.at("published_at").as_string()));
        EXPECT_LE(std::abs(number_at(n, "sentiment")), 1.0);
    }
}
