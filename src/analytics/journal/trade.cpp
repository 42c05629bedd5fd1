/*
 * Derives a trade's figures and checks stored trades. apply_results drives the derivation: it
 * refreshes the plan's planned R, then, when an exit exists, sets the percent and money results,
 * the outcome from classify and the actual R multiple, using the pure helpers above it.
 * check_trade is separate from the derivation and collects every rule a trade breaks in one pass
 * rather than stopping at the first. The wire-name helpers map enums to text and back, and
 * parse_outcome reuses to_string so the two directions match.
 */
#include "analytics/journal/trade.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <span>

namespace zv::analytics::journal {

namespace {

constexpr double breakeven_band_percent = 1.0;
constexpr int confidence_min = 1, confidence_max = 5;
constexpr int discipline_min = 1, discipline_max = 5;

constexpr std::array<std::string_view, 4> asset_types = {"stock", "crypto", "options", "futures"};

// Linear scan with exact, case-sensitive comparison, so "Stock" is not an asset type.
bool one_of(std::string_view value, std::span<const std::string_view> allowed) {
    for (auto a : allowed)
        if (a == value) return true;
    return false;
}

}  // namespace

std::string_view to_string(Direction d) { return d == Direction::long_trade ? "long" : "short"; }

std::string_view to_string(Outcome o) {
    switch (o) {
        case Outcome::win:
            return "win";
        case Outcome::loss:
            return "loss";
        case Outcome::breakeven:
            return "breakeven";
        case Outcome::open:
            return "open";
    }
    // Reached only for a value outside the enumerators, which is then reported as open.
    return "open";
}

std::optional<Direction> parse_direction(std::string_view text) {
    if (text == "long") return Direction::long_trade;
    if (text == "short") return Direction::short_trade;
    return std::nullopt;
}

std::optional<Outcome> parse_outcome(std::string_view text) {
    for (Outcome o : {Outcome::win, Outcome::loss, Outcome::breakeven, Outcome::open})
        if (to_string(o) == text) return o;
    return std::nullopt;
}

double contract_multiplier(std::string_view asset_type) { return asset_type == "options" ? 100.0 : 1.0; }

std::optional<double> pnl_percent(Direction d, double entry, double exit) {
    // The negated comparison rejects a NaN entry as well as 0 and negatives.
    if (!(entry > 0)) return std::nullopt;
    const double move = d == Direction::long_trade ? exit - entry : entry - exit;
    return move / entry * 100.0;
}

double pnl_money(Direction d, double entry, double exit, double size, std::string_view asset_type) {
    const double per_unit = d == Direction::long_trade ? exit - entry : entry - exit;
    // For options the size counts contracts: a long of 2 contracts from 1.50 to 2.00 gives 0.50 x
    // 2 x 100 = 100.
    return per_unit * size * contract_multiplier(asset_type);
}

Outcome classify(double percent) {
    // Two decimals, as the log shows the figure: floating-point noise (1.0000000000000009 for
    // 100 -> 101.01 less 0.01) never decides the class.
    const double shown = std::round(percent * 100.0) / 100.0;
    // With the band at 1, 1.004 shows as 1.00 and is breakeven, 1.2 is a win, and -0.996 shows as
    // -1.00 and is breakeven.
    if (shown > breakeven_band_percent) return Outcome::win;
    if (shown < -breakeven_band_percent) return Outcome::loss;
    return Outcome::breakeven;
}

RMultiple actual_r_multiple(const Trade& t) {
    if (!t.exit_price || !(t.entry_price > 0)) return {};
    // 1. With a planned stop on the losing side of the entry: P&L per unit over the risk per unit.
    if (t.pre_trade_plan && t.pre_trade_plan->planned_stop) {
        const double stop = *t.pre_trade_plan->planned_stop;
        const double risk = t.direction == Direction::long_trade ? t.entry_price - stop : stop - t.entry_price;
        // A stop on the wrong side of the entry makes the risk 0 or negative, so the trade falls
        // through to the assumed risk. Example: long entry 100, stop 95, exit 110 gives 10 / 5 =
        // 2R.
        if (stop > 0 && risk > 0) {
            const double per_unit =
                t.direction == Direction::long_trade ? *t.exit_price - t.entry_price : t.entry_price - *t.exit_price;
            return {.value = per_unit / risk, .assumed_risk = false};
        }
    }
    // 2. Otherwise the risk is taken as 5 % of the entry price.
    const auto percent = pnl_percent(t.direction, t.entry_price, *t.exit_price);
    if (!percent) return {};
    // Long entry 100, exit 110 and no usable stop: 10 % / 5 = 2R, flagged as assumed.
    return {.value = *percent / assumed_risk_percent, .assumed_risk = true};
}

std::optional<double> planned_r_multiple(Direction d, double entry, std::optional<double> stop,
                                         std::optional<double> target) {
    // A zero entry, stop or target counts the same as an absent one.
    if (!stop || !target || entry == 0 || *stop == 0 || *target == 0 || *stop == entry) return std::nullopt;
    const double reward = d == Direction::long_trade ? *target - entry : entry - *target;
    const double risk = d == Direction::long_trade ? entry - *stop : *stop - entry;
    // Long entry 100, stop 95, target 115 gives 15 / 5 = 3; a long whose stop sits above the entry
    // has negative risk and gets no value.
    if (!(risk > 0)) return std::nullopt;
    return reward / risk;
}

std::string execution_tag(const std::optional<PostTradeReview>& review, Outcome outcome) {
    // 1. No review, or still open: nothing to judge yet.
    if (!review || outcome == Outcome::open) return "pending-review";
    // 2. A good grade and a win.
    const bool good = review->execution_quality == "A" || review->execution_quality == "B";
    const bool win = outcome == Outcome::win;
    // 3-6. By how well the plan was followed.
    if (review->followed_plan == "yes") return good || win ? "well-executed" : "good-idea-poor-execution";
    if (review->followed_plan == "no") return "undisciplined";
    // Any followed_plan other than yes, no or partial falls through to pending-review below.
    if (review->followed_plan == "partial") return win ? "good-idea-poor-execution" : "bad-trade";
    return "pending-review";
}

void apply_results(Trade& t) {
    // Planned R is refreshed even for open trades, since it needs only the plan and the entry.
    if (t.pre_trade_plan)
        t.pre_trade_plan->planned_r_multiple = planned_r_multiple(
            t.direction, t.entry_price, t.pre_trade_plan->planned_stop, t.pre_trade_plan->planned_target1);
    const auto percent = t.exit_price ? pnl_percent(t.direction, t.entry_price, *t.exit_price) : std::nullopt;
    // No exit price, or an entry not above 0, reopens the trade and clears all three results, so
    // figures from an earlier exit do not survive.
    if (!percent) {
        t.outcome = Outcome::open;
        t.pnl_percent.reset();
        t.pnl_dollar.reset();
        t.r_multiple.reset();
        return;
    }
    t.pnl_percent = *percent;
    t.pnl_dollar = pnl_money(t.direction, t.entry_price, *t.exit_price, t.position_size, t.asset_type);
    t.outcome = classify(*percent);
    // pnl_percent succeeded on this path, so actual_r_multiple always yields a value here.
    t.r_multiple = actual_r_multiple(t).value;
}

std::string normalize_ticker(std::string_view ticker) {
    const auto first = ticker.find_first_not_of(" \t\r\n\f\v");
    // An all-whitespace ticker becomes empty, which check_trade then reports as required.
    if (first == std::string_view::npos) return {};
    const auto last = ticker.find_last_not_of(" \t\r\n\f\v");
    std::string out(ticker.substr(first, last - first + 1));
    // Trimming removes only the listed ASCII whitespace; upper-casing goes byte by byte.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::vector<FieldProblem> check_trade(const Trade& t) {
    std::vector<FieldProblem> out;
    const auto add = [&](std::string field, std::string message) { out.push_back({std::move(field), std::move(message)}); };
    const auto text_limit = [&](std::string_view field, const std::string& value, std::size_t limit) {
        if (char_count(value) > limit)
            add(std::string(field), std::string(field) + " is longer than " + std::to_string(limit) + " characters");
    };

    // The empty and too-long cases exclude each other, so a ticker gets at most one problem.
    if (t.ticker.empty())
        add("ticker", "Ticker is required");
    else if (char_count(t.ticker) > max_ticker_chars)
        add("ticker", "Ticker is longer than 20 characters");
    if (!one_of(t.asset_type, asset_types)) add("asset_type", "Asset type must be stock, crypto, options or futures");
    // isfinite rejects infinities and NaN; the negated comparison then rejects 0 and below.
    if (!std::isfinite(t.entry_price) || !(t.entry_price > 0)) add("entry_price", "Entry price must be above 0");
    if (!std::isfinite(t.position_size) || !(t.position_size > 0))
        add("position_size", "Position size must be above 0");
    if (t.exit_price && (!std::isfinite(*t.exit_price) || *t.exit_price < 0))
        add("exit_price", "Exit price must be 0 or more");
    if (t.exit_price.has_value() != t.exit_date.has_value())
        add(t.exit_price ? "exit_date" : "exit_price", "An exit needs both its price and its date");
    if (t.exit_date && *t.exit_date < t.entry_date) add("exit_date", "Exit date is before the entry date");
    text_limit("strategy_tag", t.strategy_tag, max_strategy_chars);
    text_limit("why_trade", t.why_trade, max_text_chars);
    text_limit("what_saw", t.what_saw, max_text_chars);
    text_limit("entry_rationale", t.entry_rationale, max_text_chars);
    text_limit("exit_rationale", t.exit_rationale, max_text_chars);
    text_limit("what_right", t.what_right, max_text_chars);
    text_limit("what_wrong", t.what_wrong, max_text_chars);
    text_limit("timeframe", t.timeframe, max_strategy_chars);
    if (t.discipline_score < discipline_min || t.discipline_score > discipline_max)
        add("discipline_score", "Discipline score must be 1 to 5");
    const auto percent_field = [&](std::string_view field, const std::optional<double>& v) {
        if (v && (!std::isfinite(*v) || *v < 0 || *v > 100))
            add(std::string(field), std::string(field) + " must be 0 to 100");
    };
    percent_field("probability_at_entry", t.probability_at_entry);
    percent_field("risk_score_at_entry", t.risk_score_at_entry);
    percent_field("sector_alignment", t.sector_alignment);
    // Both the carried list and the separate count are checked, since the list is empty when the
    // images are only counted.
    if (t.screenshots.size() > max_images || t.screenshot_count > max_images)
        add("screenshots", "At most 5 images per trade");
    // Plan fields are checked only when a plan exists, and their field names carry the
    // "pre_trade_plan." prefix.
    if (const auto& p = t.pre_trade_plan) {
        text_limit("pre_trade_plan.thesis", p->thesis, max_text_chars);
        text_limit("pre_trade_plan.entryTriggerNotes", p->entry_trigger_notes, max_text_chars);
        const auto price = [&](std::string_view field, const std::optional<double>& v) {
            if (v && (!std::isfinite(*v) || *v < 0)) add(std::string(field), std::string(field) + " must be 0 or more");
        };
        price("pre_trade_plan.plannedStop", p->planned_stop);
        price("pre_trade_plan.plannedTarget1", p->planned_target1);
        price("pre_trade_plan.plannedTarget2", p->planned_target2);
        if (p->confidence_level < confidence_min || p->confidence_level > confidence_max)
            add("pre_trade_plan.confidenceLevel", "Confidence level must be 1 to 5");
        // probability_estimate is an int that is always present, so unlike the entry percentages
        // it needs no finiteness test.
        if (p->probability_estimate < 0 || p->probability_estimate > 100)
            add("pre_trade_plan.probabilityEstimate", "Probability estimate must be 0 to 100");
    }
    return out;
}

}  // namespace zv::analytics::journal
