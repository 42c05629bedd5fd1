/*
 * Checks the ASCII-only text helpers. Trimming, case mapping and caseless comparison leave bytes
 * outside ASCII untouched. parse_integer accepts only a whole, optionally signed number that fits
 * the requested type. read_symbol trims and upper-cases a typed symbol, and rejects empty input,
 * more than 20 characters, inner blanks, control characters, markup and non-ASCII bytes.
 */
#include "base/symbol.hpp"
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
    // trim can be evaluated at compile time, so it works in constant expressions.
    static_assert(trim("  a ") == "a");
}

TEST(Text, WholeNumbersOnly) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> number;
    };
    const Case cases[] = {{"3600", 3600},
                          {"-5", -5},
                          {"0", 0},
                          {"", std::nullopt},
                          {"12a", std::nullopt},
                          {" 1", std::nullopt},
                          {"1.5", std::nullopt},
                          {"99999999999999999999", std::nullopt}};
    // A leading blank, trailing letters, a decimal point and a value beyond int64 each give
    // nullopt rather than a partial number.
    for (const Case& c : cases) EXPECT_EQ(parse_integer(c.text), c.number) << c.text;
    // For size_t, "-1" must be refused rather than read as some huge value.
    EXPECT_EQ(parse_integer<std::size_t>("-1"), std::nullopt) << "no sign for an unsigned type";
    EXPECT_EQ(parse_integer<std::size_t>("7"), 7u);
}

TEST(Text, SymbolsAreTrimmedUpperCasedAndBounded) {
    struct Case {
        std::string_view typed;
        std::optional<std::string_view> symbol;
    };
    const Case cases[] = {{" brk.b ", "BRK.B"},
                          {"btc-usd", "BTC-USD"},
                          {"NASDAQ:QQQ", "NASDAQ:QQQ"},
                          {"eur/usd", "EUR/USD"},
                          {"^vix", "^VIX"},
                          {"eurusd=x", "EURUSD=X"},
                          {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},  // 20: the most
                          {"ABCDEFGHIJKLMNOPQRSTU", std::nullopt},
                          {"", std::nullopt},
                          {" \t", std::nullopt},
                          {"AA PL", std::nullopt},
                          {"zz\nFORGED", std::nullopt},
                          {"<b>", std::nullopt},
                          {"\xC3\x84PL", std::nullopt}};
    // Letters, digits and the characters . - : / ^ = are kept as shown above. Twenty characters is
    // the longest accepted symbol.
    for (const Case& c : cases) EXPECT_EQ(read_symbol(c.typed), c.symbol) << c.typed;
}
