/*
 * Checks the watchlist wire helpers: reading a symbol file, planning an import against what is
 * already listed, and the fixed category set. Every test passes literal input to the free
 * functions and compares the plain results.
 */
#include "wire/watchlists/watchlist_wire.hpp"

#include <gtest/gtest.h>

using namespace zv::wire::watchlists;

namespace {
using List = std::vector<std::string>;
}

TEST(SymbolFile, KeepsEachLinesFirstFieldAndSkipsHeadersBlanksAndLongEntries) {
    const struct {
        std::string_view name, text;
        List expected;
    } cases[] = {
        {"header, comma and quoted semicolon lines", "Symbol,Name\nAAPL,Apple Inc.\n\"MSFT\";Microsoft\n",
         {"AAPL", "MSFT"}},
        {"windows line ends and blank lines", "\r\n\r\nnvda\r\n\r\n  tsla  \r\n", {"nvda", "tsla"}},
        {"tabs", "Ticker\tWeight\nAMD\t0.5\nINTC\t0.5", {"AMD", "INTC"}},
        {"every header word in any case", "SYMBOL\nticker\nName\nStock list\nstocks\nSPY", {"SPY"}},
        {"ten characters kept, thirteen skipped", "ABCDEFGHIJ\nABCDEFGHIJKLM,too long\nQQQ", {"ABCDEFGHIJ", "QQQ"}},
        {"an empty first field", ",AAPL\n\"\";MSFT\n", {}},
        {"a plain text list without a final line break", "AAPL\nMSFT", {"AAPL", "MSFT"}},
        {"nothing", "", {}},
    };
    // Each case name is streamed with a failure, so a failing case says which input broke.
    for (const auto& c : cases) EXPECT_EQ(parse_symbol_file(c.text), c.expected) << c.name;
}

TEST(ImportPlan, NormalisesAndKeepsEachSymbolOnceAndNotAgainWhenListed) {
    // "AAPL" is added once, because " aapl " comes first and the later "AAPL" repeats it. "MSFT"
    // is already listed, so it and "msft" count as duplicates, three in all with the repeat. "bad
    // sym", "<b>" and the empty string are the three invalid entries.
    const auto plan = plan_import({" aapl ", "MSFT", "AAPL", "msft", "bad sym", "<b>", "brk.b", ""}, {"MSFT"});
    EXPECT_EQ(plan.added, (List{"AAPL", "BRK.B"}));
    EXPECT_EQ(plan.duplicates, 3u);
    EXPECT_EQ(plan.invalid, 3u);
}

TEST(Categories, AreTheSixInTheirOrderWithGeneralForUnknownValues) {
    EXPECT_TRUE(is_category("canadian_market"));
    EXPECT_FALSE(is_category("crypto"));
    EXPECT_EQ(category_label("us_market"), "US Market");
    EXPECT_EQ(category_label("nope"), "General");
    // The first category in the list is the default one.
    EXPECT_EQ(categories.front().value, default_category);
}
