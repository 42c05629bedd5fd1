/*
 * Narrows the trade log by a rolling time window, asset type and strategy tag, lists the tags in
 * use, and reduces closed trades to statistics. filter_trades (copies) and filter_indices
 * (positions) share kept, so both pick the same trades. The two reductions differ:
 * trade_statistics takes best and worst in percent clamped at 0, with a profit factor from gross
 * sums that can be infinite. checklist_statistics takes them in money, unclamped, with a profit
 * factor of 0 when there are no losses.
 */
#include "analytics/journal/statistics.hpp"

#include <algorithm>
#include <chrono>

namespace zv::analytics::journal {

namespace {

// Estimates strictly above 60 count as confident.
constexpr double confident_probability = 60;

// Windows are rolling spans back from now, not calendar periods, and a month is 30 days. kept
// never calls this for custom.
std::chrono::milliseconds window(DateRange r) {
    using namespace std::chrono;
    switch (r) {
        case DateRange::today:
            return hours{24};
        case DateRange::week:
            return hours{24 * 7};
        case DateRange::month:
            return hours{24 * 30};
        case DateRange::custom:
            break;
    }
    return milliseconds::max();
}

bool kept(const Trade& t, const JournalFilters& f, Instant now) {
    // Only entries older than the window are dropped, so entries after now are kept.
    if (f.range != DateRange::custom && t.entry_date < now - window(f.range)) return false;
    if (f.asset_type != "all" && t.asset_type != f.asset_type) return false;
    // An empty tag and "all" both disable this filter; asset type has only "all".
    if (!f.strategy_tag.empty() && f.strategy_tag != "all" && t.strategy_tag != f.strategy_tag) return false;
    return true;
}

}  // namespace

std::vector<Trade> filter_trades(std::span<const Trade> trades, const JournalFilters& filters, Instant now) {
    std::vector<Trade> out;
    for (const auto& t : trades)
        if (kept(t, filters, now)) out.push_back(t);
    return out;
}

std::vector<std::size_t> filter_indices(std::span<const Trade> trades, const JournalFilters& filters, Instant now) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < trades.size(); ++i)
        if (kept(trades[i], filters, now)) out.push_back(i);
    return out;
}

std::vector<std::string> strategies(std::span<const Trade> trades) {
    std::vector<std::string> out;
    for (const auto& t : trades)
        if (!t.strategy_tag.empty() && std::find(out.begin(), out.end(), t.strategy_tag) == out.end())
            out.push_back(t.strategy_tag);
    return out;
}

int grade_points(std::string_view grade) {
    if (grade == "A") return 5;
    if (grade == "B") return 4;
    if (grade == "C") return 3;
    if (grade == "D") return 2;
    if (grade == "F") return 1;
    // An unknown grade scores 0 but its review still counts, which lowers the average.
    return 0;
}

TradeStatistics trade_statistics(std::span<const Trade> trades) {
    TradeStatistics s;
    double r_sum = 0, gross_win = 0, gross_loss = 0;
    bool any_closed = false;
    int reviewed = 0, followed = 0, planned = 0, agreed = 0, grade_sum = 0;
    double best = 0, worst = 0;
    for (const auto& t : trades) {
        if (!t.closed()) continue;
        ++s.total_trades;
        const double money = t.pnl_dollar.value_or(0);
        const double percent = t.pnl_percent.value_or(0);
        r_sum += t.r_multiple.value_or(0);
        s.total_pnl += money;
        if (t.outcome == Outcome::win) {
            ++s.wins;
            gross_win += money;
        } else if (t.outcome == Outcome::loss) {
            ++s.losses;
            gross_loss += money;
        } else {
            ++s.breakeven;
        }
        // The first closed trade seeds best and worst, so a negative best survives until the clamp
        // below.
        best = any_closed ? std::max(best, percent) : percent;
        worst = any_closed ? std::min(worst, percent) : percent;
        any_closed = true;
        if (t.post_trade_review) {
            ++reviewed;
            if (t.post_trade_review->followed_plan == "yes") ++followed;
            grade_sum += grade_points(t.post_trade_review->execution_quality);
        }
        if (t.pre_trade_plan) {
            ++planned;
            const bool confident = t.pre_trade_plan->probability_estimate > confident_probability;
            // Agreement means confident and won, or not confident and not won, so a breakeven at
            // 50% agrees.
            if (confident == (t.outcome == Outcome::win)) ++agreed;
        }
    }
    if (s.total_trades == 0) return s;
    const double n = s.total_trades;
    s.win_rate = s.wins / n * 100.0;
    s.avg_r_multiple = r_sum / n;
    s.expectancy = s.total_pnl / n;
    s.best_trade = std::max(best, 0.0);
    // With all percents positive, such as 5 and 3, worst_trade becomes 0.
    s.worst_trade = std::min(worst, 0.0);
    // With no wins and no losses, profit_factor keeps its default.
    if (gross_loss != 0)
        s.profit_factor = gross_win / std::abs(gross_loss);
    else if (gross_win > 0)
        s.profit_factor = std::numeric_limits<double>::infinity();
    s.plan_adherence_rate = reviewed ? followed * 100.0 / reviewed : 0;
    s.avg_confidence_accuracy = planned ? agreed * 100.0 / planned : 0;
    s.avg_execution_quality = reviewed ? static_cast<double>(grade_sum) / reviewed : 0;
    return s;
}

ChecklistStatistics checklist_statistics(std::span<const Trade> trades) {
    ChecklistStatistics s;
    int wins = 0, losses = 0;
    double win_sum = 0, loss_sum = 0, r_sum = 0;
    bool first = true;
    for (const auto& t : trades) {
        if (!t.closed()) continue;
        ++s.total_trades;
        const double money = t.pnl_dollar.value_or(0);
        r_sum += t.r_multiple.value_or(0);
        if (t.outcome == Outcome::win) {
            ++wins;
            win_sum += money;
        } else if (t.outcome == Outcome::loss) {
            ++losses;
            loss_sum += money;
        }
        // In money, with no clamp at 0.
        s.best_trade = first ? money : std::max(s.best_trade, money);
        s.worst_trade = first ? money : std::min(s.worst_trade, money);
        first = false;
    }
    if (s.total_trades == 0) return s;
    s.win_rate = wins * 100.0 / s.total_trades;
    s.avg_win = wins ? win_sum / wins : 0;
    s.avg_loss = losses ? std::abs(loss_sum / losses) : 0;
    // Equals gross wins over the absolute gross losses: 300 over 100 gives 3. It is 0, not
    // infinite, without losses.
    s.profit_factor = s.avg_loss > 0 ? (s.avg_win * wins) / (s.avg_loss * losses) : 0;
    s.avg_r_multiple = r_sum / s.total_trades;
    return s;
}

}  // namespace zv::analytics::journal
