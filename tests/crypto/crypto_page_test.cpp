/*
 * Drives the crypto page end to end against a loopback backend running the demo market. Each test
 * builds a Fixture, opens a View on /crypto (optionally with a symbol query) and waits on the
 * event loop until the rendered HTML holds a marker. It then checks the markup, the tab list the
 * page stores in the window state under "crypto-tabs", and the log. The Fixture clears remembered
 * demo endpoints, creates and starts the demo market, then starts the data services; its
 * destructor stops the demo market, so each test tears its views down first.
 */
#include "pages/crypto/crypto_page.hpp"

#include "app/crypto/market_stream.hpp"
#include "app/data/data_services.hpp"
#include "app/ui/view.hpp"
#include "app/ui/window_state.hpp"
#include "base/log.hpp"
#include "market/demo/demo_market.hpp"
#include "support/page_context.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;

namespace {

// Substring test used on rendered HTML and on stored JSON text alike; an empty needle always
// matches.
bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

// The page over the real backend on loopback with the demo market on it.
struct Fixture : zv::testing::PageContext {
    // Shared by every View the fixture opens, so tabs stored by one visit are read by the next.
    const std::string window_id = "0123456789abcdef";
    std::unique_ptr<market::DemoMarket> demo;

    Fixture() {
        app::crypto::forget_demo_endpoints();  // another test's demo market is gone
        demo = std::make_unique<market::DemoMarket>(backend.server(), market::DemoOptions{.start_publisher = false});
        (void)ctx();
        auto started = demo->start();
        EXPECT_TRUE(started);
        data->start(nullptr);
    }
    ~Fixture() { demo->stop(); }

    // Adds a symbol query only when one is given, so the default call leaves the choice of pair to
    // the page; the page is started before the view is returned.
    std::shared_ptr<View> open(std::string_view query_symbol = {}) {
        RouteMatch m;
        m.path = "/crypto";
        m.pattern = "/crypto";
        if (!query_symbol.empty()) m.query.emplace_back("symbol", std::string(query_symbol));
        auto view = std::make_shared<View>(ctx(), "v1", window_id, m);
        view->set_page(pages::crypto::make_crypto_page(m));
        view->page()->start(*view);
        return view;
    }
    // Renders the current state afresh on each call, which is what lets wait() poll for markers.
    std::string html(View& v) { return v.page()->render(v).str(); }
    // Returns an empty string when the window has no stored tabs yet.
    std::string stored_tabs() { return windows.get_or_create(window_id).get("crypto-tabs").value_or(""); }
};

}  // namespace

TEST(CryptoPage, SignedOutShowsDelayedDataWithoutAStream) {
    Fixture f;
    log::Capture seen;
    auto view = f.open();
    // The first bid row shows that market data arrived while signed out.
    ASSERT_TRUE(f.wait([&] { return contains(f.html(*view), "data-testid=\"bid-row\""); }));
    const std::string h = f.html(*view);
    EXPECT_TRUE(contains(h, "DELAYED"));
    EXPECT_TRUE(contains(h, "Price (Delayed)"));
    EXPECT_TRUE(contains(h, "15min delayed"));
    EXPECT_TRUE(contains(h, "delayed-notice"));
    EXPECT_TRUE(contains(h, "Demo data"));
    EXPECT_FALSE(contains(h, ">LIVE<"));
    EXPECT_TRUE(contains(h, "BTC/USDT"));
    // Gives the loop 300 ms in which a stream would have started connecting; the log must show
    // that none did.
    f.loop.run_until([] { return false; }, 300ms);
    EXPECT_FALSE(seen.contains("[MasterStream] Connecting to combined stream"));
    view->teardown();
}

TEST(CryptoPage, StoredEthTabWithoutAQueryBecomesBitcoin) {
    Fixture f;
    // Seeds one ETH tab; opening without a query rewrites its symbol to BTCUSDT while keeping the
    // tab id and the active tab id.
    f.windows.get_or_create(f.window_id).set("crypto-tabs", R"({"tabs":[{"id":"crypto-tab-1-a","symbol":"ETHUSDT"}],"activeTabId":"crypto-tab-1-a"})");
    auto view = f.open();
    const auto stored = boost::json::parse(f.stored_tabs());
    ASSERT_EQ(stored.at("tabs").as_array().size(), 1u);
    EXPECT_EQ(stored.at("tabs").at(0).at("symbol").as_string(), "BTCUSDT");
    EXPECT_EQ(stored.at("tabs").at(0).at("displaySymbol").as_string(), "BTC/USDT");
    EXPECT_EQ(stored.at("activeTabId").as_string(), "crypto-tab-1-a");
    // With a query, the active tab takes it.
    view->teardown();
    // The lowercase query ends up stored upper-cased and shown as SOL/USDT in the markup.
    auto again = f.open("solusdt");
    EXPECT_EQ(boost::json::parse(f.stored_tabs()).at("tabs").at(0).at("symbol").as_string(), "SOLUSDT");
    EXPECT_TRUE(contains(f.html(*again), "SOL/USDT"));
    again->teardown();
}

TEST(CryptoPage, SignedInDemoStreamIsNeverCalledLive) {
    Fixture f;
    f.sign_in();
    auto view = f.open();
    ASSERT_TRUE(f.wait([&] { return contains(f.html(*view), "Demo WebSocket"); }));
    const std::string h = f.html(*view);
    EXPECT_TRUE(contains(h, "DEMO"));
    EXPECT_FALSE(contains(h, ">LIVE<"));
    EXPECT_FALSE(contains(h, "Live Price"));
    EXPECT_FALSE(contains(h, "delayed-notice"));
    // The headline ticker and the bitcoin news card are two panels, each shown once.
    ASSERT_TRUE(f.wait([&] {
        const std::string now = f.html(*view);
        return contains(now, "data-testid=\"news-ticker") && contains(now, "data-testid=\"btc-news\"");
    }));
    const std::string both = f.html(*view);
    // find and rfind meeting at one offset means the news card marker appears exactly once.
    EXPECT_EQ(both.find("data-testid=\"btc-news\""), both.rfind("data-testid=\"btc-news\""));
    // A pair chosen in the search replaces the active tab's pair.
    view->page()->on_action(*view, "crypto-choose-pair", {{"symbol", "ethusdt"}});
    EXPECT_EQ(boost::json::parse(f.stored_tabs()).at("tabs").at(0).at("symbol").as_string(), "ETHUSDT");
    ASSERT_TRUE(f.wait([&] { return contains(f.html(*view), "Amount (ETH)"); }));
    // A new tab takes the active tab's pair, so the second entry is ETHUSDT too.
    view->page()->on_action(*view, "crypto-tab-new", {});
    const auto tabs = boost::json::parse(f.stored_tabs()).at("tabs").as_array();
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs.at(1).at("symbol").as_string(), "ETHUSDT");
    view->teardown();
}

// The first render waits for the market's first answers, so the page comes without a
// skeleton; the next visit of the pair has what the run kept (price, book, candles, coin
// facts) from its very start.
TEST(CryptoPage, TheFirstRenderWaitsForTheMarketAndTheNextVisitStartsFilled) {
    Fixture f;
    f.sign_in();
    auto view = f.open("DOTUSDT");
    // Right after open the first render is held until the market's first answers arrive.
    EXPECT_TRUE(view->first_render_held());
    ASSERT_TRUE(f.wait([&] { return !view->first_render_held(); }));
    std::string h = f.html(*view);
    EXPECT_FALSE(contains(h, "skeleton")) << h;
    EXPECT_TRUE(contains(h, "data-testid=\"bid-row\""));
    EXPECT_TRUE(contains(h, "data-testid=\"heat-bubble\""));
    EXPECT_TRUE(contains(h, "data-chart="));
    view->teardown();

    // Same pair in the same run: rendered at once, without any wait, it must already be filled.
    auto again = f.open("DOTUSDT");
    h = f.html(*again);
    EXPECT_FALSE(contains(h, "skeleton--chart"));
    EXPECT_TRUE(contains(h, "data-testid=\"bid-row\""));
    // The rank marker and the market-cap label together show that the kept coin facts are used.
    EXPECT_TRUE(contains(h, "#") && contains(h, "by Market Cap"));
    // The price slot must not show the dash placeholder.
    EXPECT_FALSE(contains(h, "data-testid=\"crypto-price\">—<"));
    again->teardown();
}
