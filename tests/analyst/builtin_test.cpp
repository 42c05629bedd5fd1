/*
 * Tests the built-in analyst against fixed inputs: a seeded demo market read at one moment, a
 * nine-trade journal, and hand-written macro, decision and fundamentals payloads. One table-driven
 * test checks every built-in answer against its schema, checks that it repeats exactly, and checks
 * that it quotes given figures. The others check trade_facts' counts, the trade coach's patterns,
 * the market chat's topic order and closing note, the comparison, and schema_problem's messages.
 */
#include "backend/analyst/builtin.hpp"

#include "backend/analyst/analyst.hpp"
#include "backend/analyst/readings.hpp"
#include "backend/analyst/schema.hpp"
#include "backend/analyst/schemas.hpp"
#include "backend/analyst/trade_facts.hpp"

#include <boost/json.hpp>
#include <date/date.h>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::backend::analyst;
namespace json = boost::json;

namespace {

/// Tuesday 2026-03-10 15:00Z: the regular session in New York.
market::TimeMs test_time() {
    using namespace date;
    // Converts the calendar time to whole milliseconds since the Unix epoch.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (sys_days{2026_y / March / 10} + std::chrono::hours(15)).time_since_epoch())
        .count();
}

// Built once with a fixed seed and shared, so every case reads the same demo market.
const market::World& world() {
    static const market::World w(20260102);
    return w;
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// rMultiple is pnl / 100, so a 300 win is 3R and a 150 loss is -1.5R. Every trade is long, 1H and
// risk-on, which leaves outcome, strategy, emotion and discipline as the inputs that vary.
json::value trade(std::string_view outcome, double pnl, std::string_view strategy, std::string_view emotion,
                  int discipline, std::string_view entry) {
    return json::object{{"outcome", outcome},        {"pnlDollar", pnl},
                        {"rMultiple", pnl / 100},    {"strategyTag", strategy},
                        {"emotionalState", emotion}, {"disciplineScore", discipline},
                        {"entryDate", entry},        {"direction", "long"},
                        {"timeframe", "1H"},         {"marketRegimeAtEntry", "risk-on"}};
}

/// Eight closed trades and one open: 5 wins, 3 losses.
json::value journal() {
    // Wins total 300+220+180+260+140 = 1100 and losses 150+120+90 = 360. All three losses are
    // anxious or fearful with discipline 1 or 2, and every Pullback trade wins. The open trade
    // counts as neither a win nor a loss.
    return json::array{trade("win", 300, "Breakout", "calm", 4, "2026-03-01T10:00:00Z"),
                       trade("loss", -150, "Breakout", "anxious", 2, "2026-03-02T10:00:00Z"),
                       trade("win", 220, "Pullback", "confident", 5, "2026-03-03T10:00:00Z"),
                       trade("loss", -120, "Reversal", "fearful", 1, "2026-03-04T10:00:00Z"),
                       trade("win", 180, "Pullback", "calm", 4, "2026-03-05T10:00:00Z"),
                       trade("loss", -90, "Reversal", "anxious", 2, "2026-03-06T10:00:00Z"),
                       trade("win", 260, "Pullback", "disciplined", 5, "2026-03-07T10:00:00Z"),
                       trade("win", 140, "Breakout", "calm", 4, "2026-03-08T10:00:00Z"),
                       trade("open", 0, "Breakout", "calm", 3, "2026-03-09T10:00:00Z")};
}

// The profit factor 1.85 differs from the journal's own 1100 / 360 ≈ 3.06, so a test can tell
// given figures from computed ones.
json::value journal_stats() { return json::object{{"winRate", 62.5}, {"profitFactor", 1.85}, {"avgRMultiple", 0.93}}; }

// Supplies the macro narrative's cited figures: compositeScore 41 shows as "41/100", hySpread 412
// as "412 bp" and spread2y10y -42 as "-42 bp".
json::value macro_summary() {
    return json::object{
        {"compositeScore", 41},
        {"regime", "Defensive"},
        {"liquidity", {{"score", 38}, {"fedTrend", "Contracting"}, {"m2Growth", "+1.2%"}}},
        {"rates", {{"spread2y10y", -42}, {"realYield", "1.9%"}, {"moveIndex", 118}, {"stressLevel", "Moderate"}}},
        {"dollar", {{"dxy", 104.2}, {"riskScore", 64}, {"usdjpy", 151.3}}},
        {"energy", {{"oilPrice", 82}, {"inflationImpulse", 58}, {"supplyShockProb", 35}}},
        {"credit", {{"stressIndex", 46}, {"hySpread", 412}, {"bankCds", 88}, {"systemicRisk", "Moderate"}}},
        {"breadth", {{"score", 44}, {"above50MA", 41}, {"above200MA", 52}, {"advDecline", 0.8}}},
        {"volatility", {{"vix", 22.4}, {"vvix", 104}, {"skew", 138}, {"tailRisk", 31}, {"regime", "Elevated"}}},
        {"dataSource", "live"}};
}

json::value decision_context() {
    return json::object{
        {"macro",
         {{"vix", 22},
          {"vixTrend", "rising"},
          {"creditSpread", 3.2},
          {"creditTrend", "stable"},
          {"yieldCurve", -0.3},
          {"yieldCurveStatus", "inverted"},
          {"dollarTrend", "strengthening"},
          {"liquidityScore", 44},
          {"liquidityRegime", "tight"}}},
        {"regimes", {{"volatility", "elevated"}, {"macro", "caution"}, {"credit", "healthy"}, {"liquidity", "tight"}}},
        {"market", {{"spyPrice", 612.4}, {"spyChange", -0.8}, {"btcPrice", 97000}, {"btcChange", 2.4}}},
        {"crossAsset",
         {{"equityBondCorrelation", "positive"}, {"riskAppetite", "mixed"}, {"dollarRiskCorrelation", "inverse"}}},
        {"lastUpdated", "2026-03-10T15:00:00.000Z"},
        {"dataSource", "FRED + FMP Live Data"}};
}

// Readings for six instruments, the signal tests and five recent days, all taken from the shared
// world at test_time.
builtin::MarketContext market_context() {
    builtin::MarketContext m;
    m.spy = read_instrument(world(), "SPY", test_time());
    m.tlt = read_instrument(world(), "TLT", test_time());
    m.gld = read_instrument(world(), "GLD", test_time());
    m.hyg = read_instrument(world(), "HYG", test_time());
    m.uup = read_instrument(world(), "UUP", test_time());
    m.btc = read_instrument(world(), "BTCUSDT", test_time());
    m.signal_tests = signal_tests(world(), test_time());
    m.recent_days = recent_days(world(), test_time(), 5);
    return m;
}

// The fundamentals answer quotes revenueGrowthYoY 6.1 as "+6.1%", pe 31.2 as "31.2x",
// fundamentalScore 72 as "72/100" and fcfMargin 27.7 as "27.7%".
json::value fundamentals_request() {
    return json::object{
        {"symbol", "AAPL"},
        {"companyData",
         {{"name", "Apple Inc."}, {"sector", "Technology"}, {"marketCap", 3.1e12}, {"fundamentalScore", 72}}},
        {"incomeStatement", {{"revenueTTM", 3.9e11}, {"revenueGrowthYoY", 6.1}, {"netIncome", 9.7e10}, {"eps", 6.42}}},
        {"balanceSheet", {{"totalAssets", 3.6e11}, {"equity", 6.6e10}, {"cash", 2.9e10}, {"debtToEquity", 1.7}}},
        {"cashFlow", {{"operatingCashFlow", 1.18e11}, {"freeCashFlow", 1.08e11}, {"fcfMargin", 27.7}}},
        {"ratios",
         {{"pe", 31.2},
          {"forwardPE", 28.4},
          {"peg", 2.4},
          {"roe", 147.2},
          {"operatingMargin", 30.1},
          {"currentRatio", 0.98}}}};
}

/// One function's built-in answer, its schema, and figures of its input it must quote.
struct Case {
    std::string name;
    std::function<json::value()> answer;
    // Points at the value that the schemas functions return by reference, rather than holding a
    // copy.
    const json::value* schema;
    // Substrings that must appear in the serialised answer.
    std::vector<std::string> cites;
};

std::vector<Case> cases() {
    // Rebuilt on each call, so every answer is produced from fresh input.
    const auto facts = [] { return trade_facts(journal(), journal_stats()); };
    // SPY's reading is taken once and captured by copy in the ticker view case.
    const auto spy = read_instrument(world(), "SPY", test_time());
    std::vector<Case> list = {
        {"trade coach",
         [=] { return json::value(builtin::trade_coach(facts())); },
         &schemas::trade_coach(),
         {"62.5%", "1.85"}},
        {"coach follow-up",
         [=] { return json::value(builtin::trade_follow_up(facts(), "What's my best performing setup?")); },
         &schemas::trade_follow_up(),
         {"62.5%", "1.85", "Pullback"}},
        {"pre-trade checklist",
         [=] { return json::value(builtin::trade_checklist(facts())); },
         &schemas::trade_checklist(),
         {"62.5%", "1.85"}},
        {"macro narrative",
         [] { return json::value(builtin::macro_analysis(macro_summary(), sector_moves(world(), test_time()))); },
         &schemas::macro_analysis(),
         {"41/100", "Defensive", "412 bp", "-42 bp"}},
        {"fundamentals",
         [] { return json::value(builtin::fundamental_sections(fundamentals_request())); },
         &schemas::fundamental_sections(),
         {"Apple Inc.", "+6.1%", "31.2x", "72/100", "27.7%"}},
        {"ticker view",
         [=] { return json::value(builtin::ticker_view(*spy)); },
         &schemas::ticker_views().at("properties").at("views").at("items"),
         {"SPY"}},
    };
    // Each decision type with the figures it must quote; all of them use decision_context, except
    // the scenario simulator.
    const std::vector<std::pair<std::string, std::vector<std::string>>> decisions = {
        {"macro-summary", {"VIX 22.0", "3.20%"}},    {"trade-context", {"VIX 22.0"}},
        {"regime-shift", {"VIX at 22.0"}},           {"signal-failure", {"demo market's SPY"}},
        {"cross-asset", {"over 20 days"}},           {"bias-detection", {"VIX at 22.0"}},
        {"composite-score", {"VIX 22.0", "-0.80%"}}, {"market-journal", {"SPY", "VIX"}},
        {"scenario-simulator", {"VIX of 22.0"}},
    };
    for (const auto& [type, cites] : decisions) {
        json::value context = decision_context();
        // The scenario simulator gets the scenario text, with the usual context nested under
        // currentMarket.
        if (type == "scenario-simulator")
            context = json::object{{"scenario", "Oil spikes to $110 due to supply disruption"},
                                   {"currentMarket", decision_context()}};
        list.push_back({"decision " + type,
                        [type, context] { return json::value(builtin::decision(type, context, market_context())); },
                        schemas::decision(type), cites});
    }
    return list;
}

std::string text_of(const json::value& v) { return json::serialize(v); }

}  // namespace

TEST(BuiltInAnalyst, EveryAnswerFitsItsSchemaIsDeterministicAndQuotesItsFigures) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.schema, nullptr);
        // Called twice to check determinism: the two serialised texts must match exactly.
        const json::value first = c.answer();
        const json::value second = c.answer();
        EXPECT_EQ(text_of(first), text_of(second)) << "the same input gives the same answer";
        const auto problem = schema_problem(*c.schema, first);
        // The message after EXPECT_FALSE is built only when the check fails, which is when problem
        // holds text to dereference.
        EXPECT_FALSE(problem) << *problem << "\n" << text_of(first);
        for (const auto& figure : c.cites)
            EXPECT_TRUE(has(text_of(first), figure)) << figure << " in " << text_of(first);
    }
}

// Both phrases follow from the journal: Pullback is 3 wins out of 3. The headline figures come
// from journal_stats, not from the trades.
TEST(BuiltInAnalyst, TheTradeCoachReadsTheJournalsPatterns) {
    const auto coach = builtin::trade_coach(trade_facts(journal(), journal_stats()));
    const std::string all = text_of(coach);
    // The losing pattern of the journal above: every loss entered anxious or fearful.
    EXPECT_TRUE(has(all, "3 of your 3 losses were entered anxious or fearful") || has(all, "anxious or fearful"))
        << all;
    EXPECT_TRUE(has(all, "'Pullback' wins 100%")) << all;
    EXPECT_TRUE(has(coach.at("overallAssessment").as_string(), "62.5%"));
    EXPECT_TRUE(has(coach.at("overallAssessment").as_string(), "1.85"));
}

TEST(TradeFacts, CountsFromTheTradesAndTakesTheJournalsHeadlineFigures) {
    const auto computed = trade_facts(journal(), nullptr);
    EXPECT_EQ(computed.closed, 8);
    EXPECT_EQ(computed.open, 1);
    EXPECT_EQ(computed.wins, 5);
    EXPECT_EQ(computed.losses, 3);
    EXPECT_DOUBLE_EQ(computed.win_rate, 62.5);
    // Without stats the figures are computed: the win rate is 5 of 8 closed trades, 62.5, and the
    // profit factor is gross wins 1100 over gross losses 360.
    EXPECT_NEAR(computed.profit_factor, 1100.0 / 360.0, 1e-9);
    EXPECT_EQ(computed.emotional_losses, 3);
    EXPECT_EQ(computed.low_discipline_losses, 3);
    // When stats are given, their profit factor 1.85 replaces the computed one and stats_given is
    // set.
    const auto given = trade_facts(journal(), journal_stats());
    EXPECT_DOUBLE_EQ(given.profit_factor, 1.85);
    EXPECT_TRUE(given.stats_given);
    // Wins only: the profit factor has no upper bound.
    const auto wins = trade_facts(json::array{trade("win", 50, "A", "calm", 4, "2026-03-01")}, nullptr);
    EXPECT_TRUE(wins.profit_factor_infinite());
}

TEST(BuiltInAnalyst, TheChatAnswersFromTheReadingsAndPutsTheAskedTopicFirst) {
    // The name BTC resolves to the demo market's BTCUSDT.
    const auto btc = read_instrument(world(), "BTC", test_time());
    ASSERT_TRUE(btc);
    EXPECT_EQ(btc->symbol, "BTCUSDT");
    const auto risk =
        builtin::market_chat({.symbol = "BTC", .reading = &*btc, .question = "Where would a stop go?", .crypto = true});
    const auto levels =
        builtin::market_chat({.symbol = "BTC", .reading = &*btc, .question = "Key support levels?", .crypto = true});
    EXPECT_EQ(risk, builtin::market_chat(
                        {.symbol = "BTC", .reading = &*btc, .question = "Where would a stop go?", .crypto = true}));
    // Topic order is checked by position: a stop question puts Risk before Trend, and a levels
    // question puts What to watch before Trend.
    EXPECT_LT(risk.find("Risk:"), risk.find("Trend:"));
    EXPECT_LT(levels.find("What to watch:"), levels.find("Trend:"));
    EXPECT_TRUE(has(risk, "RSI(14) reads"));
    EXPECT_TRUE(has(risk, "demo market"));
    // A null reading still gives an answer, one that names the unknown symbol.
    const auto unknown = builtin::market_chat({.symbol = "ZZZZ", .reading = nullptr, .question = "trend?"});
    EXPECT_TRUE(has(unknown, "no readings for ZZZZ"));
    // Every built-in stream ends with the line that says who wrote it.
    const auto pieces = built_in_pieces(risk);
    ASSERT_GT(pieces.size(), 3u);
    EXPECT_TRUE(has(pieces.back(), built_in_stream_note));
    std::string joined;
    for (const auto& p : pieces) joined += p;
    // Joining the pieces must rebuild the answer plus a blank line and the note, so the split
    // neither loses nor adds any other text.
    EXPECT_EQ(joined, risk + "\n\n" + std::string(built_in_stream_note));
}

TEST(BuiltInAnalyst, TheComparisonRanksWhatTheDemoMarketListsAndNamesTheRest) {
    std::vector<InstrumentReading> found;
    // Three symbols the demo market has; NOPE is passed separately as a name it lacks.
    for (const char* s : {"AAPL", "MSFT", "XOM"}) found.push_back(*read_instrument(world(), s, test_time()));
    const auto verdict = builtin::comparison(found, {"NOPE"});
    // Items numbered 1. and 3. show that all three symbols were ranked.
    EXPECT_TRUE(has(verdict, "1. ")) << verdict;
    EXPECT_TRUE(has(verdict, "3. ")) << verdict;
    for (const char* s : {"AAPL", "MSFT", "XOM"}) EXPECT_TRUE(has(verdict, s));
    EXPECT_TRUE(has(verdict, "Not in the demo market: NOPE."));
}

TEST(Schema, NamesWhereAnAnswerBreaksItsShape) {
    const auto& coach = schemas::trade_coach();
    struct Case {
        const char* answer;
        const char* problem;  // empty: fits
    };
    // Each answer is paired with a substring that its problem message must hold; an empty one
    // means the answer fits the trade coach schema. The cases cover a missing key, a wrong type, a
    // bad field nested in coachingTips, and a non-object.
    const Case cases[] = {
        {R"({"overallAssessment":"a","nextFocus":"b","coachingTips":[],"strengthPatterns":[],"weaknessPatterns":[]})",
         ""},
        {R"({"overallAssessment":"a","coachingTips":[],"strengthPatterns":[],"weaknessPatterns":[]})",
         "nextFocus is missing"},
        {R"({"overallAssessment":1,"nextFocus":"b","coachingTips":[],"strengthPatterns":[],"weaknessPatterns":[]})",
         "overallAssessment: expected a string"},
        {R"({"overallAssessment":"a","nextFocus":"b","coachingTips":[{"tip":"t","category":"luck","priority":"high"}],"strengthPatterns":[],"weaknessPatterns":[]})",
         "coachingTips[0].category"},
        {R"([1,2])", "expected an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const auto problem = schema_problem(coach, json::parse(c.answer));
        // As above, *problem in the failure message is evaluated only when the check fails.
        if (std::string_view(c.problem).empty())
            EXPECT_FALSE(problem) << *problem;
        else
            EXPECT_TRUE(problem && has(*problem, c.problem)) << (problem ? *problem : "fits");
    }
}
