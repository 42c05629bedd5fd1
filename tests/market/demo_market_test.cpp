/*
 * Tests the demo market by calling its named functions through a MarketFixture, parsing each JSON
 * answer and comparing it with the simulated world that the fixture's DemoMarket exposes. Unless a
 * test moves the clock, that comparison is made at market_test_time(). Field checks use dotted
 * paths in which a numeric segment indexes an array, so "metrics.3.percentChange" also requires at
 * least four metrics. Later tests go past the function answers: they read the market tables the
 * server writes, receive price broadcasts over the realtime websocket, and let the started
 * publisher fill both on its own timers.
 */
#include "market/demo/demo_market.hpp"

#include "backend/realtime.hpp"
#include "market/calendar/trading_calendar.hpp"
#include "market/world/macro.hpp"
#include "market_fixture.hpp"
#include "net/event_loop.hpp"
#include "net/websocket.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace zv;
using namespace zv::testing;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// Shared by every test so that status-200 bodies decode the same way BackendFixture does.
json::value parse(const SimpleResponse& r) { return BackendFixture::json(r); }

// Rounds to cents the way the answers do, so 123.456 becomes 12345.6, then 12346, then 123.46;
// tests compare world values through this rather than with a tolerance.
double rounded(double v) { return std::round(v * 100) / 100; }

}  // namespace

// Every market function answers the fields the pages read, with finite numbers, marked demo.
TEST(DemoMarketFunctions, AnswerEveryFieldTheirReadersUse) {
    // The default fixture answers at the fixed test instant, so every function reads the same
    // world state.
    MarketFixture f;
    // numbers lists paths that must hold finite numbers; present lists paths that need only exist,
    // whatever their type.
    struct Case {
        const char* name;
        const char* body;
        std::vector<const char*> numbers;
        std::vector<const char*> present;
    };
    // Each index in a path sets a minimum length. For example, "indicators.0.history.29.value"
    // needs at least thirty history points, and "stressHistory.59.stress" needs sixty.
    const Case cases[] = {
        {"get-macro-data",
         R"({"type":"liquidity"})",
         {"liquidityScore", "metrics.0.value", "metrics.0.change", "metrics.0.percentChange",
          "metrics.3.percentChange"},
         {"regime", "metrics.0.key", "metrics.0.label", "lastUpdated", "fromCache"}},
        {"get-macro-data",
         "",
         {"totalScore", "indicators.0.currentValue", "indicators.0.change", "indicators.0.changePercent",
          "indicators.0.history.29.value"},
         {"regime", "indicators.0.indicator", "indicators.0.trend", "indicators.0.signal", "fromCache", "stale",
          "lastUpdated"}},
        {"fetch-fred-rates",
         "",
         {"data.metrics.spread2Y10Y", "data.metrics.realYield10Y", "data.metrics.termPremium", "data.metrics.moveIndex",
          "data.metrics.stressLevel", "data.yieldCurve.0.yield", "data.yieldCurve.7.months",
          "data.historicalSpread.11.spread"},
         {"data.metrics.warning", "data.yieldCurve.4.maturity", "data.historicalSpread.0.date"}},
        {"fetch-fred-dollar",
         "",
         {"dollarScore", "fxInputs.0.value", "fxInputs.0.change", "trendData.29.dxy"},
         {"fxInputs.0.label", "regime"}},
        {"fetch-macro-risk-score",
         "",
         {"riskScore", "dxyProxy", "dxyProxyChange", "components.dollarStrength.score", "components.liquidity.weight",
          "stats.audjpy.value", "stats.basisSwap.change24h", "stats.emBasket.value", "stats.usdjpy.value",
          "trendData.29.dxyProxy"},
         {"regime", "components.growthRisk.label", "trendData.0.day", "trendData.0.date", "lastUpdated", "fromCache"}},
        {"fetch-fred-energy",
         "",
         {"oil.price", "oil.change", "oil.volatility", "natGas.price", "natGas.change", "shipping.index",
          "shipping.change", "inflationImpulse", "supplyShockProb", "oilHistory.0.price", "oilHistory.0.volatility"},
         {"supplyRisk.level", "supplyRisk.flags", "oilHistory.0.date", "fromCache"}},
        {"fetch-fred-credit",
         "",
         {"hySpread", "igSpread", "sofrOis", "bankCds", "regionalBankIndex", "regionalBankChange", "repoStress",
          "financialStressIndex", "stressHistory.59.stress"},
         {"systemicRisk", "stressHistory.0.date", "fromCache"}},
        {"fetch-fmp-breadth",
         "",
         {"above50MA", "above200MA", "advanceDecline", "ewCapDivergence", "breadthScore", "sectorData.7.participation",
          "breadthHistory.0.score", "breadthHistory.0.ma50"},
         {"bullConfidence", "sectorData.0.sector", "sectorData.0.trend", "breadthHistory.0.date", "fromCache"}},
        {"fetch-fred-volatility",
         "",
         {"vix", "vixChange", "vvix", "skew", "correlation", "tailRiskProb", "vixHistory.29.vix", "vixHistory.29.vvix"},
         {"regime", "vixHistory.0.date", "fromCache"}},
        {"fetch-market-psychology",
         "",
         {"fearGreedIndex", "vixLevel", "marketBreadth", "sentimentScore"},
         {"marketRegime", "volatilityRegime", "isRealtime", "fearGreedLabel"}},
        {"fetch-global-insider-trades",
         R"({"page":0,"limit":50})",
         {"trades.0.totalValue", "trades.0.shares", "trades.0.pricePerShare"},
         {"trades.0.symbol", "trades.0.transactionType", "trades.0.transactionDate", "trades.0.insiderName",
          "trades.0.relationship", "trades.0.filingDate", "cached", "fetchedAt"}},
        {"get-congress-trades",
         "",
         {},
         {"trades.0.symbol", "trades.0.amount", "trades.0.office", "trades.0.representativeName",
          "trades.0.transactionType", "trades.0.transactionDate", "trades.0.reportedDate", "trades.0.assetDescription",
          "fetchedAt"}},
    };
    for (const auto& c : cases) {
        // The body is part of the trace because get-macro-data appears twice and the name alone
        // would not tell the cases apart.
        SCOPED_TRACE(std::string(c.name) + " " + c.body);
        const auto r = f.call(c.name, c.body);
        // ASSERT ends the whole test here, because parsing an error body for the field checks
        // would only add noise.
        ASSERT_EQ(r.status, 200) << r.body;
        const auto v = parse(r);
        // Every answer must say it is demo data, even where the field lists below say nothing of a
        // source.
        EXPECT_EQ(v.at("source"), "demo");
        for (const char* p : c.numbers) EXPECT_TRUE(finite_at(v, p));
        // at_path yields nullptr for a missing path, so this checks only that the field is there,
        // not its value.
        for (const char* p : c.present) EXPECT_NE(at_path(v, p), nullptr) << p;
    }
}

// Each listed score must lie in the closed range 0 to 100, and the insider function must honour
// its page limit.
TEST(DemoMarketFunctions, ScoresStayOnTheirScales) {
    MarketFixture f;
    struct Case {
        const char* name;
        const char* body;
        const char* path;
    };
    // Every case here is a score the pages draw on a 0–100 scale; rates and credit use their
    // stress figure as that score.
    const Case cases[] = {{"get-macro-data", R"({"type":"liquidity"})", "liquidityScore"},
                          {"fetch-fred-rates", "", "data.metrics.stressLevel"},
                          {"fetch-fred-dollar", "", "dollarScore"},
                          {"fetch-macro-risk-score", "", "riskScore"},
                          {"fetch-fred-energy", "", "inflationImpulse"},
                          {"fetch-fred-credit", "", "financialStressIndex"},
                          {"fetch-fmp-breadth", "", "breadthScore"},
                          {"fetch-market-psychology", "", "fearGreedIndex"}};
    for (const auto& c : cases) {
        // number_at reads the path as a double; a missing field would fail here rather than in the
        // range checks.
        const double v = number_at(parse(f.call(c.name, c.body)), c.path);
        EXPECT_GE(v, 0) << c.name;
        EXPECT_LE(v, 100) << c.name;
    }
    const auto insiders = parse(f.call("fetch-global-insider-trades", R"({"page":0,"limit":5})"));
    // A limit of 5 must give exactly 5 trades, so the demo list has at least that many to hand
    // out.
    EXPECT_EQ(insiders.at("trades").as_array().size(), 5u);
}

// The breadth answer is the world's breadth at that instant, for the market and each sector,
// the first call of the day and the later ones alike (which read the day's kept closes).
TEST(DemoMarketFunctions, BreadthIsTheWorldsBreadthOnEveryCall) {
    MarketFixture f;
    const auto& world = f.demo().world();
    const auto now = market_test_time();
    // This is the reference computed straight from the world at the same instant the fixture's
    // clock reports.
    const auto whole = market::breadth(world, now);
    // The answer gives the whole-market percentages to one decimal, so 63.27 becomes 632.7, then
    // 633, then 63.3 before comparing.
    const auto round1 = [](double v) { return std::round(v * 10) / 10; };
    // Maps the short labels the answer uses to the sector names the world's breadth function
    // takes.
    const std::pair<const char*, const char*> sectors[] = {{"Tech", "Technology"}, {"Energy", "Energy"}, {"Utils", "Utilities"}};
    // Two passes: the first call of the day builds the closes, and the second reads them back, so
    // both paths must match the world.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const auto v = parse(f.call("fetch-fmp-breadth"));
        EXPECT_EQ(number_at(v, "above50MA"), round1(whole.above_50));
        EXPECT_EQ(number_at(v, "above200MA"), round1(whole.above_200));
        // The divergence is equal-weight return minus cap-weight return, rounded to cents like
        // other money-scale values.
        EXPECT_EQ(number_at(v, "ewCapDivergence"), rounded(whole.equal_weight_return - whole.cap_weight_return));
        for (const auto& row : v.at("sectorData").as_array()) {
            for (const auto& [label, sector] : sectors) {
                if (row.at("sector").as_string() != label) continue;
                // Sector participation is rounded to a whole number, unlike the one-decimal
                // market-wide figures.
                EXPECT_EQ(row.at("participation").to_number<double>(),
                          std::round(market::breadth(world, now, sector).above_50))
                    << label;
            }
        }
    }
}

// The dollar risk barometer reads the same world as the dollar series: its dollar-strength
// component is the dollar series' score, its proxy the reciprocal of that answer's EUR/USD,
// the trend ends at the proxy, and the regime is the score's band.
TEST(DemoMarketFunctions, DollarRiskAgreesWithTheDollarSeries) {
    MarketFixture f;
    const auto risk = parse(f.call("fetch-macro-risk-score"));
    const auto dollar = parse(f.call("fetch-fred-dollar"));
    // The tolerance of 1 allows for the two answers rounding the same score separately.
    EXPECT_NEAR(number_at(risk, "components.dollarStrength.score"), number_at(dollar, "dollarScore"), 1);
    // fxInputs.1 is the EUR/USD input, so a value of 1.08 would give a proxy of about 0.9259; 1e-3
    // covers the rounding of both.
    EXPECT_NEAR(number_at(risk, "dxyProxy"), 1 / number_at(dollar, "fxInputs.1.value"), 1e-3);
    // The thirtieth and last trend point must land on today's proxy, so the series ends at the
    // instant answered.
    EXPECT_NEAR(number_at(risk, "trendData.29.dxyProxy"), number_at(risk, "dxyProxy"), 1e-3);
    double weights = 0, weighted = 0;
    // Weights are percentages, so weight × score / 100 summed over components rebuilds the
    // headline score.
    for (const auto& [key, c] : risk.at("components").as_object()) {
        weights += c.at("weight").to_number<double>();
        weighted += c.at("weight").to_number<double>() * c.at("score").to_number<double>() / 100;
    }
    // Exact equality holds only if the component weights are whole numbers that add up to 100.
    EXPECT_EQ(weights, 100);
    const double score = number_at(risk, "riskScore");
    EXPECT_NEAR(score, weighted, 2);  // the components are rounded for display
    const std::string regime(risk.at("regime").as_string());
    // Bands are inclusive at both edges: 71 is stress, 30 is growth, and anything from 31 to 70 is
    // neutral.
    EXPECT_EQ(regime, score >= 71 ? "stress" : score <= 30 ? "growth" : "neutral");
}

// The function's quote is the world's quote at that instant; candles come newest first and
// well formed; the company record has the stored columns.
TEST(DemoMarketFunctions, FinancialDataIsTheWorldAtThatInstant) {
    MarketFixture f;
    const auto& world = f.demo().world();
    // Covers an equity, an ETF, a sector fund, a caret index, a crypto pair, a lowercase alias and
    // a dotted class share; each must resolve.
    for (const char* symbol : {"AAPL", "SPY", "XLK", "^GSPC", "BTCUSDT", "btc", "BRK.B"}) {
        SCOPED_TRACE(symbol);
        const auto r =
            f.call("api-financial-data", json::serialize(json::object{{"symbol", symbol}, {"forceRefresh", true}}));
        ASSERT_EQ(r.status, 200) << r.body;
        const auto v = parse(r);
        EXPECT_EQ(v.at("source"), "demo");
        for (const char* p : {"stockPrice.price", "stockPrice.change", "stockPrice.change_percent", "stockPrice.volume",
                              "companyData.fifty_two_week_high", "companyData.fifty_two_week_low", "companyData.beta",
                              "historicalData.0.open_price", "historicalData.0.close_price", "historicalData.0.volume"})
            EXPECT_TRUE(finite_at(v, p));
        for (const char* p : {"stockPrice.symbol", "stockPrice.updated_at", "companyData.name", "companyData.sector",
                              "companyData.exchange", "companyData.description", "historicalData.0.date",
                              "news.0.title", "isLive", "cached"})
            EXPECT_NE(at_path(v, p), nullptr) << p;
        const auto& history = v.at("historicalData").as_array();
        // With no days field the answer carries a long history, and more than 400 candles must
        // come back.
        ASSERT_GT(history.size(), 400u);
        for (std::size_t i = 1; i < history.size(); ++i)
            ASSERT_GT(history[i - 1].at("date").as_string(), history[i].at("date").as_string());
        for (const auto& k : history) {
            const double lo = k.at("low_price").to_number<double>(), hi = k.at("high_price").to_number<double>();
            // Each candle must be well formed: the low is no higher than open and close, and the
            // high is no lower than either.
            ASSERT_LE(lo, std::min(k.at("open_price").to_number<double>(), k.at("close_price").to_number<double>()));
            ASSERT_GE(hi, std::max(k.at("open_price").to_number<double>(), k.at("close_price").to_number<double>()));
        }
    }
    // Same instant, same number: the answer's price is the world's quote (rounded to cents).
    const auto v = parse(f.call("api-financial-data", R"({"symbol":"aapl","forceRefresh":false})"));
    const auto q = world.quote(*world.find("AAPL"), market_test_time());
    EXPECT_DOUBLE_EQ(number_at(v, "stockPrice.price"), rounded(q.price));
    // The newest candle closes at the current quote, so the day in progress is part of the
    // history.
    EXPECT_DOUBLE_EQ(number_at(v, "historicalData.0.close_price"), rounded(q.price));
    EXPECT_EQ(at_path(v, "stockPrice.symbol")->as_string(), "AAPL");
    EXPECT_EQ(at_path(v, "isLive")->as_bool(), true);

    const auto unknown = parse(f.call("api-financial-data", R"({"symbol":"ZZZZ"})"));
    // An unknown but well-formed symbol gets a 200 with null sections, not an error status.
    EXPECT_TRUE(unknown.at("stockPrice").is_null());
    EXPECT_TRUE(unknown.at("companyData").is_null());
    // A symbol with characters outside the accepted set, or no symbol at all, is refused with 400
    // before any lookup.
    EXPECT_EQ(f.call("api-financial-data", R"({"symbol":"A;DROP TABLE"})").status, 400);
    EXPECT_EQ(f.call("api-financial-data", R"({})").status, 400);
}

// A symbol's history is made once a day and kept: later answers, the same day and the next,
// are still exactly the world's candles at their instant (the day in progress included).
TEST(DemoMarketFunctions, FinancialDataHistoryKeptAcrossCallsIsTheWorlds) {
    // A mutable clock: the fixture's now lambda captures this variable by reference, so assigning
    // it moves the fixture's time.
    market::TimeMs now = market_test_time();
    MarketFixture f({.now = [&now] { return now; }});
    const auto& world = f.demo().world();
    const auto* aapl = world.find("AAPL");
    ASSERT_NE(aapl, nullptr);
    // One hour in milliseconds; the instants below step by 1, 6 and 24 of these from the test
    // instant.
    constexpr market::TimeMs hour = 3'600'000;
    const struct {
        const char* name;
        market::TimeMs at;
    } instants[] = {{"first call", market_test_time()},
                    {"an hour on, same day", market_test_time() + hour},
                    {"after the close", market_test_time() + 6 * hour},
                    {"the next day's session", market_test_time() + 24 * hour}};
    for (const auto& c : instants) {
        SCOPED_TRACE(c.name);
        now = c.at;
        // days:60 bounds the history so it can be compared candle for candle with the world's own
        // range.
        const auto v = parse(f.call("api-financial-data", R"({"symbol":"AAPL","days":60})"));
        const auto& history = v.at("historicalData").as_array();
        // Whole days since the epoch drop the time of day; sixty days are then taken off to get
        // the first day the world is asked for.
        const auto first = date::sys_days{date::days{now / 86'400'000}} - date::days{60};
        const auto expected = world.daily_candles(*aapl, first, now);
        // The world returns only trading days in the range, so this count also checks that the
        // answer skipped the same days.
        ASSERT_EQ(history.size(), expected.size());
        // Newest first in the answer, oldest first from the world.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Reverses the index so answer row i from the end pairs with world candle i from the
            // start.
            const auto& k = history[history.size() - 1 - i];
            ASSERT_EQ(k.at("date").as_string(), date::format("%F", expected[i].day)) << i;
            ASSERT_DOUBLE_EQ(number_at(k, "close_price"), rounded(expected[i].close)) << i;
            ASSERT_DOUBLE_EQ(number_at(k, "high_price"), rounded(expected[i].high)) << i;
            // Volume is compared unrounded, so the kept history must carry the world's exact
            // figure.
            ASSERT_DOUBLE_EQ(number_at(k, "volume"), expected[i].volume) << i;
        }
    }
}

// Stock news must be the newest demo headlines, never later than the test instant and at most
// four, and crypto news must use its own field names.
TEST(DemoMarketFunctions, NewsIsTheNewestHeadlinesMarkedDemo) {
    MarketFixture f;
    // The false argument is the one that makes get-fmp-config answer 401 below, so news answers a
    // caller without a token.
    const auto v = parse(f.call("fetch-stock-news", R"({"symbol":"msft"})", false));
    EXPECT_EQ(v.at("source"), "demo");
    const auto& items = v.at("items").as_array();
    ASSERT_FALSE(items.empty());
    ASSERT_LE(items.size(), 4u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& n = items[i].as_object();
        EXPECT_FALSE(n.at("title").as_string().empty());
        EXPECT_EQ(n.at("url"), "") << "no article behind a simulated headline";
        const auto at = zv::base::parse_iso8601(n.at("published_at").as_string());
        ASSERT_TRUE(at);
        // No headline may be dated after the test instant, so the demo never shows news from the
        // future.
        EXPECT_LE(at->time_since_epoch().count(), market_test_time());
        // String order stands in for time order, which holds for timestamps written in the same
        // ISO form.
        if (i > 0) EXPECT_GE(items[i - 1].at("published_at").as_string(), n.at("published_at").as_string());
    }
    // An unknown but well-formed symbol gives an empty list rather than an error.
    EXPECT_TRUE(parse(f.call("fetch-stock-news", R"({"symbol":"ZZZZ"})", false)).at("items").as_array().empty());

    // Bitcoin's, in the crypto function's own field names.
    const auto btc = parse(f.call("fetch-btc-news", "", false));
    EXPECT_EQ(btc.at("source"), "demo");
    ASSERT_FALSE(btc.at("news").as_array().empty());
    const auto& first = btc.at("news").as_array().front().as_object();
    EXPECT_FALSE(first.at("title").as_string().empty());
    EXPECT_TRUE(zv::base::parse_iso8601(first.at("publishedAt").as_string()));
    EXPECT_EQ(first.at("source").at("title"), "Zorvane Demo Wire");
    EXPECT_EQ(f.call("fetch-stock-news", R"({"symbol":"A;DROP TABLE"})", false).status, 400);
    EXPECT_EQ(f.call("fetch-stock-news", R"({})", false).status, 400);
}

TEST(DemoMarketFunctions, QuoteStreamConfigNeedsASignedInCaller) {
    MarketFixture f;
    const auto anonymous = f.call("get-fmp-config", "", false);
    EXPECT_EQ(anonymous.status, 401);
    // The refusal body must not contain the key field at all, not even an empty one.
    EXPECT_EQ(parse(anonymous).as_object().count("apiKey"), 0u);
    const auto v = parse(f.call("get-fmp-config"));
    EXPECT_EQ(v.at("apiKey"), "demo");
    // With no user stream set, the answer points at the demo market's own quote stream endpoint.
    EXPECT_EQ(v.at("wsEndpoint").as_string(), f.demo().addresses().quote_stream);
    EXPECT_EQ(v.at("source"), "demo");
}

TEST(DemoMarketFunctions, QuoteStreamConfigHandsOutOnlyTheUsersOwnStream) {
    // start_endpoints false keeps the fixture from starting the demo's own stream, so the answer
    // can come only from the configured one.
    MarketFixture configured(
        {.quote_stream = {.url = "wss://quotes.example.com", .key = "user-key"}, .start_endpoints = false});
    const auto v = parse(configured.call("get-fmp-config"));
    EXPECT_EQ(v.at("wsEndpoint"), "wss://quotes.example.com");
    EXPECT_EQ(v.at("apiKey"), "user-key");

    MarketFixture keyless({.quote_stream = {.url = "wss://quotes.example.com"}, .start_endpoints = false});
    // A stream set without a key gives a null apiKey rather than the string "demo".
    EXPECT_TRUE(parse(keyless.call("get-fmp-config")).at("apiKey").is_null());

    // An unsafe address from elsewhere than the settings file is refused at start too.
    backend::Backend unused({.data_dir = configured.backend().dir() / "unused"});
    market::DemoMarket plain_text(
        unused,
        {.quote_stream = {.url = "ws://quotes.example.com"}, .start_endpoints = false, .start_publisher = false});
    // start() must fail for a plain ws address to a remote host, even though it was passed in code
    // rather than read from settings.
    EXPECT_FALSE(plain_text.start());

    struct Case {
        const char* url;
        bool ok;
    };
    // Per these cases, wss is accepted for any host, plain ws only for loopback names and
    // addresses, and other schemes or text are refused.
    for (const auto& c :
         {Case{"wss://quotes.example.com/v1", true}, Case{"ws://127.0.0.1:9000", true},
          Case{"ws://localhost:9000", true}, Case{"ws://[::1]:9000", true}, Case{"ws://quotes.example.com", false},
          Case{"https://quotes.example.com", false}, Case{"not a url", false}})
        EXPECT_EQ(static_cast<bool>(market::check_quote_stream_address(c.url)), c.ok) << c.url;
}

// The server writes the market tables; signed-in users read them, nobody else writes them.
TEST(DemoMarketTables, WrittenByTheServerReadBySignedInUsers) {
    MarketFixture f;
    const auto now = market_test_time();
    // run_on_loop runs the write on the server's own loop with its context, the only place where
    // table writes are allowed here.
    f.server().run_on_loop([&](backend::BackendContext& ctx) {
        // 120 days of history are written, which is more than the 90 rows the query below fetches.
        auto r = market::DemoMarket::write_tables(ctx, f.demo().world(), now, 120);
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
    });
    const auto& token = f.token();
    // The REST filter symbol=eq.AAPL must match exactly one company row, read with a signed-in
    // user's token.
    const auto company = f.backend().call("GET", "/rest/v1/company_data?symbol=eq.AAPL", {}, token);
    ASSERT_EQ(company.status, 200) << company.body;
    const auto rows = parse(company).as_array();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("name"), "Apple Inc.");
    EXPECT_EQ(rows[0].at("exchange"), "NASDAQ");
    EXPECT_TRUE(finite_at(rows[0], "market_cap"));

    const auto history =
        f.backend().call("GET", "/rest/v1/historical_prices?symbol=eq.AAPL&order=date.desc&limit=90", {}, token);
    ASSERT_EQ(history.status, 200) << history.body;
    const auto candles = parse(history).as_array();
    std::size_t trading_days = 0;  // from 120 days before 2026-03-10 to that day
    {
        using namespace date;
        const sys_days last{2026_y / March / 10};
        // is_trading_day is added as 0 or 1, so this counts the trading days in the 121 calendar
        // days the write covers.
        for (auto d = last - days{120}; d <= last; d += days{1}) trading_days += market::is_trading_day(d);
    }
    // The query's limit of 90 caps the count, so whichever is smaller of the trading days and 90
    // is expected.
    ASSERT_EQ(candles.size(), std::min<std::size_t>(trading_days, 90));
    const auto q = f.demo().world().quote(*f.demo().world().find("AAPL"), now);
    EXPECT_EQ(candles[0].at("date"), "2026-03-10");
    // Today's row closes at the live quote, the same number the functions and broadcasts give.
    EXPECT_DOUBLE_EQ(number_at(candles[0], "close_price"), rounded(q.price));

    const auto price = parse(f.backend().call("GET", "/rest/v1/stock_prices?symbol=eq.SPY", {}, token));
    ASSERT_EQ(price.as_array().size(), 1u);
    // stock_prices is stamped with the write instant in ISO form with milliseconds.
    EXPECT_EQ(price.as_array()[0].at("updated_at"), "2026-03-10T15:00:00.000Z");

    // Not for anonymous readers, not writable by users.
    const auto anonymous = f.backend().call("GET", "/rest/v1/company_data?symbol=eq.AAPL");
    // Any status of 400 or more counts as a refusal, whichever code the backend picks.
    EXPECT_GE(anonymous.status, 400);
    const auto insert = f.backend().call("POST", "/rest/v1/historical_prices",
                                         R"({"symbol":"AAPL","date":"2030-01-01","close_price":1})", token);
    EXPECT_GE(insert.status, 400);
    const auto update = f.backend().call("PATCH", "/rest/v1/company_data?symbol=eq.AAPL", R"({"name":"x"})", token);
    EXPECT_GE(update.status, 400);
}

// Price channels: compact "b" events on "prices:stocks" during the session, nothing for
// equities on a weekend while currencies also rest.
TEST(DemoMarketChannels, BroadcastCompactRecordsDuringMarketHours) {
    MarketFixture f;
    net::EventLoop loop;
    net::WebSocketClient ws(loop);
    std::vector<json::object> inbox;
    bool open = false;
    // The websocket needs the anon key and protocol version in the query; joining a channel below
    // also needs a user token.
    ws.connect("ws://127.0.0.1:" + std::to_string(f.server().port()) +
                   "/realtime/v1/websocket?apikey=" + f.server().anon_key() + "&vsn=1.0.0",
               {.on_open = [&] { open = true; },
                .on_message = [&](std::string_view m) { inbox.push_back(json::parse(m).as_object()); }});
    ASSERT_TRUE(loop.run_until([&] { return open; }, 10s));
    ws.send(json::serialize(
        json::object{{"topic", "realtime:prices:stocks"},
                     {"event", "phx_join"},
                     {"payload", {{"config", {{"broadcast", {{"self", false}}}}}, {"access_token", f.token()}}},
                     {"ref", "1"}}));
    // The first frame is the join reply; broadcasting before it could arrive before the
    // subscription exists.
    ASSERT_TRUE(loop.run_until([&] { return !inbox.empty(); }, 10s));

    const auto& world = f.demo().world();
    std::size_t sent = 0;
    f.server().run_on_loop([&](backend::BackendContext& ctx) {
        // broadcast_prices returns how many messages it sent, which the Saturday check below needs
        // to be 0.
        sent = market::DemoMarket::broadcast_prices(ctx, world, market_test_time());
    });
    EXPECT_GE(sent, 1u);
    ASSERT_TRUE(loop.run_until(
        [&] {
            return std::any_of(inbox.begin(), inbox.end(), [](const auto& m) { return m.at("event") == "broadcast"; });
        },
        10s));
    const auto it =
        std::find_if(inbox.begin(), inbox.end(), [](const auto& m) { return m.at("event") == "broadcast"; });
    const auto& payload = it->at("payload").as_object();
    // The outer broadcast carries an inner event "b" whose payload holds records under "d" and the
    // instant under "t".
    EXPECT_EQ(payload.at("event"), "b");
    const auto& records = payload.at("payload").at("d").as_array();
    // More than 150 records means every listed stock goes out in one message, not a few sample
    // symbols.
    ASSERT_GT(records.size(), 150u);
    const auto aapl = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.at("s") == "AAPL"; });
    ASSERT_NE(aapl, records.end());
    const auto q = world.quote(*world.find("AAPL"), market_test_time());
    EXPECT_DOUBLE_EQ(aapl->at("p").to_number<double>(), rounded(q.price));
    // Single-letter keys keep each record small: p for price, c for change, cp for change percent,
    // v for volume, h for high, l for low.
    for (const char* k : {"c", "cp", "v", "h", "l"}) EXPECT_TRUE(finite_at(*aapl, k)) << k;
    EXPECT_EQ(aapl->at("n"), "Apple Inc.");
    // t is the broadcast instant in epoch milliseconds, equal to the time passed in.
    EXPECT_EQ(payload.at("payload").at("t").to_number<std::int64_t>(), market_test_time());

    // Saturday: equities and currencies closed, nothing goes out.
    f.server().run_on_loop([&](backend::BackendContext& ctx) {
        sent = market::DemoMarket::broadcast_prices(ctx, world, market_test_time() + 4 * 86'400'000);
    });
    EXPECT_EQ(sent, 0u);
}

// Started with the backend, the publisher writes the tables at once and keeps refreshing
// them, and sends the price channels on its own timer.
TEST(DemoMarketPublisher, WritesTablesAndBroadcastsOnItsTimers) {
    // Short timers let both the table refresh and the channel sends happen well within the
    // ten-second waits.
    MarketFixture f({.table_refresh = 200ms, .channel_period = 100ms, .history_days = 10},
                    MarketFixture::Publisher::on);
    net::EventLoop loop;
    net::WebSocketClient ws(loop);
    bool open = false, broadcast = false;
    ws.connect("ws://127.0.0.1:" + std::to_string(f.server().port()) +
                   "/realtime/v1/websocket?apikey=" + f.server().anon_key() + "&vsn=1.0.0",
               {.on_open = [&] { open = true; },
                .on_message =
                    [&](std::string_view m) { broadcast = broadcast || json::parse(m).at("event") == "broadcast"; }});
    ASSERT_TRUE(loop.run_until([&] { return open; }, 10s));
    // Joins the forex channel, which the publisher's channel timer must reach with no manual
    // broadcast call in this test.
    ws.send(json::serialize(
        json::object{{"topic", "realtime:prices:forex"},
                     {"event", "phx_join"},
                     {"payload", {{"config", {{"broadcast", {{"self", false}}}}}, {"access_token", f.token()}}},
                     {"ref", "1"}}));
    EXPECT_TRUE(loop.run_until([&] { return broadcast; }, 10s));

    json::value rows;
    // Polls the table until it is filled, because the publisher's first write runs on its own loop
    // at an unknown moment.
    ASSERT_TRUE(loop.run_until(
        [&] {
            rows = parse(
                f.backend().call("GET", "/rest/v1/historical_prices?symbol=eq.BTCUSDT&order=date.desc", {}, f.token()));
            // An error answer can parse to something other than an array, so the type is checked
            // before counting rows.
            return rows.is_array() && rows.as_array().size() >= 11;
        },
        10s));
    EXPECT_EQ(rows.as_array().size(), 11u);  // ten days back and today, every day for crypto
    // Rows come newest first, so the first row is the test instant's day.
    EXPECT_EQ(rows.as_array()[0].at("date"), "2026-03-10");
}
