/*
 * Table-driven tests for the option-chain figures: symbol seed, base price and ATM strike, the
 * percent strike window, the ATM row lookup, the max-pain index, put/call labels and gauge
 * position, and the flow summary. Each case carries its expected value and streams its inputs into
 * the failure message.
 */
#include "analytics/options/options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zv::analytics::options;

TEST(OptionsFigures, SymbolPrices) {
    struct Case {
        const char* symbol;
        std::int64_t seed, base, atm;
    };
    // The cases show the base price as seed plus 100, and the ATM strike as that base rounded to
    // the nearest multiple of 5: 352 gives 350, and 343 gives 345.
    const Case cases[] = {
        {"SPY", 252, 352, 350},  // 83 + 80 + 89
        {"QQQ", 243, 343, 345},
        {"A", 65, 165, 165},     // a base price on a multiple of 5 is its own ATM strike
        {"NVDA", 297, 397, 395},
        {"", 0, 100, 100},
    };
    for (const Case& c : cases) {
        const auto p = symbol_prices(c.symbol);
        EXPECT_EQ(p.seed, c.seed) << c.symbol;
        EXPECT_EQ(p.base_price, c.base) << c.symbol;
        EXPECT_EQ(p.atm_strike, c.atm) << c.symbol;
    }
}

TEST(OptionsFigures, StrikeRangeIsComparedInWholeCents) {
    struct Case {
        double strike, atm;
        int percent;
        bool in;
    };
    // At ATM 350 and ±10 percent the window is 35 wide, so 315 and 385 are in while 310 and 390
    // are out; a NaN strike is never in range.
    const Case cases[] = {
        {115, 100, 15, true},  // 100 x 1.15 is 114.99999999999999 in binary fractions
        {85, 100, 15, true},   {116, 100, 15, false}, {84, 100, 15, false},
        {95, 100, 5, true},    {105, 100, 5, true},   {110, 100, 5, false}, {90, 100, 5, false},
        {315, 350, 10, true},  {385, 350, 10, true},  {310, 350, 10, false}, {390, 350, 10, false},
        {NAN, 100, 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strike_in_range(c.strike, c.atm, c.percent), c.in) << c.strike << " at " << c.atm << " ±" << c.percent;
}

TEST(OptionsFigures, AtmRowWithinHalfAStrikeStep) {
    const std::vector<double> strikes{340, 345, 350, 355};
    struct Case {
        double atm;
        std::optional<std::size_t> row;
    };
    // Strikes are 5 apart, so the window is 2.5 on either side: 352.4 maps to 350 and 352.6 to
    // 355. The tie at 347.5 goes to the lower row. 357.5 still maps to the last row, but 357.6 and
    // 330 fall outside every window.
    const Case cases[] = {{350, 2}, {352.4, 2}, {352.6, 3}, {347.5, 1}, {357.5, 3}, {357.6, std::nullopt},
                          {330, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(atm_index(strikes, c.atm), c.row) << c.atm;
    EXPECT_EQ(atm_index({}, 350), std::nullopt);
}

TEST(OptionsFigures, MaxPainTakesTheLowestStrikeAmongEqualTotals) {
    struct Case {
        const char* name;
        std::vector<PainRow> rows;
        std::optional<std::size_t> at;
    };
    // The chosen index is the lowest strike among equal smallest totals, whatever order the rows
    // are listed in.
    const Case cases[] = {
        {"one smallest", {{100, 5}, {105, 3}, {110, 4}}, 1},
        {"ties: the lowest strike", {{100, 5}, {105, 3}, {110, 3}}, 1},
        {"ties listed high to low: still the lowest strike", {{110, 3}, {105, 3}, {100, 9}}, 1},
        {"all equal", {{100, 2}, {105, 2}, {110, 2}}, 0},
        {"no rows", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(max_pain_index(c.rows), c.at) << c.name;
}

TEST(OptionsFigures, PutCallReadingAndMarker) {
    struct Case {
        double ratio;
        const char* label;
        double marker;
    };
    // The markers fit (ratio − 0.3) × 100 / 2.2, clamped to 0..100. For example, 0.69 gives 39 /
    // 2.2, and 2.5 gives exactly 100.
    const Case cases[] = {
        {0.1, "Bullish", 0},          {0.3, "Bullish", 0},       {0.69, "Bullish", 39.0 / 2.2},
        {0.7, "Slightly Bullish", 40.0 / 2.2}, {0.9, "Neutral", 60.0 / 2.2}, {1.0, "Neutral", 70.0 / 2.2},
        {1.1, "Slightly Bearish", 80.0 / 2.2}, {1.3, "Bearish", 100.0 / 2.2}, {2.5, "Bearish", 100},
        {4.0, "Bearish", 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(put_call_label(put_call_reading(c.ratio)), c.label) << c.ratio;
        EXPECT_NEAR(put_call_marker_percent(c.ratio), c.marker, 1e-9) << c.ratio;
    }
}

TEST(OptionsFigures, FlowSummary) {
    EXPECT_FALSE(summarize_flow({}));
    // Totals: volume 100+60+50+90 = 300, premium 5000+7000+1000+500 = 13,500, and net call minus
    // put premium 6,000 − 7,500 = −1,500. Call and put volume are both 150.
    const std::vector<FlowVolumes> even{{100, 60, 5'000, 7'000}, {50, 90, 1'000, 500}};
    const auto s = summarize_flow(even);
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->total_volume, 300);
    EXPECT_DOUBLE_EQ(s->total_premium, 13'500);
    EXPECT_DOUBLE_EQ(s->net_premium, -1'500);
    EXPECT_FALSE(s->bullish) << "equal call and put volume reads bearish";
    // Call volume must be strictly greater than put volume to read bullish, so 151 against 150 is
    // enough.
    const std::vector<FlowVolumes> calls{{151, 150, 0, 0}};
    EXPECT_TRUE(summarize_flow(calls)->bullish);
}
