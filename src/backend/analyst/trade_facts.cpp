/*
 * Turns a trade journal's JSON into summary figures. trade_facts orders the trade objects by entry
 * date and counts open and closed trades. It sums P&L and R, tracks the longest losing streak and
 * several kinds of loss, and feeds each closed trade into five Groups tallies, keyed by strategy,
 * emotion, timeframe, regime and direction. It then derives rates and averages and lets the
 * journal's own stats override win rate, profit factor and average R. best_group and worst_group
 * pick from those tallies, and facts_json renders everything as JSON with rounded numbers.
 */
#include "backend/analyst/trade_facts.hpp"

#include "base/json_fields.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace zv::backend::analyst {

namespace json = boost::json;

namespace {

// Scales, rounds half away from zero, then scales back: round_to(66.666, 1) gives 66.7, and
// round_to(12.3456, 2) gives 12.35.
double round_to(double v, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

// A missing or empty field gives the fallback, so an empty strategyTag is grouped under
// "Untagged".
std::string text_or(const json::value& t, std::string_view key, std::string_view fallback) {
    auto v = base::json_text(t, key);
    return v && !v->empty() ? *v : std::string(fallback);
}

/// Groups in order of first appearance, then sorted by count (stable), most first.
class Groups {
public:
    // The first time a name is seen, it takes the next position in groups_; index_ maps names to
    // positions, so groups_ stays in first-appearance order. Outcomes other than win and loss
    // still raise count and pnl.
    void add(const std::string& name, std::string_view outcome, double pnl) {
        auto it = index_.find(name);
        if (it == index_.end()) {
            it = index_.emplace(name, groups_.size()).first;
            groups_.push_back({.name = name});
        }
        auto& g = groups_[it->second];
        ++g.count;
        if (outcome == "win") ++g.wins;
        if (outcome == "loss") ++g.losses;
        g.pnl += pnl;
    }
    // Only callable on an rvalue, because it moves groups_ out. stable_sort keeps ties in
    // first-seen order, so counts A:2, B:3, C:2 come out as B, A, C.
    std::vector<GroupResult> sorted() && {
        std::stable_sort(groups_.begin(), groups_.end(),
                         [](const GroupResult& a, const GroupResult& b) { return a.count > b.count; });
        return std::move(groups_);
    }

private:
    std::vector<GroupResult> groups_;
    std::map<std::string, std::size_t> index_;
};

}  // namespace

TradeFacts trade_facts(const json::value& trades, const json::value& stats) {
    TradeFacts f;
    Groups strategy, emotion, timeframe, regime, direction;
    double gross_win = 0, gross_loss = 0, r_sum = 0;
    int streak = 0;
    if (trades.is_array()) {
        // The journal lists newest first; streaks are counted in entry order, so read by
        // entry date (ISO text sorts in time order).
        std::vector<const json::value*> ordered;
        // Entries that are not objects are dropped here, so they add to no count at all.
        for (const auto& t : trades.as_array())
            if (t.is_object()) ordered.push_back(&t);
        // Trades without an entryDate compare as empty text and sort first; stable_sort keeps
        // trades with equal dates in their journal order.
        std::stable_sort(ordered.begin(), ordered.end(), [](const json::value* a, const json::value* b) {
            return text_or(*a, "entryDate", "") < text_or(*b, "entryDate", "");
        });
        for (const auto* tp : ordered) {
            const auto& t = *tp;
            ++f.total;
            // A missing or empty outcome counts as open, and open trades add only to total and
            // open.
            const std::string outcome = text_or(t, "outcome", "open");
            if (outcome == "open") {
                ++f.open;
                continue;
            }
            ++f.closed;
            // A missing P&L or R counts as 0, so the trade still counts as closed and still weighs
            // in the averages.
            const double pnl = base::json_number(t, "pnlDollar", base::NumberText::accept).value_or(0);
            const double r = base::json_number(t, "rMultiple", base::NumberText::accept).value_or(0);
            f.total_pnl += pnl;
            r_sum += r;
            if (outcome == "win") {
                ++f.wins;
                gross_win += pnl;
                // A win or a breakeven resets the running streak, so losses L, L, W, L in entry
                // order give a longest streak of 2.
                streak = 0;
            } else if (outcome == "loss") {
                ++f.losses;
                gross_loss += std::abs(pnl);
                f.longest_losing_streak = std::max(f.longest_losing_streak, ++streak);
                // A missing discipline score defaults to 3, which does not count as low. A score
                // of 0 is excluded too, so only a nonzero score of at most 2 counts.
                const auto discipline = base::json_number(t, "disciplineScore", base::NumberText::accept).value_or(3);
                if (discipline != 0 && discipline <= 2) ++f.low_discipline_losses;
                const std::string state = text_or(t, "emotionalState", "neutral");
                if (state == "anxious" || state == "fearful") ++f.emotional_losses;
                // A missing probability defaults to 0, so such a loss counts as below 50.
                if (base::json_number(t, "probabilityAtEntry", base::NumberText::accept).value_or(0) < 50)
                    ++f.low_probability_losses;
            } else {
                ++f.breakeven;
                streak = 0;
            }
            // Only a planned stop above 0 counts as having a stop.
            if (const auto* plan = base::json_member(t, "preTradePlan"))
                if (base::json_number(*plan, "plannedStop", base::NumberText::accept).value_or(0) > 0)
                    ++f.closed_with_stop;
            if (const auto* review = base::json_member(t, "postTradeReview"))
                if (const auto followed = base::json_text(*review, "followedPlan")) {
                    ++f.reviewed;
                    if (*followed == "yes") ++f.followed_plan;
                }
            // Only closed trades reach the groups, each filed under a fallback label when its
            // field is missing or empty.
            strategy.add(text_or(t, "strategyTag", "Untagged"), outcome, pnl);
            emotion.add(text_or(t, "emotionalState", "neutral"), outcome, pnl);
            timeframe.add(text_or(t, "timeframe", "unspecified"), outcome, pnl);
            regime.add(text_or(t, "marketRegimeAtEntry", "neutral"), outcome, pnl);
            direction.add(text_or(t, "direction", "long"), outcome, pnl);
        }
    }
    // Win rate is a percentage of closed trades, so breakevens lower it: 3 wins, 1 loss and 1
    // breakeven give 60.
    f.win_rate = f.closed > 0 ? f.wins * 100.0 / f.closed : 0;
    f.avg_win = f.wins > 0 ? gross_win / f.wins : 0;
    f.avg_loss = f.losses > 0 ? gross_loss / f.losses : 0;
    // With no gross loss, profit factor is infinity when gross win is positive, and 0 otherwise.
    f.profit_factor =
        gross_loss > 0 ? gross_win / gross_loss : (gross_win > 0 ? std::numeric_limits<double>::infinity() : 0);
    f.avg_r = f.closed > 0 ? r_sum / f.closed : 0;
    // Expectancy is mean P&L per closed trade, with breakevens included in the divisor.
    f.expectancy = f.closed > 0 ? f.total_pnl / f.closed : 0;
    f.by_strategy = std::move(strategy).sorted();
    f.by_emotion = std::move(emotion).sorted();
    f.by_timeframe = std::move(timeframe).sorted();
    f.by_regime = std::move(regime).sorted();
    f.by_direction = std::move(direction).sorted();

    // The journal's own statistics, when given, are the headline figures.
    const auto win_rate = base::json_number(stats, "winRate", base::NumberText::accept);
    const auto profit_factor = base::json_number(stats, "profitFactor", base::NumberText::accept);
    if (win_rate) f.win_rate = *win_rate;
    if (profit_factor) f.profit_factor = *profit_factor;
    // A page that computed an infinite profit factor sends null (JSON has no infinity).
    else if (const auto* pf = base::json_member(stats, "profitFactor");
             pf && pf->is_null() && f.losses == 0 && f.wins > 0)
        f.profit_factor = std::numeric_limits<double>::infinity();
    // Records whether either headline figure came from the journal; avgRMultiple on its own does
    // not set it.
    f.stats_given = win_rate.has_value() || profit_factor.has_value();
    if (const auto avg_r = base::json_number(stats, "avgRMultiple", base::NumberText::accept)) f.avg_r = *avg_r;
    return f;
}

// Groups below min_count are skipped. Because the comparison is strict, the earlier group in the
// list wins on equal win rates, and nullptr means no group qualified.
const GroupResult* best_group(const std::vector<GroupResult>& groups, int min_count) {
    const GroupResult* best = nullptr;
    for (const auto& g : groups) {
        if (g.count < min_count) continue;
        if (!best || g.win_rate() > best->win_rate()) best = &g;
    }
    return best;
}

// Mirrors best_group: the earlier group in the list wins ties, and nullptr is returned when none
// reaches min_count.
const GroupResult* worst_group(const std::vector<GroupResult>& groups, int min_count) {
    const GroupResult* worst = nullptr;
    for (const auto& g : groups) {
        if (g.count < min_count) continue;
        if (!worst || g.win_rate() < worst->win_rate()) worst = &g;
    }
    return worst;
}

json::object facts_json(const TradeFacts& f) {
    // Each group becomes an object with its counts, its win rate to 1 decimal and its P&L to 2, in
    // the order sorted() left them.
    auto groups = [](const std::vector<GroupResult>& list) {
        json::array out;
        for (const auto& g : list)
            out.push_back({{"name", g.name},
                           {"trades", g.count},
                           {"wins", g.wins},
                           {"losses", g.losses},
                           {"winRate", round_to(g.win_rate(), 1)},
                           {"pnl", round_to(g.pnl, 2)}});
        return out;
    };
    // When profit_factor_infinite() holds, profit factor is written as the text "no losses",
    // because JSON has no infinity. Rates are rounded to 1 decimal, and money and ratios to 2.
    return {{"totalTrades", f.total},
            {"closedTrades", f.closed},
            {"openTrades", f.open},
            {"wins", f.wins},
            {"losses", f.losses},
            {"breakeven", f.breakeven},
            {"winRate", round_to(f.win_rate, 1)},
            {"profitFactor",
             f.profit_factor_infinite() ? json::value("no losses") : json::value(round_to(f.profit_factor, 2))},
            {"avgWin", round_to(f.avg_win, 2)},
            {"avgLoss", round_to(f.avg_loss, 2)},
            {"totalPnl", round_to(f.total_pnl, 2)},
            {"avgRMultiple", round_to(f.avg_r, 2)},
            {"expectancy", round_to(f.expectancy, 2)},
            {"longestLosingStreak", f.longest_losing_streak},
            {"lossesWithLowDiscipline", f.low_discipline_losses},
            {"lossesEnteredAnxiousOrFearful", f.emotional_losses},
            {"lossesBelow50PercentProbability", f.low_probability_losses},
            {"closedTradesWithPlannedStop", f.closed_with_stop},
            {"closedTradesFollowingPlan", f.followed_plan},
            {"closedTradesReviewed", f.reviewed},
            {"byStrategy", groups(f.by_strategy)},
            {"byEmotionalState", groups(f.by_emotion)},
            {"byTimeframe", groups(f.by_timeframe)},
            {"byMarketRegime", groups(f.by_regime)},
            {"byDirection", groups(f.by_direction)}};
}

}  // namespace zv::backend::analyst
