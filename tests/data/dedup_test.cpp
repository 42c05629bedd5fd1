/*
 * Tests RequestDeduplicator, which keys requests by string: callers asking for a key already in
 * flight join that request instead of starting another. A finished success is served from cache
 * while its age is under the asking caller's lifetime. Failures reach every joined caller and are
 * not stored. Fetches here never answer by themselves; the test holds each reply and calls it, so
 * the order of start, join and answer is exact, and the virtual clock sets cache ages.
 */
#include "app/data/dedup.hpp"

#include "base/log.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// Fetches whose answers the test gives by hand, in the order they started.
struct HeldFetches {
    // One entry per fetch actually started, so its size counts the requests that went out.
    std::vector<JsonReply> replies;
    JsonFetch fetch() {
        return [this](JsonReply reply) { replies.push_back(std::move(reply)); };
    }
};

struct Answers {
    std::vector<JsonResult> seen;
    std::function<void(JsonResult)> sink() {
        return [this](JsonResult r) { seen.push_back(std::move(r)); };
    }
};

}  // namespace

// Three callers on one key while the first is pending: one fetch starts, the other two join, and
// force_refresh does not start a second request.
TEST(RequestDeduplicator, ConcurrentCallersShareOneRequestEvenWhenForced) {
    base::VirtualClock clock;
    RequestDeduplicator dedup(clock);
    HeldFetches fetches;
    Answers a, b, c;
    log::Capture seen;
    dedup.fetch("insider-stats:AAPL", fetches.fetch(), {}, a.sink());
    dedup.fetch("insider-stats:AAPL", fetches.fetch(), {}, b.sink());
    dedup.fetch("insider-stats:AAPL", fetches.fetch(), {.force_refresh = true}, c.sink());
    ASSERT_EQ(fetches.replies.size(), 1u);
    EXPECT_EQ(dedup.in_flight(), 1u);
    EXPECT_EQ(seen.count("[Dedup] Starting new request for insider-stats:AAPL"), 1u);
    EXPECT_EQ(seen.count("[Dedup] Joining in-flight request for insider-stats:AAPL"), 2u);

    // The one answer reaches every joined sink exactly once and clears the in-flight entry.
    fetches.replies[0](json::value(json::object{{"buys", 3}}));
    for (auto* x : {&a, &b, &c}) {
        ASSERT_EQ(x->seen.size(), 1u);
        ASSERT_TRUE(x->seen[0]);
        EXPECT_EQ(x->seen[0]->at("buys"), 3);
    }
    EXPECT_EQ(dedup.in_flight(), 0u);
}

TEST(RequestDeduplicator, FinishedResultsServeForTheirLifetimeUnlessForced) {
    base::VirtualClock clock;
    RequestDeduplicator dedup(clock);
    HeldFetches fetches;
    Answers first;
    dedup.fetch("k", fetches.fetch(), {.cache_ttl = 60s}, first.sink());
    fetches.replies.at(0)(json::value(1));

    log::Capture seen;
    // At 1500 ms old, under 60 s, the call is answered at once from cache with no new fetch, and
    // the log gives the age.
    clock.advance(1500ms);
    Answers hit;
    dedup.fetch("k", fetches.fetch(), {.cache_ttl = 60s}, hit.sink());
    ASSERT_EQ(hit.seen.size(), 1u);
    EXPECT_EQ(*hit.seen[0], json::value(1));
    EXPECT_TRUE(seen.contains("[Dedup] Cache hit for k, age: 1500ms"));
    EXPECT_EQ(fetches.replies.size(), 1u);

    // Forced: a new request although the result is young.
    Answers forced;
    // Forced while a finished result exists: a new fetch starts, and its answer replaces the
    // cached one.
    dedup.fetch("k", fetches.fetch(), {.cache_ttl = 60s, .force_refresh = true}, forced.sink());
    ASSERT_EQ(fetches.replies.size(), 2u);
    fetches.replies[1](json::value(2));
    EXPECT_EQ(*forced.seen.at(0), json::value(2));

    // Past its lifetime (default 5000 ms) the result is fetched again.
    clock.advance(5000ms);
    Answers expired;
    dedup.fetch("k", fetches.fetch(), {}, expired.sink());
    EXPECT_EQ(fetches.replies.size(), 3u);
    EXPECT_TRUE(expired.seen.empty());
}

TEST(RequestDeduplicator, AFailureReachesEveryJoinedCallerAndIsNotStored) {
    base::VirtualClock clock;
    RequestDeduplicator dedup(clock);
    HeldFetches fetches;
    Answers a, b;
    dedup.fetch("global-insider-feed:50", fetches.fetch(), {.cache_ttl = 60s}, a.sink());
    dedup.fetch("global-insider-feed:50", fetches.fetch(), {.cache_ttl = 60s}, b.sink());
    // The failure goes to both joined callers and is not cached, so the next call starts a second
    // fetch.
    fetches.replies.at(0)(fail("No data returned"));
    for (auto* x : {&a, &b}) {
        ASSERT_EQ(x->seen.size(), 1u);
        ASSERT_FALSE(x->seen[0]);
        EXPECT_EQ(x->seen[0].error().message, "No data returned");
    }
    EXPECT_EQ(dedup.cached(), 0u);
    Answers again;
    dedup.fetch("global-insider-feed:50", fetches.fetch(), {.cache_ttl = 60s}, again.sink());
    EXPECT_EQ(fetches.replies.size(), 2u);

    // A fetch that throws fails the same way.
    Answers thrown;
    // The throw is caught and handed to the sink at once as an error carrying the exception's
    // message, and no in-flight entry remains.
    dedup.fetch(
        "other", [](JsonReply) { throw std::runtime_error("bad request"); }, {}, thrown.sink());
    ASSERT_EQ(thrown.seen.size(), 1u);
    EXPECT_EQ(thrown.seen[0].error().message, "bad request");
    EXPECT_EQ(dedup.in_flight(), 1u);  // only the one still held above
}

TEST(RequestDeduplicator, InvalidateForgetsAKeyOrEverything) {
    base::VirtualClock clock;
    RequestDeduplicator dedup(clock);
    HeldFetches fetches;
    Answers sink;
    dedup.fetch("a", fetches.fetch(), {}, sink.sink());
    fetches.replies.at(0)(json::value("old"));
    // Invalidating a finished key drops its cached result, so the next call fetches again.
    dedup.invalidate("a");
    dedup.fetch("a", fetches.fetch(), {}, sink.sink());
    ASSERT_EQ(fetches.replies.size(), 2u);

    // A request forgotten while it runs answers its callers, but neither caches its answer
    // nor disturbs the request that replaced it.
    dedup.invalidate("a");
    Answers newer;
    dedup.fetch("a", fetches.fetch(), {}, newer.sink());
    ASSERT_EQ(fetches.replies.size(), 3u);
    // Answering the forgotten request reaches only its own caller; the newer request stays in
    // flight under the key.
    fetches.replies[1](json::value("stale"));
    EXPECT_EQ(*sink.seen.back(), json::value("stale"));
    EXPECT_EQ(dedup.in_flight(), 1u);
    Answers joined;
    // This call joins the newer request instead of starting a fourth.
    dedup.fetch("a", fetches.fetch(), {}, joined.sink());
    EXPECT_EQ(fetches.replies.size(), 3u);
    fetches.replies[2](json::value("fresh"));
    EXPECT_EQ(*joined.seen.at(0), json::value("fresh"));
    Answers cached;
    dedup.fetch("a", fetches.fetch(), {}, cached.sink());
    EXPECT_EQ(*cached.seen.at(0), json::value("fresh"));

    // invalidate_all drops cached results and in-flight entries alike, including the pending
    // request for b.
    dedup.fetch("b", fetches.fetch(), {}, sink.sink());
    dedup.invalidate_all();
    EXPECT_EQ(dedup.cached(), 0u);
    EXPECT_EQ(dedup.in_flight(), 0u);
}
