// The indexes page and its loaders over the real backend on loopback: filled from the demo
// market, patched by the price channel, and the board's poller (auth, skipped ticks, rest
// while dormant, older answers dropped) against a function the test answers by hand.
#include "pages/markets/indexes_page.hpp"

#include "app/markets/index_data.hpp"
#include "app/markets/market_feeds.hpp"
#include "markets_page_context.hpp"
#include "pages/markets/indexes_panels.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <regex>
#include <vector>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

std::string captured(const std::string& html, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(html, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// get-index-data answered by the test.
json::value board(std::string updated_at, double spy) {
    return json::object{
        {"data",
         {{"indices", json::array{{{"symbol", "SPY"}, {"name", "S&P fund"}, {"price", spy}, {"changePercent", 0.1}},
                                  {{"symbol", "^VIX"}, {"name", "VIX"}, {"price", 16}, {"changePercent", -1}}}},
          {"updatedAt", std::move(updated_at)}}}};
}

struct HeldFixture : zv::testing::MarketsPageContext {
    zv::testing::HeldFunction held = hold_function("get-index-data");
    void answer(json::value body, int status = 200) { MarketsPageContext::answer(held, body, status); }
};

}  // namespace

TEST(IndexesPage, FillsFromTheDemoMarketAndSaysItIsDemoData) {
    zv::testing::MarketsPageContext f;
    f.with_demo();
    auto view = f.open("/indexes");
    ASSERT_TRUE(f.wait_html(*view, "data-testid=\"index-row\""));
    ASSERT_TRUE(f.wait_html(*view, "% Aligned"));
    ASSERT_TRUE(f.wait_html(*view, "Participation<"));
    ASSERT_TRUE(f.wait_html(*view, "data-testid=\"sector-tile\""));
    std::string h = f.html(*view);
    EXPECT_TRUE(std::regex_search(h, std::regex(R"re(data-testid="sector-flow">(Risk-On|Defensive|Mixed) Flow<)re")));
    for (const char* s : {"SPY", "QQQ", "DIA", "IWM", "GSPC", "EWU", "EWG", "EWQ", "EWJ", "EWH", "FEZ", "EWA", "VIX"})
        EXPECT_TRUE(contains(h, std::string("data-symbol=\"") + s + "\"")) << s;
    for (const char* region : {">UK<", ">DE<", ">JP<", ">HK<", ">EU<", ">AU<"})
        EXPECT_TRUE(contains(h, region)) << region;
    EXPECT_TRUE(contains(h, "Global Indexes"));
    // Narrow windows: "Indices" and "Charts & Analysis" open, "Advanced Analytics" closed.
    EXPECT_TRUE(contains(h, "id=\"workspace-left-open\" class=\"workspace__narrow-toggle\" checked>"));
    EXPECT_TRUE(contains(h, "id=\"workspace-right-open\" class=\"workspace__narrow-toggle\">"));
    EXPECT_TRUE(contains(h, ">Charts &amp; Analysis<"));
    EXPECT_TRUE(contains(h, "data-testid=\"demo-marker\""));
    EXPECT_FALSE(contains(h, ">Live<"));
    EXPECT_FALSE(contains(h, "sample-marker"));  // the demo market answered the cross-market call
    // The VIX card reads the board's "^VIX" row.
    const std::string vix_row = captured(h, R"re(data-symbol="VIX"[\s\S]*?data-testid="index-price">([^<]+)<)re");
    ASSERT_FALSE(vix_row.empty());
    EXPECT_EQ(captured(h, R"re(data-testid="vix-value">([^<]+)<)re"), vix_row);
    // SPY is selected at first and its own candles are drawn.
    EXPECT_TRUE(contains(h, "Chart: SPDR S&amp;P 500 ETF Trust daily candles (demo prices)"));
    EXPECT_TRUE(contains(h, "data-testid=\"index-candles\""));
    // Choosing QQQ charts QQQ.
    view->page()->on_action(*view, pages::markets::index_actions::select, {{"symbol", "QQQ"}});
    EXPECT_TRUE(contains(f.html(*view), "data-testid=\"chart-title\">Invesco QQQ Trust<"));
    view->teardown();
}

TEST(IndexesPage, TheChannelPatchesThePricesAndTheVix) {
    zv::testing::MarketsPageContext f;
    f.with_demo();
    auto view = f.open("/indexes");
    ASSERT_TRUE(f.wait_html(*view, "data-testid=\"index-row\""));
    ASSERT_TRUE(f.wait_html(*view, ">Connected<"));
    // Lower-case "spy" and "^VIX" as the channel may spell them.
    json::array d{{{"s", "spy"}, {"p", 1234.5}, {"c", 500}, {"cp", 9.5}},
                  {{"s", "^VIX"}, {"p", 95}, {"c", 70}, {"cp", 280}}};
    ASSERT_GT(f.server_broadcast("prices:indexes", "b", json::object{{"d", d}, {"t", 1}}), 0u);
    f.settle();
    f.clock.advance(300ms);  // the listener's flush
    ASSERT_TRUE(f.wait_html(*view, "data-angle=\"180.0\""));
    const std::string h = f.html(*view);
    EXPECT_TRUE(contains(h, ">High Fear<"));
    EXPECT_TRUE(contains(h, ">95.00<"));
    EXPECT_EQ(captured(h, R"re(data-symbol="SPY"[\s\S]*?data-testid="index-price">([^<]+)<)re"), "1,234.50");
    // Re-ranked: the VIX and SPY lead the movers.
    EXPECT_EQ(captured(h, R"re(data-testid="mover-row"[\s\S]*?idx-mover__name">([^<]+)<)re"), "CBOE Volatility Index");

    // A full snapshot replaces the board when its update time differs from the one shown.
    const auto snapshot = [](double spy) {
        return json::object{
            {"indices", json::array{{{"symbol", "SPY"}, {"name", "S&P fund"}, {"price", spy}, {"changePercent", 0.1}}}},
            {"updatedAt", "2100-01-01T00:00:00.000Z"}};
    };
    ASSERT_GT(f.server_broadcast("prices:indexes", "full", snapshot(321)), 0u);
    ASSERT_TRUE(f.wait_html(*view, ">321.00<"));
    ASSERT_GT(f.server_broadcast("prices:indexes", "full", snapshot(654)), 0u);  // the same time: kept
    f.settle();
    EXPECT_FALSE(contains(f.html(*view), ">654.00<"));
    view->teardown();
}

TEST(IndexBoardLoader, NeedsASignedInUser) {
    HeldFixture f;
    (void)f.ctx();
    f.data->start(nullptr);
    auto loader = IndexDataLoader::create(*f.data, {});
    loader->start();
    ASSERT_TRUE(f.loop.run_until([&] { return loader->state().error.has_value(); }, 5s));
    EXPECT_EQ(*loader->state().error, "Authentication required");
    EXPECT_EQ(f.held.count(), 0);
    loader->stop();
}

TEST(IndexBoardLoader, SkipsTicksInFlightRestsWhileDormantAndDropsOlderAnswers) {
    HeldFixture f;
    f.sign_in_once();
    int changes = 0;
    auto loader = IndexDataLoader::create(*f.data, [&] { ++changes; });
    loader->start();
    ASSERT_TRUE(f.loop.run_until([&] { return f.held.pending() == 1; }, 5s));
    EXPECT_EQ(f.held.calls->methods.front(), "GET");
    EXPECT_TRUE(loader->state().loading);

    // 1. Two ticks while the first load is still out: skipped, no second call.
    f.clock.advance(index_poll_interval);
    f.clock.advance(index_poll_interval);
    f.settle();
    EXPECT_EQ(f.held.count(), 1);
    EXPECT_EQ(loader->skipped_ticks(), 2);

    f.answer(board("2026-12-11T15:00:10.000Z", 600));
    ASSERT_TRUE(f.loop.run_until([&] { return loader->data() != nullptr; }, 5s));
    EXPECT_FALSE(loader->state().loading);

    // 2. The next tick polls; an answer older than the board shown is dropped.
    f.clock.advance(index_poll_interval);
    ASSERT_TRUE(f.loop.run_until([&] { return f.held.pending() == 1; }, 5s));
    f.answer(board("2026-12-11T15:00:05.000Z", 500));
    ASSERT_TRUE(f.loop.run_until([&] { return !loader->in_flight(); }, 5s));
    EXPECT_EQ(loader->data()->indices[0].price, 600);

    // 3. A failed poll keeps the board beside the error.
    f.clock.advance(index_poll_interval);
    ASSERT_TRUE(f.loop.run_until([&] { return f.held.pending() == 1; }, 5s));
    f.answer(json::object{{"error", "Vendor limit"}}, 502);
    ASSERT_TRUE(f.loop.run_until([&] { return loader->state().error.has_value(); }, 5s));
    EXPECT_EQ(*loader->state().error, "Vendor limit");
    EXPECT_EQ(loader->data()->indices[0].price, 600);
    // An answer without an error text reads as its status.
    f.clock.advance(index_poll_interval);
    ASSERT_TRUE(f.loop.run_until([&] { return f.held.pending() == 1; }, 5s));
    f.answer(json::string("gateway down"), 504);
    ASSERT_TRUE(f.loop.run_until([&] { return loader->state().error == "HTTP 504"; }, 5s));

    // 4. Dormant: no polls at all; awake again: a load at once, then every 5 s.
    f.data->activity().page_hidden();
    EXPECT_FALSE(loader->polling());
    const int before = f.held.count();
    for (int i = 0; i < 4; ++i) f.clock.advance(index_poll_interval);
    f.settle();
    EXPECT_EQ(f.held.count(), before);
    f.data->activity().page_visible();
    EXPECT_TRUE(loader->polling());
    ASSERT_TRUE(f.loop.run_until([&] { return f.held.pending() == 1; }, 5s));
    EXPECT_EQ(f.held.count(), before + 1);
    f.answer(board("2026-12-11T15:01:00.000Z", 610));
    ASSERT_TRUE(f.loop.run_until([&] { return loader->data()->indices[0].price == 610; }, 5s));
    EXPECT_FALSE(loader->state().error);
    loader->stop();
}

TEST(CrossMarketLoader, AFailureShowsTheSampleMarkedAsSample) {
    zv::testing::MarketsPageContext f;
    f.add_function("fetch-cross-market-data", 500, json::object{{"error", "Upstream down"}});
    f.add_function("get-index-data", 200, board("2026-12-11T15:00:00.000Z", 600));
    auto view = f.open("/indexes");
    ASSERT_TRUE(f.wait_html(*view, "data-testid=\"sample-marker\""));
    const std::string h = f.html(*view);
    EXPECT_TRUE(contains(h, ">42% Aligned<"));
    EXPECT_TRUE(contains(h, "Sample data"));
    view->teardown();
}

// The page comes filled: its first render waits for every card's first answer (a failed one
// too, which the card shows as such), so no skeleton is left for a push to replace.
TEST(IndexesPage, TheFirstRenderWaitsForEveryCardsFirstAnswer) {
    for (const char* function : {"get-index-data", "fetch-cross-market-data", "fetch-economic-calendar",
                                 "fetch-fmp-breadth", "fetch-sector-metrics"}) {
        SCOPED_TRACE(function);
        zv::testing::MarketsPageContext f;
        f.with_demo();
        auto held = f.hold_function(function);
        auto view = f.open("/indexes");
        ASSERT_TRUE(f.loop.run_until([&] { return held.pending() == 1; }, 5s));
        f.settle();  // the other cards answer meanwhile
        EXPECT_TRUE(view->first_render_held());
        f.answer(held, json::object{{"error", "down"}}, 500);
        EXPECT_TRUE(f.loop.run_until([&] { return !view->first_render_held(); }, 5s));
        view->teardown();
    }
}

TEST(CrossMarketLoader, RefreshTellsTheUserWhatItShows) {
    zv::testing::MarketsPageContext f;
    auto cross = f.hold_function("fetch-cross-market-data");
    f.sign_in_once();
    std::vector<TitledToast> toasts;
    auto loader = CrossMarketLoader::create(*f.data, {}, [&](const TitledToast& t) { toasts.push_back(t); });
    loader->start();
    ASSERT_TRUE(f.loop.run_until([&] { return cross.pending() == 1; }, 5s));
    f.answer(cross, json::object{{"markets", json::array{{{"asset", "Equities"}}}}, {"source", "demo"}});
    ASSERT_TRUE(f.loop.run_until([&] { return !loader->state().loading; }, 5s));
    EXPECT_TRUE(toasts.empty());  // the first load says nothing

    loader->refresh_with_toast();
    ASSERT_TRUE(f.loop.run_until([&] { return cross.pending() == 1; }, 5s));
    f.answer(cross, json::object{{"markets", json::array{{{"asset", "Equities"}}}}, {"source", "demo"}});
    ASSERT_TRUE(f.loop.run_until([&] { return toasts.size() == 1; }, 5s));
    EXPECT_EQ(toasts[0].title, "Cross-Market Data Refreshed");
    EXPECT_EQ(toasts[0].description, "Demo cross-asset alignment data updated");

    loader->refresh_with_toast();
    ASSERT_TRUE(f.loop.run_until([&] { return cross.pending() == 1; }, 5s));
    f.answer(cross, json::object{{"error", "down"}}, 500);
    ASSERT_TRUE(f.loop.run_until([&] { return toasts.size() == 2; }, 5s));
    EXPECT_EQ(toasts[1].description, "Showing sample data");
    EXPECT_TRUE(loader->data()->sample);
    EXPECT_EQ(loader->state().error, "Edge Function returned a non-2xx status code: down");
    loader->stop();
}
