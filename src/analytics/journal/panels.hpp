// The figures of the journal's analysis panels: the profit-and-loss calendar, the summary
// card, the chart series, the emotional and market psychology readings, the rule-based trade
// review, the pre-trade checklist's state and a trade's plan-versus-result analysis. Each
// function takes the trades it reads (the filtered log or every trade, as its panel says)
// and returns plain values; rendering is the page's.
//
//   MonthView m = calendar_month(all, 2026y / March, zone, today);
//   SummaryCard s = summary_card(filtered);
//   auto insights = review_insights(filtered, trade_statistics(filtered));
#pragma once

#include "analytics/journal/statistics.hpp"
#include "analytics/journal/time.hpp"
#include "analytics/journal/trade.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zv::analytics::journal {

// --- Calendar ---

enum class DayTint { none, open_only, profit, loss };

/// The trades of one local day.
struct CalendarDay {
    std::vector<std::size_t> trades;  ///< positions in the list given, in its order
    int wins = 0, losses = 0, breakeven = 0, open = 0;
    double total_pnl = 0;
    /// wins / (wins + losses + breakeven) x 100; 0 without closed trades.
    [[nodiscard]] double win_rate() const;
    /// Teal when it holds only open trades, else green when the money total is 0 or more.
    [[nodiscard]] DayTint tint() const;
};

/// Every day that holds trades, keyed by local day (see calendar_instant).
[[nodiscard]] std::map<LocalDay, CalendarDay> calendar_days(std::span<const Trade> trades, const UtcOffset& zone);

struct MonthCell {
    LocalDay date;
    bool in_month = false;
    bool today = false;
    const CalendarDay* day = nullptr;  ///< into MonthView::days; null without trades
};

struct MonthTotals {
    double total_pnl = 0;
    int trades = 0;  ///< open ones included
    double win_rate = 0;  ///< day wins over all the month's trades x 100
    int trading_days = 0;
};

/// One month of the calendar: whole weeks from the Sunday on or before the 1st to the
/// Saturday on or after the last day.
struct MonthView {
    std::chrono::year_month month;
    std::map<LocalDay, CalendarDay> days;  ///< the grid's days that hold trades
    std::vector<MonthCell> cells;          ///< rows of seven, Sunday first
    MonthTotals totals;
};

[[nodiscard]] MonthView calendar_month(std::span<const Trade> trades, std::chrono::year_month month,
                                       const UtcOffset& zone, LocalDay today);

// --- Groups (strategies, states, regimes, ...) ---

struct Group {
    std::string name;
    int count = 0, wins = 0, losses = 0;
    double pnl = 0;
    [[nodiscard]] double win_rate() const { return count ? wins * 100.0 / count : 0; }
    [[nodiscard]] double avg_pnl() const { return count ? pnl / count : 0; }
};

/// Starts from the first group and moves to another only when its win rate is higher (or
/// lower, for the worst) and it has at least two trades. Nothing for no groups.
[[nodiscard]] std::optional<std::size_t> best_of(const std::vector<Group>& groups);
[[nodiscard]] std::optional<std::size_t> worst_of(const std::vector<Group>& groups);

// --- P&L summary card (filtered list) ---

struct SummaryCard {
    int trades = 0, closed = 0, wins = 0, losses = 0, breakeven = 0, open = 0;
    double win_share = 0, loss_share = 0, wash_share = 0;  ///< percent of closed trades
    double open_share = 0;                                 ///< percent of all trades
    double avg_win = 0, avg_win_percent = 0;               ///< means over wins
    double avg_loss = 0, avg_loss_percent = 0;             ///< means over losses (negative)
    double total_pnl = 0;
    double total_percent = 0;  ///< sum of pnl percent over closed trades
    std::vector<double> equity;  ///< running money total of closed trades in entry order
    double equity_high = 0;      ///< max(series, 0)
    double equity_low = 0;       ///< min(series, 0)
};

[[nodiscard]] SummaryCard summary_card(std::span<const Trade> trades);

// --- Chart cards (filtered list) ---

struct ChartSeries {
    std::vector<double> equity_curve;           ///< y of trade 1, 2, ...: cumulative money
    std::vector<Group> win_rate_by_strategy;    ///< closed trades, first-seen order ("Untagged" for none)
    std::vector<Group> win_rate_by_timeframe;   ///< closed trades, first-seen order
    std::vector<Group> asset_distribution;      ///< every trade by asset type, first-seen order
};

[[nodiscard]] ChartSeries chart_series(std::span<const Trade> trades);

// --- Emotional psychology (closed trades of the filtered list) ---

struct EmotionalPsychology {
    int closed = 0;
    std::vector<Group> states;  ///< most trades first
    std::optional<std::size_t> best, worst;  ///< positions in `states`
    int score = 0;  ///< percent of closed trades in calm, disciplined or confident states
    /// The whole difference of the best and worst win rates, when they are different states.
    std::optional<int> best_vs_worst;
};

/// The state of a trade: the review's state during the trade, else the state at entry, else
/// neutral.
[[nodiscard]] std::string emotional_state_of(const Trade& t);
[[nodiscard]] EmotionalPsychology emotional_psychology(std::span<const Trade> trades);

// --- Market psychology (closed trades of the filtered list) ---

struct MarketPsychology {
    int closed = 0;
    std::vector<Group> regimes;       ///< known readings only, most trades first
    std::vector<Group> volatilities;  ///< known readings only, most trades first
    std::optional<std::size_t> best_regime, best_volatility;  ///< positions in the lists
    int alignment = 0;  ///< percent of closed trades long in risk-on or short in risk-off
};

[[nodiscard]] MarketPsychology market_psychology(std::span<const Trade> trades);

enum class ConditionsMatch { optimal, regime_only, volatility_only, neither };

/// How the current reading compares with the user's best conditions; nothing below five
/// closed trades or without both a best regime and a best volatility.
[[nodiscard]] std::optional<ConditionsMatch> conditions_match(const MarketPsychology& m, std::string_view regime,
                                                              std::string_view volatility);

// --- Trade review AI (rule based; closed trades of the filtered list) ---

enum class InsightKind { strength, weakness, insight };

struct Insight {
    InsightKind kind;
    std::string text;
    friend bool operator==(const Insight&, const Insight&) = default;
};

struct ReviewInsights {
    int closed = 0;
    std::vector<Insight> insights;
    /// With more than five closed trades: the closing sentence after "Summary:".
    std::optional<std::string> summary;
};

/// `stats` are the trade statistics of the same list.
[[nodiscard]] ReviewInsights review_insights(std::span<const Trade> trades, const TradeStatistics& stats);

/// "∞" for an infinite value, else the value with `decimals` decimals.
[[nodiscard]] std::string format_ratio(double value, int decimals);
/// The first hyphen as a space ("risk-on" -> "risk on").
[[nodiscard]] std::string first_hyphen_as_space(std::string_view text);

// --- Pre-trade checklist ---

struct ChecklistTick {
    bool critical = false;
    bool checked = false;
};

enum class ChecklistStatus { ready, almost_ready, critical_first };

/// round(checked / items x 100); 0 without items.
[[nodiscard]] int checklist_completion(std::span<const ChecklistTick> items);
/// Ready at 100 % with every critical item checked; almost ready with every critical item
/// checked (true when there are none); else critical items first.
[[nodiscard]] ChecklistStatus checklist_status(std::span<const ChecklistTick> items);

// --- Plan against result (one trade) ---

struct ReviewAnalysis {
    double planned_r = 0;
    double actual_r = 0;
    double deviation_percent = 0;  ///< (actual - planned) / |planned| x 100; 0 when planned is 0
    bool at_or_above_plan = true;  ///< actual - planned >= 0
    std::vector<std::string> deviations;
};

/// Only for a trade with both a plan and a review.
[[nodiscard]] std::optional<ReviewAnalysis> review_analysis(const Trade& t);

}  // namespace zv::analytics::journal
