// The fake vendor endpoints against recorded-shape fixtures of the vendors' formats, with real
// HTTP and WebSocket clients over loopback.
#include "market/demo/demo_market.hpp"

#include "market_fixture.hpp"
#include "net/event_loop.hpp"
#include "net/url.hpp"
#include "net/websocket.hpp"
#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

using namespace zv;
using namespace zv::testing;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// Example records in the vendors' formats. A checked record must have every member of its
// fixture, of the same kind; a text that holds a number in the fixture must hold one too.
constexpr std::string_view futures_ticker_fixture =
    R"({"symbol":"BTCUSDT","priceChange":"-94.99999800","priceChangePercent":"-95.960",
  "weightedAvgPrice":"0.29628482","lastPrice":"4.00000200","lastQty":"200.00000000","openPrice":"99.00000000",
  "highPrice":"100.00000000","lowPrice":"0.10000000","volume":"8913.30000000","quoteVolume":"15.30000000",
  "openTime":1499783499040,"closeTime":1499869899040,"firstId":28385,"lastId":28460,"count":76})";
// Differs from the futures fixture by the previous close and the best bid and ask. A spot ticker
// missing any of these fails, while extra members are allowed.
constexpr std::string_view spot_ticker_fixture =
    R"({"symbol":"BNBBTC","priceChange":"-94.99999800","priceChangePercent":"-95.960",
  "weightedAvgPrice":"0.29628482","prevClosePrice":"0.10002000","lastPrice":"4.00000200","lastQty":"200.00000000",
  "bidPrice":"4.00000000","bidQty":"100.00000000","askPrice":"4.00000200","askQty":"100.00000000","openPrice":"99.00000000",
  "highPrice":"100.00000000","lowPrice":"0.10000000","volume":"8913.30000000","quoteVolume":"15.30000000",
  "openTime":1499783499040,"closeTime":1499869899040,"firstId":28385,"lastId":28460,"count":76})";
// Holds one level per side. has_shape checks every element of an actual list against the fixture's
// first element, so this one row stands for every level.
constexpr std::string_view depth_fixture = R"({"lastUpdateId":1027024,"E":1589436922972,"T":1589436922959,
  "bids":[["4.00000000","431.00000000"]],"asks":[["4.00000200","12.00000000"]]})";
constexpr std::string_view price_fixture = R"({"symbol":"LTCBTC","price":"4.00000200"})";
// Stream events use short keys. Prices stay decimal text and counters and times stay JSON numbers,
// and has_shape keeps those kinds apart.
constexpr std::string_view ticker_event_fixture =
    R"({"e":"24hrTicker","E":123456789,"s":"BTCUSDT","p":"0.0015","P":"250.00",
  "w":"0.0018","c":"0.0025","Q":"10","o":"0.0010","h":"0.0025","l":"0.0010","v":"10000","q":"18","O":0,"C":86400000,
  "F":0,"L":18150,"n":18151})";
constexpr std::string_view depth_event_fixture =
    R"({"e":"depthUpdate","E":1571889248277,"T":1571889248276,"s":"BTCUSDT",
  "U":390497796,"u":390497878,"pu":390497794,"b":[["7403.89","0.002"]],"a":[["7405.96","3.340"]]})";
// The nested object makes has_shape recurse, so its members are reported under paths such as
// $.o.q.
constexpr std::string_view force_order_fixture = R"({"e":"forceOrder","E":1568014460893,"o":{"s":"BTCUSDT","S":"SELL",
  "o":"LIMIT","f":"IOC","q":"0.014","p":"9910","ap":"9910","X":"FILLED","l":"0.014","z":"0.014","T":1568014460893}})";
// Unlike the exchange fixtures, values here are JSON numbers, so has_shape requires numbers, not
// numeric text. The ethereum case removes max_supply from a copy before comparing.
constexpr std::string_view coin_fixture = R"({"id":"bitcoin","symbol":"btc","name":"Bitcoin","market_cap_rank":1,
  "market_data":{"current_price":{"usd":97000.5},"market_cap":{"usd":1.9e12},"circulating_supply":19950000.0,
  "max_supply":21000000.0,"ath":{"usd":126080.0},"ath_change_percentage":{"usd":-23.1},"atl":{"usd":67.81}}})";

// True only when strtod consumes the whole text, so "4.00000200" passes while "4x" and "BTCUSDT"
// fail. The copy gives strtod a NUL-terminated buffer, which a string_view does not promise.
bool numeric_text(std::string_view s) {
    if (s.empty()) return false;
    char* end = nullptr;
    const std::string copy(s);
    std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size();
}

::testing::AssertionResult has_shape(const json::value& actual, const json::value& fixture,
                                     const std::string& where = "$") {
    // Recursive shape comparison whose failure message carries a path such as $.bids[3]. Only
    // members present in the fixture are required, so extra members in actual pass.
    if (fixture.is_object()) {
        if (!actual.is_object()) return ::testing::AssertionFailure() << where << " is not an object";
        for (const auto& [key, value] : fixture.as_object()) {
            const auto* a = actual.as_object().if_contains(key);
            if (!a) return ::testing::AssertionFailure() << where << "." << key << " is missing";
            // The first failing member ends the check, and its message is returned unchanged.
            if (auto r = has_shape(*a, value, where + "." + std::string(key)); !r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (fixture.is_array()) {
        if (!actual.is_array()) return ::testing::AssertionFailure() << where << " is not a list";
        // An empty fixture list accepts any list. An empty actual list passes against any fixture
        // list because the loop below never runs.
        if (fixture.as_array().empty()) return ::testing::AssertionSuccess();
        for (std::size_t i = 0; i < actual.as_array().size(); ++i)
            if (auto r = has_shape(actual.as_array()[i], fixture.as_array()[0], where + "[" + std::to_string(i) + "]");
                !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    if (fixture.is_string()) {
        if (!actual.is_string())
            return ::testing::AssertionFailure() << where << " is not text: " << json::serialize(actual);
        // Fixture text that parses as a number demands numeric text, e.g. a price such as
        // "4.00000200". Other text, such as a symbol, accepts any text.
        if (numeric_text(fixture.as_string()) && !numeric_text(actual.as_string()))
            return ::testing::AssertionFailure() << where << " is not a number as text: " << actual.as_string();
        return ::testing::AssertionSuccess();
    }
    if (fixture.is_number()) {
        if (!actual.is_number())
            return ::testing::AssertionFailure() << where << " is not a number: " << json::serialize(actual);
        // to_number<double> also converts integer members, so one finiteness test covers integers
        // and doubles.
        return std::isfinite(actual.to_number<double>()) ? ::testing::AssertionSuccess()
                                                         : ::testing::AssertionFailure() << where << " is not finite";
    }
    // Fixture kinds not handled above, such as booleans and null, impose no constraint.
    return ::testing::AssertionSuccess();
}

// Reads either decimal text, as the exchange sends, or a JSON number, as the aggregator sends;
// std::stod throws on text that is not a number, which fails the test.
double as_number(const json::value& v) {
    return v.is_string() ? std::stod(std::string(v.as_string())) : v.to_number<double>();
}

// HttpClient is built from a port alone, so only the port of the advertised address is used.
std::uint16_t port_of(const std::string& address) { return net::parse_url(address)->port; }

// Collects a WebSocket's messages while the loop runs.
struct StreamClient {
    net::EventLoop& loop;
    // Holds a reference to loop. It is declared after loop, so loop is bound by the constructor
    // before this initializer runs.
    net::WebSocketClient ws{loop};
    // Each incoming text message parsed as JSON, in arrival order.
    std::vector<json::value> inbox;
    // Set by the callbacks. connect waits on either flag, and the quote test waits on closed after
    // a refused login.
    bool open = false, closed = false;

    explicit StreamClient(net::EventLoop& l) : loop(l) {}
    void connect(const std::string& url) {
        ws.connect(url, {.on_open = [this] { open = true; },
                         .on_message = [this](std::string_view m) { inbox.push_back(json::parse(m)); },
                         .on_close = [this](std::uint16_t, std::string_view) { closed = true; }});
        // Runs the loop until the handshake opens or the socket closes, with a 10 s limit. A
        // failed ASSERT here returns from connect, not from the calling test.
        ASSERT_TRUE(loop.run_until([&] { return open || closed; }, 10s));
        // Tells a refused connection, where closed was set first, apart from an open one.
        ASSERT_TRUE(open) << url;
    }
    // The predicate never holds, so the loop runs for the full duration and the timed-out result
    // is dropped.
    void run_for(std::chrono::milliseconds d) {
        (void)loop.run_until([] { return false; }, d);
    }
    // Keeps envelopes whose stream name ends with suffix; "@ticker" does not match
    // "btcusdt@depth20@100ms". Messages without a stream member, such as quote-stream messages,
    // are skipped.
    std::vector<json::value> of_stream(std::string_view suffix) const {
        std::vector<json::value> out;
        for (const auto& m : inbox)
            if (m.is_object() && m.as_object().contains("stream") &&
                std::string_view(m.at("stream").as_string()).ends_with(suffix))
                out.push_back(m);
        return out;
    }
};

// A demo clock that runs in real time from an instant chosen so that the first seconds of a
// test hold a liquidation.
std::function<market::TimeMs()> running_from(market::TimeMs start) {
    // The returned clock reads start plus the steady milliseconds since running_from was called,
    // e.g. 1500 ms later it reads start + 1500.
    const auto t0 = std::chrono::steady_clock::now();
    return [start, t0] {
        return start +
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    };
}

// Returns the first whole second, counting from market_test_time in 1000 ms steps, in which the
// world reports a BTCUSDT liquidation.
market::TimeMs second_with_liquidation(const market::World& w) {
    const auto& btc = *w.find("BTCUSDT");
    for (market::TimeMs s = market_test_time();; s += 1000)
        if (w.liquidation_in_second(btc, s)) return s;
}

}  // namespace

TEST(DemoExchangeRest, AnswersInTheExchangesFormat) {
    MarketFixture f;
    const auto& w = f.demo().world();
    HttpClient http(port_of(f.demo().addresses().exchange_rest));
    // Each request must answer 200. The body is parsed either way, and a body that is not JSON
    // throws.
    const auto get = [&](const std::string& target) {
        const auto r = http.get(target);
        EXPECT_EQ(r.status, 200) << target << ": " << r.body;
        return json::parse(r.body);
    };
    // The REST answers below are compared with the world at this instant.
    const auto now = market_test_time();

    const auto ticker = get("/fapi/v1/ticker/24hr?symbol=BTCUSDT");
    EXPECT_TRUE(has_shape(ticker, json::parse(futures_ticker_fixture)));
    // The last price must be within 0.1 of the world's price at the same instant, and inside the
    // day's low and high.
    EXPECT_NEAR(as_number(ticker.at("lastPrice")), w.price_at(*w.find("BTCUSDT"), now), 0.1);
    EXPECT_LE(as_number(ticker.at("lowPrice")), as_number(ticker.at("lastPrice")));
    EXPECT_GE(as_number(ticker.at("highPrice")), as_number(ticker.at("lastPrice")));

    const auto depth = get("/fapi/v1/depth?symbol=BTCUSDT&limit=100");
    EXPECT_TRUE(has_shape(depth, json::parse(depth_fixture)));
    // limit=100 must give exactly 100 levels per side; ASSERT, because the line below indexes the
    // first level.
    ASSERT_EQ(depth.at("bids").as_array().size(), 100u);
    ASSERT_EQ(depth.at("asks").as_array().size(), 100u);
    // The best bid must be below the best ask, so the book is not crossed.
    EXPECT_LT(as_number(depth.at("bids").at(0).at(0)), as_number(depth.at("asks").at(0).at(0)));

    const auto prices = get("/api/v3/ticker/price");
    const auto tickers = get("/api/v3/ticker/24hr");
    std::map<std::string, json::value> by_symbol;
    for (const auto& p : prices.as_array()) {
        EXPECT_TRUE(has_shape(p, json::parse(price_fixture)));
        by_symbol[std::string(p.at("symbol").as_string())] = p;
    }
    // The price list must include at least these pairs; more are allowed.
    for (const char* pair : {"BTCUSDT", "ETHUSDT",   "BNBUSDT",  "XRPUSDT",  "ADAUSDT",  "SOLUSDT", "DOGEUSDT",
                             "DOTUSDT", "MATICUSDT", "LTCUSDT",  "AVAXUSDT", "LINKUSDT", "UNIUSDT", "ATOMUSDT",
                             "ETCUSDT", "XLMUSDT",   "NEARUSDT", "APTUSDT",  "FILUSDT",  "ARBUSDT"})
        EXPECT_TRUE(by_symbol.contains(pair)) << pair;
    // The 24h ticker list must cover as many symbols as the price list.
    ASSERT_EQ(tickers.as_array().size(), prices.as_array().size());
    for (const auto& t : tickers.as_array()) EXPECT_TRUE(has_shape(t, json::parse(spot_ticker_fixture)));

    const auto klines = get("/api/v3/klines?symbol=ETHUSDT&interval=1d&limit=365");
    ASSERT_EQ(klines.as_array().size(), 365u);
    std::int64_t previous = 0;
    for (const auto& k : klines.as_array()) {
        const auto& row = k.as_array();
        // Element 0 is the bar's start in ms, and elements 1 to 5 are numeric text. Element 3 may
        // not exceed 1 or 4, and element 2 may not be below them, so 3 and 2 bound the bar from
        // below and above.
        ASSERT_GE(row.size(), 6u);
        ASSERT_TRUE(row[0].is_int64());
        for (std::size_t i = 1; i <= 5; ++i) ASSERT_TRUE(row[i].is_string() && numeric_text(row[i].as_string()));
        ASSERT_LE(as_number(row[3]), std::min(as_number(row[1]), as_number(row[4])));
        ASSERT_GE(as_number(row[2]), std::max(as_number(row[1]), as_number(row[4])));
        // previous is 0 only before the first row, so the first bar has nothing to compare with;
        // later bars start exactly one day (86,400,000 ms) apart.
        if (previous) {
            ASSERT_EQ(row[0].as_int64() - previous, 86'400'000);
        }
        previous = row[0].as_int64();
    }
    // Integer division floors now to midnight UTC, e.g. 1.5 days in ms (129,600,000) gives
    // 86,400,000.
    EXPECT_EQ(previous, now / 86'400'000 * 86'400'000);  // today's bar, in progress

    struct Bad {
        const char* target;
        int status, code;
    };
    // Each bad request must fail with 400 and the listed code in the body: an unknown symbol, a
    // missing symbol, an unsupported limit and an unknown interval.
    for (const auto& b : {Bad{"/fapi/v1/ticker/24hr?symbol=NOPEUSDT", 400, -1121}, Bad{"/fapi/v1/depth", 400, -1102},
                          Bad{"/fapi/v1/depth?symbol=BTCUSDT&limit=7", 400, -1100},
                          Bad{"/api/v3/klines?symbol=BTCUSDT&interval=9x", 400, -1120}}) {
        const auto r = http.get(b.target);
        EXPECT_EQ(r.status, b.status) << b.target;
        EXPECT_EQ(json::parse(r.body).at("code").as_int64(), b.code) << b.target;
    }
}

TEST(DemoCoinAggregator, AnswersTheCoinPath) {
    MarketFixture f;
    HttpClient http(port_of(f.demo().addresses().aggregator));
    // Each id is fetched with the optional sections turned off. The max_supply check below fetches
    // without any query string.
    for (const char* id : {"bitcoin", "ethereum", "matic-network", "avalanche-2", "arbitrum"}) {
        const auto r = http.get(std::string("/api/v3/coins/") + id +
                                "?localization=false&tickers=false&community_data=false&developer_data=false");
        ASSERT_EQ(r.status, 200) << id;
        const auto v = json::parse(r.body);
        auto fixture = json::parse(coin_fixture);
        if (std::string_view(id) == "ethereum")
            fixture.at("market_data").as_object().erase("max_supply");  // ether has none
        EXPECT_TRUE(has_shape(v, fixture)) << id;
        // The all-time high and low must bracket the current price, and the rank starts at 1.
        EXPECT_GE(number_at(v, "market_data.ath.usd"), number_at(v, "market_data.current_price.usd"));
        EXPECT_LE(number_at(v, "market_data.atl.usd"), number_at(v, "market_data.current_price.usd"));
        EXPECT_GE(number_at(v, "market_cap_rank"), 1);
    }
    // Without the query string the coin path still answers, and bitcoin's max supply is exactly 21
    // million.
    EXPECT_EQ(number_at(json::parse(http.get("/api/v3/coins/bitcoin").body), "market_data.max_supply"), 21e6);
    EXPECT_EQ(http.get("/api/v3/coins/no-such-coin").status, 404);
}

// The combined stream: {stream, data} messages with the depth at its 100 ms cadence, the
// ticker, and liquidations; the split public/market addresses carry their own streams.
TEST(DemoExchangeStream, CombinedStreamHoldsItsCadence) {
    // probe is built from DemoOptions' default seed and searched for a liquidation second. The
    // fixture's clock starts at that second, so the @forceOrder stream has an event within the
    // first seconds.
    const market::World probe(market::DemoOptions{}.seed);
    MarketFixture f({.now = running_from(second_with_liquidation(probe))});
    net::EventLoop loop;
    StreamClient c(loop);
    c.connect(f.demo().addresses().exchange_stream +
              "/stream?streams=btcusdt@ticker/btcusdt@depth20@100ms/btcusdt@forceOrder");
    // 2.5 s at a 100 ms cadence gives about 25 depth messages; the bounds of 20 to 27 allow for
    // connection delay and timer jitter.
    c.run_for(2500ms);
    const auto depth = c.of_stream("@depth20@100ms");
    const auto tickers = c.of_stream("@ticker");
    const auto liquidations = c.of_stream("@forceOrder");
    EXPECT_GE(depth.size(), 20u);
    EXPECT_LE(depth.size(), 27u);
    EXPECT_GE(tickers.size(), 1u);
    ASSERT_GE(liquidations.size(), 1u);
    for (const auto& m : c.inbox) ASSERT_EQ(m.as_object().size(), 2u);  // exactly {stream, data}
    for (const auto& m : depth) {
        EXPECT_EQ(m.at("stream"), "btcusdt@depth20@100ms");
        EXPECT_TRUE(has_shape(m.at("data"), json::parse(depth_event_fixture)));
        EXPECT_EQ(m.at("data").at("b").as_array().size(), 20u);
    }
    // Final update ids must rise strictly from one depth message to the next.
    for (std::size_t i = 1; i < depth.size(); ++i)
        EXPECT_GT(depth[i].at("data").at("u").as_int64(), depth[i - 1].at("data").at("u").as_int64());
    EXPECT_TRUE(has_shape(tickers[0].at("data"), json::parse(ticker_event_fixture)));
    EXPECT_GT(as_number(tickers[0].at("data").at("c")), 0);
    EXPECT_EQ(liquidations[0].at("stream"), "btcusdt@forceOrder");
    EXPECT_TRUE(has_shape(liquidations[0].at("data"), json::parse(force_order_fixture)));

    // Split layout: order books on /public, the rest on /market.
    StreamClient pub(loop), market(loop);
    // Both paths get the same stream list, and each must deliver only its own kind.
    pub.connect(f.demo().addresses().exchange_stream + "/public/stream?streams=btcusdt@ticker/btcusdt@depth20@100ms");
    market.connect(f.demo().addresses().exchange_stream +
                   "/market/stream?streams=btcusdt@ticker/btcusdt@depth20@100ms");
    // Only pub.run_for is called, but both clients share the loop, so market collects messages
    // during the same 2.2 s. Fifteen depth messages leaves a margin under the 22 expected.
    pub.run_for(2200ms);
    EXPECT_GE(pub.of_stream("@depth20@100ms").size(), 15u);
    EXPECT_TRUE(pub.of_stream("@ticker").empty());
    EXPECT_TRUE(market.of_stream("@depth20@100ms").empty());
    EXPECT_GE(market.of_stream("@ticker").size(), 1u);
}

// A stream dropped and reopened continues where the world is: update ids and event times
// move on from the last message before the drop.
TEST(DemoExchangeStream, ReopenedStreamContinues) {
    // A real-time clock from the fixed test instant, so event times advance between the two
    // connections.
    MarketFixture f({.now = running_from(market_test_time())});
    net::EventLoop loop;
    const std::string url = f.demo().addresses().exchange_stream + "/stream?streams=ethusdt@depth20@100ms";
    std::int64_t last_u = 0, last_time = 0;
    {
        // Lives in a block, so its socket is closed and the client destroyed before the second
        // client connects.
        StreamClient first(loop);
        first.connect(url);
        first.run_for(600ms);
        const auto depth = first.of_stream("@depth20@100ms");
        ASSERT_FALSE(depth.empty());
        last_u = depth.back().at("data").at("u").as_int64();
        last_time = depth.back().at("data").at("E").as_int64();
        first.ws.close();
    }
    std::this_thread::sleep_for(200ms);  // a client reopens after a pause (the page waits 5 s)
    StreamClient second(loop);
    second.connect(url);
    second.run_for(600ms);
    const auto depth = second.of_stream("@depth20@100ms");
    ASSERT_FALSE(depth.empty());
    // Both the final update id and the event time must move past the last message seen before the
    // drop.
    EXPECT_GT(depth.front().at("data").at("u").as_int64(), last_u);
    EXPECT_GT(depth.front().at("data").at("E").as_int64(), last_time);
    // The book is the world's book at that moment.
    const auto& w = f.demo().world();
    // Rebuilds the 20-level book at the message's T instant and compares the best bid rounded to
    // cents, e.g. 2345.678 becomes 2345.68.
    const auto book = w.order_book(*w.find("ETHUSDT"), depth.front().at("data").at("T").as_int64(), 20);
    EXPECT_DOUBLE_EQ(as_number(depth.front().at("data").at("b").at(0).at(0)),
                     std::round(book.bids[0].price * 100) / 100);
}

TEST(DemoQuoteStream, LoginSubscribeRecordsHeartbeatsAndErrors) {
    MarketFixture f({.now = running_from(market_test_time())});
    net::EventLoop loop;
    const auto url = f.demo().addresses().quote_stream;

    StreamClient wrong(loop);
    wrong.connect(url);
    // A wrong key must draw an error message, after which the server closes the socket and
    // on_close sets closed.
    wrong.ws.send(R"({"event":"login","data":{"apiKey":"not-the-key"}})");
    ASSERT_TRUE(loop.run_until([&] { return wrong.closed; }, 10s));
    ASSERT_FALSE(wrong.inbox.empty());
    EXPECT_EQ(wrong.inbox.back().at("type"), "error");

    StreamClient c(loop);
    c.connect(url);
    // The first subscribe is sent before login and must draw a "Not authenticated" error. The
    // subscribe after login names an unknown ticker alongside two known ones.
    c.ws.send(R"({"event":"subscribe","data":{"ticker":["aapl"]}})");  // before logging in
    c.ws.send(R"({"event":"login","data":{"apiKey":"demo"}})");
    c.ws.send(R"({"event":"subscribe","data":{"ticker":["aapl","msft","nosuch"]}})");
    c.run_for(2300ms);
    // Checks the inbox with any_of. Each predicate tests for a key before calling at(), which
    // throws on a missing key.
    const auto has = [&](auto pred) { return std::any_of(c.inbox.begin(), c.inbox.end(), pred); };
    EXPECT_TRUE(has([](const json::value& m) {
        return m.is_object() && m.as_object().contains("type") && m.at("type") == "error" &&
               std::string_view(m.at("message").as_string()).starts_with("Not authenticated");
    }));
    EXPECT_TRUE(has([](const json::value& m) {
        return m.is_object() && m.as_object().contains("event") && m.at("event") == "login" &&
               m.at("status").as_int64() == 200;
    }));
    EXPECT_TRUE(has([](const json::value& m) {
        return m.is_object() && m.as_object().contains("type") && m.at("type") == "heartbeat";
    }));
    EXPECT_TRUE(has([](const json::value& m) {
        return m.is_object() && m.as_object().contains("message") && m.at("message") == "Unknown ticker: nosuch";
    }));
    // Quote records arrive as JSON lists of objects; they are flattened into one list here.
    std::vector<json::value> records;
    for (const auto& m : c.inbox)
        if (m.is_array())
            for (const auto& r : m.as_array()) records.push_back(r);
    ASSERT_GE(records.size(), 4u);
    const auto& w = f.demo().world();
    for (const auto& r : records) {
        const std::string s(r.at("s").as_string());
        EXPECT_TRUE(s == "aapl" || s == "msft");
        const auto t_ns = r.at("t").as_int64();
        // Any current instant in nanoseconds exceeds 10^18, about 31.7 years after the epoch,
        // while milliseconds or seconds would not.
        EXPECT_GT(t_ns, 1'000'000'000'000'000'000);  // nanoseconds
        // Nanoseconds divided by 1,000,000 give the milliseconds the world takes, and the
        // lowercase stream symbols map to the world's uppercase names.
        const double expected = w.quote(*w.find(s == "aapl" ? "AAPL" : "MSFT"), t_ns / 1'000'000).price;
        const double price =
            r.as_object().contains("lp") ? as_number(r.at("lp")) : (as_number(r.at("ap")) + as_number(r.at("bp"))) / 2;
        // Within 0.06 of the world's quote at the same millisecond.
        EXPECT_NEAR(price, expected, 0.06);
        EXPECT_TRUE(finite_at(r, "v"));
        if (r.as_object().contains("lp")) {
            EXPECT_TRUE(finite_at(r, "ls"));
        }
    }
}

TEST(DemoExchangeRest, StreamDropControlNeedsItsHeader) {
    MarketFixture f;
    HttpClient http(port_of(f.demo().addresses().exchange_rest));
    // A plain cross-site form post carries no custom header: refused.
    EXPECT_EQ(http.request("POST", "/demo/drop-streams").status, 403);
    // Adding the control header turns the same bodiless POST into a 200.
    EXPECT_EQ(http.request("POST", "/demo/drop-streams", {{"X-Zorvane-Demo-Control", "drop"}}).status, 200);
}
