/*
 * Turns the trade editor's text fields into a journal trade and back again. Small readers (trim,
 * read_decimal, whole_in) parse each typed value without throwing, so a bad form becomes a list of
 * field problems rather than an exception. local_input and parse_local_input convert between
 * instants and the minute-precision local text the form shows. editor_from_trade fills a form from
 * a stored trade, and read_editor_fields lays posted fields over it. build_trade then validates
 * the whole form and builds the record; on an edit it starts from the stored trade, so fields the
 * form does not carry survive.
 */
#include "pages/journal/editor.hpp"

#include "wire/journal/trade_wire.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>

namespace zv::pages::journal {

namespace {

// Strips the ASCII whitespace set at both ends; an all-blank or empty input gives an empty string
// rather than a substring at npos.
std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return std::string(s.substr(first, last - first + 1));
}

// Three outcomes let callers tell a missing value (often allowed) from a mistyped one (always a
// problem).
enum class Number { empty, ok, bad };
Number read_decimal(std::string_view text, double& out) {
    const std::string s = trim(text);
    if (s.empty()) return Number::empty;
    // std::from_chars for double takes no leading '+' and no surrounding spaces, so "+5" reads as
    // bad while " 5 " is fine after trim.
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // The parse must consume the whole text and give a finite value: "12abc" stops early and "inf"
    // is not finite, so both are bad.
    return r.ec == std::errc{} && r.ptr == s.data() + s.size() && std::isfinite(out) ? Number::ok : Number::bad;
}

std::optional<double> decimal(std::string_view text) {
    double d = 0;
    // Collapses empty and bad into nothing, for callers that only need a usable number.
    return read_decimal(text, d) == Number::ok ? std::optional<double>(d) : std::nullopt;
}

std::string number_text(double v) {
    // The shortest text that reads back as the same number (0.5 stays "0.5").
    char buf[64];
    // With no format given, to_chars writes the shortest round-trip form, so a stored 101.25 comes
    // back into the field as "101.25", not "101.250000".
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Accepts only a whole number inside [lo, hi] and gives fallback otherwise; with 1..5 and fallback
// 3, "4.0" gives 4, while "4.5", "7" and "" each give 3.
int whole_in(std::string_view text, int lo, int hi, int fallback) {
    const auto d = decimal(text);
    // Checking the range on the double before the cast keeps a huge value from overflowing int.
    if (!d || *d != std::floor(*d) || *d < lo || *d > hi) return fallback;
    return static_cast<int>(*d);
}

}  // namespace

std::string local_input(aj::Instant t, const aj::UtcOffset& zone) {
    // Seconds are dropped before the offset is added, so the text is to the minute; at an offset
    // of -300 minutes, 14:30:59Z becomes local 09:30.
    const auto local = std::chrono::floor<std::chrono::minutes>(t) + zone(t);
    // Flooring to days and subtracting leaves the time of day, which hh_mm_ss splits into hours
    // and minutes for the fixed-width "yyyy-MM-ddTHH:mm" layout.
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss hms(local - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count());
}

std::optional<aj::Instant> parse_local_input(std::string_view text, const aj::UtcOffset& zone) {
    // The local time read as if it were UTC, then moved by the zone's offset at that instant
    // (asked twice, so a time next to a daylight-saving change takes the right offset).
    const std::string s = trim(text);
    // Shorter than "yyyy-MM-ddTHH:mm" cannot be a date-time; anything after the first 16
    // characters, such as seconds, is ignored.
    if (s.size() < 16) return std::nullopt;
    auto as_utc = aj::parse_iso_instant(s.substr(0, 16) + ":00Z");
    if (!as_utc) return std::nullopt;
    // The first guess uses the offset in force at the local time read as UTC; the second asks
    // again at that guess, which corrects the hour when the two instants fall on opposite sides of
    // a zone change.
    aj::Instant guess = *as_utc - zone(*as_utc);
    guess = *as_utc - zone(guess);
    return guess;
}

// Every field keeps EditorForm's defaults except the entry date, which becomes the current local
// minute.
EditorForm editor_defaults(aj::Instant now, const aj::UtcOffset& zone) {
    EditorForm f;
    f.entry_date = local_input(now, zone);
    return f;
}

EditorForm editor_from_trade(const aj::Trade& t, const aj::UtcOffset& zone) {
    EditorForm f;
    f.ticker = t.ticker;
    f.asset_type = t.asset_type;
    f.direction = std::string(aj::to_string(t.direction));
    f.timeframe = t.timeframe;
    f.entry_price = number_text(t.entry_price);
    // Optional prices and dates become empty text, which build_trade reads back as "no exit".
    f.exit_price = t.exit_price ? number_text(*t.exit_price) : "";
    f.entry_date = local_input(t.entry_date, zone);
    f.exit_date = t.exit_date ? local_input(*t.exit_date, zone) : "";
    f.position_size = number_text(t.position_size);
    // "Untagged" is what build_trade stores when no tag was given, so it shows as no choice and
    // saves back the same way.
    f.strategy = t.strategy_tag == "Untagged" ? "" : t.strategy_tag;
    if (const auto& p = t.pre_trade_plan) {
        f.thesis = p->thesis;
        // An empty stored trigger or regime keeps the form's default choice instead of leaving the
        // select blank.
        if (!p->entry_trigger.empty()) f.entry_trigger = p->entry_trigger;
        if (!p->market_regime.empty()) f.plan_regime = p->market_regime;
        f.trigger_notes = p->entry_trigger_notes;
        f.target = p->planned_target1 ? number_text(*p->planned_target1) : "";
        f.stop = p->planned_stop ? number_text(*p->planned_stop) : "";
        f.confidence = std::to_string(p->confidence_level);
        f.probability = std::to_string(p->probability_estimate);
    }
    f.why_trade = t.why_trade;
    f.what_saw = t.what_saw;
    // Matches build_trade, which also stores "neutral" for an empty state.
    f.emotional_state = t.emotional_state.empty() ? "neutral" : t.emotional_state;
    f.discipline = std::to_string(t.discipline_score);
    f.images = t.screenshots;
    return f;
}

// Name-to-member table: each posted pair whose name matches overwrites that string field. Unknown
// names are ignored, fields absent from the post keep their value, and of duplicate names the last
// one wins. Images are not in the table.
void read_editor_fields(EditorForm& f, const std::vector<std::pair<std::string, std::string>>& form) {
    const std::pair<std::string_view, std::string EditorForm::*> fields[] = {
        {"ticker", &EditorForm::ticker},
        {"asset_type", &EditorForm::asset_type},
        {"direction", &EditorForm::direction},
        {"timeframe", &EditorForm::timeframe},
        {"entry_price", &EditorForm::entry_price},
        {"exit_price", &EditorForm::exit_price},
        {"entry_date", &EditorForm::entry_date},
        {"exit_date", &EditorForm::exit_date},
        {"position_size", &EditorForm::position_size},
        {"strategy", &EditorForm::strategy},
        {"new_strategy", &EditorForm::new_strategy},
        {"thesis", &EditorForm::thesis},
        {"entry_trigger", &EditorForm::entry_trigger},
        {"plan_regime", &EditorForm::plan_regime},
        {"trigger_notes", &EditorForm::trigger_notes},
        {"target", &EditorForm::target},
        {"stop", &EditorForm::stop},
        {"confidence", &EditorForm::confidence},
        {"probability", &EditorForm::probability},
        {"why_trade", &EditorForm::why_trade},
        {"what_saw", &EditorForm::what_saw},
        {"emotional_state", &EditorForm::emotional_state},
        {"discipline", &EditorForm::discipline},
    };
    for (const auto& [name, value] : form)
        for (const auto& [field, member] : fields)
            if (name == field) f.*member = value;
}

// Nothing unless the entry price reads as a number; stop and target pass through as optionals, so
// a missing one is left to planned_r_multiple.
std::optional<double> form_risk_reward(const EditorForm& f) {
    const auto entry = decimal(f.entry_price);
    if (!entry) return std::nullopt;
    // Any direction text other than "short" is treated as long.
    const auto d = f.direction == "short" ? aj::Direction::short_trade : aj::Direction::long_trade;
    return aj::planned_r_multiple(d, *entry, decimal(f.stop), decimal(f.target));
}

EditorOutcome build_trade(const EditorForm& f, const aj::Trade* base, const aj::UtcOffset& zone,
                          const MarketReading& reading) {
    EditorOutcome out;
    aj::Trade& t = out.trade;
    // On an edit the stored trade is copied first, so whatever the form does not set (review,
    // execution tag, readings at entry) is kept.
    if (base) t = *base;
    auto& problems = out.problems;
    // Problems are collected rather than returned at once, so one submit reports every bad field
    // together.
    const auto bad = [&](std::string field, std::string message) {
        problems.push_back({std::move(field), std::move(message)});
    };

    // 1. The instrument and side.
    t.ticker = aj::normalize_ticker(f.ticker);
    if (t.ticker.empty()) bad("ticker", "Ticker is required");
    t.asset_type = f.asset_type;
    // Direction text that does not parse falls back to long instead of being reported.
    t.direction = aj::parse_direction(f.direction).value_or(aj::Direction::long_trade);
    t.timeframe = f.timeframe;

    // 2. Prices and size, as typed: nothing is replaced by a default.
    double entry = 0;
    switch (read_decimal(f.entry_price, entry)) {
        case Number::empty: bad("entry_price", "Entry price is required"); break;
        case Number::bad: bad("entry_price", "Entry price must be a number"); break;
        case Number::ok:
            if (!(entry > 0)) bad("entry_price", "Entry price must be above 0");
    }
    // The entry is stored even when it is invalid (0 or the bad value); the problems list, not
    // this field, decides whether the trade is saved.
    t.entry_price = entry;
    double exit = 0;
    // The exit is cleared first, so an emptied exit field removes a stored exit on an edit.
    t.exit_price.reset();
    switch (read_decimal(f.exit_price, exit)) {
        case Number::empty: break;
        case Number::bad: bad("exit_price", "Exit price must be a number"); break;
        case Number::ok:
            if (exit < 0)
                bad("exit_price", "Exit price must be 0 or more");
            else
                t.exit_price = exit;
    }
    double size = 0;
    switch (read_decimal(f.position_size, size)) {
        case Number::empty: bad("position_size", "Position size is required"); break;
        case Number::bad: bad("position_size", "Position size must be a number"); break;
        case Number::ok:
            if (!(size > 0)) bad("position_size", "Position size must be above 0");
    }
    t.position_size = size;

    // 3. Dates: the entry is required; an exit needs both its price and its date.
    if (const auto at = parse_local_input(f.entry_date, zone))
        t.entry_date = *at;
    else
        bad("entry_date", "Entry date is required");
    t.exit_date.reset();
    // A blank exit date is allowed; only text that is present and not a date-time is reported.
    if (!trim(f.exit_date).empty()) {
        if (const auto at = parse_local_input(f.exit_date, zone))
            t.exit_date = *at;
        else
            bad("exit_date", "Exit date must be a date and time");
    }

    // 4. The tag and the context.
    const std::string typed_tag = trim(f.new_strategy);
    const std::string chosen_tag = trim(f.strategy);
    // A typed new tag wins over the chosen one, which wins over "Untagged".
    t.strategy_tag = !typed_tag.empty() ? typed_tag : !chosen_tag.empty() ? chosen_tag : "Untagged";
    t.why_trade = trim(f.why_trade);
    t.what_saw = trim(f.what_saw);
    t.emotional_state = f.emotional_state.empty() ? "neutral" : f.emotional_state;
    // Discipline, like confidence below, silently falls back to 3 when the text is not a whole
    // number from 1 to 5.
    t.discipline_score = whole_in(f.discipline, 1, 5, 3);

    // 5. The plan.
    aj::PreTradePlan plan;
    plan.thesis = trim(f.thesis);
    plan.market_regime = f.plan_regime;
    plan.entry_trigger = f.entry_trigger;
    plan.entry_trigger_notes = trim(f.trigger_notes);
    // Blank gives no price; a bad or negative value records a problem under the given field and
    // also gives no price; only a value of 0 or more is kept.
    const auto plan_price = [&](std::string_view field, std::string_view text, std::string_view label) {
        double v = 0;
        switch (read_decimal(text, v)) {
            case Number::empty: return std::optional<double>();
            case Number::bad: bad(std::string(field), std::string(label) + " must be a number"); break;
            case Number::ok:
                if (v < 0)
                    bad(std::string(field), std::string(label) + " must be 0 or more");
                else
                    return std::optional<double>(v);
        }
        return std::optional<double>();
    };
    plan.planned_stop = plan_price("stop", f.stop, "Stop loss");
    plan.planned_target1 = plan_price("target", f.target, "Target price");
    // The second target has no field in the form, so an edit carries it over from the stored plan.
    if (base && base->pre_trade_plan) plan.planned_target2 = base->pre_trade_plan->planned_target2;
    plan.confidence_level = whole_in(f.confidence, 1, 5, 3);
    // The estimate is a whole percent; what cannot be read, or 0, is the default 50.
    const auto probability = decimal(f.probability);
    // Truncates toward zero, so "72.9" becomes 72; blank or unreadable text gives 0, which the
    // next line turns into 50, and "150" is reported.
    int estimate = probability ? static_cast<int>(std::trunc(*probability)) : 0;
    if (estimate == 0) estimate = 50;
    if (estimate < 0 || estimate > 100) bad("probability", "Probability estimate must be 0 to 100");
    plan.probability_estimate = estimate;
    t.pre_trade_plan = plan;
    t.probability_at_entry = estimate;
    t.screenshots = f.images;
    // The count is kept in step with the list the form holds.
    t.screenshot_count = t.screenshots.size();

    // 6. The market at entry: only a real reading of the entry's own day; otherwise unknown.
    //    An edit keeps what was stored.
    if (!base) {
        t.risk_score_at_entry.reset();
        t.sector_alignment.reset();
        t.market_regime_at_entry.clear();
        t.volatility_regime.clear();
        // The reading is copied only when its day equals the local day of the entry, so a
        // back-dated trade keeps unknown regimes.
        if (reading.day && aj::local_day(t.entry_date, zone) == *reading.day) {
            t.market_regime_at_entry = reading.regime;
            t.volatility_regime = reading.volatility;
        }
        t.ai_summary.reset();
    }

    // 7. The derived figures, then every rule a stored trade keeps (messages not said above).
    if (problems.empty()) {
        aj::apply_results(t);
        for (auto& p : aj::check_trade(t)) {
            bool said = false;
            for (const auto& q : problems) said = said || q.message == p.message;
            if (!said) problems.push_back(std::move(p));
        }
    }
    return out;
}

// Turns the wire check's expected-style result into a pair: a labelled data URL with an empty
// message, or nothing with the refusal message.
std::pair<std::optional<std::string>, std::string> check_editor_image(std::string_view data_url, std::size_t position) {
    auto checked = wire::journal::check_image(data_url, position);
    if (!checked) return {std::nullopt, checked.error().message};
    return {std::move(*checked), {}};
}

}  // namespace zv::pages::journal
