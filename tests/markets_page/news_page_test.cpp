// The news page over the real backend on loopback: the stored headlines in their tabs, the
// scored macro headlines again every five minutes while awake, and the demo market's stored
// headlines and functions for the indexes page.
#include "pages/markets/news_page.hpp"

#include "app/data/invoke.hpp"
#include "app/markets/market_feeds.hpp"
#include "backend/db.hpp"
#include "markets_page_context.hpp"
#include "pages/markets/news_panels.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

struct NewsFixture : zv::testing::MarketsPageContext {
    zv::testing::CountedFunction headlines;

    NewsFixture() {
        headlines = add_function(
            "fetch-high-impact-news", 200,
            json::object{{"news", json::array{{{"title", "Fed signals a pause"},
                                               {"category", "Monetary Policy"},
                                               {"impactScore", 2.5},
                                               {"published_at", "2026-03-10T14:00:00Z"},
                                               {"url", "javascript:alert(1)"},
                                               {"matchedKeywords", json::array{"fed", "pause", "rates", "powell"}}}}},
                         {"source", "demo"}});
    }

    void store(const std::string& id, const std::string& title, std::optional<double> sentiment,
               const std::string& published) {
        backend.server().run_on_loop([&](backend::BackendContext& ctx) {
            auto st = ctx.db.prepare(
                "INSERT INTO stock_news (id, title, summary, url, published_at, sentiment, symbol) VALUES (?, ?, '', "
                "'https://news.example/' || ?, ?, ?, 'AAPL')");
            ASSERT_TRUE(st);
            st->bind(1, id).bind(2, title).bind(3, id).bind(4, published);
            st->bind(5, sentiment ? backend::Value(*sentiment) : backend::Value(nullptr));
            ASSERT_TRUE(st->run());
        });
    }
};

}  // namespace

TEST(NewsPage, TabsSortTheStoredHeadlinesAndTheMacroPanelRefreshes) {
    NewsFixture f;
    (void)f.ctx();
    f.store("1", "Bitcoin climbs as inflation cools", 0.5, "2026-03-10T14:30:00Z");
    f.store("2", "Apple slips", -0.6, "2026-03-10T14:00:00Z");
    f.store("3", "Treasury auction ahead", std::nullopt, "2026-03-10T13:00:00Z");
    auto view = f.open("/news");
    ASSERT_TRUE(f.wait_html(*view, "data-testid=\"news-tab-panel\""));
    ASSERT_TRUE(f.wait_html(*view, "data-testid=\"headline-card\""));
    std::string h = f.html(*view);
    EXPECT_TRUE(contains(h, "Trending News"));
    EXPECT_TRUE(contains(h, "(2 articles)"));  // |sentiment| above 0.3: rows 1 and 2
    EXPECT_TRUE(contains(h, "data-testid=\"impact-badge\">High<"));
    EXPECT_TRUE(contains(h, ">+1 more<"));
    EXPECT_FALSE(contains(h, "javascript:"));
    EXPECT_TRUE(contains(h, "href=\"https://news.example/2\""));

    const auto tab = [&](const char* key) {
        view->page()->on_action(*view, pages::markets::news_actions::tab, {{"tab", key}});
        return f.html(*view);
    };
    h = tab("crypto");
    EXPECT_TRUE(contains(h, "Bitcoin climbs as inflation cools"));  // crypto words win over "inflation"
    EXPECT_FALSE(contains(h, "Apple slips"));
    h = tab("macro");
    EXPECT_TRUE(contains(h, "Treasury auction ahead"));
    EXPECT_TRUE(contains(h, "badge badge--neutral\" data-testid=\"tab-sentiment\""));  // no sentiment: grey
    EXPECT_TRUE(contains(tab("bogus"), "Macro News"));                                 // an unknown tab changes nothing

    // Every five minutes while awake; nothing while dormant, a load on waking.
    EXPECT_EQ(f.headlines.count(), 1);
    // (The reader keeps using the page, or the Activity manager's idle limit, also five
    // minutes, would put the front end to sleep first.)
    f.clock.advance(high_impact_news_interval - 1s);
    f.data->activity().user_input();
    f.clock.advance(1s);
    ASSERT_TRUE(f.loop.run_until([&] { return f.headlines.count() == 2; }, 5s));
    f.data->activity().page_hidden();
    f.clock.advance(high_impact_news_interval);
    f.clock.advance(high_impact_news_interval);
    f.settle();
    EXPECT_EQ(f.headlines.count(), 2);
    f.data->activity().page_visible();
    ASSERT_TRUE(f.loop.run_until([&] { return f.headlines.count() == 3; }, 5s));
    view->teardown();
}

TEST(DemoIndexFunctions, TheBoardCrossMarketAndStoredHeadlines) {
    zv::testing::MarketsPageContext f;
    f.with_demo();
    f.sign_in_once();
    // The board by address, with GET.
    const auto get = [&] {
        std::optional<Result<FunctionAnswer>> got;
        f.data->functions().call({.name_and_query = "get-index-data", .method = "GET"},
                                 [&](Result<FunctionAnswer> r) { got = std::move(r); });
        EXPECT_TRUE(f.loop.run_until([&] { return got.has_value(); }, 10s));
        EXPECT_TRUE(*got);
        return (*got)->json();
    };
    const json::value first = get();
    const json::object& data = first.at("data").as_object();
    EXPECT_EQ(data.at("source"), "demo");
    const auto& indices = data.at("indices").as_array();
    EXPECT_EQ(indices.size(), 17u);  // 16 funds and cash indexes and the VIX
    const auto& vix = indices.back().as_object();
    EXPECT_EQ(vix.at("symbol"), "^VIX");
    EXPECT_EQ(data.at("vix").at("price"), vix.at("price"));
    const auto& spy = indices.front().as_object();
    EXPECT_EQ(spy.at("region"), "US");
    const auto& history = spy.at("history").as_array();
    EXPECT_EQ(history.size(), 60u);
    EXPECT_GT(history[0].at("date").as_string(), history[1].at("date").as_string());  // newest first
    EXPECT_EQ(data.at("topMovers").as_array().size(), 5u);
    EXPECT_FALSE(data.at("cached").as_bool());
    // A second poll within the second is answered from the shared copy.
    EXPECT_TRUE(get().at("data").at("cached").as_bool());

    // The cross-market reading: five markets, a symmetric matrix with ones on the diagonal.
    std::optional<CallResult> cross;
    f.client->invoke("fetch-cross-market-data", json::object{}, [&](CallResult r) { cross = std::move(r); });
    ASSERT_TRUE(f.loop.run_until([&] { return cross.has_value(); }, 10s));
    ASSERT_FALSE(cross->error);
    const auto record = read_cross_market(cross->data);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->demo);
    ASSERT_EQ(record->markets.size(), 5u);
    ASSERT_EQ(record->correlations.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j < 5; ++j) {
            EXPECT_EQ(record->correlations[i][j], record->correlations[j][i]);
            if (i == j) EXPECT_EQ(record->correlations[i][j], 1);
        }
    EXPECT_GE(record->overall_confirmation, 0);
    EXPECT_LE(record->overall_confirmation, 100);
}

TEST(DemoIndexFunctions, TheTableRefreshStoresHeadlinesTheNewsPageReads) {
    zv::testing::MarketsPageContext f;
    f.with_demo(true);
    f.add_function("fetch-high-impact-news", 200, json::object{{"news", json::array{}}});
    auto view = f.open("/news");
    ASSERT_TRUE(f.wait_html(*view, "data-testid=\"news-item\""));
    view->page()->on_action(*view, pages::markets::news_actions::tab, {{"tab", "stocks"}});
    // The demo world's headlines land in the tabs, marked as demo data.
    const std::string h = f.html(*view);
    EXPECT_TRUE(contains(h, "(15 articles)"));
    EXPECT_TRUE(contains(h, "demo headline"));
    EXPECT_TRUE(contains(h, "data-testid=\"demo-marker\""));
    EXPECT_TRUE(contains(h, "No high-impact news detected"));
    view->teardown();
}

TEST(HighImpactNewsLoader, SkipsTicksInFlightAndKeepsTheHeadlinesOnFailure) {
    zv::testing::MarketsPageContext f;
    auto news = f.hold_function("fetch-high-impact-news");
    f.sign_in_once();
    auto loader = HighImpactNewsLoader::create(*f.data, {});
    loader->start();
    ASSERT_TRUE(f.loop.run_until([&] { return news.pending() == 1; }, 5s));
    // Keep the reader active so that the five-minute idle limit does not end the polling.
    const auto five_minutes = [&] {
        f.clock.advance(high_impact_news_interval - 1s);
        f.data->activity().user_input();
        f.clock.advance(1s);
        f.settle();
    };
    five_minutes();  // the first load is still out: the tick is skipped
    EXPECT_EQ(news.count(), 1);
    EXPECT_EQ(loader->skipped_ticks(), 1);
    f.answer(news, json::object{{"news", json::array{{{"title", "Fed"}, {"impactScore", 3}}}}});
    ASSERT_TRUE(f.loop.run_until([&] { return loader->state().loaded; }, 5s));
    five_minutes();
    ASSERT_TRUE(f.loop.run_until([&] { return news.pending() == 1; }, 5s));
    f.answer(news, json::object{{"error", "quota"}}, 500);
    ASSERT_TRUE(f.loop.run_until([&] { return !loader->in_flight(); }, 5s));
    ASSERT_EQ(loader->state().headlines.size(), 1u);  // the previous headlines stay
    EXPECT_EQ(loader->state().headlines[0].title, "Fed");
    loader->stop();
}
