/*
 * Tests VendorQuoteStream and FinancialData against the demo market on the embedded backend, with
 * time fixed at market_test_time and driven by a virtual clock. The stream logs in, subscribes 100
 * ms later and hands price records to on_updates in 100 ms batches. The loader fills its snapshot
 * with company data and candles, opens the vendor stream for a stock, and recomputes the change
 * from each streamed price.
 */
#include "app/equities/financial_data.hpp"
#include "app/equities/quote_stream.hpp"
#include "base/log.hpp"
#include "data/data_fixture.hpp"
#include "market/demo/demo_market.hpp"
#include "market/market_fixture.hpp"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace zv::app::equities;
using namespace std::chrono_literals;

namespace {

// The data services over the embedded backend with the demo market on it, frozen at a
// Tuesday 11:00 in New York (regular session).
struct DemoFixture : zv::testing::DataFixture {
    std::unique_ptr<market::DemoMarket> demo;

    void start_demo() {
        // The demo's time source is fixed at market_test_time, so its prices and timestamps do not
        // depend on when the test runs.
        demo = std::make_unique<market::DemoMarket>(
            backend.server(),
            market::DemoOptions{.now = [] { return zv::testing::market_test_time(); }, .start_publisher = false});
        // The fixture is started before the demo, and sign_in only after the demo has started.
        start();
        auto started = demo->start();
        ASSERT_TRUE(started) << started.error().message;
        sign_in();
    }
    // A derived destructor runs before the base fixture's members are destroyed, so the demo stops
    // while the backend is still alive.
    ~DemoFixture() {
        if (demo) demo->stop();
    }
};

}  // namespace

TEST(DemoQuoteStream, LogsInSubscribesAndBatchesRecords) {
    DemoFixture f;
    f.start_demo();
    log::Capture seen;
    std::vector<std::vector<PriceUpdate>> batches;
    auto stream = VendorQuoteStream::create(
        f.data->loop(), f.clock, *f.client, nullptr,
        {.symbols = {"aapl", "MSFT"}, .on_updates = [&](const auto& b) { batches.push_back(b); }});
    stream->start();
    ASSERT_TRUE(f.wait([&] { return stream->is_connected(); })) << stream->error().value_or("");
    EXPECT_TRUE(seen.contains("[FMP-WS] Connected"));
    EXPECT_FALSE(seen.contains("\"demo\""));
    // Nothing is subscribed until 100 ms after the login.
    f.loop.run_until([] { return false; }, 300ms);
    EXPECT_EQ(stream->pending_updates(), 0u);
    f.clock.advance(100ms);
    // One pending record for each of the two symbols, held back until the batch is due.
    ASSERT_TRUE(f.wait([&] { return stream->pending_updates() == 2; }));
    EXPECT_TRUE(batches.empty());
    // The batch goes out exactly 100 ms after the records arrive: at 99 ms nothing has been sent.
    f.clock.advance(99ms);
    EXPECT_TRUE(batches.empty());
    f.clock.advance(1ms);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 2u);
    for (const auto& u : batches[0]) {
        // The symbol asked for in lowercase comes back uppercased.
        EXPECT_TRUE(u.symbol == "AAPL" || u.symbol == "MSFT") << u.symbol;
        EXPECT_GT(u.price, 0);
        EXPECT_EQ(u.change, 0);
        EXPECT_EQ(u.timestamp, "2026-03-10T15:00:00.000Z");  // sent in nanoseconds
    }
    EXPECT_EQ(stream->prices().size(), 2u);

    stream->stop();
    EXPECT_FALSE(stream->is_connected());
}

TEST(DemoQuoteStream, LoaderShowsDemoDataAndFollowsTheStream) {
    DemoFixture f;
    f.start_demo();
    f.data->start(nullptr);
    // Wall time is set to the demo's fixed time, so the loader and the market agree on the current
    // moment.
    f.clock.set_wall_time(base::WallTime(base::Millis(zv::testing::market_test_time())));
    auto feed = FinancialData::create(*f.data);
    int changes = 0;
    auto sub = feed->on_change([&] { ++changes; });
    feed->set_symbol("AAPL");
    ASSERT_TRUE(f.wait([&] { return feed->snapshot().company_data && feed->snapshot().historical_data.size() > 90; }));
    const auto& s = feed->snapshot();
    EXPECT_EQ(s.company_data->name, "Apple Inc.");
    const auto candles = s.historical_data.candles();
    // Candles must come out in strictly increasing date order.
    for (std::size_t i = 1; i < candles.size(); ++i) ASSERT_LT(candles[i - 1].date, candles[i].date) << i;
    ASSERT_TRUE(s.stock_price);
    // The previous close is recovered as price minus change from the loaded quote.
    const double previous_close = s.stock_price->price - s.stock_price->change;

    // The vendor stream opens for a stock and its prices re-derive the change.
    ASSERT_TRUE(f.wait([&] { return feed->vendor_stream() && feed->vendor_stream()->is_connected(); }));
    EXPECT_TRUE(feed->snapshot().is_live);
    f.clock.advance(100ms);
    ASSERT_TRUE(f.wait([&] { return feed->vendor_stream()->pending_updates() == 1; }));
    f.clock.advance(100ms);
    const auto& q = *feed->snapshot().stock_price;
    // After the streamed price, the change is measured from that same previous close.
    EXPECT_NEAR(q.change, q.price - previous_close, 1e-9);
    EXPECT_TRUE(q.is_live);
}
