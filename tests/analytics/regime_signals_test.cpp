/*
 * Tests check how read_regime turns a RegimeInputs record into a RegimeReading, under either the
 * daily brief or the macro page text set. A reading holds eight signals in SignalId order, an
 * aligned count and percentage, a regime name and description, and three lists of signal indices:
 * matters_now, matters_later and ignore. The cases pin down the defaults used for missing inputs,
 * the order in which regime rules are tried, how values are inverted, clamped and rounded, and
 * which relevance changes only the macro page applies once the regime is known.
 */
#include "analytics/macro/regime_signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zv::analytics::macro {
namespace {

// Maps a group of indices back to signal names in order, so one comparison checks both membership
// and ordering of the group.
std::vector<std::string> names(const RegimeReading& r, const std::vector<std::size_t>& group) {
    std::vector<std::string> out;
    for (auto i : group) out.emplace_back(r.signals[i].name);
    return out;
}

// Indexes signals by the enum's integer value, so these tests depend on read_regime storing
// signals in SignalId order.
const Signal& signal(const RegimeReading& r, SignalId id) { return r.signals[static_cast<std::size_t>(id)]; }

using Names = std::vector<std::string>;

TEST(RegimeSignals, AllReadingsMissingUseTheirDefaults) {
    // Both text sets must give identical defaults, so the same expectations run once per set.
    for (const SignalTexts* texts : {&daily_brief_texts(), &macro_page_texts()}) {
        // Empty braces leave every input unset, so each signal falls back to its default value.
        const auto r = read_regime({}, *texts);
        // Only Sentiment (50) is aligned: every other default sits exactly on its threshold.
        EXPECT_EQ(r.aligned_count, 1);
        EXPECT_EQ(r.total_signals, 8);
        // One aligned signal out of eight gives 1 / 8 = 12.5 percent.
        EXPECT_DOUBLE_EQ(r.alignment_percentage, 12.5);
        EXPECT_TRUE(signal(r, SignalId::sentiment).aligned);
        // With VIX at its default and only one signal aligned, no earlier rule matches, so the
        // reading falls through to Risk-Off.
        EXPECT_EQ(r.regime_name, "Risk-Off");
        EXPECT_EQ(names(r, r.matters_now), (Names{"Liquidity", "Rates Stress", "Credit Stress", "Market Breadth"}));
        EXPECT_EQ(names(r, r.matters_later), (Names{"Dollar Pressure", "Energy/Inflation", "Sentiment"}));
        EXPECT_EQ(names(r, r.ignore), (Names{"Volatility"}));
        // The rates stress value is 100 minus the stress level (62 gives 38 below), so a value of
        // 50 means the default stress level is also 50.
        EXPECT_DOUBLE_EQ(signal(r, SignalId::rates_stress).value, 50);
        // The volatility value is 100 minus twice the VIX: the default VIX of 20 gives 100 - 40 =
        // 60, and a VIX of 31 gives 38.
        EXPECT_DOUBLE_EQ(signal(r, SignalId::volatility).value, 60);
    }
}

// The cases follow the rule order: a VIX above 30 first, then at least 75 percent aligned, then at
// least 50 percent, then the broad-and-calm and narrow-and-calm readings, and Risk-Off otherwise.
TEST(RegimeSignals, RegimeRulesInOrder) {
    struct Case {
        const char* what;
        RegimeInputs in;
        int aligned;
        const char* regime;
    };
    // Aligned readings: liquidity 55, stress 40, dollar 45, inflation 45, financial stress 45,
    // breadth 55, VIX 19, fear and greed 50.
    const Case cases[] = {
        {"VIX above 30 wins over full alignment",
         {.liquidity_score = 55, .stress_level = 40, .dollar_score = 45, .inflation_impulse = 45,
          .financial_stress_index = 45, .breadth_score = 55, .vix = 31, .fear_greed = 50},
         7, "High Volatility"},
        {"seven of eight", {.liquidity_score = 55, .stress_level = 40, .dollar_score = 45, .inflation_impulse = 45,
                            .financial_stress_index = 45, .breadth_score = 55, .vix = 19, .fear_greed = 80},
         7, "Risk-On"},
        {"six of eight is 75 %", {.liquidity_score = 55, .stress_level = 40, .dollar_score = 45,
                                  .inflation_impulse = 45, .financial_stress_index = 45, .breadth_score = 55,
                                  .fear_greed = 80},
         6, "Risk-On"},
        {"five of eight",
         {.liquidity_score = 55, .stress_level = 40, .dollar_score = 45, .inflation_impulse = 45}, 5,
         "Neutral / Selective"},
        {"three aligned, broad and calm", {.breadth_score = 65, .vix = 17}, 3, "Trend-Dominant"},
        {"narrow and calm", {.breadth_score = 35, .vix = 19}, 2, "Range-Bound"},
        {"VIX exactly 30 is not high volatility", {.vix = 30}, 1, "Risk-Off"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case's text, since every case runs through the same
        // expectations.
        SCOPED_TRACE(c.what);
        const auto r = read_regime(c.in, macro_page_texts());
        EXPECT_EQ(r.aligned_count, c.aligned);
        EXPECT_EQ(r.regime_name, c.regime);
    }
    // Exactly four aligned (50 %): liquidity, rates, dollar and sentiment.
    const auto four = read_regime({.liquidity_score = 55, .stress_level = 40, .dollar_score = 45}, macro_page_texts());
    // Four of eight is exactly 50 percent. Together with the five-of-eight case, this shows the
    // Neutral / Selective threshold includes 50.
    EXPECT_EQ(four.aligned_count, 4);
    EXPECT_DOUBLE_EQ(four.alignment_percentage, 50);
    EXPECT_EQ(four.regime_name, "Neutral / Selective");
}

TEST(RegimeSignals, HighVolatilityMovesDollarAndVolatilityToNow) {
    // VIX 31 on its own is enough for High Volatility, even though almost every other input is at
    // its default.
    const auto r = read_regime({.vix = 31}, daily_brief_texts());
    EXPECT_EQ(r.regime_name, "High Volatility");
    EXPECT_EQ(r.regime_description, "Elevated uncertainty — reduce size, favor quality");
    // Compared with the all-defaults reading, Dollar Pressure moves up from later and Volatility
    // from ignore, so the regime changes relevance as well as the name.
    EXPECT_EQ(names(r, r.matters_now), (Names{"Liquidity", "Rates Stress", "Dollar Pressure", "Credit Stress",
                                              "Market Breadth", "Volatility"}));
    EXPECT_EQ(signal(r, SignalId::volatility).status, SignalStatus::bearish);
    // 100 - 2 * 31 = 38.
    EXPECT_DOUBLE_EQ(signal(r, SignalId::volatility).value, 38);
}

TEST(RegimeSignals, GreedIsBullishButNotAlignedAndMattersNow) {
    // Greed at 80 is bullish yet not aligned, while the neutral default of 50 is aligned, so for
    // sentiment, alignment and status are judged separately.
    const auto r = read_regime({.fear_greed = 80}, daily_brief_texts());
    const auto& s = signal(r, SignalId::sentiment);
    EXPECT_EQ(s.status, SignalStatus::bullish);
    EXPECT_FALSE(s.aligned);
    EXPECT_EQ(s.relevance, Relevance::now);
    EXPECT_EQ(s.description, "Fear & Greed: 80/100");
    EXPECT_EQ(s.meaning, "Greed zone");
}

// The stress level is divided by 10 before the thresholds apply, while the displayed value is
// inverted: 100 - 62 = 38.
TEST(RegimeSignals, StressLevelIsReadOutOfTen) {
    // 62 out of 100 is 6.2 out of 10: not aligned (not below 5), neither below 3 nor above 7.
    const auto at62 = read_regime({.stress_level = 62}, macro_page_texts());
    const auto& mid = signal(at62, SignalId::rates_stress);
    EXPECT_DOUBLE_EQ(mid.value, 38);
    EXPECT_FALSE(mid.aligned);
    EXPECT_EQ(mid.status, SignalStatus::neutral);
    EXPECT_EQ(mid.description, "Rate stress inverted score: 38/100");
    EXPECT_EQ(mid.meaning, "Rate stress at moderate levels");
    // 75 becomes 7.5, which is above 7 and therefore bearish.
    const auto high = read_regime({.stress_level = 75}, macro_page_texts());
    EXPECT_EQ(signal(high, SignalId::rates_stress).status, SignalStatus::bearish);
    // 25 becomes 2.5, which is below 3 for a bullish status and below 5 for alignment.
    const auto low = read_regime({.stress_level = 25}, macro_page_texts());
    EXPECT_TRUE(signal(low, SignalId::rates_stress).aligned);
    EXPECT_EQ(signal(low, SignalId::rates_stress).status, SignalStatus::bullish);
    EXPECT_DOUBLE_EQ(stress_level_out_of_10(62), 6.2);
}

TEST(RegimeSignals, ZeroIsAReadingAndNonFiniteIsMissing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zeros are real readings and keep their value. The NaN VIX counts as missing and takes the
    // default.
    const auto r = read_regime({.liquidity_score = 0, .stress_level = 0, .vix = nan, .fear_greed = 0},
                               daily_brief_texts());
    EXPECT_DOUBLE_EQ(signal(r, SignalId::liquidity).value, 0);
    EXPECT_EQ(signal(r, SignalId::liquidity).status, SignalStatus::bearish);
    // A stress level of 0 inverts to 100 - 0 = 100, the most favourable value.
    EXPECT_DOUBLE_EQ(signal(r, SignalId::rates_stress).value, 100);
    EXPECT_EQ(signal(r, SignalId::rates_stress).status, SignalStatus::bullish);
    EXPECT_DOUBLE_EQ(signal(r, SignalId::volatility).value, 60);  // the default VIX of 20
    // An extreme fear reading of 0 moves sentiment to now, just as greed at 80 does.
    EXPECT_EQ(signal(r, SignalId::sentiment).relevance, Relevance::now);
    EXPECT_EQ(signal(r, SignalId::sentiment).description, "Fear & Greed: 0/100");
    // Subtractions never go below 0; display values stay within 0-100.
    const auto extreme = read_regime({.dollar_score = 130, .vix = 80}, daily_brief_texts());
    EXPECT_DOUBLE_EQ(signal(extreme, SignalId::dollar_pressure).value, 0);
    // VIX 80 gives 100 - 160 = -60, which is clamped up to 0.
    EXPECT_DOUBLE_EQ(signal(extreme, SignalId::volatility).value, 0);
}

TEST(RegimeSignals, DescriptionsRoundHalvesUp) {
    // 49.4 rounds down to 49, and the exact half 62.5 rounds up to 63.
    const auto r = read_regime({.liquidity_score = 49.4, .breadth_score = 62.5}, macro_page_texts());
    EXPECT_EQ(signal(r, SignalId::market_breadth).description, "Breadth score: 63/100");
    EXPECT_EQ(signal(r, SignalId::liquidity).description, "Global liquidity score: 49/100");
}

TEST(RegimeSignals, OnlyTheMacroPageDemotesSignalsAfterTheRegime) {
    struct Case {
        RegimeInputs in;
        const char* regime;
        SignalId demoted;
        Relevance on_brief;
    };
    // Each case names the signal that the macro page moves to ignore under that regime, and the
    // relevance the daily brief keeps for it.
    const Case cases[] = {
        {{.breadth_score = 65, .vix = 17}, "Trend-Dominant", SignalId::sentiment, Relevance::later},
        {{.breadth_score = 35, .vix = 19}, "Range-Bound", SignalId::market_breadth, Relevance::now},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.regime);
        const auto page = read_regime(c.in, macro_page_texts());
        const auto brief = read_regime(c.in, daily_brief_texts());
        EXPECT_EQ(page.regime_name, c.regime);
        EXPECT_EQ(brief.regime_name, c.regime);
        EXPECT_EQ(signal(page, c.demoted).relevance, Relevance::ignore);
        EXPECT_EQ(signal(brief, c.demoted).relevance, c.on_brief);
        // Every signal lands in exactly one of the three lists, even after a demotion.
        EXPECT_EQ(page.ignore.size() + page.matters_now.size() + page.matters_later.size(), signal_count);
    }
    // A sentiment that is not neutral stays where it is under a trend.
    const auto greedy = read_regime({.breadth_score = 65, .vix = 17, .fear_greed = 70}, macro_page_texts());
    EXPECT_EQ(greedy.regime_name, "Trend-Dominant");
    EXPECT_EQ(signal(greedy, SignalId::sentiment).relevance, Relevance::later);
}

}  // namespace
}  // namespace zv::analytics::macro
