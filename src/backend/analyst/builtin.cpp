/*
 * Writes the built-in analyst's answers: each public function takes figures the backend has
 * already worked out (trade statistics, macro readings, a context record, instrument readings,
 * company fundamentals) and turns them into the JSON object or text a language model would
 * otherwise return. Every answer follows the same three stages: read the inputs, with defaults or
 * "absent" for any missing reading; derive scores, bands and picks by fixed thresholds and tables,
 * in a fixed order; then fill sentence templates through the shared formatting helpers. The
 * functions keep no state between calls. The only static data are the scenario rule table and the
 * magnitude words, which are built once and only read. The decision writer chooses its answer by a
 * type string and returns an empty object for a type it does not know.
 */
#include "backend/analyst/builtin.hpp"

#include "base/format.hpp"
#include "base/json_fields.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zv::backend::analyst::builtin {

namespace json = boost::json;

namespace {

// --- Small formatting helpers: every figure is written the way the pages write it ---

std::string pct(double v, int decimals = 1) { return format::percent(v, {.decimals = decimals}); }
// Unlike pct, which goes through format::percent, this writes the bare number with no digit
// grouping and appends a percent sign, so a reading that is already a percentage, such as 55.5,
// comes out as "55.5%".
std::string plain_pct(double v, int decimals = 1) {
    return format::number(v, {.decimals = decimals, .grouping = false}) + "%";
}
std::string num(double v, int decimals = 1) { return format::number(v, {.decimals = decimals}); }
std::string money(double v, int decimals = 2) { return format::money(v, {.decimals = decimals}); }
// A price of one or more (in absolute value) keeps two decimals; anything smaller gets six, so a
// small crypto price such as 0.000123 keeps its digits instead of showing as 0.00.
std::string price(double v) { return format::money(v, {.decimals = std::abs(v) >= 1 ? 2 : 6}); }

// Rounds by scaling: round_to(12.345, 1) scales to 123.45, rounds to 123 and divides back to 12.3.
// It is used where a JSON field must carry a number rather than formatted text.
double round_to(double v, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

// Only the haystack is lowercased, so every caller passes a needle that is already lowercase. A
// needle with capitals would never match.
bool contains(std::string_view haystack, std::string_view needle) {
    return base::lower_ascii(haystack).find(needle) != std::string::npos;
}

// When profit_factor_infinite() holds, the factor is given in words, because a number cannot
// express it. Otherwise it is written with two decimals, so 1.8 reads "1.80".
std::string profit_factor_text(const TradeFacts& f) {
    if (f.profit_factor_infinite()) return "unbounded (no losing trades yet)";
    return num(f.profit_factor, 2);
}

// The one-line record summary used by follow-up answers, by the fallback focus line and by the
// checklist summary, so all three quote the same three figures.
std::string headline(const TradeFacts& f) {
    return fmt::format("{} closed trades, win rate {}, profit factor {}", f.closed, plain_pct(f.win_rate),
                       profit_factor_text(f));
}

// A percentage of a whole that returns 0 when the whole is 0, so a journal with no losses or no
// closed trades never divides by zero. For example, share(4, 10) is 40 and share(3, 0) is 0.
double share(int part, int whole) { return whole > 0 ? part * 100.0 / whole : 0; }

// Formats one group as its quoted name, its whole-number win rate, its trade count and its P&L as
// money, for example "'Breakout' wins 45% over 20 trades (...)".
std::string group_line(const GroupResult& g) {
    return fmt::format("'{}' wins {} over {} trades ({})", g.name, plain_pct(g.win_rate(), 0), g.count, money(g.pnl));
}

// Only these three emotion names count as a state worth repeating. A best-performing state under
// any other name is never praised as a strength or a reminder.
bool positive_state(std::string_view s) { return s == "calm" || s == "disciplined" || s == "confident"; }

}  // namespace

// --- analyze-trades -----------------------------------------------------------------------

json::object trade_coach(const TradeFacts& f) {
    // Each of these lookups may come back null, and every later use checks for that. The rules
    // also compare worst with best, so a group that is the best is never also paused or named as a
    // weakness.
    const auto* best_strategy = best_group(f.by_strategy);
    const auto* worst_strategy = worst_group(f.by_strategy);
    const auto* best_state = best_group(f.by_emotion);
    const auto* worst_state = worst_group(f.by_emotion);

    // Step 1: the assessment from the headline figures.
    std::string assessment = fmt::format("Across {} closed trades your win rate is {} and your profit factor is {}. ",
                                         f.closed, plain_pct(f.win_rate), profit_factor_text(f));
    // Three bands of profit factor: unbounded or at least 1.5 counts as strong, 1 up to 1.5 as a
    // thin edge, and below 1 as losing. A factor of 1.2 therefore gets the thin-edge sentence.
    if (f.profit_factor_infinite() || f.profit_factor >= 1.5)
        assessment += "Your winners clearly outweigh your losers. ";
    else if (f.profit_factor >= 1)
        assessment += "You make a little more on winners than you give back on losers; the edge is thin. ";
    else
        assessment += "Your losses outweigh your wins, so the losing side needs attention first. ";
    // Closes the assessment with expectancy as money per trade and average R to two decimals, so
    // the reader sees the size of the edge as well as its direction.
    assessment += fmt::format("Each closed trade returns {} on average ({}R); average win {}, average loss {}.",
                              money(f.expectancy), num(f.avg_r, 2), money(f.avg_win), money(f.avg_loss));

    // Step 2: tips by rule, most important first.
    json::array tips;
    // Tips are appended in the order the rules run, so rule order is the priority order. The three
    // high-priority rules come first, and Step 4 relies on that.
    auto tip = [&](std::string text, std::string_view category, std::string_view priority) {
        tips.push_back({{"tip", std::move(text)}, {"category", category}, {"priority", priority}});
    };
    // Requires at least one loss, so an empty or all-winning journal does not compare two averages
    // that mean nothing.
    if (f.losses > 0 && f.avg_loss > f.avg_win)
        tip(fmt::format(
                "Your average loss ({}) is larger than your average win ({}). Set the stop before entry and size "
                "each trade so a stop-out costs no more than one average win.",
                money(f.avg_loss), money(f.avg_win)),
            "risk", "high");
    // Needs three or more losses, so one or two bad trades cannot produce an alarming percentage.
    // For example, 2 emotional losses out of 5 is 40%, which is above the 30% bar and fires the
    // tip.
    if (f.losses >= 3 && share(f.emotional_losses, f.losses) > 30)
        tip(fmt::format(
                "{} of your {} losses were entered anxious or fearful ({}). Skip the trade when you feel that way "
                "before entry.",
                f.emotional_losses, f.losses, plain_pct(share(f.emotional_losses, f.losses), 0)),
            "psychology", "high");
    // Uses the same three-loss floor and 30% bar as the emotional rule, but counts losses with a
    // discipline score of 2 or less. The same condition adds a weakness pattern in Step 3.
    if (f.losses >= 3 && share(f.low_discipline_losses, f.losses) > 30)
        tip(fmt::format(
                "{} of your {} losses came with a discipline score of 2 or less. Write the exit plan down before "
                "you enter.",
                f.low_discipline_losses, f.losses),
            "execution", "high");
    // A strategy is paused only if its win rate is under 40% and it is not the same group as the
    // best strategy. The same test adds the matching weakness below and the checklist warning.
    if (worst_strategy && worst_strategy != best_strategy && worst_strategy->win_rate() < 40)
        tip(fmt::format("Pause {}; trade it on paper until its rules are clearer.", group_line(*worst_strategy)),
            "strategy", "medium");
    // Fires when fewer than 80% of closed trades had a planned stop. For example, 7 of 10 is 70%
    // and fires the tip. It is skipped when nothing has closed, because share would read 0.
    if (f.closed > 0 && share(f.closed_with_stop, f.closed) < 80)
        tip(fmt::format("Only {} of {} closed trades had a planned stop. Every trade needs one before entry.",
                        f.closed_with_stop, f.closed),
            "risk", "medium");
    // A streak of three or more losing trades in a row gets the "stop after two losses" rule,
    // which also appears as a checklist item.
    if (f.longest_losing_streak >= 3)
        tip(fmt::format("Your longest losing streak is {} trades in a row. Stop for the day after two losses in a row.",
                        f.longest_losing_streak),
            "psychology", "medium");
    // The best strategy is recommended only at a win rate of 50% or more, so a best group that is
    // merely the least bad is not promoted.
    if (best_strategy && best_strategy->win_rate() >= 50)
        tip(fmt::format("Lean on what works: {}.", group_line(*best_strategy)), "strategy", "low");
    // The fallback tip runs only when no rule fired, so the tips array is never empty when Step 4
    // reads tips[0].
    if (tips.empty())
        tip("Keep logging every trade with its plan and review; patterns need more trades to show.", "execution",
            "low");
    while (tips.size() > 8) tips.pop_back();

    // Step 3: strengths and weaknesses with their evidence.
    json::array strengths, weaknesses;
    // Strengths use their own thresholds, separate from the tips: a 55% win rate, a profit factor
    // above 1.5, a best setup at 60% or more, and a positive emotional state at 60% or more.
    if (f.win_rate >= 55)
        strengths.push_back(
            {{"pattern", "Solid trade selection"},
             {"evidence", fmt::format("Win rate of {} over {} closed trades", plain_pct(f.win_rate), f.closed)},
             {"reinforcement", "Keep the entry criteria that got you here; write them down as a checklist."}});
    // This test is strict (greater than 1.5) while the assessment uses 1.5 or more. A factor of
    // exactly 1.5 therefore reads as "clearly outweigh" in the assessment but earns no strength
    // entry.
    if (f.profit_factor_infinite() || f.profit_factor > 1.5)
        strengths.push_back(
            {{"pattern", "Winners outweigh losers"},
             {"evidence", "Profit factor of " + profit_factor_text(f)},
             {"reinforcement", "Let winners run to the planned target instead of taking profits early."}});
    // The same best group can show up here as a strength at 60% or more and as a "lean on" tip at
    // 50% or more. Both point at the same setup.
    if (best_strategy && best_strategy->win_rate() >= 60)
        strengths.push_back({{"pattern", "A setup with an edge: " + best_strategy->name},
                             {"evidence", group_line(*best_strategy)},
                             {"reinforcement", "Give this setup your full size and the others less."}});
    // This strength needs all three conditions: a best emotional group exists, its name is one of
    // the positive states, and it wins at least 60%. A best state of "anxious" is never praised.
    if (best_state && positive_state(best_state->name) && best_state->win_rate() >= 60)
        strengths.push_back(
            {{"pattern", "Good decisions when " + best_state->name},
             {"evidence", fmt::format("{} win rate over {} trades entered {}", plain_pct(best_state->win_rate(), 0),
                                      best_state->count, best_state->name)},
             {"reinforcement", "Trade only in that state; a short routine before the session helps."}});
    // The closed-trades guard keeps a blank journal, whose win rate reads 0, from being labelled a
    // low hit rate.
    if (f.closed > 0 && f.win_rate < 45)
        weaknesses.push_back(
            {{"pattern", "Low hit rate"},
             {"evidence", fmt::format("Win rate of {} over {} closed trades", plain_pct(f.win_rate), f.closed)},
             {"correction", "Take fewer, cleaner setups: only those that meet every item of your checklist."}});
    // An unbounded factor is excluded first, and a journal with no closed trades is skipped, so
    // only a real factor below 1 becomes this weakness.
    if (!f.profit_factor_infinite() && f.closed > 0 && f.profit_factor < 1)
        weaknesses.push_back({{"pattern", "Losses outweigh wins"},
                              {"evidence", "Profit factor of " + profit_factor_text(f)},
                              {"correction", "Cut losers at the planned stop and do not widen it."}});
    // Uses the same test as the pause tip, so a setup named there also appears here with its
    // evidence and correction.
    if (worst_strategy && worst_strategy != best_strategy && worst_strategy->win_rate() < 40)
        weaknesses.push_back({{"pattern", "A setup that costs you: " + worst_strategy->name},
                              {"evidence", group_line(*worst_strategy)},
                              {"correction", "Stop trading it with real money until its rules are rewritten."}});
    // The worst emotional state is a weakness under a 40% win rate and only when it is a different
    // group from the best state. Its name is not checked against positive_state.
    if (worst_state && worst_state != best_state && worst_state->win_rate() < 40)
        weaknesses.push_back(
            {{"pattern", "Poor results when " + worst_state->name},
             {"evidence", fmt::format("{} win rate over {} trades entered {}", plain_pct(worst_state->win_rate(), 0),
                                      worst_state->count, worst_state->name)},
             {"correction", "Take a cooldown when you notice that state; no new entries for 30 minutes."}});
    // Repeats the discipline tip's condition as a pattern. When it holds, the same evidence
    // appears in both the tips and the weaknesses.
    if (f.losses >= 3 && share(f.low_discipline_losses, f.losses) > 30)
        weaknesses.push_back({{"pattern", "Discipline slips on losing trades"},
                              {"evidence", fmt::format("{} of {} losses rated 2 or less for discipline",
                                                       f.low_discipline_losses, f.losses)},
                              {"correction", "Rate discipline before the trade closes and stop after a low score."}});
    while (strengths.size() > 6) strengths.pop_back();
    while (weaknesses.size() > 6) weaknesses.pop_back();

    // Step 4: the focus for the next trades: the first high-priority tip, else the strength to repeat.
    std::string focus;
    // The focus takes the first tip only if that tip is high priority. Because the high tips are
    // pushed first, this happens exactly when one of the first three tip rules fired. Otherwise
    // the focus falls back to the best strategy, and failing that to the headline figures.
    if (!tips.empty() && tips[0].as_object().at("priority") == "high")
        focus = "For the next 5 trades: " + std::string(tips[0].as_object().at("tip").as_string());
    else if (best_strategy)
        focus = fmt::format("For the next 5 trades: take only your best setup; {}.", group_line(*best_strategy));
    else
        focus = fmt::format("For the next 5 trades: follow your plan on every trade and review each one ({}).",
                            headline(f));
    // The keys are the camel-case field names of the structured answer that a model's answer for
    // the same task would also carry.
    return {{"overallAssessment", assessment},
            {"nextFocus", focus},
            {"coachingTips", std::move(tips)},
            {"strengthPatterns", std::move(strengths)},
            {"weaknessPatterns", std::move(weaknesses)}};
}

// Answers a free-text question by picking one topic from keywords, checked in a fixed order; the
// first branch that matches wins. A question such as "is my best setup a breakout" takes the
// breakout branch, because that branch is checked first. Every answer opens with the headline
// figures.
json::object trade_follow_up(const TradeFacts& f, std::string_view question) {
    std::string answer = "From your " + headline(f) + ": ";
    // These lookups pass 1 as a second argument, unlike trade_coach. They can still return null,
    // and both uses below check for it.
    const auto* best_strategy = best_group(f.by_strategy, 1);
    const auto* worst_strategy = worst_group(f.by_strategy, 1);
    // Only the question is lowercased by contains, so the needles stay lowercase here, as they do
    // for the group names searched below.
    if (contains(question, "breakout")) {
        const GroupResult* found = nullptr;
        // The loop does not stop at the first match, so when several strategy names contain
        // "breakout" the last one in by_strategy is reported.
        for (const auto& g : f.by_strategy)
            if (contains(g.name, "breakout")) found = &g;
        // Under a 50% win rate the answer advises waiting for a close and a retest; at 50% or more
        // it confirms the rules. With no tagged group it asks the user to tag such trades.
        answer += found ? fmt::format("{}. ", group_line(*found)) +
                              (found->win_rate() < 50 ? "Breakouts fail more often than they work for you; wait for a "
                                                        "close above the level and a retest before entering."
                                                      : "Breakouts work for you; keep the same confirmation rules.")
                        : "none of your trades is tagged as a breakout, so the journal cannot say yet. Tag those "
                          "trades 'Breakout' to find out.";
    } else if (contains(question, "best") || contains(question, "setup") || contains(question, "strateg")) {
        // Matches "best", "setup" and the stem "strateg", so both "strategy" and "strategies" land
        // here.
        answer += best_strategy ? fmt::format("your best setup is {}.", group_line(*best_strategy))
                                : "no setup has enough tagged trades yet.";
        // The weakest setup is added only when it differs from the best, so a journal with one
        // qualifying group does not name it twice.
        if (worst_strategy && worst_strategy != best_strategy)
            answer += fmt::format(" The weakest is {}.", group_line(*worst_strategy));
    } else if (contains(question, "disciplin")) {
        // Quotes both discipline measures, low-discipline losses and trades with a planned stop,
        // as raw counts, because percentages would hide small samples.
        answer += fmt::format(
            "{} of your {} losses came with a discipline score of 2 or less, and {} of {} closed trades "
            "had a planned stop. ",
            f.low_discipline_losses, f.losses, f.closed_with_stop, f.closed);
        answer += "Write the stop and target before entry, and stop trading for the day after two losses in a row.";
    } else if (contains(question, "avoid") || contains(question, "when should")) {
        // Both lookups may be null, and each sentence is added only for a group that was found.
        // The answer may therefore be only the closing advice.
        const auto* worst_state = worst_group(f.by_emotion, 1);
        const auto* worst_regime = worst_group(f.by_regime, 1);
        if (worst_state)
            answer += fmt::format("your weakest state is '{}' ({} win rate). ", worst_state->name,
                                  plain_pct(worst_state->win_rate(), 0));
        if (worst_regime)
            answer += fmt::format("Your weakest market regime is '{}' ({} win rate). ", worst_regime->name,
                                  plain_pct(worst_regime->win_rate(), 0));
        // std::max keeps the advice at no fewer than two losses in a row. A longest streak of 1
        // still says 2, and a streak of 4 says 4.
        answer += fmt::format("Avoid trading in those conditions and after {} losses in a row (your longest streak).",
                              std::max(2, f.longest_losing_streak));
    } else if (contains(question, "los")) {
        // The stem "los" catches "loss", "losses" and "losing". This branch is checked after the
        // discipline and avoid branches, so "avoid losses" is answered by the avoid branch.
        answer += fmt::format(
            "your average loss is {} against an average win of {}; {} losses came from setups you "
            "rated below 50% probability and {} were entered anxious or fearful.",
            money(f.avg_loss), money(f.avg_win), f.low_probability_losses, f.emotional_losses);
    } else {
        // When no topic matches, the answer gives average R and expectancy, adds the best setup if
        // there is one, and lists the topics the other branches understand.
        answer += fmt::format("average R {}, expectancy {} per trade.", num(f.avg_r, 2), money(f.expectancy));
        if (best_strategy) answer += fmt::format(" Best setup: {}.", group_line(*best_strategy));
        answer += " Ask about a setup, your discipline, your losses or when to stay out for a closer look.";
    }
    return {{"response", answer}};
}

// Builds a pre-trade checklist from the same trade facts: warnings from the losing side of the
// record, checklist items each paired with the figure behind it, and reminders of what works. The
// best and worst groups are looked up once and shared by all three lists.
json::object trade_checklist(const TradeFacts& f) {
    const auto* best_strategy = best_group(f.by_strategy);
    const auto* worst_strategy = worst_group(f.by_strategy);
    const auto* best_state = best_group(f.by_emotion);
    const auto* best_regime = best_group(f.by_regime);

    json::array warnings;
    // Each warning needs only a count above zero, unlike the coach's 30% share rules, so even one
    // emotional loss is listed.
    if (f.losses > 0 && f.emotional_losses > 0)
        warnings.push_back(json::value(
            fmt::format("{} of your {} losses were entered anxious or fearful.", f.emotional_losses, f.losses)));
    if (f.low_discipline_losses > 0)
        warnings.push_back(
            json::value(fmt::format("{} losses came with a discipline score of 2 or less.", f.low_discipline_losses)));
    if (f.low_probability_losses > 0)
        warnings.push_back(json::value(
            fmt::format("{} losses came from setups you rated below 50% probability.", f.low_probability_losses)));
    if (f.longest_losing_streak >= 3)
        warnings.push_back(
            json::value(fmt::format("Your longest losing streak is {} trades in a row.", f.longest_losing_streak)));
    // Uses the same worst-strategy test as the coach (under 40%, not the best group), written as
    // group_line plus a full stop.
    if (worst_strategy && worst_strategy != best_strategy && worst_strategy->win_rate() < 40)
        warnings.push_back(json::value(fmt::format("{}.", group_line(*worst_strategy))));
    while (warnings.size() > 6) warnings.pop_back();

    json::array items;
    // Each item carries a stable id, the wording to tick, the journal figure it is based on, a
    // category and a priority.
    auto item = [&](std::string_view id, std::string text, std::string based_on, std::string_view category,
                    std::string_view priority) {
        items.push_back({{"id", id},
                         {"text", std::move(text)},
                         {"basedOn", std::move(based_on)},
                         {"category", category},
                         {"priority", priority}});
    };
    // These six items (stop, size, emotion, probability, streak and written plan) are added on
    // every call. Only proven-setup, not-weakest and regime-fit depend on the record.
    item("stop-defined", "Stop-loss price set before entry",
         fmt::format("{} of {} closed trades had a planned stop", f.closed_with_stop, f.closed), "risk", "critical");
    // With an average win above zero, the stop-out budget is that win in money. Otherwise a
    // generic wording is used, so the item never quotes a budget of zero.
    item("position-size",
         f.avg_win > 0
             ? fmt::format("Position sized so a stop-out costs at most {} (your average win)", money(f.avg_win))
             : std::string("Position sized so a stop-out is a small, planned loss"),
         fmt::format("Average loss {} against average win {}", money(f.avg_loss), money(f.avg_win)), "risk",
         "critical");
    // Critical when more than 30% of losses were emotional, otherwise important. With no losses,
    // share gives 0 and the item stays important.
    item("emotional-check", "I am calm and focused, not anxious or fearful",
         fmt::format("{} of {} losses were entered anxious or fearful", f.emotional_losses, f.losses), "psychology",
         share(f.emotional_losses, f.losses) > 30 ? "critical" : "important");
    item("probability", "My probability estimate for this setup is 50% or higher",
         fmt::format("{} of {} losses came from setups below 50%", f.low_probability_losses, f.losses), "setup",
         "important");
    // Included only when a best strategy exists, and named after it, so the user checks the trade
    // against the setup the record favours.
    if (best_strategy)
        item("proven-setup", fmt::format("This is a proven setup (best: {})", best_strategy->name),
             group_line(*best_strategy), "setup", "important");
    // This uses a 50% bar, looser than the 40% used for warnings, so a setup between 40% and 50%
    // can appear as "not-weakest" without a matching warning.
    if (worst_strategy && worst_strategy != best_strategy && worst_strategy->win_rate() < 50)
        item("not-weakest", fmt::format("Not a '{}' trade unless the plan says why", worst_strategy->name),
             group_line(*worst_strategy), "setup", "recommended");
    // The wording uses a daily limit of two losses in a row whatever the longest streak was; the
    // streak figure is shown only as the basis.
    item("streak-pause", "Fewer than two losses in a row today",
         fmt::format("Longest losing streak: {} trades", f.longest_losing_streak), "psychology", "important");
    // Quotes plan adherence only when reviewed trades exist. Otherwise it explains why the plan is
    // still worth writing, so the basis is never "0 of 0".
    item("plan-written", "Entry trigger, target and exit written down",
         f.reviewed > 0 ? fmt::format("Plan followed in {} of {} reviewed trades", f.followed_plan, f.reviewed)
                        : std::string("No reviewed trades yet; a written plan makes the review honest"),
         "execution", "important");
    // A best market regime adds a recommended item with that regime's whole-number win rate and
    // trade count as its basis.
    if (best_regime)
        item("regime-fit", fmt::format("Market regime suits me (best: {})", best_regime->name),
             fmt::format("'{}' regime: {} win rate over {} trades", best_regime->name,
                         plain_pct(best_regime->win_rate(), 0), best_regime->count),
             "execution", "recommended");

    // Reminders are positive facts only: the best setup, a positive emotional state, a win rate of
    // 50% or more, and a profit factor above 1 or unbounded. The list can be empty.
    json::array reminders;
    if (best_strategy)
        reminders.push_back(json::value(fmt::format("Your best setup: {}.", group_line(*best_strategy))));
    if (best_state && positive_state(best_state->name))
        reminders.push_back(json::value(
            fmt::format("You win {} of trades entered {}.", plain_pct(best_state->win_rate(), 0), best_state->name)));
    if (f.win_rate >= 50) reminders.push_back(json::value("Win rate of " + plain_pct(f.win_rate) + "."));
    // An unbounded factor always counts, so a record with no losing trades still gets the
    // profit-factor reminder, worded by profit_factor_text.
    if (f.profit_factor_infinite() || f.profit_factor > 1)
        reminders.push_back(json::value("Profit factor of " + profit_factor_text(f) + "."));

    // The summary ties the checklist to the headline figures and average R. Its second sentence
    // explains the critical priority given to the stop and size items.
    return {
        {"summary", fmt::format("Built from your {}, average R {}. The critical items guard against the losses your "
                                "journal shows most often.",
                                headline(f), num(f.avg_r, 2))},
        {"personalizedWarnings", std::move(warnings)},
        {"items", std::move(items)},
        {"strengthReminders", std::move(reminders)}};
}

// --- analyze-macro ------------------------------------------------------------------------

namespace {

/// The macro summary's figures, with the page's own defaults where one is missing.
struct MacroFigures {
    // With no composite score and no regime given, the default of 55 derives "Caution" in
    // read_macro.
    double composite = 55;
    std::string regime;
    double liquidity = 50;
    std::string fed_trend = "Expanding";
    std::string m2_growth = "0.0%";
    // Used as given, in basis points. It drives the curve risk (every 3 bp below zero adds 1
    // point) and the bond stance when it is negative.
    double spread = 0;  ///< basis points
    std::string real_yield = "0.0%";
    double move = 100;
    std::string stress_level = "Normal";
    // Fallback readings used when the summary lacks a group or field, so every risk formula below
    // always has a number to work with.
    double dxy = 100, dollar_risk = 50, usdjpy = 145;
    double oil = 75, inflation_impulse = 50, supply_shock = 30;
    double stress_index = 30, hy_spread = 350, bank_cds = 70;
    std::string systemic = "Low";
    double breadth = 50, above50 = 50, above200 = 50, adv_decline = 1;
    double vix = 18, vvix = 90, skew = 130, tail_risk = 25;
    std::string vol_regime = "Normal";
};

// Copies each reading from the macro summary into the defaults. Numbers are read from the named
// group with NumberText::accept, and text through json_text_loose. A missing group, missing key or
// empty text leaves the default untouched.
MacroFigures read_macro(const json::value& m) {
    MacroFigures x;
    // An empty group name reads the key from the top level, which is how compositeScore and regime
    // are read. A group that is absent returns early and keeps the default.
    auto n = [](const json::value& v, std::string_view group, std::string_view key, double& into) {
        const json::value* g = group.empty() ? &v : base::json_member(v, group);
        if (!g) return;
        if (auto val = base::json_number(*g, key, base::NumberText::accept)) into = *val;
    };
    // Unlike the number reader, an empty string does not overwrite the default, so a summary with
    // "regime": "" still gets a derived regime.
    auto t = [](const json::value& v, std::string_view group, std::string_view key, std::string& into) {
        const json::value* g = group.empty() ? &v : base::json_member(v, group);
        if (!g) return;
        if (auto val = base::json_text_loose(*g, key); val && !val->empty()) into = *val;
    };
    n(m, "", "compositeScore", x.composite);
    t(m, "", "regime", x.regime);
    n(m, "liquidity", "score", x.liquidity);
    t(m, "liquidity", "fedTrend", x.fed_trend);
    t(m, "liquidity", "m2Growth", x.m2_growth);
    n(m, "rates", "spread2y10y", x.spread);
    t(m, "rates", "realYield", x.real_yield);
    n(m, "rates", "moveIndex", x.move);
    t(m, "rates", "stressLevel", x.stress_level);
    n(m, "dollar", "dxy", x.dxy);
    n(m, "dollar", "riskScore", x.dollar_risk);
    n(m, "dollar", "usdjpy", x.usdjpy);
    n(m, "energy", "oilPrice", x.oil);
    n(m, "energy", "inflationImpulse", x.inflation_impulse);
    n(m, "energy", "supplyShockProb", x.supply_shock);
    n(m, "credit", "stressIndex", x.stress_index);
    n(m, "credit", "hySpread", x.hy_spread);
    n(m, "credit", "bankCds", x.bank_cds);
    t(m, "credit", "systemicRisk", x.systemic);
    n(m, "breadth", "score", x.breadth);
    n(m, "breadth", "above50MA", x.above50);
    n(m, "breadth", "above200MA", x.above200);
    n(m, "breadth", "advDecline", x.adv_decline);
    n(m, "volatility", "vix", x.vix);
    n(m, "volatility", "vvix", x.vvix);
    n(m, "volatility", "skew", x.skew);
    n(m, "volatility", "tailRisk", x.tail_risk);
    t(m, "volatility", "regime", x.vol_regime);
    // The composite is clamped to 0..100 before the regime is derived from it, so 120 reads as 100
    // and -5 reads as 0.
    x.composite = std::clamp(x.composite, 0.0, 100.0);
    // Runs only when no regime text was given: 72 gives Risk-On, 55 Caution, 35 Defensive, and 10
    // Crisis. A regime that is given is kept as written, and any text other than these four names
    // counts as neither risk-on nor defensive below.
    if (x.regime.empty())
        x.regime = x.composite >= 70   ? "Risk-On"
                   : x.composite >= 50 ? "Caution"
                   : x.composite >= 30 ? "Defensive"
                                       : "Crisis";
    return x;
}

// One candidate risk: probability is already clamped to 5..90, impact and trigger are display
// text, and kind selects the consequences and watch list in Step 2.
struct Risk {
    std::string name;
    double probability;
    std::string impact;
    std::string trigger;
    std::string kind;
};

// Rounds, then holds each risk probability between 5 and 90, so a formula result of 3 shows 5% and
// 97 shows 90%. No risk is ever stated as impossible or certain.
double clamp_p(double p) { return std::clamp(std::round(p), 5.0, 90.0); }

}  // namespace

// Turns the macro summary and the sector moves into the macro analysis. It scores seven fixed
// risks from their readings, sorts them, lets the largest pick the break scenario, sets asset
// stances from the readings that move each asset, and takes the sector rotation from the sectors
// when there are enough of them, otherwise from the regime.
json::object macro_analysis(const json::value& macro_data, const std::vector<SectorMove>& sectors) {
    const MacroFigures x = read_macro(macro_data);
    // Regime flags used by the scenario, the stances, the sector fallback and the closing line.
    // Crisis counts as defensive; Caution and any unknown regime text set neither flag.
    const bool defensive = x.regime == "Defensive" || x.regime == "Crisis";
    const bool risk_on = x.regime == "Risk-On";

    // Step 1: each risk's probability from its own readings (a fixed rule per risk).
    std::vector<Risk> risks = {
        {"Volatility shock", clamp_p(10 + (x.vix - 15) * 3 + (x.vvix - 85) * 0.5 + x.tail_risk * 0.5), "High",
         fmt::format("VIX {} with VVIX {} and tail risk {}; a VIX close above {}", num(x.vix), num(x.vvix, 0),
                     plain_pct(x.tail_risk, 0), num(std::max(x.vix + 5, 25.0), 0)),
         "volatility"},
        {"Credit stress", clamp_p(x.stress_index * 0.8 + (x.hy_spread - 350) / 10),
         x.hy_spread > 450 ? "High" : "Medium",
         fmt::format("High-yield spread {} bp and bank CDS {} bp; spreads beyond {} bp", num(x.hy_spread, 0),
                     num(x.bank_cds, 0), num(x.hy_spread + 100, 0)),
         "credit"},
        {"Liquidity drain", clamp_p(60 - x.liquidity * 0.6 + (x.fed_trend == "Contracting" ? 15 : 0)),
         x.liquidity < 40 ? "High" : "Medium",
         fmt::format("Liquidity score {}/100 with the Fed balance sheet {}; M2 growth {}", num(x.liquidity, 0),
                     base::lower_ascii(x.fed_trend), x.m2_growth),
         "liquidity"},
        {"Dollar squeeze", clamp_p(x.dollar_risk * 0.7 + (x.dxy - 100) * 2), "Medium",
         fmt::format("DXY {} and USD/JPY {}; dollar risk score {}/100", num(x.dxy), num(x.usdjpy),
                     num(x.dollar_risk, 0)),
         "dollar"},
        {"Growth scare from the curve", clamp_p(30 - x.spread / 3 + (x.stress_level == "Elevated" ? 15 : 0)),
         x.spread < 0 ? "High" : "Medium",
         fmt::format("2s10s spread {} bp, real 10-year yield {}, MOVE {}", num(x.spread, 0), x.real_yield,
                     num(x.move, 0)),
         "rates"},
        {"Energy inflation impulse",
         clamp_p(x.supply_shock * 0.8 + (x.oil - 75) * 0.8 + (x.inflation_impulse - 50) * 0.4), "Medium",
         fmt::format("Oil {}, inflation impulse {}/100, supply-shock probability {}", money(x.oil),
                     num(x.inflation_impulse, 0), plain_pct(x.supply_shock, 0)),
         "energy"},
        {"Breadth deterioration", clamp_p(70 - x.breadth * 0.7 + (x.above200 < 40 ? 15 : 0)), "Medium",
         fmt::format("{} of stocks above their 50-day average, {} above the 200-day; advance/decline {}",
                     plain_pct(x.above50, 0), plain_pct(x.above200, 0), num(x.adv_decline, 2)),
         "breadth"},
    };
    // A stable sort by descending probability keeps the list order on ties. With every reading at
    // its default the probabilities are volatility 34 (10+9+2.5+12.5), credit 24, liquidity 30,
    // dollar 35, curve 30, energy 24 and breadth 35. The dollar squeeze stays ahead of breadth on
    // the tie and becomes the top risk.
    std::stable_sort(risks.begin(), risks.end(),
                     [](const Risk& a, const Risk& b) { return a.probability > b.probability; });
    json::array key_risks;
    // Only the five most probable of the seven risks are reported. The probability is written as a
    // whole-number percentage.
    for (std::size_t i = 0; i < risks.size() && i < 5; ++i)
        key_risks.push_back({{"risk", risks[i].name},
                             {"probability", plain_pct(risks[i].probability, 0)},
                             {"impact", risks[i].impact},
                             {"trigger", risks[i].trigger}});
    // The front of the sorted list is the largest risk. Its kind drives Step 2, and its name and
    // probability close both the scenario and the summary.
    const Risk& top = risks.front();

    // Step 2: what breaks if the largest risk plays out.
    json::array consequences, watch;
    // One branch per risk kind. The final else covers "breadth", the only kind without its own
    // test.
    if (top.kind == "volatility") {
        consequences = {"Forced selling by volatility-targeting funds", "Wider bid-ask spreads and gaps at the open",
                        "Options hedges reprice sharply higher"};
        watch = {"VIX term structure inverting", "VVIX above 110", "Put/call ratio spikes"};
    } else if (top.kind == "credit") {
        consequences = {"Refinancing gets harder for weaker borrowers", "Bank and small-cap stocks lag",
                        "Equity multiples compress"};
        watch = {"High-yield spread change week on week", "Bank CDS", "Regional bank shares (KRE)"};
    } else if (top.kind == "liquidity") {
        consequences = {"Speculative assets lose their bid first", "Crypto and small caps underperform",
                        "Dips get bought less eagerly"};
        watch = {"Fed balance sheet on Wednesdays", "Reverse repo and Treasury account", "M2 growth"};
    } else if (top.kind == "dollar") {
        consequences = {"Emerging-market assets and commodities come under pressure",
                        "Multinational earnings take a currency hit", "Carry trades unwind"};
        watch = {"DXY above recent highs", "USD/JPY intervention levels", "Emerging-market currencies"};
    } else if (top.kind == "rates") {
        consequences = {"Cyclical sectors lose leadership", "Bond volatility (MOVE) feeds equity volatility",
                        "Earnings estimates drift lower"};
        watch = {"2s10s spread", "Real yields", "MOVE index"};
    } else if (top.kind == "energy") {
        consequences = {"Inflation expectations rise again", "Rate-cut hopes fade", "Consumer spending slows"};
        watch = {"Oil above recent highs", "Breakeven inflation", "Freight and shipping costs"};
    } else {
        consequences = {"Index gains rest on fewer stocks", "Equal-weight lags cap-weight", "Pullbacks deepen"};
        watch = {"Share of stocks above the 200-day average", "Advance/decline line", "New lows"};
    }
    // A defensive or crisis regime "deepens"; any other regime is said to give way to a more
    // defensive one, because the scenario always assumes the largest risk plays out.
    const std::string scenario =
        fmt::format("If {} continues ({} by these readings: {}), the {} regime is likely to {}.",
                    base::lower_ascii(top.name), plain_pct(top.probability, 0), top.trigger, x.regime,
                    defensive ? "deepen" : "give way to a more defensive one");

    // Step 3: stances by asset class, each from the readings that move it.
    auto stance = [](int s) { return s > 0 ? "Overweight" : s < 0 ? "Underweight" : "Neutral"; };
    // Each stance is +1, -1 or 0, mapped to Overweight, Underweight or Neutral by the stance
    // lambda, with a rationale that quotes the readings used.
    json::object assets;
    assets["equities"] = {
        {"stance", stance(risk_on     ? 1
                          : defensive ? -1
                                      : 0)},
        {"rationale", fmt::format("Composite score {}/100 ({}); {} of stocks above their 50-day "
                                  "average and VIX at {}.",
                                  num(x.composite, 0), x.regime, plain_pct(x.above50, 0), num(x.vix))}};
    // Bonds are overweight in a defensive regime or whenever the curve is inverted. That test
    // comes first, so a risk-on regime with a negative spread still reads Overweight.
    assets["bonds"] = {{"stance", stance(defensive || x.spread < 0 ? 1
                                         : risk_on                 ? -1
                                                                   : 0)},
                       {"rationale", fmt::format("2s10s curve at {} bp and real 10-year yield {}; duration hedges "
                                                 "equity risk when growth fears rise.",
                                                 num(x.spread, 0), x.real_yield)}};
    // Follows the dollar risk score alone: 60 or more is overweight, 40 or less underweight, and
    // the band between is neutral. The default of 50 gives Neutral.
    assets["dollar"] = {
        {"stance", stance(x.dollar_risk >= 60   ? 1
                          : x.dollar_risk <= 40 ? -1
                                                : 0)},
        {"rationale", fmt::format("Dollar risk score {}/100 with DXY at {}.", num(x.dollar_risk, 0), num(x.dxy))}};
    // Gold is never underweight here: it is overweight in Defensive or Crisis and neutral
    // otherwise.
    assets["gold"] = {
        {"stance", stance(defensive ? 1 : 0)},
        {"rationale", fmt::format("A hedge for the {} regime; real 10-year yield {}.", x.regime, x.real_yield)}};
    // The inflation test comes first, so in a Crisis regime with oil at 90 commodities still read
    // Overweight. Crisis turns them underweight only when the inflation impulse is under 60 and
    // oil is at 85 or less.
    assets["commodities"] = {{"stance", stance(x.inflation_impulse >= 60 || x.oil > 85 ? 1
                                               : x.regime == "Crisis"                  ? -1
                                                                                       : 0)},
                             {"rationale", fmt::format("Oil at {} with an inflation impulse of {}/100.", money(x.oil),
                                                       num(x.inflation_impulse, 0))}};
    // Crypto is overweight only when liquidity is at least 60 and the regime is Risk-On. It is
    // underweight when liquidity is under 40 or the regime is Crisis, and neutral otherwise.
    assets["crypto"] = {{"stance", stance(x.liquidity >= 60 && risk_on                 ? 1
                                          : (x.liquidity < 40 || x.regime == "Crisis") ? -1
                                                                                       : 0)},
                        {"rationale", fmt::format("Follows liquidity: score {}/100, Fed balance sheet {}.",
                                                  num(x.liquidity, 0), base::lower_ascii(x.fed_trend))}};

    // Step 4: sector rotation from the sector funds' last month, else from the regime.
    json::array favored, avoid, watchlist, signals;
    // Reads sectors in the order given, the first as the leader and the last as the laggard. Eight
    // is the fewest for which the top three, the watchlist (fourth and fifth) and the bottom three
    // never overlap: with 8 sectors they are indices 0-2, 3-4 and 5-7.
    if (sectors.size() >= 8) {
        for (std::size_t i = 0; i < 3; ++i) favored.push_back(json::value(sectors[i].sector));
        for (std::size_t i = sectors.size() - 3; i < sectors.size(); ++i)
            avoid.push_back(json::value(sectors[i].sector));
        for (std::size_t i = 3; i < 5; ++i) watchlist.push_back(json::value(sectors[i].sector));
        // The leading and lagging signals quote the first and last sector with its fund symbol and
        // 20-day return. Only this branch adds them, so the signal list holds six entries with
        // sectors and four without.
        signals.push_back(json::value(fmt::format("{} leads: {} {} over 20 days", sectors.front().sector,
                                                  sectors.front().symbol, pct(sectors.front().return_20d))));
        signals.push_back(json::value(fmt::format("{} lags: {} {} over 20 days", sectors.back().sector,
                                                  sectors.back().symbol, pct(sectors.back().return_20d))));
    } else if (defensive) {
        // With too few sectors the rotation comes from fixed lists for a defensive, risk-on or
        // other regime, and no sector signals are added.
        favored = {"Utilities", "Consumer Defensive", "Healthcare"};
        avoid = {"Consumer Cyclical", "Technology", "Financial Services"};
        watchlist = {"Energy", "Real Estate"};
    } else if (risk_on) {
        favored = {"Technology", "Consumer Cyclical", "Industrials"};
        avoid = {"Utilities", "Consumer Defensive", "Real Estate"};
        watchlist = {"Financial Services", "Basic Materials"};
    } else {
        favored = {"Healthcare", "Technology", "Industrials"};
        avoid = {"Real Estate", "Consumer Cyclical", "Utilities"};
        watchlist = {"Energy", "Financial Services"};
    }
    // These four signals (volatility, breadth, credit and curve) are added whichever rotation
    // branch ran.
    signals.push_back(
        json::value(fmt::format("VIX {} ({} volatility regime)", num(x.vix), base::lower_ascii(x.vol_regime))));
    signals.push_back(json::value(fmt::format("Breadth score {}/100: {} of stocks above their 50-day average",
                                              num(x.breadth, 0), plain_pct(x.above50, 0))));
    signals.push_back(json::value(fmt::format("High-yield spread {} bp", num(x.hy_spread, 0))));
    signals.push_back(json::value(fmt::format("2s10s curve {} bp", num(x.spread, 0))));

    // Risk-On and Caution get their own sentences; every other regime, including an unknown text,
    // gets the defensive sentence.
    const std::string regime_line =
        risk_on                 ? "Conditions favour taking risk, with position sizes that respect the volatility."
        : x.regime == "Caution" ? "Conditions are mixed: keep risk moderate and favour quality."
                                : "Conditions call for defence: smaller positions, hedges and quality.";
    // One paragraph that restates the headline readings, adds the regime sentence, and ends with
    // the top risk and its probability, the same figures Steps 1 and 2 used.
    const std::string summary = fmt::format(
        "Composite macro score {}/100 ({}). Liquidity {}/100 with the Fed balance sheet {}; the 2s10s curve at {} bp; "
        "VIX {}; high-yield spreads {} bp; {} of stocks above their 50-day average. {} The largest risk by these "
        "readings is {} ({}).",
        num(x.composite, 0), x.regime, num(x.liquidity, 0), base::lower_ascii(x.fed_trend), num(x.spread, 0),
        num(x.vix), num(x.hy_spread, 0), plain_pct(x.above50, 0), regime_line, base::lower_ascii(top.name),
        plain_pct(top.probability, 0));

    // The regime is echoed as read or derived, so the caller sees the regime all the sentences
    // were written for.
    return {{"regime", x.regime},
            {"dailySummary", summary},
            {"keyRisks", std::move(key_risks)},
            {"breakAnalysis",
             {{"scenario", scenario}, {"consequences", std::move(consequences)}, {"watchFor", std::move(watch)}}},
            {"assetImplications", std::move(assets)},
            {"sectorRotation",
             {{"favored", std::move(favored)}, {"avoid", std::move(avoid)}, {"watchlist", std::move(watchlist)}}},
            {"momentumSignals", std::move(signals)}};
}

// --- ai-decision-intelligence --------------------------------------------------------------

namespace {

/// The context record's readings; a missing, empty or zero reading is absent.
struct Context {
    // Optional readings are empty when the field is missing, non-numeric, or exactly zero, and
    // each rule below skips an empty reading instead of scoring it.
    std::optional<double> vix, credit, curve, liquidity, spy_change, btc_change;
    // Text readings default to neutral words, so the trend and regime rules score 0 or the normal
    // case when the record lacks them.
    std::string vix_trend = "stable", credit_trend = "stable", curve_status = "normal", dollar_trend = "stable";
    std::string volatility_regime = "normal", macro_regime = "caution", liquidity_regime = "neutral";
    std::string risk_appetite = "mixed", equity_bond = "negative", dollar_risk = "neutral";
    // Copied into every regime-shift alert and cut to a date for the fallback journal entry. The
    // default text is used when lastUpdated is missing or empty.
    std::string stamp = "latest reading";
};

// Treats a zero as missing, so "vix": 0 reads the same as no VIX. A null group also reads as
// missing.
std::optional<double> present(const json::value* group, std::string_view key) {
    if (!group) return std::nullopt;
    auto v = base::json_number(*group, key, base::NumberText::accept);
    if (v && *v == 0) return std::nullopt;
    return v;
}

// Reads strict text through json_text, unlike the macro reader's loose variant. An empty value
// keeps the default.
void text_into(const json::value* group, std::string_view key, std::string& into) {
    if (!group) return;
    if (auto v = base::json_text(*group, key); v && !v->empty()) into = *v;
}

// Reads from four optional sub-objects. A missing sub-object gives a null pointer, which present
// and text_into turn into "absent" or "keep the default".
Context read_context(const json::value& c) {
    Context x;
    const auto* macro = base::json_member(c, "macro");
    const auto* regimes = base::json_member(c, "regimes");
    const auto* market = base::json_member(c, "market");
    const auto* cross = base::json_member(c, "crossAsset");
    x.vix = present(macro, "vix");
    x.credit = present(macro, "creditSpread");
    x.curve = present(macro, "yieldCurve");
    x.liquidity = present(macro, "liquidityScore");
    x.spy_change = present(market, "spyChange");
    x.btc_change = present(market, "btcChange");
    text_into(macro, "vixTrend", x.vix_trend);
    text_into(macro, "creditTrend", x.credit_trend);
    text_into(macro, "yieldCurveStatus", x.curve_status);
    text_into(macro, "dollarTrend", x.dollar_trend);
    text_into(regimes, "volatility", x.volatility_regime);
    text_into(regimes, "macro", x.macro_regime);
    text_into(regimes, "liquidity", x.liquidity_regime);
    text_into(cross, "riskAppetite", x.risk_appetite);
    text_into(cross, "equityBondCorrelation", x.equity_bond);
    text_into(cross, "dollarRiskCorrelation", x.dollar_risk);
    // lastUpdated is read from the top level of the record, not from a sub-object.
    if (auto stamp = base::json_text(c, "lastUpdated"); stamp && !stamp->empty()) x.stamp = *stamp;
    return x;
}

// One input's share of a score. Its signed points are added to 50, its weight counts toward
// confidence, and its reading text is quoted in explanations.
struct Contribution {
    std::string name;
    double score;  ///< signed points around the neutral 50
    // Relative importance of the input. The seven weights sum to 100, which confidence_of uses as
    // its ceiling.
    double weight;
    std::string reading;
};

/// Step 1 of every score: each present reading gives signed points by a fixed table.
std::vector<Contribution> contributions(const Context& x) {
    // Only present readings add a contribution, except the curve and the dollar, which are added
    // on every call because they are scored from text that always has a default. The list
    // therefore has between two and seven entries, in this order.
    std::vector<Contribution> out;
    // VIX bands: under 15 gives +20, under 20 gives +8, under 25 gives -10, under 30 gives -22,
    // and 30 or more gives -35. For example, a VIX of 22 gives -10.
    if (x.vix) {
        const double v = *x.vix;
        out.push_back({"Volatility (VIX)",
                       v < 15   ? 20.0
                       : v < 20 ? 8.0
                       : v < 25 ? -10.0
                       : v < 30 ? -22.0
                                : -35.0,
                       25, fmt::format("VIX {} ({})", num(v), x.vix_trend)});
    }
    // The high-yield spread is in percent (it is shown with plain_pct): under 3 gives +15, under 4
    // gives +3, under 5 gives -15, and 5 or more gives -30. A spread of 4.2 gives -15.
    if (x.credit) {
        const double h = *x.credit;
        out.push_back({"Credit spreads",
                       h < 3   ? 15.0
                       : h < 4 ? 3.0
                       : h < 5 ? -15.0
                               : -30.0,
                       20, fmt::format("high-yield spread {} ({})", plain_pct(h, 2), x.credit_trend)});
    }
    // The score comes from the curve status alone (inverted -12, flat -4, anything else +6). The
    // numeric curve only changes the reading text.
    out.push_back(
        {"Yield curve",
         x.curve_status == "inverted" ? -12.0
         : x.curve_status == "flat"   ? -4.0
                                      : 6.0,
         15,
         x.curve ? fmt::format("10y-2y {} pts ({})", num(*x.curve, 2), x.curve_status) : "curve " + x.curve_status});
    // A stable or unknown dollar trend scores 0 but still adds its weight of 10 toward confidence.
    out.push_back({"Dollar",
                   x.dollar_trend == "strengthening" ? -10.0
                   : x.dollar_trend == "weakening"   ? 10.0
                                                     : 0.0,
                   10, "dollar " + x.dollar_trend});
    // Every point away from 50 is worth 0.4, capped at ±20: a score of 80 gives +12, and the cap
    // is reached at 0 or 100.
    if (x.liquidity)
        out.push_back({"Liquidity", std::clamp((*x.liquidity - 50) * 0.4, -20.0, 20.0), 15,
                       fmt::format("liquidity score {} ({})", num(*x.liquidity, 0), x.liquidity_regime)});
    // Six points per percent of SPY's daily change, capped at ±15. A change of 1.2% gives +7.2,
    // and 3% gives 18, capped to 15.
    if (x.spy_change)
        out.push_back({"Equity momentum (SPY)", std::clamp(*x.spy_change * 6, -15.0, 15.0), 10,
                       fmt::format("SPY {} today", pct(*x.spy_change, 2))});
    // Two points per percent of Bitcoin's daily change, capped at ±10, so 6% gives 12, capped to
    // 10.
    if (x.btc_change)
        out.push_back({"Crypto risk appetite (BTC)", std::clamp(*x.btc_change * 2, -10.0, 10.0), 5,
                       fmt::format("BTC {} today", pct(*x.btc_change, 2))});
    return out;
}

// Adds every contribution's points to a neutral 50, rounds, and clamps to 0..100. For example, VIX
// 17 (+8), credit 3.5 (+3), normal curve (+6), stable dollar (0), liquidity 60 (+4) and SPY +0.5%
// (+3) give 74.
double composite_of(const std::vector<Contribution>& cs) {
    double sum = 50;
    for (const auto& c : cs) sum += c.score;
    return std::clamp(std::round(sum), 0.0, 100.0);
}

// Confidence grows with the weight of the inputs present, from 35 up to 100. The curve and dollar
// alone (weight 25) give 35 + 16.25 = 51. All seven inputs (weight 100) give 100. The example
// under composite_of (weight 95) gives 97.
double confidence_of(const std::vector<Contribution>& cs) {
    double weight = 0;
    for (const auto& c : cs) weight += c.weight;
    return std::round(35 + 0.65 * std::min(weight, 100.0));
}

// The sign of the points decides the word, and exactly zero is neutral, as with a stable dollar.
std::string signal_of(double score) { return score > 0 ? "bullish" : score < 0 ? "bearish" : "neutral"; }

// Joins the reading texts with commas in contribution order, for quoting in summaries and
// explanations.
std::string readings_line(const std::vector<Contribution>& cs) {
    std::string line;
    for (const auto& c : cs) line += (line.empty() ? "" : ", ") + c.reading;
    return line;
}

// Sizes a move by its absolute percentage: more than 4 is strong, more than 1.5 moderate, and
// anything else weak, so a fall of 5% is "strong" as well.
std::string strength_of(double move) {
    const double a = std::abs(move);
    return a > 4 ? "strong" : a > 1.5 ? "moderate" : "weak";
}

// Answers a what-if scenario from a fixed rule table. It finds a rule by keyword, then adjusts the
// rule's stock answer to the current context: a VIX of 25 or more raises every magnitude by one
// step, and a missing VIX lowers the confidence by 10. A scenario that matches no rule gets a
// zero-confidence answer that lists the topics it can handle.
json::object scenario_answer(std::string_view scenario, const Context& x) {
    struct Impact {
        const char* asset;
        const char* impact;
        int magnitude;  ///< 2 strong, 1 moderate, 0 slight
        const char* reasoning;
    };
    struct Rule {
        std::vector<std::string_view> keywords;
        const char* description;
        std::vector<Impact> impacts;
        const char* correlation;
        double confidence;
        const char* bias;
    };
    // Built once on first use and only read. The order matters, because the first rule with any
    // matching keyword wins.
    static const std::vector<Rule> rules = {
        {{"raises rates", "basis points", "rate hike", "rates"},
         "An unexpected 50 bp hike tightens financial conditions at once: the front end of the curve reprices, the "
         "dollar firms and long-duration assets fall first.",
         {{"US equities", "negative", 1, "Higher discount rates hit valuations, growth stocks most."},
          {"Treasuries (2-year)", "negative", 2, "The front end reprices to the new policy path."},
          {"US dollar", "positive", 1, "Wider rate differentials draw capital."},
          {"Gold", "negative", 0, "Higher real yields raise the cost of holding it."},
          {"Bitcoin", "negative", 1, "Tighter liquidity weighs on speculative assets."}},
         "Stocks and bonds fall together: the bond hedge works less while policy is the shock.",
         70,
         "Shorten duration, favour value and quality, keep hedges on growth exposure."},
        {{"oil"},
         "A supply-driven spike to $110 lifts inflation expectations and squeezes consumers; energy producers gain.",
         {{"Energy stocks", "positive", 2, "Revenue rises with the oil price."},
          {"US equities", "negative", 1, "Input costs and consumer spending suffer."},
          {"Airlines and transports", "negative", 2, "Fuel is their largest variable cost."},
          {"Treasuries", "negative", 0, "Inflation expectations push yields up."},
          {"Gold", "positive", 0, "Demand for an inflation hedge rises."}},
         "Energy decouples from the rest of the market; inflation-linked assets lead.",
         65,
         "Overweight energy against consumer-discretionary exposure; watch breakeven inflation."},
        {{"bank of japan", "yen", "boj"},
         "Intervention to strengthen the yen forces the yen carry trade to unwind: funding costs rise for leveraged "
         "positions financed in yen.",
         {{"Japanese yen", "positive", 2, "Direct buying by the central bank."},
          {"Nikkei 225", "negative", 1, "A stronger yen cuts exporters' earnings."},
          {"US equities", "negative", 0, "Carry-funded positions are reduced worldwide."},
          {"US dollar", "negative", 1, "USD/JPY falls with the intervention."}},
         "Correlations rise briefly across carry-funded assets as positions unwind together.",
         60,
         "Reduce leverage funded in yen; expect a short, sharp volatility spike."},
        {{"yuan", "china", "devalue"},
         "A 5% devaluation exports deflation and pressures competing exporters and emerging-market currencies.",
         {{"Emerging-market equities", "negative", 2, "Competitive devaluation pressure."},
          {"Industrial metals", "negative", 1, "Weaker Chinese purchasing power."},
          {"US dollar", "positive", 1, "A haven bid against Asian currencies."},
          {"US equities", "negative", 0, "Multinationals with China sales lose."},
          {"Treasuries", "positive", 0, "Lower global inflation and a haven bid."}},
         "Emerging-market assets move together; the dollar's inverse link to risk strengthens.",
         60,
         "Underweight emerging markets and metals; favour domestic US earners."},
        {{"bank fails", "regional bank", "credit event", "credit", "contagion"},
         "A regional bank failure raises fears of deposit flight and tighter lending; credit spreads widen and "
         "investors seek safety.",
         {{"Regional banks (KRE)", "negative", 2, "Deposit flight and funding fears."},
          {"High-yield credit", "negative", 2, "Spreads widen as lending tightens."},
          {"Treasuries", "positive", 1, "Flight to safety and expected rate cuts."},
          {"Gold", "positive", 1, "A haven outside the banking system."},
          {"US equities", "negative", 1, "Tighter credit slows growth."}},
         "Stocks and bonds decouple: Treasuries rally as equities and credit sell off.",
         70,
         "Favour quality balance sheets and Treasuries; avoid leveraged lenders until spreads stabilise."},
        {{"vix"},
         "A jump in the VIX to 40 on geopolitical escalation triggers de-risking by volatility-targeting funds and a "
         "rush into havens.",
         {{"US equities", "negative", 2, "Systematic funds cut exposure as volatility rises."},
          {"Treasuries", "positive", 1, "Flight to safety."},
          {"Gold", "positive", 1, "Geopolitical haven demand."},
          {"US dollar", "positive", 1, "Global funding demand for dollars."},
          {"Bitcoin", "negative", 1, "Sold with other risk assets."}},
         "Correlations among risk assets jump toward one; diversification within equities stops working.",
         65,
         "Cut gross exposure, keep cash, and add to quality only after the VIX turns down."},
    };
    // Keywords are all lowercase, so the scenario is lowercased once before matching.
    const std::string lower = base::lower_ascii(scenario);
    const Rule* rule = nullptr;
    // Scans the rules in table order and stops after the first rule with any matching keyword.
    // "Oil prices raise rates" therefore gets the rate-hike rule, because "rates" belongs to the
    // earlier rule.
    for (const auto& r : rules) {
        for (const auto& k : r.keywords)
            if (lower.find(k) != std::string::npos) rule = &r;
        if (rule) break;
    }
    // With no rule the answer keeps the full schema shape, with an empty impact list and a
    // confidence of 0, so a caller can tell it apart from a real estimate.
    if (!rule)
        return {{"scenario", scenario},
                {"description",
                 "The built-in analyst has rules for rate hikes, oil spikes, yen intervention, a yuan "
                 "devaluation, a credit event and a volatility spike; this scenario is none of them."},
                {"assetImpacts", json::array()},
                {"correlationChanges", "Not estimated."},
                {"confidence", 0},
                {"strategyBias", "No bias: configure a language model in the settings for open-ended scenarios."}};
    // A market that is already stressed reacts harder: every magnitude one step up.
    const bool stressed = x.vix && *x.vix >= 25;
    // Indexed by the rule's magnitude (0, 1 or 2) plus one when stressed. std::min keeps the index
    // at 2, so "strong" stays "strong" and "moderate" becomes "strong".
    static constexpr const char* words[] = {"slight", "moderate", "strong"};
    json::array impacts;
    for (const auto& i : rule->impacts)
        impacts.push_back({{"asset", i.asset},
                           {"impact", i.impact},
                           {"magnitude", words[std::min(2, i.magnitude + (stressed ? 1 : 0))]},
                           {"reasoning", i.reasoning}});
    // The sentence about today's VIX is added only when a VIX is present. It uses the same 25
    // threshold as the magnitude shift.
    std::string description = rule->description;
    if (x.vix)
        description += fmt::format(" Today's VIX of {} means the market starts from {} ground.", num(*x.vix),
                                   stressed ? "already stressed" : "calm-to-normal");
    // A missing VIX costs 10 points of confidence, so a rule rated 70 reports 60.
    return {{"scenario", scenario},
            {"description", description},
            {"assetImpacts", std::move(impacts)},
            {"correlationChanges", rule->correlation},
            {"confidence", rule->confidence - (x.vix ? 0 : 10)},
            {"strategyBias", rule->bias}};
}

}  // namespace

// Chooses the answer by type. The scenario simulator reads its own input and returns early; every
// other type shares one reading of the context and one set of contributions, composite and
// confidence. Some types also read the market figures. An unknown type falls through to an empty
// object.
json::object decision(std::string_view type, const json::value& context, const MarketContext& market) {
    // The scenario text comes from the top level. The readings come from currentMarket when that
    // sub-object exists, and from the record itself otherwise.
    if (type == "scenario-simulator") {
        const std::string scenario = base::json_text(context, "scenario").value_or("");
        const auto* current = base::json_member(context, "currentMarket");
        return scenario_answer(scenario, read_context(current ? *current : context));
    }
    // Worked out once for every remaining type, including those that use only a part of it, such
    // as signal-failure, which reads only the VIX.
    const Context x = read_context(context);
    const auto cs = contributions(x);
    const double composite = composite_of(cs);
    const double confidence = confidence_of(cs);
    const std::string readings = readings_line(cs);

    // Regime bands on the composite: 60 or more is risk-on, 40 or less defensive, and the band
    // between is caution. The same bands name the fallback journal entry.
    if (type == "macro-summary") {
        const std::string regime = composite >= 60 ? "risk-on" : composite <= 40 ? "defensive" : "caution";
        const std::string line = regime == "risk-on"     ? "The balance of readings supports risk-taking."
                                 : regime == "defensive" ? "The balance of readings calls for defence."
                                                         : "The readings are mixed; stay selective.";
        return {{"regime", regime},
                {"summary", fmt::format("Composite reading {}/100 from {} inputs: {}. {}", num(composite, 0), cs.size(),
                                        readings, line)}};
    }
    // "wait" wins first, on a VIX of 25 or more or a composite of 40 or less. "trend" needs a
    // composite of 60 or more and a low or normal volatility regime. Everything else is
    // mean-reversion, so a composite of 65 in a high-volatility regime gets mean-reversion.
    if (type == "trade-context") {
        std::string behavior;
        if ((x.vix && *x.vix >= 25) || composite <= 40)
            behavior = "wait";
        else if (composite >= 60 && (x.volatility_regime == "low" || x.volatility_regime == "normal"))
            behavior = "trend";
        else
            behavior = "mean-reversion";
        // One signal per contribution, with its signed points shown only as words and its weight
        // passed through as a number.
        json::array signals;
        for (const auto& c : cs)
            signals.push_back({{"name", c.name},
                               {"status", signal_of(c.score)},
                               {"impact", c.score > 0   ? "positive"
                                          : c.score < 0 ? "negative"
                                                        : "neutral"},
                               {"weight", c.weight}});
        // A one-clause reason per behaviour, quoted after the context score and the readings in
        // the explanation.
        const std::string why = behavior == "trend"  ? "trends tend to persist in calm, supportive conditions"
                                : behavior == "wait" ? "volatility or the balance of readings argues for patience"
                                                     : "mixed readings favour fading extremes over chasing moves";
        return {{"contextScore", composite},
                {"confidence", confidence},
                {"suggestedBehavior", behavior},
                {"explanation", fmt::format("Context score {}/100 from {}: {}.", num(composite, 0), readings, why)},
                {"signals", std::move(signals)}};
    }
    // A missing VIX is treated as 18 in the formulas, so without a VIX the trend branch's "v under
    // 20" test passes and only the composite decides between trend and chop.
    if (type == "regime-shift") {
        const double v = x.vix.value_or(18);
        std::string regime;
        double p = 0;
        // Crisis needs a present VIX of 30 or more, or a present credit spread of 5 or more. Its
        // probability rises as the VIX falls: at VIX 30 it is 20 + 15 = 35. With only credit at 5
        // and no VIX, v is 18 and the result is 20 + 51 = 71.
        if ((x.vix && v >= 30) || (x.credit && *x.credit >= 5)) {
            regime = "crisis";
            p = 20 + std::max(0.0, 35 - v) * 3;
        } else if (composite >= 55 && v < 20) {
            regime = "trend";
            p = 15 + std::max(0.0, v - 15) * 5 + (x.credit ? std::max(0.0, *x.credit - 3) * 15 : 0) +
                (x.curve_status == "inverted" ? 10 : 0) + (x.dollar_trend == "strengthening" ? 5 : 0);
        } else {
            // In chop, the further the composite sits from 50 the likelier a move: a composite of
            // 45 gives 30 + 6 = 36.
            regime = "chop";
            p = 30 + std::abs(composite - 50) * 1.2;
        }
        // Each alert carries the record's timestamp, so every alert in one answer shares one time.
        json::array alerts;
        auto alert = [&](std::string id, std::string_view kind, std::string_view severity, std::string message) {
            alerts.push_back({{"id", std::move(id)},
                              {"type", kind},
                              {"severity", severity},
                              {"message", std::move(message)},
                              {"timestamp", x.stamp}});
        };
        // A VIX of 20 or more gives a medium alert, which becomes high at 30. A VIX under 13 gives
        // a separate low-severity complacency alert, so at most one of the two fires.
        if (x.vix && v >= 20)
            alert("volatility-high", "volatility", v >= 30 ? "high" : "medium",
                  fmt::format("VIX at {} and {}: volatility regime {}.", num(v), x.vix_trend, x.volatility_regime));
        if (x.vix && v < 13)
            alert("volatility-low", "volatility", "low",
                  fmt::format("VIX at {}: complacency; volatility tends to rise from such lows.", num(v)));
        // The credit alert needs both a present spread and a trend of "widening". The severity
        // becomes high at a spread of 5.
        if (x.credit && x.credit_trend == "widening")
            alert("credit-widening", "liquidity", *x.credit >= 5 ? "high" : "medium",
                  fmt::format("High-yield spread {} and widening.", plain_pct(*x.credit, 2)));
        if (x.liquidity && *x.liquidity < 40)
            alert("liquidity-low", "liquidity", "medium",
                  fmt::format("Liquidity score {} ({}).", num(*x.liquidity, 0), x.liquidity_regime));
        // The correlation alerts follow the cross-asset text alone; the message does not check
        // whether the curve is actually inverted.
        if (x.equity_bond == "positive")
            alert("stock-bond", "correlation", "medium",
                  "Stocks and bonds move together while the curve is inverted: bonds hedge less.");
        if (x.dollar_risk == "inverse")
            alert("dollar-risk", "correlation", "low", "A strengthening dollar weighs on risk assets.");
        // Fires when SPY and Bitcoin moved in opposite directions and more than 2 points apart.
        // For example, SPY +0.5% and BTC -2% differ by 2.5 and fire; SPY +0.5% and BTC -1% do not.
        if (x.spy_change && x.btc_change && (*x.spy_change > 0) != (*x.btc_change > 0) &&
            std::abs(*x.spy_change - *x.btc_change) > 2)
            alert("leadership", "leadership", "low",
                  fmt::format("Bitcoin {} against SPY {}: risk leadership diverges.", pct(*x.btc_change, 2),
                              pct(*x.spy_change, 2)));
        // The quiet entry keeps the list from being empty when no trigger fired.
        if (alerts.empty()) alert("quiet", "volatility", "low", "No regime-shift triggers in the current readings.");
        // The transition probability is rounded and held between 5 and 95, so even the crisis
        // formula at a very low VIX never claims certainty.
        return {{"currentRegime", regime},
                {"transitionProbability", std::clamp(std::round(p), 5.0, 95.0)},
                {"alerts", std::move(alerts)}};
    }
    // One entry per signal test in the order given. With no tests the list is empty and no
    // fallback is added.
    if (type == "signal-failure") {
        json::array failures;
        for (const auto& t : market.signal_tests) {
            // The same note is used for every test, chosen by the current VIX at 20, not by each
            // signal's own history.
            const std::string regime_note =
                x.vix && *x.vix >= 20 ? fmt::format(
                                            "With VIX at {}, follow-through is less reliable than in calm "
                                            "markets; size down and wait for confirmation.",
                                            num(*x.vix))
                                      : "In calm markets signals follow through more often; failures cluster around "
                                        "volatility spikes.";
            failures.push_back(
                {{"id", t.id},
                 {"signal", t.signal},
                 {"actualOutcome",
                  fmt::format("Last fired on {}: SPY {} afterwards", t.last_date, pct(t.last_forward_return))},
                 {"failureRate", round_to(t.failure_rate(), 1)},
                 {"explanation", regime_note},
                 {"historicalContext", fmt::format("{} of {} signals failed ({}) on the demo market's SPY since {}.",
                                                   t.failures, t.occurrences, t.failure_rule, t.since)}});
        }
        return {{"recentFailures", std::move(failures)}};
    }
    // Checks whether other markets confirm SPY's 20-day move. Credit and Bitcoin confirm by moving
    // the same way; Treasuries, the dollar and gold confirm by moving the opposite way. Any market
    // without a reading is left out of both counts.
    if (type == "cross-asset") {
        struct Leg {
            const char* asset;
            const std::optional<InstrumentReading>* reading;
            int relation;  ///< +1: confirms a risk-on move by moving with SPY; -1: by moving against it
        };
        const Leg legs[] = {{"High-yield credit (HYG)", &market.hyg, 1},
                            {"Treasuries (TLT)", &market.tlt, -1},
                            {"US dollar (UUP)", &market.uup, -1},
                            {"Gold (GLD)", &market.gld, -1},
                            {"Bitcoin", &market.btc, 1}};
        // SPY's 20-day return is preferred; without it, today's change from the context stands in,
        // and a missing change counts as 0. The SPY line then reads "no reading".
        const double spy_move = market.spy ? market.spy->return_20d : x.spy_change.value_or(0);
        // A move of exactly zero counts as a rise, in the direction and in each leg's test below.
        const int direction = spy_move >= 0 ? 1 : -1;
        json::array signals;
        signals.push_back({{"asset", "S&P 500 (SPY)"},
                           {"signal", market.spy ? fmt::format("{} over 20 days", pct(spy_move)) : "no reading"},
                           {"confirming", true},
                           {"strength", strength_of(spy_move)}});
        int confirming = 0, total = 0;
        for (const auto& leg : legs) {
            if (!leg.reading->has_value()) continue;
            const double move = (*leg.reading)->return_20d;
            // A leg confirms when its sign equals the direction times its relation. With SPY up, a
            // falling TLT (sign -1 against 1 × -1) confirms, and a rising TLT does not.
            const bool confirms = (move >= 0 ? 1 : -1) == direction * leg.relation;
            ++total;
            if (confirms) ++confirming;
            signals.push_back({{"asset", leg.asset},
                               {"signal", fmt::format("{} over 20 days", pct(move))},
                               {"confirming", confirms},
                               {"strength", strength_of(move)}});
        }
        // The score is the percentage of present legs that confirm: 3 of 5 gives 60 and counts as
        // confirmed, 2 of 4 gives 50 and does not. With no legs the score is 0 and the summary
        // says so.
        const double score = total > 0 ? std::round(confirming * 100.0 / total) : 0;
        const bool confirmed = total > 0 && score >= 60;
        return {{"signals", std::move(signals)},
                {"overallConfirmation", confirmed},
                {"confidenceScore", score},
                {"summary", total == 0 ? std::string("No cross-asset readings are available.")
                                       : fmt::format("{} of {} markets confirm the S&P 500's {} over 20 days. {}",
                                                     confirming, total, spy_move >= 0 ? "rise" : "fall",
                                                     confirmed ? "The move has broad support."
                                                               : "The move lacks support; treat it as noise until "
                                                                 "credit and the dollar agree.")}};
    }
    // Scores up to four behavioural biases from the market and the context. Each score is clamped
    // to 0..100 and named low, moderate, high or extreme at 35, 55 and 75. The highest score sets
    // the overall risk and the main warning.
    if (type == "bias-detection") {
        auto level = [](double s) { return s >= 75 ? "extreme" : s >= 55 ? "high" : s >= 35 ? "moderate" : "low"; };
        json::array biases;
        double worst = 0;
        std::string warning;
        // Clamps and rounds the score, then records the warning. The first bias always sets it,
        // even at 0, and a later bias replaces it only with a strictly higher score, so ties keep
        // the earlier one.
        auto bias = [&](const char* name, const char* icon, double score, std::string description) {
            score = std::clamp(std::round(score), 0.0, 100.0);
            if (warning.empty() || score > worst) {
                worst = score;
                warning = std::string(name) + ": " + description;
            }
            biases.push_back({{"name", name},
                              {"icon", icon},
                              {"level", level(score)},
                              {"description", std::move(description)},
                              {"score", score}});
        };
        if (market.spy) {
            const auto& s = *market.spy;
            // Eight points per percent of 20-day return plus 1.2 per RSI point above 50. A return
            // of 5% with RSI 65 gives 40 + 18 = 58, which is "high".
            bias("Fear of missing out", "fomo", s.return_20d * 8 + (s.rsi14 - 50) * 1.2,
                 fmt::format("SPY is {} over 20 days with RSI {}: late buyers chase strength.", pct(s.return_20d),
                             num(s.rsi14, 0)));
            // The stretch is the distance from the 50-day average in percent: a price of 105
            // against 100 gives 5, worth 25 points. Without an average the stretch is 0.
            const double stretch = s.sma50 > 0 ? (s.price / s.sma50 - 1) * 100 : 0;
            bias("Trend exhaustion", "exhaustion", (s.rsi14 - 50) * 2.5 + stretch * 5,
                 fmt::format("SPY stands {} from its 50-day average with RSI {}.", pct(stretch), num(s.rsi14, 0)));
        } else if (x.spy_change) {
            // Without SPY's market reading, fear of missing out comes from today's change alone at
            // 20 points per percent. Trend exhaustion is then skipped.
            bias("Fear of missing out", "fomo", *x.spy_change * 20,
                 fmt::format("SPY moved {} today.", pct(*x.spy_change, 2)));
        }
        if (market.btc)
            bias("Speculative euphoria", "euphoria", market.btc->return_20d * 3 + (market.btc->rsi14 - 50) * 1.5,
                 fmt::format("Bitcoin is {} over 20 days with RSI {}.", pct(market.btc->return_20d),
                             num(market.btc->rsi14, 0)));
        // A low VIX reads as crowding: a VIX of 12 with risk appetite "risk-on" gives 48 + 20 =
        // 68. A VIX above about 23 scores below zero and clamps to 0.
        if (x.vix)
            bias("Crowded positioning", "crowded", (20 - *x.vix) * 6 + (x.risk_appetite == "risk-on" ? 20 : 0),
                 fmt::format("VIX at {} with risk appetite {}: everyone is on the same side.", num(*x.vix),
                             x.risk_appetite));
        // The overall labels use "elevated" where each bias's level says "high". The thresholds
        // are the same, 35, 55 and 75, applied to the highest score.
        const std::string overall = worst >= 75   ? "extreme"
                                    : worst >= 55 ? "elevated"
                                    : worst >= 35 ? "moderate"
                                                  : "low";
        return {{"overallRisk", overall},
                {"biases", std::move(biases)},
                {"mainWarning",
                 warning.empty() ? std::string("No behavioural bias stands out in the readings.") : warning}};
    }
    // The checks run in order: 65 or more is bullish, 35 or less bearish, under 50 cautious, and
    // 50 to 64 neutral. A composite of 45 is cautious and 50 is neutral.
    if (type == "composite-score") {
        const std::string stance = composite >= 65   ? "bullish"
                                   : composite <= 35 ? "bearish"
                                   : composite < 50  ? "cautious"
                                                     : "neutral";
        json::array list;
        const Contribution* strongest = nullptr;
        for (const auto& c : cs) {
            list.push_back({{"name", c.name},
                            {"signal", signal_of(c.score)},
                            {"score", round_to(c.score, 1)},
                            {"weight", c.weight}});
            // The strongest contribution is the one with the largest absolute points. On a tie the
            // earlier one in contribution order is kept.
            if (!strongest || std::abs(c.score) > std::abs(strongest->score)) strongest = &c;
        }
        const std::string insight =
            stance == "bullish" ? "Favour long setups in leading sectors; trail stops rather than taking quick profits."
            : stance == "bearish"
                ? "Keep exposure small and hedged; wait for volatility and credit to calm before adding."
            : stance == "cautious" ? "Trade smaller and take profits sooner; only A-grade setups."
                                   : "No strong tilt: let individual setups decide, with normal size.";
        return {{"compositeScore", composite},
                {"confidence", confidence},
                {"stance", stance},
                {"contributions", std::move(list)},
                {"summary", fmt::format("Decision score {}/100 ({}) from {}.{}", num(composite, 0), stance, readings,
                                        strongest ? " The largest single influence: " + strongest->reading + "." : "")},
                {"actionableInsight", insight}};
    }
    // Writes one journal entry per recent day in the order given. With no days, it writes a single
    // entry from today's readings instead.
    if (type == "market-journal") {
        json::array entries;
        for (const auto& d : market.recent_days) {
            // A day is risk-on with SPY up at least 0.5% and a VIX under 20, and defensive with
            // SPY down 0.8% or more or a VIX of 25 or more. For example, +0.6% at VIX 18 is
            // risk-on, and +0.6% at VIX 22 is caution.
            const std::string regime = d.spy_change >= 0.5 && d.vix < 20     ? "risk-on"
                                       : d.spy_change <= -0.8 || d.vix >= 25 ? "defensive"
                                                                             : "caution";
            json::array best, worst;
            std::string lesson;
            // The strategy branches use their own ±0.5 cut, separate from the regime bands. A day
            // at -0.6% with VIX 18 gets the risk-off strategies under a "caution" regime, and a
            // day at exactly +0.5% gets the quiet-tape strategies under a "risk-on" regime.
            if (d.spy_change > 0.5) {
                best = {json::value("Trend following"), json::value("Breakout entries in " + d.best_sector)};
                worst = {json::value("Fading the rally"), json::value("Defensive rotation into " + d.worst_sector)};
                lesson = "On a broad up day the trend pays; fighting it costs.";
            } else if (d.spy_change < -0.5) {
                best = {json::value("Reduced or hedged exposure"),
                        json::value("Relative strength in " + d.best_sector)};
                worst = {json::value("Buying breakouts"), json::value("Adding leverage in " + d.worst_sector)};
                lesson = "On a risk-off day capital preservation beats activity.";
            } else {
                best = {json::value("Range trading: fading the extremes"), json::value("Patience")};
                worst = {json::value("Chasing small breakouts"), json::value("Overtrading")};
                lesson = "A quiet tape rewards patience; most breakouts on such days fail.";
            }
            // A VIX of 20 or more adds a sizing sentence to whichever lesson the day got.
            if (d.vix >= 20) lesson += fmt::format(" With VIX at {}, position sizes should shrink.", num(d.vix));
            entries.push_back(
                {{"date", d.date},
                 {"macroState",
                  fmt::format("SPY {}, VIX {}; {} led ({}), {} lagged ({}). Treasuries (TLT) {}, gold {}, "
                              "bitcoin {}.",
                              pct(d.spy_change, 2), num(d.vix), d.best_sector, pct(d.best_sector_change, 2),
                              d.worst_sector, pct(d.worst_sector_change, 2), pct(d.tlt_change, 2), pct(d.gld_change, 2),
                              pct(d.btc_change, 2))},
                 {"riskRegime", regime},
                 {"bestStrategies", std::move(best)},
                 {"worstStrategies", std::move(worst)},
                 {"keyEvents",
                  {json::value("SPY " + pct(d.spy_change, 2)), json::value("VIX " + num(d.vix)),
                   json::value(d.best_sector + " " + pct(d.best_sector_change, 2)),
                   json::value(d.worst_sector + " " + pct(d.worst_sector_change, 2)),
                   json::value("BTC " + pct(d.btc_change, 2))}},
                 {"lessonLearned", lesson}});
        }
        // The fallback regime uses the same 60/40 composite bands as macro-summary.
        if (entries.empty()) {
            const std::string regime = composite >= 60 ? "risk-on" : composite <= 40 ? "defensive" : "caution";
            // The date is the first ten characters of the stamp, which is the calendar date when
            // the stamp is a year-month-day timestamp. A stamp shorter than ten characters is kept
            // whole.
            entries.push_back(
                {{"date", x.stamp.substr(0, 10)},
                 {"macroState", "Readings: " + readings + "."},
                 {"riskRegime", regime},
                 {"bestStrategies", json::array{json::value("Setups that fit the " + regime + " regime")}},
                 {"worstStrategies", json::array{json::value("Oversized positions")}},
                 {"keyEvents", json::array()},
                 {"lessonLearned", "Without daily market history only today's readings can be logged."}});
        }
        return {{"entries", std::move(entries)}};
    }
    // Any type not handled above gives an empty object, not an error.
    return {};
}

// --- analyze-fundamentals ------------------------------------------------------------------

namespace {

/// A figure of one of the page's records; missing, non-numeric or zero reads as absent (the
/// page's records fill gaps with 0).
std::optional<double> figure(const json::value& request, std::string_view record, std::string_view key) {
    // A record that is missing, a figure that is missing or not a number, and a figure of exactly
    // zero all come back empty. A debt-to-equity of 0 is therefore reported as "not given".
    const auto* r = base::json_member(request, record);
    if (!r) return std::nullopt;
    auto v = base::json_number(*r, key, base::NumberText::accept);
    if (v && *v == 0) return std::nullopt;
    return v;
}

// Compact money with decimals that depend on the size: none below a thousand, one for thousands,
// millions and billions, and two for trillions.
std::string big_money(double v) {
    return format::compact(v, {.decimals = {.plain = 0, .thousand = 1, .million = 1, .billion = 1, .trillion = 2}});
}

// Formats a present figure with the given writer and an absent one as "not given", so every
// section reads the same way when data is missing.
std::string or_missing(const std::optional<double>& v, const std::function<std::string(double)>& show) {
    return v ? show(*v) : std::string("not given");
}

}  // namespace

// Writes the fundamental analysis as eight titled sections, all added on every call in a fixed
// order. It first counts the strengths and weaknesses the figures cross, and that count gives the
// verdict's profile. Every section quotes its figures or says "not given", with a closing sentence
// chosen by threshold.
json::object fundamental_sections(const json::value& request) {
    // The symbol is uppercased and used as the company name when companyData has no name. With
    // neither, the text says "The company".
    const std::string symbol = base::upper_ascii(base::json_text(request, "symbol").value_or(""));
    const auto* company = base::json_member(request, "companyData");
    std::string name = company ? base::json_text(*company, "name").value_or("") : "";
    if (name.empty()) name = symbol.empty() ? "The company" : symbol;
    const std::string sector = company ? base::json_text(*company, "sector").value_or("") : "";
    const std::string industry = company ? base::json_text(*company, "industry").value_or("") : "";

    const auto market_cap = figure(request, "companyData", "marketCap");
    const auto score = figure(request, "companyData", "fundamentalScore");
    const auto revenue = figure(request, "incomeStatement", "revenueTTM");
    const auto growth = figure(request, "incomeStatement", "revenueGrowthYoY");
    const auto net_income = figure(request, "incomeStatement", "netIncome");
    const auto eps = figure(request, "incomeStatement", "eps");
    const auto gross = figure(request, "incomeStatement", "grossProfit");
    const auto equity = figure(request, "balanceSheet", "equity");
    const auto assets = figure(request, "balanceSheet", "totalAssets");
    const auto cash = figure(request, "balanceSheet", "cash");
    const auto debt_to_equity = figure(request, "balanceSheet", "debtToEquity");
    const auto ocf = figure(request, "cashFlow", "operatingCashFlow");
    const auto fcf = figure(request, "cashFlow", "freeCashFlow");
    const auto fcf_margin = figure(request, "cashFlow", "fcfMargin");
    const auto pe = figure(request, "ratios", "pe");
    const auto forward_pe = figure(request, "ratios", "forwardPE");
    const auto peg = figure(request, "ratios", "peg");
    const auto ev_ebitda = figure(request, "ratios", "evToEbitda");
    const auto price_to_sales = figure(request, "ratios", "priceToSales");
    const auto roe = figure(request, "ratios", "roe");
    const auto operating_margin = figure(request, "ratios", "operatingMargin");
    const auto profit_margin = figure(request, "ratios", "profitMargin");
    const auto current_ratio = figure(request, "ratios", "currentRatio");

    // Step 1: count the strengths and weaknesses the figures show, by fixed thresholds.
    std::vector<std::string> strong, weak;
    // Fixed thresholds with a gap between them. Growth over 10% is a strength and below 0 a
    // weakness, so 5% counts as neither. Debt-to-equity is a strength under 1 and a weakness over
    // 2.
    if (growth && *growth > 10) strong.push_back("revenue growth of " + plain_pct(*growth) + " a year");
    if (growth && *growth < 0) weak.push_back("revenue falling " + plain_pct(-*growth) + " a year");
    if (roe && *roe > 15) strong.push_back("return on equity of " + plain_pct(*roe));
    if (operating_margin && *operating_margin > 20)
        strong.push_back("operating margin of " + plain_pct(*operating_margin));
    if (fcf_margin && *fcf_margin > 15) strong.push_back("free-cash-flow margin of " + plain_pct(*fcf_margin));
    if (fcf && *fcf < 0) weak.push_back("negative free cash flow (" + big_money(*fcf) + ")");
    if (debt_to_equity && *debt_to_equity < 1) strong.push_back("debt-to-equity of " + num(*debt_to_equity, 2));
    if (debt_to_equity && *debt_to_equity > 2) weak.push_back("debt-to-equity of " + num(*debt_to_equity, 2));
    if (current_ratio && *current_ratio > 1.5) strong.push_back("current ratio of " + num(*current_ratio, 2));
    if (current_ratio && *current_ratio < 1) weak.push_back("current ratio of " + num(*current_ratio, 2));
    if (pe && *pe > 35) weak.push_back("a P/E of " + num(*pe) + "x");
    // The PEG must also be positive, although figure() already drops a zero; a negative PEG is
    // never counted as a strength.
    if (peg && *peg < 1.5 && *peg > 0) strong.push_back("a PEG ratio of " + num(*peg, 2));
    // Joins with commas and "and" before the last part: one part stands alone, two read "a and b",
    // and three read "a, b and c".
    auto join = [](const std::vector<std::string>& parts) {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i)
            out += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
        return out;
    };
    // Strengths minus weaknesses: 3 or more is strong, 0 to 2 balanced, and below 0 weak. Four
    // strengths against one weakness gives 3, a strong profile. One of each gives 0, balanced.
    const int balance = static_cast<int>(strong.size()) - static_cast<int>(weak.size());
    const std::string profile = balance >= 3 ? "strong" : balance >= 0 ? "balanced" : "weak";

    json::array sections;
    // Each section is an id, a display title and the text. The ids are fixed, so the page can
    // place each section.
    auto section = [&](std::string_view id, std::string_view title, std::string content) {
        sections.push_back({{"id", id}, {"title", title}, {"content", std::move(content)}});
    };
    // The sector and industry clauses are dropped when empty, and the fundamental score is added
    // only when present.
    section(
        "overview", "Company Overview",
        fmt::format("{}{}{}. Market capitalisation: {}. Trailing revenue: {}; net income: {}. The figures below come "
                    "from the fundamentals shown on this page{}.",
                    name, sector.empty() ? "" : " operates in the " + sector + " sector",
                    industry.empty() ? "" : " (" + industry + ")", or_missing(market_cap, big_money),
                    or_missing(revenue, big_money), or_missing(net_income, big_money),
                    score ? fmt::format(", which rate its fundamentals {}/100", num(*score, 0)) : ""));
    // Growth is written with pct while the other sections use plain_pct. The closing sentence uses
    // a 15% bar for strong growth, higher than the 10% bar that counts it as a strength.
    section("growth", "Growth and Earnings",
            fmt::format("Revenue growth year over year: {}. Earnings per share: {}. Gross profit: {}. {}",
                        growth ? pct(*growth) : std::string("not given"),
                        or_missing(eps, [](double v) { return price(v); }), or_missing(gross, big_money),
                        !growth        ? "Without a growth figure the trend cannot be judged."
                        : *growth > 15 ? "That is strong growth; the question is how long it lasts."
                        : *growth > 0  ? "Growth is positive but modest; margins matter more."
                                       : "Revenue is in decline, a risk until it stabilises."));
    section(
        "profitability", "Profitability",
        fmt::format("Operating margin {}, profit margin {}, return on equity {}. {}",
                    or_missing(operating_margin, [](double v) { return plain_pct(v); }),
                    or_missing(profit_margin, [](double v) { return plain_pct(v); }),
                    or_missing(roe, [](double v) { return plain_pct(v); }),
                    roe && *roe > 15 ? "Capital is used efficiently." : "Capital efficiency is ordinary or unknown."));
    // A present but moderate debt-to-equity, at 2 or less, reads as manageable. Only an absent
    // figure gets the "cannot be judged" sentence.
    section(
        "balance-sheet", "Balance Sheet Health",
        fmt::format("Shareholders' equity {} against total assets {}; cash {}. Debt-to-equity {}, current ratio {}. {}",
                    or_missing(equity, big_money), or_missing(assets, big_money), or_missing(cash, big_money),
                    or_missing(debt_to_equity, [](double v) { return num(v, 2); }),
                    or_missing(current_ratio, [](double v) { return num(v, 2); }),
                    debt_to_equity && *debt_to_equity > 2 ? "Leverage is high: a risk if rates or earnings turn."
                    : debt_to_equity                      ? "Leverage is manageable."
                                                          : "Leverage cannot be judged from the figures given."));
    // Positive free cash flow reads as self-funding, and a present negative figure as cash burn. A
    // zero is dropped by figure(), so it reads as "not given".
    section("cash-flow", "Cash Flow Quality",
            fmt::format("Operating cash flow {}, free cash flow {} ({} margin). {}", or_missing(ocf, big_money),
                        or_missing(fcf, big_money), or_missing(fcf_margin, [](double v) { return plain_pct(v); }),
                        fcf && *fcf > 0 ? "The business funds itself, leaving room for buybacks, dividends or growth."
                        : fcf           ? "Cash burn means the company may need outside funding."
                                        : "Cash generation is not given."));
    // Only the trailing P/E decides the closing sentence: over 35 is rich, any other present value
    // reasonable. The other ratios are shown but not judged.
    section("valuation", "Valuation",
            fmt::format("P/E {}, forward P/E {}, PEG {}, EV/EBITDA {}, price/sales {}. {}",
                        or_missing(pe, [](double v) { return num(v) + "x"; }),
                        or_missing(forward_pe, [](double v) { return num(v) + "x"; }),
                        or_missing(peg, [](double v) { return num(v, 2); }),
                        or_missing(ev_ebitda, [](double v) { return num(v) + "x"; }),
                        or_missing(price_to_sales, [](double v) { return num(v) + "x"; }),
                        pe && *pe > 35 ? "The valuation is rich and needs continued growth to hold."
                        : pe           ? "The valuation looks reasonable against these earnings."
                                       : "Without earnings-based ratios, value rests on future profits."));
    // With no weakness the text lists the five warning thresholds, so the reader sees what was
    // checked. Otherwise it names each weakness found.
    section("risks", "Weaknesses and Risks",
            weak.empty() ? "None of the figures given crosses a warning threshold (falling revenue, negative free cash "
                           "flow, debt-to-equity above 2, current ratio below 1, P/E above 35)."
                         : "Watch " + join(weak) + ".");
    // Pluralises by count ("1 strength", "2 weaknesses") and lists the strengths only when there
    // are any, before the profile's closing advice.
    section("verdict", "Verdict",
            fmt::format("On the figures given, {} has a {} fundamental profile: {} strength{} and {} weakness{}.{}{}",
                        name, profile, strong.size(), strong.size() == 1 ? "" : "s", weak.size(),
                        weak.size() == 1 ? "" : "es", strong.empty() ? "" : " Strengths: " + join(strong) + ".",
                        profile == "strong" ? " Pullbacks may offer entries for long-term holders."
                        : profile == "weak" ? " A cautious stance fits until the weak figures improve."
                                            : " Weigh the valuation against the growth before adding."));
    return {{"sections", std::move(sections)}};
}

// --- compare-tickers and analyze-tickers -----------------------------------------------------

namespace {

/// Step 1 of the ranking: trend, momentum, last month and volatility, in points.
double rank_points(const InstrumentReading& r) {
    // Sums the ranking points. An uptrend gives +2 and a downtrend -2. RSI 55 to under 70 adds 1,
    // and 45 or less subtracts 1. The 20-day return adds a fifth of itself, capped at ±2. Each 40
    // points of volatility subtract 1. For example, an uptrend with RSI 60, a 6% return and 30%
    // volatility scores 2 + 1 + 1.2 - 0.75 = 3.45.
    double points = r.trend == "uptrend" ? 2 : r.trend == "downtrend" ? -2 : 0;
    // RSI of 70 or more earns no bonus, so a stretched reading ranks like a neutral one.
    if (r.rsi14 >= 55 && r.rsi14 < 70) points += 1;
    if (r.rsi14 <= 45) points -= 1;
    // The cap keeps one large month from outweighing the trend: a 15% return gives 3, capped to 2.
    points += std::clamp(r.return_20d / 5, -2.0, 2.0);
    points -= r.volatility_20d / 40;
    return points;
}

// One line per instrument for the ranked list, with volatility as a yearly percentage and the
// price written by price().
std::string reading_line(const InstrumentReading& r) {
    return fmt::format("{}, RSI {}, {} over 20 days, volatility {} a year, at {}", r.trend, num(r.rsi14, 0),
                       pct(r.return_20d), plain_pct(r.volatility_20d, 0), price(r.price));
}

// Breakout means the price is within 0.5% of the 20-day high and the trend is not down: a high of
// 100 and a price of 99.6 (at or above 99.5) qualify. Breakdown is the mirror case near the 20-day
// low. Anything else is a range.
std::string structure_of(const InstrumentReading& r) {
    if (r.price >= r.high_20d * 0.995 && r.trend != "downtrend") return "Breakout";
    if (r.price <= r.low_20d * 1.005 && r.trend != "uptrend") return "Breakdown";
    return "Range";
}

}  // namespace

// Ranks the readings found by rank_points and writes a numbered list, then names the strongest,
// weakest and least volatile, and finally the symbols that were not found.
std::string comparison(const std::vector<InstrumentReading>& found, const std::vector<std::string>& unknown) {
    std::vector<const InstrumentReading*> ranked;
    for (const auto& r : found) ranked.push_back(&r);
    // A stable sort keeps the request's order for equal points. The points are worked out again on
    // each comparison, since nothing caches them.
    std::stable_sort(ranked.begin(), ranked.end(), [](const InstrumentReading* a, const InstrumentReading* b) {
        return rank_points(*a) > rank_points(*b);
    });
    std::string text;
    if (ranked.empty()) {
        text = "None of these symbols is listed in the demo market, so there is nothing to compare.";
    } else {
        text = "Ranked on the demo market's readings (trend, momentum, 20-day return, volatility):\n";
        for (std::size_t i = 0; i < ranked.size(); ++i)
            text += fmt::format("{}. {}: {}.\n", i + 1, ranked[i]->symbol, reading_line(*ranked[i]));
        // Runs only when ranked is not empty (this is the else branch). On equal volatility the
        // first one in ranked order is named.
        const auto* calm = *std::min_element(ranked.begin(), ranked.end(), [](const auto* a, const auto* b) {
            return a->volatility_20d < b->volatility_20d;
        });
        // A single reading gets no strongest or weakest line, because one symbol cannot be
        // compared.
        if (ranked.size() > 1)
            text += fmt::format("Strongest: {}. Weakest: {}. Least volatile: {} ({} a year).", ranked.front()->symbol,
                                ranked.back()->symbol, calm->symbol, plain_pct(calm->volatility_20d, 0));
        else
            text += fmt::format("Only {} could be read, so there is no comparison.", ranked.front()->symbol);
    }
    // Unknown symbols are appended after a space in the order given, including after the "nothing
    // to compare" text.
    if (!unknown.empty()) {
        std::string list;
        for (const auto& u : unknown) list += (list.empty() ? "" : ", ") + u;
        text += " Not in the demo market: " + list + ".";
    }
    return text;
}

// Picks one action state for an instrument, checked in precedence order. Risk comes first: a
// downtrend with RSI under 40 or a breakdown, or yearly volatility over 80. Then actionable (an
// uptrend breakout at RSI 50 to 72), then building (an uptrend at RSI 45 to 70), then ignore (any
// other downtrend), and otherwise observe.
json::object ticker_view(const InstrumentReading& r) {
    const std::string structure = structure_of(r);
    std::string state;
    // Because risk is checked first, an uptrend breakout with volatility of 85 is "risk", not
    // "actionable".
    if ((r.trend == "downtrend" && (r.rsi14 < 40 || structure == "Breakdown")) || r.volatility_20d > 80)
        state = "risk";
    else if (r.trend == "uptrend" && structure == "Breakout" && r.rsi14 >= 50 && r.rsi14 <= 72)
        state = "actionable";
    else if (r.trend == "uptrend" && r.rsi14 >= 45 && r.rsi14 <= 70)
        state = "building";
    else if (r.trend == "downtrend")
        state = "ignore";
    else
        state = "observe";
    json::array reasons;
    reasons.push_back(json::value(
        fmt::format("{}: price {} against the 50-day average {}", r.trend, price(r.price), price(r.sma50))));
    reasons.push_back(json::value(fmt::format("RSI(14) {} ({})", num(r.rsi14), r.momentum)));
    reasons.push_back(json::value(
        fmt::format("{} within the 20-day range {} to {}", structure, price(r.low_20d), price(r.high_20d))));
    // The volatility reason is added above 60, below the 80 that forces the risk state, so it can
    // warn about volatility without changing the state.
    if (r.volatility_20d > 60)
        reasons.push_back(json::value(fmt::format("High volatility: {} a year", plain_pct(r.volatility_20d, 0))));
    const std::string summary =
        fmt::format("{} at {} ({} today): {}, RSI {}, {} over 20 days. Structure: {}; 20-day range {} to {}.", r.symbol,
                    price(r.price), pct(r.change_percent, 2), r.trend, num(r.rsi14, 0), pct(r.return_20d),
                    base::lower_ascii(structure), price(r.low_20d), price(r.high_20d));
    return {
        {"symbol", r.symbol}, {"summary", summary}, {"action_state", state}, {"action_reasons", std::move(reasons)}};
}

// Derives three 0..100 scores for an instrument from its readings: a structure index, a safety
// score and a rank, each with the reasons that produced it, plus a daily-pulse block of rounded
// figures.
json::object ticker_scores(const InstrumentReading& r) {
    const double range = r.high_20d - r.low_20d;
    // The place in the 20-day range runs from 0 at the low to 1 at the high. A flat range (high
    // equal to low) counts as the middle, 0.5, instead of dividing by zero.
    const double position = range > 0 ? (r.price - r.low_20d) / range : 0.5;
    // Structure index: trend, place in the 20-day range, and volume behind the move.
    double smc = 50 + (r.trend == "uptrend" ? 15 : r.trend == "downtrend" ? -15 : 0) + (position - 0.5) * 40;
    // Heavy volume, more than 1.5 times average, adds 10 points in the day's direction. An uptrend
    // at 0.8 of the range with volume 2 on an up day gives 50 + 15 + 12 + 10 = 87.
    if (r.volume_ratio > 1.5) smc += r.change_percent >= 0 ? 10 : -10;
    smc = std::clamp(std::round(smc), 0.0, 100.0);
    // Drawdown is the percentage below the 52-week high: a price of 90 against a high of 100 gives
    // 10. Without a high it is 0.
    const double drawdown = r.high_52w > 0 ? (1 - r.price / r.high_52w) * 100 : 0;
    // Safety falls with volatility and drawdown: 30% volatility and a 10% drawdown give 100 - 27 -
    // 5 = 68.
    const double safety = std::clamp(std::round(100 - r.volatility_20d * 0.9 - drawdown * 0.5), 0.0, 100.0);
    // The rank adds 1.5 points per percent of 60-day return, and ±10 for the price against the
    // 200-day average when that average exists. A return of 8% above the average gives 50 + 12 +
    // 10 = 72.
    const double rank = std::clamp(
        std::round(50 + r.return_60d * 1.5 + (r.sma200 > 0 ? (r.price > r.sma200 ? 10 : -10) : 0)), 0.0, 100.0);
    // The pulse rounds for display. The price keeps the same 2-or-6-decimal rule as price(), and
    // the levels keep four decimals.
    return {{"daily_pulse",
             {{"price", round_to(r.price, r.price >= 1 ? 2 : 6)},
              {"change", round_to(r.change_percent, 2)},
              {"keyLevels",
               {{"dayLow", round_to(r.day_low, 4)},
                {"dayHigh", round_to(r.day_high, 4)},
                {"fiftyTwoWeekLow", round_to(r.low_52w, 4)},
                {"fiftyTwoWeekHigh", round_to(r.high_52w, 4)}}},
              {"rsi", round_to(r.rsi14, 1)},
              {"relativeVolume", round_to(r.volume_ratio, 2)},
              {"technicalStructure", structure_of(r)}}},
            {"smc_index", smc},
            {"smc_reasons",
             {json::value(fmt::format("Price in the {} of its 20-day range ({} of the way up)",
                                      position >= 0.66   ? "top third"
                                      : position <= 0.33 ? "bottom third"
                                                         : "middle",
                                      plain_pct(position * 100, 0))),
              json::value(fmt::format("Trend: {}", r.trend)),
              json::value(fmt::format("Volume {}x its 20-day average", num(r.volume_ratio, 2)))}},
            {"safety_score", safety},
            {"safety_reasons",
             {json::value(fmt::format("20-day volatility {} a year", plain_pct(r.volatility_20d, 0))),
              json::value(fmt::format("{} below its 52-week high", plain_pct(drawdown))),
              json::value(fmt::format("Average daily range {} of price", plain_pct(r.atr_percent)))}},
            {"fmp_rank", rank},
            {"fmp_rank_reasons",
             {json::value(fmt::format("60-day return {}", pct(r.return_60d))),
              json::value(r.sma200 > 0 ? fmt::format("{} the 200-day average {}",
                                                     r.price > r.sma200 ? "Above" : "Below", price(r.sma200))
                                       : std::string("Not enough history for a 200-day average"))}}};
}

// --- analyze-btc and analyze-stock -------------------------------------------------------

std::string market_chat(const ChatQuestion& q) {
    // Without a reading the answer says so and suggests listed symbols, choosing crypto or stock
    // examples by the question's crypto flag.
    if (!q.reading)
        return fmt::format(
            "I have no readings for {} in the demo market, so I cannot describe its trend, momentum or "
            "risk. Try a listed symbol such as {}.",
            q.symbol.empty() ? "this symbol" : q.symbol, q.crypto ? "BTC or ETH" : "AAPL or MSFT");
    const auto& r = *q.reading;
    const std::string question = base::lower_ascii(q.question);
    // The question is lowercased once before this, so every word passed to asks is lowercase. A
    // stem such as "volatil" matches "volatile" and "volatility".
    auto asks = [&](std::initializer_list<std::string_view> words) {
        for (auto w : words)
            if (question.find(w) != std::string::npos) return true;
        return false;
    };

    const std::string opening = fmt::format("{} ({}) trades at {} in the demo market, {} today.", r.name, r.symbol,
                                            price(r.price), pct(r.change_percent, 2));
    const std::string trend = fmt::format(
        "Trend: {}. The price is {} its 50-day average ({}){}.", r.trend, r.price >= r.sma50 ? "above" : "below",
        price(r.sma50),
        r.sma200 > 0
            ? fmt::format(" and {} its 200-day average ({})", r.price >= r.sma200 ? "above" : "below", price(r.sma200))
            : std::string());
    const std::string momentum = fmt::format(
        "Momentum: RSI(14) reads {} ({}). Over 5 days the price moved {}, over 20 days {}, over 60 days {}.",
        num(r.rsi14), r.momentum, pct(r.return_5d), pct(r.return_20d), pct(r.return_60d));
    // A stop 1.5 daily ranges below the price: at a price of 100 with an ATR of 2%, it sits at 100
    // × (1 - 0.03) = 97.
    const double stop = r.price * (1 - 1.5 * r.atr_percent / 100);
    const std::string risk = fmt::format(
        "Risk: the average daily range (ATR 14) is {} of the price and 20-day volatility runs at {} a year. A stop "
        "1.5 ATR below the price would sit near {}.",
        plain_pct(r.atr_percent, 2), plain_pct(r.volatility_20d, 0), price(stop));
    const std::string levels = fmt::format(
        "What to watch: support near the 20-day low of {} and resistance near the 20-day high of {}; the 52-week range "
        "runs from {} to {}. Today's volume is {}x its 20-day average.",
        price(r.low_20d), price(r.high_20d), price(r.low_52w), price(r.high_52w), num(r.volume_ratio, 2));

    // Step 1: the topic of the question decides what comes first; everything else follows.
    std::vector<std::string> parts;
    // Sections the question asks about come first, in this fixed order: levels, risk, momentum,
    // then trend. A question about "support and a stop" therefore opens with levels, then risk,
    // then the remaining trend and momentum.
    if (asks({"support", "resistance", "level", "target", "watch"})) parts.push_back(levels);
    if (asks({"risk", "stop", "volatil", "drawdown"})) parts.push_back(risk);
    if (asks({"rsi", "momentum", "overbought", "oversold", "indicator", "technical"})) parts.push_back(momentum);
    if (asks({"trend", "moving average", "direction"})) parts.push_back(trend);
    // Adds the sections not already chosen, comparing by text, so each appears once and all four
    // always appear.
    for (const auto* p : {&trend, &momentum, &risk, &levels})
        if (std::find(parts.begin(), parts.end(), *p) == parts.end()) parts.push_back(*p);

    std::string text = opening + "\n\n";
    for (const auto& p : parts) text += p + "\n\n";
    // The no-advice sentence is added after the sections whenever the question asks to buy, sell
    // or predict; the readings are still given.
    if (asks({"buy", "sell", "should i", "invest", "price target", "predict"}))
        text +=
            "I do not give buy or sell advice or price predictions; these readings describe where the market "
            "stands, not where it will go.\n\n";
    // Only a crypto question gets the note about on-chain and macro data, so a stock question
    // mentioning "macro" is answered from its readings alone.
    if (q.crypto && asks({"on-chain", "onchain", "whale", "macro", "etf", "halving"}))
        text +=
            "On-chain, ETF-flow and macro data are not part of my readings; the crypto page's other cards show "
            "the liquidation flow, the 4-year cycle and sentiment.\n\n";
    // The verdict pairs the trend with the momentum label. An uptrend that is not overbought
    // agrees on the upside, and an overbought one is stretched. The downtrend cases mirror this
    // with "oversold". Any other trend is range-bound.
    const std::string verdict = r.trend == "uptrend" && r.momentum != "overbought"
                                    ? "the trend and momentum agree on the upside"
                                : r.trend == "uptrend" ? "the trend is up but momentum is stretched"
                                : r.trend == "downtrend" && r.momentum != "oversold" ? "sellers are in control"
                                : r.trend == "downtrend" ? "the trend is down but the selling looks stretched"
                                                         : "the price is range-bound without a clear direction";
    text += fmt::format("In short: {}.", verdict);
    return text;
}

}  // namespace zv::backend::analyst::builtin
