// Whether figures are demo ones comes from the figures and from what their backend states,
// never from where the backend runs: our backend with the demo market on it (embedded or run
// alone as `zorvane backend`, the same server) says "demo"; a hosted project says nothing.
#include "app/frame/header_status.hpp"
#include "data/data_fixture.hpp"
#include "market/demo/demo_market.hpp"
#include "market/market_fixture.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;

namespace {

// Asks the client which market its backend states and waits for the callback. The outer optional
// is empty only if the wait ends before the callback runs. The Result tells success from failure,
// and the inner optional holds the stated source, if there is one.
std::optional<Result<std::optional<std::string>>> ask(zv::testing::DataFixture& f) {
    std::optional<Result<std::optional<std::string>>> stated;
    f.client->market_source([&](Result<std::optional<std::string>> r) { stated = std::move(r); });
    f.wait([&] { return stated.has_value(); });
    return stated;
}

}  // namespace

TEST(MarketSource, TheBackendStatesItsMarketAndTheHeaderFollows) {
    struct Case {
        const char* backend;
        bool demo_market;
        MarketSource header;
    };
    const Case cases[] = {
        {"ours, with the demo market", true, MarketSource::demo},
        {"hosted-style: real-looking answers, no statement", false, MarketSource::vendor},
    };
    for (const auto& c : cases) {
        zv::testing::DataFixture f;
        std::unique_ptr<market::DemoMarket> demo;
        // The demo market is attached to the backend server before start, with a fixed clock and
        // no publisher.
        if (c.demo_market)
            demo = std::make_unique<market::DemoMarket>(
                f.backend.server(),
                market::DemoOptions{.now = [] { return zv::testing::market_test_time(); }, .start_publisher = false});
        f.start();
        const auto stated = ask(f);
        // Both kinds of backend answer successfully; the difference lies only in what the answer
        // contains.
        ASSERT_TRUE(stated && *stated) << c.backend;
        HeaderStatus header;
        EXPECT_EQ(header.market_source(), MarketSource::demo);  // until the backend has said
        // A missing statement maps to vendor and "demo" maps to demo, as the checks at the end of
        // the file show.
        header.set_market_source(stated_market_source(**stated));
        EXPECT_EQ(header.market_source(), c.header) << c.backend;
        EXPECT_EQ(data_status_label(header.market_source(), "live"), c.demo_market ? "DEMO" : "LIVE") << c.backend;
        // The demo market is stopped before the fixture goes out of scope.
        if (demo) demo->stop();
    }
}

TEST(MarketSource, AnUnreachableBackendIsAnErrorNotAStatement) {
    net::EventLoop loop;
    base::VirtualClock clock;
    zv::testing::TempDir dir;
    auto store = LocalStore::open(dir.path() / "local.json");
    // Nothing listens on port 1 of the loopback address, so the call can only fail.
    BackendClient client(loop, clock, store, {.base_url = "http://127.0.0.1:1", .anon_key = "k"});
    std::optional<Result<std::optional<std::string>>> stated;
    client.market_source([&](Result<std::optional<std::string>> r) { stated = std::move(r); });
    ASSERT_TRUE(loop.run_until([&] { return stated.has_value(); }, std::chrono::seconds(10)));
    // The callback gets a failed Result rather than a success with no statement.
    EXPECT_FALSE(*stated);
}

TEST(MarketSource, FiguresMarkedDemoAreDemoWhateverTheBackendSays) {
    struct Case {
        const char* figures;
        MarketSource backend;
        MarketSource shown;
    };
    // A record counts as demo only if its source is exactly the lower-case "demo" or isDemo is
    // true. An explicit isDemo false stays vendor, and without a mark the backend's source
    // decides. The mark is read only from an object, so the same mark inside a list is ignored.
    const Case cases[] = {
        {R"({"source": "demo", "price": 1})", MarketSource::vendor, MarketSource::demo},
        {R"({"isDemo": true})", MarketSource::vendor, MarketSource::demo},
        {R"({"isDemo": false, "source": "fmp"})", MarketSource::vendor, MarketSource::vendor},
        {R"({"price": 1})", MarketSource::vendor, MarketSource::vendor},
        {R"({"price": 1})", MarketSource::demo, MarketSource::demo},  // no mark: the backend's word
        {R"({"source": "Demo"})", MarketSource::vendor, MarketSource::vendor},
        {R"([{"source": "demo"}])", MarketSource::vendor, MarketSource::vendor},  // a list is not a record
    };
    for (const auto& c : cases) EXPECT_EQ(source_of(boost::json::parse(c.figures), c.backend), c.shown) << c.figures;
    EXPECT_EQ(stated_market_source(std::nullopt), MarketSource::vendor);
    EXPECT_EQ(stated_market_source(std::string("demo")), MarketSource::demo);
}
