/*
 * Drives the Activity manager through the data services on a virtual clock, checking when the
 * program goes dormant and when it wakes. It sleeps after a 10 s grace once the shell window loses
 * focus, after 300 s without counted input, or when every page window is hidden. The fixture
 * subscribes to dormant changes and holds a joined realtime channel and running auto refresh, so
 * each test can see sleep remove channels and pause refresh, and waking restart refresh. Time
 * moves only when a test advances the clock, so timer boundaries are checked to the millisecond.
 */
#include "app/data/activity.hpp"

#include "app/shell_bridge.hpp"
#include "app/ui/ui_server.hpp"
#include "base/log.hpp"
#include "data_fixture.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;

namespace {

// The Activity manager of the data services, in the desktop shell, with a subscribed price
// channel on the real backend so that sleeping has something to remove.
struct ActivityFixture : zv::testing::DataFixture {
    // The shell whose focus changes reach the Activity manager once data->start is given its
    // address.
    ShellBridge shell{{.in_shell = true}};
    // Every dormant change in order, true on sleep and false on wake; tests compare the whole
    // sequence, so a change that fired twice or without cause would fail them.
    std::vector<bool> changes;
    base::Subscription sub;
    std::shared_ptr<RealtimeChannel> channel;

    ActivityFixture() {
        // The services exist before sign-in, and sign-in finishes on the loop before auto refresh
        // and the data services start.
        start({.in_shell = true});
        sign_in();
        client->start_auto_refresh();
        data->start(&shell);
        // Subscribed before any clock advance, so the first sleep is recorded.
        sub = activity().on_dormant_change([this](bool d) { changes.push_back(d); });
        channel = realtime->channel("prices:stocks");
        channel->subscribe();
        // Waits on the loop for the join; the running auto refresh is the baseline that sleep must
        // turn off.
        EXPECT_TRUE(wait([&] { return channel->joined(); }));
        EXPECT_TRUE(client->auto_refresh_running());
    }
    ActivityManager& activity() { return data->activity(); }
    bool asleep() const { return data->activity().is_dormant(); }
};

}  // namespace

// Starts without a shell and captures the log before data->start, so all six banner lines are
// caught, including the 300 s idle limit and the 10 s blur grace used in the other tests.
TEST(ActivityManager, StartsAwakeWithItsBanner) {
    zv::testing::DataFixture f;
    f.start({.in_shell = true});
    log::Capture seen;
    f.data->start(nullptr);
    EXPECT_FALSE(f.data->activity().is_dormant());
    EXPECT_TRUE(seen.contains("[ActivityManager] 🚀 Initializing Global Activity Manager"));
    EXPECT_TRUE(seen.contains("300s"));
    EXPECT_TRUE(seen.contains("10s"));
    // Last activity is stamped with the clock's time at start, so idle time counts from there.
    EXPECT_EQ(f.data->activity().last_activity(), f.clock.now_ms());
    EXPECT_EQ(seen.lines().size(), 6u);
}

TEST(ActivityManager, NineSecondsOfBlurChangeNothingTenSleep) {
    ActivityFixture f;
    // Blur arms the 10 s grace: at 9 s nothing happens, and the next second reaches exactly 10 s,
    // so the program sleeps and one true is recorded.
    f.shell.window_focus_changed(false);
    f.clock.advance(9s);
    EXPECT_FALSE(f.asleep());
    f.clock.advance(1s);
    EXPECT_TRUE(f.asleep());
    EXPECT_EQ(f.changes, std::vector<bool>{true});

    // Focus wakes it; a blur that ends within the grace period changes nothing.
    f.shell.window_focus_changed(true);
    EXPECT_FALSE(f.asleep());
    f.shell.window_focus_changed(false);
    f.clock.advance(9s);
    f.shell.window_focus_changed(true);
    // Focus at 9 s cancels the grace; 60 s more stays far below the 300 s idle limit, and changes
    // gains only the false from the earlier wake.
    f.clock.advance(60s);
    EXPECT_FALSE(f.asleep());
    EXPECT_EQ(f.changes, (std::vector<bool>{true, false}));
}

TEST(ActivityManager, SleepingRemovesChannelsAndPausesRefreshWakingRestartsRefresh) {
    ActivityFixture f;
    // Hidden sleeps at once, with no grace period, and the effects are immediate: channels
    // removed, the subscribed channel no longer joined, auto refresh stopped.
    f.activity().handle_page_signal({.kind = PageSignal::Kind::hidden});
    EXPECT_TRUE(f.asleep());
    EXPECT_FALSE(f.activity().page_is_visible());
    EXPECT_TRUE(f.realtime->channels().empty());
    EXPECT_FALSE(f.channel->joined());
    EXPECT_FALSE(f.client->auto_refresh_running());

    // Ten minutes asleep add no second true; visible wakes, restarts refresh and restamps last
    // activity to now.
    f.clock.advance(10min);
    f.activity().handle_page_signal({.kind = PageSignal::Kind::visible});
    EXPECT_FALSE(f.asleep());
    EXPECT_TRUE(f.client->auto_refresh_running());
    EXPECT_EQ(f.activity().last_activity(), f.clock.now_ms());
    // Waking does not bring the channels back: their owners subscribe again.
    EXPECT_TRUE(f.realtime->channels().empty());
    EXPECT_EQ(f.changes, (std::vector<bool>{true, false}));
}

TEST(ActivityManager, TheProgramSleepsOnlyWhenEveryWindowIsHidden) {
    ActivityFixture f;
    using K = PageSignal::Kind;
    // Signals carry a window id and each window is tracked on its own, so the program stays awake
    // while b is still visible.
    const auto signal = [&](K kind, std::string window) {
        f.activity().handle_page_signal({.kind = kind, .window_id = std::move(window)});
    };
    signal(K::visible, "a");
    signal(K::visible, "b");
    signal(K::hidden, "a");
    EXPECT_FALSE(f.asleep()) << "window b is still on screen";
    signal(K::hidden, "b");
    EXPECT_TRUE(f.asleep());
    // A window whose page reports input is on screen again (e.g. a page opened after the others hid).
    signal(K::activity, "c");
    EXPECT_FALSE(f.asleep());
    EXPECT_TRUE(f.activity().page_is_visible());
    signal(K::hidden, "c");
    EXPECT_TRUE(f.asleep());
}

TEST(ActivityManager, FiveMinutesWithoutInputSleepInputKeepsItAwake) {
    ActivityFixture f;
    // Input at 4 min restamps last activity, so the 300 s limit counts from there: 299 s later it
    // is still awake, and at 300 s it is dormant, though 540 s have passed since start.
    f.clock.advance(4min);
    f.activity().handle_page_signal({.kind = PageSignal::Kind::activity});
    f.clock.advance(299s);
    EXPECT_FALSE(f.asleep());
    f.clock.advance(1s);
    EXPECT_TRUE(f.asleep());
    // Input wakes it.
    f.activity().user_input();
    EXPECT_FALSE(f.asleep());
}

// Input at 10 s is counted, input 999 ms later is ignored, and input at exactly 1000 ms counts
// again, so last activity moves by 1000.
TEST(ActivityManager, InputCountsAtMostOncePerSecond) {
    ActivityFixture f;
    f.clock.advance(10s);
    f.activity().user_input();
    const auto counted = f.activity().last_activity();
    f.clock.advance(999ms);
    f.activity().user_input();
    EXPECT_EQ(f.activity().last_activity(), counted);
    f.clock.advance(1ms);
    f.activity().user_input();
    EXPECT_EQ(f.activity().last_activity(), counted + 1000);
}

TEST(ActivityManager, BadgeReadsDormantOrActive) {
    EXPECT_EQ(activity_badge_text(true), "DORMANT");
    EXPECT_EQ(activity_badge_text(false), "ACTIVE");
}

TEST(ActivityManager, FocusAndShowingThePageFetchStaleQueriesAgain) {
    ActivityFixture f;
    int calls = 0;
    // No stale time here, and the later steps show this query refetched on focus, on show and on
    // online; its fetch answers with the running call count, so the data tells which call filled
    // it.
    auto q = f.data->queries().observe({.key = {"watchlist-sector-heat"},
                                        .fetch =
                                            [&](JsonReply reply) {
                                                ++calls;
                                                reply(boost::json::value(calls));
                                            }},
                                       {});
    // Fresh for five minutes and no step runs that long, so this query is fetched only once, when
    // observed.
    auto fresh = f.data->queries().observe({.key = {"news"},
                                            .fetch =
                                                [&](JsonReply reply) {
                                                    ++calls;
                                                    reply(boost::json::value(0));
                                                },
                                            .stale_time = std::chrono::minutes(5)},
                                           {});
    // Each observer fetches once when it starts.
    EXPECT_EQ(calls, 2);
    // Blur then focus refetches only the stale query.
    f.shell.window_focus_changed(false);
    f.shell.window_focus_changed(true);
    EXPECT_EQ(calls, 3);
    // Hiding sleeps and showing wakes; the wake refetches the stale query, whose data becomes 4.
    f.activity().handle_page_signal({.kind = PageSignal::Kind::hidden});
    f.activity().handle_page_signal({.kind = PageSignal::Kind::visible});
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(q->state().data, 4);
    // The page says the network is back: the stale query again, the fresh one not; it is
    // nobody's input, so the Activity manager does not count it.
    const auto last_activity = f.activity().last_activity();
    f.clock.advance(std::chrono::seconds(30));
    // The online signal goes through the data services rather than the Activity manager; had it
    // counted as input, the 30 s advance would show in last activity.
    f.data->handle_page_signal({.kind = PageSignal::Kind::online, .window_id = "aaaaaaaa11111111"});
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(q->state().data, 5);
    EXPECT_EQ(f.activity().last_activity(), last_activity);
}
