// The macro page's seven series panels: over the real embedded backend on loopback with the
// series functions answering fixed figures (or failing), and rendered from readings built here.
#include "pages/macro/series_panels.hpp"
#include "pages/macro/macro_page.hpp"
#include "pages/macro/macro_risk_score.hpp"

#include "app/data/data_services.hpp"
#include "app/ui/view.hpp"
#include "backend/backend.hpp"
#include "macro_page_context.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <regex>

using namespace zv;
using namespace zv::app;
using namespace zv::pages::macro;
namespace json = boost::json;

namespace {

// Substring test on rendered HTML.
bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

// Counts non-overlapping occurrences, resuming after each match: "aaaa" holds "aa" twice.
int count_of(const std::string& h, std::string_view n) {
    int k = 0;
    for (auto at = h.find(n); at != std::string::npos; at = h.find(n, at + n.size())) ++k;
    return k;
}

// The element `testid` out of the page, up to the next card (or chart) of the page.
std::string panel(const std::string& html, std::string_view testid) {
    const auto start = html.find("data-testid=\"" + std::string(testid) + "\"");
    if (start == std::string::npos) return {};
    // A chart ends at its first closing div. A panel ends where the next macro card starts, or
    // runs to the end of the page if it is the last one.
    const auto end = html.find(testid.ends_with("-chart") ? "</div>" : "class=\"card macro-card", start);
    return html.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Collects the text of every series-source badge in page order, each followed by ";", for example
// "Demo data;FRED Live;".
std::string series_badges(const std::string& html) {
    static const std::regex re(R"(data-testid="series-source"[^>]*>([^<]*)<)");
    std::string all;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
        all += (*it)[1].str() + ";";
    return all;
}

// Fixed answers for the series functions. Any other name, fetch-fred-dollar and
// fetch-market-psychology included, gets the dollarScore object at the end.
json::value full(std::string_view fn) {
    if (fn == "get-macro-data")
        return json::object{{"liquidityScore", 64},
                            {"regime", "expansion"},
                            {"lastUpdated", "2026-01-05T14:00:00Z"},
                            {"metrics", json::array{json::object{{"key", "rrp"},
                                                                 {"label", "RRP Usage"},
                                                                 {"value", 0.42},
                                                                 {"change", -0.035},
                                                                 {"percentChange", -7.7}}}}};
    // The 0.31 spread is what the rates panel shows as +0.31%, and a later test checks it survives
    // a failed refresh.
    if (fn == "fetch-fred-rates")
        return json::object{
            {"data",
             {{"metrics",
               {{"spread2Y10Y", 0.31},
                {"realYield10Y", 1.8},
                {"termPremium", 0.4},
                {"moveIndex", 95},
                {"stressLevel", 35},
                {"warning", false}}},
              {"yieldCurve", json::array{json::object{{"maturity", "2Y"}, {"yield", 4.1}, {"months", 24}},
                                         json::object{{"maturity", "10Y"}, {"yield", 4.41}, {"months", 120}}}},
              {"historicalSpread", json::array{json::object{{"date", "Dec 2025"}, {"spread", 0.28}}}}}}};
    // The tests below expect the page's energy alert from this reading.
    if (fn == "fetch-fred-energy")
        return json::object{{"oil", {{"price", 70.1}, {"change", -0.4}, {"volatility", 22}}},
                            {"natGas", {{"price", 3.1}, {"change", 1.2}}},
                            {"shipping", {{"index", 1700}, {"change", 0.5}}},
                            {"supplyRisk", {{"level", "Moderate"}, {"flags", json::array{"Hurricane season watch"}}}},
                            {"inflationImpulse", 66},
                            {"supplyShockProb", 30},
                            {"oilHistory", json::array{json::object{{"date", "2026-01-02"}, {"price", 69}, {"volatility", 21}}}}};
    if (fn == "fetch-fred-credit")
        return json::object{{"hySpread", 300}, {"igSpread", 90},        {"sofrOis", 6.5},
                            {"bankCds", 70},   {"regionalBankIndex", 101}, {"regionalBankChange", 0.8},
                            {"repoStress", 18}, {"financialStressIndex", 35}, {"systemicRisk", "Elevated"},
                            {"stressHistory", json::array{json::object{{"date", "2026-01-02"}, {"stress", 33}}}}};
    if (fn == "fetch-fmp-breadth")
        return json::object{{"above50MA", 61},
                            {"above200MA", 55},
                            {"advanceDecline", 1.3},
                            {"ewCapDivergence", 0.4},
                            {"breadthScore", 58},
                            {"bullConfidence", "Moderate"},
                            {"sectorData", json::array{json::object{{"sector", "Tech"}, {"participation", 70}, {"trend", "up"}},
                                                       json::object{{"sector", "Fin"}, {"participation", 40}, {"trend", "down"}}}},
                            {"breadthHistory", json::array{json::object{{"date", "2026-01-02"}, {"score", 57}, {"ma50", 55}}}}};
    if (fn == "fetch-fred-volatility")
        return json::object{{"vix", 17.2}, {"vixChange", -1.5}, {"vvix", 88},     {"skew", 135},
                            {"correlation", 0.3}, {"tailRiskProb", 20}, {"regime", "Normal"},
                            {"vixHistory", json::array{json::object{{"date", "2026-01-02"}, {"vix", 17}, {"vvix", 90}}}}};
    // riskScore 61 sets the dollar ring's target and dxyProxy 0.8547 the dollar panel's figure.
    // fromCache false leaves vendor figures free to read as live.
    if (fn == "fetch-macro-risk-score")
        return json::object{{"riskScore", 61},
                            {"regime", "neutral"},
                            {"dxyProxy", 0.8547},
                            {"dxyProxyChange", 0.12},
                            {"components", {{"dollarStrength", {{"label", "Dollar Strength"}, {"value", 0.85}, {"change", 0.1}, {"score", 58}, {"weight", 40}}}}},
                            {"stats",
                             {{"audjpy", {{"value", 101.2}, {"change24h", -0.3}}},
                              {"basisSwap", {{"value", 6.5}, {"change24h", 0}}},
                              {"emBasket", {{"value", 17.6}, {"change24h", 0.2}}},
                              {"usdjpy", {{"value", 155.1}, {"change24h", 0.1}}}}},
                            {"trendData", json::array{json::object{{"day", "1"}, {"dxyProxy", 0.85}},
                                                      json::object{{"day", "2"}, {"dxyProxy", 0.8547}}}},
                            {"lastUpdated", "2026-01-05T14:00:00Z"},
                            {"fromCache", false}};
    return json::object{{"dollarScore", 45}};  // fetch-fred-dollar, read by the alignment panel only
}

// Nine functions, each given the same handler; any function left without an answer fails.
constexpr const char* series_functions[] = {"get-macro-data",    "fetch-fred-rates",  "fetch-fred-dollar",
                                            "fetch-fred-energy", "fetch-fred-credit", "fetch-fmp-breadth",
                                            "fetch-fred-volatility", "fetch-market-psychology",
                                            "fetch-macro-risk-score"};

// The series functions and what each answers now; a function without an answer fails with 500.
struct Fixture : zv::testing::MacroPageContext {
    struct Answers {
        std::mutex mutex;  // the backend answers on its own thread
        // The current reply per function; an absent entry means the function fails.
        std::map<std::string, json::value> by_function;
        std::map<std::string, int> calls;
    };
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();

    Fixture() {
        for (const char* fn : series_functions) {
            // The handler holds its own copy of the shared_ptr, so Answers stays alive as long as
            // the backend keeps the handler.
            backend.server().functions().add(fn, [answers = answers, name = std::string(fn)](
                                                     const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
                // A unique_lock, so the mutex can be released before replying in either branch.
                std::unique_lock lock(answers->mutex);
                ++answers->calls[name];
                const auto it = answers->by_function.find(name);
                if (it == answers->by_function.end()) {
                    lock.unlock();
                    return reply(backend::FunctionResponse::error(500, "The series is unavailable"));
                }
                // Copies the answer under the lock, so a concurrent answer() or fail() cannot
                // change it while the reply is built.
                const json::value v = it->second;
                lock.unlock();
                reply(backend::FunctionResponse::json(200, v));
            });
        }
    }

    // Replaces the function's answer. The change applies to the next call, not to one already
    // answered.
    void answer(std::string_view fn, json::value v) {
        std::lock_guard lock(answers->mutex);
        answers->by_function[std::string(fn)] = std::move(v);
    }
    // Erasing the entry makes the next call fail with 500.
    void fail(std::string_view fn) {
        std::lock_guard lock(answers->mutex);
        answers->by_function.erase(std::string(fn));
    }
    // demo adds source "demo" to each answer; without it, the answers carry no source mark.
    void answer_all(bool demo) {
        for (const char* fn : series_functions) {
            json::value v = full(fn);
            if (demo) v.as_object()["source"] = "demo";
            answer(fn, std::move(v));
        }
    }


    // Opens the page and waits until the seven panels have settled (no spinner, no
    // placeholder); failed calls are retried after a pause, so the clock moves on meanwhile.
    std::string open_settled(std::shared_ptr<View>& view) {
        view = open();
        return settle(*view);
    }

    // Each round re-renders the page and checks that the seven panels are present with no spinner
    // or skeleton. It then runs the loop for up to 50 ms and moves the clock 100 ms so retry
    // pauses run out. After 60 rounds a failure is recorded, but the last HTML is still returned.
    std::string settle(View& view) {
        std::string out;
        const auto settled = [&] {
            out = html(view);
            for (const char* id : {"macro-liquidity", "macro-rates", "macro-dollar", "macro-energy", "macro-credit",
                                   "macro-breadth", "macro-volatility"}) {
                const std::string p = panel(out, id);
                // A missing panel counts as not settled, the same as one still loading.
                if (p.empty() || contains(p, "class=\"spinner\"") || contains(p, "skeleton")) return false;
            }
            return true;
        };
        for (int i = 0; i < 60 && !settled(); ++i) {
            (void)loop.run_until(settled, std::chrono::milliseconds(50));
            clock.advance(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(settled());
        return out;
    }

};

}  // namespace

TEST(MacroSeriesPanels, BadgesSayWhereTheFiguresComeFrom) {
    struct Case {
        const char* what;
        bool answers, demo_marks;
        MarketSource backend;
        const char* badges;  // liquidity, rates, dollar, credit, energy, breadth, volatility
    };
    // The first two cases reach Demo data by different routes: a demo mark in each answer, or a
    // backend the header reports as demo. Only vendor answers without marks give live badges, and
    // the liquidity badge then says FRED without Live.
    const Case cases[] = {
        {"demo answers", true, true, MarketSource::vendor,
         "Demo data;Demo data;Demo data;Demo data;Demo data;Demo data;Demo data;"},
        {"unmarked answers of a demo backend", true, false, MarketSource::demo,
         "Demo data;Demo data;Demo data;Demo data;Demo data;Demo data;Demo data;"},
        {"the vendors' answers", true, false, MarketSource::vendor,
         "FRED;FRED Live;FMP Live;FRED Live;FRED Live;FMP Live;FRED Live;"},
        {"nothing answered", false, false, MarketSource::vendor,
         "Sample data;Sample data;Sample data;Sample data;Sample data;Sample data;Sample data;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture per case, so no answer, clock or badge carries over.
        Fixture f;
        f.header.set_market_source(c.backend);
        // Without answers, every series call fails with 500 and each panel falls back to its
        // sample.
        if (c.answers) f.answer_all(c.demo_marks);
        std::shared_ptr<View> view;
        const std::string html = f.open_settled(view);
        EXPECT_EQ(series_badges(html), c.badges);
        // The page's order: liquidity, rates, dollar and credit on the left, then the right column.
        const std::string right = html.substr(html.find("data-testid=\"macro-right\""));
        for (const char* id : {"macro-energy", "macro-breadth", "macro-volatility"})
            EXPECT_TRUE(contains(right, id)) << id;
        if (c.answers) {
            EXPECT_EQ(count_of(html, "data-testid=\"sample-marker\""), 1) << "only the generated impulse series";
            EXPECT_TRUE(contains(panel(html, "macro-rates"), "+0.31%"));
            EXPECT_TRUE(contains(panel(html, "macro-dollar"), "0.8547"));
            // Figures the reading has: the energy alert (impulse 66) and the credit warning.
            EXPECT_TRUE(contains(html, "Energy Risk Alert"));
            EXPECT_TRUE(contains(html, "Credit Stress Warning Active"));
        } else {
            // The samples are marked and raise no alarm about real conditions.
            EXPECT_FALSE(contains(html, "Bond Market Warning"));
            EXPECT_FALSE(contains(html, "Energy Risk Alert"));
            EXPECT_FALSE(contains(html, "Energy-Driven Macro Risk"));
            EXPECT_TRUE(contains(panel(html, "macro-rates"), "Sample figures"));
            EXPECT_TRUE(contains(panel(html, "macro-rates"), ">62%<"));
            EXPECT_TRUE(contains(panel(html, "macro-breadth"), "5/8 sectors healthy"));
            // The credit sample's HY/IG ratio is 3.44 and reads Normal.
            EXPECT_TRUE(contains(panel(html, "macro-credit"), "data-testid=\"spread-ratio\" title=\"HY/IG 3.44\">Normal<"));
        }
        // Whenever the figures are not unmarked vendor answers, no panel text may contain the word
        // Live.
        if (c.backend == MarketSource::demo || c.demo_marks || !c.answers) {
            // Matches Live only in text after a tag's '>' and only as a whole word, so attribute
            // values and longer words are not counted.
            const std::regex live(R"(>[^<]*\bLive\b)");
            for (const char* id : {"macro-liquidity", "macro-rates", "macro-dollar", "macro-energy", "macro-credit",
                                   "macro-breadth", "macro-volatility"})
                EXPECT_FALSE(std::regex_search(panel(html, id), live)) << id;
        }
        view->teardown();
    }
}

TEST(MacroSeriesPanels, AFailedRefreshKeepsTheReadingAndStopsSayingLive) {
    Fixture f;
    f.header.set_market_source(MarketSource::vendor);
    f.answer_all(false);
    std::shared_ptr<View> view;
    std::string html = f.open_settled(view);
    // With vendor answers and no marks, the rates badge starts out live.
    EXPECT_TRUE(contains(panel(html, "macro-rates"), "FRED Live"));
    // The hourly refresh fails: the last reading stays, marked as cached, and nothing says live.
    f.fail("fetch-fred-rates");
    f.fail("get-macro-data");
    // An hour on the fake clock brings the refresh, which now meets two failing functions.
    f.clock.advance(std::chrono::hours(1));
    // The rates panel says it is using cached data, and the liquidity panel says it is using
    // fallback data.
    const auto failed = [&] {
        html = f.html(*view);
        return contains(panel(html, "macro-rates"), "Using cached data") &&
               contains(panel(html, "macro-liquidity"), "Using fallback data - ");
    };
    // Up to 40 rounds of 50 ms loop time and 100 ms clock steps, so the failures and their retries
    // can play out.
    for (int i = 0; i < 40 && !failed(); ++i) {
        (void)f.loop.run_until(failed, std::chrono::milliseconds(50));
        f.clock.advance(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(failed());
    EXPECT_FALSE(contains(panel(html, "macro-rates"), "FRED Live"));
    // The figure from before the failure, 0.31, is still shown.
    EXPECT_TRUE(contains(panel(html, "macro-rates"), "+0.31%"));
    // The liquidity badge no longer reads plain FRED.
    EXPECT_FALSE(contains(panel(html, "macro-liquidity"), ">FRED<"));
    view->teardown();
}

// The rings start at 0 and carry their scores and how the page counts up to them (60 steps of
// 25 ms, the liquidity steps rounded to the nearest whole, the dollar ones down); a new score is
// a new target. The count itself runs in the page, so it pushes nothing.
TEST(MacroSeriesPanels, RingsCarryTheScoresThePageCountsUpTo) {
    Fixture f;
    f.answer_all(true);
    std::shared_ptr<View> view;
    (void)f.open_settled(view);
    // Returns the count-up target, the rounding mode and the shown text joined by spaces, or empty
    // if the ring's markup does not match. "64 nearest 0" means target 64, rounded to nearest,
    // showing 0, because the page does the counting.
    const auto shown = [&](const char* testid) {
        std::smatch m;
        const std::regex re(std::string("data-testid=\"") + testid + "\" data-count-up=\"([^\"]*)\" data-count-round=\"([a-z]*)\">([^<]*)<");
        const std::string h = f.html(*view);
        return std::regex_search(h, m, re) ? m[1].str() + " " + m[2].str() + " " + m[3].str() : std::string();
    };
    EXPECT_EQ(shown("liquidity-score"), "64 nearest 0");
    // The dollar ring's target is the risk reader's riskScore of 61.
    EXPECT_EQ(shown("dollar-score"), "61 down 0");
    // The ring's arc is the score's share of the circumference: 61 / 100 x 283.
    EXPECT_TRUE(contains(f.html(*view), "data-arc=\"172.6\""));
    // New scores arrive with the next refresh: new targets to count up to.
    json::value liquidity = full("get-macro-data"), risk = full("fetch-macro-risk-score");
    liquidity.as_object()["liquidityScore"] = 30;
    risk.as_object()["riskScore"] = 45;
    f.answer("get-macro-data", liquidity);
    f.answer("fetch-macro-risk-score", risk);
    // A day on the fake clock brings the next refresh of both readers.
    f.clock.advance(std::chrono::hours(24));
    ASSERT_TRUE(f.wait([&] { return shown("liquidity-score") == "30 nearest 0" && shown("dollar-score") == "45 down 0"; }));
    view->teardown();
}

TEST(MacroSeriesPanels, GeneratedSeriesAreDrawnOncePerVisit) {
    // No answers are set, so every series fails and the panels show their samples, generated
    // trends included.
    Fixture f;
    std::shared_ptr<View> view;
    const std::string first = f.open_settled(view);
    // Five minutes later the page is rendered again; identical chart slices show the generated
    // points were not drawn anew.
    f.clock.advance(std::chrono::minutes(5));
    const std::string again = f.html(*view);
    for (const char* chart : {"oil-trend-chart", "stress-history-chart", "breadth-trend-chart", "vix-trend-chart",
                              "dxy-trend-chart", "liquidity-impulse-chart"}) {
        SCOPED_TRACE(chart);
        const std::string a = panel(first, chart), b = panel(again, chart);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a, b);
    }
    view->teardown();
}

// An older answer of the dollar risk reader never replaces a newer one.
TEST(MacroSeriesPanels, TheRiskReaderKeepsTheNewestAnswer) {
    Fixture f;
    // Replies are held unanswered; held_count and release touch the vector only inside
    // run_on_loop.
    auto held = std::make_shared<std::vector<backend::FunctionRegistry::Reply>>();
    f.backend.server().functions().add("fetch-macro-risk-score",
                                       [held](const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
                                           held->push_back(std::move(reply));
                                       });
    (void)f.ctx();
    f.data->start(nullptr);
    f.sign_in();
    std::vector<double> seen;
    std::shared_ptr<MacroRiskScore> reader;
    // Records riskScore each time the reader settles with object data. The reader check covers a
    // call made before create has returned and reader is set.
    reader = MacroRiskScore::create(*f.data, [&] {
        if (reader && !reader->state().loading && reader->state().data.is_object()) seen.push_back(reader->state().data.as_object().at("riskScore").to_number<double>());
    });
    const auto held_count = [&] {
        std::size_t n = 0;
        f.backend.server().run_on_loop([&](backend::BackendContext&) { n = held->size(); });
        return n;
    };
    const auto release = [&](std::size_t i, double score) {
        f.backend.server().run_on_loop([&](backend::BackendContext&) {
            (*held)[i](backend::FunctionResponse::json(200, json::object{{"riskScore", score}}));
        });
    };
    // start sends request 0 and refresh sends request 1; answering request 1 with 70 must show.
    reader->start();
    ASSERT_TRUE(f.wait([&] { return held_count() == 1; }));
    reader->refresh();
    ASSERT_TRUE(f.wait([&] { return held_count() == 2; }));
    release(1, 70);
    ASSERT_TRUE(f.wait([&] { return !seen.empty(); }));
    // Request 0, the older one, answers 20 after 70 and must be dropped. A third request answered
    // with 71 then shows, so seen ends as 70, 71 with no 20.
    release(0, 20);
    reader->refresh();
    ASSERT_TRUE(f.wait([&] { return held_count() == 3; }));
    release(2, 71);
    ASSERT_TRUE(f.wait([&] { return seen.back() == 71; }));
    EXPECT_EQ(seen, (std::vector<double>{70, 71}));
    reader->stop();
}

// --- Panels from readings built here ---

namespace {

// A finished load holding data and, if given, the error of a later failed fetch.
LoaderState reading(json::value data, std::optional<std::string> error = std::nullopt) {
    return {.data = std::move(data), .loading = false, .error = std::move(error)};
}

// A fixed day for the readers that take one, so the renders do not depend on the real date.
const std::chrono::sys_days today{std::chrono::year{2026} / 3 / 4};

}  // namespace

TEST(MacroSeriesPanels, DollarFiguresThatAreNotNumbers) {
    struct Case {
        json::value risk;
        double score;
        bool patched;
    };
    // A number or a numeric string is taken as it is. A non-numeric string or null falls back to
    // 50 and marks the reading patched, which the panel shows as Partly sample.
    const Case cases[] = {{45, 45, false}, {"45", 45, false}, {"n/a", 50, true}, {nullptr, 50, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(json::serialize(c.risk));
        json::object answer = full("fetch-macro-risk-score").as_object();
        answer["riskScore"] = c.risk;
        const DollarModel m = read_dollar(reading(answer), MarketSource::vendor, {});
        EXPECT_EQ(m.risk_score, c.score);
        EXPECT_EQ(m.patched, c.patched);
        EXPECT_EQ(contains(render_dollar_panel(m, {}).str(), "Partly sample"), c.patched);
    }
    // Without an answer: the sample reading with its drawn trend, marked.
    const DollarModel sample = read_dollar(reading(nullptr), MarketSource::vendor, {});
    EXPECT_EQ(sample.status.source, SeriesSource::sample);
    EXPECT_EQ(sample.trend.size(), 30u);
    EXPECT_TRUE(sample.sample_trend);
    const std::string html = render_dollar_panel(sample, render_dollar_ring(sample)).str();
    EXPECT_TRUE(contains(html, "Sample data"));
    EXPECT_FALSE(contains(html, "FMP Live"));
    // The sample's figures, written with four and two decimals.
    EXPECT_TRUE(contains(html, "0.9600"));
    EXPECT_TRUE(contains(html, "156.00"));
}

TEST(MacroSeriesPanels, UnitsAndGuards) {
    // A liquidity reading's change is in the series' own unit: no "%"; the sample's is a percentage.
    const LiquidityModel live = read_liquidity(reading(full("get-macro-data")), MarketSource::vendor, {});
    const std::string live_html = render_liquidity_panel(live, {}).str();
    // The RRP change of -0.035 shows as ↓ 0.035 with no unit, while its percentChange of -7.7
    // shows with %.
    EXPECT_TRUE(contains(live_html, "-7.7%"));
    EXPECT_TRUE(contains(live_html, "↓ 0.035<"));
    // An empty metrics list switches to the sample cards but keeps the answer's score of 71.
    const LiquidityModel no_metrics =
        read_liquidity(reading(json::object{{"liquidityScore", 71}, {"regime", "expansion"}, {"metrics", json::array{}}}),
                       MarketSource::vendor, {});
    EXPECT_TRUE(no_metrics.sample_cards);
    EXPECT_EQ(no_metrics.score, 71);
    const std::string sample_html = render_liquidity_panel(no_metrics, {}).str();
    EXPECT_TRUE(contains(sample_html, "↓ 8.1%"));
    EXPECT_TRUE(contains(sample_html, "Sample figures"));
    // The sample's Fed card has key "fed": no explainer; the RRP card has one.
    EXPECT_TRUE(contains(sample_html, "Reverse Repo (RRP) Usage"));
    EXPECT_FALSE(contains(sample_html, "Fed Balance Sheet (WALCL)"));

    // An investment-grade spread of 0 has no ratio.
    json::object credit = full("fetch-fred-credit").as_object();
    credit["igSpread"] = 0;
    // An HY/IG ratio with an IG spread of 0 would divide by zero; the panel shows a dash with an
    // explaining title and no infinity.
    const std::string credit_html = render_credit_panel(read_credit(reading(credit), MarketSource::demo, {}, today)).str();
    EXPECT_TRUE(contains(credit_html, "data-testid=\"spread-ratio\" title=\"No ratio without an IG spread\">—<"));
    EXPECT_FALSE(contains(credit_html, "inf"));

    // "sectors healthy" counts the list it has.
    json::object breadth = full("fetch-fmp-breadth").as_object();
    json::array sectors;
    // Eleven sectors, six at 60 participation and five at 20; the panel counts six healthy out of
    // the eleven it has.
    for (int i = 0; i < 11; ++i) sectors.push_back(json::object{{"sector", "S" + std::to_string(i)}, {"participation", i < 6 ? 60 : 20}});
    breadth["sectorData"] = sectors;
    const std::string breadth_html = render_breadth_panel(read_breadth(reading(breadth), MarketSource::demo, {}, today)).str();
    EXPECT_TRUE(contains(breadth_html, "6/11 sectors healthy"));

    // The yield curve by its own labels; a maturity without a yield is a gap, not a made-up figure.
    json::value rates = full("fetch-fred-rates");
    // A 30Y point with no yield is appended after the 2Y and 10Y points.
    rates.as_object()["data"].as_object()["yieldCurve"].as_array().push_back(json::object{{"maturity", "30Y"}});
    // read_rates takes the data object inside the answer, not the whole answer.
    const RatesModel r = read_rates(reading(rates.at("data")), MarketSource::demo);
    ASSERT_EQ(r.curve.size(), 3u);
    EXPECT_EQ(r.curve[2].label, "30Y");
    EXPECT_FALSE(r.curve[2].first);
    // The gap reaches the chart data as null.
    EXPECT_TRUE(contains(render_rates_panel(r).str(), ",null]"));
}

TEST(MacroSeriesPanels, RatesSampleAndCurveShape) {
    // Without a reading: the sample record, curve and six-month trend, all marked; no warning.
    const RatesModel sample = read_rates(reading(nullptr), MarketSource::vendor);
    EXPECT_TRUE(sample.sample_metrics && sample.sample_curve && sample.sample_history);
    EXPECT_EQ(sample.curve.size(), 8u);
    EXPECT_EQ(sample.history.size(), 6u);
    const std::string html = render_rates_panel(sample).str();
    // The sample spread of -0.42 reads Inverted, and the sample's warning stays off.
    EXPECT_TRUE(contains(html, ">Inverted<"));  // -0.42
    EXPECT_FALSE(contains(html, "Bond Market Warning"));
    EXPECT_EQ(count_of(html, "data-testid=\"sample-marker\""), 3);
    // A reading that warns says so; the curve shape at its boundaries.
    struct Case {
        double spread;
        const char* shape;
    };
    // -0.5 still reads Inverted, while -0.51 reads Deeply Inverted; 0 is Flat and 0.5 is Normal.
    // Each case sets warning, so the Bond Market Warning must show too.
    for (const auto& c : {Case{-0.5, "Inverted"}, Case{0, "Flat"}, Case{0.5, "Normal"}, Case{-0.51, "Deeply Inverted"}}) {
        json::value data = full("fetch-fred-rates").at("data");
        data.as_object()["metrics"].as_object()["spread2Y10Y"] = c.spread;
        data.as_object()["metrics"].as_object()["warning"] = true;
        const std::string h = render_rates_panel(read_rates(reading(data), MarketSource::vendor)).str();
        EXPECT_TRUE(contains(h, std::string("data-testid=\"curve-shape\">") + c.shape + "<")) << c.spread;
        EXPECT_TRUE(contains(h, "Bond Market Warning"));
    }
}

TEST(MacroSeriesPanels, CachedReadingsAreMarked) {
    // The energy, credit, breadth and volatility panels call only fresh vendor figures live;
    // the dollar panel says both.
    json::object energy = full("fetch-fred-energy").as_object();
    // A cached energy answer reads Cached and loses its live badge.
    energy["fromCache"] = true;
    const std::string energy_html = render_energy_panel(read_energy(reading(energy), MarketSource::vendor, {}, today)).str();
    EXPECT_TRUE(contains(energy_html, ">Cached<"));
    EXPECT_FALSE(contains(energy_html, "FRED Live"));
    json::object risk = full("fetch-macro-risk-score").as_object();
    // A cached dollar answer shows Cached and FMP Live together.
    risk["fromCache"] = true;
    const std::string dollar_html = render_dollar_panel(read_dollar(reading(risk), MarketSource::vendor, {}), {}).str();
    EXPECT_TRUE(contains(dollar_html, ">Cached<"));
    EXPECT_TRUE(contains(dollar_html, "FMP Live"));
    // A fetch that failed after a good reading: the figures stay, and nothing says live.
    const std::string failed =
        render_dollar_panel(read_dollar(reading(full("fetch-macro-risk-score"), "Failed to fetch macro risk data"),
                                        MarketSource::vendor, {}),
                            {})
            .str();
    EXPECT_FALSE(contains(failed, "Live"));
    EXPECT_FALSE(contains(failed, "Failed to fetch"));
    EXPECT_TRUE(contains(failed, "0.8547"));
}
