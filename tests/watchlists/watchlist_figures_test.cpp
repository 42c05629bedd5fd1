#include "analytics/watchlists/watchlist_figures.hpp"

#include <gtest/gtest.h>

using namespace zv::analytics::watchlists;

// Golden trend lines, worked out apart from this code with the same steps in a JavaScript
// engine (whose numbers are IEEE doubles and whose >>> 0 truncates and takes modulo 2^32).
TEST(Sparkline, ReproducesTheGoldenLinesExactly) {
    const struct {
        std::string_view symbol;
        bool rising;
        std::int64_t seed;
        std::string path;
    } cases[] = {
        {"AAPL", true, 2088883011,
         "2.0,22.0 5.2,21.3 8.3,19.9 11.5,17.7 14.6,14.7 17.8,15.0 20.9,14.6 24.1,13.4 27.3,11.4 30.4,8.7 33.6,9.3 "
         "36.7,9.1 39.9,8.1 43.1,6.4 46.2,4.0 49.4,4.8 52.5,4.8 55.7,4.1 58.8,2.7 62.0,2.0"},
        {"AAPL", false, 2088883011,
         "2.0,2.0 5.2,3.9 8.3,5.0 11.5,5.2 14.6,4.6 17.8,7.7 20.9,9.9 24.1,11.3 27.3,11.8 30.4,11.4 33.6,14.8 "
         "36.7,17.3 39.9,19.0 43.1,19.8 46.2,19.7 49.4,22.0 52.5,22.0 55.7,22.0 58.8,22.0 62.0,22.0"},
        {"A", true, 177638,
         "2.0,22.0 5.2,20.2 8.3,17.1 11.5,16.7 14.6,15.0 17.8,12.1 20.9,11.8 24.1,10.3 27.3,7.5 30.4,7.4 33.6,6.1 "
         "36.7,3.4 39.9,3.5 43.1,2.2 46.2,2.0 49.4,2.2 52.5,2.0 55.7,2.0 58.8,2.4 62.0,2.0"},
        {"BRK.B", true, 215453108,
         "2.0,22.0 5.2,20.4 8.3,17.5 11.5,17.5 14.6,16.3 17.8,13.9 20.9,14.3 24.1,13.5 27.3,11.5 30.4,8.2 33.6,7.8 "
         "36.7,6.2 39.9,3.4 43.1,3.4 46.2,2.2 49.4,2.0 52.5,2.4 55.7,2.0 58.8,2.0 62.0,2.0"},
        // The seed overflows 32 bits on the way (kept signed, then made positive), and every
        // product passes 2^53, where the double rounds: the exact integer product would
        // give another line (u = 1716071367 instead of 1716071424 at the first step).
        {"ZZZZZZZZZZ", false, 1933402871,
         "2.0,2.0 5.2,2.0 8.3,5.1 11.5,6.1 14.6,5.1 17.8,7.2 20.9,7.2 24.1,10.3 27.3,11.4 30.4,10.4 33.6,12.4 "
         "36.7,12.5 39.9,15.6 43.1,16.7 46.2,15.7 49.4,17.8 52.5,17.8 55.7,20.9 58.8,22.0 62.0,21.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sparkline_seed(c.symbol), c.seed) << c.symbol;
        EXPECT_EQ(sparkline_path(sparkline_points(c.symbol, c.rising)), c.path) << c.symbol << " " << c.rising;
    }
    // The first step of the large case, in the double's own rounding.
    const auto big = sparkline_points("ZZZZZZZZZZ", false);
    EXPECT_DOUBLE_EQ(big.front(), 50 + (1716071424.0 / 4294967296.0 - 0.5 - 0.3) * 8);
}

TEST(Sparkline, IsTheSameForTheSameSymbolAndTrendsDownWhenFalling) {
    EXPECT_EQ(sparkline_points("MSFT", true), sparkline_points("MSFT", true));
    for (std::string_view s : {"MSFT", "NVDA", "SPY", "BTCUSDT"}) {
        const auto down = sparkline_points(s, false);
        const auto up = sparkline_points(s, true);
        EXPECT_LT(down.back(), down.front()) << s;
        EXPECT_GT(up.back(), up.front()) << s;
        for (double m : down) EXPECT_TRUE(m >= 10 && m <= 90);
    }
    // A flat line (every value equal) counts its zero range as 1: drawn along the bottom.
    EXPECT_EQ(sparkline_path({50, 50}), "2.0,22.0 62.0,22.0");
}

TEST(RangeMarker, PlacesThePriceAndHoldsItInsideEvenForAZeroRange) {
    const struct {
        double price, low, high, percent;
    } cases[] = {
        {150, 100, 200, 50}, {100, 100, 200, 0}, {250, 100, 200, 100}, {90, 100, 200, 0},
        {100, 100, 100, 0},  {100.5, 100, 100, 50}, {101, 100, 100, 100},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(range_marker_percent(c.price, c.low, c.high), c.percent) << c.price << " " << c.low;
}

TEST(Selection, TogglesAndKeepsTheFirstTen) {
    std::vector<std::string> s;
    for (int i = 0; i < 11; ++i) s = toggle_selection(s, "S" + std::to_string(i));
    ASSERT_EQ(s.size(), 10u);
    EXPECT_EQ(s.back(), "S9");
    s = toggle_selection(s, "S3");
    EXPECT_EQ(s.size(), 9u);
    EXPECT_EQ(std::count(s.begin(), s.end(), "S3"), 0);
    s = toggle_selection(s, "S10");
    EXPECT_EQ(s.back(), "S10");
}

TEST(ArticleAge, InMinutesHoursOrDays) {
    const struct {
        std::int64_t ms;
        std::string_view text;
    } cases[] = {{0, "0m ago"}, {59 * 60'000 + 59'999, "59m ago"}, {60 * 60'000, "1h ago"},
                 {23 * 3'600'000 + 3'599'999, "23h ago"}, {24 * 3'600'000, "1d ago"}, {9 * 86'400'000LL, "9d ago"}};
    for (const auto& c : cases) EXPECT_EQ(article_age(c.ms), c.text);
}
