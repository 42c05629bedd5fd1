/*
 * Turns the journal page model into HTML: the header with filters and stats, the summary and
 * emotion cards, a month calendar, the trade log with expandable detail rows, the chart cards, the
 * checklist, coach, market and review cards, and the editor, preview, delete and import dialogs.
 * Every control posts a named action to the view's action URL with hx-swap none. The renderers
 * take the model by const reference, so they only draw its state and never change it. Figures come
 * from the aj analytics helpers, and charts are JSON options passed to app::charts. The read_*
 * functions turn AI answers in JSON into the model's plain structs, leaving absent fields empty.
 */
#include "pages/journal/journal_render.hpp"

#include "analytics/journal/panels.hpp"
#include "analytics/journal/statistics.hpp"
#include "app/ui/charts.hpp"
#include "app/ui/document.hpp"
#include "base/format.hpp"
#include "pages/journal/journal_page.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace zv::pages::journal {

namespace json = boost::json;
namespace actions = journal_actions;
using app::el;
using app::Html;
using app::text;

namespace {

// Shown in place of any absent value across the page, such as a missing exit, R multiple, planned
// price or market reading.
constexpr std::string_view dash = "\u2014";

// Every action target is built from the model's view_id plus the action name, so buttons drawn by
// different renderers all address the same view.
std::string action(const JournalModel& m, std::string_view name) { return app::view_action_url(m.view_id, name).str(); }

// A button posting `name` with fixed values.
Html action_button(const JournalModel& m, std::string_view name, std::string vals, std::string_view cls,
                   Html content, app::Attrs extra = {}) {
    // hx-swap none stops htmx from placing the response into the button, so posting an action
    // never replaces this markup directly.
    app::Attrs attrs{{"type", "button"}, {"class", cls}, {"hx-post", action(m, name)}, {"hx-swap", "none"}};
    // An empty vals string adds no hx-vals attribute at all, which is how callers post actions
    // that need no parameters, such as add_open, month_prev or checklist_reset.
    if (!vals.empty()) attrs.push_back({"hx-vals", std::move(vals)});
    // Extra attributes are appended after the four defaults. Callers use them for aria labels,
    // test ids, titles, disabled flags and aria-expanded.
    for (auto& a : extra) attrs.push_back(std::move(a));
    return el("button", attrs, content);
}

// Builds the JSON text placed in hx-vals. For {{"id", "t1"}} the result is {"id":"t1"}. A key
// given twice keeps the later value, because operator[] assigns over an existing entry.
std::string vals(std::initializer_list<std::pair<std::string_view, std::string_view>> kv) {
    json::object o;
    for (const auto& [k, v] : kv) o[k] = v;
    return json::serialize(o);
}

// Dollar amount with no decimals, used for the chart bounds and the average win and loss figures.
std::string money_whole(double v) { return "$" + format::number(v, {.decimals = 0}); }
// fixed(62.5, 1) gives "62.5". The header uses it for the win rate, which then gets a percent
// sign.
std::string fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

std::string capitalise_words(std::string_view s) {
    // The text first goes through aj::first_hyphen_as_space. The loop then upper-cases an ASCII
    // lowercase letter at the start or after a space or hyphen, so "stop loss" becomes "Stop
    // Loss". Every other byte, including non-ASCII ones, passes through unchanged.
    std::string out(aj::first_hyphen_as_space(s));
    bool start = true;
    for (char& c : out) {
        if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // start is taken from the current character after any change, so only the first letter of
        // each word is raised and the rest keep their case.
        start = c == ' ' || c == '-';
    }
    return out;
}

// Returns an empty string when v is not an object, the key is missing, or the field is not a
// string. Callers therefore never test for presence and show empty text instead.
std::string text_of(const json::value& v, std::string_view key) {
    if (const auto* o = v.if_object())
        if (const auto* f = o->if_contains(key); f && f->is_string()) return std::string(f->get_string());
    return {};
}

// An absent or non-numeric field gives nullopt rather than zero, so the market tiles can show a
// dash. Integer and floating JSON numbers are both converted to double.
std::optional<double> number_of(const json::object& o, std::string_view key) {
    const auto* f = o.if_contains(key);
    if (!f || !f->is_number()) return std::nullopt;
    return f->to_number<double>();
}

// Keeps only the string elements of an array field and skips any other element type. A missing or
// non-array field yields an empty vector.
std::vector<std::string> texts_of(const json::value& v, std::string_view key) {
    std::vector<std::string> out;
    if (const auto* o = v.if_object())
        if (const auto* a = o->if_contains(key); a && a->is_array())
            for (const auto& item : a->get_array())
                if (item.is_string()) out.emplace_back(item.get_string());
    return out;
}

// Shared card shell. The title argument often joins a heading with badges or buttons, the body
// holds the content, and the test id goes on the outer section.
Html card(std::string_view testid, Html title, Html body) {
    return el("section", {{"class", "card"}, {"data-testid", testid}},
              el("div", {{"class", "card__header row row--between"}}, title), el("div", {{"class", "card__body"}}, body));
}

// The tone becomes a badge--<tone> modifier. Some callers pass compound tones such as "outline
// tone--purple", which adds a second class. The data-testid is added only when one is given.
Html badge(std::string_view tone, std::string_view content, std::string_view testid = {}) {
    app::Attrs a{{"class", "badge badge--" + std::string(tone)}};
    if (!testid.empty()) a.push_back({"data-testid", testid});
    return el("span", a, content);
}

// The percent is clamped to 0..100 before formatting, so 120 draws a full bar and -5 an empty one.
// The width is rounded to a whole percent: 62.4 becomes width: 62%.
Html bar(double percent, std::string_view tone) {
    const double p = std::clamp(percent, 0.0, 100.0);
    return el("div", {{"class", "stock-bar"}},
              el("div", {{"class", "stock-bar__fill tone--" + std::string(tone)}, {"style", fmt::format("width: {:.0f}%", p)}}));
}

// Three-band tone. A value at or above good is strong-green, at or above fair is yellow, and
// anything lower is strong-red. With good 70 and fair 50, a score of 65 is yellow and 49 is
// strong-red.
std::string_view tone_at(double v, double good, double fair) {
    return v >= good ? "strong-green" : v >= fair ? "yellow" : "strong-red";
}

const std::vector<aj::Trade>& trades(const JournalModel& m) { return (*m.trades); }

// Short labels for the log and import tables. The trailing return covers an enum value outside the
// four named cases.
std::string outcome_label(aj::Outcome o) {
    switch (o) {
        case aj::Outcome::win: return "Win";
        case aj::Outcome::loss: return "Loss";
        case aj::Outcome::breakeven: return "B/E";
        case aj::Outcome::open: return "Open";
    }
    return "";
}

// Badge tone per outcome. Open trades get an outline badge, and the trailing return covers any
// unnamed value.
std::string_view outcome_tone(aj::Outcome o) {
    switch (o) {
        case aj::Outcome::win: return "green";
        case aj::Outcome::loss: return "red";
        case aj::Outcome::breakeven: return "neutral";
        case aj::Outcome::open: return "outline";
    }
    return "neutral";
}

std::string state_label(std::string_view state) {
    // The transparent comparator std::less<> lets find take the string_view without building a
    // std::string. A state missing from the table is returned unchanged, so new codes still
    // display.
    static const std::map<std::string, std::string, std::less<>> labels = {
        {"calm", "Calm"},         {"disciplined", "Disciplined"}, {"confident", "Confident"},
        {"neutral", "Neutral"},   {"anxious", "Anxious"},         {"fearful", "Fearful"},
        {"impulsive", "Impulsive"}, {"greedy", "Greedy"},         {"overconfident", "Overconfident"}};
    auto it = labels.find(state);
    return it == labels.end() ? std::string(state) : it->second;
}

std::string regime_label(std::string_view r) {
    // Display names for stored regime codes. Any other code is returned as it stands.
    if (r == "risk-on") return "Risk-On";
    if (r == "risk-off") return "Risk-Off";
    if (r == "neutral") return "Neutral";
    return std::string(r);
}

std::string vol_label(std::string_view v) {
    // Adds the Vol suffix only for the four known levels. Any other value is returned untouched.
    if (v == "low") return "Low Vol";
    if (v == "medium") return "Medium Vol";
    if (v == "high") return "High Vol";
    if (v == "extreme") return "Extreme Vol";
    return std::string(v);
}

// Draws at most limit groups in the order given, so the caller's order decides which groups
// appear. A group with 3 wins, 1 loss and win_rate() 75 shows "3W / 1L" and "75%" above a 75%
// green bar.
Html group_rows(const std::vector<aj::Group>& groups, std::size_t limit, std::string (*label)(std::string_view)) {
    std::vector<Html> rows;
    for (std::size_t i = 0; i < groups.size() && i < limit; ++i) {
        const auto& g = groups[i];
        rows.push_back(el("div", {{"class", "stack journal-group"}, {"data-testid", "journal-group"}},
                          el("div", {{"class", "row row--between small"}}, el("span", {}, label(g.name)),
                             el("span", {{"class", "muted"}},
                                fmt::format("{}W / {}L \u00b7 {:.0f}%", g.wins, g.losses, g.win_rate()))),
                          bar(g.win_rate(), "strong-green")));
    }
    // With no groups, or a limit of zero, the joined result is empty markup.
    return app::join(rows);
}

}  // namespace

// --- Parsing AI answers and the reading ---

PsychologyReading read_psychology(const json::object& o) {
    // Fields missing from the reading stay empty or nullopt. isRealtime is copied only when it is
    // a JSON bool; otherwise the struct's default remains.
    PsychologyReading r;
    r.market_regime = text_of(o, "marketRegime");
    r.volatility_regime = text_of(o, "volatilityRegime");
    if (const auto* v = o.if_contains("isRealtime"); v && v->is_bool()) r.is_realtime = v->get_bool();
    r.fear_greed_index = number_of(o, "fearGreedIndex");
    r.fear_greed_label = text_of(o, "fearGreedLabel");
    r.vix_level = number_of(o, "vixLevel");
    r.market_breadth = number_of(o, "marketBreadth");
    r.sentiment_score = number_of(o, "sentimentScore");
    return r;
}

CoachAnalysis read_coach(const json::value& v) {
    CoachAnalysis a;
    // The whole answer is kept in raw next to the parsed fields.
    a.raw = v;
    a.overall_assessment = text_of(v, "overallAssessment");
    a.next_focus = text_of(v, "nextFocus");
    a.source = text_of(v, "source");
    // For a non-object answer only raw is filled; the three text fields above are already empty
    // because text_of returned empty strings.
    const auto* o = v.if_object();
    if (!o) return a;
    // Each tip element adds one entry even if it is not an object; in that case its tip, category
    // and priority are empty strings.
    if (const auto* tips = o->if_contains("coachingTips"); tips && tips->is_array())
        for (const auto& t : tips->get_array())
            a.tips.push_back({text_of(t, "tip"), text_of(t, "category"), text_of(t, "priority")});
    // Strength and weakness lists share one shape but name their advice field differently, so the
    // lambda takes that key. Strengths read reinforcement and weaknesses read correction into the
    // same advice member.
    const auto patterns = [&](std::string_view key, std::string_view advice, std::vector<CoachPattern>& into) {
        if (const auto* list = o->if_contains(key); list && list->is_array())
            for (const auto& p : list->get_array())
                into.push_back({text_of(p, "pattern"), text_of(p, "evidence"), text_of(p, advice)});
    };
    patterns("strengthPatterns", "reinforcement", a.strengths);
    patterns("weaknessPatterns", "correction", a.weaknesses);
    return a;
}

Checklist read_checklist(const json::value& v) {
    Checklist c;
    c.summary = text_of(v, "summary");
    c.source = text_of(v, "source");
    // Warning and strength lists keep only their string entries.
    c.warnings = texts_of(v, "personalizedWarnings");
    c.strengths = texts_of(v, "strengthReminders");
    // Items keep the answer's order. The id read here is what the checklist's tick set is matched
    // against, so an item without an id gets the empty id.
    if (const auto* o = v.if_object())
        if (const auto* items = o->if_contains("items"); items && items->is_array())
            for (const auto& i : items->get_array())
                c.items.push_back({text_of(i, "id"), text_of(i, "text"), text_of(i, "basedOn"), text_of(i, "category"),
                                   text_of(i, "priority")});
    return c;
}

// --- Texts ---

std::string log_date(aj::Instant t, const aj::UtcOffset& zone) {
    // Indexed by month minus one, because year_month_day counts months from 1.
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Drops seconds, then adds the zone's offset for that instant rather than one fixed offset.
    const auto local = std::chrono::floor<std::chrono::minutes>(t) + zone(t);
    // Splits local time into a calendar day and the time within it, so the hh_mm_ss hours run 0 to
    // 23.
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss hms(local - day);
    const int h24 = static_cast<int>(hms.hours().count());
    // 12-hour clock: hour 0 becomes 12 AM, 12 stays 12 PM, and 13 becomes 1 PM.
    const int h12 = h24 % 12 == 0 ? 12 : h24 % 12;
    // A local time of 13:05 on 7 March gives "Mar 7, 01:05 PM". Hours and minutes are zero-padded
    // to two digits, but the day is not.
    return fmt::format("{} {}, {:02}:{:02} {}", months[static_cast<unsigned>(ymd.month()) - 1],
                       static_cast<unsigned>(ymd.day()), h12, hms.minutes().count(), h24 < 12 ? "AM" : "PM");
}

std::string header_pnl(double total) {
    // Zero and gains get "+$" in front of the formatted number. Losses get only "$", so any minus
    // sign comes from format::number.
    return (total >= 0 ? "+$" : "$") + format::number(total, {.decimals = 0});
}

std::string r_text(const std::optional<double>& r) {
    // r_text(1.5) gives "+1.50R" and r_text(-0.25) gives "-0.25R". Zero counts as non-negative and
    // reads "+0.00R", and a missing value shows the dash.
    if (!r) return std::string(dash);
    return fmt::format("{}{:.2f}R", *r >= 0 ? "+" : "", *r);
}

std::string percent_text(const std::optional<double>& p) {
    // Same sign rule as r_text: 3.456 gives "+3.46%" and no value gives the dash.
    if (!p) return std::string(dash);
    return fmt::format("{}{:.2f}%", *p >= 0 ? "+" : "", *p);
}

// --- Header ---

Html render_header(const JournalModel& m) {
    const auto& s = m.stats;
    const auto& f = m.filters;
    const auto option = [](std::string_view value, std::string_view label, bool selected) {
        return el("option", {{"value", value}, {"selected", selected}}, label);
    };
    // Only today, week and custom have their own names. Every other range value, month included,
    // selects This Month.
    const std::string range = f.range == aj::DateRange::today  ? "today"
                              : f.range == aj::DateRange::week ? "week"
                              : f.range == aj::DateRange::custom ? "custom"
                                                                 : "month";
    // The All option is selected both for "all" and for an empty tag, so a filter with no strategy
    // shows All Strategies.
    std::vector<Html> strategies{option("all", "All Strategies", f.strategy_tag == "all" || f.strategy_tag.empty())};
    for (const auto& tag : (*m.strategies)) strategies.push_back(option(tag, tag, f.strategy_tag == tag));
    // Each select posts the filter action on change and includes the enclosing form. All three
    // filter values therefore travel in every request, and changing one never drops the others.
    const app::Attrs select_attrs{{"class", "input"}, {"hx-post", action(m, actions::filter)},
                                  {"hx-trigger", "change"}, {"hx-include", "closest form"}, {"hx-swap", "none"}};
    // Copies the shared attributes per select, then adds the field name the filter action reads
    // and an aria label, because these selects have no visible label.
    auto select = [&](std::string_view name, std::string_view label, std::vector<Html> options) {
        app::Attrs a = select_attrs;
        a.push_back({"name", name});
        a.push_back({"aria-label", label});
        return el("select", a, app::join(options));
    };
    Html filters = el(
        "form", {{"class", "row row--wrap journal__filters"}, {"data-testid", "journal-filters"}},
        select("range", "Date range",
               {option("today", "Today", range == "today"), option("week", "This Week", range == "week"),
                option("month", "This Month", range == "month"), option("custom", "Custom", range == "custom")}),
        select("asset", "Asset",
               {option("all", "All Assets", f.asset_type == "all"), option("stock", "Stocks", f.asset_type == "stock"),
                option("crypto", "Crypto", f.asset_type == "crypto"),
                option("options", "Options", f.asset_type == "options"),
                option("futures", "Futures", f.asset_type == "futures")}),
        select("strategy", "Strategy", std::move(strategies)));
    // A stat badge turns red when its figure is unfavourable: a win rate below 50, a negative
    // average R, negative expectancy or a negative P/L.
    const auto stat = [](std::string_view label, std::string value, bool red, std::string_view testid) {
        return el("div", {{"class", red ? "badge badge--red" : "badge badge--neutral"}, {"data-testid", testid}},
                  el("span", {{"class", "muted"}}, label), " ", el("span", {{"class", "num"}}, value));
    };
    Html stats = el("div", {{"class", "row row--wrap"}, {"data-testid", "journal-stats"}},
                    stat("Win Rate", fixed(s.win_rate, 1) + "%", s.win_rate < 50, "journal-stat-winrate"),
                    stat("Avg R", fmt::format("{}{:.2f}R", s.avg_r_multiple >= 0 ? "+" : "", s.avg_r_multiple),
                         s.avg_r_multiple < 0, "journal-stat-avgr"),
                    stat("Expectancy", "$" + format::number(s.expectancy, {.decimals = 0}), s.expectancy < 0,
                         "journal-stat-expectancy"),
                    stat("P/L", header_pnl(s.total_pnl), s.total_pnl < 0, "journal-stat-pnl"));
    // Export is a plain link with download and hx-boost false, so the browser fetches the file
    // itself rather than htmx. The import file input sits hidden inside a label, so clicking
    // Import CSV opens the picker. Its upload URL is a data attribute rather than an hx-post, so
    // the input itself posts nothing.
    Html file_buttons = el(
        "div", {{"class", "row"}},
        el("a",
           {{"class", "btn btn--outline btn--sm"},
            {"href", app::Url::path("/_view/" + m.view_id + "/file/" + std::string(export_file_name))},
            {"download", std::string(export_file_name)},
            {"hx-boost", "false"},
            {"data-testid", "journal-export"}},
           "Export CSV"),
        el("label", {{"class", "btn btn--outline btn--sm"}, {"data-testid", "journal-import"}}, "Import CSV",
           el("input", {{"type", "file"},
                        {"accept", ".csv,text/csv"},
                        {"class", "sr-only"},
                        {"data-journal-import-url", action(m, actions::import_file)},
                        {"data-testid", "journal-import-input"}})));
    // Title and action buttons form the top row. Filters and stats share the second row and wrap
    // on narrow widths.
    return el("div", {{"class", "stack"}},
              el("div", {{"class", "row row--between row--wrap"}},
                 el("div", {}, el("h1", {{"class", "page__title"}}, "Trade Journal"),
                    el("p", {{"class", "muted small"}}, "Performance tracking & analysis")),
                 el("div", {{"class", "row"}}, file_buttons,
                    action_button(m, actions::add_open, "", "btn btn--primary", text("Add Trade"),
                                  {{"data-testid", "journal-add"}}))),
              el("div", {{"class", "row row--between row--wrap"}}, filters, stats));
}

// --- Left: summary and emotional psychology ---

namespace {

Html ring(std::string_view label, int count, double share, std::string_view tone) {
    // Radius 14.5 gives a circumference of about 91.11.
    constexpr double radius = 14.5;
    const double circumference = 2 * 3.14159265358979 * radius;
    // A 25% share gives an arc of about 22.78, passed to the stylesheet as --arc. The share is
    // clamped here, but the percentage printed in the dial uses the raw value.
    const double arc = circumference * std::clamp(share, 0.0, 100.0) / 100.0;
    // The ring is our own markup; only the numbers vary, written as text.
    return el("div", {{"class", "stack journal-ring"}, {"data-testid", "journal-ring"}},
              el("div", {{"class", "row"}},
                 el("span", {{"class", "journal-ring__dial tone--" + std::string(tone)},
                             {"style", fmt::format("--arc: {:.2f}; --circumference: {:.2f}", arc, circumference)}},
                    fmt::format("{:.0f}%", share)),
                 el("div", {}, el("div", {{"class", "small muted"}}, label), el("div", {{"class", "num"}}, std::to_string(count)))));
}

}  // namespace

Html render_left(const JournalModel& m) {
    // Summary figures come from the filtered list through aj::summary_card.
    const auto& list = trades(m);
    const aj::SummaryCard s = aj::summary_card(list);
    json::array xs, ys;
    // X values are trade numbers counted from 1, and y values are the running equity points in the
    // same order.
    for (std::size_t i = 0; i < s.equity.size(); ++i) {
        xs.push_back(static_cast<std::int64_t>(i + 1));
        ys.push_back(app::charts::figure(s.equity[i]));
    }
    json::object option = app::charts::category_chart(std::move(xs), {.grid = {.left = 4, .right = 4, .top = 4, .bottom = 4}, .legend = false});
    // Both axes are hidden so the chart fits the 60-pixel slot. The y range is pinned to
    // equity_low and equity_high, which are also printed as whole dollars below and above the
    // chart.
    option["xAxis"].as_object()["show"] = false;
    option["yAxis"] = {{"type", "value"}, {"show", false}, {"min", s.equity_low}, {"max", s.equity_high}};
    // The line is green when total P/L is zero or positive and red otherwise. areaStyle fills
    // under it at 20% opacity, and tooltips use whole dollars.
    json::object line = app::charts::line_series("P/L", std::move(ys), {.colour = s.total_pnl >= 0 ? "hsl(152, 60%, 45%)" : "hsl(0, 72%, 55%)"});
    line["areaStyle"] = json::object{{"opacity", 0.2}};
    option["series"] = json::array{line};
    app::charts::set_tooltip_format(option, app::charts::usd0_format);

    // The PnL figure is printed as an absolute value with two decimals, and the up or down class
    // carries the sign. The percent badge adds a plus for zero or gains and shows one decimal.
    Html summary = card(
        "journal-summary", el("h2", {{"class", "card__title"}}, "P&L Summary"),
        el("div", {{"class", "stack"}},
           el("div", {{"class", "row row--between"}},
              el("div", {{"class", "stack small"}}, el("span", {{"class", "num"}}, money_whole(s.equity_high)),
                 app::charts::chart_element("journal-summary-chart", 60, option),
                 el("span", {{"class", "num"}}, money_whole(s.equity_low))),
              el("div", {{"class", "stack"}}, el("span", {{"class", "muted small"}}, "PnL"),
                 el("span", {{"class", s.total_pnl >= 0 ? "num up" : "num down"}, {"data-testid", "journal-summary-pnl"}},
                    "$" + format::number(std::abs(s.total_pnl), {.decimals = 2})),
                 badge(s.total_percent >= 0 ? "green" : "red",
                       fmt::format("{}{:.1f}%", s.total_percent >= 0 ? "+" : "", s.total_percent)))),
           el("div", {{"class", "grid grid--2"}}, ring("WINS", s.wins, s.win_share, "strong-green"),
              ring("LOSSES", s.losses, s.loss_share, "strong-red"), ring("OPEN", s.open, s.open_share, "primary"),
              ring("WASH", s.breakeven, s.wash_share, "muted")),
           el("div", {{"class", "grid grid--2 small"}},
              el("div", {}, el("div", {{"class", "muted"}}, "AVG WIN"),
                 el("div", {{"class", "num up"}}, money_whole(s.avg_win)),
                 el("div", {{"class", "muted"}}, fmt::format("+{:.0f}%", s.avg_win_percent))),
              el("div", {}, el("div", {{"class", "muted"}}, "AVG LOSS"),
                 el("div", {{"class", "num down"}}, money_whole(std::abs(s.avg_loss))),
                 el("div", {{"class", "muted"}}, fmt::format("{:.0f}%", s.avg_loss_percent))))));

    // Emotion figures also use the filtered list. With no closed trades, the message replaces the
    // whole body, so the score, states and insight are all skipped.
    const aj::EmotionalPsychology e = aj::emotional_psychology(list);
    Html body;
    if (e.closed == 0) {
        body = el("p", {{"class", "muted small"}},
                  "No closed trades to analyze. Complete some trades to see emotional insights.");
    } else {
        Html best_worst;
        // best and worst are indexes into e.states, and both must be present before either column
        // is drawn.
        if (e.best && e.worst) {
            const auto& b = e.states[*e.best];
            const auto& w = e.states[*e.worst];
            best_worst = el("div", {{"class", "grid grid--2 small"}},
                            el("div", {}, el("div", {{"class", "muted"}}, "Best State"), el("div", {}, state_label(b.name)),
                               el("div", {{"class", "up"}}, fmt::format("{:.0f}% win rate", b.win_rate()))),
                            el("div", {}, el("div", {{"class", "muted"}}, "Worst State"), el("div", {}, state_label(w.name)),
                               el("div", {{"class", "down"}}, fmt::format("{:.0f}% win rate", w.win_rate()))));
        }
        Html insight;
        // The insight needs the percentage gap and both states. Labels are lower-cased to sit
        // inside the sentence, for example "You perform 40% better when trading calm vs anxious."
        if (e.best_vs_worst && e.best && e.worst) {
            std::string best = state_label(e.states[*e.best].name), worst = state_label(e.states[*e.worst].name);
            std::transform(best.begin(), best.end(), best.begin(), ::tolower);
            std::transform(worst.begin(), worst.end(), worst.begin(), ::tolower);
            insight = el("p", {{"class", "small"}, {"data-testid", "journal-emotion-insight"}}, el("strong", {}, "Key Insight:"),
                         fmt::format(" You perform {}% better when trading {} vs {}.", *e.best_vs_worst, best, worst));
        }
        // The score text and bar share the 70/50 bands, so 72 is strong-green and 55 is yellow.
        // The breakdown lists at most five states.
        body = el("div", {{"class", "stack"}},
                  el("div", {{"class", "row row--between small"}}, el("span", {}, "Psychological Score"),
                     el("span", {{"class", "num tone--" + std::string(tone_at(e.score, 70, 50))}}, std::to_string(e.score) + "%")),
                  bar(e.score, tone_at(e.score, 70, 50)),
                  el("p", {{"class", "muted small"}}, "Trades taken in positive emotional states (calm, disciplined, confident)"),
                  best_worst, el("div", {{"class", "small muted"}}, "Emotion Breakdown"),
                  group_rows(e.states, 5, [](std::string_view s) { return state_label(s); }), insight);
    }
    // The title badge shows e.closed even when it is zero.
    Html emotional = card("journal-emotions",
                          el("h2", {{"class", "card__title"}}, "Emotional Psychology") +
                              badge("neutral", std::to_string(e.closed) + " trades"),
                          body);
    return el("div", {{"class", "stack"}}, summary, emotional);
}

// --- Calendar ---

Html render_calendar(const JournalModel& m) {
    // Today is the model's clock converted into the user's zone, so the highlighted cell follows
    // the local date rather than UTC.
    const aj::LocalDay today = aj::local_day(m.now, *m.zone);
    // Built from m.all_trades rather than the filtered list, so the header filters do not hide
    // trades here. The cells refer to trades by index into that same list.
    const aj::MonthView view = aj::calendar_month((*m.all_trades), m.month, *m.zone, today);
    static constexpr std::string_view month_names[] = {"January", "February", "March",     "April",   "May",      "June",
                                                       "July",    "August",   "September", "October", "November", "December"};
    // The title follows m.month, which the previous and next buttons change through their actions.
    // Month names are indexed by month minus one.
    const std::string title = fmt::format("{} {}", month_names[static_cast<unsigned>(m.month.month()) - 1],
                                          static_cast<int>(m.month.year()));
    const auto& totals = view.totals;
    // Header totals come from the month view. A zero or positive P/L gets a plus sign and the up
    // class; the win rate is rounded to a whole percent.
    Html head = el(
        "div", {{"class", "row row--between row--wrap"}},
        el("div", {{"class", "row"}},
           action_button(m, actions::month_prev, "", "btn btn--ghost btn--icon btn--sm", text("\u2039"),
                         {{"aria-label", "Previous month"}}),
           el("h2", {{"class", "card__title"}, {"data-testid", "journal-calendar-title"}}, title),
           action_button(m, actions::month_next, "", "btn btn--ghost btn--icon btn--sm", text("\u203a"),
                         {{"aria-label", "Next month"}})),
        el("div", {{"class", "row small"}, {"data-testid", "journal-calendar-totals"}},
           el("span", {}, "P/L: ",
              el("span", {{"class", totals.total_pnl >= 0 ? "num up" : "num down"}},
                 (totals.total_pnl >= 0 ? "+" : "") + format::number(totals.total_pnl, {.decimals = 0}))),
           el("span", {}, "Trades: " + std::to_string(totals.trades)),
           el("span", {}, fmt::format("Win Rate: {:.0f}%", totals.win_rate)),
           el("span", {}, "Trading Days: " + std::to_string(totals.trading_days))));
    std::vector<Html> cells;
    // Seven weekday headings, starting with Sunday, go into the same grid ahead of the day cells.
    for (std::string_view d : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"})
        cells.push_back(el("div", {{"class", "journal-cal__dow muted small"}}, d));
    const auto& list = (*m.all_trades);
    // app::cls keeps only the classes whose flag is true, so each cell gets out-of-month, today
    // and selected classes as they apply.
    for (const auto& c : view.cells) {
        const bool selected = m.selected_day == c.date;
        std::string cls = app::cls({{"journal-cal__day", true},
                                    {"journal-cal__day--out", !c.in_month},
                                    {"journal-cal__day--today", c.today},
                                    {"journal-cal__day--selected", selected}});
        const std::string number = std::to_string(static_cast<unsigned>(c.date.day()));
        // A cell with no day record is a plain div, not a button, so only days holding trades can
        // be selected.
        if (!c.day) {
            cells.push_back(el("div", {{"class", cls}}, el("span", {{"class", "small"}}, number)));
            continue;
        }
        // The tint picks the day's colour: open_only, profit, and every other tint as loss.
        const aj::DayTint tint = c.day->tint();
        cls += tint == aj::DayTint::open_only ? " journal-cal__day--open"
               : tint == aj::DayTint::profit  ? " journal-cal__day--profit"
                                              : " journal-cal__day--loss";
        std::vector<Html> tickers;
        // At most three ticker badges fit a cell. A day with five trades shows three badges and
        // "+2".
        for (std::size_t i = 0; i < c.day->trades.size() && i < 3; ++i) {
            const aj::Trade& t = list[c.day->trades[i]];
            // Ticker tone by outcome: win green, loss red, open teal, and breakeven or anything
            // else yellow.
            const std::string_view tone = t.outcome == aj::Outcome::win    ? "green"
                                          : t.outcome == aj::Outcome::loss ? "red"
                                          : t.outcome == aj::Outcome::open ? "teal"
                                                                           : "yellow";
            tickers.push_back(badge(tone, t.ticker));
        }
        if (c.day->trades.size() > 3) tickers.push_back(el("span", {{"class", "small muted"}}, "+" + std::to_string(c.day->trades.size() - 3)));
        // Selecting a day posts its day_key. aria-pressed mirrors whether that date equals
        // m.selected_day.
        cells.push_back(el("button",
                           {{"type", "button"},
                            {"class", cls},
                            {"data-testid", "journal-cal-day"},
                            {"aria-pressed", selected ? "true" : "false"},
                            {"hx-post", action(m, actions::day_select)},
                            {"hx-vals", vals({{"day", aj::day_key(c.date)}})},
                            {"hx-swap", "none"}},
                           el("span", {{"class", "small"}}, number),
                           el("span", {{"class", "journal-cal__tickers"}}, app::join(tickers))));
    }
    Html legend = el("div", {{"class", "row small muted"}}, el("span", {}, "\u25a0 Profit Day"), el("span", {}, "\u25a0 Loss Day"),
                     el("span", {}, "\u25a0 Open Trade"), el("span", {}, "\u25a1 No Trades"));
    return card("journal-calendar", el("span", {}, "Calendar View"),
                el("div", {{"class", "stack"}}, head, el("div", {{"class", "journal-cal"}}, app::join(cells)), legend));
}

// --- Trade log ---

namespace {

Html trade_charts_section(const JournalModel& m, const aj::Trade& t) {
    // Both screenshot counts are added together, and a trade with neither gets no charts section
    // at all.
    const std::size_t count = t.screenshot_count + t.trade_screenshot_count;
    if (count == 0) return {};
    // A section is open unless its name is in the closed set, so a newly expanded row shows
    // charts, review and intel open.
    const bool open = !m.detail->closed.contains("charts");
    std::vector<Html> thumbs;
    if (open) {
        // Images are looked up by trade id. Until they arrive, a trade with screenshot_count above
        // zero shows a loading note. A trade counted only in trade_screenshot_count shows an empty
        // row.
        auto it = m.detail_images->find(t.id);
        if (it == m.detail_images->end() && t.screenshot_count > 0) {
            thumbs.push_back(el("span", {{"class", "muted small"}}, "Loading charts..."));
        } else if (it != m.detail_images->end()) {
            for (std::size_t i = 0; i < it->second.size(); ++i) {
                // Each image is addressed by trade id and position. Clicking posts that same URL
                // as url to image_preview.
                const auto url = app::Url::path("/_view/" + m.view_id + "/file/image/" + t.id + "/" + std::to_string(i));
                thumbs.push_back(action_button(m, actions::image_preview, vals({{"url", url.str()}}), "btn btn--ghost journal-thumb-button",
                                               el("img", {{"src", url}, {"alt", "Chart " + std::to_string(i + 1)},
                                                          {"class", "journal-thumb"}, {"loading", "lazy"}}),
                                               {{"aria-label", "Enlarge chart " + std::to_string(i + 1)}}));
            }
        }
    }
    // The count badge stays visible while collapsed, and the thumbnail row is drawn only when
    // open.
    return el("div", {{"class", "stack"}},
              action_button(m, actions::detail_section, vals({{"section", "charts"}}), "btn btn--ghost btn--sm",
                            el("span", {}, "Trade Charts") + badge("neutral", std::to_string(count)),
                            {{"aria-expanded", open ? "true" : "false"}}),
              open ? el("div", {{"class", "row row--wrap"}}, app::join(thumbs)) : Html());
}

// Fixed advice per execution tag. Any other tag, pending-review included, asks for the review to
// be completed.
std::string_view assessment_text(std::string_view tag) {
    if (tag == "well-executed") return "This trade was well-executed with proper plan adherence. Continue applying this discipline.";
    if (tag == "good-idea-poor-execution")
        return "Good trade idea but execution needs improvement. Focus on entry timing and exit discipline.";
    if (tag == "bad-trade")
        return "Review the setup criteria. The thesis may need refinement or market conditions weren't favorable.";
    if (tag == "undisciplined")
        return "Plan adherence is critical. Review your pre-trade plan before entering and commit to following it.";
    return "Complete the post-trade review to get personalized insights.";
}

// One badge per known tag. Any other value shows Pending Review.
Html execution_badge(std::string_view tag) {
    if (tag == "well-executed") return badge("green", "Well Executed");
    if (tag == "good-idea-poor-execution") return badge("amber", "Good Idea, Poor Execution");
    if (tag == "bad-trade") return badge("red", "Bad Trade");
    if (tag == "undisciplined") return badge("red", "Undisciplined");
    return badge("neutral", "Pending Review");
}

// Label and value row used across the detail panes.
Html line(std::string_view label, Html value) {
    return el("div", {{"class", "row row--between small"}}, el("span", {{"class", "muted"}}, label), value);
}

std::string price_or_dash(const std::optional<double>& v) {
    // Prices get two decimals, and a missing price shows the dash.
    return v ? "$" + format::number(*v, {.decimals = 2}) : std::string(dash);
}

std::string spaced(std::string s) {
    // Turns a tag into words for the header badge: good-idea-poor-execution becomes "good idea
    // poor execution".
    std::replace(s.begin(), s.end(), '-', ' ');
    return s;
}

Html review_section(const JournalModel& m, const aj::Trade& t) {
    // Collapsed returns the toggle button alone.
    const bool open = !m.detail->closed.contains("review");
    // The optional analysis feeds both the Analysis tab and the deviation count under the header.
    const auto analysis = aj::review_analysis(t);
    Html head = action_button(m, actions::detail_section, vals({{"section", "review"}}), "btn btn--ghost btn--sm",
                              el("span", {}, "Trade Review") +
                                  (t.execution_tag != "pending-review" ? badge("neutral", spaced(t.execution_tag)) : Html()),
                              {{"aria-expanded", open ? "true" : "false"}});
    if (!open) return head;
    // review and analysis are picked by name. Any other tab value, plan included, shows the
    // pre-trade plan.
    const std::string& tab = m.detail->review_tab;
    auto tab_button = [&](std::string_view id, std::string_view label) {
        return action_button(m, actions::review_tab, vals({{"tab", id}}), "tabs__tab", text(label),
                             {{"role", "tab"}, {"aria-selected", tab == id ? "true" : "false"}});
    };
    Html content;
    if (tab == "review") {
        if (const auto& r = t.post_trade_review) {
            // Grade tones: A strong-green, B primary, C yellow, and any other grade strong-red.
            const std::string_view grade_tone = r->execution_quality == "A"   ? "strong-green"
                                                : r->execution_quality == "B" ? "primary"
                                                : r->execution_quality == "C" ? "yellow"
                                                                              : "strong-red";
            // Known answers get a symbol, and any other stored answer is shown as written.
            const std::string followed = r->followed_plan == "yes"       ? "\u2713 Yes"
                                         : r->followed_plan == "partial" ? "\u26a0 Partial"
                                         : r->followed_plan == "no"      ? "\u2717 No"
                                                                         : r->followed_plan;
            content = el("div", {{"class", "stack"}}, line("Exit Reason", text(capitalise_words(r->exit_reason))),
                         line("Execution", el("span", {{"class", "tone--" + std::string(grade_tone)}}, r->execution_quality)),
                         line("Followed Plan", text(followed)),
                         line("Emotional State During Trade", text(capitalise_words(r->emotional_state_during))),
                         line("What Went Right", text(r->what_went_right)), line("What Went Wrong", text(r->what_went_wrong)),
                         r->review_notes.empty() ? Html() : line("Additional Notes", text(r->review_notes)));
        } else {
            content = el("div", {{"class", "empty-state small"}}, el("p", {}, "No post-trade review yet"),
                         el("p", {{"class", "muted"}}, "Complete a review after closing this trade"));
        }
    } else if (tab == "analysis") {
        // Analysis needs a closed trade first and then a pre-trade plan, each with its own
        // message.
        if (!t.closed()) {
            content = el("p", {{"class", "muted small"}}, "Trade still open - analysis available after close");
        } else if (!t.pre_trade_plan) {
            content = el("p", {{"class", "muted small"}}, "Add a pre-trade plan to see comparisons");
        } else {
            // A missing planned or actual R counts as zero.
            const double planned = t.pre_trade_plan->planned_r_multiple.value_or(0);
            const double actual = t.r_multiple.value_or(0);
            // The analysis figure is used when present. Otherwise the change is taken relative to
            // the plan: planned 2R and actual 3R give (3-2)/2*100 = 50, shown as +50%. A planned R
            // of zero gives 0 instead of dividing.
            const double deviation = analysis ? analysis->deviation_percent
                                              : (planned != 0 ? (actual - planned) / std::abs(planned) * 100 : 0);
            // The arrow and colour follow actual minus planned, while the printed sign follows
            // deviation.
            const bool up = actual - planned >= 0;
            std::vector<Html> deviations;
            if (analysis)
                for (const auto& d : analysis->deviations) deviations.push_back(el("li", {}, d));
            const int estimate = t.pre_trade_plan->probability_estimate;
            std::string result(aj::to_string(t.outcome));
            // The outcome string is upper-cased for the result badge.
            std::transform(result.begin(), result.end(), result.begin(), ::toupper);
            content = el(
                "div", {{"class", "stack"}}, el("div", {{"class", "small muted"}}, "R Multiple Comparison"),
                line("Planned", text(fmt::format("{:.1f}R", planned))), line("Actual", text(fmt::format("{:.1f}R", actual))),
                line("Deviation", el("span", {{"class", up ? "up" : "down"}, {"data-testid", "journal-deviation"}},
                                     fmt::format("{} {}{:.0f}%", up ? "\u2191" : "\u2193", deviation >= 0 ? "+" : "", deviation))),
                el("div", {{"class", "small muted"}}, "Probability Accuracy"),
                line("Estimated", text(std::to_string(estimate) + "%")), bar(estimate, "primary"),
                line("Result", badge(outcome_tone(t.outcome), result)),
                deviations.empty() ? Html()
                                   : el("div", {}, el("div", {{"class", "small muted"}}, "Execution Deviations"),
                                        el("ul", {{"class", "small"}}, app::join(deviations))),
                el("div", {{"class", "small muted"}}, "AI Trade Assessment"),
                el("p", {{"class", "small"}}, assessment_text(t.execution_tag)));
        }
    } else {
        if (const auto& p = t.pre_trade_plan) {
            std::vector<Html> dots;
            // Five dots, filled up to confidence_level. A level of 3 lights dots 1 to 3; zero
            // lights none and anything above 5 lights all.
            for (int i = 1; i <= 5; ++i)
                dots.push_back(el("span", {{"class", i <= p->confidence_level ? "stock-dot stock-dot--on" : "stock-dot"}}));
            content = el(
                "div", {{"class", "stack"}}, line("Thesis / Setup", text(p->thesis.empty() ? std::string(dash) : p->thesis)),
                line("Market Regime", text(capitalise_words(p->market_regime))),
                line("Entry Trigger", text(capitalise_words(p->entry_trigger))),
                p->entry_trigger_notes.empty() ? Html() : line("Trigger Notes", text(p->entry_trigger_notes)),
                line("Planned Stop", el("span", {{"class", "down"}}, price_or_dash(p->planned_stop))),
                line("Target 1", el("span", {{"class", "up"}}, price_or_dash(p->planned_target1))),
                line("Target 2", el("span", {{"class", "up"}}, price_or_dash(p->planned_target2))),
                line("Planned R", text(p->planned_r_multiple ? fmt::format("{:.1f}R", *p->planned_r_multiple) : std::string(dash))),
                line("Confidence", el("span", {{"class", "stock-dots"}}, app::join(dots))),
                line("Probability", text(std::to_string(p->probability_estimate) + "%")));
        } else {
            content = el("div", {{"class", "empty-state small"}}, el("p", {}, "No pre-trade plan recorded"),
                         el("p", {{"class", "muted"}}, "Add a plan when entering trades to track your thesis"));
        }
    }
    Html deviation_count;
    // The deviation count appears only when analysis exists and lists at least one deviation.
    if (analysis && !analysis->deviations.empty())
        deviation_count = el("span", {{"class", "small muted"}}, fmt::format("{} deviation(s)", analysis->deviations.size()));
    return el("div", {{"class", "stack"}}, head, el("div", {{"class", "row"}}, execution_badge(t.execution_tag), deviation_count),
              el("div", {{"class", "tabs__list"}, {"role", "tablist"}}, tab_button("plan", "Pre-Trade Plan"),
                 tab_button("review", "Post-Trade Review"), tab_button("analysis", "Analysis")),
              content);
}

Html intel_section(const JournalModel& m, const aj::Trade& t) {
    // Collapsible like the other sections, under the key intel.
    const bool open = !m.detail->closed.contains("intel");
    Html head = action_button(m, actions::detail_section, vals({{"section", "intel"}}), "btn btn--ghost btn--sm",
                              text("Zorvane Intelligence"), {{"aria-expanded", open ? "true" : "false"}});
    if (!open) return head;
    const auto tile = [](std::string_view label, Html value) {
        return el("div", {{"class", "stock-tile"}}, el("div", {{"class", "small muted"}}, label), value);
    };
    // The probability and risk tiles show a rounded number with a bar when recorded, and a dash
    // otherwise.
    Html probability = t.probability_at_entry
                           ? el("div", {}, el("span", {{"class", "num"}}, fmt::format("{:.0f}%", *t.probability_at_entry)),
                                bar(*t.probability_at_entry, "primary"))
                           : text(dash);
    // Risk tones: above 70 strong-red, above 40 yellow, else strong-green. So 55 is yellow and
    // exactly 40 is strong-green.
    Html risk = t.risk_score_at_entry
                    ? el("div", {}, el("span", {{"class", "num"}}, fmt::format("{:.0f}", *t.risk_score_at_entry)),
                         bar(*t.risk_score_at_entry, *t.risk_score_at_entry > 70   ? "strong-red"
                                                     : *t.risk_score_at_entry > 40 ? "yellow"
                                                                                   : "strong-green"))
                    : text(dash);
    const std::string& regime = t.market_regime_at_entry;
    // Regime colours: risk-on green, risk-off red, any other code neutral. The raw code is shown,
    // not regime_label.
    Html regime_badge = regime.empty() ? text(dash)
                                       : badge(regime == "risk-on" ? "green" : regime == "risk-off" ? "red" : "neutral", regime);
    const std::string& vol = t.volatility_regime;
    // Volatility low is green, medium amber, and every other non-empty value red.
    Html vol_badge = vol.empty() ? text(dash) : badge(vol == "low" ? "green" : vol == "medium" ? "amber" : "red", vol);
    return el("div", {{"class", "stack"}, {"data-testid", "journal-intel"}}, head,
              el("div", {{"class", "grid grid--4"}}, tile("Probability", probability), tile("Risk", risk),
                 tile("Regime", regime_badge), tile("Volatility", vol_badge)),
              t.ai_summary ? el("div", {{"class", "card"}}, el("div", {{"class", "small muted"}}, "AI Analysis"),
                                el("p", {{"class", "small"}}, *t.ai_summary))
                           : Html());
}

// Fixed SVG markup inserted as literal HTML, with nothing from the trade inside it.
Html pencil_icon() {
    return Html::trusted_literal(
        R"(<svg class="icon" viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M12 20h9"/><path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4Z"/></svg>)");
}

// Fixed delete icon markup, built the same way as the pencil.
Html bin_icon() {
    return Html::trusted_literal(
        R"(<svg class="icon" viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M3 6h18"/><path d="M8 6V4h8v2"/><path d="M19 6l-1 14H6L5 6"/></svg>)");
}

}  // namespace

Html render_log(const JournalModel& m) {
    // m.log holds indexes into trades(m) in display order.
    const auto& list = trades(m);
    Html day_badge;
    // With a day selected, a teal badge names it and Clear posts day_clear. The month name is
    // indexed by month minus one.
    if (m.selected_day) {
        static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const auto& d = *m.selected_day;
        day_badge = el("span", {{"class", "row"}},
                       badge("teal", fmt::format("{} {}, {}", months[static_cast<unsigned>(d.month()) - 1],
                                                 static_cast<unsigned>(d.day()), static_cast<int>(d.year())),
                             "journal-day-badge"),
                       action_button(m, actions::day_clear, "", "btn btn--ghost btn--sm", text("Clear")));
    }
    Html title = el("div", {{"class", "row"}}, el("h2", {{"class", "card__title"}}, "Trade Log"), day_badge,
                    m.loading ? el("span", {{"class", "spinner"}, {"aria-label", "Loading trades"}}) : Html());
    // An empty log shows the empty state instead of the table. The loading spinner still shows in
    // the title.
    if (m.log.empty()) {
        return card("journal-log", title,
                    el("div", {{"class", "empty-state"}, {"data-testid", "journal-empty"}}, el("p", {}, "No trades found"),
                       el("p", {{"class", "muted small"}}, "Add your first trade to get started")));
    }
    std::vector<Html> rows;
    const std::size_t shown = std::min(m.log.size(), m.log_limit);
    // One extra slot covers the detail row, since only the trade whose id equals m.expanded opens.
    rows.reserve(shown + 1);
    const auto& expanded = m.expanded;
    for (std::size_t k = 0; k < shown; ++k) {
        const std::size_t i = m.log[k];
        const aj::Trade& t = list[i];
        const bool open = expanded == t.id;
        const bool is_long = t.direction == aj::Direction::long_trade;
        // Sign tone for the R and P/L cells: no value is muted, zero or more is up, and negative
        // is down.
        const auto tone = [](const std::optional<double>& v) { return !v ? "muted" : *v >= 0 ? "num up" : "num down"; };
        // Flags an R that rests on an assumed risk rather than a planned stop. The cell then gets
        // the explanatory title.
        const bool assumed = t.r_multiple && aj::actual_r_multiple(t).assumed_risk;
        // Clicking a cell toggles the detail row; the action buttons do only their own work.
        const auto td = [&](app::Attrs attrs, auto&&... content) {
            attrs.push_back({"hx-post", action(m, actions::toggle_row)});
            attrs.push_back({"hx-vals", vals({{"id", t.id}})});
            attrs.push_back({"hx-swap", "none"});
            return el("td", attrs, content...);
        };
        app::Attrs r_attrs{{"class", tone(t.r_multiple)}};
        if (assumed) r_attrs.push_back({"title", "Assumes a risk of 5% of the entry price (no planned stop)"});
        // Twelve cells in header order. The actions cell is built with el rather than td, so its
        // edit and delete buttons do not also toggle the row.
        rows.push_back(el(
            "tr",
            {{"class", open ? "journal-row journal-row--open" : "journal-row"},
             {"data-testid", "journal-row"},
             {"data-trade-id", t.id}},
            td({}, open ? "\u25be" : "\u25b8"),
            td({}, el("strong", {}, t.ticker), " ", badge("outline", t.asset_type)),
            td({{"class", is_long ? "up" : "down"}}, is_long ? "\u2191 Long" : "\u2193 Short"),
            td({}, el("div", {{"class", "num"}}, "$" + format::number(t.entry_price, {.decimals = 2})),
               el("div", {{"class", "small muted"}}, log_date(t.entry_date, *m.zone))),
            td({},
               t.exit_price ? el("div", {{"class", "num"}}, "$" + format::number(*t.exit_price, {.decimals = 2})) +
                                  (t.exit_date ? el("div", {{"class", "small muted"}}, log_date(*t.exit_date, *m.zone)) : Html())
                            : text(dash)),
            td({{"class", "num"}}, format::number(t.position_size, {.decimals = 8, .min_decimals = 0})),
            td(r_attrs, r_text(t.r_multiple)),
            td({{"class", tone(t.pnl_percent)}, {"data-testid", "journal-row-pnl"}}, percent_text(t.pnl_percent),
               t.pnl_dollar ? el("div", {{"class", "small"}}, (*t.pnl_dollar >= 0 ? "+$" : "-$") +
                                                                  format::number(std::abs(*t.pnl_dollar), {.decimals = 2}))
                            : Html()),
            td({}, t.timeframe),
            td({}, badge("neutral", t.strategy_tag.empty() ? "Untagged" : t.strategy_tag)),
            td({}, badge(outcome_tone(t.outcome), outcome_label(t.outcome), "journal-row-outcome")),
            el("td", {{"class", "row"}},
               action_button(m, actions::edit_open, vals({{"id", t.id}}), "btn btn--ghost btn--icon btn--sm", pencil_icon(),
                             {{"aria-label", "Edit trade"}, {"title", "Edit trade"}, {"data-testid", "journal-edit"}}),
               action_button(m, actions::delete_ask, vals({{"id", t.id}}), "btn btn--ghost btn--icon btn--sm", bin_icon(),
                             {{"aria-label", "Delete trade"}, {"title", "Delete trade"}, {"data-testid", "journal-delete"}}))));
        // The detail row spans all 12 columns and stacks the charts, review and intel sections.
        if (open)
            rows.push_back(el("tr", {{"class", "journal-detail"}, {"data-testid", "journal-detail"}},
                              el("td", {{"colspan", "12"}},
                                 el("div", {{"class", "stack"}}, trade_charts_section(m, t), review_section(m, t),
                                    intel_section(m, t)))));
    }
    Html head = el("thead", {},
                   el("tr", {}, el("th", {}, ""), el("th", {}, "Ticker"), el("th", {}, "Direction"), el("th", {}, "Entry"),
                      el("th", {}, "Exit"), el("th", {}, "Size"), el("th", {}, "R"), el("th", {}, "P/L %"), el("th", {}, "TF"),
                      el("th", {}, "Strategy"), el("th", {}, "Outcome"), el("th", {}, "Actions")));
    Html more;
    // Show more appears only when the log was cut short. With 80 trades and a limit of 50 it reads
    // "Showing 50 of 80 trades".
    if (shown < m.log.size())
        more = el("div", {{"class", "row row--between small"}, {"data-testid", "journal-log-more"}},
                  el("span", {{"class", "muted"}}, fmt::format("Showing {} of {} trades", shown, m.log.size())),
                  action_button(m, actions::log_more, "", "btn btn--outline btn--sm", text("Show more")));
    return card("journal-log", title,
                el("div", {{"class", "table-wrap"}},
                   el("table", {{"class", "table"}, {"data-testid", "journal-table"}}, head, el("tbody", {}, app::join(rows)))) +
                    more);
}

// --- Charts ---

Html render_charts(const JournalModel& m) {
    // All four chart cards use the filtered list.
    const aj::ChartSeries c = aj::chart_series(trades(m));
    namespace charts = app::charts;
    json::array xs, ys;
    for (std::size_t i = 0; i < c.equity_curve.size(); ++i) {
        xs.push_back(static_cast<std::int64_t>(i + 1));
        ys.push_back(charts::figure(c.equity_curve[i]));
    }
    // The equity chart has no legend, and its y-axis labels and tooltip share the whole-dollar
    // formatter.
    json::object equity = charts::category_chart(std::move(xs), {.legend = false});
    equity["yAxis"] = {{"type", "value"}, {"axisLabel", {{"formatter", charts::usd0_format}}}};
    equity["series"] = json::array{charts::line_series("P/L", std::move(ys), {.colour = "hsl(173, 70%, 45%)"})};
    charts::set_tooltip_format(equity, charts::usd0_format);

    // Builds one bar chart option for win rates. Horizontal puts categories on the y axis and
    // widens the left grid to 90 so strategy names fit; timeframes use the vertical form. Bars at
    // 50% or above are green and those below are red, on a fixed 0 to 100 axis.
    const auto win_rate_bars = [&](const std::vector<aj::Group>& groups, bool horizontal) {
        json::array names, data;
        for (const auto& g : groups) {
            // A group with an empty name is labelled Untagged.
            names.emplace_back(g.name.empty() ? "Untagged" : g.name);
            data.push_back({{"value", charts::figure(g.win_rate())},
                            {"itemStyle", {{"color", g.win_rate() >= 50 ? "hsl(152, 60%, 45%)" : "hsl(0, 72%, 55%)"}}}});
        }
        json::object value_axis{{"type", "value"}, {"min", 0}, {"max", 100}, {"axisLabel", {{"formatter", "{value}%"}}}};
        json::object category_axis{{"type", "category"}, {"data", std::move(names)}};
        json::object o{{"animation", false},
                       {"grid", {{"left", horizontal ? 90 : 40}, {"right", 16}, {"top", 16}, {"bottom", 24}}},
                       {"tooltip", {{"trigger", "axis"}, {"valueFormatter", charts::fixed1_format}}}};
        o["xAxis"] = horizontal ? value_axis : category_axis;
        o["yAxis"] = horizontal ? category_axis : value_axis;
        o["series"] = json::array{{{"type", "bar"}, {"name", "Win Rate"}, {"data", std::move(data)}}};
        return o;
    };

    json::array slices, legend;
    // Capitalises only the first byte of each asset name. The four known assets have fixed
    // colours, and any other is grey.
    for (const auto& g : c.asset_distribution) {
        std::string name = g.name;
        if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        const std::string_view colour = g.name == "stock"     ? "hsl(173, 70%, 45%)"
                                        : g.name == "crypto"  ? "hsl(38, 92%, 50%)"
                                        : g.name == "options" ? "hsl(270, 60%, 60%)"
                                        : g.name == "futures" ? "hsl(160, 60%, 45%)"
                                                              : "hsl(0, 0%, 60%)";
        slices.push_back({{"name", name}, {"value", g.count}, {"itemStyle", {{"color", colour}}}});
        // Legend entries read as name plus count, for example "Stock (4)". They are drawn as text
        // under the chart, because the pie's own labels are hidden.
        legend.emplace_back(fmt::format("{} ({})", name, g.count));
    }
    // A ring-shaped pie with an inner radius of 50 and an outer radius of 70, with padding between
    // slices and animation off.
    json::object assets{{"animation", false},
                        {"tooltip", {{"trigger", "item"}}},
                        {"series", json::array{{{"type", "pie"},
                                                {"radius", json::array{50, 70}},
                                                {"padAngle", 2},
                                                {"label", {{"show", false}}},
                                                {"data", std::move(slices)}}}}};
    std::vector<Html> legend_items;
    for (const auto& l : legend) legend_items.push_back(el("span", {{"class", "small muted"}}, l.as_string()));

    // Each card's chart id is its test id plus "-chart", with a height of 200.
    const auto chart_card = [](std::string_view title, std::string_view testid, const json::object& option, Html extra) {
        return el("section", {{"class", "card"}, {"data-testid", testid}},
                  el("div", {{"class", "card__header"}}, el("h3", {{"class", "card__title"}}, title)),
                  el("div", {{"class", "card__body"}}, charts::chart_element(std::string(testid) + "-chart", 200, option), extra));
    };
    return el("div", {{"class", "grid grid--2"}},
              chart_card("Equity Curve", "journal-equity", equity, {}),
              chart_card("Win Rate by Strategy", "journal-by-strategy", win_rate_bars(c.win_rate_by_strategy, true), {}),
              chart_card("Win Rate by Timeframe", "journal-by-timeframe", win_rate_bars(c.win_rate_by_timeframe, false), {}),
              chart_card("Asset Distribution", "journal-assets", assets, el("div", {{"class", "row row--wrap"}}, app::join(legend_items))));
}

// --- Right: checklist, coach, market psychology, review ---

namespace {

Html source_note(std::string_view source) {
    // Only answers marked built-in get the note; every other source adds nothing.
    if (source != "built-in") return {};
    return el("p", {{"class", "small muted"}, {"data-testid", "journal-ai-builtin"}},
              "Built-in analyst: written by fixed rules from your trades, not by a language model.");
}

Html render_checklist(const JournalModel& m, int closed) {
    const auto& c = *m.checklist;
    // The gate uses the count the caller passes. Below 3 the card shows only a prompt, and none of
    // the checklist state is read.
    if (closed < 3)
        return card("journal-checklist", el("h2", {{"class", "card__title"}}, "AI Pre-Trade Checklist"),
                    el("p", {{"class", "muted small"}},
                       "Log at least 3 closed trades to generate your personalized pre-trade checklist based on your patterns."));
    // Each item becomes a pair: whether it is critical, and whether its id is ticked.
    // checklist_completion and checklist_status both work from these pairs.
    std::vector<aj::ChecklistTick> ticks;
    if (c.data)
        for (const auto& item : c.data->items) ticks.push_back({item.priority == "critical", c.ticks.contains(item.id)});
    const int completion = aj::checklist_completion(ticks);
    // The completion badge turns teal only at exactly 100 and is left out until data exists.
    // Refresh is offered even while the card is collapsed.
    Html title = el("div", {{"class", "row"}},
                    action_button(m, actions::checklist_toggle, "", "btn btn--ghost btn--sm",
                                  el("h2", {{"class", "card__title"}}, "AI Pre-Trade Checklist"),
                                  {{"aria-expanded", c.open ? "true" : "false"}}),
                    c.data ? badge(completion == 100 ? "teal" : "neutral", std::to_string(completion) + "% Complete") : Html(),
                    action_button(m, actions::checklist_refresh, "", "btn btn--ghost btn--icon btn--sm", text("\u21bb"),
                                  {{"aria-label", "Refresh checklist"}}));
    // A collapsed card shows the title row only.
    if (!c.open) return card("journal-checklist", title, {});
    Html body;
    // Order matters. Loading with no data comes first, then any error message, even when older
    // data exists, then the data itself.
    if (c.loading && !c.data) {
        body = el("p", {{"class", "muted small"}}, "Analyzing your trading patterns to build your checklist...");
    } else if (!c.error.empty()) {
        body = el("p", {{"class", "error-state small"}}, c.error.empty() ? "Failed to generate checklist" : c.error);
    } else if (c.data) {
        const auto& d = *c.data;
        // Categories keep their first-seen order, so groups appear in the order the items
        // introduce them.
        std::vector<std::string> categories;
        for (const auto& item : d.items)
            if (std::find(categories.begin(), categories.end(), item.category) == categories.end())
                categories.push_back(item.category);
        std::vector<Html> groups;
        for (const auto& cat : categories) {
            // Known category codes get titles, and any other code is shown as its own title.
            const std::string title_text = cat == "psychology" ? "Psychology"
                                           : cat == "execution" ? "Execution"
                                           : cat == "risk"      ? "Risk Management"
                                           : cat == "setup"     ? "Setup Quality"
                                                                : cat;
            std::vector<Html> items;
            for (const auto& item : d.items) {
                if (item.category != cat) continue;
                const bool checked = c.ticks.contains(item.id);
                // Priority tone: critical red, important outlined purple, and anything else teal.
                const std::string_view tone = item.priority == "critical"    ? "red"
                                              : item.priority == "important" ? "outline tone--purple"
                                                                             : "teal";
                // Each checkbox posts its item id to checklist_tick on change. Ticked items are
                // struck through.
                items.push_back(el("label", {{"class", "row small"}, {"data-testid", "journal-checklist-item"}},
                                   el("input", {{"type", "checkbox"},
                                                {"checked", checked},
                                                {"hx-post", action(m, actions::checklist_tick)},
                                                {"hx-vals", vals({{"id", item.id}})},
                                                {"hx-trigger", "change"},
                                                {"hx-swap", "none"}}),
                                   el("span", {{"class", "stack"}},
                                      checked ? el("s", {}, item.text) : el("span", {}, item.text),
                                      el("span", {{"class", "muted"}}, "Based on: " + item.based_on)),
                                   badge(tone, item.priority)));
            }
            groups.push_back(el("div", {{"class", "stack"}}, el("div", {{"class", "small muted"}}, title_text), app::join(items)));
        }
        std::vector<Html> warnings, strengths;
        for (const auto& w : d.warnings) warnings.push_back(el("li", {}, w));
        for (const auto& s : d.strengths) strengths.push_back(el("li", {}, s));
        // The status from the same pairs picks Ready to Execute, Almost Ready, or the
        // critical-items warning.
        const auto status = aj::checklist_status(ticks);
        Html status_bar = el("div", {{"class", "row row--between"}},
                             status == aj::ChecklistStatus::ready          ? badge("teal", "Ready to Execute")
                             : status == aj::ChecklistStatus::almost_ready ? el("span", {{"class", "badge tone--purple"}}, "Almost Ready")
                                                                           : badge("red", "Complete Critical Items First"),
                             action_button(m, actions::checklist_reset, "", "btn btn--ghost btn--sm", text("Reset")));
        body = el("div", {{"class", "stack"}}, el("p", {{"class", "small"}}, d.summary),
                  warnings.empty() ? Html()
                                   : el("div", {}, el("div", {{"class", "small muted"}}, "Watch Out For (Based on Your Patterns)"),
                                        el("ul", {{"class", "small"}}, app::join(warnings))),
                  app::join(groups),
                  strengths.empty() ? Html()
                                    : el("div", {}, el("div", {{"class", "small muted"}}, "Your Proven Strengths"),
                                         el("ul", {{"class", "small"}}, app::join(strengths))),
                  status_bar, source_note(d.source));
    }
    return card("journal-checklist", title, body);
}

Html render_coach(const JournalModel& m, int closed) {
    // Early returns in order: too few closed trades, loading with nothing yet, an error with
    // nothing yet, and no analysis. Once an analysis exists, later loading or errors keep showing
    // it.
    const auto& c = *m.coach;
    Html title_text = el("h2", {{"class", "card__title"}}, "AI Trade Coach");
    if (closed < 3)
        return card("journal-coach", title_text,
                    el("div", {{"class", "stack small"}}, el("p", {{"class", "muted"}}, "Log at least 3 closed trades to unlock AI coaching insights"),
                       el("p", {{"data-testid", "journal-coach-count"}}, std::to_string(closed) + "/3 trades logged")));
    // The skeleton shows only before the first analysis arrives.
    if (c.loading && !c.analysis)
        return card("journal-coach", title_text + badge("neutral", "Analyzing..."),
                    el("div", {{"class", "skeleton skeleton--text"}}));
    if (!c.error.empty() && !c.analysis)
        return card("journal-coach", title_text,
                    el("div", {{"class", "stack"}}, el("p", {{"class", "error-state small"}}, c.error),
                       action_button(m, actions::coach_refresh, "", "btn btn--outline btn--sm", text("Retry"))));
    // With no analysis, no loading and no error, the card is drawn empty.
    if (!c.analysis) return card("journal-coach", title_text, {});
    const auto& a = *c.analysis;
    Html title = el("div", {{"class", "row"}}, title_text, badge("neutral", std::to_string(closed) + " trades"),
                    action_button(m, actions::coach_refresh, "", "btn btn--ghost btn--icon btn--sm", text("\u21bb"),
                                  {{"aria-label", "Refresh analysis"}}));
    Html chat;
    // coach_chat both opens the chat and, from the close button, closes it.
    if (!c.chat_open) {
        chat = action_button(m, actions::coach_chat, "", "btn btn--outline btn--sm", text("Ask Your Coach a Question"),
                             {{"data-testid", "journal-coach-ask"}});
    } else {
        std::vector<Html> messages;
        for (const auto& msg : c.messages)
            messages.push_back(el("div", {{"class", msg.role == "user" ? "ai-chat__message ai-chat__message--user" : "ai-chat__message"}},
                                  el("div", {{"class", "ai-chat__text"}}, msg.content)));
        // With no messages yet, four suggested questions are offered. Each posts its own text as
        // question to coach_send.
        if (messages.empty()) {
            std::vector<Html> suggestions;
            for (std::string_view q : {"Why do I keep losing on breakout trades?", "What's my best performing setup?",
                                       "How can I improve my discipline?", "When should I avoid trading?"})
                suggestions.push_back(action_button(m, actions::coach_send, vals({{"question", q}}), "btn btn--ghost btn--sm", text(q)));
            messages.push_back(el("div", {{"class", "stack small"}}, el("p", {}, "Ask me anything about your trading patterns"),
                                  el("p", {{"class", "muted"}}, "Suggested questions:"), app::join(suggestions)));
        }
        // While a reply is pending, a spinner message is added and both the input and Send are
        // disabled.
        if (c.pending) messages.push_back(el("div", {{"class", "ai-chat__message"}}, el("span", {{"class", "spinner"}})));
        chat = el("div", {{"class", "ai-chat"}, {"data-testid", "journal-coach-chat"}},
                  el("div", {{"class", "ai-chat__header row row--between"}}, el("span", {}, "Ask Your Coach"),
                     action_button(m, actions::coach_chat, "", "btn btn--ghost btn--icon btn--sm", text("\u00d7"),
                                   {{"aria-label", "Close chat"}})),
                  el("div", {{"class", "ai-chat__log"}}, app::join(messages)),
                  el("form", {{"class", "ai-chat__form row"}, {"hx-post", action(m, actions::coach_send)}, {"hx-swap", "none"}},
                     el("input", {{"class", "input ai-chat__input"}, {"name", "question"}, {"placeholder", "Ask about your trades..."},
                                  {"disabled", c.pending}, {"autocomplete", "off"}}),
                     el("button", {{"type", "submit"}, {"class", "btn btn--primary btn--sm"}, {"disabled", c.pending}}, "Send")));
    }
    // Only the group whose id equals open_group is expanded. Each group button posts its id to
    // coach_group.
    const auto group = [&](std::string_view id, std::string label, Html content) {
        const bool open = c.open_group == id;
        return el("div", {{"class", "stack"}},
                  action_button(m, actions::coach_group, vals({{"group", id}}), "btn btn--ghost btn--sm", text(label),
                                {{"aria-expanded", open ? "true" : "false"}}),
                  open ? content : Html());
    };
    std::vector<Html> tips, strengths, weaknesses;
    // Tip cards are shaded light red for high priority and yellow for medium.
    for (const auto& t : a.tips)
        tips.push_back(el("div", {{"class", t.priority == "high" ? "card tone--light-red" : t.priority == "medium" ? "card tone--yellow" : "card"}},
                          el("p", {{"class", "small"}}, t.tip), el("div", {{"class", "row"}}, badge("neutral", t.category), badge("outline", t.priority))));
    for (const auto& p : a.strengths)
        strengths.push_back(el("div", {{"class", "stack small"}}, el("strong", {}, p.pattern), el("span", {}, "Evidence: " + p.evidence),
                               el("span", {{"class", "up"}}, "\u2192 " + p.advice)));
    for (const auto& p : a.weaknesses)
        weaknesses.push_back(el("div", {{"class", "stack small"}}, el("strong", {}, p.pattern), el("span", {}, "Evidence: " + p.evidence),
                                el("span", {{"class", "down"}}, "Fix: " + p.advice)));
    // An empty list leaves out its group entirely. Each group label shows its number of entries,
    // such as "Coaching Tips (4)".
    return card("journal-coach", title,
                el("div", {{"class", "stack"}}, chat,
                   el("p", {{"class", "small"}, {"data-testid", "journal-coach-assessment"}}, a.overall_assessment),
                   el("div", {}, el("div", {{"class", "small muted"}}, "Next 5 Trades Focus"), el("p", {{"class", "small"}}, a.next_focus)),
                   tips.empty() ? Html() : group("tips", fmt::format("Coaching Tips ({})", tips.size()), app::join(tips)),
                   strengths.empty() ? Html() : group("strengths", fmt::format("Strengths ({})", strengths.size()), app::join(strengths)),
                   weaknesses.empty() ? Html() : group("weaknesses", fmt::format("Areas to Improve ({})", weaknesses.size()), app::join(weaknesses)),
                   source_note(a.source)));
}

Html render_market(const JournalModel& m) {
    // Own-performance figures come from the filtered list, and the live reading from m.reading.
    const aj::MarketPsychology mp = aj::market_psychology(trades(m));
    Html title = el("h2", {{"class", "card__title"}}, "Market Psychology");
    Html current;
    // The skeleton shows only while loading with no reading, so an earlier reading stays on screen
    // during a refresh.
    if (m.reading_loading && !m.reading) {
        current = el("div", {{"class", "skeleton skeleton--text"}});
    } else if (m.reading) {
        const auto& r = *m.reading;
        // Demo data takes precedence over the Live or Delayed badge.
        title += m.demo_market ? badge("amber", "Demo data") : r.is_realtime ? badge("green", "Live") : badge("neutral", "Delayed");
        // An empty regime is shown as neutral.
        const std::string regime = r.market_regime.empty() ? "neutral" : r.market_regime;
        const auto tile = [](std::string value, std::string_view label, std::string_view tone) {
            return el("div", {{"class", "stock-tile"}}, el("div", {{"class", "num tone--" + std::string(tone)}}, value),
                      el("div", {{"class", "small muted"}}, label));
        };
        // Two-threshold tone: at or above hi is strong-green, at or below lo is strong-red, and
        // anything between is yellow. With 60 and 40, 65 is green, 50 is yellow and 40 is red.
        const auto level = [](const std::optional<double>& v, double hi, double lo) -> std::string_view {
            if (!v) return "muted";
            return *v >= hi ? "strong-green" : *v <= lo ? "strong-red" : "yellow";
        };
        // VIX tones run the other way: under 15 is green, over 25 is red, and 15 to 25 is yellow.
        const std::string_view vix_tone = !r.vix_level ? "muted" : *r.vix_level < 15 ? "strong-green" : *r.vix_level > 25 ? "strong-red" : "yellow";
        // A missing sentiment sits at 50, the middle. The marker position is clamped to 0..100,
        // but the label prints the raw score.
        const double score = r.sentiment_score.value_or(50);
        Html conditions;
        // No result from conditions_match leaves no conditions badge.
        if (const auto match = aj::conditions_match(mp, r.market_regime, r.volatility_regime)) {
            // The best labels fall back to empty strings when no best index exists.
            const std::string best_regime = mp.best_regime ? regime_label(mp.regimes[*mp.best_regime].name) : "";
            const std::string best_vol = mp.best_volatility ? vol_label(mp.volatilities[*mp.best_volatility].name) : "";
            switch (*match) {
                case aj::ConditionsMatch::optimal: conditions = badge("green", "Optimal trading conditions detected!"); break;
                case aj::ConditionsMatch::regime_only:
                    conditions = badge("amber", "Regime matches your best (" + best_regime + "), but volatility differs");
                    break;
                case aj::ConditionsMatch::volatility_only:
                    conditions = badge("amber", "Volatility matches your best (" + best_vol + "), but regime differs");
                    break;
                case aj::ConditionsMatch::neither: conditions = badge("neutral", "Market doesn't match your optimal conditions"); break;
            }
        }
        current = el("div", {{"class", "stack"}},
                     el("div", {{"class", "row row--between small"}}, el("span", {}, "Current Market"),
                        badge(regime == "risk-on" ? "green" : regime == "risk-off" ? "red" : "neutral",
                              (regime == "risk-on" ? "\u2197 " : regime == "risk-off" ? "\u2198 " : "\u2192 ") + capitalise_words(regime))),
                     el("div", {{"class", "grid grid--3"}},
                        tile(r.fear_greed_index ? fmt::format("{:.0f}", *r.fear_greed_index) : std::string(dash), r.fear_greed_label,
                             level(r.fear_greed_index, 60, 40)),
                        tile(r.vix_level ? fmt::format("{:.1f}", *r.vix_level) : std::string(dash), "VIX", vix_tone),
                        tile(r.market_breadth ? fmt::format("{:.0f}%", *r.market_breadth) : std::string(dash), "Breadth",
                             level(r.market_breadth, 60, 40))),
                     el("div", {{"class", "stack small"}}, el("div", {{"class", "stock-gauge__track"}},
                                                             el("span", {{"class", "stock-gauge__marker"}, {"style", fmt::format("left: {:.0f}%", std::clamp(score, 0.0, 100.0))}})),
                        el("div", {{"class", "row row--between stock-gauge__labels"}}, el("span", {}, "Bearish"),
                           el("span", {}, fmt::format("Sentiment: {:.0f}", score)), el("span", {}, "Bullish"))),
                     conditions);
    }
    Html own;
    if (mp.closed == 0) {
        own = el("p", {{"class", "muted small"}}, "Complete some trades to see how your performance correlates with market conditions.");
    } else {
        // Shows a dash when no best index exists. Otherwise it shows the group's label and rounded
        // win rate.
        const auto best = [](const std::vector<aj::Group>& g, std::optional<std::size_t> i, std::string (*label)(std::string_view)) {
            if (!i) return el("div", {}, dash);
            return el("div", {}, el("div", {}, label(g[*i].name)), el("div", {{"class", "small up"}}, fmt::format("{:.0f}% win rate", g[*i].win_rate())));
        };
        // The alignment uses the same 70/50 bands as the emotional score. Each breakdown lists up
        // to ten groups.
        own = el("div", {{"class", "stack"}},
                 el("div", {{"class", "row row--between small"}}, el("span", {}, "Your Market Alignment"),
                    el("span", {{"class", "num tone--" + std::string(tone_at(mp.alignment, 70, 50))}}, std::to_string(mp.alignment) + "%")),
                 bar(mp.alignment, tone_at(mp.alignment, 70, 50)),
                 el("p", {{"class", "muted small"}}, "Trades aligned with market regime (longs in risk-on, shorts in risk-off)"),
                 el("div", {{"class", "grid grid--2 small"}},
                    el("div", {}, el("div", {{"class", "muted"}}, "Your Best Regime"), best(mp.regimes, mp.best_regime, [](std::string_view s) { return regime_label(s); })),
                    el("div", {}, el("div", {{"class", "muted"}}, "Your Best Vol"), best(mp.volatilities, mp.best_volatility, [](std::string_view s) { return vol_label(s); }))),
                 el("div", {{"class", "small muted"}}, "Performance by Regime"),
                 group_rows(mp.regimes, 10, [](std::string_view s) { return regime_label(s); }),
                 el("div", {{"class", "small muted"}}, "Performance by Volatility"),
                 group_rows(mp.volatilities, 10, [](std::string_view s) { return vol_label(s); }));
    }
    return card("journal-market", title, el("div", {{"class", "stack"}}, current, own));
}

Html render_review(const JournalModel& m) {
    // Insights are drawn from the filtered list together with the model's stats.
    const auto r = aj::review_insights(trades(m), m.stats);
    std::vector<Html> rows;
    for (const auto& i : r.insights) {
        // Strengths are tinted light green, weaknesses light red, and any other kind muted.
        const std::string_view tone = i.kind == aj::InsightKind::strength   ? "tone--light-green"
                                      : i.kind == aj::InsightKind::weakness ? "tone--light-red"
                                                                            : "tone--muted";
        rows.push_back(el("p", {{"class", "small card " + std::string(tone)}, {"data-testid", "journal-insight"}}, i.text));
    }
    Html body = rows.empty() ? el("p", {{"class", "muted small"}}, "Add more trades to receive AI-powered insights") : app::join(rows);
    // The summary is appended after the insights or after the empty-state note.
    if (r.summary) body += el("p", {{"class", "small"}}, el("strong", {}, "Summary:"), " " + *r.summary);
    return card("journal-review",
                el("h2", {{"class", "card__title"}}, "Trade Review AI") + badge("neutral", std::to_string(r.closed) + " trades analyzed"),
                body);
}

}  // namespace

Html render_right(const JournalModel& m) {
    // Both the checklist and the coach receive stats.total_trades as their closed-trade count, and
    // their unlock threshold of 3 is judged against it.
    const int closed = m.stats.total_trades;
    return el("div", {{"class", "stack"}}, render_checklist(m, closed), render_coach(m, closed), render_market(m), render_review(m));
}

// --- Editor ---

namespace {

Html field(std::string_view label, Html control, const std::vector<aj::FieldProblem>& problems,
           std::initializer_list<std::string_view> names) {
    // Gathers every problem whose field equals one of the names, or one of them prefixed with
    // "pre_trade_plan.". A problem on pre_trade_plan.plannedStop therefore shows under Stop Loss.
    std::vector<Html> errors;
    // A problem that matches no name here still appears in the dialog's general list.
    for (const auto& p : problems)
        for (auto n : names)
            if (p.field == n || p.field == "pre_trade_plan." + std::string(n)) errors.push_back(el("span", {{"class", "field__error"}}, p.message));
    return el("label", {{"class", "field"}}, el("span", {{"class", "label"}}, label), control, app::join(errors));
}

Html input(std::string_view name, const std::string& value, app::Attrs extra = {}) {
    // Extra attributes come after class, name and value.
    app::Attrs a{{"class", "input"}, {"name", name}, {"value", value}};
    for (auto& x : extra) a.push_back(std::move(x));
    return el("input", a);
}

Html textarea(std::string_view name, const std::string& value, std::string_view placeholder) {
    // The browser caps free-text fields at 500 characters.
    return el("textarea", {{"class", "input"}, {"name", name}, {"maxlength", "500"}, {"placeholder", placeholder}}, value);
}

Html select(std::string_view name, const std::string& value, std::initializer_list<std::pair<std::string_view, std::string_view>> options) {
    std::vector<Html> opts;
    bool found = false;
    for (const auto& [v, l] : options) {
        // found records whether the stored value matches any listed option.
        found = found || v == value;
        opts.push_back(el("option", {{"value", v}, {"selected", v == value}}, l));
    }
    // A stored value the list does not know is shown as it is.
    if (!found && !value.empty()) opts.push_back(el("option", {{"value", value}, {"selected", true}}, value));
    // With an empty value and no match, no option carries selected.
    return el("select", {{"class", "input"}, {"name", name}}, app::join(opts));
}

}  // namespace

Html render_editor(const JournalModel& m) {
    const EditorState& e = *m.editor;
    // A closed editor renders nothing.
    if (!e.open) return {};
    const EditorForm& f = e.form;
    const auto& problems = e.problems;
    // Edit mode depends on whether a base trade is stored. It sets the title, the submit text and
    // the regime note.
    const bool edit = e.base.has_value();
    // All four panes are always rendered and only hidden, so fields on other tabs stay inside the
    // form and are submitted with it.
    const auto pane = [&](std::string_view id, const auto&... content) {
        return el("div", {{"class", "tabs__panel stack"}, {"role", "tabpanel"}, {"hidden", e.tab != id}, {"data-tab", id}},
                  content...);
    };
    // Switching tabs posts editor_tab with the whole form included, so values typed so far travel
    // with the change.
    const auto tab = [&](std::string_view id, std::string_view label) {
        return el("button", {{"type", "button"},
                             {"class", "tabs__tab"},
                             {"role", "tab"},
                             {"aria-selected", e.tab == id ? "true" : "false"},
                             {"hx-post", action(m, actions::editor_tab)},
                             {"hx-include", "closest form"},
                             {"hx-vals", vals({{"tab", id}})},
                             {"hx-swap", "none"}},
                  label);
    };
    // The first option has an empty value. A stored strategy missing from m.strategies is left
    // unselected, and a new one can be typed in new_strategy.
    std::vector<Html> strategy_options{el("option", {{"value", ""}}, "Select or type below")};
    for (const auto& s : (*m.strategies))
        strategy_options.push_back(el("option", {{"value", s}, {"selected", s == f.strategy}}, s));
    // For options the size label says contracts instead of shares or units.
    const bool options_asset = f.asset_type == "options";
    Html basic = pane(
        "basic",
        el("div", {{"class", "grid grid--2"}},
           field("Ticker *", input("ticker", f.ticker, {{"maxlength", "20"}, {"placeholder", "AAPL"}, {"required", true}, {"data-testid", "journal-field-ticker"}}), problems, {"ticker"}),
           field("Asset Type", select("asset_type", f.asset_type, {{"stock", "Stock"}, {"crypto", "Crypto"}, {"options", "Options"}, {"futures", "Futures"}}), problems, {"asset_type"}),
           field("Direction", select("direction", f.direction, {{"long", "Long"}, {"short", "Short"}}), problems, {"direction"}),
           field("Timeframe", select("timeframe", f.timeframe, {{"1m", "1m"}, {"5m", "5m"}, {"15m", "15m"}, {"1H", "1H"}, {"4H", "4H"}, {"Daily", "Daily"}}), problems, {"timeframe"}),
           field("Entry Price *", input("entry_price", f.entry_price, {{"type", "number"}, {"step", "any"}, {"placeholder", "150.00"}, {"required", true}, {"data-testid", "journal-field-entry"}}), problems, {"entry_price"}),
           field("Exit Price (leave blank if open)", input("exit_price", f.exit_price, {{"type", "number"}, {"step", "any"}, {"min", "0"}, {"placeholder", "155.00"}, {"data-testid", "journal-field-exit"}}), problems, {"exit_price"}),
           field("Entry Date *", input("entry_date", f.entry_date, {{"type", "datetime-local"}, {"required", true}, {"data-testid", "journal-field-entry-date"}}), problems, {"entry_date"}),
           field("Exit Date", input("exit_date", f.exit_date, {{"type", "datetime-local"}, {"data-testid", "journal-field-exit-date"}}), problems, {"exit_date"}),
           field(options_asset ? "Position Size (contracts)" : "Position Size (shares/units)",
                 input("position_size", f.position_size, {{"type", "number"}, {"step", "any"}, {"min", "0"}, {"placeholder", "100"}, {"data-testid", "journal-field-size"}}),
                 problems, {"position_size"}),
           field("Strategy", el("select", {{"class", "input"}, {"name", "strategy"}}, app::join(strategy_options)), problems, {"strategy_tag"}),
           field("Or create new strategy tag", input("new_strategy", f.new_strategy, {{"maxlength", "50"}, {"placeholder", "New strategy name"}}), problems, {"new_strategy"})),
        el("p", {{"class", "small muted"}},
           "Options are sized in contracts of 100 units each. Futures are sized in contracts without their point value: "
           "their money result is the price move times the contracts."));
    // The ratio line follows the plan's prices as they are changed.
    const auto live_ratio = [&](app::Attrs a) {
        // Reuses editor_tab pinned to plan. A change to target or stop re-sends the form and stays
        // on the plan tab, where the ratio is computed again.
        a.push_back({"hx-post", action(m, actions::editor_tab)});
        a.push_back({"hx-include", "closest form"});
        a.push_back({"hx-vals", vals({{"tab", "plan"}})});
        a.push_back({"hx-trigger", "change"});
        a.push_back({"hx-swap", "none"});
        return a;
    };
    // form_risk_reward returns nothing when no ratio can be formed, and the row is then left out.
    // A ratio of 2.5 shows as "1:2.50" in green; 1 up to 2 uses primary, and under 1 red.
    const auto rr = form_risk_reward(f);
    Html ratio;
    if (rr)
        ratio = el("div", {{"class", "row row--between small"}, {"data-testid", "journal-risk-reward"}}, el("span", {}, "Risk/Reward Ratio"),
                   el("span", {{"class", *rr >= 2 ? "num up" : *rr >= 1 ? "num tone--primary" : "num down"}}, fmt::format("1:{:.2f}", *rr)));
    Html plan = pane(
        "plan",
        el("div", {{"class", "card"}}, el("strong", {}, "Pre-Trade Planning"),
           el("p", {{"class", "small muted"}}, "Document your trade plan before entry to improve discipline and decision-making.")),
        field("Trade Thesis", textarea("thesis", f.thesis, "What's your overall thesis for this trade? (e.g., Breaking out of consolidation with volume...)"), problems, {"thesis"}),
        el("div", {{"class", "grid grid--2"}},
           field("Entry Trigger Type", select("entry_trigger", f.entry_trigger, {{"breakout", "Breakout"}, {"pullback", "Pullback"}, {"reversal", "Reversal"}, {"momentum", "Momentum"}, {"mean-reversion", "Mean Reversion"}, {"news-catalyst", "News Catalyst"}, {"other", "Other"}}), problems, {"entryTrigger"}),
           field("Market Regime", select("plan_regime", f.plan_regime, {{"trend", "Trending"}, {"range", "Range Bound"}, {"high-volatility", "High Volatility"}, {"low-volatility", "Low Volatility"}}), problems, {"marketRegime"})),
        field("Entry Trigger Notes", textarea("trigger_notes", f.trigger_notes, "What signals will confirm entry? (e.g., break above $150 with volume, MACD cross...)"), problems, {"entryTriggerNotes"}),
        el("div", {{"class", "grid grid--2"}},
           field("Target Price", input("target", f.target, live_ratio({{"type", "number"}, {"step", "any"}, {"min", "0"}, {"placeholder", "165.00"}})), problems, {"target", "plannedTarget1"}),
           field("Stop Loss", input("stop", f.stop, live_ratio({{"type", "number"}, {"step", "any"}, {"min", "0"}, {"placeholder", "145.00"}})), problems, {"stop", "plannedStop"})),
        ratio,
        el("div", {{"class", "grid grid--2"}},
           field("Confidence Level (1-5)", select("confidence", f.confidence, {{"1", "1 - Low"}, {"2", "2 - Below Avg"}, {"3", "3 - Average"}, {"4", "4 - High"}, {"5", "5 - Very High"}}), problems, {"confidenceLevel"}),
           field("Probability Estimate (%)", input("probability", f.probability, {{"type", "number"}, {"min", "0"}, {"max", "100"}, {"placeholder", "50"}}), problems, {"probability", "probability_at_entry"})));
    std::vector<Html> thumbs;
    for (std::size_t i = 0; i < f.images.size(); ++i) {
        // Editor images are addressed by position. The v query carries a hash of the image data,
        // so replacing the image at an index changes its URL.
        const auto url = app::Url::path("/_view/" + m.view_id + "/file/image/editor/" + std::to_string(i),
                                        {{"v", std::to_string(std::hash<std::string>{}(f.images[i]))}});
        // Each thumbnail opens the preview, and Remove posts its index together with the form.
        thumbs.push_back(el("div", {{"class", "stack journal-thumb-wrap"}, {"data-testid", "journal-editor-image"}},
                            action_button(m, actions::image_preview, vals({{"url", url.str()}}), "btn btn--ghost journal-thumb-button",
                                          el("img", {{"src", url}, {"alt", "Chart " + std::to_string(i + 1)}, {"class", "journal-thumb"}}),
                                          {{"aria-label", "Enlarge chart " + std::to_string(i + 1)}}),
                            el("button", {{"type", "button"},
                                          {"class", "btn btn--ghost btn--sm"},
                                          {"aria-label", "Remove chart " + std::to_string(i + 1)},
                                          {"hx-post", action(m, actions::image_remove)},
                                          {"hx-include", "closest form"},
                                          {"hx-vals", vals({{"index", std::to_string(i)}})},
                                          {"hx-swap", "none"}},
                               "Remove")));
    }
    // The drop zone disappears once max_images are attached. Otherwise it passes the remaining
    // room, max_images minus the current count, in a data attribute.
    Html drop = f.images.size() >= aj::max_images
                    ? Html()
                    : el("label", {{"class", "card journal-drop"}, {"data-journal-drop", "1"}},
                         el("span", {{"class", "small"}}, "Drop chart images here, click to browse, or paste from clipboard"),
                         el("input", {{"type", "file"},
                                      {"accept", "image/*"},
                                      {"multiple", true},
                                      {"class", "sr-only"},
                                      {"data-journal-images-url", action(m, actions::image_add)},
                                      {"data-journal-images-room", std::to_string(aj::max_images - f.images.size())},
                                      {"data-testid", "journal-image-input"}}));
    // The loading note and the error line show only when set, and the counter reads like "3/5
    // images" against max_images.
    Html charts_pane = pane(
        "charts", el("strong", {}, "Chart Screenshots"),
        el("p", {{"class", "small muted"}}, "Upload TradingView charts, setups, or any relevant screenshots for this trade."),
        e.images_loading ? el("p", {{"class", "small muted"}}, "Loading the trade's images...") : Html(),
        e.images_error.empty() ? Html() : el("p", {{"class", "field__error"}}, e.images_error),
        el("div", {{"class", "row row--wrap"}}, app::join(thumbs)), drop,
        el("p", {{"class", "small muted"}}, fmt::format("{}/{} images", f.images.size(), aj::max_images)));
    // In edit mode the note shows the stored regime and volatility labels, with a dash for either
    // one missing.
    std::string regime_note = edit ? e.base->market_regime_at_entry : "";
    Html context = pane(
        "context",
        field("Why I took this trade", textarea("why_trade", f.why_trade, "Market showed momentum..."), problems, {"why_trade"}),
        field("What I saw (setup, signals)", textarea("what_saw", f.what_saw, "Bullish divergence..."), problems, {"what_saw"}),
        el("div", {{"class", "grid grid--2"}},
           field("Emotional State", select("emotional_state", f.emotional_state, {{"calm", "Calm"}, {"confident", "Confident"}, {"neutral", "Neutral"}, {"anxious", "Anxious"}, {"fearful", "Fearful"}, {"greedy", "Greedy"}}), problems, {"emotional_state"}),
           field("Discipline Score (1-5)", select("discipline", f.discipline, {{"1", "1 - Poor"}, {"2", "2 - Below Avg"}, {"3", "3 - Average"}, {"4", "4 - Good"}, {"5", "5 - Excellent"}}), problems, {"discipline_score"})),
        el("p", {{"class", "small muted"}, {"data-testid", "journal-editor-regime"}},
           "Market at entry: " + (edit ? (regime_note.empty() ? std::string(dash) : regime_label(regime_note)) + " / " +
                                             (e.base->volatility_regime.empty() ? std::string(dash) : vol_label(e.base->volatility_regime))
                                       : std::string("recorded from today's live market reading when there is one, otherwise \u2014"))));
    std::vector<Html> general;
    // Every problem is also listed at the top, including those already shown beside a field.
    for (const auto& p : problems) general.push_back(el("li", {}, p.message));
    // Submit is disabled while saving or while images are still loading, and Cancel only while
    // saving.
    return el("div", {{"class", "dialog-backdrop"}, {"data-testid", "journal-editor"}},
              el("div", {{"class", "dialog dialog--wide"}, {"role", "dialog"}, {"aria-modal", "true"}, {"aria-labelledby", "journal-editor-title"}},
                 el("h2", {{"class", "dialog__title"}, {"id", "journal-editor-title"}}, edit ? "Edit Trade" : "Add Trade"),
                 el("form", {{"class", "stack"}, {"hx-post", action(m, actions::editor_save)}, {"hx-swap", "none"}, {"novalidate", true}},
                    general.empty() ? Html() : el("ul", {{"class", "field__error"}, {"role", "alert"}, {"data-testid", "journal-editor-problems"}}, app::join(general)),
                    el("div", {{"class", "tabs__list"}, {"role", "tablist"}}, tab("basic", "Basic"), tab("plan", "Plan"), tab("charts", "Charts"), tab("context", "Context")),
                    basic, plan, charts_pane, context,
                    el("div", {{"class", "dialog__footer row"}},
                       action_button(m, actions::editor_close, "", "btn btn--outline", text("Cancel"), {{"disabled", e.saving}}),
                       el("button", {{"type", "submit"}, {"class", "btn btn--primary"}, {"disabled", e.saving || e.images_loading}, {"data-testid", "journal-editor-submit"}},
                          e.saving ? "Saving..." : edit ? "Save Changes" : "Add Trade")))));
}

Html render_preview(const JournalModel& m) {
    // Nothing renders without a preview URL.
    if (!m.preview_url) return {};
    const auto url = app::Url::checked(*m.preview_url);
    // Nothing renders either when Url::checked rejects the stored URL.
    if (!url) return {};
    // Close posts an empty url to image_preview.
    return el("div", {{"class", "dialog-backdrop"}, {"data-testid", "journal-preview"}},
              el("div", {{"class", "dialog dialog--wide"}, {"role", "dialog"}, {"aria-modal", "true"}, {"aria-labelledby", "journal-preview-title"}},
                 el("h2", {{"class", "sr-only"}, {"id", "journal-preview-title"}}, "Chart Preview"),
                 el("img", {{"src", *url}, {"alt", "Chart Preview"}, {"class", "journal-preview"}}),
                 el("div", {{"class", "dialog__footer row"}},
                    action_button(m, actions::image_preview, vals({{"url", ""}}), "btn btn--outline", text("Close")))));
}

Html render_delete_confirm(const JournalModel& m) {
    if (!m.delete_id) return {};
    // The loop does not stop at a match, so with duplicate ids the last one is named. An id with
    // no trade leaves the ticker empty in the sentence.
    const aj::Trade* t = nullptr;
    for (const auto& x : *m.all_trades)
        if (x.id == *m.delete_id) t = &x;
    const std::string ticker = t ? t->ticker : std::string();
    // Both buttons are disabled while deleting, and Delete shows "Deleting..." meanwhile.
    return el("div", {{"class", "dialog-backdrop"}, {"data-testid", "journal-delete-dialog"}},
              el("div", {{"class", "dialog"}, {"role", "alertdialog"}, {"aria-modal", "true"}},
                 el("h2", {{"class", "dialog__title"}}, "Delete Trade"),
                 el("p", {{"class", "dialog__description"}},
                    "Are you sure you want to delete this " + ticker + " trade? This action cannot be undone."),
                 el("div", {{"class", "dialog__footer row"}},
                    action_button(m, actions::delete_cancel, "", "btn btn--outline", text("Cancel"), {{"disabled", m.deleting}}),
                    action_button(m, actions::delete_confirm, "", "btn btn--destructive", text(m.deleting ? "Deleting..." : "Delete"),
                                  {{"disabled", m.deleting}, {"data-testid", "journal-delete-confirm"}}))));
}

Html render_import(const JournalModel& m) {
    if (!m.import_data) return {};
    // A file-level error replaces the whole body, and saving is then blocked.
    const aj::CsvImport& d = *m.import_data;
    Html body;
    if (!d.error.empty()) {
        body = el("p", {{"class", "error-state"}}, d.error);
    } else {
        std::vector<Html> rows;
        // The preview table shows the first 20 trades, and the rest are counted below it.
        for (std::size_t i = 0; i < d.trades.size() && i < 20; ++i) {
            const auto& t = d.trades[i];
            rows.push_back(el("tr", {}, el("td", {}, t.ticker), el("td", {}, aj::to_string(t.direction)),
                              el("td", {{"class", "num"}}, "$" + format::number(t.entry_price, {.decimals = 2})),
                              el("td", {{"class", "num"}}, t.exit_price ? "$" + format::number(*t.exit_price, {.decimals = 2}) : std::string(dash)),
                              el("td", {{"class", "num"}}, format::number(t.position_size, {.decimals = 8, .min_decimals = 0})),
                              el("td", {}, outcome_label(t.outcome)),
                              el("td", {{"class", "num"}}, t.pnl_dollar ? format::money(*t.pnl_dollar) : std::string(dash))));
        }
        std::vector<Html> problems;
        // Each unreadable row is listed with its line number and message.
        for (const auto& p : d.problems) problems.push_back(el("li", {}, fmt::format("Line {}: {}", p.line, p.message)));
        // A plural "s" appears for any count other than one: 0 trades, 1 trade, 2 trades.
        body = el("div", {{"class", "stack"}},
                  el("p", {{"data-testid", "journal-import-summary"}},
                     fmt::format("{} trade{} ready to import{}", d.trades.size(), d.trades.size() == 1 ? "" : "s",
                                 m.import_broker ? " (read as a broker's file: fills paired into trades)" : "")),
                  rows.empty() ? Html()
                               : el("div", {{"class", "table-wrap"}},
                                    el("table", {{"class", "table"}},
                                       el("thead", {}, el("tr", {}, el("th", {}, "Ticker"), el("th", {}, "Direction"), el("th", {}, "Entry"),
                                                          el("th", {}, "Exit"), el("th", {}, "Size"), el("th", {}, "Outcome"), el("th", {}, "P/L"))),
                                       el("tbody", {}, app::join(rows)))),
                  d.trades.size() > 20 ? el("p", {{"class", "small muted"}}, fmt::format("and {} more", d.trades.size() - 20)) : Html(),
                  problems.empty() ? Html()
                                   : el("div", {{"data-testid", "journal-import-problems"}},
                                        el("p", {{"class", "small"}}, fmt::format("{} row{} could not be read and will be left out:", problems.size(), problems.size() == 1 ? "" : "s")),
                                        el("ul", {{"class", "small field__error"}}, app::join(problems))));
    }
    // Saving needs no error, at least one trade, and no save already in progress.
    const bool can_save = d.error.empty() && !d.trades.empty() && !m.import_saving;
    return el("div", {{"class", "dialog-backdrop"}, {"data-testid", "journal-import-dialog"}},
              el("div", {{"class", "dialog dialog--wide"}, {"role", "dialog"}, {"aria-modal", "true"}},
                 el("h2", {{"class", "dialog__title"}}, "Import CSV"),
                 el("p", {{"class", "dialog__description small muted"}}, m.import_name), body,
                 el("div", {{"class", "dialog__footer row"}},
                    action_button(m, actions::import_cancel, "", "btn btn--outline", text("Cancel"), {{"disabled", m.import_saving}}),
                    action_button(m, actions::import_save, "", "btn btn--primary",
                                  text(m.import_saving ? "Importing..." : fmt::format("Import {} trade{}", d.trades.size(), d.trades.size() == 1 ? "" : "s")),
                                  {{"disabled", !can_save}, {"data-testid", "journal-import-save"}}))));
}

}  // namespace zv::pages::journal
