/*
 * Checks data loaders built on backend functions: the global insider feed, the shared market
 * psychology query, and loaders owned by a View. Each test registers the backend functions it
 * needs before start, then waits on the loop for loading to finish while the virtual clock drives
 * freshness, retries and refresh. Panels asking for the same key reach the backend only once. A
 * view's teardown stops everything created through it, including its price channel.
 */
#include "app/data/insider_feed.hpp"
#include "app/data/market_psychology.hpp"

#include "app/data/broadcast_market.hpp"

#include "app/context.hpp"
#include "app/settings.hpp"
#include "app/ui/view.hpp"
#include "app/ui/window_state.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "data_fixture.hpp"
#include "support/page_context.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// A single trade, enough to check that the array reaches every panel sharing the call.
json::value trades_answer() {
    return json::parse(R"({"trades": [{"symbol": "NVDA", "insider": "J. Doe", "shares": 1000}], "cached": false,
                           "fetchedAt": "2026-01-05T14:00:00Z"})");
}

// A view of a page in the program's full context.
struct ViewFixture : zv::testing::PageContext {
    std::shared_ptr<View> view;

    // A view on the /macro route; loaders made through it belong to it.
    void open_view() { view = std::make_shared<View>(ctx(), "v1", "w1", RouteMatch{.path = "/macro"}); }
};

}  // namespace

TEST(GlobalInsiderFeed, PanelsAskingForTheSameLimitShareOneCallForAMinute) {
    ViewFixture f;
    auto trades = f.add_function("fetch-global-insider-trades", 200, trades_answer());
    f.start();
    int changes = 0;
    // Panels with the same limit share the key global-insider-feed:50; the disabled one never
    // loads.
    auto a = GlobalInsiderFeed::create(*f.data, {.limit = 50}, [&] { ++changes; });
    auto b = GlobalInsiderFeed::create(*f.data, {.limit = 50}, {});
    auto off = GlobalInsiderFeed::create(*f.data, {.limit = 50, .enabled = false}, {});
    EXPECT_EQ(a->key(), "global-insider-feed:50");
    a->start();
    b->start();
    off->start();
    EXPECT_TRUE(a->state().loading);
    EXPECT_FALSE(off->state().loading);
    // Both panels finish from a single backend call, and the change callback of a fired at least
    // twice.
    ASSERT_TRUE(f.wait([&] { return !a->state().loading && !b->state().loading; }));
    EXPECT_EQ(trades.count(), 1);
    EXPECT_EQ(a->state().data.at("trades").as_array().size(), 1u);
    EXPECT_EQ(b->state().data, a->state().data);
    EXPECT_GE(changes, 2);

    // Within the minute a new panel reuses the answer; refresh asks again.
    auto c = GlobalInsiderFeed::create(*f.data, {.limit = 50}, {});
    c->start();
    EXPECT_FALSE(c->state().loading);
    EXPECT_EQ(trades.count(), 1);
    a->refresh();
    ASSERT_TRUE(f.wait([&] { return !a->state().loading; }));
    EXPECT_EQ(trades.count(), 2);
}

TEST(GlobalInsiderFeed, FailuresSayWhatWentWrong) {
    ViewFixture f;
    // The answer depends on the limit asked for: empty, an error of its own, a failed call.
    f.backend.server().functions().add(
        "fetch-global-insider-trades", [](const backend::FunctionCall& c, backend::FunctionRegistry::Reply reply) {
            // Each case uses its own limit and so its own key, so no answer is shared between
            // cases; every call asks for page 0.
            const auto limit = c.body.at("limit").to_number<int>();
            EXPECT_EQ(c.body.at("page"), 0);
            if (limit == 10) return reply(backend::FunctionResponse::json(200, json::object{}));
            if (limit == 20)
                return reply(backend::FunctionResponse::json(200, json::object{{"error", "SEC feed rate limited"}}));
            reply(backend::FunctionResponse::json(500, json::object{{"error", "Filings store offline"}}));
        });
    f.start();
    log::Capture seen;
    // An empty object reads as no data, an error field is passed through, and a non-2xx status
    // puts the shown prefix before the function's error; in every case data stays null and the
    // error is logged.
    const std::pair<int, std::string> cases[] = {
        {10, "No data returned"},
        {20, "SEC feed rate limited"},
        {30, "Edge Function returned a non-2xx status code: Filings store offline"},
    };
    for (const auto& [limit, error] : cases) {
        auto feed = GlobalInsiderFeed::create(*f.data, {.limit = limit}, {});
        feed->start();
        ASSERT_TRUE(f.wait([&] { return !feed->state().loading; }));
        EXPECT_EQ(feed->state().error, error);
        EXPECT_TRUE(seen.contains("[useGlobalInsiderFeed] Error: " + error));
        EXPECT_TRUE(feed->state().data.is_null());
    }
}

TEST(MarketPsychology, OneSharedResultFreshForFiveMinutes) {
    ViewFixture f;
    auto psych = f.add_function("fetch-market-psychology", 200,
                                json::object{{"fearGreedIndex", 31}, {"fearGreedLabel", "Fear"}});
    f.start();
    // The first user triggers the one call, and the second, made after success, reads the shared
    // data without a call.
    auto home = use_market_psychology(*f.data, {});
    ASSERT_TRUE(f.wait([&] { return home->state().status == QueryStatus::success; }));
    auto journal = use_market_psychology(*f.data, {});
    EXPECT_EQ(journal->state().data.at("fearGreedLabel"), "Fear");
    EXPECT_EQ(psych.count(), 1);
    // After 300 s the result is stale and a second call follows.
    f.clock.advance(300s);
    ASSERT_TRUE(f.wait([&] { return psych.count() == 2; }));
}

TEST(MarketPsychology, AFailedCallIsRetriedTwiceThenReported) {
    ViewFixture f;
    auto psych = f.add_function("fetch-market-psychology", 502, json::object{{"error", "CNN index unavailable"}});
    f.start();
    log::Capture seen;
    // The first failure comes at once, a retry follows after 1 s and another after 2 s; the third
    // failure ends in the error status, with three calls and three logged errors.
    auto q = use_market_psychology(*f.data, {});
    ASSERT_TRUE(f.wait([&] { return psych.count() == 1 && q->state().failure_count == 1; }));
    f.clock.advance(1s);
    ASSERT_TRUE(f.wait([&] { return q->state().failure_count == 2; }));
    f.clock.advance(2s);
    ASSERT_TRUE(f.wait([&] { return q->state().status == QueryStatus::error; }));
    EXPECT_EQ(psych.count(), 3);
    EXPECT_NE(q->state().error->find("CNN index unavailable"), std::string::npos);
    EXPECT_EQ(seen.count("[useMarketPsychology] Error:"), 3u);
}

TEST(ViewLoaders, LoadersOwnedByAViewStopWithIt) {
    ViewFixture f;
    auto dollar = f.add_function("fetch-fred-dollar", 200, json::object{{"dollarScore", 40}});
    f.add_function("get-macro-data", 200, json::object{{"liquidityScore", 55}, {"metrics", json::array{}}});
    f.add_function("fetch-global-insider-trades", 200, trades_answer());
    f.start();
    f.open_view();
    auto& view = *f.view;
    view.panel("macro", [] { return Html(); });
    int refreshed = 0;
    // Made through the view, so the view's teardown stops them.
    auto usd = use_fred_dollar(view, [&] { ++refreshed; });
    auto liquidity = use_fred_liquidity(view, {});
    auto feed = use_global_insider_feed(view, {.limit = 50}, {});
    int price_changes = 0;
    auto forex = use_broadcast_market(view, {.channel = "prices:forex", .on_change = [&] { ++price_changes; }});
    ASSERT_TRUE(f.wait([&] { return !usd->state().loading && !liquidity->state().loading && !feed->state().loading; }));
    ASSERT_TRUE(f.wait([&] { return forex->is_connected(); }));
    EXPECT_EQ(usd->state().data.at("dollarScore"), 40);
    EXPECT_GE(refreshed, 2);

    // The refresh toasts go to the page.
    const auto before = view.pending_events();
    // A manual refresh queues two events on the view.
    liquidity->refresh();
    ASSERT_TRUE(f.wait([&] { return !liquidity->state().loading; }));
    EXPECT_EQ(view.pending_events(), before + 2);

    // Teardown disconnects the forex market and removes its channel; two virtual hours then bring
    // no further dollar call and no more refresh callbacks, though the loop runs for 100 ms.
    view.teardown();
    EXPECT_FALSE(forex->is_connected());
    EXPECT_TRUE(f.realtime->channels().empty());
    const int after_teardown = refreshed;
    f.clock.advance(2h);
    f.loop.run_until([] { return false; }, 100ms);
    EXPECT_EQ(dollar.count(), 1);
    EXPECT_EQ(refreshed, after_teardown);
}
