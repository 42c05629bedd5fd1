// The market overview's readings from their worked examples: sector flow, leading and lagging
// sectors and heat bands; the pre-market gap, context line and level positions; the news
// impact rules (with the keyword fragments' surprising matches pinned) and ages; and
// yesterday's lessons, conditions and adjustment.
#include "analytics/overview/lessons.hpp"
#include "analytics/overview/news.hpp"
#include "analytics/overview/pre_market.hpp"
#include "analytics/overview/sectors.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace zv::analytics::overview;
namespace aj = zv::analytics::journal;
using namespace std::chrono_literals;

namespace {

// Builds a metric from just a sector name and an average change; every other SectorMetric field
// keeps its default, so the readings below depend on these two values alone.
SectorMetric sector(std::string name, double avg) {
    SectorMetric s;
    s.sector = std::move(name);
    s.avg_change = avg;
    return s;
}

}  // namespace

TEST(SectorFlow, WorkedExamplesAndNotNumbers) {
    struct Case {
        const char* what;
        std::vector<SectorMetric> sectors;
        double risk_on, defensive;
        SectorFlow flow;
    };
    // The expected averages are the listed change over a fixed group size, not over the sectors
    // present: Technology 1.2 gives 1.2 / 4 = 0.30 and Utilities -0.3 gives -0.3 / 3 = -0.10, a
    // spread of 0.40 that reads risk-on. In the mixed case 0.8 / 4 = 0.20 and 0.3 / 3 = 0.10
    // differ by only 0.10, and in the NaN case -1.2 / 3 = -0.40.
    const Case cases[] = {
        {"Technology +1.2, Utilities -0.3",
         {sector("Technology", 1.2), sector("Utilities", -0.3)},
         0.30,
         -0.10,
         SectorFlow::risk_on},
        {"defensive leads",
         {sector("Healthcare", 1.5), sector("Technology", -0.4)},
         -0.10,
         0.50,
         SectorFlow::defensive},
        {"within 0.3 is mixed", {sector("Technology", 0.8), sector("Utilities", 0.3)}, 0.20, 0.10, SectorFlow::mixed},
        {"a NaN change counts as 0",
         {sector("Technology", std::nan("")), sector("Utilities", -1.2)},
         0.0,
         -0.40,
         SectorFlow::risk_on},
        {"unlisted sectors do not count", {sector("Energy", 5), sector("Real Estate", -5)}, 0, 0, SectorFlow::mixed},
        {"no sectors", {}, 0, 0, SectorFlow::mixed},
    };
    for (const auto& c : cases) {
        // Every case shares the same assertions, so the trace tags any failure with the case
        // description.
        SCOPED_TRACE(c.what);
        const auto r = sector_flow(c.sectors);
        EXPECT_NEAR(r.risk_on_average, c.risk_on, 1e-9);
        EXPECT_NEAR(r.defensive_average, c.defensive, 1e-9);
        EXPECT_EQ(r.flow, c.flow);
        // Guards the NaN case, where a Technology change of NaN must read as 0 instead of
        // spreading into the average.
        EXPECT_FALSE(std::isnan(r.risk_on_average));
    }
    EXPECT_EQ(sector_flow_label(SectorFlow::risk_on), "Risk-On");
    EXPECT_EQ(sector_flow_label(SectorFlow::defensive), "Defensive");
    EXPECT_EQ(sector_flow_label(SectorFlow::mixed), "Mixed");
}

TEST(SectorRotation, LeadingLaggingAndHeatBands) {
    // Five gainers and one loser: three leading badges and one lagging.
    const std::vector<SectorMetric> list = {sector("A", 2),   sector("B", 1),   sector("C", 0.5),
                                            sector("D", 0.2), sector("E", 0.1), sector("F", -0.4)};
    // The indices are positions in the given order, which is already sorted from strongest to
    // weakest here.
    const auto ll = leading_lagging(list);
    EXPECT_EQ(ll.leading, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(ll.lagging, (std::vector<std::size_t>{5}));
    const std::vector<SectorMetric> losers = {sector("A", -0.1), sector("B", -0.2), sector("C", -0.3),
                                              sector("D", -0.4)};
    EXPECT_EQ(leading_lagging(losers).lagging, (std::vector<std::size_t>{3, 2, 1}));  // the last three, last first

    // The band edges are asymmetric: 0.5 already reaches band 2, but -0.5 stays in -1, and -1 and
    // -2 fall only to -2 and -3. A negative change must pass a cut strictly to drop a band, and
    // NaN lands in band 1 like 0.
    const std::pair<double, int> bands[] = {{2, 4},   {1.99, 3},     {1, 3},      {0.5, 2},
                                            {0, 1},   {-0.0001, -1}, {-0.5, -1},  {-0.51, -2},
                                            {-1, -2}, {-2, -3},      {-2.01, -4}, {std::nan(""), 1}};
    for (const auto& [a, band] : bands) EXPECT_EQ(heat_band(a), band) << a;
    // Two spellings of the same sector share an icon, and a name that matches none falls back to
    // "chart".
    EXPECT_EQ(sector_icon("Financials"), sector_icon("Financial Services"));
    EXPECT_EQ(sector_icon("Crypto Miners"), "chart");
    EXPECT_EQ(first_word("Consumer Cyclical"), "Consumer");
}

TEST(PreMarket, GapTextsAndFillProbability) {
    struct Case {
        double current, prior_close;
        bool gap;
        bool up;
        FillProbability fill;
    };
    // The cases put the gap cut between 0.05 % and 0.13 %. Fill probability falls as the gap
    // widens: 0.13 % is high, 0.5 % is medium and 1 % is low.
    const Case cases[] = {
        {100.13, 100, true, true, FillProbability::high},   // 0.13 % up
        {100.05, 100, false, true, FillProbability::high},  // 0.05 %: no gap
        {101, 100, true, true, FillProbability::low},       // 1 %
        {99.5, 100, true, false, FillProbability::medium},  // -0.5 %
        {100, 0, false, true, FillProbability::high},       // no prior close: no gap, no Infinity
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        const auto g = opening_gap(c.current, c.prior_close);
        // ASSERT ends the case before an empty optional could be dereferenced below.
        ASSERT_EQ(g.has_value(), c.gap);
        if (!g) continue;
        EXPECT_EQ(g->up, c.up);
        EXPECT_EQ(g->fill, c.fill);
        // The reported percent is the plain change over the prior close, times 100, e.g. (101 -
        // 100) / 100 x 100 = 1.
        EXPECT_NEAR(g->percent, (c.current - c.prior_close) / c.prior_close * 100, 1e-9);
    }
    // A zero close shows a dash. 595.97 - 595.2 = 0.77, and 0.77 / 595.2 x 100 ≈ 0.129 shows as
    // "+0.13%"; 594.25 gives -0.95 / 595.2 x 100 ≈ -0.160, shown as "-0.16%".
    EXPECT_EQ(change_from_close_text(600, 0), "—");
    EXPECT_EQ(change_from_close_text(595.97, 595.2), "+0.13%");
    EXPECT_EQ(change_from_close_text(594.25, 595.2), "-0.16%");
}

TEST(PreMarket, ContextLines) {
    // The structure is built once from sample levels, and only current_price changes between
    // cases, so every price is read against the same levels.
    MarketStructure s = sample_structure("09:00");
    struct Case {
        double price;
        std::string_view text;
        Tone tone;
    };
    // Each price exercises one context text and its tone; 592 meets none of the level readings and
    // gets the neutral consolidation line.
    const Case cases[] = {
        {600, "Above prior day high — breakout continuation favored", Tone::bullish},
        {588, "Below prior day low — downside continuation risk", Tone::bearish},
        {598, "Above overnight high with VWAP support — momentum favored", Tone::bullish},
        {591, "Below overnight low and VWAP — sellers in control", Tone::bearish},
        {594.25, "Price holding above VWAP — buyers defending", Tone::bullish},
        {592, "Price between key levels — expect consolidation or chop", Tone::neutral},
    };
    for (const auto& c : cases) {
        s.current_price = c.price;
        const auto line = context_line(s);
        EXPECT_EQ(line.text, c.text) << c.price;
        EXPECT_EQ(line.tone, c.tone) << c.price;
    }
    // Testing the high: within 0.2 % of it but not above the overnight high.
    s.overnight_high = 599;
    // Raising the overnight high to 599 keeps 598 below it, so the overnight momentum line cannot
    // apply and the testing-the-high line is expected instead.
    s.current_price = 598.0;
    EXPECT_EQ(context_line(s).text, "Testing prior day high — watch for breakout or rejection");
}

TEST(PreMarket, LevelPositionsDistancesAndDerivedLevels) {
    // A level of 593.5 has a tolerance of 593.5 x 0.002 = 1.187.
    EXPECT_EQ(position_against(594.5, 593.5), Position::near);
    EXPECT_EQ(position_against(594.8, 593.5), Position::above);
    EXPECT_EQ(position_against(592.0, 593.5), Position::below);
    // A zero level yields no position at all, not a false above.
    EXPECT_FALSE(position_against(594, 0).has_value());
    // Tone depends on level and position together: below the prior day high reads grey, while
    // below VWAP reads red.
    EXPECT_EQ(position_tone(Level::prior_day_high, Position::below), "grey");
    EXPECT_EQ(position_tone(Level::vwap, Position::below), "red");
    EXPECT_EQ(position_tone(Level::overnight_low, Position::above), "green");
    EXPECT_EQ(position_tone(Level::overnight_high, Position::near), "amber");
    // The dollar part is signed current minus level; a one-dollar difference near 594 is about
    // 0.17 %, and a zero level gives a dash.
    EXPECT_EQ(distance_text(594.5, 593.5), "0.17% (+$1.00) from current");
    EXPECT_EQ(distance_text(592.5, 593.5), "0.17% (-$1.00) from current");
    EXPECT_EQ(distance_text(592.5, 0), "—");

    // Only the prior day high and prior close are supplied, so the other levels are filled from
    // the price of 500. The expected 501 and 499 sit 0.2 % either side of it, 495 is 1 % below it,
    // and VWAP equals it.
    const auto s = fill_structure("SPY", 500, {.prior_day_high = 505, .prior_close = 498}, true, "09:00");
    EXPECT_DOUBLE_EQ(s.overnight_high, 501);
    EXPECT_DOUBLE_EQ(s.overnight_low, 499);
    EXPECT_DOUBLE_EQ(s.prior_day_high, 505);
    EXPECT_DOUBLE_EQ(s.prior_day_low, 495);
    EXPECT_DOUBLE_EQ(s.vwap, 500);
    // is_derived reports per level whether that value was filled in. A supplied prior close keeps
    // prior_close_derived false, while any_derived turns true once any level was filled.
    EXPECT_TRUE(s.is_derived(Level::overnight_high));
    EXPECT_FALSE(s.is_derived(Level::prior_day_high));
    EXPECT_FALSE(s.prior_close_derived);
    EXPECT_TRUE(s.any_derived());
    // The sample structure is flagged as sample and not live, with a fixed current price of
    // 594.25.
    const auto sample = sample_structure("09:00");
    EXPECT_TRUE(sample.sample);
    EXPECT_FALSE(sample.is_live);
    EXPECT_DOUBLE_EQ(sample.current_price, 594.25);
}

TEST(NewsImpact, WorkedExamplesAndPinnedFragmentMatches) {
    struct Case {
        const char* title;
        std::optional<double> sentiment;
        Impact impact;
    };
    // The earnings headline shows sentiment grading the impact: 0.5 makes it high, 0.2 only
    // medium. Without a keyword, a strong -0.6 still gives medium, while a missing or NaN
    // sentiment gives low.
    const Case cases[] = {
        {"Acme beats estimates on strong demand", 0.5, Impact::high},
        {"Acme beats estimates on strong demand", 0.2, Impact::medium},
        {"Acme opens a new office in Austin", -0.6, Impact::medium},
        {"Acme opens a new office in Austin", std::nullopt, Impact::low},
        {"Acme opens a new office in Austin", std::nan(""), Impact::low},
        // The fragments match anywhere in the title, on purpose:
        {"Acme names a second site", 0, Impact::medium},   // "sec" in "second"
        {"Acme's bestseller returns", 0, Impact::medium},  // "sell" in "bestseller"
        {"Car dealer network grows", 0, Impact::medium},   // "deal" in "dealer"
        {"Acme's household brands", 0, Impact::medium},    // "hold" in "household"
        {"Acme RESTRUCTURING plan", 0.9, Impact::high},    // case-blind, "restructur"
    };
    for (const auto& c : cases) EXPECT_EQ(stock_headline_impact(c.title, c.sentiment), c.impact) << c.title;
    // Both policy names land in "fed", and "Economic Data" falls to "macro".
    EXPECT_EQ(macro_category("Monetary Policy"), "fed");
    EXPECT_EQ(macro_category("Fed Watch"), "fed");
    EXPECT_EQ(macro_category("Geopolitical"), "geopolitical");
    EXPECT_EQ(macro_category("Economic Data"), "macro");
    // A score of 3 reaches high; 2.9 and 1.9 show that the cut between medium and low lies between
    // them.
    EXPECT_EQ(macro_impact(3), Impact::high);
    EXPECT_EQ(macro_impact(2.9), Impact::medium);
    EXPECT_EQ(macro_impact(1.9), Impact::low);
}

TEST(NewsLists, StockRankedMacroAndBreaking) {
    // A fixed clock at 15:00 UTC makes every age below exact.
    const NewsInstant now{std::chrono::sys_days{std::chrono::year{2026} / 3 / 10}.time_since_epoch() + 15h};
    std::vector<NewsItem> stock;
    const Impact impacts[] = {Impact::low,    Impact::medium, Impact::high, Impact::high, Impact::low,
                              Impact::medium, Impact::low,    Impact::low,  Impact::low,  Impact::high};
    // Item i is published 30 x i minutes before now, so the ids run from newest to oldest.
    for (int i = 0; i < 10; ++i)
        stock.push_back({.id = std::to_string(i),
                         .title = "t",
                         .published_at = now - std::chrono::minutes(30 * i),
                         .category = "stock",
                         .impact = impacts[i]});
    // Twelve macro items let the same cap of eight show on the macro list.
    std::vector<NewsItem> macro(12, NewsItem{.title = "m", .category = "fed"});
    const auto lists = news_lists(stock, macro);
    // Eight of the ten stock items are kept, starting with the newest.
    ASSERT_EQ(lists.stock.size(), 8u);
    EXPECT_EQ(lists.stock[0].id, "0");
    ASSERT_EQ(lists.ranked.size(), 5u);  // high and medium only
    // High items are 2, 3 and 9 and medium items are 1 and 5, so item 9, at 270 minutes old, still
    // ranks ahead of medium item 1, at 30 minutes.
    EXPECT_EQ(lists.ranked[0].id, "2");  // high first, newest first
    EXPECT_EQ(lists.ranked[1].id, "3");
    EXPECT_EQ(lists.ranked[2].id, "9");
    EXPECT_EQ(lists.ranked[3].id, "1");
    EXPECT_EQ(lists.macro.size(), 8u);
    const auto breaking = breaking_news(lists.ranked, now);  // high and under 2 hours: 2 (1 h) and 3 (1.5 h)
    ASSERT_EQ(breaking.size(), 2u);
    // Item 9, also high but 4.5 hours old, is too old to be breaking.
    EXPECT_EQ(breaking[0].id, "2");
}

TEST(NewsAge, TextsAndFutureTimes) {
    const NewsInstant now{std::chrono::sys_days{std::chrono::year{2026} / 3 / 10}.time_since_epoch() + 15h};
    // Ages under five minutes read "Just now", then whole minutes up to 59 and whole hours up to
    // 23; from 24 hours on the age shows a month and day.
    const std::pair<std::chrono::milliseconds, std::string> cases[] = {
        {-10min, "Just now"},  // a time ahead of this clock never reads negative
        {0min, "Just now"},   {4min + 59s, "Just now"}, {5min, "5m ago"}, {59min, "59m ago"},
        {60min, "1h ago"},    {23h + 59min, "23h ago"}, {24h, "Mar 9"},   {24h * 6, "Mar 4"},
    };
    for (const auto& [age, text] : cases) EXPECT_EQ(news_age(now - age, now), text) << age.count();
    // A publish time ahead of the clock counts as fresh, while one two hours old does not.
    EXPECT_TRUE(is_fresh(now + 10min, now));
    EXPECT_FALSE(is_fresh(now - 2h, now));
}

namespace {

// Builds an instant at a whole hour on a given day of one fixed month, counted in UTC from the
// epoch.
aj::Instant at(int day, int hour) {
    return aj::Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / day}.time_since_epoch() +
                       std::chrono::hours(hour));
}

// Fills only the fields the lesson rules read; the ticker is derived from the id, and every trade
// gets an exit.
aj::Trade trade(std::string id, aj::Outcome outcome, std::optional<double> r, aj::Instant exit) {
    aj::Trade t;
    t.id = id;
    t.ticker = "T" + id;
    t.outcome = outcome;
    t.r_multiple = r;
    t.exit_date = exit;
    return t;
}

// The defaults are a calm state, a target exit and empty notes, so each case overrides only what
// it needs.
aj::PostTradeReview review(std::string grade, std::string plan, std::string emotion = "calm",
                           std::string exit = "target", std::string right = "", std::string wrong = "") {
    aj::PostTradeReview r;
    r.execution_quality = grade;
    r.followed_plan = plan;
    r.emotional_state_during = emotion;
    r.exit_reason = exit;
    r.what_went_right = right;
    r.what_went_wrong = wrong;
    return r;
}

}  // namespace

TEST(Lessons, InsightsOfSingleTrades) {
    struct Case {
        const char* what;
        aj::Trade t;
        std::string_view insight;
        InsightKind kind;
    };
    auto with_review = [](aj::Trade t, aj::PostTradeReview r) {
        t.post_trade_review = r;
        return t;
    };
    const auto y = at(9, 15);
    // The win cases rank the rules. Grade A with the plan followed is clean, and grade C with a
    // partial plan is lucky. An R of 2.5 counts as high even with grade C, and a win without a
    // review falls to solid. The loss cases run from a small loss at -0.3 to a warning at R 0.
    const Case cases[] = {
        {"clean win", with_review(trade("1", aj::Outcome::win, 1.2, y), review("A", "yes")),
         "Repeat this setup — execution was clean", InsightKind::success},
        {"lucky win", with_review(trade("2", aj::Outcome::win, 1.2, y), review("C", "partial")),
         "Lucky win — tighten discipline next time", InsightKind::warning},
        {"high R", with_review(trade("3", aj::Outcome::win, 2.5, y), review("C", "yes")),
         "High R trade — consider adding to similar setups", InsightKind::success},
        {"solid win", trade("4", aj::Outcome::win, 1.0, y), "Solid win — maintain this approach", InsightKind::success},
        {"small loss", trade("5", aj::Outcome::loss, -0.3, y), "Small loss, good risk management — keep it up",
         InsightKind::tip},
        {"R 0", trade("6", aj::Outcome::loss, 0.0, y), "Review entry timing and setup quality", InsightKind::warning},
        {"emotional", with_review(trade("7", aj::Outcome::loss, -1, y), review("C", "yes", "fearful")),
         "Emotional entry — wait for confirmation next time", InsightKind::warning},
        {"plan deviation", with_review(trade("8", aj::Outcome::loss, -1, y), review("C", "no")),
         "Plan deviation caused loss — stick to rules", InsightKind::warning},
        {"stop honored", with_review(trade("9", aj::Outcome::loss, -1, y), review("B", "yes", "calm", "stop-hit")),
         "Stop honored — valid loss, move on", InsightKind::tip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto l = lesson_of(c.t);
        EXPECT_EQ(l.insight, c.insight);
        EXPECT_EQ(l.insight_kind, c.kind);
    }
    // The future note comes from the review's what_went_wrong text, "Chased the open".
    auto chased =
        with_review(trade("10", aj::Outcome::loss, -1, y), review("C", "yes", "calm", "target", "", "Chased the open"));
    EXPECT_EQ(lesson_of(chased).future_note, "Avoid chasing — wait for pullbacks");
    // The trade's own what_wrong and emotional_state fields also drive the note; clearing
    // what_wrong lets the emotional state decide it.
    auto t = trade("11", aj::Outcome::loss, -1, y);
    t.what_wrong = "Entered too early";
    EXPECT_EQ(lesson_of(t).future_note, "Be patient — let setups develop");
    t.what_wrong = "";
    t.emotional_state = "overconfident";
    EXPECT_EQ(lesson_of(t).future_note, "Check overconfidence — verify with data");
}

// A day of trades: only yesterday's closed ones count; the record, win rate, average R,
// mistakes and lessons follow, and empty "what worked" entries are skipped.
TEST(Lessons, ADayOfTrades) {
    // Now is 15:00 on day 10, so yesterday is day 9 in UTC.
    const auto now = at(10, 15);
    // Trade d, closed at 01:00, still counts as yesterday. "today" and "before" (23:00 on day 8)
    // fall outside the day, and the open trade is excluded.
    std::vector<aj::Trade> all = {
        trade("a", aj::Outcome::win, 2.0, at(9, 15)),
        trade("b", aj::Outcome::win, 1.0, at(9, 18)),
        trade("c", aj::Outcome::loss, -1.0, at(9, 20)),
        trade("d", aj::Outcome::loss, std::nullopt, at(9, 1)),
        trade("today", aj::Outcome::win, 3.0, at(10, 12)),
        trade("before", aj::Outcome::loss, -2.0, at(8, 23)),
        trade("open", aj::Outcome::open, std::nullopt, at(9, 15)),
    };
    all.push_back(trade("no-exit", aj::Outcome::win, 1.0, at(9, 15)));
    // trade() always sets an exit, so it is cleared here to show that a trade without one is
    // dropped.
    all.back().exit_date.reset();
    all[0].post_trade_review = review("A", "yes", "calm", "target", "Waited for the retest");
    all[1].post_trade_review = review("B", "yes", "calm", "target", "   ");  // nothing said: skipped
    all[2].post_trade_review = review("C", "no", "impulsive", "discretionary", "", "Chased the breakout");
    all[3].post_trade_review = review("D", "no", "calm", "stop-hit", "", "Size too big");
    // The UTC zone puts the day boundaries at midnight UTC, matching how at() builds the instants.
    const auto yesterday = yesterdays_trades(all, now, aj::utc_zone());
    ASSERT_EQ(yesterday.size(), 4u);
    const auto r = review_trades(yesterday);
    EXPECT_EQ(r.wins, 2);
    EXPECT_EQ(r.losses, 2);
    EXPECT_DOUBLE_EQ(*r.win_rate, 50);
    EXPECT_DOUBLE_EQ(*r.average_r, 0.5);         // (2 + 1 - 1 + 0) / 4
    EXPECT_EQ(r.top_mistake, "plan deviation");  // twice; impulsive and discretionary once
    EXPECT_EQ(r.key_lessons, (std::vector<std::string>{"Waited for the retest"}));
    EXPECT_EQ(r.repeated_mistakes, (std::vector<std::string>{"Chased the breakout", "Size too big"}));
    // Persisting conditions with a win rate of exactly 50: refine, not maintain.
    EXPECT_EQ(adjustment(Overall::persists, r.win_rate).title, "Refine & Retry");
    // A win rate just above 50 is enough to maintain, and a missing win rate is treated like a low
    // one.
    EXPECT_EQ(adjustment(Overall::persists, 50.5).title, "Maintain Approach");
    EXPECT_EQ(adjustment(Overall::persists, std::nullopt).title, "Refine & Retry");

    // With no trades the rates come back empty rather than as zero.
    const auto none = review_trades({});
    EXPECT_FALSE(none.win_rate);
    EXPECT_FALSE(none.average_r);
}

TEST(Lessons, RegimeSetupsConditionsAndAdjustment) {
    // VIX change +4 %, liquidity 50, breadth 45, fear and greed 70.
    const MarketInputs m{.vix = 20, .vix_change = 4, .breadth = 45, .liquidity = 50, .fear_greed = 70};
    // The drivers come back in a fixed order, VIX first, then liquidity, breadth, and fear and
    // greed, as their descriptions show.
    const auto d = condition_check(m);
    EXPECT_EQ(d[0].status, DriverStatus::shifted);
    EXPECT_EQ(d[0].description, "VIX up 4.0%");
    EXPECT_EQ(d[1].status, DriverStatus::changed);
    EXPECT_EQ(d[1].description, "Neutral");
    EXPECT_EQ(d[2].status, DriverStatus::changed);
    EXPECT_EQ(d[2].description, "Narrow leadership");
    EXPECT_EQ(d[3].status, DriverStatus::changed);
    EXPECT_EQ(d[3].description, "Greed zone");
    // One shifted driver with three changed ones gives a partial overall status.
    EXPECT_EQ(overall_status(d), Overall::partial);
    EXPECT_EQ(adjustment(Overall::partial, 80).title, "Conditions Partially Changed");
    EXPECT_EQ(overall_label(Overall::partial).label, "Partially Changed");

    // Falling VIX with healthy breadth, liquidity and sentiment keeps every driver persisting and
    // reads as a trend, with two setups that worked.
    const MarketInputs calm{.vix = 15, .vix_change = -1, .breadth = 65, .liquidity = 60, .fear_greed = 50};
    EXPECT_EQ(condition_check(calm)[0].description, "VIX down 1.0%");
    EXPECT_EQ(overall_status(condition_check(calm)), Overall::persists);
    EXPECT_EQ(yesterday_regime(calm).name, "Trend");
    const auto setups = setup_results(calm);
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0].text, "Breakouts worked");
    EXPECT_EQ(setups[1].text, "Momentum followed through");

    // High, rising VIX with weak breadth and fear reads as volatile and shifted, with three failed
    // or punished setups.
    const MarketInputs stressed{.vix = 28, .vix_change = 9, .breadth = 35, .liquidity = 40, .fear_greed = 20};
    EXPECT_EQ(yesterday_regime(stressed).name, "Volatile");
    EXPECT_EQ(overall_status(condition_check(stressed)), Overall::shifted);
    EXPECT_EQ(adjustment(Overall::shifted, 90).title, "Regime Shift Detected");
    const auto s = setup_results(stressed);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].text, "Mean reversion failed");
    EXPECT_EQ(s[1].text, "Breakouts failed");
    EXPECT_EQ(s[2].text, "Late entries punished");
    // All-default inputs read as mixed, while a VIX of 19 with breadth 40 reads as a range.
    EXPECT_EQ(yesterday_regime(MarketInputs{}).name, "Mixed");  // the defaults
    EXPECT_EQ(yesterday_regime({.vix = 19, .breadth = 40}).name, "Range");
}
