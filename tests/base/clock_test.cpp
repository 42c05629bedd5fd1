/*
 * Drives a VirtualClock by hand and checks its timer rules. Timers fire in due-time order, with
 * now_ms() equal to each timer's own due time, and ties fire in arming order. Callbacks may arm or
 * cancel timers during an advance. A Timer handle cancels its timer when cancelled, destroyed or
 * overwritten. The last two tests cover ISO 8601 formatting and parsing in UTC.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zv::base;
using namespace std::chrono_literals;

TEST(VirtualClock, FiresDueTimersInOrderAtTheirOwnTime) {
    VirtualClock clock;
    const auto start = clock.now_ms();
    std::vector<std::pair<std::string, std::int64_t>> fired;
    // Each callback records its name and the elapsed clock time when it ran; name is captured by
    // copy so every label outlives the call to note.
    auto note = [&](std::string name) { return [&, name] { fired.emplace_back(name, clock.now_ms() - start); }; };

    Timer c = clock.call_after(300ms, note("c"));
    Timer a = clock.call_after(100ms, note("a"));
    Timer b1 = clock.call_after(200ms, note("b1"));
    Timer b2 = clock.call_after(200ms, note("b2"));  // same due time: arming order
    Timer late = clock.call_after(1000ms, note("late"));

    // Advancing to 250 ms runs a at 100 and b1 and b2 at 200, while c (due 300) and late (due
    // 1000) stay armed.
    clock.advance(250ms);
    EXPECT_EQ(fired, (std::vector<std::pair<std::string, std::int64_t>>{{"a", 100}, {"b1", 200}, {"b2", 200}}));
    EXPECT_EQ(clock.now_ms() - start, 250);
    EXPECT_TRUE(c.active());
    EXPECT_FALSE(a.active());

    // Reaching 350 ms runs only c, which leaves late as the single pending timer.
    clock.advance(100ms);
    EXPECT_EQ(fired.back(), std::make_pair(std::string("c"), std::int64_t{300}));
    EXPECT_EQ(clock.pending(), 1u);
}

TEST(VirtualClock, TimersArmedByCallbacksFireWithinTheSameAdvance) {
    VirtualClock clock;
    std::vector<int> seen;
    Timer second;
    Timer first = clock.call_after(10ms, [&] {
        seen.push_back(1);
        // Armed at 10 ms, this timer is due at 20 ms, still inside the 25 ms advance, so it must
        // fire before advance returns.
        second = clock.call_after(10ms, [&] { seen.push_back(2); });
    });
    clock.advance(25ms);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(VirtualClock, CancelledAndDestroyedTimersNeverFire) {
    VirtualClock clock;
    int fired = 0;
    Timer kept = clock.call_after(10ms, [&] { fired += 1; });
    Timer cancelled = clock.call_after(10ms, [&] { fired += 10; });
    {
        // Leaving this scope destroys the handle, which must cancel its timer; fired ending at 1
        // shows neither the +100 nor the +10 callback ran.
        Timer dropped = clock.call_after(10ms, [&] { fired += 100; });
    }
    cancelled.cancel();
    cancelled.cancel();  // twice is harmless
    clock.advance(1s);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clock.pending(), 0u);
}

TEST(VirtualClock, RepeatingTimerRunsEachIntervalUntilCancelledFromInside) {
    VirtualClock clock;
    int runs = 0;
    Timer every;
    // every is declared before it is assigned so the callback can cancel its own repeating timer;
    // without that cancel, 10 s would give ten runs.
    every = clock.call_every(1s, [&] {
        if (++runs == 3) every.cancel();
    });
    clock.advance(10s);
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(every.active());
    EXPECT_EQ(clock.pending(), 0u);
}

TEST(VirtualClock, MovingATimerHandleCancelsTheOneItReplaces) {
    VirtualClock clock;
    int a = 0, b = 0;
    Timer t = clock.call_after(10ms, [&] { ++a; });
    // Assigning the new handle drops the old one, so the callback that bumps a must never run.
    t = clock.call_after(10ms, [&] { ++b; });
    clock.advance(20ms);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

TEST(Iso8601, FormatsUtcWithMilliseconds) {
    EXPECT_EQ(to_iso8601(WallTime(Millis(0))), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(to_iso8601(VirtualClock::default_start() + 1234ms), "2026-01-05T14:30:01.234Z");
    // One millisecond before the epoch floors to the previous second rather than truncating toward
    // zero.
    EXPECT_EQ(to_iso8601(WallTime(Millis(-1))), "1969-12-31T23:59:59.999Z");
}

TEST(Clock, ParsesIsoTimes) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    const Case cases[] = {
        {"2026-01-05", 1767571200000},
        {"2026-01-05T14:30:00Z", 1767623400000},
        {"2026-01-05T14:30:00.250Z", 1767623400250},
        {"2026-01-05 14:30:00", 1767623400000},
        {"2026-01-05T14:30:00+00:00", 1767623400000},
        {"2026-01-05T09:30:00-05:00", 1767623400000},
        {"2026-01-05T14:30", 1767623400000},
        {"2026-01-05T15:30:00+0100", 1767623400000},
        {"2026-02-30", std::nullopt},
        {"2026-01-05T25:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto t = parse_iso8601(c.text);
        // ASSERT ends the test before *c.ms is read if presence disagrees. Date-only text means
        // midnight UTC, offsets with or without a colon convert to UTC, and impossible dates or
        // hours give nullopt.
        ASSERT_EQ(t.has_value(), c.ms.has_value()) << c.text;
        if (t) {
            EXPECT_EQ(t->time_since_epoch().count(), *c.ms) << c.text;
        }
    }
}
