/*
 * Tests cover the panel helpers: the yield curve classifier, band rules that return a tone with a
 * caption, plain tone scales, alert predicates, the high-yield to investment-grade spread ratio,
 * sector counting, marker and ring geometry, insight text and seeded sample series. Most tests are
 * tables of function pointers run through one loop. Each value sits just on one side of a cut
 * point, so a comparison that shifts between strict and inclusive makes a case fail. The sample
 * series tests pin the generators to their seed and to a fixed current day, so repeated draws can
 * be compared point by point.
 */
#include "analytics/macro/series_panels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace zv::analytics::macro {
namespace {

using namespace std::chrono;

// Joins the tone name and caption into one string, so each case states both in a single expected
// value.
std::string band(const Band& b) { return std::string(tone_name(b.tone)) + " " + std::string(b.caption); }

TEST(SeriesPanels, CurveShapeAtItsBoundaries) {
    struct Case {
        double spread;
        const char* name;
        Tone tone;
        CurveSeverity severity;
    };
    // -0.5 is still only Inverted and 0 is already Flat, so Deeply Inverted needs a spread below
    // -0.5, and Normal starts at exactly 0.5.
    const Case cases[] = {
        {-0.51, "Deeply Inverted", Tone::red, CurveSeverity::critical},
        {-0.5, "Inverted", Tone::orange, CurveSeverity::warning},
        {-0.01, "Inverted", Tone::orange, CurveSeverity::warning},
        {0, "Flat", Tone::yellow, CurveSeverity::caution},
        {0.49, "Flat", Tone::yellow, CurveSeverity::caution},
        {0.5, "Normal", Tone::green, CurveSeverity::healthy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spread);
        const CurveShape s = curve_shape(c.spread);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.tone, c.tone);
        EXPECT_EQ(s.severity, c.severity);
    }
}

TEST(SeriesPanels, BandsAtTheirThresholds) {
    struct Case {
        const char* what;
        Band (*rule)(double);
        double value;
        const char* expected;
    };
    // Some rules switch only above the cut (real yield 2, MOVE 100 and 120, repo 30), others at
    // the cut itself (impulse 50 and 70, stress index 30). Equal weight at -5 and at 0 shares the
    // Neutral caption but differs in tone.
    const Case cases[] = {
        {"real yield", real_yield_band, 2, "green Accommodative"},
        {"real yield", real_yield_band, 2.01, "orange Restrictive"},
        {"MOVE", move_index_band, 100, "green Normal"},
        {"MOVE", move_index_band, 100.5, "orange Elevated"},
        {"MOVE", move_index_band, 120, "orange Elevated"},
        {"MOVE", move_index_band, 121, "red High Vol"},
        {"impulse", inflation_impulse_band, 49, "green Contained"},
        {"impulse", inflation_impulse_band, 50, "amber Moderate"},
        {"impulse", inflation_impulse_band, 70, "red High Pressure"},
        {"supply shock", supply_shock_band, 39, "green Low"},
        {"supply shock", supply_shock_band, 40, "amber Elevated"},
        {"supply shock", supply_shock_band, 60, "red High Risk"},
        {"stress index", stress_index_band, 29, "green Normal"},
        {"stress index", stress_index_band, 30, "yellow Elevated"},
        {"stress index", stress_index_band, 50, "amber Caution"},
        {"stress index", stress_index_band, 70, "red Crisis Zone"},
        {"repo", repo_stress_band, 30, "green Normal"},
        {"repo", repo_stress_band, 31, "amber Tight"},
        {"adv/dec", advance_decline_band, 0.99, "red Weak"},
        {"adv/dec", advance_decline_band, 1, "green Healthy"},
        {"adv/dec", advance_decline_band, 1.5, "green Strong"},
        {"EW vs cap", equal_weight_band, -5.1, "amber Top-Heavy"},
        {"EW vs cap", equal_weight_band, -5, "amber Neutral"},
        {"EW vs cap", equal_weight_band, 0, "green Neutral"},
        {"EW vs cap", equal_weight_band, 2.1, "green Broad"},
        {"tail risk", tail_risk_band, 14, "green Low"},
        {"tail risk", tail_risk_band, 15, "yellow Moderate"},
        {"tail risk", tail_risk_band, 30, "amber Elevated"},
        {"tail risk", tail_risk_band, 50, "red High Risk"},
        {"VVIX", vvix_band, 99, "grey Normal"},
        {"VVIX", vvix_band, 100, "amber Elevated"},
        {"VVIX", vvix_band, 120, "amber Very High"},
        {"SKEW", skew_band, 129, "grey Complacent"},
        {"SKEW", skew_band, 130, "amber Cautious"},
        {"SKEW", skew_band, 150, "red Tail Fear"},
        {"correlation", correlation_band, 0.39, "grey Normal"},
        {"correlation", correlation_band, 0.4, "amber Rising"},
        {"correlation", correlation_band, 0.6, "red Risk-Off"},
    };
    for (const auto& c : cases) {
        // The value is added to the trace because several rows share a label.
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.value));
        EXPECT_EQ(band(c.rule(c.value)), c.expected);
    }
}

TEST(SeriesPanels, ColourScalesAtTheirThresholds) {
    struct Case {
        const char* what;
        Tone (*rule)(double);
        double value;
        Tone expected;
    };
    // Each scale is probed on both sides of its edges. Liquidity 40 is still red, while breadth 30
    // is already amber, so the scales differ in whether an edge is inclusive.
    const Case cases[] = {
        {"liquidity", liquidity_score_tone, 40, Tone::red},     {"liquidity", liquidity_score_tone, 41, Tone::amber},
        {"liquidity", liquidity_score_tone, 59, Tone::amber},   {"liquidity", liquidity_score_tone, 60, Tone::green},
        {"dollar", dollar_risk_tone, 30, Tone::green},          {"dollar", dollar_risk_tone, 31, Tone::amber},
        {"dollar", dollar_risk_tone, 70, Tone::amber},          {"dollar", dollar_risk_tone, 71, Tone::red},
        {"rate stress", rate_stress_tone, 29, Tone::green},     {"rate stress", rate_stress_tone, 30, Tone::yellow},
        {"rate stress", rate_stress_tone, 50, Tone::orange},    {"rate stress", rate_stress_tone, 70, Tone::red},
        {"breadth", breadth_score_tone, 29, Tone::red},         {"breadth", breadth_score_tone, 30, Tone::amber},
        {"breadth", breadth_score_tone, 50, Tone::blue},        {"breadth", breadth_score_tone, 70, Tone::green},
        {"sector", sector_tone, 29, Tone::red},                 {"sector", sector_tone, 30, Tone::amber},
        {"sector", sector_tone, 45, Tone::blue},                {"sector", sector_tone, 60, Tone::green},
        {"VIX", vix_tone, 14.9, Tone::green},                   {"VIX", vix_tone, 15, Tone::blue},
        {"VIX", vix_tone, 20, Tone::amber},                     {"VIX", vix_tone, 30, Tone::red},
        {"shock figure", supply_shock_value_tone, 49, Tone::amber}, {"shock figure", supply_shock_value_tone, 50, Tone::red},
        {"crisis dot", crisis_reference_tone, 65, Tone::amber}, {"crisis dot", crisis_reference_tone, 88, Tone::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.value));
        EXPECT_EQ(c.rule(c.value), c.expected);
    }
    // The tone functions keyed by a string are checked singly: Rising is amber but does not
    // trigger the systemic warning, while Elevated does, and an unknown supply risk label falls to
    // green.
    EXPECT_EQ(systemic_risk_tone("Rising"), Tone::amber);
    EXPECT_FALSE(systemic_warning("Rising"));
    EXPECT_TRUE(systemic_warning("Elevated"));
    EXPECT_EQ(supply_risk_tone("Unknown"), Tone::green);
    EXPECT_EQ(bull_confidence_tone("Very Weak"), Tone::red);
    EXPECT_EQ(volatility_regime_tone("Low"), Tone::green);
}

TEST(SeriesPanels, Alerts) {
    struct Case {
        const char* what;
        bool raised, expected;
    };
    // Each alert is computed while the table is built, so a case stores the result rather than the
    // inputs.
    const Case cases[] = {
        {"sample energy record (impulse 68)", energy_alert(68, 42), true},
        {"impulse 64, shock 49", energy_alert(64, 49), false},
        {"shock 50", energy_alert(10, 50), true},
        {"nothing read", energy_alert(std::nullopt, std::nullopt), false},
        {"VVIX 100 with correlation 0.5", volatility_alert(18, 20, 100, 0.5), true},
        {"VVIX 99 with correlation 0.9", volatility_alert(18, 20, 99, 0.9), false},
        {"VIX 25", volatility_alert(25, 0, 0, 0), true},
        {"tail risk 40", volatility_alert(12, 40, 0, 0), true},
        {"no correlation read", volatility_alert(18, 20, 130, std::nullopt), false},
    };
    // The case text is streamed into the failure message instead of using a trace, since the loop
    // body is a single check.
    for (const auto& c : cases) EXPECT_EQ(c.raised, c.expected) << c.what;
}

TEST(SeriesPanels, SpreadRatioGuardsAZeroInvestmentGradeSpread) {
    struct Case {
        std::optional<double> hy, ig;
        const char* band;
    };
    // A zero, negative or missing investment-grade spread makes spread_ratio return no value,
    // which the band shows as grey with a dash caption. With an IG spread of 100, 400 is still
    // Elevated and 401 is Wide.
    const Case cases[] = {
        {385, 112, "green Normal"},  // the sample: 3.44
        {360, 100, "amber Elevated"}, {350, 100, "green Normal"}, {401, 100, "red Wide"},
        {400, 100, "amber Elevated"}, {385, 0, "grey —"},       {385, -5, "grey —"},
        {385, std::nullopt, "grey —"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.band);
        EXPECT_EQ(band(spread_ratio_band(spread_ratio(c.hy, c.ig))), c.band);
    }
    // 385 / 112 = 3.4375, just under the 3.5 that the 350 case shows still rates as Normal.
    EXPECT_NEAR(*spread_ratio(385, 112), 3.4375, 1e-9);
}

TEST(SeriesPanels, NarrowLeadershipCountsTheListItIsGiven) {
    const double sample[] = {78, 62, 55, 48, 52, 58, 42, 45};
    // Sectors at or above 50 count as healthy: 78, 62, 55, 52 and 58 make five.
    EXPECT_EQ(healthy_sectors(sample), 5);
    EXPECT_FALSE(narrow_leadership(62, 5));
    const double three[] = {50, 50, 50, 49.9};
    // 49.9 falls short, so only the three 50s count.
    EXPECT_EQ(healthy_sectors(three), 3);
    // Only three healthy sectors count as narrow even when the first reading is 80. A first
    // reading of 49 is narrow even with eight. A missing first reading gives false.
    EXPECT_TRUE(narrow_leadership(80, 3));
    EXPECT_TRUE(narrow_leadership(49, 8));
    EXPECT_FALSE(narrow_leadership(std::nullopt, 4));
    const double eleven[] = {60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 10};
    // The count is not capped at eight, because it counts whatever list it is given.
    EXPECT_EQ(healthy_sectors(eleven), 10);
}

TEST(SeriesPanels, VixMarkerStaysOnTheScale) {
    // Readings are clamped so the marker stays between 5 and 95 percent, and a VIX of 20 sits
    // exactly in the middle.
    EXPECT_DOUBLE_EQ(vix_marker_percent(2), 5);
    EXPECT_DOUBLE_EQ(vix_marker_percent(45), 95);
    EXPECT_DOUBLE_EQ(vix_marker_percent(20), 50);
}

TEST(SeriesPanels, RingArcsClampToTheCircle) {
    // A score of 70 gives 70 percent of the circumference. 140 is clamped to 100 percent, so the
    // arc equals the whole breadth circle.
    EXPECT_DOUBLE_EQ(ring_arc(70, liquidity_ring_circumference), 198.1);
    EXPECT_DOUBLE_EQ(ring_arc(140, breadth_ring_circumference), 251.2);
}

TEST(SeriesPanels, InsightsByReading) {
    // Only a prefix of each insight is compared, so the wording after it can change without
    // breaking the test.
    EXPECT_EQ(rates_insight(2.15, -0.42, 118).substr(0, 30), "Rising real yields + curve inv");
    EXPECT_EQ(rates_insight(2.15, 0.1, 121).substr(0, 24), "Elevated bond volatility");
    EXPECT_EQ(rates_insight(1.5, -0.42, 90).substr(0, 37), "Rate environment showing moderate str");
    EXPECT_EQ(liquidity_insight("contraction").substr(0, 24), "Liquidity is contracting");
    EXPECT_EQ(dollar_insight("anything").substr(0, 25), "Macro conditions are bala");
    EXPECT_EQ(vix_condition(14.9), "Complacency - low hedging demand");
    EXPECT_EQ(vix_condition(25), "Fear regime - active de-risking");
    EXPECT_EQ(correlation_signal(0.42), "Rising correlations - diversification failing");
}

TEST(SeriesPanels, SampleSeriesAreSeededAndInRange) {
    const sys_days today = sys_days{2026y / March / 4};
    // The same seed draws the same series; another seed another one.
    EXPECT_EQ(dollar_sample_trend(7), dollar_sample_trend(7));
    // The dollar trend depends only on its seed: seed 7 repeats exactly, and seed 8 differs.
    EXPECT_NE(dollar_sample_trend(7), dollar_sample_trend(8));
    for (double d : dollar_sample_trend(7)) {
        EXPECT_GE(d, 0.95);
        EXPECT_LT(d, 1.0);
    }
    // The liquidity impulse series has one point per month, January to December, with both lines
    // kept within 20 to 80.
    const auto impulse = liquidity_impulse_series(3);
    ASSERT_EQ(impulse.size(), 12u);
    EXPECT_EQ(impulse.front().month, "Jan");
    EXPECT_EQ(impulse.back().month, "Dec");
    for (const auto& p : impulse) {
        EXPECT_TRUE(p.liquidity >= 20 && p.liquidity <= 80);
        EXPECT_TRUE(p.equities >= 20 && p.equities <= 80);
    }
    struct Case {
        const char* what;
        std::vector<SamplePoint> (*draw)(std::uint64_t, sys_days);
        std::size_t count;
        double lo, hi;
    };
    // The energy upper bound works out to 72 + 12 + 4.35 = 88.35.
    const Case cases[] = {
        {"energy", energy_sample_series, 30, 72, 72 + 12 + 0.15 * 29},
        {"credit", credit_sample_series, 60, 25, 100},
        {"breadth", breadth_sample_series, 30, 0, 100},
        {"volatility", volatility_sample_series, 30, 10, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two draws with the same seed and day must match point by point.
        const auto a = c.draw(11, today), b = c.draw(11, today);
        ASSERT_EQ(a.size(), c.count);
        // A series of count points covers the count days before today and ends yesterday, so 30
        // points start 30 days back.
        EXPECT_EQ(a.front().day, today - days{static_cast<int>(c.count)});
        EXPECT_EQ(a.back().day, today - days{1});
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].first, b[i].first);
            EXPECT_GE(a[i].first, c.lo);
            EXPECT_LE(a[i].first, c.hi);
        }
    }
    // The credit sample's bump lifts days 11 to 14 by 15.
    const auto credit = credit_sample_series(1, today);
    // Index 12 lies inside the bump, so its value must reach at least the base curve at that point
    // plus the 15 lift.
    EXPECT_GE(credit[12].first, 35 + std::sin(1.2) * 10 + 15);
}

}  // namespace
}  // namespace zv::analytics::macro
