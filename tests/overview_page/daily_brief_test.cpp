// The daily brief's regime panel, rendered from the shared signal engine's readings.
#include "pages/overview/daily_brief.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zv;
using namespace zv::pages::overview;
namespace am = zv::analytics::macro;

namespace {

bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

std::string panel(const am::RegimeInputs& in, app::FigureSource source = app::FigureSource::demo) {
    return render_regime_panel({.loading = false, .reading = am::read_regime(in, am::daily_brief_texts()), .source = source})
        .str();
}

}  // namespace

TEST(DailyBrief, LoadingShowsPlaceholdersOnly) {
    const std::string html = render_regime_panel({.loading = true}).str();
    EXPECT_TRUE(contains(html, "skeleton"));
    EXPECT_FALSE(contains(html, "regime-name"));
}

TEST(DailyBrief, DefaultsGroupTheSignalsAndMarkTheSource) {
    // All readings missing: 1/8 aligned, Risk-Off, a red bar and "Conflicted" emphasised.
    const std::string html = panel({}, app::FigureSource::defaults);
    EXPECT_TRUE(contains(html, ">1/8<"));
    EXPECT_TRUE(contains(html, ">Risk-Off<"));
    EXPECT_TRUE(contains(html, "macro-bar__fill--red"));
    EXPECT_TRUE(contains(html, "tone--red macro-word--on\">Conflicted"));
    EXPECT_TRUE(contains(html, ">4 signals<"));
    EXPECT_TRUE(contains(html, ">Defaults<"));
    EXPECT_FALSE(contains(html, ">Live<"));
    // Volatility is the only low-priority signal; every group is filled.
    EXPECT_FALSE(contains(html, "All signals active"));
    EXPECT_FALSE(contains(html, "None — all signals relevant"));
}

TEST(DailyBrief, BandsAndEmptyGroups) {
    struct Case {
        const char* what;
        am::RegimeInputs in;
        const char* regime;
        const char* bar;
        const char* word;
        const char* text;
    };
    const Case cases[] = {
        // VIX 31: nothing is low priority.
        {"high volatility", {.vix = 31}, ">High Volatility<", "macro-bar__fill--red", "tone--red macro-word--on\">Conflicted",
         "None — all signals relevant"},
        // Five aligned (62.5 %): an amber bar and "Mixed".
        {"five aligned", {.liquidity_score = 55, .stress_level = 40, .dollar_score = 45, .inflation_impulse = 45},
         ">Neutral / Selective<", "macro-bar__fill--amber", "tone--orange macro-word--on\">Mixed", ""},
        // Three aligned (37.5 %) under a trend: red bar, "Conflicted" (below 40).
        {"trend", {.breadth_score = 65, .vix = 17}, ">Trend-Dominant<", "macro-bar__fill--red",
         "tone--red macro-word--on\">Conflicted", ""},
        // Seven aligned (87.5 %): green and "Aligned".
        {"seven aligned",
         {.liquidity_score = 55, .stress_level = 40, .dollar_score = 45, .inflation_impulse = 45,
          .financial_stress_index = 45, .breadth_score = 55, .vix = 19, .fear_greed = 80},
         ">Risk-On<", "macro-bar__fill--green", "tone--green macro-word--on\">Aligned", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string html = panel(c.in);
        EXPECT_TRUE(contains(html, c.regime));
        EXPECT_TRUE(contains(html, c.bar));
        EXPECT_TRUE(contains(html, c.word));
        if (*c.text) EXPECT_TRUE(contains(html, c.text));
        EXPECT_TRUE(contains(html, ">Demo data<"));
    }
}
