/*
 * Tests for WriteQueue: items pushed under the same non-empty key coalesce into the queued slot,
 * an unkeyed item always takes a new slot, and count and byte caps keep an unread queue bounded by
 * dropping older items. The drain helper pops until pop returns an empty optional.
 */
#include "net/write_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

using zv::net::WriteQueue;

namespace {
std::vector<std::string> drain(WriteQueue& q) {
    std::vector<std::string> out;
    while (auto x = q.pop()) out.push_back(*x);
    return out;
}
}  // namespace

TEST(WriteQueue, NewerItemOfTheSameKeyReplacesTheQueuedOneInPlace) {
    WriteQueue q;
    q.push("panel-a", "a1");
    q.push("", "toast");
    q.push("panel-b", "b1");
    // Replaces a1 in its first-queued slot, so the drain order is a2 ahead of b1 and the coalesced
    // count becomes 1.
    q.push("panel-a", "a2");
    q.push("", "toast");  // unkeyed items never coalesce
    EXPECT_EQ(drain(q), (std::vector<std::string>{"a2", "toast", "b1", "toast"}));
    EXPECT_EQ(q.coalesced(), 1u);
    EXPECT_EQ(q.bytes(), 0u);
}

TEST(WriteQueue, SlowReaderCostsBoundedMemory) {
    WriteQueue q({.max_items = 8, .max_bytes = 100});
    // A page that never reads: a thousand updates of three panels and a stream of toasts.
    for (int i = 0; i < 1000; ++i) {
        q.push("panel-" + std::to_string(i % 3), "update " + std::to_string(i));
        q.push("", "t" + std::to_string(i));
        // Both caps must hold after every push, not only at the end of the loop.
        ASSERT_LE(q.size(), 8u);
        ASSERT_LE(q.bytes(), 100u);
    }
    EXPECT_GT(q.dropped(), 0u);
    // What survives is the newest.
    auto rest = drain(q);
    EXPECT_EQ(rest.back(), "t999");
}

TEST(WriteQueue, RefusesAnItemLargerThanTheWholeBudget) {
    WriteQueue q({.max_items = 8, .max_bytes = 10});
    q.push("", "small");
    // Eleven bytes exceed the ten-byte budget, so push returns false and leaves the queued "small"
    // untouched.
    EXPECT_FALSE(q.push("", std::string(11, 'x')));
    EXPECT_EQ(drain(q), (std::vector<std::string>{"small"}));
}
