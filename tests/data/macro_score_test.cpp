/*
 * Tests for composite_macro_score, which turns seven macro readings into seven component scores
 * from 0 to 100, adds them with weights of 0.20, 0.15, 0.10, 0.10, 0.20, 0.15 and 0.10, rounds the
 * sum, and names a regime and badge band from it. Missing, zero and out-of-range readings are
 * checked along with the band edges and two helper conversions.
 */
#include "app/data/macro_score.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zv::app;

// With no readings, every component falls back to 50, so the weighted sum is 50, which lies inside
// the 50 to 69 Caution band.
TEST(CompositeMacroScore, AllSevenMissingGiveFiftyAndCaution) {
    const auto s = composite_macro_score({});
    EXPECT_EQ(s.score, 50);
    EXPECT_EQ(s.regime, "Caution");
    for (double c : {s.components.liquidity, s.components.rates, s.components.dxy_proxy, s.components.energy,
                     s.components.credit, s.components.breadth, s.components.volatility})
        EXPECT_EQ(c, 50);
}

TEST(CompositeMacroScore, VolatilityIsOneHundredLessTwiceTheVix) {
    // Volatility is 100 - 2*vix, clamped to 0..100: vix 12.5 gives 75, vix 60 gives -20 clamped to
    // 0, and vix -10 gives 120 clamped to 100. Vix 0 gives 100, so a zero VIX is a real reading,
    // unlike a zero liquidity.
    const std::pair<double, double> cases[] = {{60, 0}, {20, 60}, {50, 0}, {0, 100}, {12.5, 75}, {-10, 100}};
    for (auto [vix, expected] : cases)
        EXPECT_DOUBLE_EQ(composite_macro_score({.vix = vix}).components.volatility, expected) << vix;
}

TEST(CompositeMacroScore, MixedReadingsGiveTheirWeightedScore) {
    struct Case {
        MacroInputs in;
        int score;
        std::string_view regime;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The score is the rounded weighted sum, so 77.1 gives 77 and 33.9 gives 34. Inputs above 100
    // clamp, so liquidity 150 counts as 100. NaN counts as missing. The last case shows that 70 is
    // already Risk-On.
    const Case cases[] = {
        // 0.20*80 + 0.15*(100-20) + 0.10*(100-30) + 0.10*(100-40) + 0.20*(100-10) + 0.15*70 + 0.10*(100-24)
        // = 16 + 12 + 7 + 6 + 18 + 10.5 + 7.6 = 77.1
        {{.liquidity_score = 80,
          .stress_level = 20,
          .dollar_score = 30,
          .inflation_impulse = 40,
          .financial_stress_index = 10,
          .breadth_score = 70,
          .vix = 12},
         77,
         "Risk-On"},
        // 0.20*30 + 0.15*(100-75) + 0.10*(100-65) + 0.10*(100-70) + 0.20*(100-60) + 0.15*35 + 0.10*(100-56)
        // = 6 + 3.75 + 3.5 + 3 + 8 + 5.25 + 4.4 = 33.9
        {{.liquidity_score = 30,
          .stress_level = 75,
          .dollar_score = 65,
          .inflation_impulse = 70,
          .financial_stress_index = 60,
          .breadth_score = 35,
          .vix = 28},
         34,
         "Defensive"},
        // Extremes clamp: 0.20*100 + 0.15*0 + 0.10*0 + 0.10*0 + 0.20*0 + 0.15*20 + 0.10*0 = 23
        {{.liquidity_score = 150,
          .stress_level = 120,
          .dollar_score = 100,
          .inflation_impulse = 100,
          .financial_stress_index = 130,
          .breadth_score = 20,
          .vix = 80},
         23,
         "Crisis"},
        // Liquidity and breadth of 0 count as missing (50); stress 0 is a real reading (100):
        // 0.20*50 + 0.15*100 + 0.10*50 + 0.10*50 + 0.20*50 + 0.15*50 + 0.10*(100-44) = 58.1 -> 58
        {{.liquidity_score = 0, .stress_level = 0, .breadth_score = 0, .vix = 22}, 58, "Caution"},
        // A reading that is not a number counts as missing: 0.20*50 + 0.80*50 = 50, with vix 25 -> 0.10*50.
        {{.liquidity_score = nan, .vix = 25}, 50, "Caution"},
        // 0.20*70 + 0.15*70 + 0.10*70 + 0.10*70 + 0.20*70 + 0.15*70 + 0.10*(100-30) = 70 exactly: Risk-On.
        {{.liquidity_score = 70,
          .stress_level = 30,
          .dollar_score = 30,
          .inflation_impulse = 30,
          .financial_stress_index = 30,
          .breadth_score = 70,
          .vix = 15},
         70,
         "Risk-On"},
    };
    for (const auto& c : cases) {
        const auto s = composite_macro_score(c.in);
        // Each failing expectation prints the other field, so the failing case can be told apart.
        EXPECT_EQ(s.score, c.score) << c.regime;
        EXPECT_EQ(s.regime, c.regime) << c.score;
    }
}

TEST(CompositeMacroScore, RegimesAndBadgeBandsFollowTheScore) {
    struct Case {
        int score;
        std::string_view regime;
        MacroBand band;
    };
    // Cases sit on both edges of every band (70/69, 50/49, 30/29), so each lower bound is
    // inclusive. Green, yellow, amber and red follow Risk-On, Caution, Defensive and Crisis one
    // for one.
    const Case cases[] = {{100, "Risk-On", MacroBand::green},  {70, "Risk-On", MacroBand::green},
                          {69, "Caution", MacroBand::yellow},  {50, "Caution", MacroBand::yellow},
                          {49, "Defensive", MacroBand::amber}, {30, "Defensive", MacroBand::amber},
                          {29, "Crisis", MacroBand::red},      {0, "Crisis", MacroBand::red}};
    for (const auto& c : cases) {
        EXPECT_EQ(macro_regime(c.score), c.regime) << c.score;
        EXPECT_EQ(macro_badge_band(c.score), c.band) << c.score;
    }
    EXPECT_EQ(macro_band_name(MacroBand::amber), "amber");
}

TEST(CompositeMacroScore, StressLevelReadOutOfTenComesFromTheHundredScale) {
    // The hundred scale is divided by ten, so 62 gives 6.2.
    EXPECT_DOUBLE_EQ(stress_level_out_of_10(62), 6.2);
    EXPECT_DOUBLE_EQ(stress_level_out_of_10(100), 10);
    EXPECT_DOUBLE_EQ(stress_level_out_of_10(0), 0);
    EXPECT_EQ(round_half_up(2.5), 3);
    // Ties round toward positive infinity, so -2.5 gives -2, where std::round would give -3.
    EXPECT_EQ(round_half_up(-2.5), -2);
}
