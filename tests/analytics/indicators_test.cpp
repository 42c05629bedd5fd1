/*
 * Table tests for the indicator functions: RSI, EMA series and last value, money flow, wave trend,
 * Bollinger bands, average true range and the directional index, plus the two rounding and text
 * helpers. Each table pairs an input with a value worked by hand. The warm-up test ties each
 * *_warmup count it covers to the first input length that moves off the neutral answer. Candles
 * come from two helpers that step one day from day0, so dates are always distinct and increasing.
 */
#include "analytics/indicators/indicators.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

namespace zv::analytics {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Absolute slack for EXPECT_NEAR, because worked values such as 100 / 1.5 are not exact in binary.
constexpr double tolerance = 1e-9;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

const sys_days day0 = sys_days{std::chrono::year{2024} / 3 / 1};

// Candles from (high, low, close, volume); open = close, one day apart.
std::vector<Candle> bars(std::initializer_list<std::array<double, 4>> rows) {
    std::vector<Candle> out;
    int i = 0;
    // Candle fields run date, open, high, low, close, volume, so r[2] fills both open and close.
    for (const auto& r : rows) out.push_back({day0 + days{i++}, r[2], r[0], r[1], r[2], r[3]});
    return out;
}

// Candles whose high, low and close all equal the given typical price, volume 1.
std::vector<Candle> typical(std::initializer_list<double> prices) {
    std::vector<Candle> out;
    int i = 0;
    // With high, low and close all equal to p, the typical price is p itself, so money-flow cases
    // can be worked straight from the listed values.
    for (double p : prices) out.push_back({day0 + days{i++}, p, p, p, p, 1});
    return out;
}

TEST(SimpleRsi, Table) {
    struct Case {
        std::string_view name;
        std::vector<double> closes;
        int period;
        double expected;
    };
    // First case: the differences +1, -1, +2 give gains of 3 and losses of 1, so RS is 3 and RSI
    // is 100 - 100 / 4 = 75. With fewer than period + 1 closes, or none at all, the answer is the
    // neutral 50.
    const std::vector<Case> cases{
        {"gains 3, losses 1", {10, 11, 10, 12}, 3, 75},
        {"only the last period differences count", {100, 10, 11, 10, 12}, 3, 75},
        {"rising closes have no losses", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 14, 100},
        {"equal closes read 100 (no losses)", std::vector<double>(15, 42.0), 14, 100},
        {"falling closes have no gains", {5, 4, 3, 2}, 3, 0},
        {"gains 1, losses 2", {3, 2, 1, 2}, 3, 100 - 100 / 1.5},
        {"fewer than period + 1 closes", {10, 11, 10}, 3, 50},
        {"empty", {}, 14, 50},
    };
    for (const Case& c : cases) EXPECT_NEAR(simple_rsi(c.closes, c.period), c.expected, tolerance) << c.name;
    // The warm-up is period + 1 closes, because period differences need one more close than their
    // count.
    EXPECT_EQ(simple_rsi_warmup(14), 15u);
}

TEST(Warmups, MatchTheNeutralAnswers) {
    // One input short of each warm-up still gives the neutral value; at the warm-up it does not.
    std::vector<Candle> rising;
    for (int i = 0; i < 20; ++i) rising.push_back({day0 + days{i}, 10.0 + i, 11.0 + i, 9.0 + i, 10.0 + i, 1});
    const auto first = [&](std::size_t n) { return std::span<const Candle>(rising).first(n); };
    // Closes rise by 1 a bar, so once warm every pair is an up move. That gives money flow 100 and
    // ADX 100, and ATR is positive because each bar spans 2.
    EXPECT_EQ(money_flow(first(money_flow_warmup(3) - 1), 3), 50);
    EXPECT_EQ(money_flow(first(money_flow_warmup(3)), 3), 100);
    EXPECT_EQ(average_true_range(first(average_true_range_warmup(3) - 1), 3), 0);
    EXPECT_GT(average_true_range(first(average_true_range_warmup(3)), 3), 0);
    EXPECT_EQ(directional_index(first(directional_index_warmup(3) - 1), 3).adx, 0);
    EXPECT_EQ(directional_index(first(directional_index_warmup(3)), 3).adx, 100);
    // Three values at period 3 give a series warmup one below ema_warmup(3), matching the index 2
    // that the EmaSeries table expects for period 3.
    EXPECT_EQ(ema_series(std::vector<double>{1, 2, 3}, 3).warmup, ema_warmup(3) - 1);
}

TEST(EmaSeries, Table) {
    struct Case {
        std::string_view name;
        std::vector<double> values;
        int period;
        std::vector<double> expected;
        std::size_t warmup;
    };
    // First case: running means 1 and 1.5, then the seed (1 + 2 + 3) / 3 = 2 at index 2. With k =
    // 0.5, 4 gives 3 and 5 gives 4. Warmup is period - 1 in every row except the empty one.
    const std::vector<Case> cases{
        {"running means, seed, then k = 0.5", {1, 2, 3, 4, 5}, 3, {1, 1.5, 2, 3, 4}, 2},
        {"shorter than the period comes back unchanged", {7, 9}, 3, {7, 9}, 2},
        {"equal values stay equal", {5, 5, 5, 5}, 2, {5, 5, 5, 5}, 1},
        {"period 1 follows the values", {3, 1, 4}, 1, {3, 1, 4}, 0},
        {"empty", {}, 3, {}, 0},
    };
    for (const Case& c : cases) {
        const Series s = ema_series(c.values, c.period);
        ASSERT_EQ(s.values.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(s.values[i], c.expected[i], tolerance) << c.name << " entry " << i;
        EXPECT_EQ(s.warmup, c.warmup) << c.name;
    }
}

TEST(EmaLast, Table) {
    struct Case {
        std::vector<double> values;
        int period;
        double expected;
    };
    // {1..5} at period 3 ends at 4, the last entry traced in EmaSeries, and an empty input gives
    // 0.
    const std::vector<Case> cases{
        {{1, 2, 3, 4, 5}, 3, 4},
        {{1, 2}, 3, 2},  // fewer than period: the last value
        {{}, 3, 0},
        {{2, 4, 6}, 3, 4},  // exactly the seed
    };
    for (const Case& c : cases) EXPECT_NEAR(ema_last(c.values, c.period), c.expected, tolerance);
    // Always the last entry of the series.
    const std::vector<double> v{3, 8, 1, 9, 4, 4, 7, 2, 6};
    EXPECT_EQ(ema_last(v, 4), ema_series(v, 4).values.back());
}

TEST(MoneyFlow, Table) {
    struct Case {
        std::string_view name;
        std::vector<Candle> candles;
        int period;
        double expected;
    };
    // Typical prices 10, 11, 10, 12 at period 3: the up moves carry 11 and 12 and the fall carries
    // 10, so the ratio is 23 / 10. In the bars case the typical prices are 10, 31/3 and 29/3 with
    // volumes 1, 2 and 3, giving an up flow of 31/3 x 2 against a down flow of 29/3 x 3.
    const std::vector<Case> cases{
        {"up 11 and 12, down 10, first pair against the candle before the window", typical({10, 11, 10, 12}), 3,
         100 - 100 / (1 + 23.0 / 10)},
        {"a window as long as the series has one pair fewer", typical({10, 11, 10}), 3, 100 - 100 / (1 + 11.0 / 10)},
        {"typical price never changes: all flow is selling", typical({5, 5, 5, 5, 5}), 3, 0},
        {"rising typical prices: no selling flow", typical({1, 2, 3, 4}), 3, 100},
        {"fewer candles than the period", typical({1, 2}), 3, 50},
        {"high and low count in the typical price", bars({{12, 8, 10, 1}, {13, 8, 10, 2}, {12, 7, 10, 3}}), 2,
         100 - 100 / (1 + (31.0 / 3 * 2) / (29.0 / 3 * 3))},
    };
    for (const Case& c : cases) EXPECT_NEAR(money_flow(c.candles, c.period), c.expected, tolerance) << c.name;
}

TEST(WaveTrend, Table) {
    // Sixteen flat bars then a jump from 10 to 20: esa 12, dev 1.6, ci 8 / 0.024, tci = ci x 2/13.
    std::vector<double> prices(16, 10.0);
    prices.push_back(20);
    std::vector<Candle> jump;
    // Every field of each candle is the price, so the typical price follows the price exactly.
    for (std::size_t i = 0; i < prices.size(); ++i)
        jump.push_back({day0 + days{static_cast<int>(i)}, prices[i], prices[i], prices[i], prices[i], 1});
    const double t0 = 8 / 0.024 * 2 / 13;

    struct Case {
        std::string_view name;
        std::vector<Candle> candles;
        WaveTrend expected;
    };
    // Dropping the jump's first candle leaves 16, one short of the length that gives a non-zero
    // wave. A flat run of 30 has zero deviation, so there is no channel.
    std::vector<Case> cases{
        // The two tci values before the jump are exactly 0, so both take t0 (the fallback
        // rule): wt2 equals wt1 and delta is 0, not t0 / 3 and 2 t0 / 3.
        {"one jump after a flat stretch", jump, {t0, t0, 0}},
        {"flat series has no channel", std::vector<Candle>(30, jump.front()), {0, 0, 0}},
        {"sixteen candles are not enough", std::vector<Candle>(jump.begin() + 1, jump.end()), {0, 0, 0}},
    };
    // Prices doubling every bar: esa settles at a third of the price and dev at a third of
    // the distance, so the channel index tends to 1 / (0.015 / 3) = 200: both lines clamp.
    std::vector<Candle> doubling;
    for (int i = 0; i < 40; ++i) {
        // 2 to the power i, so each bar doubles the one before.
        const double p = std::ldexp(1.0, i);
        doubling.push_back({day0 + days{i}, p, p, p, p, 1});
    }
    const WaveTrend big = wave_trend(doubling);
    // Both lines are held at 100 however far the channel index runs.
    EXPECT_EQ(big.wt1, 100);
    EXPECT_EQ(big.wt2, 100);

    for (const Case& c : cases) {
        const WaveTrend wt = wave_trend(c.candles);
        EXPECT_NEAR(wt.wt1, c.expected.wt1, tolerance) << c.name;
        EXPECT_NEAR(wt.wt2, c.expected.wt2, tolerance) << c.name;
        EXPECT_NEAR(wt.delta, c.expected.delta, tolerance) << c.name;
    }
}

TEST(Bollinger, Table) {
    struct Case {
        std::string_view name;
        std::vector<double> window;
        Bands expected;
    };
    // The population variance of 1, 2, 3, 4 about 2.5 is (2.25 + 0.25 + 0.25 + 2.25) / 4 = 1.25,
    // and the bands sit two deviations either side of the basis.
    const double sd = std::sqrt(1.25);
    const std::vector<Case> cases{
        {"population deviation", {1, 2, 3, 4}, {2.5 + 2 * sd, 2.5, 2.5 - 2 * sd}},
        {"equal closes collapse onto the basis", std::vector<double>(20, 7.0), {7, 7, 7}},
        {"empty window", {}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Bands b = bollinger(c.window);
        EXPECT_NEAR(b.upper, c.expected.upper, tolerance) << c.name;
        EXPECT_NEAR(b.basis, c.expected.basis, tolerance) << c.name;
        EXPECT_NEAR(b.lower, c.expected.lower, tolerance) << c.name;
    }
}

TEST(AverageTrueRange, Table) {
    struct Case {
        std::string_view name;
        std::vector<Candle> candles;
        int period;
        double expected;
    };
    // Period 2 takes the last two candles. In the first case the window's first candle gives 12 -
    // 9 = 3 and the next gives max(1, |11 - 11|, |10 - 11|) = 1. In the gap case the high of 15
    // against the close of 11 gives 4. In the fall case the low of 7 against the close of 11 gives
    // 4.
    const std::vector<Case> cases{
        {"the window's first candle counts high - low only", bars({{10, 8, 9, 1}, {12, 9, 11, 1}, {11, 10, 10.5, 1}}),
         2, (3 + 1) / 2.0},
        {"a gap counts from the previous close", bars({{10, 8, 9, 1}, {12, 9, 11, 1}, {15, 14, 14.5, 1}}), 2,
         (3 + 4) / 2.0},
        {"a fall counts from the previous close", bars({{12, 9, 11, 1}, {11, 7, 8, 1}}), 2, (3 + 4) / 2.0},
        {"fewer candles than the period", bars({{10, 8, 9, 1}}), 2, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(average_true_range(c.candles, c.period), c.expected, tolerance) << c.name;
}

TEST(DirectionalIndex, Table) {
    struct Case {
        std::string_view name;
        std::vector<Candle> candles;
        int period;
        Directional expected;
    };
    // Only upward: +DM of 2 and then 1 over true ranges of 3 and 3 gives +DI = 3 / 6 = 50, and
    // with no -DM the ADX is 100. Up and down: +DM 2 and -DM 2 over ranges of 3 and 4 make both
    // DIs 2 / 7 x 100, so the ADX is 0.
    const std::vector<Case> cases{
        {"only upward movement", bars({{10, 8, 9, 1}, {12, 9, 11, 1}, {13, 10, 12, 1}}), 2, {50, 0, 100}},
        {"up and down cancel",
         bars({{10, 8, 9, 1}, {12, 9, 11, 1}, {11, 7, 8, 1}}),
         2,
         {2 / 2.0 / 3.5 * 100, 2 / 2.0 / 3.5 * 100, 0}},
        {"no range and no movement", bars({{5, 5, 5, 1}, {5, 5, 5, 1}, {5, 5, 5, 1}}), 2, {0, 0, 0}},
        {"fewer than period + 1 candles", bars({{10, 8, 9, 1}, {12, 9, 11, 1}}), 2, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Directional d = directional_index(c.candles, c.period);
        EXPECT_NEAR(d.plus_di, c.expected.plus_di, tolerance) << c.name;
        EXPECT_NEAR(d.minus_di, c.expected.minus_di, tolerance) << c.name;
        EXPECT_NEAR(d.adx, c.expected.adx, tolerance) << c.name;
    }
}

TEST(Rounding, HalvesGoUp) {
    // Halves move toward positive infinity, so -0.5 gives 0 and -1.5 gives -1, not -2.
    EXPECT_EQ(round_half_up(62.5), 63);
    EXPECT_EQ(round_half_up(62.49), 62);
    EXPECT_EQ(round_half_up(-0.5), 0);
    EXPECT_EQ(round_half_up(-1.5), -1);
}

TEST(FixedText, Table) {
    struct Case {
        double value;
        int decimals;
        std::string_view expected;
    };
    // Unlike round_half_up, -2.5 reads -3 here, so halves move away from zero. 1.005 is stored
    // just under its decimal and reads 1.00, while 0.125 is exact and reads 0.13. A tiny negative
    // reads 0.00 with no sign, and NaN or infinity read 0.
    const std::vector<Case> cases{
        {62.5, 0, "63"},    {-2.5, 0, "-3"},    {1234.5678, 2, "1234.57"}, {0, 2, "0.00"}, {-0.001, 2, "0.00"},
        {1.005, 2, "1.00"}, {0.125, 2, "0.13"}, {99.999, 1, "100.0"},      {nan, 2, "0"},  {inf, 0, "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixed_text(c.value, c.decimals), c.expected) << c.value;
}

}  // namespace
}  // namespace zv::analytics
