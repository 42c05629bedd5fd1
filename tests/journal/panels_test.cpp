#include "analytics/journal/panels.hpp"

#include "journal_fixtures.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace zv;
using namespace zv::analytics::journal;
using namespace std::chrono;
using zv::testing::at;
using zv::testing::trade;

namespace {

// The offset of a named zone from the time-zone database, as the app passes it.
UtcOffset zone(const std::string& name) {
    const date::time_zone* z = date::locate_zone(name);
    return [z](Instant t) { return duration_cast<minutes>(z->get_info(t).offset); };
}

Trade closed(double percent, double money, std::string state = "neutral", std::string regime = "",
             std::string vol = "") {
    Trade t = trade(100, 100 + percent, 1);
    t.pnl_dollar = money;
    t.emotional_state = std::move(state);
    t.market_regime_at_entry = std::move(regime);
    t.volatility_regime = std::move(vol);
    return t;
}

}  // namespace

TEST(JournalCalendar, DayKeysAreLocalDaysInTheReadersZoneAcrossDaylightSaving) {
    struct Case {
        std::string zone, instant, key;
    };
    const std::vector<Case> cases = {
        {"UTC", "2026-01-31T23:30:00Z", "2026-01-31"},
        {"America/New_York", "2026-02-01T03:30:00Z", "2026-01-31"},  // EST, UTC-5
        {"Asia/Tokyo", "2026-01-31T16:00:00Z", "2026-02-01"},
        {"Asia/Kolkata", "2026-01-31T18:29:00Z", "2026-01-31"},  // UTC+5:30
        {"Asia/Kolkata", "2026-01-31T18:30:00Z", "2026-02-01"},
        // New York springs forward on 2026-03-08 at 07:00 UTC: 03:59 UTC is still the 7th (EST),
        // 04:30 UTC on the 9th is 00:30 EDT on the 9th (under EST it would still be the 8th).
        {"America/New_York", "2026-03-08T04:59:00Z", "2026-03-07"},
        {"America/New_York", "2026-03-09T04:30:00Z", "2026-03-09"},
        // Falls back on 2026-11-01 at 06:00 UTC: 04:30 UTC on the 2nd is 23:30 EST on the 1st.
        {"America/New_York", "2026-11-02T04:30:00Z", "2026-11-01"},
        {"Europe/London", "2026-03-29T23:30:00Z", "2026-03-30"},  // BST, UTC+1
        {"Australia/Sydney", "2026-04-04T13:30:00Z", "2026-04-05"},  // still AEDT, UTC+11
    };
    for (const auto& c : cases)
        EXPECT_EQ(day_key(local_day(at(c.instant), zone(c.zone))), c.key) << c.zone << " " << c.instant;
}

TEST(JournalCalendar, MonthGridRunsSundayToSaturdayAndTotalsTheMonthsDays) {
    // February 2026 starts on a Sunday and ends on a Saturday; March 2026 starts on a Sunday.
    const MonthView feb = calendar_month({}, 2026y / February, utc_zone(), LocalDay{2026y / February / 10});
    ASSERT_EQ(feb.cells.size(), 28u);
    EXPECT_EQ(feb.cells.front().date, LocalDay{2026y / February / 1});
    const MonthView jan = calendar_month({}, 2026y / January, utc_zone(), LocalDay{2026y / February / 10});
    // January 1st 2026 is a Thursday: the grid starts on Sunday December 28th, ends Saturday January 31st.
    EXPECT_EQ(jan.cells.front().date, LocalDay{2025y / December / 28});
    EXPECT_FALSE(jan.cells.front().in_month);
    EXPECT_EQ(jan.cells.back().date, LocalDay{2026y / January / 31});
    EXPECT_EQ(jan.cells.size(), 35u);
    EXPECT_TRUE(feb.cells[9].today);

    // A day with one open trade and one loss is tinted by its money; an open-only day is teal.
    std::vector<Trade> trades = {
        trade(100, std::nullopt, 1, Direction::long_trade, "2026-01-14T15:00:00Z"),
        trade(100, 90, 1, Direction::long_trade, "2026-01-13T15:00:00Z", "2026-01-14T16:00:00Z"),
        trade(100, std::nullopt, 1, Direction::long_trade, "2026-01-15T15:00:00Z"),
        trade(100, 110, 2, Direction::long_trade, "2026-01-20T15:00:00Z", "2026-01-21T16:00:00Z"),
        // Closed on the last day of the month late in the evening in New York: still January there.
        trade(100, 105, 1, Direction::long_trade, "2026-01-30T15:00:00Z", "2026-02-01T02:00:00Z"),
        trade(100, 120, 1, Direction::long_trade, "2026-02-03T15:00:00Z", "2026-02-04T15:00:00Z"),
    };
    const MonthView m = calendar_month(trades, 2026y / January, zone("America/New_York"), LocalDay{});
    const auto& d14 = m.days.at(LocalDay{2026y / January / 14});
    EXPECT_EQ(d14.trades.size(), 2u);
    EXPECT_EQ(d14.tint(), DayTint::loss);
    EXPECT_EQ(m.days.at(LocalDay{2026y / January / 15}).tint(), DayTint::open_only);
    EXPECT_EQ(m.days.at(LocalDay{2026y / January / 21}).tint(), DayTint::profit);
    ASSERT_TRUE(m.days.contains(LocalDay{2026y / January / 31}));
    EXPECT_EQ(m.totals.trades, 5);
    EXPECT_EQ(m.totals.trading_days, 4);
    EXPECT_NEAR(m.totals.total_pnl, -10 + 20 + 5, 1e-9);
    EXPECT_NEAR(m.totals.win_rate, 2 * 100.0 / 5, 1e-9);  // open ones count in the month's denominator
    EXPECT_NEAR(d14.win_rate(), 0, 1e-9);                  // but not in a day's
}

TEST(JournalSummary, SharesAveragesTotalPercentAndEquityRange) {
    std::vector<Trade> trades = {
        trade(100, 103, 10, Direction::long_trade, "2026-01-02T15:00:00Z"),
        trade(100, 99, 10, Direction::long_trade, "2026-01-01T15:00:00Z"),
        trade(100, std::nullopt, 10),
    };
    const SummaryCard s = summary_card(trades);
    EXPECT_NEAR(s.total_percent, 2.0, 1e-9);  // +3 % and -1 %: +2.0 %, a sum not a mean
    EXPECT_EQ(s.wins, 1);
    EXPECT_EQ(s.breakeven, 1);
    EXPECT_EQ(s.open, 1);
    EXPECT_NEAR(s.win_share, 50, 1e-9);
    EXPECT_NEAR(s.open_share, 100.0 / 3, 1e-9);
    // Equity in entry order: -10, then +30 -> 20; range from min(series, 0) to max(series, 0).
    ASSERT_EQ(s.equity.size(), 2u);
    EXPECT_NEAR(s.equity[0], -10, 1e-9);
    EXPECT_NEAR(s.equity[1], 20, 1e-9);
    EXPECT_NEAR(s.equity_low, -10, 1e-9);
    EXPECT_NEAR(s.equity_high, 20, 1e-9);
    EXPECT_NEAR(s.avg_win, 30, 1e-9);

    const ChartSeries c = chart_series(trades);
    EXPECT_EQ(c.equity_curve, s.equity);
    ASSERT_EQ(c.asset_distribution.size(), 1u);
    EXPECT_EQ(c.asset_distribution[0].count, 3);  // open trades included
    ASSERT_EQ(c.win_rate_by_strategy.size(), 1u);
    EXPECT_EQ(c.win_rate_by_strategy[0].name, "Untagged");
    EXPECT_EQ(c.win_rate_by_strategy[0].count, 2);
}

TEST(JournalStatistics, ProfitFactorWinsOnlyIsInfiniteAndFiltersKeepOrder) {
    struct Case {
        const char* name;
        std::vector<Trade> trades;
        double profit_factor;
        double win_rate;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"wins only", {trade(100, 110), trade(100, 105)}, inf, 100},
        {"no trades", {}, 0, 0},
        {"only breakeven", {trade(100, 100.5)}, 0, 0},
        {"mixed", {trade(100, 110), trade(100, 95)}, 2, 50},
        {"open only", {trade(100, std::nullopt)}, 0, 0},
    };
    for (const auto& c : cases) {
        const TradeStatistics s = trade_statistics(c.trades);
        EXPECT_EQ(s.profit_factor, c.profit_factor) << c.name;
        EXPECT_NEAR(s.win_rate, c.win_rate, 1e-9) << c.name;
    }
    EXPECT_TRUE(trade_statistics(cases[0].trades).profit_factor_infinite());
    EXPECT_EQ(format_ratio(inf, 2), "∞");

    // Best and worst are clamped at 0; a loss of 325 totals -325.
    const auto s = trade_statistics(std::vector<Trade>{trade(100, 96.75, 100), trade(100, std::nullopt)});
    EXPECT_EQ(s.total_trades, 1);
    EXPECT_NEAR(s.total_pnl, -325, 1e-9);
    EXPECT_EQ(s.best_trade, 0);
    EXPECT_NEAR(s.worst_trade, -3.25, 1e-9);

    // Filters: a rolling window, the asset type, the exact tag; the order kept.
    std::vector<Trade> all = {trade(1, std::nullopt), trade(2, std::nullopt), trade(3, std::nullopt)};
    all[0].entry_date = at("2026-03-01T12:00:00Z");
    all[1].entry_date = at("2026-02-20T12:00:00Z");
    all[1].strategy_tag = "Breakout";
    all[2].entry_date = at("2025-12-01T12:00:00Z");
    all[2].asset_type = "crypto";
    const Instant now = at("2026-03-02T11:00:00Z");
    const auto prices = [](const std::vector<Trade>& ts) {
        std::vector<double> p;
        for (const auto& t : ts) p.push_back(t.entry_price);
        return p;
    };
    EXPECT_EQ(prices(filter_trades(all, {.range = DateRange::today}, now)), std::vector<double>{1});
    EXPECT_EQ(prices(filter_trades(all, {.range = DateRange::month}, now)), (std::vector<double>{1, 2}));
    EXPECT_EQ(prices(filter_trades(all, {.range = DateRange::custom}, now)), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(prices(filter_trades(all, {.range = DateRange::custom, .asset_type = "crypto"}, now)),
              std::vector<double>{3});
    EXPECT_EQ(prices(filter_trades(all, {.range = DateRange::custom, .strategy_tag = "Breakout"}, now)),
              std::vector<double>{2});
    EXPECT_EQ(strategies(all), std::vector<std::string>{"Breakout"});
}

TEST(JournalPsychology, BestAndWorstStatesNeedTwoTradesUnlessMostFrequent) {
    // calm: 3 trades 1 win; greedy: 1 trade 1 win (single: never chosen); anxious: 2 trades 2 wins.
    std::vector<Trade> trades = {
        closed(5, 5, "calm"),   closed(-5, -5, "calm"),   closed(-5, -5, "calm"), closed(5, 5, "greedy"),
        closed(5, 5, "anxious"), closed(5, 5, "anxious"), trade(100, std::nullopt),
    };
    const EmotionalPsychology e = emotional_psychology(trades);
    EXPECT_EQ(e.closed, 6);
    ASSERT_EQ(e.states.size(), 3u);
    EXPECT_EQ(e.states[0].name, "calm");  // most trades first
    ASSERT_TRUE(e.best && e.worst);
    EXPECT_EQ(e.states[*e.best].name, "anxious");
    EXPECT_EQ(e.states[*e.worst].name, "calm");
    EXPECT_EQ(e.score, 50);  // calm 3 of 6
    EXPECT_EQ(e.best_vs_worst, 67);

    // The review's state during the trade comes first.
    Trade reviewed = closed(5, 5, "calm");
    reviewed.post_trade_review = PostTradeReview{.emotional_state_during = "impulsive"};
    EXPECT_EQ(emotional_state_of(reviewed), "impulsive");

    // A single most frequent state is both best and worst: no key insight.
    const auto one = emotional_psychology(std::vector<Trade>{closed(5, 5, "calm")});
    EXPECT_EQ(one.best, one.worst);
    EXPECT_FALSE(one.best_vs_worst);
}

TEST(JournalPsychology, MarketGroupsLeaveUnknownReadingsOut) {
    std::vector<Trade> trades;
    for (int i = 0; i < 3; ++i) trades.push_back(closed(5, 5, "calm", "risk-on", "low"));
    trades.push_back(closed(-5, -5, "calm", "risk-off", "high"));
    trades.push_back(closed(-5, -5, "calm", "risk-off", "high"));
    trades.push_back(closed(5, 5, "calm", "", ""));  // no reading at entry
    trades.back().direction = Direction::short_trade;
    const MarketPsychology m = market_psychology(trades);
    EXPECT_EQ(m.closed, 6);
    ASSERT_EQ(m.regimes.size(), 2u);
    EXPECT_EQ(m.regimes[0].count + m.regimes[1].count, 5);
    ASSERT_TRUE(m.best_regime && m.best_volatility);
    EXPECT_EQ(m.regimes[*m.best_regime].name, "risk-on");
    EXPECT_EQ(m.alignment, 50);  // three longs in risk-on of six closed
    struct Case {
        std::string regime, vol;
        ConditionsMatch want;
    };
    for (const auto& c : std::vector<Case>{{"risk-on", "low", ConditionsMatch::optimal},
                                           {"risk-on", "high", ConditionsMatch::regime_only},
                                           {"neutral", "low", ConditionsMatch::volatility_only},
                                           {"neutral", "extreme", ConditionsMatch::neither}})
        EXPECT_EQ(conditions_match(m, c.regime, c.vol), c.want) << c.regime << c.vol;
    EXPECT_FALSE(conditions_match(market_psychology(std::vector<Trade>(trades.begin(), trades.begin() + 4)),
                                  "risk-on", "low"));
}

TEST(JournalReview, RulesFireOnTheirThresholds) {
    // Seven closed trades: 3 wins (risk-on, low vol), 4 losses (anxious, discipline 1, no probability).
    std::vector<Trade> trades;
    for (int i = 0; i < 3; ++i) trades.push_back(closed(5, 50, "calm", "risk-on", "low"));
    for (int i = 0; i < 4; ++i) {
        Trade t = closed(-5, -10, "anxious", "risk-off", "high");
        t.discipline_score = 1;
        trades.push_back(t);
    }
    const auto r = review_insights(trades, trade_statistics(trades));
    const std::vector<Insight> want = {
        {InsightKind::strength, "Profit factor of 3.75 shows winners significantly outweigh losers."},
        {InsightKind::insight, "Best performance occurs during risk on regimes (100% win rate)."},
        {InsightKind::insight, "Highest success in low volatility environments."},
        {InsightKind::weakness,
         "100% of losses occurred with low discipline scores. Consider implementing stricter rules."},
        {InsightKind::weakness, "Emotional trading (anxiety/fear) contributed to 100% of losses."},
        {InsightKind::weakness, "100% of losses came from low-probability (<50%) setups. Be more selective."},
        {InsightKind::insight, "Trades taken while anxious have lowest win rate (0%). Consider a cooldown period."},
    };
    EXPECT_EQ(r.insights, want);
    EXPECT_EQ(r.summary, "Your highest expectancy trades occur during low volatility and risk on regimes. Focus on "
                         "these conditions for optimal results.");

    // Wins only: infinite profit factor fires rule 2 as "∞"; too few trades for the rest.
    std::vector<Trade> wins = {closed(5, 5), closed(6, 6)};
    const auto w = review_insights(wins, trade_statistics(wins));
    ASSERT_EQ(w.insights.size(), 2u);
    EXPECT_EQ(w.insights[1].text, "Profit factor of ∞ shows winners significantly outweigh losers.");
    EXPECT_FALSE(w.summary);
}

TEST(JournalChecklist, CompletionAndStatus) {
    struct Case {
        std::vector<ChecklistTick> items;
        int completion;
        ChecklistStatus status;
    };
    const std::vector<Case> cases = {
        {{}, 0, ChecklistStatus::almost_ready},
        {{{true, true}, {false, true}}, 100, ChecklistStatus::ready},
        {{{true, true}, {false, false}, {false, false}}, 33, ChecklistStatus::almost_ready},
        {{{true, false}, {false, true}}, 50, ChecklistStatus::critical_first},
        {{{false, true}, {false, true}}, 100, ChecklistStatus::ready},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checklist_completion(c.items), c.completion);
        EXPECT_EQ(checklist_status(c.items), c.status);
    }
}

TEST(JournalReview, PlanAgainstResultAndItsDeviations) {
    // Planned R 2, actual 1.2: -40 %, underperformed, discretionary exit before the target.
    Trade t = trade(100, 106, 10);
    t.pre_trade_plan = PreTradePlan{.planned_stop = 95, .planned_target1 = 110};
    apply_results(t);
    t.post_trade_review = PostTradeReview{.exit_reason = "discretionary", .followed_plan = "no"};
    const auto a = review_analysis(t);
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->planned_r, 2, 1e-9);
    EXPECT_NEAR(a->actual_r, 1.2, 1e-9);
    EXPECT_NEAR(a->deviation_percent, -40, 1e-9);
    EXPECT_FALSE(a->at_or_above_plan);
    EXPECT_EQ(a->deviations, (std::vector<std::string>{"Early discretionary exit", "Did not follow plan",
                                                       "Significantly underperformed planned R"}));
    // Planned R 0: no deviation percent.
    t.pre_trade_plan->planned_r_multiple = 0;
    EXPECT_EQ(review_analysis(t)->deviation_percent, 0);
    t.post_trade_review.reset();
    EXPECT_FALSE(review_analysis(t));
}
