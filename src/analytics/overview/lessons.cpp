/*
 * Turns yesterday's closed journal trades and a few market readings into the overview's lessons
 * panel. yesterdays_trades narrows the journal to trades closed on the previous local day.
 * review_trades runs lesson_of on each trade to pick one insight and an optional future note. It
 * then tallies wins, losses, average R, the most frequent tagged mistake and short unique lesson
 * texts. Separately, the market inputs give yesterday's regime, the setups that worked and four
 * driver statuses for today. The drivers yield an overall status, which with the win rate selects
 * the adjustment text.
 */
#include "analytics/overview/lessons.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace zv::analytics::overview {

namespace aj = analytics::journal;

namespace {

constexpr std::size_t lesson_chars = 50;
constexpr std::size_t max_key_lessons = 3, max_repeated_mistakes = 2, max_setups = 3;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The first `n` characters, not cutting a UTF-8 sequence in two.
std::string first_chars(const std::string& s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The UTF-8 sequence length from its lead byte: 0xxxxxxx is one, 110xxxxx two, 1110xxxx
        // three, and anything else four.
        i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        ++count;
    }
    // The last sequence may claim more bytes than remain, so the cut stops at the end of the
    // string.
    return s.substr(0, std::min(i, s.size()));
}

bool is_blank(const std::string& s) {
    // Empty text counts as blank, since all_of holds over no characters.
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

void add_unique(std::vector<std::string>& list, const std::string& text, std::size_t limit) {
    // Blank text never uses up the limit, and a full list takes nothing more.
    if (is_blank(text) || list.size() >= limit) return;
    const std::string cut = first_chars(text, lesson_chars);
    // Duplicates are judged on the 50-character cut, so texts that share their first 50 characters
    // appear once.
    if (std::find(list.begin(), list.end(), cut) == list.end()) list.push_back(cut);
}

}  // namespace

std::string_view insight_kind_name(InsightKind k) {
    switch (k) {
        case InsightKind::success:
            return "success";
        case InsightKind::warning:
            return "warning";
        case InsightKind::tip:
            break;
    }
    // Out-of-range values share the tip name.
    return "tip";
}

std::vector<aj::Trade> yesterdays_trades(const std::vector<aj::Trade>& trades, aj::Instant now,
                                         const aj::UtcOffset& zone) {
    // Both now and each exit date become local days in the same zone before they are compared.
    const auto today = std::chrono::sys_days(aj::local_day(now, zone));
    const auto yesterday = today - std::chrono::days{1};
    std::vector<aj::Trade> out;
    for (const auto& t : trades) {
        // Open trades and trades without an exit date are skipped before any date is read.
        if (t.outcome == aj::Outcome::open || !t.exit_date) continue;
        if (std::chrono::sys_days(aj::local_day(*t.exit_date, zone)) == yesterday) out.push_back(t);
    }
    return out;
}

TradeLesson lesson_of(const aj::Trade& t) {
    TradeLesson l;
    l.id = t.id;
    l.ticker = t.ticker;
    l.direction = std::string(aj::to_string(t.direction));
    l.strategy_tag = t.strategy_tag;
    l.win = t.outcome == aj::Outcome::win;
    l.loss = t.outcome == aj::Outcome::loss;
    l.r_multiple = t.r_multiple;
    const aj::PostTradeReview* review = t.post_trade_review ? &*t.post_trade_review : nullptr;
    // A review field is used only when it is non-empty; otherwise the trade's own text is used.
    l.what_went_right = review && !review->what_went_right.empty() ? review->what_went_right : t.what_right;
    l.what_went_wrong = review && !review->what_went_wrong.empty() ? review->what_went_wrong : t.what_wrong;
    l.grade = review ? review->execution_quality : "";
    const std::string plan = review ? review->followed_plan : "";
    const std::string emotion =
        review && !review->emotional_state_during.empty() ? review->emotional_state_during : t.emotional_state;
    const std::string exit_reason = review ? review->exit_reason : "";
    const double r = t.r_multiple.value_or(0);
    // The checks run in order and the first match wins, so an A or B grade says repeat even when
    // the plan was not followed.
    if (l.win) {
        if (l.grade == "A" || l.grade == "B")
            l.insight = "Repeat this setup — execution was clean", l.insight_kind = InsightKind::success;
        else if (plan == "partial" || plan == "no")
            l.insight = "Lucky win — tighten discipline next time", l.insight_kind = InsightKind::warning;
        else if (t.r_multiple && r >= 2)
            l.insight = "High R trade — consider adding to similar setups", l.insight_kind = InsightKind::success;
        else
            l.insight = "Solid win — maintain this approach", l.insight_kind = InsightKind::success;
    } else {
        // Reached by every trade that is not a win, not only by losses, and the emotional state is
        // checked before the plan. A loss at R -0.3 gets the small-loss tip. A missing or zero R
        // falls through to the stop-hit test.
        if (emotion == "impulsive" || emotion == "fearful")
            l.insight = "Emotional entry — wait for confirmation next time", l.insight_kind = InsightKind::warning;
        else if (plan == "no")
            l.insight = "Plan deviation caused loss — stick to rules", l.insight_kind = InsightKind::warning;
        else if (t.r_multiple && r != 0 && r >= -0.5)
            l.insight = "Small loss, good risk management — keep it up", l.insight_kind = InsightKind::tip;
        else if (exit_reason == "stop-hit")
            l.insight = "Stop honored — valid loss, move on", l.insight_kind = InsightKind::tip;
        else
            l.insight = "Review entry timing and setup quality", l.insight_kind = InsightKind::warning;
    }
    const std::string wrong = lower(l.what_went_wrong);
    // Matching is case-insensitive and the first hit wins, so "Chased the open" gives the chasing
    // note. With no match and no overconfidence, there is no note.
    if (contains(wrong, "chas"))
        l.future_note = "Avoid chasing — wait for pullbacks";
    else if (contains(wrong, "early"))
        l.future_note = "Be patient — let setups develop";
    else if (contains(wrong, "size"))
        l.future_note = "Size discipline — match size to conviction";
    else if (emotion == "overconfident")
        l.future_note = "Check overconfidence — verify with data";
    return l;
}

YesterdayReview review_trades(const std::vector<aj::Trade>& trades) {
    YesterdayReview r;
    // No trades leaves the win rate and average R empty, which adjustment treats as not above 50.
    if (trades.empty()) return r;
    double r_sum = 0;
    std::vector<std::string> mistakes;  // in the order met
    std::map<std::string, int> counts;
    for (const auto& t : trades) {
        TradeLesson l = lesson_of(t);
        r.wins += l.win;
        r.losses += l.loss;
        // A missing R adds 0 but still counts in the divisor.
        r_sum += t.r_multiple.value_or(0);
        if (const auto& review = t.post_trade_review) {
            auto note = [&](const std::string& m) {
                // The count's first increment records the mistake, so mistakes keeps the order in
                // which they were first met.
                if (counts[m]++ == 0) mistakes.push_back(m);
            };
            if (review->emotional_state_during == "impulsive") note("impulsive entries");
            if (review->followed_plan == "no") note("plan deviation");
            // Discretionary exits count only on losing trades.
            if (review->exit_reason == "discretionary" && l.loss) note("discretionary exits");
        }
        if (l.win) add_unique(r.key_lessons, l.what_went_right, max_key_lessons);
        if (l.loss) add_unique(r.repeated_mistakes, l.what_went_wrong, max_repeated_mistakes);
        r.trades.push_back(std::move(l));
    }
    const double n = static_cast<double>(trades.size());
    // Every trade counts in n, so 2 wins out of 3 trades gives about 66.67, whatever the third
    // trade was.
    r.win_rate = r.wins / n * 100;
    r.average_r = r_sum / n;
    int best = 0;
    for (const auto& m : mistakes)
        if (counts[m] > best) {
            best = counts[m];
            r.top_mistake = m;
        }
    return r;
}

RegimeText yesterday_regime(const MarketInputs& m) {
    const double v = m.vix, b = m.breadth;
    // Checked in order: a VIX above 25 is Volatile whatever the breadth. VIX 17 with breadth 62 is
    // Trend, and VIX 19 with breadth 40 is Range.
    if (v > 25) return {"Volatile", "High uncertainty dominated"};
    if (b > 60 && v < 18) return {"Trend", "Strong directional moves"};
    if (b < 45 && v < 20) return {"Range", "Choppy, mean-reverting"};
    return {"Mixed", "Mixed signals, selective setups"};
}

std::vector<SetupResult> setup_results(const MarketInputs& m) {
    const double v = m.vix, b = m.breadth;
    std::vector<SetupResult> out;
    // VIX 23 with breadth 40 gives mean reversion failed, breakouts failed and late entries
    // punished.
    if (v < 18 && b < 55)
        out.push_back({"Mean reversion worked", true});
    else if (v > 22)
        out.push_back({"Mean reversion failed", false});
    if (b > 55 && v < 20)
        out.push_back({"Breakouts worked", true});
    else if (b < 45)
        out.push_back({"Breakouts failed", false});
    if (v > 20) out.push_back({"Late entries punished", false});
    if (b > 60) out.push_back({"Momentum followed through", true});
    if (out.size() > max_setups) out.resize(max_setups);
    return out;
}

std::string_view driver_status_name(DriverStatus s) {
    switch (s) {
        case DriverStatus::persists:
            return "persists";
        case DriverStatus::changed:
            return "changed";
        case DriverStatus::shifted:
            break;
    }
    return "shifted";
}

std::array<Driver, 4> condition_check(const MarketInputs& m) {
    // Only the VIX change is guarded against NaN and infinity; it falls back to 0.
    const double c = std::isfinite(m.vix_change) ? m.vix_change : 0, l = m.liquidity, b = m.breadth, f = m.fear_greed;
    char change[32];
    // Only the magnitude is printed, with one decimal, and the sign picks the word. So -2.34 reads
    // "VIX down 2.3%" and 0 reads "VIX down 0.0%".
    std::snprintf(change, sizeof change, "%.1f%%", std::abs(c));
    // A change under 2 in size persists and a rise above 3 shifts. Every other change, including
    // any drop of 2 or more, counts as changed, so a fall never shifts.
    Driver vol{"Volatility",
               std::abs(c) < 2 ? DriverStatus::persists : (c > 3 ? DriverStatus::shifted : DriverStatus::changed),
               std::string(c > 0 ? "VIX up " : "VIX down ") + change};
    // The default of 50 lies strictly between 45 and 55 and reads as changed and Neutral; a value
    // above 55 persists.
    Driver liq{"Liquidity",
               (l > 45 && l < 55) ? DriverStatus::changed : (l > 55 ? DriverStatus::persists : DriverStatus::shifted),
               l > 55 ? "Supportive" : (l < 45 ? "Tightening" : "Neutral")};
    Driver breadth{"Breadth",
                   b > 50 ? DriverStatus::persists : (b > 40 ? DriverStatus::changed : DriverStatus::shifted),
                   b > 55 ? "Healthy participation" : "Narrow leadership"};
    // Sentiment never reaches shifted. Its status band (35 to 65) is wider than its description's
    // (40 to 60).
    Driver sentiment{"Sentiment", (f > 35 && f < 65) ? DriverStatus::persists : DriverStatus::changed,
                     f > 60 ? "Greed zone" : (f < 40 ? "Fear zone" : "Balanced")};
    return {std::move(vol), std::move(liq), std::move(breadth), std::move(sentiment)};
}

// With all defaults, volatility persists, liquidity and breadth change, and sentiment persists.
// That makes two persisting and none shifted, so the result is partial.
Overall overall_status(const std::array<Driver, 4>& drivers) {
    int shifted = 0, persists = 0;
    for (const auto& d : drivers) {
        shifted += d.status == DriverStatus::shifted;
        persists += d.status == DriverStatus::persists;
    }
    // Two shifted drivers outweigh any number of persisting ones.
    if (shifted >= 2) return Overall::shifted;
    if (persists >= 3) return Overall::persists;
    return Overall::partial;
}

OverallLabel overall_label(Overall o) {
    switch (o) {
        case Overall::persists:
            return {"Conditions Persist", "🟢", "green"};
        case Overall::partial:
            return {"Partially Changed", "🟡", "amber"};
        case Overall::shifted:
            break;
    }
    return {"Regime Shift", "🔴", "red"};
}

Adjustment adjustment(Overall o, std::optional<double> win_rate) {
    switch (o) {
        case Overall::shifted:
            return {"Regime Shift Detected", "New setups only, no bias carryover. Reset expectations.", "red"};
        case Overall::partial:
            return {"Conditions Partially Changed", "Reduce size, wait for confirmation before committing.", "amber"};
        case Overall::persists:
            break;
    }
    // Only a win rate strictly above 50 keeps the approach. No trades, or exactly 50, gives Refine
    // & Retry.
    if (win_rate && *win_rate > 50)
        return {"Maintain Approach", "Yesterday's strategy worked. Stay disciplined, consider reducing size.", "green"};
    return {"Refine & Retry", "Conditions persist but execution needs work. Same setups, better timing.", "blue"};
}

}  // namespace zv::analytics::overview
