/*
 * Tests QueryCache on a VirtualClock, so every retry, stale check, interval and expiry happens
 * only when the test advances time. ScriptedFetch stands in for the network: it counts calls and
 * either answers at once or keeps the reply for the test to call later. The cases cover
 * exponential retry, one fetch shared per key, staleness on observe and on window focus, refetch
 * on reconnect, interval refetch while observed, removal of unobserved entries after five minutes,
 * prefix invalidation, and mutations that are never retried.
 */
#include "app/data/query_cache.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <vector>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// A fetch whose answers the test scripts: each call either answers at once or is held.
struct ScriptedFetch {
    int calls = 0;
    std::optional<JsonResult> answer;  // answered at once when set; else held
    std::vector<JsonReply> held;
    // The returned closure captures this, so the ScriptedFetch must outlive every query built from
    // it.
    JsonFetch fetch() {
        return [this](JsonReply reply) {
            ++calls;
            // Answering inside the call means the cache sees the result before observe or refetch
            // returns, which lets assertions follow directly with no clock advance.
            if (answer) return reply(*answer);
            // A held reply is answered later by calling held.at(i) with a value, in any order.
            held.push_back(std::move(reply));
        };
    }
};

}  // namespace

// The delay is 1000 ms doubled per attempt and capped at 30000: attempt 4 gives 16000, attempt 5
// would give 32000 and is capped, and attempt 40 is still 30000.
TEST(QueryCache, RetryDelaysDoubleFromOneSecondUpToThirty) {
    const std::pair<int, long> cases[] = {{0, 1000},  {1, 2000},  {2, 4000},  {3, 8000},
                                          {4, 16000}, {5, 30000}, {40, 30000}};
    for (auto [attempt, ms] : cases) EXPECT_EQ(query_retry_delay(attempt).count(), ms) << attempt;
}

// With no retry option, four calls are made: the first at once, then retries 1 s, 2 s and 4 s
// after each failure. The 999 ms steps show that no retry fires a millisecond early.
TEST(QueryCache, AFailingQueryIsRetriedAfterOneTwoAndFourSecondsThenFails) {
    base::VirtualClock clock;
    QueryCache cache(clock);
    ScriptedFetch f;
    f.answer = JsonResult(fail("Service unavailable"));
    std::vector<QueryState> states;
    auto q = cache.observe({.key = {"watchlist-sector-heat"}, .fetch = f.fetch()},
                           [&](const QueryState& s) { states.push_back(s); });
    EXPECT_EQ(f.calls, 1);
    // The first answer has already failed, but fetching stays true while a retry is still pending.
    EXPECT_TRUE(q->state().fetching);
    const std::pair<std::chrono::milliseconds, int> steps[] = {{999ms, 1}, {1ms, 2},    {1999ms, 2},
                                                               {1ms, 3},   {3999ms, 3}, {1ms, 4}};
    for (auto [by, calls] : steps) {
        clock.advance(by);
        EXPECT_EQ(f.calls, calls);
    }
    EXPECT_EQ(q->state().status, QueryStatus::error);
    EXPECT_EQ(q->state().error, "Service unavailable");
    EXPECT_EQ(q->state().failure_count, 4);
    EXPECT_FALSE(q->state().fetching);
    // Once the retries are spent, a full minute adds no calls.
    clock.advance(60s);
    EXPECT_EQ(f.calls, 4);
    EXPECT_EQ(states.back().status, QueryStatus::error);

    // A query with fewer retries stops sooner; a later success clears the error.
    ScriptedFetch g;
    g.answer = JsonResult(fail("down"));
    // With retry 2, calls come at 0 s, 1 s and 3 s, so the third call lands exactly at the 3 s
    // advance.
    auto two = cache.observe({.key = {"market-psychology"}, .fetch = g.fetch(), .retry = 2}, {});
    clock.advance(3s);
    EXPECT_EQ(g.calls, 3);
    EXPECT_EQ(two->state().status, QueryStatus::error);
    g.answer = JsonResult(json::value(42));
    // refetch calls the fetch at once, and a success replaces the error and its message.
    two->refetch();
    EXPECT_EQ(two->state().status, QueryStatus::success);
    EXPECT_FALSE(two->state().error);
    EXPECT_EQ(two->state().data, 42);
}

TEST(QueryCache, ObserversOfOneKeyShareOneFetchAndOneResult) {
    base::VirtualClock clock;
    QueryCache cache(clock);
    ScriptedFetch f;
    auto a = cache.observe({.key = {"quote", "AAPL"}, .fetch = f.fetch()}, {});
    auto b = cache.observe({.key = {"quote", "AAPL"}, .fetch = f.fetch()}, {});
    auto other = cache.observe({.key = {"quote", "MSFT"}, .fetch = f.fetch()}, {});
    // Two calls, not three: the second AAPL observer joins the first one's fetch.
    EXPECT_EQ(f.calls, 2);
    EXPECT_TRUE(a->state().loading());
    // held.at(0) is the AAPL request, and its one answer reaches both observers of that key.
    f.held.at(0)(json::value(190.5));
    EXPECT_EQ(a->state().data, 190.5);
    EXPECT_EQ(b->state().data, 190.5);
    EXPECT_TRUE(other->state().loading());
}

TEST(QueryCache, StaleTimeDecidesWhetherANewObserverOrFocusFetchesAgain) {
    base::VirtualClock clock;
    QueryCache cache(clock);
    ScriptedFetch f;
    f.answer = JsonResult(json::value("x"));
    struct Case {
        std::string name;
        base::Millis stale_time;
        bool focus_refetch;
        std::chrono::milliseconds wait;
        int calls_after_second_observer;
        int calls_after_focus;
    };
    // With stale_time 0, both a new observer and a focus fetch again. At 299 s of 300 the data is
    // still fresh, so neither does. At exactly 300 s the observer refetches, which makes the data
    // fresh for the focus that follows. With refetch_on_window_focus off, only the observer
    // fetches.
    const Case cases[] = {
        {"stale-at-once", 0ms, true, 0ms, 2, 3},
        {"fresh-for-five-minutes", 300s, true, 299s, 1, 1},
        {"stale-after-five-minutes", 300s, true, 300s, 2, 2},
        {"no-focus-refetch", 0ms, false, 0ms, 2, 2},
    };
    for (const auto& c : cases) {
        // Every case uses its own key (c.name), so entries left over from earlier cases do not
        // affect the counts. Only the call counter is reset.
        f.calls = 0;
        const QueryOptions options{.key = {c.name},
                                   .fetch = f.fetch(),
                                   .stale_time = c.stale_time,
                                   .refetch_on_window_focus = c.focus_refetch};
        auto first = cache.observe(options, {});
        EXPECT_EQ(f.calls, 1) << c.name;
        clock.advance(c.wait);
        auto second = cache.observe(options, {});
        EXPECT_EQ(f.calls, c.calls_after_second_observer) << c.name;
        cache.window_focused();
        EXPECT_EQ(f.calls, c.calls_after_focus) << c.name;
    }
}

TEST(QueryCache, TheNetworkComingBackFetchesWhatFailedOrWentStale) {
    base::VirtualClock clock;
    QueryCache cache(clock);
    ScriptedFetch offline, fresh, unwanted;
    offline.answer = JsonResult(fail("Network is unreachable"));
    fresh.answer = unwanted.answer = JsonResult(json::value(1));
    auto q = cache.observe({.key = {"fear-greed"}, .fetch = offline.fetch()}, {});
    auto f = cache.observe({.key = {"news"}, .fetch = fresh.fetch(), .stale_time = 300s}, {});
    auto u = cache.observe({.key = {"calendar"}, .fetch = unwanted.fetch(), .refetch_on_reconnect = false}, {});
    // Retries at 1 s, 2 s and 4 s are spent well inside the minute, so q ends in error before the
    // network returns.
    clock.advance(60s);  // every retry failed meanwhile
    ASSERT_EQ(q->state().status, QueryStatus::error);
    offline.answer = JsonResult(json::value(42));
    // Only the failed query fetches: news is within its 300 s stale time, and calendar opted out.
    cache.network_reconnected();
    EXPECT_EQ(q->state().status, QueryStatus::success);
    EXPECT_EQ(q->state().data, 42);
    EXPECT_EQ(fresh.calls, 1);     // still fresh
    EXPECT_EQ(unwanted.calls, 1);  // asked not to
}

TEST(QueryCache, RefetchIntervalRunsWhileObservedAndUnusedDataGoesAfterFiveMinutes) {
    base::VirtualClock clock;
    QueryCache cache(clock);
    ScriptedFetch f;
    f.answer = JsonResult(json::value(1));
    const QueryOptions options{
        .key = {"market-psychology"}, .fetch = f.fetch(), .stale_time = 300s, .refetch_interval = 300s};
    auto q = cache.observe(options, {});
    // The 300 s interval fires once while q is observed.
    clock.advance(300s);
    EXPECT_EQ(f.calls, 2);
    // Dropping the last handle leaves the entry with no observer, which stops the interval. After
    // 300 s unobserved, the entry is removed.
    q.reset();
    clock.advance(300s);
    EXPECT_EQ(f.calls, 2);  // nobody observes it: no interval
    EXPECT_EQ(cache.find({"market-psychology"}), nullptr);

    // Observed again within the five minutes, the data is still there and fresh.
    auto again = cache.observe(options, {});
    // The entry was gone, so observing again starts a fresh fetch.
    EXPECT_EQ(f.calls, 3);
    again.reset();
    clock.advance(299s);
    // 299 s after the last observer left, the entry is still kept, and the data fetched 299 s ago
    // is inside its 300 s stale time.
    ASSERT_NE(cache.find({"market-psychology"}), nullptr);
    auto back = cache.observe(options, {});
    EXPECT_EQ(f.calls, 3);
    EXPECT_EQ(back->state().data, 1);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(QueryCache, InvalidateRefetchesObservedQueriesUnderThePrefix) {
    base::VirtualClock clock;
    QueryCache cache(clock);
    ScriptedFetch f;
    f.answer = JsonResult(json::value(1));
    auto a = cache.observe({.key = {"journal", "trades"}, .fetch = f.fetch(), .stale_time = 60s}, {});
    auto b = cache.observe({.key = {"journal", "stats"}, .fetch = f.fetch(), .stale_time = 60s}, {});
    auto c = cache.observe({.key = {"news"}, .fetch = f.fetch(), .stale_time = 60s}, {});
    EXPECT_EQ(f.calls, 3);
    // Both journal keys match the prefix and are refetched even though they are within their 60 s
    // stale time. The news key is not matched.
    cache.invalidate({"journal"});
    EXPECT_EQ(f.calls, 5);
}

TEST(QueryCache, MutationsRunOnceEvenWhenTheyFail) {
    base::VirtualClock clock;
    QueryCache cache(clock);
    ScriptedFetch f;
    f.answer = JsonResult(fail("duplicate key"));
    std::optional<JsonResult> r;
    // A mutation is fetched once, and its single result, failure included, goes to the callback.
    cache.mutate(f.fetch(), [&](JsonResult x) { r = std::move(x); });
    clock.advance(60s);
    EXPECT_EQ(f.calls, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error().message, "duplicate key");
}
