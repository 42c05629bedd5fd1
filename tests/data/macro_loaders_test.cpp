/*
 * Exercises the macro data loaders over an embedded backend whose functions each test registers
 * before start(). normalize_liquidity is checked directly as a pure reshaping of a liquidity
 * answer. MacroSeriesLoader instances come from MacroFixture, which counts on_change calls and
 * collects toasts; the tests drive them with start, refresh and stop while the fake clock advances
 * and page visibility flips. Loaders of one series share requests in flight and a recent answer,
 * poll hourly, and freeze while dormant. MacroScore combines seven series into one weighted score
 * and badge.
 */
#include "app/data/macro_loaders.hpp"

#include "base/log.hpp"
#include "data_fixture.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// A liquidity answer with five metrics; the last has no change field, so the default for a missing
// change is exercised.
json::value liquidity_answer() {
    return json::parse(R"({
        "liquidityScore": 64, "regime": "Moderate Expansion", "lastUpdated": "2026-01-02T00:00:00Z", "fromCache": true,
        "metrics": [
            {"key": "fed", "label": "Fed Balance Sheet", "value": 6900, "change": -25},
            {"key": "m2", "label": "M2", "value": 21500, "change": 40, "percentChange": 0.2},
            {"key": "rrp", "label": "Reverse Repo", "value": 300, "change": -12},
            {"key": "tga", "label": "Treasury Account", "value": 750, "change": 30},
            {"key": "walcl", "label": "WALCL", "value": 10}
        ]})");
}

// Holds a loader together with the toasts and change count its callbacks record.
struct Loaded {
    std::shared_ptr<MacroSeriesLoader> loader;
    std::vector<ShortToast> toasts;
    int changes = 0;
};

struct MacroFixture : zv::testing::DataFixture {
    std::unique_ptr<Loaded> make(MacroSeries series) {
        auto l = std::make_unique<Loaded>();
        // The callbacks capture this raw pointer, not l. l is moved out on return, but the Loaded
        // it owns stays at the same address.
        auto* raw = l.get();
        l->loader = MacroSeriesLoader::create(*data, series,
                                              {.on_change = [raw] { ++raw->changes; },
                                               .toast = [raw](const ShortToast& t) { raw->toasts.push_back(t); }});
        return l;
    }
    // Waits until the loader leaves its loading state; returns false if the wait times out.
    bool settled(const MacroSeriesLoader& l) {
        return wait([&] { return !l.state().loading; });
    }
};

}  // namespace

TEST(LiquidityNormalisation, MetricsGetImpactIconAndPreviousValue) {
    // The second argument stands for now. It is used only when the answer lacks lastUpdated, so
    // here the answer's own stamp is kept.
    const auto out = normalize_liquidity(liquidity_answer(), "2026-01-05T14:30:00.000Z");
    EXPECT_EQ(out.at("liquidityScore"), 64);
    // The regime text Moderate Expansion collapses to the lowercase category expansion.
    EXPECT_EQ(out.at("regime"), "expansion");
    EXPECT_EQ(out.at("fromCache"), true);
    EXPECT_EQ(out.at("lastUpdated"), "2026-01-02T00:00:00Z");
    struct Row {
        std::string_view impact, icon;
        double previous;
    };
    // previousValue is value minus change: 6900 - (-25) = 6925, 21500 - 40 = 21460, 300 - (-12) =
    // 312, 750 - 30 = 720, and 10 - 0 = 10 for the metric without a change. A falling reverse repo
    // reads positive, a falling Fed balance sheet negative, and a rising Treasury account neutral.
    const Row rows[] = {{"negative", "Landmark", 6925},
                        {"positive", "Globe", 21460},
                        {"positive", "PiggyBank", 312},
                        {"neutral", "Banknote", 720},
                        {"neutral", "Landmark", 10}};
    const auto& metrics = out.at("metrics").as_array();
    ASSERT_EQ(metrics.size(), 5u);
    for (std::size_t i = 0; i < metrics.size(); ++i) {
        EXPECT_EQ(metrics[i].at("impact").as_string(), rows[i].impact) << i;
        EXPECT_EQ(metrics[i].at("icon").as_string(), rows[i].icon) << i;
        EXPECT_DOUBLE_EQ(metrics[i].at("previousValue").to_number<double>(), rows[i].previous) << i;
        EXPECT_EQ(metrics[i].at("lastUpdated"), "2026-01-02T00:00:00Z");
    }
    // A missing change is written out as 0.
    EXPECT_EQ(metrics[4].at("change"), 0.0);
    EXPECT_EQ(metrics[0].at("label"), "Fed Balance Sheet");

    // Case and surrounding words do not change the category: an upper-case form and longer phrases
    // still map to it, and an unrecognised word reads neutral.
    const std::pair<std::string_view, std::string_view> regimes[] = {{"CONTRACTING", "contraction"},
                                                                     {"Liquidity contraction", "contraction"},
                                                                     {"Expansive", "expansion"},
                                                                     {"flat", "neutral"}};
    for (auto [given, expected] : regimes) {
        auto a = liquidity_answer();
        a.as_object()["regime"] = given;
        EXPECT_EQ(normalize_liquidity(a, "now").at("regime").as_string(), expected) << given;
    }

    // Without a score and metrics: the neutral reading, stamped now.
    const auto empty = normalize_liquidity(json::object{{"foo", 1}}, "2026-01-05T14:30:00.000Z");
    // With neither score nor metrics, the output is the neutral default: score 50, no metrics,
    // stamped with the given time and not from cache. Unknown keys such as foo are dropped.
    EXPECT_EQ(
        empty,
        json::parse(
            R"({"liquidityScore":50,"regime":"neutral","metrics":[],"lastUpdated":"2026-01-05T14:30:00.000Z","fromCache":false})"));
}

TEST(MacroSeriesLoader, AnswersErrorsAndFailedCallsEachSetTheirState) {
    MacroFixture f;
    // add_function returns a handle whose count() reports how many calls reached that function.
    auto liquidity = f.add_function("get-macro-data", 200, liquidity_answer());
    f.add_function("fetch-fred-rates", 200, json::parse(R"({"data": {"metrics": {"stressLevel": 62}}})"));
    f.add_function("fetch-fred-dollar", 500, json::object{{"error", "FRED is down"}});
    f.add_function("fetch-fmp-breadth", 200, json::object{{"error", "FMP key missing"}});
    f.add_function("fetch-fred-credit", 200, json::object{{"financialStressIndex", 20}});
    f.start();
    log::Capture seen;

    struct Case {
        MacroSeries series;
        std::optional<std::string> error;
        std::string log;
    };
    // dollar fails with a 500, so its error is a fixed message. breadth answers 200 with an error
    // field, and that text becomes the error. liquidity logs its cache line because fromCache is
    // true.
    const Case cases[] = {
        {MacroSeries::liquidity, std::nullopt, "Using cached FRED data"},
        {MacroSeries::rates, std::nullopt, ""},
        {MacroSeries::dollar, "Failed to fetch dollar data", "Error fetching FRED dollar data: "},
        {MacroSeries::breadth, "FMP key missing", "FMP API error: FMP key missing"},
        {MacroSeries::credit, std::nullopt, ""},
        // No such function on the backend: the call fails, and the rates loader keeps the call's text.
        {MacroSeries::volatility, "Failed to fetch volatility data", "Error fetching FRED volatility data: "},
    };
    for (const auto& c : cases) {
        auto l = f.make(c.series);
        l->loader->start();
        // start() sets loading synchronously, before any answer arrives.
        EXPECT_TRUE(l->loader->state().loading);
        ASSERT_TRUE(f.settled(*l->loader)) << l->loader->name();
        EXPECT_EQ(l->loader->state().error, c.error) << l->loader->name();
        if (!c.log.empty()) {
            EXPECT_TRUE(seen.contains(c.log)) << c.log;
        }
    }
    EXPECT_EQ(liquidity.count(), 1);

    auto rates = f.make(MacroSeries::rates);
    rates->loader->start();
    ASSERT_TRUE(f.settled(*rates->loader));
    // The rates loader keeps only the answer's inner data member, not the whole body.
    EXPECT_EQ(rates->loader->state().data, json::parse(R"({"metrics": {"stressLevel": 62}})"));
}

// The demo market marks its answers; the liquidity and rates loaders reshape theirs, and the
// mark stays with the figures so that panels never call them live.
TEST(MacroSeriesLoader, ReshapedAnswersKeepTheirDemoMark) {
    json::value marked = liquidity_answer();
    marked.as_object()["source"] = "demo";
    // source is copied only when the answer carries it.
    EXPECT_EQ(normalize_liquidity(marked, "now").at("source"), "demo");
    EXPECT_FALSE(normalize_liquidity(liquidity_answer(), "now").as_object().contains("source"));

    MacroFixture f;
    f.add_function("fetch-fred-rates", 200,
                   json::parse(R"({"data": {"metrics": {"stressLevel": 62}}, "source": "demo"})"));
    f.start();
    auto rates = f.make(MacroSeries::rates);
    rates->loader->start();
    ASSERT_TRUE(f.settled(*rates->loader));
    // The source mark moves up beside the unwrapped data.
    EXPECT_EQ(rates->loader->state().data, json::parse(R"({"metrics": {"stressLevel": 62}, "source": "demo"})"));
}

TEST(MacroSeriesLoader, RatesKeepTheCallsTextAndAnAnswersErrorIsAFailure) {
    MacroFixture f;
    f.add_function("fetch-fred-rates", 200, json::object{{"error", "Series DGS10 unavailable"}});
    f.start();
    log::Capture seen;
    auto l = f.make(MacroSeries::rates);
    l->loader->start();
    ASSERT_TRUE(f.settled(*l->loader));
    // A 200 answer with an error field counts as a failure: the error is set and logged, and no
    // data is kept.
    EXPECT_EQ(l->loader->state().error, "Series DGS10 unavailable");
    EXPECT_TRUE(seen.contains("Error fetching FRED rates data: Series DGS10 unavailable"));
    EXPECT_TRUE(l->loader->state().data.is_null());
}

TEST(MacroSeriesLoader, FetchesEveryHourAndCopiesShareRequestsInFlight) {
    MacroFixture f;
    auto dollar = f.add_function("fetch-fred-dollar", 200, json::object{{"dollarScore", 55}});
    f.start();
    std::vector<std::unique_ptr<Loaded>> panels;
    // Three loaders of one series start together and share a single request, so the function sees
    // one call.
    for (int i = 0; i < 3; ++i) panels.push_back(f.make(MacroSeries::dollar));
    for (auto& p : panels) p->loader->start();
    for (auto& p : panels) ASSERT_TRUE(f.settled(*p->loader));
    EXPECT_EQ(dollar.count(), 1);
    for (auto& p : panels) EXPECT_EQ(p->loader->state().data.at("dollarScore"), 55);

    // At 59 minutes nothing is due; the 60th minute triggers one shared refetch.
    f.clock.advance(59min);
    EXPECT_EQ(dollar.count(), 1);
    f.clock.advance(1min);
    for (auto& p : panels) ASSERT_TRUE(f.settled(*p->loader));
    EXPECT_EQ(dollar.count(), 2);

    // Stopped loaders poll no more.
    for (auto& p : panels) p->loader->stop();
    f.clock.advance(2h);
    // Runs the loop for 100 ms with a never-true predicate, which gives any poll still scheduled
    // time to reach the server.
    f.loop.run_until([] { return false; }, 100ms);
    EXPECT_EQ(dollar.count(), 2);
}

// A copy that starts after another answered shows that answer at once (a page's first render
// then has it), dormant or not, without a loading state in between; it still makes its own
// fetch when the front end is awake, and its answer replaces the one it showed. An answer
// older than the hourly refresh is not shown.
TEST(MacroSeriesLoader, LaterCopiesShowTheRecentAnswerAtOnceAndFetchTheirOwn) {
    MacroFixture f;
    // The function answers the impulse it is set to, counting its calls.
    auto impulse = std::make_shared<std::atomic<int>>(40);
    auto calls = std::make_shared<std::atomic<int>>(0);
    f.backend.server().functions().add(
        "fetch-fred-energy", [impulse, calls](const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
            ++*calls;
            reply(backend::FunctionResponse::json(200, json::object{{"inflationImpulse", impulse->load()}}));
        });
    // Wraps the counter in the same count() shape that add_function handles offer.
    struct {
        std::shared_ptr<std::atomic<int>> calls;
        int count() const { return calls->load(); }
    } energy{calls};
    // A 24 hour idle limit keeps the user active across the clock jumps below.
    f.start({.idle_limit = 24h});
    f.data->start(nullptr);
    auto first = f.make(MacroSeries::energy);
    first->loader->start();
    ASSERT_TRUE(f.settled(*first->loader));
    ASSERT_EQ(energy.count(), 1);

    // Awake: the answer at once, then the copy's own fetch, with no loading in between.
    *impulse = 45;
    auto awake = f.make(MacroSeries::energy);
    bool ever_loading = false;
    // Replaces the loader made above with one whose on_change records any moment it reports
    // loading.
    awake->loader = MacroSeriesLoader::create(*f.data, MacroSeries::energy, {.on_change = [&] {
                                                  if (awake->loader->state().loading) ever_loading = true;
                                              }});
    awake->loader->start();
    EXPECT_FALSE(awake->loader->state().loading);
    EXPECT_EQ(awake->loader->state().data.at("inflationImpulse"), 40);
    // The earlier 40 is shown first; the copy's own fetch then replaces it with 45.
    ASSERT_TRUE(f.wait([&] { return awake->loader->state().data.at("inflationImpulse") == 45; }));
    EXPECT_FALSE(ever_loading);

    // Dormant: the answer at once, and no fetch until the front end wakes.
    f.data->activity().page_hidden();
    auto asleep = f.make(MacroSeries::energy);
    asleep->loader->start();
    EXPECT_FALSE(asleep->loader->state().loading);
    EXPECT_EQ(asleep->loader->state().data.at("inflationImpulse"), 45);
    f.loop.run_until([] { return false; }, 100ms);
    // Counted after the idle period, so only a fetch caused by waking can raise it.
    const int fetched = energy.count();
    f.data->activity().page_visible();
    ASSERT_TRUE(f.wait([&] { return energy.count() > fetched; }));

    // An answer older than an hour is not shown: the copy loads.
    for (auto* l : {first.get(), awake.get(), asleep.get()}) l->loader->stop();
    // 61 minutes puts the shared answer past the hourly refresh, so the new copy starts in
    // loading.
    f.clock.advance(61min);
    auto late = f.make(MacroSeries::energy);
    late->loader->start();
    EXPECT_TRUE(late->loader->state().loading);
    ASSERT_TRUE(f.settled(*late->loader));
}

TEST(MacroSeriesLoader, DormantAwareLoadersWaitForTheFrontEndToWake) {
    MacroFixture f;
    auto energy = f.add_function("fetch-fred-energy", 200, json::object{{"inflationImpulse", 40}});
    f.start({.idle_limit = 24h});  // the user stays at the keyboard through the hours below
    f.data->start(nullptr);
    f.data->activity().page_hidden();
    log::Capture seen;
    auto l = f.make(MacroSeries::energy);
    l->loader->start();
    // Dormant at start: no initial fetch and no polling, and each is announced in the log.
    EXPECT_TRUE(seen.contains("[useFredEnergy] Dormant mode - skipping initial fetch"));
    EXPECT_TRUE(seen.contains("[useFredEnergy] Dormant mode - polling FROZEN"));
    f.clock.advance(3h);
    EXPECT_EQ(energy.count(), 0);

    f.data->activity().page_visible();
    ASSERT_TRUE(f.settled(*l->loader));
    EXPECT_EQ(energy.count(), 1);
    f.clock.advance(1h);
    // Awake again, the hourly poll resumes counting from the fetch made on waking.
    ASSERT_TRUE(f.wait([&] { return energy.count() == 2; }));

    // Going dormant freezes the timer again.
    f.data->activity().page_hidden();
    // Lets any in-flight work finish before the clock jumps, so only timer polls could raise the
    // count.
    ASSERT_TRUE(f.settled(*l->loader));
    f.clock.advance(2h);
    f.loop.run_until([] { return false; }, 100ms);
    EXPECT_EQ(energy.count(), 2);
}

TEST(MacroSeriesLoader, RefreshTellsTheUserWhatHappened) {
    MacroFixture f;
    f.add_function("get-macro-data", 200, liquidity_answer());
    f.add_function("fetch-fred-rates", 503, json::object{{"error", "Rate feed offline"}});
    f.start();
    auto liquidity = f.make(MacroSeries::liquidity);
    // refresh() on a loader never started still fetches, and it reports through toasts: info
    // first, then success or error.
    liquidity->loader->refresh();
    ASSERT_TRUE(f.settled(*liquidity->loader));
    ASSERT_EQ(liquidity->toasts.size(), 2u);
    EXPECT_EQ(liquidity->toasts[0].kind, ShortToast::Kind::info);
    EXPECT_EQ(liquidity->toasts[0].message, "Refreshing liquidity data...");
    EXPECT_EQ(liquidity->toasts[1].kind, ShortToast::Kind::success);
    EXPECT_EQ(liquidity->toasts[1].message, "Liquidity data updated");

    auto rates = f.make(MacroSeries::rates);
    rates->loader->refresh();
    ASSERT_TRUE(f.settled(*rates->loader));
    ASSERT_EQ(rates->toasts.size(), 2u);
    EXPECT_EQ(rates->toasts[0].message, "Refreshing rates data...");
    EXPECT_EQ(rates->toasts[1].kind, ShortToast::Kind::error);
    // The error toast includes the answer's error text.
    EXPECT_NE(rates->toasts[1].message.find("Rate feed offline"), std::string::npos);
}

TEST(MacroScore, AllSevenFailingReadFiftyAndCaution) {
    MacroFixture f;
    // With every call failing, the reading still settles at 50 and Caution.
    f.start();  // no macro functions at all: every call fails
    auto score = MacroScore::create(*f.data);
    // Before start there is no score, and the badge shows a placeholder.
    EXPECT_EQ(macro_badge(score->reading()).text, "--");
    score->start();
    EXPECT_TRUE(score->reading().loading);
    ASSERT_TRUE(f.wait([&] { return !score->reading().loading; }));
    const auto r = score->reading();
    ASSERT_TRUE(r.score);
    EXPECT_EQ(r.score->score, 50);
    EXPECT_EQ(r.score->regime, "Caution");
    const auto badge = macro_badge(r);
    EXPECT_EQ(badge.text, "50");
    // A score of 50 falls in the yellow band.
    EXPECT_EQ(badge.band, MacroBand::yellow);
}

TEST(MacroScore, ReadsTheSevenLoadersAnswers) {
    MacroFixture f;
    f.add_function("get-macro-data", 200, liquidity_answer());  // 64
    f.add_function("fetch-fred-rates", 200, json::parse(R"({"data": {"metrics": {"stressLevel": 62}}})"));
    f.add_function("fetch-fred-dollar", 200, json::object{{"dollarScore", 55}});
    f.add_function("fetch-fred-energy", 200, json::object{{"inflationImpulse", 40}});
    f.add_function("fetch-fred-credit", 200, json::object{{"financialStressIndex", 20}});
    f.add_function("fetch-fmp-breadth", 200, json::object{{"breadthScore", 58}});
    f.add_function("fetch-fred-volatility", 200, json::object{{"vix", 18}});
    f.start();
    int changes = 0;
    auto score = MacroScore::create(*f.data);
    // Each of the seven loaders' answers is expected to notify, hence at least seven changes.
    auto sub = score->on_change([&] { ++changes; });
    score->start();
    ASSERT_TRUE(f.wait([&] { return !score->reading().loading; }));
    // 0.20*64 + 0.15*38 + 0.10*45 + 0.10*60 + 0.20*80 + 0.15*58 + 0.10*64
    // = 12.8 + 5.7 + 4.5 + 6 + 16 + 8.7 + 6.4 = 60.1 -> 60
    const auto r = score->reading();
    EXPECT_EQ(r.score->score, 60);
    EXPECT_EQ(r.score->regime, "Caution");
    // Rates enter inverted: a stress level of 62 gives a component of 38, that is 100 minus 62.
    EXPECT_DOUBLE_EQ(r.score->components.rates, 38);
    EXPECT_GE(changes, 7);
}
