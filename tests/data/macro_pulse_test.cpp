// The macro pulse, economic sentiment and economic calendar loaders over the real embedded
// backend: the pulse record from the table, the calendar and the rates; sleep stops the pulse
// and waking loads it; sentiment keeps its last good answer, drops older answers, gathers
// bursts of "macro_updated" into one fetch and subscribes again after waking.
#include "app/data/macro_pulse.hpp"

#include "base/log.hpp"
#include "data_fixture.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <mutex>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;
namespace am = zv::analytics::macro;

namespace {

struct PulseFixture : zv::testing::DataFixture {
    // Rows written the way the server writes them.
    void rows(const std::vector<std::string>& values) {
        backend.server().run_on_loop([&](backend::BackendContext& ctx) {
            for (const auto& v : values) {
                auto st = ctx.db.prepare(
                    "INSERT INTO macro_pulse_data (indicator_type, indicator_key, label, value, change_value, "
                    "updated_at) VALUES " +
                    v);
                ASSERT_TRUE(st) << v;
                ASSERT_TRUE(st->run()) << v;
            }
        });
    }
    template <class L>
    bool settled(const L& l) {
        return wait([&] { return !l.state().loading; });
    }
    void idle(std::chrono::milliseconds d = 100ms) { loop.run_until([] { return false; }, d); }
};

const char* const spokes_and_scores[] = {
    "('spoke', 'fed', 'Fed Path', 45, NULL, '2026-03-10T15:00:00.000Z')",
    "('spoke', 'geo', 'Geopolitical', 72, NULL, '2026-03-10T15:00:00.000Z')",
    "('score', 'old', 'Score', 20, NULL, '2026-03-09T15:00:00.000Z')",
    "('score', 'composite', 'Score', 64, NULL, '2026-03-10T15:00:00.000Z')",
    "('asset', 'gold', 'Gold', 4300, 1.2, '2026-03-10T15:00:00.000Z')",
    "('asset', 'kre', 'Regional Banks', 60, 'abc', '2026-03-10T15:00:00.000Z')",
    "('yield', '2Y', '2Y', 3.9, 0.03, '2026-03-10T15:00:00.000Z')",
    "('yield', '10Y', '10Y', 4.3, -0.02, '2026-03-10T15:00:00.000Z')",
};

json::value rates_without_30y() {
    return json::parse(R"({"source":"demo","data":{"yieldCurve":[
        {"maturity":"1M","yield":4.5},{"maturity":"10Y","yield":4.35},{"maturity":"2Y","yield":3.95}],
        "historicalSpread":[{"spread":0.3},{"spread":0.4}]}})");
}

json::value calendar() {
    return json::parse(R"({"source":"demo","events":[
        {"id":"cpi","name":"CPI Inflation Report","date":"2026-03-11T12:30:00.000Z","riskLevel":"critical"},
        {"id":"claims","name":"Initial Jobless Claims","date":"2026-03-12T12:30:00.000Z","riskLevel":"medium"}]})");
}

}  // namespace

TEST(MacroPulseLoader, BuildsTheRecordFromTheTableTheCalendarAndTheRates) {
    PulseFixture f;
    auto refresh = f.add_function("fetch-macro-data", 200, json::object{{"success", true}, {"source", "demo"}});
    f.add_function("fetch-economic-calendar", 200, calendar());
    f.add_function("fetch-fred-rates", 200, rates_without_30y());
    f.start();
    f.sign_in();
    f.rows({std::begin(spokes_and_scores), std::end(spokes_and_scores)});
    auto pulse = MacroPulseLoader::create(*f.data, {});
    pulse->start();
    ASSERT_TRUE(f.settled(*pulse));
    EXPECT_EQ(refresh.count(), 1);
    ASSERT_TRUE(pulse->state().record);
    const auto& r = *pulse->state().record;
    EXPECT_TRUE(pulse->state().demo);
    EXPECT_EQ(r.base_score, 64);  // the newest score row
    ASSERT_EQ(r.spokes.size(), 2u);
    EXPECT_EQ(r.spokes[0].icon, "Activity");  // no icon stored
    ASSERT_EQ(r.assets.size(), 2u);
    for (const auto& a : r.assets) {
        if (a.symbol == "GOLD") EXPECT_DOUBLE_EQ(a.stress, 54);
        if (a.symbol == "KRE") {
            EXPECT_EQ(a.change, 0);  // "abc" is no number
            EXPECT_EQ(a.stress, 30);
            EXPECT_EQ(a.name, "Regional Banks");
        }
    }
    // Tenors by label, rates from the curve, each tenor's own change from the table; the
    // missing 30Y has no rate and no change (shown as "—").
    ASSERT_EQ(r.yields.size(), 3u);
    EXPECT_EQ(r.yields[0].tenor, "2Y");
    EXPECT_EQ(r.yields[0].rate, 3.95);
    EXPECT_EQ(r.yields[0].change, 0.03);
    EXPECT_EQ(r.yields[1].rate, 4.35);
    EXPECT_EQ(r.yields[1].change, -0.02);
    EXPECT_FALSE(r.yields[2].rate);
    EXPECT_FALSE(r.yields[2].change);
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].icon, "📊");
    EXPECT_EQ(r.events[0].impact, "high");
    EXPECT_EQ(r.events[1].impact, "medium");
    pulse->stop();
}

// A pulse loader that starts after another built its record shows that record at once (the
// page's first render has it), without placeholders, and still makes its own first load.
TEST(MacroPulseLoader, ALaterCopyShowsTheLastRecordAtOnce) {
    PulseFixture f;
    auto refresh = f.add_function("fetch-macro-data", 200, json::object{{"success", true}, {"source", "demo"}});
    f.add_function("fetch-economic-calendar", 200, calendar());
    f.add_function("fetch-fred-rates", 200, rates_without_30y());
    f.start();
    f.sign_in();
    f.rows({std::begin(spokes_and_scores), std::end(spokes_and_scores)});
    auto first = MacroPulseLoader::create(*f.data, {});
    first->start();
    ASSERT_TRUE(f.settled(*first));
    bool ever_loading = false;
    std::shared_ptr<MacroPulseLoader> later;
    later = MacroPulseLoader::create(*f.data, [&] { ever_loading = ever_loading || (later && later->state().loading); });
    later->start();
    EXPECT_FALSE(later->state().loading);
    ASSERT_TRUE(later->state().record);
    EXPECT_EQ(later->state().record->base_score, 64);
    EXPECT_EQ(later->state().record->events.size(), 2u);
    EXPECT_TRUE(later->state().demo);
    ASSERT_TRUE(f.wait([&] { return refresh.count() == 2; }));
    f.idle();
    EXPECT_FALSE(ever_loading);
    EXPECT_EQ(later->state().record->base_score, 64);
}

TEST(MacroPulseLoader, AsksForTheTableOnceMoreWhenItHasNoGauges) {
    PulseFixture f;
    auto refresh = f.add_function("fetch-macro-data", 200, json::object{{"success", true}});
    f.add_function("fetch-economic-calendar", 500, json::object{{"error", "down"}});
    f.add_function("fetch-fred-rates", 500, json::object{{"error", "down"}});
    f.start();
    f.sign_in();
    f.rows({"('asset', 'oil', 'Crude Oil', 70, 0.5, '2026-03-10T15:00:00.000Z')"});
    auto pulse = MacroPulseLoader::create(*f.data, {});
    pulse->start();
    ASSERT_TRUE(f.settled(*pulse));
    EXPECT_EQ(refresh.count(), 2);
    ASSERT_TRUE(pulse->state().record);  // the record with an empty wheel
    EXPECT_TRUE(pulse->state().record->spokes.empty());
    EXPECT_EQ(pulse->state().record->assets[0].name, "Crude Oil");
    pulse->stop();
}

// Sleeping stops the pulse without a load; waking loads once and restarts the hourly timer.
TEST(MacroPulseLoader, SleepStopsAndWakeLoads) {
    PulseFixture f;
    auto refresh = f.add_function("fetch-macro-data", 200, json::object{{"success", true}});
    f.add_function("fetch-economic-calendar", 200, calendar());
    f.add_function("fetch-fred-rates", 200, rates_without_30y());
    f.start({.idle_limit = 24h});
    f.data->start(nullptr);
    f.sign_in();
    f.rows({std::begin(spokes_and_scores), std::end(spokes_and_scores)});
    int changes = 0;
    auto pulse = MacroPulseLoader::create(*f.data, [&] { ++changes; });
    pulse->start();
    ASSERT_TRUE(f.settled(*pulse));
    ASSERT_EQ(refresh.count(), 1);

    f.data->activity().page_hidden();
    f.idle();
    EXPECT_EQ(refresh.count(), 1);  // no load on the way to sleep
    f.clock.advance(3h);
    f.idle();
    EXPECT_EQ(refresh.count(), 1);  // no hourly turns while asleep
    EXPECT_TRUE(pulse->state().record);

    f.data->activity().page_visible();
    ASSERT_TRUE(f.wait([&] { return refresh.count() == 2; }));
    ASSERT_TRUE(f.settled(*pulse));
    // An hourly turn whose calendar fails keeps the events on screen.
    f.add_function("fetch-economic-calendar", 500, json::object{{"message", "down"}});
    log::Capture seen;
    const int before = changes;
    f.clock.advance(1h);
    ASSERT_TRUE(f.wait([&] { return changes > before; }));  // the turn has finished
    EXPECT_EQ(refresh.count(), 3);
    EXPECT_TRUE(seen.contains("Error fetching economic calendar:"));
    EXPECT_EQ(pulse->state().record->events.size(), 2u);
    pulse->stop();
}

namespace {

// get-macro-data answers held until the test releases them, newest last.
struct HeldSentiment {
    std::mutex m;
    std::vector<backend::FunctionRegistry::Reply> replies;
    int calls = 0;
};

}  // namespace

TEST(EconomicSentimentLoader, KeepsTheLastGoodAnswerAndNeverAnOlderOne) {
    PulseFixture f;
    auto held = std::make_shared<HeldSentiment>();
    f.backend.server().functions().add("get-macro-data",
                                       [held](const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
                                           std::lock_guard lock(held->m);
                                           ++held->calls;
                                           held->replies.push_back(std::move(reply));
                                       });
    const auto answer = [&](std::size_t i, json::value body, int status = 200) {
        f.backend.server().run_on_loop([&](backend::BackendContext&) {
            std::lock_guard lock(held->m);
            held->replies.at(i)(backend::FunctionResponse::json(status, body));
        });
    };
    const auto calls = [&] {
        std::lock_guard lock(held->m);
        return held->calls;
    };
    f.start();
    f.sign_in();
    auto sentiment = EconomicSentimentLoader::create(*f.data, {});
    sentiment->start();
    ASSERT_TRUE(f.wait([&] { return calls() == 1; }));
    answer(0, json::object{{"totalScore", 62}, {"regime", "Neutral"}});
    ASSERT_TRUE(f.settled(*sentiment));
    EXPECT_EQ(sentiment->state().data.at("totalScore"), 62);

    struct Case {
        const char* what;
        int status;
        json::value body;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"a failed call", 500, json::object{{"message", "boom"}}, "Failed to fetch economic data"},
        {"an answer's error", 200, json::object{{"error", "FRED is rate limiting"}}, "FRED is rate limiting"},
    };
    std::size_t next = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sentiment->refresh();
        ASSERT_TRUE(f.wait([&] { return calls() == static_cast<int>(next + 1); }));
        answer(next++, c.body, c.status);
        ASSERT_TRUE(f.wait([&] { return sentiment->state().error.has_value(); }));
        EXPECT_EQ(sentiment->state().error, c.error);
        EXPECT_EQ(sentiment->state().data.at("totalScore"), 62);  // kept beside the error
        sentiment->refresh();
        ASSERT_TRUE(f.wait([&] { return calls() == static_cast<int>(next + 1); }));
        answer(next++, json::object{{"totalScore", 62}});
        ASSERT_TRUE(f.wait([&] { return !sentiment->state().error; }));
    }

    // Without a score an answer is ignored.
    sentiment->refresh();
    ASSERT_TRUE(f.wait([&] { return calls() == static_cast<int>(next + 1); }));
    answer(next++, json::object{{"regime", "Bullish"}});
    f.idle();
    EXPECT_EQ(sentiment->state().data.at("totalScore"), 62);

    // Two requests on their way: the newer answers first, the older one arriving after it is dropped.
    sentiment->refresh();
    sentiment->refresh();
    ASSERT_TRUE(f.wait([&] { return calls() == static_cast<int>(next + 2); }));
    answer(next + 1, json::object{{"totalScore", 71}});
    ASSERT_TRUE(f.wait([&] { return sentiment->state().data.at("totalScore") == 71; }));
    log::Capture seen;
    answer(next, json::object{{"totalScore", 30}});
    ASSERT_TRUE(f.wait([&] { return seen.contains("[useEconomicSentiment] Dropped the answer of an older request"); }));
    EXPECT_EQ(sentiment->state().data.at("totalScore"), 71);
    sentiment->stop();
}

// A sentiment loader that starts after another had an answer shows it at once, asleep or not;
// asleep it fetches nothing until the front end wakes.
TEST(EconomicSentimentLoader, ALaterCopyShowsTheLastAnswerAtOnce) {
    PulseFixture f;
    auto sentiment = f.add_function("get-macro-data", 200, json::object{{"totalScore", 62}, {"regime", "Neutral"}});
    f.start({.idle_limit = 24h});
    f.sign_in();
    f.data->start(nullptr);
    auto first = EconomicSentimentLoader::create(*f.data, {});
    first->start();
    ASSERT_TRUE(f.settled(*first));
    ASSERT_EQ(sentiment.count(), 1);
    f.data->activity().page_hidden();
    auto later = EconomicSentimentLoader::create(*f.data, {});
    later->start();
    EXPECT_FALSE(later->state().loading);
    EXPECT_EQ(later->state().data.at("totalScore"), 62);
    f.idle();
    EXPECT_EQ(sentiment.count(), 1);
    f.data->activity().page_visible();
    ASSERT_TRUE(f.wait([&] { return sentiment.count() == 3; }));  // both copies fetch on waking
    first->stop();
    later->stop();
}

TEST(EconomicSentimentLoader, GathersBurstsAndSubscribesAgainAfterWaking) {
    PulseFixture f;
    auto sentiment_fn = f.add_function("get-macro-data", 200, json::object{{"totalScore", 55}});
    f.start({.idle_limit = 24h});
    f.data->start(nullptr);
    f.sign_in();
    log::Capture seen;
    auto sentiment = EconomicSentimentLoader::create(*f.data, {});
    sentiment->start();
    ASSERT_TRUE(f.settled(*sentiment));
    ASSERT_TRUE(f.wait([&] { return seen.count("Subscribed to macro_updates channel") == 1; }));
    EXPECT_EQ(sentiment_fn.count(), 1);

    // A burst of three broadcasts: one fetch once the burst is gathered.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.server_broadcast("macro_updates", "macro_updated", json::object{}), 1u);
    ASSERT_TRUE(f.wait([&] { return seen.count("Received macro update broadcast:") == 3; }));
    EXPECT_EQ(sentiment_fn.count(), 1);
    f.clock.advance(macro_update_debounce);
    ASSERT_TRUE(f.wait([&] { return sentiment_fn.count() == 2; }));
    f.idle();
    EXPECT_EQ(sentiment_fn.count(), 2);

    // Asleep: the channel is gone and nothing arrives.
    f.data->activity().page_hidden();
    EXPECT_FALSE(sentiment->subscribed());
    ASSERT_TRUE(f.wait([&] { return f.server_broadcast("macro_updates", "macro_updated", json::object{}) == 0; }));
    f.clock.advance(macro_update_debounce);
    f.idle();
    EXPECT_EQ(sentiment_fn.count(), 2);

    // Awake: one fetch, and a new subscription that hears the next broadcast.
    f.data->activity().page_visible();
    ASSERT_TRUE(f.wait([&] { return sentiment_fn.count() == 3; }));
    ASSERT_TRUE(f.wait([&] { return seen.count("Subscribed to macro_updates channel") == 2; }));
    EXPECT_EQ(f.server_broadcast("macro_updates", "macro_updated", json::object{}), 1u);
    ASSERT_TRUE(f.wait([&] { return seen.count("Received macro update broadcast:") == 4; }));
    f.clock.advance(macro_update_debounce);
    ASSERT_TRUE(f.wait([&] { return sentiment_fn.count() == 4; }));
    sentiment->stop();
}

TEST(EconomicCalendarLoader, KeepsTheCalendarOrSaysWhyNot) {
    PulseFixture f;
    f.add_function("fetch-economic-calendar", 200, calendar());
    f.start();
    f.sign_in();
    auto cal = EconomicCalendarLoader::create(*f.data, {});
    cal->start();
    ASSERT_TRUE(f.settled(*cal));
    EXPECT_EQ(cal->state().data.at("events").as_array().size(), 2u);
    EXPECT_FALSE(cal->state().error);

    f.add_function("fetch-economic-calendar", 500, json::object{{"message", "down"}});
    cal->refresh();
    ASSERT_TRUE(f.wait([&] { return cal->state().error.has_value(); }));
    EXPECT_EQ(*cal->state().error, "Failed to fetch economic calendar");
    EXPECT_EQ(cal->state().data.at("events").as_array().size(), 2u);
    cal->stop();
}
