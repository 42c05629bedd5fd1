/*
 * Exercises StockTabSet, an ordered list of symbol tabs with one active id, always reached through
 * its stored JSON form. make() writes tabs t0..tN-1 as stored JSON and parses it. Each case's
 * operation then changes the set, and describe() flattens the result to symbols with '*' before
 * the active one. Further tests cover parse fallbacks, the requested-symbol rule, tab id shape,
 * the stocks address and provider symbol mapping.
 */
#include "pages/equities/stock_tabs.hpp"

#include "base/random.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace zv::pages::equities;

namespace {

/// A set of tabs "t0".."tN-1" with the given symbols and active index.
StockTabSet make(std::vector<std::string> symbols, std::size_t active) {
    // The storage JSON is built by hand so tests reach the set only through parse. Symbols are
    // inserted unescaped, so they must not contain a quote.
    std::string json = R"({"tabs":[)";
    for (std::size_t i = 0; i < symbols.size(); ++i)
        json +=
            (i ? "," : "") + std::string(R"({"id":"t)") + std::to_string(i) + R"(","symbol":")" + symbols[i] + "\"}";
    json += R"(],"activeTabId":"t)" + std::to_string(active) + "\"}";
    // The second argument is the default tab id, which matters only when the stored text gives no
    // usable set.
    return StockTabSet::parse(json, "unused");
}

std::string describe(const StockTabSet& s) {
    std::string out;
    // Every symbol is followed by a space, so the output ends in one. For example, A and B with B
    // active gives "A *B ".
    for (const auto& t : s.tabs()) out += (t.id == s.active_id() ? "*" : "") + t.symbol + " ";
    return out;
}

}  // namespace

TEST(StockTabs, Operations) {
    struct Case {
        const char* name;
        std::vector<std::string> symbols;
        std::size_t active;
        std::function<void(StockTabSet&)> op;
        std::string expected;  // "*" marks the active tab
    };
    // The cases show the rules. The only tab never closes. Closing the active tab activates its
    // left neighbour, or the new first tab. Unknown ids and out-of-range indices change nothing.
    // Added and duplicated tabs become active, and symbols are upper-cased.
    const Case cases[] = {
        {"closing the only tab does nothing", {"AAPL"}, 0, [](auto& s) { s.close_tab("t0"); }, "*AAPL "},
        {"closing the active second of three activates the first",
         {"A", "B", "C"},
         1,
         [](auto& s) { s.close_tab("t1"); },
         "*A C "},
        {"closing the active first activates the new first",
         {"A", "B", "C"},
         0,
         [](auto& s) { s.close_tab("t0"); },
         "*B C "},
        {"closing an inactive tab keeps the active one",
         {"A", "B", "C"},
         2,
         [](auto& s) { s.close_tab("t0"); },
         "B *C "},
        {"add appends upper-cased and activates", {"A"}, 0, [](auto& s) { s.add_tab("nvda", "n"); }, "A *NVDA "},
        {"duplicate of the last appends the copy, active",
         {"A", "B"},
         0,
         [](auto& s) { s.duplicate_tab("t1", "d"); },
         "A B *B "},
        {"duplicate inserts right after", {"A", "B"}, 1, [](auto& s) { s.duplicate_tab("t0", "d"); }, "A *A B "},
        {"close others keeps one, active", {"A", "B", "C"}, 0, [](auto& s) { s.close_other_tabs("t1"); }, "*B "},
        {"close others with an unknown id: no change",
         {"A", "B"},
         0,
         [](auto& s) { s.close_other_tabs("zz"); },
         "*A B "},
        {"close to right of the first with the third active",
         {"A", "B", "C"},
         2,
         [](auto& s) { s.close_tabs_to_right("t0"); },
         "*A "},
        {"close to right keeps a kept active tab",
         {"A", "B", "C"},
         0,
         [](auto& s) { s.close_tabs_to_right("t1"); },
         "*A B "},
        {"close to right of the last: no change", {"A", "B"}, 0, [](auto& s) { s.close_tabs_to_right("t1"); }, "*A B "},
        {"reorder moves a tab", {"A", "B", "C"}, 0, [](auto& s) { s.reorder(0, 2); }, "B C *A "},
        {"reorder out of range: no change", {"A", "B"}, 0, [](auto& s) { s.reorder(0, 5); }, "*A B "},
        {"update current symbol changes the active tab",
         {"A", "B"},
         1,
         [](auto& s) { s.update_current_symbol("tsla"); },
         "A *TSLA "},
        {"set active", {"A", "B"}, 0, [](auto& s) { s.set_active("t1"); }, "A *B "},
        {"set active to an unknown id: no change", {"A", "B"}, 0, [](auto& s) { s.set_active("x"); }, "*A B "},
    };
    // Each case starts from a fresh set, so operations never carry over between cases.
    for (const Case& c : cases) {
        StockTabSet s = make(c.symbols, c.active);
        c.op(s);
        EXPECT_EQ(describe(s), c.expected) << c.name;
    }
}

TEST(StockTabs, TabsToRightCountsForTheMenu) {
    const StockTabSet s = make({"A", "B", "C"}, 0);
    // Number of tabs after the given one: two after the first of three, none after the last.
    EXPECT_EQ(s.tabs_to_right("t0"), 2u);
    EXPECT_EQ(s.tabs_to_right("t2"), 0u);
}

// A valid requested symbol is upper-cased into the active tab. An empty string, or text that is no
// symbol, such as one with a space or thirty letters, leaves the set unchanged.
TEST(StockTabs, OpeningWithARequestedSymbolReplacesTheActiveTab) {
    struct Case {
        std::vector<std::string> symbols;
        std::size_t active;
        std::string requested;
        std::string expected;
    };
    const Case cases[] = {
        {{"AAPL"}, 0, "msft", "*MSFT "},
        // The active tab is compared, not the first: a request for the first tab's symbol
        // while the second is active still moves the active tab.
        {{"MSFT", "NVDA"}, 1, "MSFT", "MSFT *MSFT "},
        {{"AAPL", "MSFT"}, 1, "MSFT", "AAPL *MSFT "},
        {{"AAPL"}, 0, "", "*AAPL "},
        // An address can carry anything: what is no symbol changes nothing.
        {{"AAPL"}, 0, "x y", "*AAPL "},
        {{"AAPL"}, 0, std::string(30, 'A'), "*AAPL "},
    };
    for (const Case& c : cases) {
        StockTabSet s = make(c.symbols, c.active);
        s.open_with_requested(c.requested);
        EXPECT_EQ(describe(s), c.expected) << c.requested;
    }
}

// parse falls back to a single default tab with the given default id in four cases: storage is
// missing, unparseable, has no tabs, or lacks activeTabId. Only the unparseable case reports a
// read error.
TEST(StockTabs, UnreadableOrEmptyStorageGivesTheDefault) {
    struct Case {
        std::optional<std::string> stored;
        bool read_error;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {"not json", true},
        {R"({"tabs":[],"activeTabId":"x"})", false},
        {R"({"tabs":[{"id":"a","symbol":"MSFT"}]})", false},
    };
    for (const Case& c : cases) {
        // The flag starts as the opposite of the expected value, proving parse writes it in both
        // directions.
        bool error = !c.read_error;
        const StockTabSet s = StockTabSet::parse(c.stored, "tab-default", &error);
        EXPECT_EQ(describe(s), "*AAPL ") << c.stored.value_or("(none)");
        EXPECT_EQ(s.active_id(), "tab-default");
        EXPECT_EQ(error, c.read_error);
    }
}

TEST(StockTabs, RoundTripThroughStorage) {
    StockTabSet s = make({"AAPL", "BRK.B"}, 1);
    // to_json followed by parse must reproduce the tabs, the active id and the current symbol,
    // including a dotted symbol.
    const StockTabSet back = StockTabSet::parse(s.to_json(), "unused");
    EXPECT_EQ(back.tabs(), s.tabs());
    EXPECT_EQ(back.active_id(), "t1");
    EXPECT_EQ(back.current_symbol(), "BRK.B");
}

TEST(StockTabs, ActiveIdMatchingNoTabReadsTheFirstSymbol) {
    const StockTabSet s = StockTabSet::parse(R"({"tabs":[{"id":"a","symbol":"TSLA"}],"activeTabId":"gone"})", "unused");
    // An active id that names no tab reads the first tab's symbol.
    EXPECT_EQ(s.current_symbol(), "TSLA");
}

TEST(StockTabs, TabIdsHaveTheirShape) {
    zv::base::SeededRandom rng(3);
    // The id is "tab-", the given number, '-', then nine characters from 0-9 and a-z, as checked
    // below.
    const std::string id = new_tab_id(1700000000123, rng);
    ASSERT_EQ(id.size(), std::string("tab-1700000000123-").size() + 9);
    EXPECT_TRUE(id.starts_with("tab-1700000000123-"));
    for (char c : id.substr(18)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << id;
    // A second id from the same generator differs because the random suffix advances.
    EXPECT_NE(new_tab_id(1700000000123, rng), id);
}

// Characters that would split or end a query value, such as & = space and #, are percent-encoded.
// Letters and '.' stay as they are.
TEST(StockTabs, AddressIsUrlEncoded) {
    struct Case {
        std::string symbol, address;
    };
    const Case cases[] = {
        {"MSFT", "/stocks?symbol=MSFT"},
        {"BRK.B", "/stocks?symbol=BRK.B"},
        {"A&B=C", "/stocks?symbol=A%26B%3DC"},
        {"X Y#", "/stocks?symbol=X%20Y%23"},
    };
    for (const Case& c : cases) EXPECT_EQ(stocks_address(c.symbol), c.address) << c.symbol;
}

// The .TO, .V and .CN suffixes choose their exchange prefix and are dropped. A recognised exchange
// name maps case-insensitively, and NYSE ARCA becomes AMEX. Otherwise the prefix comes from the
// ticker, NYSE or NASDAQ as the cases show. Tickers are upper-cased.
TEST(StockTabs, ProviderSymbol) {
    struct Case {
        std::string ticker, exchange, expected;
    };
    const Case cases[] = {
        {"SHOP.TO", "", "TSX:SHOP"},
        {"ABC.V", "", "TSXV:ABC"},
        {"XYZ.CN", "", "CSE:XYZ"},
        {"XYZ", "NYSE ARCA", "AMEX:XYZ"},
        {"XYZ", "nasdaq", "NASDAQ:XYZ"},
        {"XYZ", "LSE", "LSE:XYZ"},
        {"JPM", "A VERY LONG EXCHANGE", "NYSE:JPM"},
        {"NVDA", "", "NASDAQ:NVDA"},
        {"ZZZZ", "", "NASDAQ:ZZZZ"},
        {"brk.b", "", "NYSE:BRK.B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(provider_symbol(c.ticker, c.exchange), c.expected) << c.ticker << " " << c.exchange;
}
