// What a trader's journal says in figures: the statistics the trade coach and the pre-trade
// checklist are written from, computed from the trades of a request (records as the journal
// keeps them: outcome, pnlDollar, rMultiple, strategyTag, emotionalState, disciplineScore,
// ...). Where the request also gives the journal's own statistics, those headline figures
// are the ones quoted, so the coach repeats what the page shows.
//
//   TradeFacts f = trade_facts(body.at("trades"), body.at("stats"));
//   if (f.closed >= 3) text = fmt::format("Win rate {:.1f}%", f.win_rate);
#pragma once

#include <boost/json/fwd.hpp>

#include <limits>
#include <string>
#include <vector>

namespace zv::backend::analyst {

/// Results of the closed trades of one group (a strategy, an emotional state, ...).
struct GroupResult {
    std::string name;
    int count = 0;
    int wins = 0;
    int losses = 0;
    double pnl = 0;
    [[nodiscard]] double win_rate() const { return count > 0 ? wins * 100.0 / count : 0; }
};

struct TradeFacts {
    int total = 0;  ///< every trade given, open ones included
    int closed = 0, open = 0, wins = 0, losses = 0, breakeven = 0;
    double win_rate = 0;       ///< percent of closed trades
    double profit_factor = 0;  ///< gross wins over gross losses; infinity with wins and no losses
    double avg_win = 0;        ///< mean pnlDollar of wins
    double avg_loss = 0;       ///< absolute mean pnlDollar of losses
    double total_pnl = 0;
    double avg_r = 0;
    double expectancy = 0;  ///< money per closed trade
    int longest_losing_streak = 0;
    int low_discipline_losses = 0;   ///< losses with a discipline score of 2 or less
    int emotional_losses = 0;        ///< losses entered anxious or fearful
    int low_probability_losses = 0;  ///< losses with a probability estimate below 50 (missing = 0)
    int closed_with_stop = 0;        ///< closed trades whose plan had a stop
    int followed_plan = 0;           ///< closed trades reviewed as following the plan ("yes")
    int reviewed = 0;                ///< closed trades with a plan-adherence review
    std::vector<GroupResult> by_strategy, by_emotion, by_timeframe, by_regime, by_direction;  ///< most trades first
    bool stats_given = false;  ///< win rate and profit factor came from the request's statistics

    [[nodiscard]] bool profit_factor_infinite() const {
        return profit_factor == std::numeric_limits<double>::infinity();
    }
};

/// Facts of `trades` (a JSON list; anything else counts as none); headline win rate and
/// profit factor from `stats` when it holds them.
[[nodiscard]] TradeFacts trade_facts(const boost::json::value& trades, const boost::json::value& stats);

/// The group with the best win rate among groups of at least `min_count` trades (ties: the
/// larger group, then the first); null when none qualifies.
[[nodiscard]] const GroupResult* best_group(const std::vector<GroupResult>& groups, int min_count = 2);
[[nodiscard]] const GroupResult* worst_group(const std::vector<GroupResult>& groups, int min_count = 2);

/// The facts as JSON figures for a model.
[[nodiscard]] boost::json::object facts_json(const TradeFacts& f);

}  // namespace zv::backend::analyst
