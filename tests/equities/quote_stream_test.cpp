/*
 * Tests the vendor quote stream. Pure helpers turn a vendor timestamp into epoch milliseconds and
 * a raw message into updates for subscribed symbols. VendorQuoteStream itself is driven through a
 * DataFixture's virtual clock and event loop, with the stubbed get-fmp-config function supplying
 * its key and endpoint. On connection failure the stream retries with doubling back-off until it
 * gives up and sets error(). Tests inspect retries(), error(), captured log lines and how often
 * the configuration was fetched.
 */
#include "app/equities/quote_stream.hpp"

#include "base/log.hpp"
#include "data/data_fixture.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace zv::app::equities;
using namespace std::chrono_literals;
namespace json = boost::json;

TEST(VendorQuoteStream, TimestampUnits) {
    constexpr std::int64_t now = 1'767'623'400'000;
    struct Case {
        const char* t;  // JSON text, or empty for none
        std::int64_t ms;
    };
    const Case cases[] = {
        {"1700000000", 1'700'000'000'000},  // seconds
        {"1.7e9", 1'700'000'000'000},
        {"1700000000123", 1'700'000'000'123},     // milliseconds
        {"1700000000123456", 1'700'000'000'123},  // microseconds
        {"1.7e15", 1'700'000'000'000},
        {"99999999999999999", 99'999'999'999'999},   // still microseconds just under 1e17
        {"1700000000123456789", 1'700'000'000'123},  // nanoseconds
        {"1.7e18", 1'700'000'000'000},
        {"1767623400000000000", now},
        {"\"soon\"", now},
        {"null", now},
        {"-5", now},
        {"", now},
    };
    for (const auto& c : cases) {
        // Empty text stands for a missing field, so a null pointer is passed.
        if (!*c.t) {
            EXPECT_EQ(vendor_time_ms(nullptr, now), c.ms);
            continue;
        }
        const auto v = json::parse(c.t);
        EXPECT_EQ(vendor_time_ms(&v, now), c.ms) << c.t;
    }
}

TEST(VendorQuoteStream, ReadsRecordsOfSubscribedSymbols) {
    constexpr std::int64_t now = 1'767'623'400'000;
    const std::set<std::string> subscribed{"AAPL", "MSFT"};
    // Seven records in, four updates out. The AAPL trade uses lp with ls as its volume. The first
    // MSFT quote takes the ask 410.2 over the bid, and the second MSFT quote has only a bid. The
    // NVDA record is unsubscribed and is dropped. The AAPL quote without any price is dropped. The
    // last AAPL record skips the null lp and the zero ask and uses the bid 189.9. The record
    // without a symbol is dropped.
    const auto m = read_vendor_message(R"([
        {"s": "aapl", "t": 1767623401000, "type": "T", "lp": 190.5, "ls": 100, "v": 5000},
        {"s": "msft", "type": "Q", "ap": 410.2, "bp": 410.0, "v": 7000},
        {"s": "msft", "type": "Q", "bp": 409.9},
        {"s": "nvda", "lp": 120},
        {"s": "aapl", "type": "Q"},
        {"s": "aapl", "lp": null, "ap": 0, "bp": 189.9},
        {"lp": 1}])",
                                       subscribed, now);
    EXPECT_FALSE(m.error);
    ASSERT_EQ(m.updates.size(), 4u);
    EXPECT_EQ(m.updates[0].symbol, "AAPL");
    EXPECT_EQ(m.updates[0].price, 190.5);
    EXPECT_EQ(m.updates[0].volume, 100);
    EXPECT_EQ(m.updates[0].timestamp, "2026-01-05T14:30:01.000Z");
    EXPECT_EQ(m.updates[1].price, 410.2);
    EXPECT_EQ(m.updates[1].volume, 7000);
    EXPECT_EQ(m.updates[1].timestamp, "2026-01-05T14:30:00.000Z");  // no time: now
    EXPECT_EQ(m.updates[2].price, 409.9);
    EXPECT_EQ(m.updates[3].price, 189.9);
    // Vendor records never carry a change, so every update has 0 for change and percent.
    for (const auto& u : m.updates) {
        EXPECT_EQ(u.change, 0);
        EXPECT_EQ(u.change_percent, 0);
    }

    // A single object is accepted as well as a list; a heartbeat and unparsable text give no
    // updates.
    EXPECT_EQ(read_vendor_message(R"({"s": "AAPL", "lp": 1})", subscribed, now).updates.size(), 1u);
    EXPECT_TRUE(read_vendor_message(R"({"type": "heartbeat", "timestamp": 1})", subscribed, now).updates.empty());
    EXPECT_TRUE(read_vendor_message("not json", subscribed, now).updates.empty());
    // An error-type message surfaces its message text as error.
    EXPECT_EQ(read_vendor_message(R"({"type": "error", "message": "Invalid API key"})", subscribed, now).error,
              "Invalid API key");
}

TEST(VendorQuoteStream, RetriesWithBackOffAndGivesUpAfterTen) {
    zv::testing::DataFixture f;
    // The configured endpoint refuses every connection.
    auto config =
        f.add_function("get-fmp-config", 200, json::object{{"apiKey", "k-123"}, {"wsEndpoint", "ws://127.0.0.1:1"}});
    f.start();
    f.sign_in();
    log::Capture seen;
    // The stream is built from the loop, clock and client directly; nullptr is passed for the
    // fourth argument.
    auto stream = VendorQuoteStream::create(f.data->loop(), f.clock, *f.client, nullptr, {.symbols = {"AAPL"}});
    stream->start();
    for (int retry = 1; retry <= 10; ++retry) {
        ASSERT_TRUE(f.wait([&] { return stream->retries() == retry; })) << retry;
        // The wait is 1000·2^(retry−1) ms, capped at 30000: 1000, 2000, 4000, 8000 and 16000 ms,
        // then 30000 ms from the sixth retry on, where 32000 would exceed the cap.
        const int wait = std::min(1000 << (retry - 1), 30000);
        EXPECT_TRUE(seen.contains(fmt::format("[FMP-WS] Reconnecting in {}ms (attempt {}/10)", wait, retry))) << retry;
        // One millisecond before the wait ends the count has not moved; the final millisecond
        // triggers the next attempt.
        f.clock.advance(std::chrono::milliseconds(wait - 1));
        EXPECT_EQ(stream->retries(), retry);
        f.clock.advance(1ms);
    }
    ASSERT_TRUE(
        f.wait([&] { return stream->error() == "Connection failed after multiple attempts. Please refresh."; }));
    // After giving up, even 10 more minutes bring no further attempt.
    f.clock.advance(10min);
    f.loop.run_until([] { return false; }, 200ms);
    EXPECT_EQ(stream->retries(), 10);
    // The configuration was fetched only once, for all ten retries.
    EXPECT_EQ(config.count(), 1);  // the key is asked for once
    EXPECT_FALSE(seen.contains("k-123"));

    // reconnect forgets the count and the key.
    stream->reconnect();
    // Reconnecting fetches the configuration again, so its count rises to 2.
    f.clock.advance(100ms);
    ASSERT_TRUE(f.wait([&] { return stream->retries() == 1; }));
    EXPECT_EQ(config.count(), 2);
}

TEST(VendorQuoteStream, ConfigurationErrors) {
    struct Case {
        int status;
        json::value body;
        const char* error;
    };
    const Case cases[] = {
        {200, json::object{{"wsEndpoint", "ws://127.0.0.1:1"}}, "WebSocket configuration not available"},
        {200, json::object{{"apiKey", ""}}, "WebSocket configuration not available"},
        {503, json::object{{"error", "The demo quote stream is not running"}}, "The demo quote stream is not running"},
        // The key would go out in clear text to another machine.
        {200, json::object{{"apiKey", "k"}, {"wsEndpoint", "ws://quotes.example.com/stream"}},
         "Failed to initialize WebSocket"},
        {200, json::object{{"apiKey", "k"}, {"wsEndpoint", "not a url"}}, "Failed to initialize WebSocket"},
    };
    for (const auto& c : cases) {
        zv::testing::DataFixture f;
        f.add_function("get-fmp-config", c.status, c.body);
        f.start();
        f.sign_in();
        auto stream = VendorQuoteStream::create(f.data->loop(), f.clock, *f.client, nullptr, {.symbols = {"AAPL"}});
        stream->start();
        ASSERT_TRUE(f.wait([&] { return stream->error().has_value(); })) << c.error;
        // The check only needs the expected text somewhere inside the error.
        EXPECT_NE(stream->error()->find(c.error), std::string::npos) << *stream->error();
        EXPECT_FALSE(stream->is_connected());
        // Configuration errors are not retried.
        EXPECT_EQ(stream->retries(), 0);
    }
}

TEST(VendorQuoteStream, RunsOnlySignedInAwakeAndWithSymbols) {
    zv::testing::DataFixture f;
    auto config =
        f.add_function("get-fmp-config", 200, json::object{{"apiKey", "k"}, {"wsEndpoint", "ws://127.0.0.1:1"}});
    f.start();
    f.data->start(nullptr);
    // Created through the data layer with no symbols, then started before sign-in.
    auto stream = VendorQuoteStream::create(*f.data, {.symbols = {}});
    stream->start();
    f.sign_in();
    f.loop.run_until([] { return false; }, 100ms);
    EXPECT_EQ(config.count(), 0);  // no symbol
    stream->set_symbols({"AAPL"});
    // Once there is a symbol, the stream fetches its configuration and fails to connect to the
    // refusing endpoint, which makes one retry.
    ASSERT_TRUE(f.wait([&] { return stream->retries() == 1; }));
    EXPECT_EQ(config.count(), 1);

    // Dormant: no retry runs; waking connects again.
    f.clock.advance(5min);
    ASSERT_TRUE(f.data->activity().is_dormant());
    f.loop.run_until([] { return false; }, 100ms);
    EXPECT_EQ(stream->retries(), 1);
    // User input wakes the tracker, and the stream tries again at once.
    f.data->activity().user_input();
    ASSERT_TRUE(f.wait([&] { return stream->retries() == 2; }));
}
