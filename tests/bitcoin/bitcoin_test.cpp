// The bitcoin readings as tables of cases: liquidation risk, hourly rows, the cycle's
// durations, prediction, weekly rows and status, Fear & Greed bands and news tallies.
#include "analytics/crypto/bitcoin.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace zv::analytics::crypto;
using namespace std::chrono;

namespace {

Date ymd(int y, unsigned m, unsigned d) { return Date{year{y} / month{m} / day{d}}; }

// Milliseconds from the epoch to the start of d, plus whole hours. For example, ms_of(d, 23) +
// 1800000 is 23:30 on that day.
std::int64_t ms_of(Date d, int hour = 0) {
    return duration_cast<milliseconds>(d.time_since_epoch()).count() + hour * 3'600'000LL;
}

// total_24h is set to the sum of both sides, and `records` identical entries fill the recent list.
// In these cases only the count of entries bears on the risk score.
LiquidationState state(double longs, double shorts, std::size_t records) {
    LiquidationState s;
    s.long_24h = longs;
    s.short_24h = shorts;
    s.total_24h = longs + shorts;
    for (std::size_t i = 0; i < records; ++i) s.recent.push_back({.side = "SELL", .price = 1, .quantity = 1, .time = 1});
    return s;
}

// A flat week: open, high, low and close all equal close, and the timestamp matches the date. ma50
// stays empty unless given.
WeeklyRow week(Date d, double close, std::optional<double> ma50 = std::nullopt) {
    return {.date = d, .timestamp = ms_of(d), .open = close, .high = close, .low = close, .close = close, .ma50 = ma50};
}

}  // namespace

TEST(BitcoinLiquidations, ReadsRatiosPressureAndRisk) {
    struct Case {
        const char* what;
        double longs, shorts;
        std::size_t records;
        double long_ratio, short_ratio;
        LiquidationPressure pressure;
        double risk;
        LiquidationRegime regime;
    };
    // Each sum reads as five points per record (12 records give 60), plus 1.5 times the distance
    // of the long ratio from 50, plus the 24h total in tens of millions (40e6 gives 4).
    const Case cases[] = {
        // 60 + 37.5 + 4 is capped at 100.
        {"longs three times the shorts", 30e6, 10e6, 12, 75, 25, LiquidationPressure::long_pressure, 100,
         LiquidationRegime::high_risk},
        // Nothing at all reads as all shorts: 0 + 1.5 x 50 + 0.
        {"no liquidations", 0, 0, 0, 0, 100, LiquidationPressure::short_pressure, 75, LiquidationRegime::high_risk},
        // 10 + 0 + 0.2: balanced and small.
        {"balanced", 1e6, 1e6, 2, 50, 50, LiquidationPressure::long_pressure, 10.2, LiquidationRegime::low_risk},
        // 15 + 1.5 x 30 + 0.5 = 60.5.
        {"shorts ahead", 1e6, 4e6, 3, 20, 80, LiquidationPressure::short_pressure, 60.5, LiquidationRegime::moderate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = read_liquidations(state(c.longs, c.shorts, c.records));
        EXPECT_DOUBLE_EQ(r.long_ratio, c.long_ratio);
        EXPECT_DOUBLE_EQ(r.short_ratio, c.short_ratio);
        // An even split reads as long pressure, so a tie goes to the long side. No liquidations at
        // all give a 0/100 split and short pressure.
        EXPECT_EQ(r.pressure, c.pressure);
        EXPECT_NEAR(r.risk_score, c.risk, 1e-9);
        // In these cases a score of 10.2 is low risk, 60.5 is moderate, and 75 and the capped 100
        // are high.
        EXPECT_EQ(r.regime, c.regime);
    }
    EXPECT_EQ(pressure_name(LiquidationPressure::short_pressure), "short_pressure");
    EXPECT_EQ(regime_name(LiquidationRegime::moderate), "moderate");
}

TEST(BitcoinLiquidations, HourlyRowsGoByHourOfDayWithRunningSums) {
    // Local time is two hours ahead of UTC here; a record at 23:30 UTC belongs to 01:00.
    const LocalHourOf local = [](std::int64_t ms) -> std::optional<int> {
        // Whole hours since the epoch, plus two, modulo 24. A record at 23:30 UTC on the 14th
        // gives (24n + 23 + 2) % 24 = 1.
        return static_cast<int>(((ms / 3'600'000) + 2) % 24);
    };
    const Date d = ymd(2026, 12, 14);
    // SELL records go to long_liq and BUY records to short_liq, in millions at one decimal: 2.26e6
    // shows as 2.3 and 1.04e6 as 1.0.
    const std::vector<LiquidationRecord> recent = {
        {.side = "SELL", .time = ms_of(d, 23) + 1'800'000, .usd_value = 2.26e6},  // 01:00
        {.side = "BUY", .time = ms_of(d, 23) + 60'000, .usd_value = 0.5e6},        // 01:00
        {.side = "SELL", .time = ms_of(d, 10), .usd_value = 1.04e6},              // 12:00
        {.side = "BUY", .time = ms_of(d, 21), .usd_value = 3e6},                  // 23:00
        {.side = "SELL", .time = 0, .usd_value = 9e6},                            // no readable time
        {.side = "SELL", .time = -5, .usd_value = 9e6},                           // no readable time
    };
    const auto rows = hourly_liquidations(recent, local);
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows[0].time, "00:00");
    EXPECT_EQ(rows[23].time, "23:00");
    struct Expect {
        std::size_t hour;
        double long_liq, short_liq, cum_long, cum_short;
    };
    // Running sums carry through empty hours, so hour 11 still shows 2.3 and 0.5. Hour 23 ends at
    // 2.3 + 1.0 = 3.3 long and 0.5 + 3.0 = 3.5 short. The records at time 0 and -5 add nothing.
    for (const Expect& e : {Expect{0, 0, 0, 0, 0}, Expect{1, 2.3, 0.5, 2.3, 0.5}, Expect{11, 0, 0, 2.3, 0.5},
                            Expect{12, 1.0, 0, 3.3, 0.5}, Expect{23, 0, 3.0, 3.3, 3.5}}) {
        SCOPED_TRACE(rows[e.hour].time);
        EXPECT_DOUBLE_EQ(rows[e.hour].long_liq, e.long_liq);
        EXPECT_DOUBLE_EQ(rows[e.hour].short_liq, e.short_liq);
        EXPECT_DOUBLE_EQ(rows[e.hour].cum_long, e.cum_long);
        EXPECT_DOUBLE_EQ(rows[e.hour].cum_short, e.cum_short);
    }
    // A time the zone cannot place counts nowhere either.
    const auto none = hourly_liquidations(recent, [](std::int64_t) -> std::optional<int> { return std::nullopt; });
    // With every time rejected, no amount reaches any hour, so the last running sum is still zero.
    EXPECT_DOUBLE_EQ(none.back().cum_long, 0);
    // Without records: 24 zero rows.
    const auto empty = hourly_liquidations({}, local);
    ASSERT_EQ(empty.size(), 24u);
    EXPECT_DOUBLE_EQ(empty.back().cum_short, 0);
}

TEST(BitcoinCycle, DurationsAndPredictionComeFromTheEventTable) {
    // Each list holds the day gaps between successive events of one pair of kinds in the built-in
    // event table, labelled by the years they join.
    const auto d = cycle_durations();
    const auto days = [](const std::vector<CycleDuration>& list) {
        std::vector<int> out;
        for (const auto& x : list) out.push_back(x.days);
        return out;
    };
    EXPECT_EQ(days(d.top_to_bottom), (std::vector<int>{409, 363, 376}));
    EXPECT_EQ(days(d.bottom_to_top), (std::vector<int>{1068, 1061}));
    EXPECT_EQ(days(d.top_to_top), (std::vector<int>{1477, 1424}));
    EXPECT_EQ(days(d.bottom_to_bottom), (std::vector<int>{1431, 1437}));
    EXPECT_EQ(d.top_to_bottom[0].label, "2013→2015");
    EXPECT_EQ(d.bottom_to_top[1].label, "2018→2021");

    const auto p = cycle_prediction();
    // Averages are rounded to whole days: (409 + 363 + 376) / 3 = 382.67 gives 383, and (1068 +
    // 1061) / 2 = 1064.5 gives 1065.
    EXPECT_EQ(p.avg_top_to_bottom, 383);
    EXPECT_EQ(p.avg_halving_to_top, 534);
    EXPECT_EQ(p.avg_bottom_to_top, 1065);
    EXPECT_EQ(p.bottom, ymd(2026, 10, 24));
    EXPECT_EQ(p.top_label, "Predicted Top ~Oct 2025");
    EXPECT_EQ(p.bottom_label, "Predicted Bottom ~Oct 2026");
    EXPECT_EQ(cycle_events().size(), 13u);
}

TEST(BitcoinCycle, StatusReadsTheLastWeekAgainstItsMean) {
    const Date bottom = ymd(2022, 11, 21);
    struct Case {
        const char* what;
        double close;
        std::optional<double> ma50;
        int days_from_bottom;
        const char* trend;
        double progress;
        CyclePhase phase;
        CycleConfidence confidence;
    };
    // Progress is the days since the bottom divided by the 1065-day mean bottom-to-top run, as a
    // percent, and it is capped at 100 once past that run. For example, 400 days give 37.56 and
    // 1200 days give 100.
    const Case cases[] = {
        {"above the mean, early", 102, 100, 100, "Above 50W MA", 100.0 / 1065 * 100, CyclePhase::accumulation,
         CycleConfidence::high},
        {"within 2 % below the mean", 99, 100, 100, "Reclaiming 50W MA", 100.0 / 1065 * 100, CyclePhase::accumulation,
         CycleConfidence::medium},
        {"below the mean", 97, 100, 400, "Below 50W MA", 400.0 / 1065 * 100, CyclePhase::expansion,
         CycleConfidence::low},
        {"no mean yet", 97, std::nullopt, 400, "Below 50W MA", 400.0 / 1065 * 100, CyclePhase::expansion,
         CycleConfidence::low},
        {"800 days on", 102, 100, 800, "Above 50W MA", 800.0 / 1065 * 100, CyclePhase::distribution,
         CycleConfidence::medium},
        {"past the mean run, below", 97, 100, 1200, "Below 50W MA", 100, CyclePhase::correction,
         CycleConfidence::high},
        {"past the mean run, above", 102, 100, 1200, "Above 50W MA", 100, CyclePhase::correction,
         CycleConfidence::low},
    };
    // The trend compares the last close with its mean. Above the mean reads Above. Up to 2 % below
    // (99 against 100) reads Reclaiming. Further below, or with no mean at all, reads Below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the last row decides the trend. The first row, with close 1 and no mean, would read
        // Below if it were the one used.
        const std::vector<WeeklyRow> rows = {week(ymd(2020, 1, 5), 1), week(ymd(2020, 1, 12), c.close, c.ma50)};
        // The date passed in sets days_from_bottom, counted from 2022-11-21.
        const auto s = cycle_status(rows, bottom + days{c.days_from_bottom});
        ASSERT_TRUE(s);
        EXPECT_EQ(s->trend_status, c.trend);
        EXPECT_EQ(s->days_from_bottom, c.days_from_bottom);
        EXPECT_NEAR(s->cycle_progress, c.progress, 1e-9);
        EXPECT_EQ(s->phase, c.phase);
        // By days, the phase runs: 100 accumulation, 400 expansion, 800 distribution, 1200
        // correction. Confidence pairs phase with trend: accumulation above is high and reclaiming
        // medium, expansion below low, distribution above medium, correction below high and
        // correction above low.
        EXPECT_EQ(s->confidence, c.confidence);
    }
    // 800 days reads 75.1 % at one decimal.
    const std::vector<WeeklyRow> one = {week(ymd(2025, 1, 5), 1)};
    // 800 / 1065 × 100 = 75.117, which rounds to 75.1.
    EXPECT_EQ(std::round(cycle_status(one, bottom + days{800})->cycle_progress * 10) / 10, 75.1);
    EXPECT_FALSE(cycle_status({}, bottom));
    EXPECT_EQ(trend_tone("Reclaiming 50W MA"), Tone::yellow);
    EXPECT_EQ(phase_tone(CyclePhase::accumulation), Tone::blue);
}

TEST(BitcoinCycle, DaysGroupIntoUtcWeeksStartingOnSunday) {
    // 2024-01-06 is a Saturday, 2024-01-07 a Sunday.
    const std::vector<DailyPrice> days_in = {
        {ymd(2024, 1, 2), 10}, {ymd(2024, 1, 3), 14}, {ymd(2024, 1, 5), 8}, {ymd(2024, 1, 6), 11},
        {ymd(2024, 1, 7), 12}, {ymd(2024, 1, 9), 15}, {ymd(2023, 12, 31), 9},
    };
    // Each day belongs to the week of the Sunday on or before it. Within a week, open is the first
    // day in input order and close the last, not the earliest and latest dates.
    const auto weeks = weekly_from_daily(days_in);
    ASSERT_EQ(weeks.size(), 2u);
    EXPECT_EQ(weeks[0].date, ymd(2023, 12, 31));
    EXPECT_EQ(weeks[0].timestamp, ms_of(ymd(2023, 12, 31)));
    // The first week: its days in the order given (the Sunday came last).
    EXPECT_DOUBLE_EQ(weeks[0].open, 10);
    EXPECT_DOUBLE_EQ(weeks[0].high, 14);
    EXPECT_DOUBLE_EQ(weeks[0].low, 8);
    // The close is 9 because the Sunday 2023-12-31 came last in the input, even though it is the
    // earliest date of its week.
    EXPECT_DOUBLE_EQ(weeks[0].close, 9);
    EXPECT_EQ(weeks[1].date, ymd(2024, 1, 7));
    EXPECT_DOUBLE_EQ(weeks[1].open, 12);
    EXPECT_DOUBLE_EQ(weeks[1].close, 15);
    EXPECT_EQ(week_start(ymd(2024, 1, 7)), ymd(2024, 1, 7));
    // A Saturday maps back six days to the Sunday before it, and a Sunday maps to itself.
    EXPECT_EQ(week_start(ymd(2024, 1, 6)), ymd(2023, 12, 31));
}

TEST(BitcoinCycle, EnrichmentAddsTheMeanAndTheEventsByPrecedence) {
    // 2015-10-25 is both a reclaim and (made up here) near nothing else; a week near the 2015
    // bottom and the 2016 halving are plain; 2012-11-25 is 3 days before the 2012 halving.
    std::vector<WeeklyRow> rows;
    Date d = ymd(2012, 11, 25);
    // Sixty weekly rows from 2012-11-25, with closes 100, 101, … 159.
    for (int i = 0; i < 60; ++i, d += days{7}) rows.push_back(week(d, 100 + i));
    rows[55].ma50 = 1.0;  // a given mean is kept
    const auto out = enrich_weekly(rows);
    // The mean needs 50 closes, so row 48 (the 49th row) has none. Row 50 drops 100 and adds 150,
    // which moves the mean up by one to 125.5.
    EXPECT_FALSE(out[48].ma50);
    ASSERT_TRUE(out[49].ma50);
    EXPECT_DOUBLE_EQ(*out[49].ma50, 124.5);  // mean of 100..149
    EXPECT_DOUBLE_EQ(*out[50].ma50, 125.5);
    EXPECT_DOUBLE_EQ(*out[55].ma50, 1.0);
    EXPECT_TRUE(out[0].is_halving);
    EXPECT_EQ(out[0].event_label, "Halving 2012");
    // 53 × 7 = 371 days after 2012-11-25.
    EXPECT_TRUE(out[53].is_top);  // 2013-12-01
    EXPECT_EQ(out[53].event_label, "Cycle Top 2013");
    EXPECT_EQ(out[10].event_label, "");

    // Each kind of the table on its own.
    struct Case {
        Date date;
        const char* label;
        bool top, bottom, halving, reclaim;
    };
    const Case cases[] = {
        {ymd(2023, 1, 15), "50W MA Reclaim", false, false, false, true},
        {ymd(2024, 4, 21), "Halving 2024", false, false, true, false},
        {ymd(2022, 11, 20), "Cycle Bottom 2022", false, true, false, false},
        {ymd(2021, 11, 14), "Cycle Top 2021", true, false, false, false},
        {ymd(2021, 11, 17), "", false, false, false, false},  // exactly 7 days after the top
    };
    // An event counts when it lies less than seven days from the row's date. 2021-11-14 picks up
    // the top, while a row exactly seven days away gets nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // With one argument, enrich_weekly matches rows against its built-in event table.
        const auto r = enrich_weekly({week(c.date, 1)});
        EXPECT_EQ(r[0].event_label, c.label);
        EXPECT_EQ(r[0].is_top, c.top);
        EXPECT_EQ(r[0].is_bottom, c.bottom);
        EXPECT_EQ(r[0].is_halving, c.halving);
        EXPECT_EQ(r[0].is_ma_reclaim, c.reclaim);
    }

    // Precedence, with events of every kind near one week: reclaim, then halving, bottom, top.
    const Date w = ymd(2030, 6, 2);
    std::vector<CycleEvent> near = {{CycleEventKind::top, w + days{2}, "T"},
                                    {CycleEventKind::bottom, w - days{3}, "B"},
                                    {CycleEventKind::halving, w + days{6}, "H"},
                                    {CycleEventKind::ma_reclaim, w - days{6}, "R"}};
    const char* expected[] = {"R", "H", "B", "T"};
    // Each round pops the last event, so the label falls to the next kind in precedence. The top
    // event is never popped before the loop ends.
    for (const char* label : expected) {
        SCOPED_TRACE(label);
        const auto r = enrich_weekly({week(w, 1)}, near);
        EXPECT_EQ(r[0].event_label, label);
        EXPECT_TRUE(r[0].is_top);  // every flag of a kind still near stays set
        near.pop_back();
    }
}

TEST(BitcoinSentiment, FearAndGreedBandsAndHeldValues) {
    struct Case {
        double figure;
        int value;
        const char* label;
        FearGreedTrend trend;
    };
    const Case cases[] = {
        {45, 45, "Neutral", FearGreedTrend::level},     {44, 44, "Fear", FearGreedTrend::down},
        {75, 75, "Extreme Greed", FearGreedTrend::up},   {74.6, 75, "Extreme Greed", FearGreedTrend::up},
        {60, 60, "Greed", FearGreedTrend::up},           {59, 59, "Neutral", FearGreedTrend::level},
        {30, 30, "Fear", FearGreedTrend::down},          {29, 29, "Extreme Fear", FearGreedTrend::down},
        {140, 100, "Extreme Greed", FearGreedTrend::up}, {-3, 0, "Extreme Fear", FearGreedTrend::down},
        {NAN, 0, "Extreme Fear", FearGreedTrend::down},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.figure);
        // The figure is rounded and clamped to 0..100, and NaN reads as 0. For example, 74.6 gives
        // 75, 140 gives 100 and -3 gives 0.
        const int v = fear_greed_value(c.figure);
        EXPECT_EQ(v, c.value);
        // The bands are: 75 and up Extreme Greed, 60–74 Greed, 45–59 Neutral, 30–44 Fear, below 30
        // Extreme Fear. The trend is up for the greed bands, level for Neutral and down for the
        // fear bands.
        EXPECT_EQ(fear_greed_band(v).label, c.label);
        EXPECT_EQ(fear_greed_band(v).trend, c.trend);
    }
}

TEST(BitcoinNews, LabelsOverallAndCounts) {
    struct Case {
        const char* what;
        std::vector<std::optional<double>> scores;
        const char* label;
        double score;
        int bullish, neutral, bearish;
    };
    const Case cases[] = {
        {"no items", {}, "No Data", 0, 0, 0, 0},
        {"no sentiments", {std::nullopt, std::nullopt}, "Neutral", 0, 0, 2, 0},
        {"mixed, mean within the neutral band", {0.5, -0.3, 0.05, std::nullopt}, "Neutral", 0.25 / 3, 1, 2, 1},
        {"bullish mean", {0.5, 0.2}, "Bullish", 0.35, 2, 0, 0},
        {"bearish mean", {-0.5, 0.2}, "Bearish", -0.15, 1, 0, 1},
        {"edges are neutral", {0.1, -0.1}, "Neutral", 0, 0, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Missing scores count as neutral but stay out of the mean. For the mixed case, (0.5 − 0.3
        // + 0.05) / 3 = 0.0833, which is inside the neutral band.
        const auto t = news_tally(c.scores);
        EXPECT_EQ(t.label, c.label);
        // An empty list reads No Data, while a list of only missing scores reads Neutral with
        // score 0.
        EXPECT_NEAR(t.score, c.score, 1e-12);
        EXPECT_EQ(t.bullish, c.bullish);
        EXPECT_EQ(t.neutral, c.neutral);
        EXPECT_EQ(t.bearish, c.bearish);
    }
    // Exactly 0.1 and -0.1 stay neutral, so the bullish side starts above 0.1, and 0.11 is already
    // Bullish.
    EXPECT_EQ(news_sentiment_name(news_sentiment(0.11)), "Bullish");
    EXPECT_EQ(news_sentiment_name(news_sentiment(std::nullopt)), "Neutral");
}
