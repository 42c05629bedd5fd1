// The pulse and sentiment panels' rules at their edges: asset stress, event pictograms and
// impact, the reader's "Today"/"Tomorrow", upcoming events, the pulse's bands and texts, the
// indicators' formats and the narrative's own composite.
#include "analytics/macro/pulse.hpp"

#include <gtest/gtest.h>

using namespace zv::analytics::macro;
using namespace std::chrono;

TEST(MacroPulse, AssetStressFromTheDaysChange) {
    // The pairs fit 30 plus 20 per point of absolute change, capped at 100: 1.2 gives 54, 0.25
    // gives 35 and 3.5 reaches 100 exactly. The sign of the change makes no difference.
    const std::pair<double, double> cases[] = {{0, 30}, {1.2, 54}, {-1.2, 54}, {3.5, 100}, {-7, 100}, {0.25, 35}};
    for (const auto& [change, stress] : cases) EXPECT_DOUBLE_EQ(asset_stress(change), stress) << change;
    EXPECT_EQ(asset_name("dxy_proxy"), "DXY Proxy (1/EUR-USD)");
    EXPECT_EQ(asset_name("spx"), "S&P Futures");
    // A key with no display name gives an empty string.
    EXPECT_EQ(asset_name("kre"), "");
}

TEST(MacroPulse, EventPictogramsTakeTheFirstRuleThatMatches) {
    const std::pair<const char*, const char*> cases[] = {
        {"FOMC Minutes", "🏛️"},          {"Fed Chair Speech", "🏛️"}, {"CPI Inflation Report", "📊"},
        {"BOJ Policy Decision", "🇯🇵"},   {"ECB Rate Decision", "🇪🇺"}, {"PCE Price Index", "📈"},
        {"Nonfarm Payrolls (NFP)", "👷"}, {"GDP Estimate", "📉"},        {"ISM Manufacturing PMI", "🏭"},
        {"Retail Sales", "🛒"},          {"Initial Jobless Claims", "📋"}, {"Quad Witching Options Expiration", "🔮"},
        {"Consumer Confidence", "📅"},
    };
    // Both central-bank names share one icon, and a name that matches no rule, like the last case,
    // gets the fallback icon.
    for (const auto& [name, icon] : cases) EXPECT_EQ(event_icon(name), icon) << name;
    // critical folds into high, and an empty level reads low.
    EXPECT_EQ(event_impact("critical"), "high");
    EXPECT_EQ(event_impact("high"), "high");
    EXPECT_EQ(event_impact("medium"), "medium");
    EXPECT_EQ(event_impact("low"), "low");
    EXPECT_EQ(event_impact(""), "low");
}

TEST(MacroPulse, UpcomingEventsAndTheReadersCalendarDays) {
    const auto now = sys_days{2026y / March / 10} + hours{15};
    // Instant is built from milliseconds since the epoch.
    const auto at = [&](hours h) { return Instant(duration_cast<milliseconds>((now + h).time_since_epoch())); };
    std::vector<PulseEvent> events;
    // Ten events a day apart, ids -2 to 7, run from two days before now to seven days after, plus
    // one event with no date.
    for (int i = -2; i < 8; ++i) events.push_back({.id = std::to_string(i), .at = at(hours{i * 24})});
    events.push_back({.id = "undated", .raw_date = "next week"});
    const auto upcoming = upcoming_events(events, at(hours{0}));
    // Six pass, ids 1 to 6. The event at now and those before it are past, the one seven days out
    // lies beyond the window, and the undated one is left out.
    ASSERT_EQ(upcoming.size(), 6u);
    EXPECT_EQ(upcoming.front().id, "1");  // the event at "now" itself has passed
    EXPECT_EQ(upcoming.back().id, "6");

    const sys_days today{2026y / March / 10};
    EXPECT_EQ(relative_day(today, today), "Today");
    EXPECT_EQ(relative_day(today + days{1}, today), "Tomorrow");
    // Only today and the next day get a word; yesterday and two days ahead get none.
    EXPECT_EQ(relative_day(today + days{2}, today), std::nullopt);
    EXPECT_EQ(relative_day(today - days{1}, today), std::nullopt);
    // Across a month's end.
    EXPECT_EQ(relative_day(sys_days{2026y / April / 1}, sys_days{2026y / March / 31}), "Tomorrow");
}

TEST(MacroPulse, BandsAndTextsAtTheirBoundaries) {
    // The badge changes at 70 and at 50, with each boundary taking the higher text.
    EXPECT_EQ(pulse_badge(70).text, "Risk-On: Favorable Conditions");
    EXPECT_EQ(pulse_badge(69.9).text, "Neutral: Mixed Signals");
    EXPECT_EQ(pulse_badge(50).text, "Neutral: Mixed Signals");
    EXPECT_EQ(pulse_badge(49.9).text, "Risk-Off: Elevated Volatility");
    // pressure_tone turns amber at 40 and red at 70, while pulse_score_tone is amber at 40 and red
    // at 39.
    EXPECT_EQ(pressure_tone(70), PulseTone::red);
    EXPECT_EQ(pressure_tone(40), PulseTone::amber);
    EXPECT_EQ(pressure_tone(39.9), PulseTone::green);
    EXPECT_EQ(pulse_score_tone(40), PulseTone::amber);
    EXPECT_EQ(pulse_score_tone(39), PulseTone::red);

    // The sample: score 55, no VIX tile (30), DXY stress 45, geo 50.
    PulseRecord r = sample_pulse_record();
    PulseTexts t = pulse_texts(r);
    EXPECT_EQ(t.bullets[0], "Fed path remains data-dependent, markets pricing gradual cuts");
    EXPECT_EQ(t.bullets[1], "VIX contained - favorable for risk positioning");
    EXPECT_EQ(t.bullets[2], "DXY Proxy strength pressuring EM and commodities");
    EXPECT_EQ(t.bullets[3], "Geopolitical risk contained for now");
    // Below 50, with a VIX stress of 51, DXY of 40 and a geo of 0 (taken as 40).
    r.base_score = 49;
    r.assets = {{"VIX", "VIX", 25, 1.05, 51}, {"DXY", "DXY", 100, 0.5, 40}};
    // Only the geo spoke changes; the other spokes keep the sample's values.
    for (auto& s : r.spokes)
        if (s.id == "geo") s.value = 0;
    t = pulse_texts(r);
    EXPECT_EQ(t.bullets[0], "Fed uncertainty elevated, hawkish rhetoric weighing on risk assets");
    EXPECT_EQ(t.bullets[1], "VIX elevated - expect higher intraday volatility");
    EXPECT_EQ(t.bullets[2], "DXY Proxy weakness supporting risk appetite");
    EXPECT_EQ(t.bullets[3], "Geopolitical risk contained for now");
    // The insight text also follows the score falling under 50.
    EXPECT_TRUE(std::string(t.insight).starts_with("Defensive stance warranted."));

    // An empty yield list gives 0.14, the same spread the sample yields give, while a list whose
    // 10Y value is missing gives nullopt.
    EXPECT_EQ(two_ten_spread({}), 0.14);
    EXPECT_NEAR(*two_ten_spread(sample_yields()), 0.14, 1e-9);
    EXPECT_EQ(two_ten_spread({{"2Y", 4.0, 0.0}, {"10Y", std::nullopt, std::nullopt}}), std::nullopt);
}

TEST(MacroPulse, IndicatorFormatsAndTheNarrativeComposite) {
    // GDP, inflation and unemployment keys read with one decimal and a percent sign, and CPI with
    // one decimal and no sign. Payrolls are divided by 1000 with an M, so 159260 gives 159.3M and
    // 800 gives 0.8M. An unknown key keeps its own name and shows two decimals.
    const std::tuple<const char*, double, const char*, const char*> cases[] = {
        {"GDP_GROWTH", 2.345, "GDP Growth", "2.3%"},
        {"REAL_GDP", 1.0, "GDP Growth", "1.0%"},
        {"CPI", 312.456, "CPI (Inflation)", "312.5"},
        {"INFLATION", 2.96, "Inflation", "3.0%"},
        {"UNEMPLOYMENT", 4.15, "Unemployment", "4.2%"},
        {"NONFARM_PAYROLLS", 159260, "Non-farm Payrolls", "159.3M"},
        {"NONFARM_PAYROLL", 800, "Non-farm Payrolls", "0.8M"},
        {"fed_funds", 4.333, "fed_funds", "4.33"},
    };
    for (const auto& [key, value, name, text] : cases) {
        EXPECT_EQ(indicator_name(key), name) << key;
        EXPECT_EQ(indicator_value(key, value), text) << key;
    }
    EXPECT_EQ(narrative_composite(50, 50, 50, 30), 55);
    EXPECT_EQ(narrative_composite(100, 0, 100, 0), 100);
    // narrative_regime changes at 70 and at 30, with each boundary taking the higher word.
    // stress_words gives Elevated only above 70, so 70 itself is Moderate.
    EXPECT_EQ(narrative_regime(70), "Risk-On");
    EXPECT_EQ(narrative_regime(69), "Caution");
    EXPECT_EQ(narrative_regime(30), "Defensive");
    EXPECT_EQ(narrative_regime(29), "Crisis");
    EXPECT_EQ(stress_words(70), "Moderate");
    EXPECT_EQ(stress_words(70.5), "Elevated");
    EXPECT_EQ(stress_words(40), "Normal");
}
