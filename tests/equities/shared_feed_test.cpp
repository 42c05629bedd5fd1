#include "app/context.hpp"
#include "app/equities/financial_data.hpp"
#include "app/equities/quote_stream.hpp"
#include "app/realtime_client.hpp"
#include "app/settings.hpp"
#include "app/ui/view.hpp"
#include "app/ui/window_state.hpp"
#include "base/random.hpp"
#include "feed_fixture.hpp"
#include "support/page_context.hpp"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace zv::app::equities;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

struct PageFixture : zv::testing::BasicPageContext<zv::testing::FeedFixture> {
    std::shared_ptr<View> open_view(const std::string& id) {
        return std::make_shared<View>(ctx(), id, "w1", RouteMatch{.path = "/stocks"});
    }
};

}  // namespace

TEST(SharedFeed, PanelsOfAPageShareOneFeedPerSymbol) {
    PageFixture f;
    f.start();
    f.sign_in();
    f.data->start(nullptr);
    f.add_function("get-fmp-config", 200, json::object{{"apiKey", nullptr}});
    auto view = f.open_view("v1");

    auto chart = use_financial_data(*view, "aapl");
    auto header = use_financial_data(*view, "AAPL");
    auto other = use_financial_data(*view, "MSFT");
    EXPECT_EQ(chart, header);
    EXPECT_NE(chart, other);
    ASSERT_TRUE(f.wait([&] { return chart->channel()->is_connected() && other->channel()->is_connected(); }));
    EXPECT_EQ(f.realtime->channels().size(), 2u);  // one subscription per symbol
    ASSERT_TRUE(f.wait([&] { return f.requests() == 2; }));
    f.loop.run_until([] { return false; }, 100ms);
    EXPECT_EQ(f.requests(), 2u);

    // Another page has its own feed.
    auto elsewhere = f.open_view("v2");
    auto own = use_financial_data(*elsewhere, "AAPL");
    EXPECT_NE(own, chart);

    // An empty first answer: the toast goes to the page.
    const auto before = view->pending_events();
    f.answer(0, json::object{{"stockPrice", nullptr}, {"companyData", nullptr}});
    ASSERT_TRUE(f.wait([&] { return view->pending_events() > before; }));

    // Leaving the page stops its feeds; an answer that comes later is dropped.
    view->teardown();
    EXPECT_EQ(other->channel(), nullptr);
    EXPECT_EQ(other->vendor_stream(), nullptr);
    f.answer(1, zv::testing::FeedFixture::answer_for("MSFT", 410));
    f.loop.run_until([] { return false; }, 200ms);
    EXPECT_FALSE(other->snapshot().stock_price);
    EXPECT_NE(own->channel(), nullptr);
}

// A page's feed holds its first render until the function's first answer is in. A symbol
// answered a moment ago shows that answer at once (no hold) while the forced fetch runs.
TEST(SharedFeed, TheFirstRenderWaitsForTheFirstAnswerUnlessARecentOneIsThere) {
    PageFixture f;
    f.start();
    f.sign_in();
    f.data->start(nullptr);
    f.add_function("get-fmp-config", 200, json::object{{"apiKey", nullptr}});
    auto first = f.open_view("v1");
    auto feed = use_financial_data(*first, "MSFT");
    EXPECT_TRUE(first->first_render_held());
    EXPECT_FALSE(feed->snapshot().stock_price);
    ASSERT_TRUE(f.wait([&] { return f.requests() == 1; }));
    f.answer(0, zv::testing::FeedFixture::answer_for("MSFT", 410));
    ASSERT_TRUE(f.wait([&] { return !first->first_render_held(); }));
    EXPECT_EQ(feed->snapshot().stock_price->price, 410);

    // The next page of the same symbol: the recent answer at once, and still a fresh fetch.
    auto second = f.open_view("v2");
    auto again = use_financial_data(*second, "msft");
    EXPECT_FALSE(second->first_render_held());
    ASSERT_TRUE(again->snapshot().stock_price);
    EXPECT_EQ(again->snapshot().stock_price->price, 410);
    EXPECT_EQ(again->snapshot().historical_data.size(), feed->snapshot().historical_data.size());
    EXPECT_FALSE(again->snapshot().loading);
    ASSERT_TRUE(f.wait([&] { return f.requests() == 2; }));
    f.answer(1, zv::testing::FeedFixture::answer_for("MSFT", 412));
    ASSERT_TRUE(f.wait([&] { return again->snapshot().stock_price->price == 412; }));

    // A failed first answer lets the page go too (it shows the failure).
    auto third = f.open_view("v3");
    auto other = use_financial_data(*third, "NVDA");
    EXPECT_TRUE(third->first_render_held());
    ASSERT_TRUE(f.wait([&] { return f.requests() == 3; }));
    auto reply = f.request(2).reply;
    f.backend.server().run_on_loop([&](backend::BackendContext&) {
        reply(backend::FunctionResponse::json(500, json::object{{"error", "Upstream down"}}));
    });
    ASSERT_TRUE(f.wait([&] { return !third->first_render_held(); }));
    EXPECT_TRUE(other->snapshot().error);
}
