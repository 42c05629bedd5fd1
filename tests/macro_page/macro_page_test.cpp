// The macro page over the real embedded backend on loopback, with the macro series functions
// answering fixed figures (or failing), and its panels rendered from fixed models.
#include "pages/macro/macro_page.hpp"
#include "pages/macro/macro_panels.hpp"

#include "app/data/data_services.hpp"
#include "app/frame/header_status.hpp"
#include "app/ui/view.hpp"
#include "macro_page_context.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>

using namespace zv;
using namespace zv::app;
using namespace zv::pages::macro;
namespace json = boost::json;
namespace am = zv::analytics::macro;

namespace {

bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

// The series functions and what each answers; a function without an answer fails with 500.
struct Fixture : zv::testing::MacroPageContext {
    std::shared_ptr<std::map<std::string, json::value>> answers = std::make_shared<std::map<std::string, json::value>>();

    Fixture() {
        for (const char* fn : {"get-macro-data", "fetch-fred-rates", "fetch-fred-dollar", "fetch-fred-energy",
                               "fetch-fred-credit", "fetch-fmp-breadth", "fetch-fred-volatility",
                               "fetch-market-psychology"}) {
            backend.server().functions().add(
                fn, [answers = answers, name = std::string(fn)](const backend::FunctionCall&,
                                                                 backend::FunctionRegistry::Reply reply) {
                    const auto it = answers->find(name);
                    if (it == answers->end())
                        return reply(backend::FunctionResponse::error(500, "The series is unavailable"));
                    reply(backend::FunctionResponse::json(200, it->second));
                });
        }
    }

    // Figures for every series: stress level 62 (6.2 out of 10), everything else friendly.
    void answer_all(bool demo) {
        auto with = [demo](json::object o) {
            if (demo) o["source"] = "demo";
            return json::value(std::move(o));
        };
        (*answers)["get-macro-data"] = with({{"liquidityScore", 64}, {"regime", "expansion"}, {"metrics", json::array{}}});
        (*answers)["fetch-fred-rates"] = with({{"data", {{"metrics", {{"stressLevel", 62}}}}}});
        (*answers)["fetch-fred-dollar"] = with({{"dollarScore", 45}});
        (*answers)["fetch-fred-energy"] = with({{"inflationImpulse", 45}});
        (*answers)["fetch-fred-credit"] = with({{"financialStressIndex", 35}});
        (*answers)["fetch-fmp-breadth"] = with({{"breadthScore", 58}});
        (*answers)["fetch-fred-volatility"] = with({{"vix", 17}});
        (*answers)["fetch-market-psychology"] = with({{"fearGreedIndex", 55}});
    }


    // Opens the page and waits until both panels show figures; failed calls are retried
    // after a pause, so the virtual clock moves on a second at a time while waiting.
    std::string open_loaded(std::shared_ptr<View>& view) {
        view = open();
        std::string out;
        const auto loaded = [&] {
            out = html(*view);
            return contains(out, "data-testid=\"aligned-count\"") && contains(out, "data-testid=\"composite-score\"");
        };
        for (int i = 0; i < 60 && !loaded(); ++i) {
            (void)loop.run_until(loaded, std::chrono::milliseconds(200));  // room for a loaded machine
            clock.advance(std::chrono::seconds(1));
        }
        EXPECT_TRUE(loaded());
        return out;
    }

};

std::string badge(const std::string& html) {
    std::smatch m;
    static const std::regex re(R"(data-testid="source-badge"[^>]*>([^<]*)<)");
    std::string all;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
        all += (*it)[1].str() + ";";
    return all;
}

}  // namespace

// The page's first answer waits for the loaders fetching with nothing to show yet and goes
// once they have answered (or failed); a later visit shows the series answers the core holds
// at once, and waits only for what it does not hold (here the pulse and the dollar risk
// reader, whose functions fail).
TEST(MacroPage, TheFirstRenderWaitsOnlyForAnswersOnTheirWay) {
    Fixture f;
    f.answer_all(true);
    auto first = f.open();
    EXPECT_TRUE(first->first_render_held());
    EXPECT_FALSE(contains(f.html(*first), "data-testid=\"composite-score\""));
    ASSERT_TRUE(f.loop.run_until([&] { return !first->first_render_held(); }, std::chrono::seconds(20)));
    auto second = f.open();
    const std::string html = f.html(*second);
    EXPECT_TRUE(contains(html, "data-testid=\"composite-score\""));
    EXPECT_TRUE(contains(html, "data-testid=\"liquidity-score\""));
    ASSERT_TRUE(f.loop.run_until([&] { return !second->first_render_held(); }, std::chrono::seconds(20)));
    first->teardown();
    second->teardown();
}

TEST(MacroPage, BadgesSayWhereTheFiguresComeFrom) {
    struct Case {
        const char* what;
        bool answers, demo_marks;
        MarketSource backend;
        const char* badges;
    };
    const Case cases[] = {
        {"demo answers", true, true, MarketSource::vendor, "Demo data;Demo data;"},
        {"unmarked answers of a demo backend", true, false, MarketSource::demo, "Demo data;Demo data;"},
        {"the vendors' answers", true, false, MarketSource::vendor, "Live;FRED Live;"},
        {"nothing answered", false, false, MarketSource::vendor, "Defaults;Defaults;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.header.set_market_source(c.backend);
        if (c.answers) f.answer_all(c.demo_marks);
        std::shared_ptr<View> view;
        const std::string html = f.open_loaded(view);
        EXPECT_EQ(badge(html), c.badges);
        if (!c.answers) {
            // The neutral reading: 1 of 8 aligned, risk-off; the composite's 50 and "Caution".
            EXPECT_TRUE(contains(html, "1/8 aligned • Risk-Off"));
            EXPECT_TRUE(contains(html, ">Caution<"));
            EXPECT_TRUE(contains(html, "data-testid=\"composite-score\"") &&
                        contains(html, ">50</div><div class=\"muted\">Macro Risk Score"));
        }
        view->teardown();
    }
}

TEST(MacroPage, SignalsReadTheSeriesAndTheCompositeAgreesWithTheHeader) {
    Fixture f;
    f.answer_all(true);
    std::shared_ptr<View> view;
    const std::string html = f.open_loaded(view);
    // Stress level 62 is 6.2 out of 10: inverted score 38, not aligned.
    EXPECT_TRUE(contains(html, "Rate stress inverted score: 38/100"));
    // Aligned: liquidity 64, dollar 45, energy 45, credit 35, breadth 58, VIX 17, sentiment 55.
    EXPECT_TRUE(contains(html, "7/8 aligned • Risk-On"));
    // The composite is the one the header's badge shows (same inputs, same function).
    const CompositeScore expected = composite_macro_score({.liquidity_score = 64,
                                                           .stress_level = 62,
                                                           .dollar_score = 45,
                                                           .inflation_impulse = 45,
                                                           .financial_stress_index = 35,
                                                           .breadth_score = 58,
                                                           .vix = 17});
    EXPECT_TRUE(contains(html, ">" + std::to_string(expected.score) + "</div><div class=\"muted\">Macro Risk Score"));
    EXPECT_TRUE(contains(html, std::string(am::suggested_posture(expected.score).name)));
    view->teardown();
}

TEST(MacroPage, OpensAgainWhileTheSeriesAnswerFromCacheAndFolds) {
    Fixture f;
    f.answer_all(true);
    std::shared_ptr<View> first;
    (void)f.open_loaded(first);
    // A second view finds the series cached: its loaders answer while the page is still
    // being set up.
    std::shared_ptr<View> second;
    const std::string html = f.open_loaded(second);
    EXPECT_TRUE(contains(html, "7/8 aligned"));
    second->page()->on_action(*second, macro_actions::toggle_uniformity, {});
    EXPECT_TRUE(contains(f.html(*second), "macro-card--folded"));
    EXPECT_FALSE(contains(f.html(*second), "All Signals"));
    second->page()->on_action(*second, macro_actions::toggle_uniformity, {});
    EXPECT_TRUE(contains(f.html(*second), "All Signals"));
    first->teardown();
    second->teardown();
}

TEST(MacroPanels, LoadingAndEmptyGroups) {
    EXPECT_TRUE(contains(render_uniformity_panel({.loading = true}).str(), "skeleton"));
    EXPECT_TRUE(contains(render_composite_panel({.loading = true}).str(), "Loading macro data..."));
    // VIX 31: every signal matters now or later, so "Ignore" is empty.
    const std::string html =
        render_uniformity_panel({.loading = false, .reading = am::read_regime({.vix = 31}, am::macro_page_texts())})
            .str();
    EXPECT_TRUE(contains(html, "All signals relevant"));
    EXPECT_TRUE(contains(html, "High Volatility"));
}

TEST(MacroPanels, GaugeNeedleAndPosture) {
    struct Case {
        int score;
        const char* angle;
        const char* posture;
    };
    const Case cases[] = {{100, "180.0", "Risk-On Positioning"}, {0, "0.0", "Capital Preservation"},
                          {62, "111.6", "Balanced / Selective"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.score);
        const std::string html =
            render_composite_panel(
                {.loading = false,
                 .score = CompositeScore{.score = c.score, .regime = macro_regime(c.score)},
                 .source = FigureSource::demo,
                 .history = am::modelled_score_history(c.score, std::chrono::sys_days{std::chrono::year{2026} / 3 / 4})})
                .str();
        EXPECT_TRUE(contains(html, "data-angle=\"" + std::string(c.angle) + "\""));
        EXPECT_TRUE(contains(html, c.posture));
        EXPECT_TRUE(contains(html, "Modelled"));
        EXPECT_FALSE(contains(html, "Live"));
    }
}
