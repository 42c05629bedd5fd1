#include "base/text.hpp"

#include <gtest/gtest.h>

using namespace zv::base;

TEST(Text, TrimLowerAndCaselessCompareWorkOnAsciiOnly) {
    EXPECT_EQ(trim("  \t Bearer x \r\n"), "Bearer x");
    EXPECT_EQ(trim(" \v\f "), "");
    EXPECT_EQ(trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");         // a non-breaking space is not ASCII blank
    EXPECT_EQ(lower_ascii("HTTPS://Ex.COM/ÄB"), "https://ex.com/Äb");  // Ä is left alone
    EXPECT_EQ(upper_ascii("brk.b-ä"), "BRK.B-ä");
    EXPECT_TRUE(iequals("Content-Type", "content-type"));
    EXPECT_FALSE(iequals("Content-Type", "content-typ"));
    EXPECT_FALSE(iequals("\xC3\x84", "\xC3\xA4"));  // Ä and ä differ outside ASCII
    static_assert(trim("  a ") == "a");
}
