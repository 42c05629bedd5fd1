/*
 * Checks the crypto page's tab set and its order book card. Tab sets are parsed from stored JSON,
 * made to open a requested pair, and saved with display symbol and base asset. The book card
 * labels its ladder columns with the pair's own assets, pads each side to ten rows with
 * placeholders, and sizes the pressure bar from the bid and ask shares.
 */
#include "pages/crypto/crypto_panels.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace zv::pages::crypto {
namespace {

namespace ac = analytics::crypto;

// Advances by one character, so overlapping matches count too.
std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

// Parses stored tab JSON for the crypto kind. The id is used when the stored text can't be read.
equities::TabSet tabs(const std::string& stored) {
    return equities::TabSet::parse(crypto_tab_kind, stored, "crypto-tab-default");
}

TEST(CryptoTabs, RequestedPairRule) {
    struct Case {
        std::string stored, requested, symbols;
    };
    // An asterisk marks the active tab. A requested pair already present is activated, and
    // otherwise it replaces or joins the stored tabs. Lower-case input is upper-cased.
    const Case cases[] = {
        // Without a query the requested pair is BTCUSDT: a stored ETHUSDT tab becomes it.
        {R"({"tabs":[{"id":"a","symbol":"ETHUSDT"}],"activeTabId":"a"})", "BTCUSDT", "*BTCUSDT"},
        {R"({"tabs":[{"id":"a","symbol":"BTCUSDT"},{"id":"b","symbol":"ETHUSDT"}],"activeTabId":"b"})", "solusdt",
         "BTCUSDT,*SOLUSDT"},
        {"", "BTCUSDT", "*BTCUSDT"},  // unreadable: the default set
        {R"({"tabs":[{"id":"a","symbol":"BTC/USDT"}],"activeTabId":"a"})", "ETHBTC", "*ETHBTC"},
    };
    for (const auto& c : cases) {
        equities::TabSet s = tabs(c.stored);
        // Dereferenced directly, since every requested value in these cases reads as a pair.
        s.open_with_requested(*read_pair(c.requested));
        std::string got;
        for (const auto& t : s.tabs()) got += (got.empty() ? "" : ",") + std::string(t.id == s.active_id() ? "*" : "") + t.symbol;
        EXPECT_EQ(got, c.symbols) << c.stored;
    }
}

TEST(CryptoTabs, StoredWithDisplaySymbolAndBase) {
    equities::TabSet s = equities::TabSet::make_default(crypto_tab_kind, "crypto-tab-1-abc");
    // The lower-case symbol is stored upper case, with a slash display form and ETH as its base.
    s.add_tab("ethbtc", "crypto-tab-2-def");
    EXPECT_EQ(s.label(s.tabs()[1]), "ETH/BTC");
    EXPECT_EQ(s.to_json(),
              R"({"tabs":[{"id":"crypto-tab-1-abc","symbol":"BTCUSDT","displaySymbol":"BTC/USDT","baseAsset":"BTC"},)"
              R"({"id":"crypto-tab-2-def","symbol":"ETHBTC","displaySymbol":"ETH/BTC","baseAsset":"ETH"}],"activeTabId":"crypto-tab-2-def"})");
    // The slash form and empty text are not accepted as pairs.
    EXPECT_FALSE(read_pair("BTC/USDT"));
    EXPECT_FALSE(read_pair(""));
}

TEST(CryptoBookCard, LadderHeadersNameThePairsOwnAssets) {
    MarketView v{.pair = "ETHBTC", .names = ac::pair_name("ETHBTC"), .demo = true};
    const std::string html = render_book_card(v).str();
    EXPECT_NE(html.find("Price (BTC)"), std::string::npos);
    EXPECT_NE(html.find("Amount (ETH)"), std::string::npos);
    // Without a book: 10 placeholder rows a side, an even pressure bar.
    EXPECT_EQ(count(html, "data-testid=\"placeholder-row\""), 20u);
    EXPECT_NE(html.find("width: 50.0%"), std::string::npos);
    EXPECT_NE(html.find("Demo exchange"), std::string::npos);
}

TEST(CryptoBookCard, BookRowsAndAnEmptySide) {
    const std::vector<ac::Level> bids{{100, 2}, {99, 2}}, none{};
    const ac::OrderBook book = ac::order_book(bids, none);
    MarketView v{.pair = "BTCUSDT", .names = ac::pair_name("BTCUSDT"), .demo = false, .signed_in = true,
                 .connected = true, .book = &book};
    const std::string html = render_book_card(v).str();
    EXPECT_EQ(count(html, "data-testid=\"bid-row\""), 2u);
    // Two bids leave 8 bid placeholders, and the empty ask side shows all 10.
    EXPECT_EQ(count(html, "data-testid=\"placeholder-row\""), 8u + 10u);
    EXPECT_EQ(html.find("NaN"), std::string::npos);
    // With no asks the buy share is the whole bar.
    EXPECT_NE(html.find("width: 100.0%"), std::string::npos);  // the buy part, asks empty
    EXPECT_NE(html.find("BTCUSDT · Binance · Real-time"), std::string::npos);
}

}  // namespace
}  // namespace zv::pages::crypto
