/*
 * Tests BreakingNews, which loads news for a symbol through the fixture's backend, keeps at most
 * max_items (four) items, lets the newest load win, and keeps the old list when a load fails. The
 * parsers read_news and read_crypto_news are checked directly for their field fallbacks. Crypto
 * news comes from fetch-btc-news whatever the symbol, with a shorter reload period than stock
 * news.
 */
#include "app/equities/breaking_news.hpp"

#include "data/data_fixture.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app::equities;
using namespace std::chrono_literals;

using NewsFixture = zv::testing::DataFixture;

TEST(BreakingNews, LoadsTheFunctionsFirstFourItemsAndOnlyTheNewestLoadCounts) {
    NewsFixture f;
    // news_calls counts the calls made to the served stock-news function.
    const auto news_calls = f.serve_stock_news(6);
    f.start();

    int changes = 0;
    BreakingNews news(*f.client, f.clock, NewsKind::stock, [&] { ++changes; });
    news.load("aapl");
    // Both loads reach the server. The wait below needs both answered, so the result does not
    // depend on which answer arrives first.
    news.load("msft");  // the newer load wins, whichever answer comes last
    ASSERT_TRUE(f.loop.run_until([&] { return news_calls.count() == 2 && changes > 0 && !news.loading(); }, 10s));
    // Running the loop another 200 ms gives any late answer time to land. The MSFT items must
    // still be shown afterward.
    f.loop.run_until([] { return false; }, 200ms);
    ASSERT_EQ(news.items().size(), 4u);
    EXPECT_EQ(news.items()[0].title, "MSFT headline 0");
    EXPECT_EQ(news.items()[0].source, "Financial News");
    EXPECT_EQ(news.items()[0].sentiment, 0.4);
    // Stepping back from item 0 wraps to the last of the four items, and stepping forward from
    // there wraps back to 0.
    news.previous();
    EXPECT_EQ(news.shown(), 3u) << "previous wraps around";
    news.next();
    EXPECT_EQ(news.shown(), 0u);
}

TEST(BreakingNews, AFailedLoadKeepsTheListAndStoredRowsAreCached) {
    const auto rows = boost::json::parse(
        R"([{"title":"Stored","url":"https://x.example/a","published_at":"2026-03-13T10:00:00Z","sentiment":-0.5},
                                             {"title":"Second"},{"title":"3"},{"title":"4"},{"title":"5"}])");
    // Five stored rows are cut to four, each item takes the given source name, and a row without
    // sentiment leaves that field empty.
    const auto items = read_news(rows, "Cached", BreakingNews::max_items);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].source, "Cached");
    EXPECT_EQ(items[0].sentiment, -0.5);
    EXPECT_FALSE(items[1].sentiment);

    NewsFixture f;  // no fetch-stock-news function, no stored news
    f.start();
    int changes = 0;
    BreakingNews news(*f.client, f.clock, NewsKind::stock, [&] { ++changes; });
    // With neither the function nor stored rows, the load still finishes: it signals a change,
    // clears loading and leaves the list empty.
    news.load("MSFT");
    EXPECT_TRUE(news.loading());
    ASSERT_TRUE(f.loop.run_until([&] { return changes > 0; }, 10s));
    EXPECT_FALSE(news.loading());
    EXPECT_TRUE(news.items().empty());
}

TEST(BreakingNews, CryptoNewsFieldsAndTheirFallbacks) {
    const auto answer = boost::json::parse(R"({"news": [
        {"id": "n1", "title": "A", "summary": "s", "published_at": "2026-03-13T10:00:00Z", "source": {"title": "Wire"}, "sentiment": 0.3},
        {"title": "B", "description": "d", "publishedAt": "2026-03-13T09:00:00Z", "source": "Desk"},
        {"title": "C", "source": {"name": "no title"}},
        {"title": "D"},
        {"title": "E"}]})");
    // The second argument fills published_at for items that lack it. A missing id becomes
    // btc-<index>, summary falls back to description, and source is taken from a source object's
    // title or a plain string, otherwise "Crypto News".
    const auto items = read_crypto_news(answer, "2026-03-13T12:00:00.000Z");
    ASSERT_EQ(items.size(), 4u);
    struct Row {
        const char *id, *summary, *published_at, *source;
    };
    const Row rows[] = {{"n1", "s", "2026-03-13T10:00:00Z", "Wire"},
                        {"btc-1", "d", "2026-03-13T09:00:00Z", "Desk"},
                        {"btc-2", "", "2026-03-13T12:00:00.000Z", "Crypto News"},
                        {"btc-3", "", "2026-03-13T12:00:00.000Z", "Crypto News"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i].id, rows[i].id);
        EXPECT_EQ(items[i].summary, rows[i].summary);
        EXPECT_EQ(items[i].published_at, rows[i].published_at);
        EXPECT_EQ(items[i].source, rows[i].source);
    }
    EXPECT_EQ(items[0].sentiment, 0.3);
    EXPECT_TRUE(read_crypto_news(boost::json::parse(R"({"error": "x"})"), "").empty()) << "no news: an empty list";
    // reload_period is usable in a constant expression, so both periods are checked at compile
    // time.
    static_assert(reload_period(NewsKind::stock) == std::chrono::minutes(5) &&
                  reload_period(NewsKind::crypto) == std::chrono::minutes(2));
}

TEST(BreakingNews, CryptoLoadsTheBitcoinNewsAndHasNoStoredFallback) {
    NewsFixture f;
    // fail is read inside the function handler and set from the test body, so it is atomic.
    std::atomic<bool> fail{false};
    f.backend.server().functions().add(
        "fetch-btc-news", [&](const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
            if (fail)
                return reply(backend::FunctionResponse::json(500, boost::json::object{{"error", "upstream down"}}));
            reply(backend::FunctionResponse::json(
                200, boost::json::parse(R"({"news": [{"title": "Bitcoin holds"}], "source": "demo"})")));
        });
    f.start();
    int changes = 0;
    BreakingNews news(*f.client, f.clock, NewsKind::crypto, [&] { ++changes; });
    // A non-bitcoin symbol still loads the bitcoin news.
    news.load("ETHUSDT");
    ASSERT_TRUE(f.loop.run_until([&] { return !news.items().empty(); }, 10s));
    EXPECT_EQ(news.items()[0].title, "Bitcoin holds");
    // The item carries no source of its own, so it gets "Crypto News". The top-level "source":
    // "demo" in the answer sets the demo flag instead.
    EXPECT_EQ(news.items()[0].source, "Crypto News");
    EXPECT_TRUE(news.items()[0].demo);

    // A failed load keeps the list.
    fail = true;
    const int before = changes;
    // The failed load still signals a change, but the one item already shown is kept.
    news.load("BTCUSDT");
    ASSERT_TRUE(f.loop.run_until([&] { return changes > before; }, 10s));
    ASSERT_EQ(news.items().size(), 1u);
    EXPECT_EQ(news.items()[0].title, "Bitcoin holds");
}
