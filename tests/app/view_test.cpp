#include "app/ui/view.hpp"

#include "app/context.hpp"
#include "app/local_store.hpp"
#include "app/settings.hpp"
#include "app/ui/window_state.hpp"
#include "base/clock.hpp"
#include "base/random.hpp"
#include "support/page_context.hpp"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;

namespace {

using Fixture = zv::testing::PageContext;

class CountingPage final : public Page {
public:
    explicit CountingPage(int* destroyed) : destroyed_(destroyed) {}
    ~CountingPage() override { ++*destroyed_; }
    void start(View& view) override {
        view.panel("count", [this] { return el("span", {}, std::to_string(count)); });
        view.every(1s, [this, &view] {  // The view owns the timer; both live as long as the view.
            ++count;
            view.refresh("count");
        });
        view.after(10s, [this] { late_fired = true; });
    }
    Html render(View& view) override { return view.render_panel("count"); }
    int count = 0;
    bool late_fired = false;

private:
    int* destroyed_;
};

}  // namespace

TEST(View, TeardownStopsTimersRunsCleanupAndDropsThePage) {
    Fixture f;
    int destroyed = 0;
    auto view = std::make_shared<View>(f.ctx(), "v1", "w1", RouteMatch{.path = "/"});
    auto page = std::make_unique<CountingPage>(&destroyed);
    CountingPage* p = page.get();
    view->set_page(std::move(page));
    p->start(*view);
    bool cleaned = false;
    view->on_teardown([&] { cleaned = true; });

    f.clock.advance(3s);
    EXPECT_EQ(p->count, 3);
    EXPECT_EQ(f.clock.pending(), 2u);

    view->teardown();
    EXPECT_TRUE(cleaned);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(f.clock.pending(), 0u);
    f.clock.advance(20s);  // nothing left to fire (a fired timer would touch the dead page)

    // Work offered after teardown is refused or run at once, never kept.
    bool late_cleanup = false;
    view->on_teardown([&] { late_cleanup = true; });
    EXPECT_TRUE(late_cleanup);
    view->every(1s, [] { FAIL() << "timer armed on a dead view"; });
    f.clock.advance(5s);
}

TEST(View, GuardedCallbacksDoNothingOnceTheViewIsGone) {
    Fixture f;
    auto view = std::make_shared<View>(f.ctx(), "v1", "w1", RouteMatch{.path = "/"});
    int calls = 0;
    auto cb = view->guard([&](int n) { calls += n; });
    cb(1);
    view->teardown();
    cb(10);
    auto cb2 = view->guard([&] { ++calls; });
    view.reset();
    cb2();
    EXPECT_EQ(calls, 1);
}

TEST(View, UpdatesBeforeTheStreamConnectsAreHeldCoalescedAndBounded) {
    Fixture f;
    auto view = std::make_shared<View>(f.ctx(), "v1", "w1", RouteMatch{.path = "/"});
    view->panel("a", [] { return text("a"); });
    view->panel("b", [] { return text("b"); });
    for (int i = 0; i < 100; ++i) view->refresh("a");
    view->refresh("b");
    EXPECT_EQ(view->pending_events(), 2u);  // one per panel, however often refreshed

    view->toast(TitledToast{.title = "first"});
    view->toast(TitledToast{.title = "second"});  // replaces the unsent first
    EXPECT_EQ(view->pending_events(), 3u);
    for (int i = 0; i < 100; ++i) view->toast(ShortToast{.message = "m" + std::to_string(i)});
    EXPECT_LE(view->pending_events(), 2u + 32u);
}

TEST(View, ARefreshSendsNothingWhenThePageShowsThatHtmlAlready) {
    Fixture f;
    auto view = std::make_shared<View>(f.ctx(), "v1", "w1", RouteMatch{.path = "/"});
    int value = 1;
    view->panel("n", [&] { return text(std::to_string(value)); });
    (void)view->render_panel("n");  // the page as served shows 1
    struct Step {
        int value;
        std::size_t pending;
    };
    const Step steps[] = {
        {1, 0},  // unchanged: nothing to send
        {2, 1},  // changed: held for the stream
        {3, 1},  // changed again: still one push
        {1, 0},  // back to what the page shows: the held push goes
    };
    for (const Step& s : steps) {
        value = s.value;
        view->refresh("n");
        EXPECT_EQ(view->pending_events(), s.pending) << s.value;
    }
    value = 4;
    view->refresh("n");
    (void)view->render_panel("n");  // a panel around it carried the newest rendering along
    EXPECT_EQ(view->pending_events(), 0u);
}

// Loaders hold the first render until their first answers are in; the server hears once,
// when the last hold goes, and holds taken after the page was rendered hold nothing.
TEST(View, TheFirstRenderIsFreeWhenTheLastHoldGoes) {
    Fixture f;
    auto view = std::make_shared<View>(f.ctx(), "v1", "w1", RouteMatch{.path = "/"});
    int renders = 0;
    view->panel("data", [&] {
        ++renders;
        return text("data");
    });
    auto quotes = view->hold_first_render();
    auto news = view->hold_first_render();
    EXPECT_TRUE(quotes && news);
    EXPECT_TRUE(view->first_render_held());
    int freed = 0;
    view->when_first_render_free([&] { ++freed; });
    quotes.reset();
    EXPECT_EQ(freed, 0);
    // An answer before the page is shown costs no rendering of its own.
    view->refresh("data");
    EXPECT_EQ(renders, 0);
    news.reset();
    EXPECT_EQ(freed, 1);
    EXPECT_FALSE(view->first_render_held());

    (void)view->render_panel("data");
    view->note_first_render();
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(view->pending_events(), 0u);  // the page came with it: nothing to push
    auto late = view->hold_first_render();
    EXPECT_FALSE(late);
    EXPECT_FALSE(view->first_render_held());

    // No hold at all: free at once. A hold that outlives its view lets go of nothing.
    auto other = std::make_shared<View>(f.ctx(), "v2", "w1", RouteMatch{.path = "/"});
    auto kept = other->hold_first_render();
    other->when_first_render_free([&] { ++freed; });
    other->teardown();
    other.reset();
    kept.reset();
    EXPECT_EQ(freed, 1);
    auto free = std::make_shared<View>(f.ctx(), "v3", "w1", RouteMatch{.path = "/"});
    free->when_first_render_free([&] { ++freed; });
    EXPECT_EQ(freed, 2);
}

TEST(View, PanelsRenderInsideAStableWrapperThatNamesTheirStreamEvent) {
    Fixture f;
    auto view = std::make_shared<View>(f.ctx(), "v1", "w1", RouteMatch{.path = "/"});
    view->panel("quote", [] { return el("b", {}, "<AAPL>"); });
    EXPECT_EQ(view->render_panel("quote").str(),
              "<section id=\"panel-quote\" class=\"panel\" sse-swap=\"panel-quote\" hx-swap=\"morph:innerHTML\">"
              "<b>&lt;AAPL&gt;</b></section>");
    EXPECT_NE(view->render_panel("quote", {.class_name = "panel card"}).str().find("class=\"panel card\""),
              std::string::npos);
}

TEST(View, WindowStateIsSharedByViewsOfTheSameWindowOnly) {
    Fixture f;
    auto a = std::make_shared<View>(f.ctx(), "v1", "aaaaaaaa", RouteMatch{});
    auto b = std::make_shared<View>(f.ctx(), "v2", "aaaaaaaa", RouteMatch{});
    auto c = std::make_shared<View>(f.ctx(), "v3", "bbbbbbbb", RouteMatch{});
    a->window().set("stock-tabs", "[\"TSLA\"]");
    EXPECT_EQ(b->window().get("stock-tabs"), "[\"TSLA\"]");
    EXPECT_FALSE(c->window().get("stock-tabs"));
}
