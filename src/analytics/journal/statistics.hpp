// The journal store's figures: the filters of the log and the trade statistics of the
// header and the analysis panels, plus the statistics sent with a checklist request.
//
//   auto shown = filter_trades(all, {.range = DateRange::month}, now);
//   TradeStatistics s = trade_statistics(shown);
//   if (s.profit_factor_infinite()) show("∞");
#pragma once

#include "analytics/journal/trade.hpp"

#include <limits>
#include <span>
#include <string>
#include <vector>

namespace zv::analytics::journal {

enum class DateRange { today, week, month, custom };

struct JournalFilters {
    DateRange range = DateRange::month;
    std::string asset_type = "all";    ///< "all" or an asset type
    std::string strategy_tag = "all";  ///< "all" (or empty) or a tag
};

/// The trades the filters keep, in the given order. `today`, `week` and `month` keep trades
/// entered no more than 1, 7 or 30 days of 24 hours before `now`; `custom` keeps every date.
[[nodiscard]] std::vector<Trade> filter_trades(std::span<const Trade> trades, const JournalFilters& filters,
                                               Instant now);
/// The same as positions into `trades` (no copies), for large lists.
[[nodiscard]] std::vector<std::size_t> filter_indices(std::span<const Trade> trades, const JournalFilters& filters,
                                                      Instant now);

/// The distinct non-empty strategy tags, in first-seen order.
[[nodiscard]] std::vector<std::string> strategies(std::span<const Trade> trades);

/// Over the closed trades (outcome not open); missing figures count as 0.
struct TradeStatistics {
    int total_trades = 0;  ///< closed trades
    int wins = 0, losses = 0, breakeven = 0;
    double win_rate = 0;  ///< percent
    double avg_r_multiple = 0;
    double expectancy = 0;  ///< money per closed trade
    double total_pnl = 0;
    double best_trade = 0;   ///< largest pnl percent, not below 0
    double worst_trade = 0;  ///< smallest pnl percent, not above 0
    /// Gross wins over gross losses; infinity with wins and no losses; 0 with neither.
    double profit_factor = 0;
    double plan_adherence_rate = 0;       ///< percent of reviewed closed trades that followed the plan
    double avg_confidence_accuracy = 0;   ///< percent of planned closed trades whose estimate agreed
    double avg_execution_quality = 0;     ///< mean grade points (A 5 ... F 1) of reviewed closed trades

    [[nodiscard]] bool profit_factor_infinite() const {
        return profit_factor == std::numeric_limits<double>::infinity();
    }
};

[[nodiscard]] TradeStatistics trade_statistics(std::span<const Trade> trades);

/// The statistics a checklist request carries (closed trades).
struct ChecklistStatistics {
    int total_trades = 0;
    double win_rate = 0;
    double avg_win = 0;        ///< mean pnl money of wins
    double avg_loss = 0;       ///< absolute mean pnl money of losses
    double profit_factor = 0;  ///< (avg win x wins) / (avg loss x losses) when avg loss > 0, else 0
    double best_trade = 0;     ///< largest pnl money
    double worst_trade = 0;    ///< smallest pnl money
    double avg_r_multiple = 0;
};

[[nodiscard]] ChecklistStatistics checklist_statistics(std::span<const Trade> trades);

/// Grade points: A 5, B 4, C 3, D 2, F 1, anything else 0.
[[nodiscard]] int grade_points(std::string_view grade);

}  // namespace zv::analytics::journal
