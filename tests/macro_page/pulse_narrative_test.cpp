// The macro page's sentiment, narrative and pulse panels over the real embedded backend with
// fake functions: filled and marked demo, the narrative from the analyst service (built-in
// answers marked, text kept as text), failures that keep the last good figures and say why,
// and the panels' own texts at their edges.
#include "pages/macro/macro_page.hpp"
#include "pages/macro/narrative_panel.hpp"
#include "pages/macro/pulse_panels.hpp"

#include "app/data/data_services.hpp"
#include "app/frame/header_status.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "macro_page_context.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

using namespace zv;
using namespace zv::app;
using namespace zv::pages::macro;
namespace json = boost::json;
namespace am = zv::analytics::macro;

namespace {

bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

// 2026-03-10 15:00 UTC, the page's "now".
constexpr std::int64_t now_ms = 1773154800000;

// Registers a fake handler for each function the page calls and pins the fake wall clock. answer()
// and answer_all() set what each handler replies, rows() seeds the pulse table, and wait_for()
// drives the page until a condition holds. The handlers read answers and bump analyses under the
// mutex m, while the test writes answers under the same lock.
struct Fixture : zv::testing::MacroPageContext {
    std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();
    // Replies by key: the function's name, or "sentiment" for a get-macro-data call without a
    // type. Each entry holds the status and the JSON body.
    std::shared_ptr<std::map<std::string, std::pair<int, json::value>>> answers =
        std::make_shared<std::map<std::string, std::pair<int, json::value>>>();
    // Counts analyze-macro calls, failed ones included, because the count is taken before the
    // answer is looked up.
    std::shared_ptr<int> analyses = std::make_shared<int>(0);

    Fixture() {
        // Each of these eleven functions gets the same handler, so each answers from the answers
        // map.
        for (const char* fn : {"get-macro-data", "fetch-fred-rates", "fetch-fred-dollar", "fetch-fred-energy",
                               "fetch-fred-credit", "fetch-fmp-breadth", "fetch-fred-volatility",
                               "fetch-market-psychology", "fetch-macro-data", "fetch-economic-calendar",
                               "analyze-macro"}) {
            // The name is copied into the closure so each handler knows which function it serves.
            // The lock is held for the whole reply.
            backend.server().functions().add(fn, [this, name = std::string(fn)](const backend::FunctionCall& c,
                                                                                 backend::FunctionRegistry::Reply reply) {
                std::lock_guard lock(*m);
                std::string key = name;
                // get-macro-data: liquidity with a type, economic sentiment without a body.
                if (name == "get-macro-data" && !base::json_member(c.body, "type")) key = "sentiment";
                if (name == "analyze-macro") ++*analyses;
                const auto it = answers->find(key);
                // A key with no answer fails with 500, so a test makes a function fail just by
                // leaving it unanswered.
                if (it == answers->end()) return reply(backend::FunctionResponse::error(500, "unavailable"));
                // The stored status goes out with the body, so answer(key, body, 503) gives an
                // error status that still carries a JSON error message.
                reply(backend::FunctionResponse::json(it->second.first, it->second.second));
            });
        }
        // With now at 15:00 UTC on 10 March, the calendar's Retail Sales event at 12:30 the same
        // day has already passed. The CPI event at 12:30 the next day is 21.5 hours ahead.
        clock.set_wall_time(base::WallTime(base::Millis(now_ms)));
    }

    // Replaces any earlier answer for the key. The status defaults to 200, so a body holding only
    // an error field still arrives with a success status.
    void answer(const std::string& key, json::value body, int status = 200) {
        std::lock_guard lock(*m);
        (*answers)[key] = {status, std::move(body)};
    }

    void answer_all() {
        // Marks a series answer as demo. The analyst answer below is not passed through this and
        // carries source built-in instead.
        auto demo = [](json::object o) {
            o["source"] = "demo";
            return json::value(std::move(o));
        };
        answer("get-macro-data", demo({{"liquidityScore", 64}, {"regime", "expansion"}, {"metrics", json::array{}}}));
        answer("fetch-fred-rates",
               demo({{"data",
                      {{"metrics", {{"stressLevel", 62}, {"spread2Y10Y", -0.42}}},
                       {"yieldCurve", json::array{{{"maturity", "2Y"}, {"yield", 3.9}},
                                                  {{"maturity", "10Y"}, {"yield", 4.3}}}}}}}));
        answer("fetch-fred-dollar", demo({{"dollarScore", 45}}));
        answer("fetch-fred-energy", demo({{"inflationImpulse", 45}}));
        answer("fetch-fred-credit", demo({{"financialStressIndex", 35}}));
        answer("fetch-fmp-breadth", demo({{"breadthScore", 58}}));
        answer("fetch-fred-volatility", demo({{"vix", 17}}));
        answer("fetch-market-psychology", demo({{"fearGreedIndex", 55}}));
        answer("fetch-macro-data", demo({{"success", true}}));
        // Keyed "sentiment" rather than by a function name. This matches the key the handler
        // derives for get-macro-data calls without a type, while the liquidity answer above serves
        // the typed calls.
        answer("sentiment", demo({{"totalScore", 62},
                                  {"regime", "Neutral"},
                                  {"lastUpdated", "2026-03-10T14:00:00Z"},
                                  {"indicators", json::array{{{"indicator", "UNEMPLOYMENT"},
                                                              {"currentValue", 4.15},
                                                              {"change", -0.1},
                                                              {"changePercent", -2.4},
                                                              {"trend", "down"},
                                                              {"signal", "bullish"},
                                                              {"history", json::array{}}}}}}));
        // Three events: one before the fixed now, which the page should drop, and two critical
        // ones about one and eight days ahead.
        answer("fetch-economic-calendar",
               demo({{"events", json::array{{{"id", "past"}, {"name", "Retail Sales"}, {"date", "2026-03-10T12:30:00.000Z"},
                                             {"riskLevel", "high"}},
                                            {{"id", "cpi"}, {"name", "CPI Inflation Report"},
                                             {"date", "2026-03-11T12:30:00.000Z"}, {"riskLevel", "critical"}},
                                            {{"id", "fomc"}, {"name", "FOMC Rate Decision"},
                                             {"date", "2026-03-18T18:00:00.000Z"}, {"riskLevel", "critical"}}}}}));
        // The summary holds markup and an ampersand so a test can check the narrative is escaped
        // as text. The answer has no demo mark, only a built-in source.
        answer("analyze-macro", json::object{{"source", "built-in"},
                                             {"analysis",
                                              {{"regime", "Caution"},
                                               {"dailySummary", "Spreads <b>widen</b> & breadth narrows"},
                                               {"keyRisks", json::array{{{"risk", "Credit stress"},
                                                                         {"probability", "35%"},
                                                                         {"impact", "High"},
                                                                         {"trigger", "HY above 450"}}}},
                                               {"assetImplications", {{"equities", {{"stance", "Underweight"},
                                                                                    {"rationale", "Narrow breadth"}}}}},
                                               {"momentumSignals", json::array{"Defensives lead"}}}}});
    }

    // Seeds five macro_pulse_data rows through the backend's own database: two spokes, the
    // composite score, a VIX asset and a 2Y yield.
    void rows() {
        (void)ctx();  // the backend runs from here on
        // The inserts run on the backend's loop with its database handle, and run_on_loop returns
        // only after they are done.
        backend.server().run_on_loop([&](backend::BackendContext& ctx) {
            for (const char* v : {"('spoke', 'fed', 'Fed Path', 45)", "('spoke', 'geo', 'Geopolitical', 72)",
                                  "('score', 'composite', 'Score', 64)", "('asset', 'vix', 'VIX', 17, 3.6)",
                                  "('yield', '2Y', '2Y', 3.9, 0.03)"}) {
                // Only the tuples carrying a fifth value, the VIX change 3.6 and the 2Y change
                // 0.03, get the change_value column. The choice is made by searching the tuple
                // text for those figures.
                const std::string cols = std::string(v).find(", 3.6") != std::string::npos ||
                                                 std::string(v).find(", 0.03") != std::string::npos
                                             ? "(indicator_type, indicator_key, label, value, change_value)"
                                             : "(indicator_type, indicator_key, label, value)";
                auto st = ctx.db.prepare("INSERT INTO macro_pulse_data " + cols + " VALUES " + v);
                // A failed prepare or run fails the test, and the message names the tuple.
                ASSERT_TRUE(st && st->run()) << v;
            }
        });
    }


    // Runs up to 60 rounds. Each round runs the UI loop for at most 250 ms, rendering and testing
    // the page on every check, then moves the fake clock one second so timed retries and refreshes
    // can fire. Returns false after about a simulated minute.
    bool wait_for(View& v, const std::function<bool(const std::string&)>& done) {
        std::string out;
        for (int i = 0; i < 60; ++i) {
            if (loop.run_until([&] { return done(out = html(v)); }, std::chrono::milliseconds(250))) return true;
            clock.advance(std::chrono::seconds(1));
        }
        return false;
    }
};

// Returns the text between the element's opening tag and the next '<', or empty when the test id
// is absent. For <span data-testid="pulse-score">64</span> it yields "64". Only the first element
// with that id is read.
std::string testid_text(const std::string& html, std::string_view id) {
    const std::string key = "data-testid=\"" + std::string(id) + "\"";
    const auto at = html.find(key);
    if (at == std::string::npos) return {};
    const auto open = html.find('>', at);
    const auto close = html.find('<', open);
    return html.substr(open + 1, close - open - 1);
}

}  // namespace

TEST(MacroPagePanels, FillFromTheDemoSeriesAndSayTheyAreDemo) {
    Fixture f;
    f.answer_all();
    // The rows go in before the page opens, so the composite row's 64 is what the pulse score
    // shows.
    f.rows();
    auto view = f.open();
    ASSERT_TRUE(f.wait_for(*view, [](const std::string& h) {
        return contains(h, "data-testid=\"sentiment-score\"") && contains(h, "data-testid=\"pulse-score\"") &&
               contains(h, "data-testid=\"narrative-summary\"");
    }));
    const std::string html = f.html(*view);
    // The columns' order: sentiment above the composite, the narrative above the pulse.
    EXPECT_LT(html.find("data-testid=\"macro-sentiment\""), html.find("data-testid=\"macro-composite\""));
    EXPECT_LT(html.find("data-testid=\"macro-narrative\""), html.find("data-testid=\"macro-pulse\""));
    for (const char* id : {"sentiment-source", "pulse-source", "narrative-source"})
        EXPECT_EQ(testid_text(html, id), "Demo data") << id;
    EXPECT_FALSE(contains(html, "FRED Live"));
    // 62 is the sentiment answer's totalScore; 64 is the composite row seeded by rows().
    EXPECT_EQ(testid_text(html, "sentiment-score"), "62");
    EXPECT_EQ(testid_text(html, "pulse-score"), "64");
    EXPECT_TRUE(contains(html, "Unemployment"));
    // The UNEMPLOYMENT indicator shows with a readable label, and its 4.15 value shows with one
    // decimal.
    EXPECT_TRUE(contains(html, "4.2%"));
    // The narrative asked by itself once the series answered, from the built-in analyst, as text.
    EXPECT_EQ(*f.analyses, 1);
    EXPECT_EQ(testid_text(html, "narrative-builtin"), "Built-in analyst");
    // The summary's markup and ampersand come out as entities, so the analyst's text is shown
    // rather than parsed as markup.
    EXPECT_TRUE(contains(html, "Spreads &lt;b&gt;widen&lt;/b&gt; &amp; breadth narrows"));
    EXPECT_EQ(testid_text(html, "narrative-regime"), "Caution");
    // Events: the one that passed is gone; the next calendar day reads "Tomorrow".
    EXPECT_FALSE(contains(html, "data-event=\"past\""));
    EXPECT_TRUE(contains(html, "Tomorrow · Mar 11") || contains(html, "Today · Mar 11"));
    // The VIX tile's stress (3.6% change: 100) turns the bullet to elevated.
    EXPECT_TRUE(contains(html, "VIX elevated - expect higher intraday volatility"));
    // Comes from the Geopolitical spoke of 72 seeded by rows().
    EXPECT_TRUE(contains(html, "Geopolitical tensions require hedging consideration"));
    view->teardown();
}

TEST(MacroPagePanels, FailuresKeepTheLastFiguresAndSayWhy) {
    Fixture f;
    f.answer_all();
    f.rows();
    auto view = f.open();
    ASSERT_TRUE(f.wait_for(*view, [](const std::string& h) {
        return contains(h, "data-testid=\"sentiment-score\"") && contains(h, "data-testid=\"narrative-summary\"");
    }));

    // Sentiment: a failed refresh is said beside the last good answer.
    f.answer("sentiment", json::object{{"error", "FRED is rate limiting"}});
    // Triggered directly through the page's action handler rather than by waiting for a timed
    // refresh.
    view->page()->on_action(*view, pulse_actions::sentiment_refresh, {});
    ASSERT_TRUE(f.wait_for(*view, [](const std::string& h) { return contains(h, "FRED is rate limiting"); }));
    // 62 is the score of the first, good answer.
    EXPECT_EQ(testid_text(f.html(*view), "sentiment-score"), "62");

    // The narrative: a failed analysis clears the running state, says why and keeps the last one.
    log::Capture seen;
    f.answer("analyze-macro", json::object{{"error", "The analyst is busy"}}, 503);
    view->page()->on_action(*view, narrative_actions::refresh, {});
    // Checked right after the action, before the loop has run, while the request is still in
    // flight.
    EXPECT_TRUE(contains(f.html(*view), "disabled"));  // running
    // The button returning to enabled and the log line are waited for separately.
    ASSERT_TRUE(f.wait_for(*view, [](const std::string& h) {
        return !contains(h, "data-testid=\"narrative-refresh\" disabled");
    }));
    ASSERT_TRUE(f.wait_for(*view, [&](const std::string&) { return seen.contains("Analysis failed"); }));
    const std::string html = f.html(*view);
    EXPECT_TRUE(contains(html, "data-testid=\"narrative-summary\""));  // the previous analysis stays
    EXPECT_FALSE(contains(html, "spinner"));
    // The analyst's own error message, sent with the 503, reaches the log.
    EXPECT_TRUE(seen.contains("The analyst is busy"));
    view->teardown();
}

TEST(MacroPanelsRender, EdgesOfThePulseAndSentimentPanels) {
    // No record yet: the sample, marked as a sample; no events: said so, not "Loading...".
    std::string html = render_pulse_panel({.loading = false, .source = FigureSource::demo}).str();
    EXPECT_EQ(testid_text(html, "pulse-source"), "Sample data");
    EXPECT_TRUE(contains(html, "No upcoming events"));
    EXPECT_FALSE(contains(html, "Loading upcoming events"));
    EXPECT_EQ(testid_text(html, "pulse-score"), "55");
    EXPECT_TRUE(contains(html, "2s10s spread: 0.14% — Curve normalizing"));
    // A record without yields shows the sample yields with their own marker.
    am::PulseRecord no_yields;
    no_yields.spokes = am::sample_pulse_record().spokes;
    html = render_pulse_panel({.loading = false, .record = no_yields, .source = FigureSource::demo}).str();
    EXPECT_EQ(testid_text(html, "pulse-source"), "Demo data");
    EXPECT_EQ(testid_text(html, "pulse-yields-sample"), "Sample");

    // A missing tenor shows "—", never a made-up rate; the spread cannot be told then.
    am::PulseRecord r;
    r.base_score = 49;
    // The 10Y has neither a yield nor a change. The 2Y change of 0.03 percentage points shows as
    // 3.0bp (0.03 × 100).
    r.yields = {{"2Y", 3.9, 0.03}, {"10Y", std::nullopt, std::nullopt}, {"30Y", 4.6, -0.01}};
    html = render_pulse_panel({.loading = false, .record = r, .source = FigureSource::demo}).str();
    EXPECT_TRUE(contains(html, "data-tenor=\"10Y\"><span class=\"muted small\">10Y</span><span class=\"mono\">—</span>"));
    EXPECT_TRUE(contains(html, "3.0bp"));
    // The 2s10s spread needs both the 2Y and 10Y yields, so with the 10Y missing it shows a dash.
    EXPECT_TRUE(contains(html, "2s10s spread: —%"));
    EXPECT_TRUE(contains(html, "Risk-Off: Elevated Volatility"));
    EXPECT_TRUE(contains(html, "Elevated stress — caution advised"));

    // Sentiment: "FRED Live" only for the vendors' figures; an error alone offers "Try Again".
    const json::value answer = json::object{{"totalScore", 80}, {"regime", "Bullish"}};
    // The same answer gives FRED Live only when its source is live, and Demo data otherwise.
    EXPECT_EQ(testid_text(render_sentiment_panel({.loading = false, .answer = answer, .source = FigureSource::live}).str(),
                          "sentiment-source"),
              "FRED Live");
    EXPECT_EQ(testid_text(render_sentiment_panel({.loading = false, .answer = answer, .source = FigureSource::demo}).str(),
                          "sentiment-source"),
              "Demo data");
    // An error with no answer renders the message and a Try Again button.
    html = render_sentiment_panel({.loading = false, .error = "Failed to fetch economic data"}).str();
    EXPECT_TRUE(contains(html, "Try Again"));
    EXPECT_EQ(testid_text(html, "sentiment-error"), "Failed to fetch economic data");
    // When the panel is neither loading nor holding an answer or an error, it renders nothing.
    EXPECT_TRUE(render_sentiment_panel({.loading = false}).str().empty());
}

TEST(MacroNarrativeSummary, DefaultsAndTheDollarAndRatesReadings) {
    const json::value none = nullptr;
    // All seven inputs are null: defaults fill every field, and the data source is marked partial.
    const json::object empty = macro_summary(none, none, none, none, none, none, none);
    EXPECT_EQ(empty.at("compositeScore"), 55);  // (50 + 50 + 50 + 70) / 4
    EXPECT_EQ(empty.at("regime"), "Caution");
    EXPECT_EQ(empty.at("dataSource"), "partial");
    EXPECT_EQ(empty.at("rates").at("stressLevel"), "Normal");
    // Without dollar input, the summary falls back to a fixed DXY of 100 and USD/JPY of 145.
    EXPECT_EQ(empty.at("dollar").at("dxy"), 100.0);
    EXPECT_EQ(empty.at("dollar").at("usdjpy"), 145.0);
    EXPECT_EQ(empty.at("liquidity").at("m2Growth"), "0.0%");

    // A spread of -0.42 in percent is reported as -42.0 in basis points, and a stress level of 71
    // reads Elevated.
    const json::value rates = json::object{{"metrics", {{"spread2Y10Y", -0.42}, {"stressLevel", 71}}}};
    // DXY is taken from the fxInputs entry labelled DXY Proxy (103.2), not from trendData's 99.
    // USD/JPY comes from its own entry.
    const json::value dollar = json::parse(
        R"j({"dollarScore": 60, "fxInputs": [{"label":"EUR/USD","value":1.08},{"label":"DXY Proxy (1/EUR-USD)","value":103.2},
            {"label":"USD/JPY","value":151.5}], "trendData": [{"dxy": 99}]})j");
    // The fed metric's change of -12 reads Contracting, and the m2 percentChange of 2.34 becomes
    // "+2.3%".
    const json::value liquidity = json::parse(
        R"({"liquidityScore": 62, "metrics": [{"key":"fed","change":-12},{"key":"m2","percentChange":2.34}]})");
    // Arguments in order are liquidity, rates, dollar, an unset one, credit, and two unset ones.
    // Credit brings the stress index of 40.
    const json::object s = macro_summary(liquidity, rates, dollar, none, json::object{{"financialStressIndex", 40}},
                                         none, none);
    EXPECT_EQ(s.at("rates").at("spread2y10y"), -42.0);
    EXPECT_EQ(s.at("rates").at("stressLevel"), "Elevated");
    EXPECT_EQ(s.at("dollar").at("dxy"), 103.2);
    EXPECT_EQ(s.at("dollar").at("usdjpy"), 151.5);
    EXPECT_EQ(s.at("liquidity").at("fedTrend"), "Contracting");
    EXPECT_EQ(s.at("liquidity").at("m2Growth"), "+2.3%");
    // With these inputs present the source is live, though three of the seven are null.
    EXPECT_EQ(s.at("dataSource"), "live");
    EXPECT_EQ(s.at("compositeScore"), 53);  // (62 + 40 + 50 + 60) / 4
}

// Two analyses on their way: the newer one's answer stays, the older one arriving later is dropped.
TEST(MacroPagePanels, AnOlderAnalysisNeverReplacesANewerOne) {
    Fixture f;
    f.answer_all();
    // Holds each analyze-macro reply unanswered, so the test decides when, and in which order,
    // each is answered.
    struct Held {
        std::mutex m;
        std::vector<backend::FunctionRegistry::Reply> replies;
    };
    auto held = std::make_shared<Held>();
    // Registered after the fixture's handler for the same function; the counts below show this one
    // receives the calls.
    f.backend.server().functions().add("analyze-macro",
                                       [held](const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
                                           std::lock_guard lock(held->m);
                                           held->replies.push_back(std::move(reply));
                                       });
    const auto count = [&] {
        std::lock_guard lock(held->m);
        return held->replies.size();
    };
    // Calls the held reply at index i on the backend's loop with a built-in analysis carrying the
    // given summary.
    const auto answer = [&](std::size_t i, std::string_view summary) {
        f.backend.server().run_on_loop([&](backend::BackendContext&) {
            std::lock_guard lock(held->m);
            held->replies.at(i)(backend::FunctionResponse::json(
                200, json::object{{"source", "built-in"},
                                  {"analysis", {{"regime", "Caution"}, {"dailySummary", summary}}}}));
        });
    };
    auto view = f.open();
    // Index 0 is the page's own request once the series have answered; index 1 below is the
    // refresh.
    ASSERT_TRUE(f.wait_for(*view, [&](const std::string&) { return count() == 1; }));  // asked by itself
    view->page()->on_action(*view, narrative_actions::refresh, {});
    ASSERT_TRUE(f.wait_for(*view, [&](const std::string&) { return count() == 2; }));
    // The newer request, index 1, is answered first and shown.
    answer(1, "the newer reading");
    ASSERT_TRUE(f.wait_for(*view, [](const std::string& h) { return contains(h, "the newer reading"); }));
    // Captured before the older answer, so the log line about dropping it lands here.
    log::Capture seen;
    // The older request, index 0, arrives last and must leave the shown summary alone.
    answer(0, "the older reading");
    ASSERT_TRUE(f.wait_for(*view, [&](const std::string&) { return seen.contains("Dropped the answer of an older request"); }));
    const std::string html = f.html(*view);
    EXPECT_TRUE(contains(html, "the newer reading"));
    EXPECT_FALSE(contains(html, "the older reading"));
    // The refresh button is enabled again, so the dropped answer does not leave the panel running.
    EXPECT_FALSE(contains(html, "data-testid=\"narrative-refresh\" disabled"));
    view->teardown();
}
