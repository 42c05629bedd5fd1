/*
 * Checks that SeededRandom repeats its sequence for the same seed and keeps uniform and between
 * inside their ranges. Also checks that secure_token returns lowercase hex twice as long as the
 * byte count asked for, with no repeats over 100 calls.
 */
#include "base/random.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace zv::base;

TEST(SeededRandom, SameSeedSameSequenceAndUniformStaysInRange) {
    SeededRandom a(42), b(42), c(43);
    bool differs = false;
    for (int i = 0; i < 1000; ++i) {
        const auto x = a.next_u64();
        ASSERT_EQ(x, b.next_u64());
        // One differing value out of 1000 is enough to show that seed 43 does not follow seed 42's
        // sequence.
        differs |= x != c.next_u64();
    }
    EXPECT_TRUE(differs);
    for (int i = 0; i < 1000; ++i) {
        const double u = a.uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        const auto k = a.between(-3, 3);
        ASSERT_GE(k, -3);
        ASSERT_LE(k, 3);
    }
}

TEST(SecureToken, IsHexOfTheAskedLengthAndNotRepeated) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto t = secure_token(16);
        ASSERT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 100u);
}
