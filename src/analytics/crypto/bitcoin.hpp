// The bitcoin cards' readings: the liquidation flow of a pair (ratios, pressure, risk) and
// its hourly rows, the 4-year cycle (the fixed table of tops, bottoms, halvings and 50-week
// MA reclaims, the durations between them, the predicted next top and bottom, weekly rows
// with their 50-week mean and event flags, and where the cycle stands now), the Fear &
// Greed bands and the news sentiment tallies. Pure: times and dates are passed in.
//
//   LiquidationReading r = read_liquidations(state);                // r.risk_score, r.regime
//   std::vector<WeeklyRow> weeks = enrich_weekly(weekly_from_daily(days));
//   std::optional<CycleStatus> s = cycle_status(weeks, today);
#pragma once

#include "analytics/crypto/liquidations.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics::crypto {

// --- Liquidations ---

enum class LiquidationPressure { short_pressure, long_pressure };
enum class LiquidationRegime { high_risk, moderate, low_risk };

/// "short_pressure" / "long_pressure".
[[nodiscard]] std::string_view pressure_name(LiquidationPressure p);
/// "high_risk" / "moderate" / "low_risk".
[[nodiscard]] std::string_view regime_name(LiquidationRegime r);

struct LiquidationReading {
    double total = 0;        ///< USD, long + short
    double long_ratio = 0;   ///< percent of the total liquidated from longs
    double short_ratio = 0;  ///< 100 - long_ratio
    LiquidationPressure pressure = LiquidationPressure::long_pressure;
    double risk_score = 0;  ///< 0..100
    LiquidationRegime regime = LiquidationRegime::low_risk;
};

/// Ratios, pressure and risk of a liquidation state.
[[nodiscard]] LiquidationReading read_liquidations(const LiquidationState& state);

/// One hour of liquidations, in USD millions rounded to 1 decimal.
struct HourlyLiquidationRow {
    std::string time;  ///< "00:00" .. "23:00"
    double long_liq = 0;
    double short_liq = 0;
    double cum_long = 0;
    double cum_short = 0;
};

/// The local hour of day (0..23) of a time in ms since the epoch; nothing when it has none.
using LocalHourOf = std::function<std::optional<int>(std::int64_t ms)>;

/// The 24 hourly rows of the recent records, ordered by hour of day (00:00 first) with running
/// sums in that order. Records without a readable time (not after the epoch, or no local hour)
/// are left out.
[[nodiscard]] std::vector<HourlyLiquidationRow> hourly_liquidations(std::span<const LiquidationRecord> recent,
                                                                    const LocalHourOf& local_hour);

// --- The 4-year cycle ---

using Date = std::chrono::sys_days;

enum class CycleEventKind { top, bottom, halving, ma_reclaim };

struct CycleEvent {
    CycleEventKind kind;
    Date date;
    std::string_view label;
    double price = 0;  ///< tops and bottoms
    int block = 0;     ///< halvings
};

/// The fixed table: three tops, three bottoms, four halvings, three 50-week MA reclaims.
[[nodiscard]] std::span<const CycleEvent> cycle_events();

/// Whole days from `from` to `to` (negative when `to` is earlier).
[[nodiscard]] int days_between(Date from, Date to);

struct CycleDuration {
    Date from;
    Date to;
    int days = 0;
    std::string label;  ///< "2013→2015"
};

struct CycleDurations {
    std::vector<CycleDuration> top_to_bottom;     ///< each top to the first bottom after it
    std::vector<CycleDuration> bottom_to_top;     ///< each bottom to the first top after it
    std::vector<CycleDuration> top_to_top;        ///< consecutive tops
    std::vector<CycleDuration> bottom_to_bottom;  ///< consecutive bottoms
};

[[nodiscard]] CycleDurations cycle_durations();

struct CyclePrediction {
    Date top;                  ///< fixed: 2025-10-06
    std::string top_label;     ///< "Predicted Top ~Oct 2025"
    int avg_top_to_bottom = 0;  ///< rounded mean of the top-to-bottom days
    Date bottom;               ///< top + avg_top_to_bottom
    std::string bottom_label;  ///< "Predicted Bottom ~Oct 2026"
    int avg_halving_to_top = 0;  ///< days from the last halving to the predicted top
    int avg_bottom_to_top = 0;   ///< rounded mean of the bottom-to-top days
};

[[nodiscard]] CyclePrediction cycle_prediction();

/// The last cycle bottom (2022-11-21), from which the current cycle counts.
[[nodiscard]] Date last_cycle_bottom();
/// The last cycle top (2021-11-10).
[[nodiscard]] Date last_cycle_top();

/// One week of bitcoin prices.
struct WeeklyRow {
    Date date;
    std::int64_t timestamp = 0;  ///< ms since the epoch
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    std::optional<double> ma50;  ///< the 50-week mean close
    bool is_top = false;
    bool is_bottom = false;
    bool is_halving = false;
    bool is_ma_reclaim = false;
    std::string event_label;  ///< the event beside this week, empty when none
};

/// One day's price.
struct DailyPrice {
    Date date;  ///< the UTC day
    double price = 0;
};

/// Daily prices grouped into weeks that start on Sunday (UTC): open is the week's first
/// price, high the highest, low the lowest, close the last; weeks in time order. The days
/// are taken in the order given within each week.
[[nodiscard]] std::vector<WeeklyRow> weekly_from_daily(std::span<const DailyPrice> days);

/// The Sunday on or before `d`.
[[nodiscard]] Date week_start(Date d);

/// Adds the 50-week mean close (kept when a row has one; from row 49 on otherwise) and the
/// event flags: an event of a kind less than 7 days from a week's date sets its flag; the
/// label is that of a reclaim, else a halving, else a bottom, else a top. `events` is the
/// fixed table unless given.
[[nodiscard]] std::vector<WeeklyRow> enrich_weekly(std::vector<WeeklyRow> rows);
[[nodiscard]] std::vector<WeeklyRow> enrich_weekly(std::vector<WeeklyRow> rows, std::span<const CycleEvent> events);

enum class CyclePhase { accumulation, expansion, distribution, correction };
enum class CycleConfidence { high, medium, low };

[[nodiscard]] std::string_view phase_name(CyclePhase p);           ///< "Accumulation", ...
[[nodiscard]] std::string_view confidence_name(CycleConfidence c);  ///< "High", "Medium", "Low"

enum class Tone { green, yellow, red, blue, cyan, orange, muted };

struct CycleStatus {
    CyclePhase phase = CyclePhase::accumulation;
    CycleConfidence confidence = CycleConfidence::medium;
    std::string trend_status;  ///< "Above 50W MA", "Reclaiming 50W MA" or "Below 50W MA"
    int days_from_bottom = 0;
    double cycle_progress = 0;  ///< percent of the mean bottom-to-top run, at most 100
};

/// Where the cycle stands on `today`, read from the last week; nothing without weeks.
[[nodiscard]] std::optional<CycleStatus> cycle_status(std::span<const WeeklyRow> rows, Date today);

[[nodiscard]] Tone phase_tone(CyclePhase p);
[[nodiscard]] Tone confidence_tone(CycleConfidence c);
[[nodiscard]] Tone trend_tone(std::string_view trend_status);

// --- Fear & Greed ---

/// A Fear & Greed figure as an index value: rounded and held to 0..100.
[[nodiscard]] int fear_greed_value(double figure);

enum class FearGreedTrend { up, level, down };

struct FearGreedBand {
    std::string_view label;  ///< "Extreme Greed", "Greed", "Neutral", "Fear", "Extreme Fear"
    std::string_view colour;  ///< CSS colour
    FearGreedTrend trend = FearGreedTrend::level;
};

[[nodiscard]] FearGreedBand fear_greed_band(int value);

// --- News sentiment ---

enum class NewsSentiment { bullish, neutral, bearish };

[[nodiscard]] std::string_view news_sentiment_name(NewsSentiment s);  ///< "Bullish", "Neutral", "Bearish"
/// Bullish above 0.1, Bearish below -0.1, otherwise (and when absent) Neutral.
[[nodiscard]] NewsSentiment news_sentiment(std::optional<double> score);

struct NewsTally {
    std::string label;  ///< "No Data", or the mean's sentiment name
    double score = 0;   ///< the mean of the given sentiments
    int bullish = 0;
    int neutral = 0;
    int bearish = 0;
};

/// The overall sentiment of the items' scores and the counts per label.
[[nodiscard]] NewsTally news_tally(std::span<const std::optional<double>> scores);

}  // namespace zv::analytics::crypto
