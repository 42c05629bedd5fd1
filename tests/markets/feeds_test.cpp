// The indexes and news loaders' records: the index board read from an answer and patched by
// a live price, the cross-market record and its sample, the headlines and stored rows.
#include "app/markets/index_data.hpp"
#include "app/markets/market_feeds.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
namespace json = boost::json;

namespace {

// Six index rows of the same shape. Each history holds a dated bar with a close of 100 and a
// second bar with only a close of 99, and the movers lists start empty.
json::value board_answer() {
    json::array indices;
    const std::pair<const char*, double> rows[] = {{"SPY", 0.4},  {"QQQ", 0.9}, {"^VIX", -3.1},
                                                   {"DIA", -0.2}, {"IWM", 0.1}, {"EWJ", -0.6}};
    for (const auto& [s, c] : rows)
        indices.push_back(
            json::object{{"symbol", s},
                         {"name", std::string(s) + " name"},
                         {"region", "US"},
                         {"price", 100},
                         {"change", c},
                         {"changePercent", c},
                         {"history", json::array{{{"date", "2026-12-11"}, {"close", 100}}, {{"close", 99}}}}});
    return json::object{{"indices", indices},
                        {"topMovers", json::array{}},
                        {"laggards", json::array{}},
                        {"vix", {{"price", 16.2}, {"changePercent", -3.1}}},
                        {"marketBreadth", {{"advancers", 1500}, {"decliners", 1000}, {"unchanged", 500}}},
                        {"updatedAt", "2026-12-11T15:00:00.000Z"}};
}

}  // namespace

TEST(IndexBoard, ReadsTheAnswerAndALivePriceRanksItAgain) {
    // The second argument comes back as board->demo.
    auto board = read_index_data(board_answer(), true);
    ASSERT_TRUE(board);
    EXPECT_TRUE(board->demo);
    ASSERT_EQ(board->indices.size(), 6u);
    EXPECT_EQ(board->indices[0].history.size(), 2u);
    // The bar given only a close reads 99 as its open too.
    EXPECT_EQ(board->indices[0].history[1].open, 99);  // a bar with only a close
    EXPECT_EQ(board->vix_price, 16.2);
    EXPECT_EQ(board->advancers, 1500);
    // An object without the board's fields reads as nothing.
    EXPECT_FALSE(read_index_data(json::object{{"data", 1}}, false));

    // "spy" patches SPY: first among the movers; the VIX comes from its row.
    ASSERT_TRUE(apply_price(*board, {.symbol = "spy", .price = 101, .change = 1.5, .change_percent = 1.5}, 10,
                            "2026-12-11T15:00:05.000Z"));
    // After the patch, SPY's +1.5% beats QQQ's 0.9%, and ^VIX at -3.1% heads the laggards, so the
    // movers lists are rebuilt from the rows.
    EXPECT_EQ(board->top_movers.front().symbol, "SPY");
    EXPECT_EQ(board->laggards.front().symbol, "^VIX");
    EXPECT_EQ(board->updated_at, "2026-12-11T15:00:05.000Z");
    // A plain "VIX" finds the ^VIX row and carries its price and change percent into the board's
    // VIX figures.
    ASSERT_TRUE(apply_price(*board, {.symbol = "VIX", .price = 17, .change_percent = 2}, 11, "t"));
    EXPECT_EQ(board->vix_price, 17);
    EXPECT_EQ(board->vix_change_percent, 2);
    // A symbol with no row returns false and leaves updated_at at the time of the last applied
    // patch.
    EXPECT_FALSE(apply_price(*board, {.symbol = "N225", .price = 1}, 12, "u"));
    EXPECT_EQ(board->updated_at, "t");
}

TEST(CrossMarketRecord, ReadsTheAnswerAndTheSampleIsFlagged) {
    // A source of "demo" marks the record as demo data, and this record, read from an answer, is
    // not flagged as the sample.
    const json::value answer = json::parse(R"({"markets":[{"asset":"Equities","direction":"bullish","strength":60,
        "confirmed":true,"change":-0.85}],"confirmations":[{"pair":"A vs B","status":"divergent","message":"m"}],
        "overallConfirmation":55,"correlationMatrix":{"assets":["Equities","Bonds"],"correlations":[[1,-0.4],[-0.4,1]]},
        "timestamp":"2026-12-11T15:00:00Z","source":"demo"})");
    const auto c = read_cross_market(answer);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->demo);
    EXPECT_FALSE(c->sample);
    EXPECT_EQ(c->markets[0].change, -0.85);
    EXPECT_EQ(c->correlations[0][1], -0.4);
    // An answer carrying only an error reads as nothing.
    EXPECT_FALSE(read_cross_market(json::object{{"error", "x"}}));

    // The sample takes only a timestamp and carries fixed figures: 42 overall, five markets with
    // Bonds second, and no correlation assets.
    const CrossMarket s = sample_cross_market("2026-12-11T15:00:00Z");
    EXPECT_TRUE(s.sample);
    EXPECT_EQ(s.overall_confirmation, 42);
    ASSERT_EQ(s.markets.size(), 5u);
    EXPECT_EQ(s.markets[1].asset, "Bonds");
    EXPECT_TRUE(s.correlation_assets.empty());
    EXPECT_EQ(s.confirmations[0].message, "Equity rally not confirmed by credit or bonds");
}

TEST(NewsRecords, HeadlinesAndStoredRows) {
    const auto headlines = read_macro_headlines(json::parse(
        R"({"news":[{"title":"Fed","impactScore":2.5,"category":"Monetary Policy","matchedKeywords":["fed",3,"rate"]}]})"));
    ASSERT_EQ(headlines.size(), 1u);
    EXPECT_EQ(headlines[0].impact_score, 2.5);
    // The non-string keyword 3 is dropped, leaving the strings in their order.
    EXPECT_EQ(headlines[0].matched_keywords, (std::vector<std::string>{"fed", "rate"}));
    const auto rows = read_stored_news(json::parse(
        R"([{"id":7,"title":"t","symbol":null,"sentiment":null},{"id":"a","title":"u","symbol":"AAPL","sentiment":-0.5}])"));
    ASSERT_EQ(rows.size(), 2u);
    // A numeric id comes back as its text. A null symbol falls back to the "Market News" source,
    // otherwise the row's symbol becomes its source, and a null sentiment stays empty.
    EXPECT_EQ(rows[0].id, "7");
    EXPECT_EQ(rows[0].source, "Market News");
    EXPECT_EQ(rows[0].sentiment, std::nullopt);
    EXPECT_EQ(rows[1].source, "AAPL");
    EXPECT_EQ(rows[1].sentiment, -0.5);
}
