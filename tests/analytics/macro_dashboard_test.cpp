/*
 * Checks how the macro dashboard maps a 0 to 100 score onto a colour band and a posture. It also
 * checks the six asset positioning rows at scores 0, 50 and 100. Last, it checks
 * modelled_score_history, which draws 61 daily points ending on the given day at the rounded
 * score, always within 0 to 100 and the same on every draw.
 */
#include "analytics/macro/macro_dashboard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zv::analytics::macro {
namespace {

using namespace std::chrono;

TEST(MacroDashboard, BandsAndPosturesAtTheirBoundaries) {
    struct Case {
        double score;
        const char* band;
        const char* posture;
    };
    // Each boundary (70, 50, 30) falls in the higher band, and the values just under them (69.9,
    // 49, 29) fall in the next band down.
    const Case cases[] = {
        {100, "green", "Risk-On Positioning"}, {70, "green", "Risk-On Positioning"},
        {69.9, "yellow", "Balanced / Selective"}, {50, "yellow", "Balanced / Selective"},
        {49, "amber", "Defensive Lean"}, {30, "amber", "Defensive Lean"},
        {29, "red", "Capital Preservation"}, {0, "red", "Capital Preservation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.score);
        EXPECT_EQ(score_band_name(score_band(c.score)), c.band);
        EXPECT_EQ(suggested_posture(c.score).name, c.posture);
        // A posture's band must equal score_band for the same score.
        EXPECT_EQ(suggested_posture(c.score).band, score_band(c.score));
    }
}

TEST(MacroDashboard, PositioningAtTheEnds) {
    struct Row {
        const char* asset;
        const char* signal;
        double score;
    };
    const Row at0[] = {{"US Equities", "Underweight", 5}, {"Bonds", "Overweight", 80}, {"Gold", "Overweight", 90},
                       {"Commodities", "Underweight", 0}, {"Crypto", "Underweight", 0}, {"Cash", "Overweight", 100}};
    const Row at100[] = {{"US Equities", "Overweight", 100}, {"Bonds", "Neutral", 0}, {"Gold", "Neutral", 0},
                         {"Commodities", "Neutral", 95}, {"Crypto", "Neutral", 80}, {"Cash", "Neutral", 0}};
    const Row at50[] = {{"US Equities", "Neutral", 55}, {"Bonds", "Neutral", 30}, {"Gold", "Overweight", 40},
                        {"Commodities", "Underweight", 45}, {"Crypto", "Underweight", 30}, {"Cash", "Neutral", 50}};
    // Each array decays to a pointer in its pair, and rows are matched by index, so
    // asset_positioning must list the assets in exactly this order.
    for (const auto& [score, rows] : {std::pair{0.0, at0}, std::pair{100.0, at100}, std::pair{50.0, at50}}) {
        SCOPED_TRACE(score);
        const auto got = asset_positioning(score);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].asset, rows[i].asset);
            EXPECT_EQ(positioning_name(got[i].signal), rows[i].signal);
            EXPECT_DOUBLE_EQ(got[i].score, rows[i].score);
        }
    }
}

TEST(MacroDashboard, ModelledHistoryEndsAtTodaysScore) {
    const sys_days today = sys_days{2026y / March / 4};
    for (double p : {0.0, 37.0, 62.4, 100.0}) {
        SCOPED_TRACE(p);
        const auto h = modelled_score_history(p, today);
        // Sixty days back through today, inclusive, makes 61 points.
        ASSERT_EQ(h.size(), 61u);
        EXPECT_EQ(h.front().day, today - days{60});
        EXPECT_EQ(h.back().day, today);
        // floor(p + 0.5) rounds halves up, so 62.4 gives 62.
        EXPECT_EQ(h.back().score, static_cast<int>(std::floor(p + 0.5)));
        for (const auto& point : h) {
            EXPECT_GE(point.score, 0);
            EXPECT_LE(point.score, 100);
        }
    }
    // Sixty days back the level is neutral: 50 + sin(7.2) x 12 + jitter. 3 January is day 3:
    // (3 x 9301 + 49297) mod 233280 = 77200, jitter 0.3309...; 50 + 9.51 - 1.35 = 58.16 -> 58.
    const auto h = modelled_score_history(80, sys_days{2026y / March / 4});
    EXPECT_EQ(h.front().day, sys_days{2026y / January / 3});
    EXPECT_EQ(h.front().score, 58);
    // Deterministic: drawn again, the same line.
    const auto again = modelled_score_history(80, sys_days{2026y / March / 4});
    for (std::size_t i = 0; i < h.size(); ++i) EXPECT_EQ(h[i].score, again[i].score);
}

}  // namespace
}  // namespace zv::analytics::macro
