/*
 * Turns a list of trades into the figures of the journal's panels: per-day tallies for the
 * calendar, counts and means for the summary card, grouped win rates for the charts and psychology
 * panels, rule-based review sentences, checklist state and a plan-versus-result check. Most panels
 * build named Group tallies through group_for and count_in, in first-seen order; most_first may
 * then reorder them by count before best_of, worst_of or extreme pick one by win rate. Calendar
 * results hold positions in the span given, not copies of trades. MonthView cells point into that
 * same view's days map, so a copied MonthView still points into the original's map.
 */
#include "analytics/journal/panels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zv::analytics::journal {

namespace {

using namespace std::chrono;

// Lowest count a group needs to replace the current pick in pick, and to be eligible at all as the
// worst emotion in review_insights.
constexpr int min_group_trades = 2;
// conditions_match needs at least five closed trades, while review_insights needs more than five,
// so six.
constexpr int min_trades_for_patterns = 5;  // "more than five" rules and the conditions box
// Loss-share weaknesses need more than three losses, so at least four.
constexpr int min_losses_for_patterns = 3;
constexpr double strong_win_rate = 55;
constexpr double strong_profit_factor = 1.5;
// Discipline scores at or below this count as low.
constexpr double low_discipline_score = 2;
// A missing probability_at_entry reads as 0, so it counts as low.
constexpr double low_probability = 50;
// Each share is compared with a strict greater-than, so exactly 30% does not trigger.
constexpr double loss_share_discipline = 30, loss_share_emotion = 30, loss_share_probability = 40;
constexpr double underperformance_percent = -30;

// std::lround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int whole(double v) { return static_cast<int>(std::lround(v)); }

// For example, fixed(62.5, 1) gives "62.5" and fixed(1.5, 2) gives "1.50".
std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Adds a closed (or, with `count_open`, any) trade to the group named `name`, made on first use.
Group& group_for(std::vector<Group>& groups, const std::string& name) {
    // Exact name match by linear search. The returned reference is invalidated by the next
    // push_back on the same vector, so callers must count into it before asking for another group.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == name; });
    if (it != groups.end()) return *it;
    groups.push_back(Group{.name = name});
    return groups.back();
}

// Count grows for every outcome, but wins and losses only for their own outcome. Breakeven and
// open trades therefore lower Group::win_rate.
void count_in(Group& g, const Trade& t) {
    ++g.count;
    if (t.outcome == Outcome::win) ++g.wins;
    if (t.outcome == Outcome::loss) ++g.losses;
    g.pnl += t.pnl_dollar.value_or(0);
}

void most_first(std::vector<Group>& groups) {
    // Stable, so groups with equal counts keep first-seen order, which decides ties in pick.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.count > b.count; });
}

// Group 0 is the starting pick even when it has one trade; a later group replaces it only with a
// strictly better rate and two or more trades. Example: A (1 trade, 100%) and B (3 trades, 67%):
// best_of gives A, and worst_of gives B.
template <class Better>
std::optional<std::size_t> pick(const std::vector<Group>& groups, Better better) {
    if (groups.empty()) return std::nullopt;
    std::size_t chosen = 0;
    for (std::size_t i = 1; i < groups.size(); ++i)
        if (groups[i].count >= min_group_trades && better(groups[i].win_rate(), groups[chosen].win_rate()))
            chosen = i;
    return chosen;
}

}  // namespace

// --- Calendar ---

double CalendarDay::win_rate() const {
    // Open trades are left out of the divisor. Two wins, one loss and one breakeven give 50.
    const int decided = wins + losses + breakeven;
    return decided ? wins * 100.0 / decided : 0;
}

DayTint CalendarDay::tint() const {
    if (trades.empty()) return DayTint::none;
    // A day whose trades are all open; otherwise the money total decides, and a total of exactly 0
    // tints as profit.
    if (open == static_cast<int>(trades.size())) return DayTint::open_only;
    return total_pnl >= 0 ? DayTint::profit : DayTint::loss;
}

namespace {

void add_to_day(CalendarDay& d, const Trade& t, std::size_t index) {
    // Records the trade's position in the caller's span.
    d.trades.push_back(index);
    switch (t.outcome) {
        case Outcome::win:
            ++d.wins;
            break;
        case Outcome::loss:
            ++d.losses;
            break;
        case Outcome::breakeven:
            ++d.breakeven;
            break;
        case Outcome::open:
            ++d.open;
            break;
    }
    // Open trades with a dollar P&L also move the day's total.
    d.total_pnl += t.pnl_dollar.value_or(0);
}

}  // namespace

std::map<LocalDay, CalendarDay> calendar_days(std::span<const Trade> trades, const UtcOffset& zone) {
    std::map<LocalDay, CalendarDay> days;
    for (std::size_t i = 0; i < trades.size(); ++i)
        add_to_day(days[local_day(calendar_instant(trades[i]), zone)], trades[i], i);
    return days;
}

MonthView calendar_month(std::span<const Trade> trades, year_month month, const UtcOffset& zone, LocalDay today) {
    MonthView view{.month = month};
    // 1. The grid: from the Sunday on or before the 1st to the Saturday on or after the last day.
    const sys_days first{month / day{1}};
    const sys_days final_day{month / std::chrono::last};
    // Weekday subtraction wraps modulo seven: a 1st on a Wednesday gives three days back, and a
    // 1st on a Sunday gives none.
    const sys_days start = first - (weekday{first} - Sunday);
    // A last day on a Tuesday adds four days; one on a Saturday adds none.
    const sys_days end = final_day + (Saturday - weekday{final_day});
    // 2. The days of the grid that hold trades.
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const sys_days d{local_day(calendar_instant(trades[i]), zone)};
        // Trades in the grid's leading and trailing days of neighbouring months are kept so those
        // cells show them. The totals below leave them out.
        if (d < start || d > end) continue;
        add_to_day(view.days[LocalDay{d}], trades[i], i);
    }
    // 3. The cells.
    for (sys_days d = start; d <= end; d += days{1}) {
        const LocalDay ymd{d};
        // The days map is complete before any pointer is taken, and std::map insertion would not
        // move nodes anyway.
        auto it = view.days.find(ymd);
        view.cells.push_back(MonthCell{.date = ymd,
                                       .in_month = ymd.year() / ymd.month() == month,
                                       .today = ymd == today,
                                       .day = it == view.days.end() ? nullptr : &it->second});
    }
    // 4. Month totals over the days of the month itself.
    int wins = 0;
    for (const auto& [date, day] : view.days) {
        if (date.year() / date.month() != month) continue;
        view.totals.total_pnl += day.total_pnl;
        view.totals.trades += static_cast<int>(day.trades.size());
        wins += day.wins;
        ++view.totals.trading_days;
    }
    // Unlike CalendarDay::win_rate, this divides by all trades, open ones included. Three wins,
    // one loss and two open give 50, where a per-day rate would give 75.
    view.totals.win_rate = view.totals.trades ? wins * 100.0 / view.totals.trades : 0;
    return view;
}

// --- Groups ---

std::optional<std::size_t> best_of(const std::vector<Group>& groups) {
    return pick(groups, [](double a, double b) { return a > b; });
}

std::optional<std::size_t> worst_of(const std::vector<Group>& groups) {
    return pick(groups, [](double a, double b) { return a < b; });
}

// --- Summary card ---

SummaryCard summary_card(std::span<const Trade> trades) {
    SummaryCard s;
    // Counts every trade; the shares, averages and equity below use only closed ones.
    s.trades = static_cast<int>(trades.size());
    double win_percent = 0, loss_percent = 0;
    std::vector<const Trade*> closed;
    for (const auto& t : trades) {
        if (!t.closed()) {
            ++s.open;
            continue;
        }
        closed.push_back(&t);
        const double money = t.pnl_dollar.value_or(0), percent = t.pnl_percent.value_or(0);
        s.total_pnl += money;
        s.total_percent += percent;
        if (t.outcome == Outcome::win) {
            ++s.wins;
            s.avg_win += money;
            win_percent += percent;
        } else if (t.outcome == Outcome::loss) {
            ++s.losses;
            s.avg_loss += money;
            loss_percent += percent;
        } else {
            // Any closed trade that is neither a win nor a loss lands here.
            ++s.breakeven;
        }
    }
    s.closed = static_cast<int>(closed.size());
    // With no closed trades the three shares stay 0.
    if (s.closed) {
        s.win_share = s.wins * 100.0 / s.closed;
        s.loss_share = s.losses * 100.0 / s.closed;
        s.wash_share = s.breakeven * 100.0 / s.closed;
    }
    if (s.trades) s.open_share = s.open * 100.0 / s.trades;
    // The loop summed into avg_win and avg_loss; dividing here turns those sums into means.
    if (s.wins) {
        s.avg_win /= s.wins;
        s.avg_win_percent = win_percent / s.wins;
    }
    if (s.losses) {
        s.avg_loss /= s.losses;
        s.avg_loss_percent = loss_percent / s.losses;
    }
    // The equity series: closed trades in entry order, running money total.
    std::stable_sort(closed.begin(), closed.end(),
                     [](const Trade* a, const Trade* b) { return a->entry_date < b->entry_date; });
    double running = 0;
    s.equity.reserve(closed.size());
    for (const Trade* t : closed) {
        running += t->pnl_dollar.value_or(0);
        s.equity.push_back(running);
        s.equity_high = std::max(s.equity_high, running);
        s.equity_low = std::min(s.equity_low, running);
    }
    return s;
}

// --- Charts ---

ChartSeries chart_series(std::span<const Trade> trades) {
    ChartSeries c;
    // Builds the whole summary card just for its equity series.
    c.equity_curve = summary_card(trades).equity;
    for (const auto& t : trades) {
        // Asset distribution counts open trades too, before the closed-only check below.
        count_in(group_for(c.asset_distribution, t.asset_type), t);
        if (!t.closed()) continue;
        count_in(group_for(c.win_rate_by_strategy, t.strategy_tag.empty() ? "Untagged" : t.strategy_tag), t);
        // An empty timeframe forms its own group named with the empty string; there is no fallback
        // like "Untagged".
        count_in(group_for(c.win_rate_by_timeframe, t.timeframe), t);
    }
    return c;
}

// --- Emotional psychology ---

std::string emotional_state_of(const Trade& t) {
    if (t.post_trade_review && !t.post_trade_review->emotional_state_during.empty())
        return t.post_trade_review->emotional_state_during;
    if (!t.emotional_state.empty()) return t.emotional_state;
    return "neutral";
}

EmotionalPsychology emotional_psychology(std::span<const Trade> trades) {
    EmotionalPsychology e;
    int positive = 0;
    for (const auto& t : trades) {
        if (!t.closed()) continue;
        ++e.closed;
        const std::string state = emotional_state_of(t);
        // Only these exact lowercase names count as positive.
        if (state == "calm" || state == "disciplined" || state == "confident") ++positive;
        count_in(group_for(e.states, state), t);
    }
    // Sorting happens before best_of and worst_of, so best and worst index the sorted list.
    most_first(e.states);
    e.best = best_of(e.states);
    e.worst = worst_of(e.states);
    e.score = e.closed ? whole(positive * 100.0 / e.closed) : 0;
    // With a single state both picks are index 0, so no difference is set.
    if (e.best && e.worst && *e.best != *e.worst)
        e.best_vs_worst = whole(e.states[*e.best].win_rate() - e.states[*e.worst].win_rate());
    return e;
}

// --- Market psychology ---

MarketPsychology market_psychology(std::span<const Trade> trades) {
    MarketPsychology m;
    int aligned = 0;
    for (const auto& t : trades) {
        if (!t.closed()) continue;
        ++m.closed;
        // An unknown reading is no group of its own: it says nothing about the market.
        if (!t.market_regime_at_entry.empty()) count_in(group_for(m.regimes, t.market_regime_at_entry), t);
        if (!t.volatility_regime.empty()) count_in(group_for(m.volatilities, t.volatility_regime), t);
        // Both regime names must match exactly. The divisor below is every closed trade, including
        // those with no regime reading.
        if ((t.direction == Direction::long_trade && t.market_regime_at_entry == "risk-on") ||
            (t.direction == Direction::short_trade && t.market_regime_at_entry == "risk-off"))
            ++aligned;
    }
    most_first(m.regimes);
    most_first(m.volatilities);
    m.best_regime = best_of(m.regimes);
    m.best_volatility = best_of(m.volatilities);
    m.alignment = m.closed ? whole(aligned * 100.0 / m.closed) : 0;
    return m;
}

std::optional<ConditionsMatch> conditions_match(const MarketPsychology& m, std::string_view regime,
                                                std::string_view volatility) {
    // Names are compared exactly with the current reading.
    if (m.closed < min_trades_for_patterns || !m.best_regime || !m.best_volatility) return std::nullopt;
    const bool r = m.regimes[*m.best_regime].name == regime;
    const bool v = m.volatilities[*m.best_volatility].name == volatility;
    if (r && v) return ConditionsMatch::optimal;
    if (r) return ConditionsMatch::regime_only;
    if (v) return ConditionsMatch::volatility_only;
    return ConditionsMatch::neither;
}

// --- Trade review ---

std::string format_ratio(double value, int decimals) {
    // Only positive infinity becomes "∞"; other values go to printf.
    if (std::isinf(value) && value > 0) return "∞";
    return fixed(value, decimals);
}

std::string first_hyphen_as_space(std::string_view text) {
    std::string out(text);
    // Only the first hyphen changes: "a-b-c" becomes "a b-c".
    if (auto at = out.find('-'); at != std::string::npos) out[at] = ' ';
    return out;
}

namespace {

// The group with the highest (or lowest) win rate; ties to the first group met.
template <class Better>
const Group* extreme(const std::vector<Group>& groups, int min_count, Better better) {
    // Unlike pick, nothing is chosen until a group meets min_count, so the result can be null.
    // Ties keep the first group met.
    const Group* chosen = nullptr;
    for (const auto& g : groups)
        if (g.count >= min_count && (!chosen || better(g.win_rate(), chosen->win_rate()))) chosen = &g;
    return chosen;
}

}  // namespace

ReviewInsights review_insights(std::span<const Trade> trades, const TradeStatistics& stats) {
    ReviewInsights r;
    std::vector<Group> regimes, volatilities, emotions;
    int losses = 0, low_discipline = 0, emotional = 0, low_probability_losses = 0;
    for (const auto& t : trades) {
        if (!t.closed()) continue;
        ++r.closed;
        if (!t.market_regime_at_entry.empty()) count_in(group_for(regimes, t.market_regime_at_entry), t);
        if (!t.volatility_regime.empty()) count_in(group_for(volatilities, t.volatility_regime), t);
        // Groups by the state at entry only, not emotional_state_of, so this can disagree with
        // emotional_psychology.
        count_in(group_for(emotions, t.emotional_state.empty() ? "neutral" : t.emotional_state), t);
        if (t.outcome != Outcome::loss) continue;
        ++losses;
        if (t.discipline_score <= low_discipline_score) ++low_discipline;
        if (t.emotional_state == "anxious" || t.emotional_state == "fearful") ++emotional;
        // Missing probabilities read as 0 and so count as low-probability losses.
        if (t.probability_at_entry.value_or(0) < low_probability) ++low_probability_losses;
    }
    // These groups are not sorted by count, so ties go to first-seen order.
    const auto higher = [](double a, double b) { return a > b; };
    const Group* best_regime = extreme(regimes, 1, higher);
    const Group* best_volatility = extreme(volatilities, 1, higher);
    const Group* worst_emotion = extreme(emotions, min_group_trades, [](double a, double b) { return a < b; });
    // More than five closed trades are needed, so at least six.
    const bool many = r.closed > min_trades_for_patterns;
    const auto add = [&](InsightKind k, std::string text) { r.insights.push_back({k, std::move(text)}); };

    // 1-2. Headline strengths.
    if (stats.win_rate >= strong_win_rate)
        add(InsightKind::strength,
            "Strong win rate of " + fixed(stats.win_rate, 1) + "% indicates solid trade selection.");
    // Infinity passes this test when there are wins and no losses, and prints as "∞".
    if (stats.profit_factor > strong_profit_factor)
        add(InsightKind::strength, "Profit factor of " + format_ratio(stats.profit_factor, 2) +
                                       " shows winners significantly outweigh losers.");
    // 3-4. Where the user does best.
    if (many && best_regime)
        add(InsightKind::insight, "Best performance occurs during " + first_hyphen_as_space(best_regime->name) +
                                      " regimes (" + std::to_string(whole(best_regime->win_rate())) + "% win rate).");
    if (many && best_volatility)
        add(InsightKind::insight, "Highest success in " + best_volatility->name + " volatility environments.");
    // 5-7. Patterns among the losses.
    if (losses > min_losses_for_patterns) {
        // Shares are of losses, not of closed trades. Four losses with two at low discipline give
        // 50, above 30.
        const auto share = [&](int n) { return n * 100.0 / losses; };
        if (share(low_discipline) > loss_share_discipline)
            add(InsightKind::weakness,
                std::to_string(whole(share(low_discipline))) +
                    "% of losses occurred with low discipline scores. Consider implementing stricter rules.");
        if (share(emotional) > loss_share_emotion)
            add(InsightKind::weakness, "Emotional trading (anxiety/fear) contributed to " +
                                           std::to_string(whole(share(emotional))) + "% of losses.");
        if (share(low_probability_losses) > loss_share_probability)
            add(InsightKind::weakness, std::to_string(whole(share(low_probability_losses))) +
                                           "% of losses came from low-probability (<50%) setups. Be more selective.");
    }
    // 8. The weakest emotional state.
    if (many && worst_emotion)
        add(InsightKind::insight, "Trades taken while " + worst_emotion->name + " have lowest win rate (" +
                                      std::to_string(whole(worst_emotion->win_rate())) +
                                      "%). Consider a cooldown period.");
    // With no known readings the sentence falls back to "moderate" and "neutral".
    if (many)
        r.summary = "Your highest expectancy trades occur during " +
                    (best_volatility ? best_volatility->name : std::string("moderate")) + " volatility and " +
                    (best_regime ? first_hyphen_as_space(best_regime->name) : std::string("neutral")) +
                    " regimes. Focus on these conditions for optimal results.";
    return r;
}

// --- Checklist ---

int checklist_completion(std::span<const ChecklistTick> items) {
    if (items.empty()) return 0;
    const auto checked = std::count_if(items.begin(), items.end(), [](const auto& i) { return i.checked; });
    // Two of three checked gives 66.67, rounded to 67.
    return whole(checked * 100.0 / static_cast<double>(items.size()));
}

ChecklistStatus checklist_status(std::span<const ChecklistTick> items) {
    // An empty list passes here with completion 0, so its status is almost ready.
    const bool critical_done =
        std::all_of(items.begin(), items.end(), [](const auto& i) { return !i.critical || i.checked; });
    if (!critical_done) return ChecklistStatus::critical_first;
    return checklist_completion(items) == 100 ? ChecklistStatus::ready : ChecklistStatus::almost_ready;
}

// --- Plan against result ---

std::optional<ReviewAnalysis> review_analysis(const Trade& t) {
    if (!t.pre_trade_plan || !t.post_trade_review) return std::nullopt;
    ReviewAnalysis a;
    a.planned_r = t.pre_trade_plan->planned_r_multiple.value_or(0);
    a.actual_r = t.r_multiple.value_or(0);
    // Missing R values read as 0. A plan of 2R and a result of 1R give -50%, which is flagged
    // below. The absolute value keeps the sign correct for a negative plan.
    a.deviation_percent = a.planned_r != 0 ? (a.actual_r - a.planned_r) / std::abs(a.planned_r) * 100.0 : 0;
    a.at_or_above_plan = a.actual_r - a.planned_r >= 0;
    // Flagged only when the plan's planned_target1 tests true.
    if (t.post_trade_review->exit_reason == "discretionary" && t.pre_trade_plan->planned_target1)
        a.deviations.emplace_back("Early discretionary exit");
    if (t.post_trade_review->followed_plan == "no") a.deviations.emplace_back("Did not follow plan");
    if (a.deviation_percent < underperformance_percent)
        a.deviations.emplace_back("Significantly underperformed planned R");
    return a;
}

}  // namespace zv::analytics::journal
