/*
 * Builds the macro page's two panels as HTML trees from their models. The uniformity panel has
 * three states: a skeleton while loading, a header-only card when folded, or the full body. The
 * full body shows an alignment meter, three signal columns and a chip for every signal. The
 * composite panel shows a spinner while loading, otherwise a half-circle SVG gauge, component
 * bars, posture, a chart-option history chart, a crisis overlay and asset positioning. When the
 * model has no score, the panel uses a score of 50 with the regime "Caution". score_colour is the
 * one mapping from score to colour, shared by the gauge, the bars and the crisis scores.
 */
#include "pages/macro/macro_panels.hpp"

#include "app/frame/layout.hpp"
#include "app/macro/regime_view.hpp"
#include "app/ui/charts.hpp"
#include "base/clock.hpp"
#include "base/format.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zv::pages::macro {

using app::el;
using app::Html;
namespace charts = app::charts;
namespace json = boost::json;
namespace am = analytics::macro;

namespace {

constexpr const char* green = "#22c55e";
constexpr const char* yellow = "#eab308";
constexpr const char* amber = "#f59e0b";
constexpr const char* red = "#ef4444";

// Rounds half up through floor(v + 0.5), so 2.5 becomes 3 and -2.5 becomes -2.
long long rounded(double v) { return static_cast<long long>(std::floor(v + 0.5)); }
std::string whole(double v) { return std::to_string(rounded(v)); }

using app::regime_tone;
using app::signal_icon;
using app::status_arrow;
using app::status_tone;

using app::toned_icon;

// The source badge every figure panel carries: "Live" only for the vendors' data.
Html source_badge(FigureSource s, std::string_view live_label) {
    return app::figure_source_badge(s, live_label, "source-badge");
}

// A non-empty extra_class is appended after a space, giving for example "card macro-card
// macro-card--folded". The header and body are each wrapped in their own div.
Html card(std::string_view testid, Html header, Html body, std::string_view extra_class = {}) {
    std::string cls = "card macro-card";
    if (!extra_class.empty()) (cls += ' ') += extra_class;
    return el("section", {{"class", cls}, {"data-testid", testid}}, el("div", {{"class", "card__header"}}, header),
              el("div", {{"class", "card__body"}}, body));
}

// The skeleton uses the same testid as the loaded card, so the section can be found by that testid
// before and after loading. aria-busy marks it as still filling.
Html placeholder(std::string_view testid, std::string_view title) {
    return card(testid, el("h2", {{"class", "card__title"}}, title),
                el("div", {{"class", "macro-loading"}, {"aria-busy", "true"}},
                   el("div", {{"class", "skeleton skeleton--title"}}), el("div", {{"class", "skeleton skeleton--text"}}),
                   el("div", {{"class", "skeleton skeleton--chart macro-skeleton"}})));
}

// --- Signal alignment ------------------------------------------------------------------

std::string_view alignment_tone(double pct) {
    // The bands are: 70 and above is green, 50 up to 70 is amber, anything lower is red. So 70.0
    // is green and 69.9 is amber. These are the same cut points as the bar's markers and its
    // Conflicted/Mixed/Aligned words.
    if (pct >= 70) return "green";
    if (pct >= 50) return "amber";
    return "red";
}

// The hover text has three lines: name, description, then either the signal's meaning or, for the
// Ignore column, a note that the signal is irrelevant now. The direction arrow is added only when
// arrow is set.
Html signal_entry(const am::Signal& s, bool arrow, bool ignored) {
    const std::string hover = std::string(s.name) + "\n" + s.description + "\n" +
                              std::string(ignored ? "Currently irrelevant to this regime" : s.meaning);
    return el("li", {{"class", "macro-signal"}, {"title", hover}, {"data-signal", s.name}},
              toned_icon(signal_icon(s.id), status_tone(s.status)), el("span", {{"class", "macro-signal__name"}}, s.name),
              arrow ? el("span", {{"class", "macro-signal__arrow tone--" + std::string(status_tone(s.status))}},
                         status_arrow(s.status))
                    : Html());
}

// group holds indexes into r.signals, read with unchecked operator[], so each index must be below
// r.signals.size(). An empty group renders the given empty text in place of a list.
Html signal_column(const am::RegimeReading& r, const std::vector<std::size_t>& group, std::string_view title,
                   std::string_view tone, std::string_view empty, std::string_view testid, std::string_view cls,
                   bool arrows, bool ignored) {
    std::vector<Html> items;
    for (auto i : group) items.push_back(signal_entry(r.signals[i], arrows, ignored));
    return el("div", {{"class", "macro-group " + std::string(cls)}, {"data-testid", testid}},
              el("h3", {{"class", "macro-group__title tone--" + std::string(tone)}}, title),
              items.empty() ? el("p", {{"class", "muted macro-group__empty"}}, empty)
                            : el("ul", {{"class", "macro-group__list"}}, app::join(items)));
}

Html signal_chip(const am::Signal& s) {
    // Any relevance other than now or later falls to the "ignore" modifier.
    const std::string_view opacity = s.relevance == am::Relevance::now     ? "now"
                                     : s.relevance == am::Relevance::later ? "later"
                                                                           : "ignore";
    const std::string hover = std::string(s.name) + " — " + (s.aligned ? "Aligned" : "Conflicted") + "\n" +
                              s.description + "\n" + std::string(s.meaning);
    // The class is macro-chip plus exactly one of the aligned or conflicted modifiers, since they
    // are complements. The relevance modifier is added after them.
    return el("span",
              {{"class", app::cls({{"macro-chip", true},
                                   {"macro-chip--aligned", s.aligned},
                                   {"macro-chip--conflicted", !s.aligned}}) +
                             " macro-chip--" + std::string(opacity)},
               {"title", hover},
               {"data-aligned", s.aligned ? "true" : "false"}},
              toned_icon(signal_icon(s.id), s.aligned ? "green" : "red"), s.name);
}

}  // namespace

// Maps the analytics score band to one of the four hex colours.
std::string_view score_colour(double score) {
    switch (am::score_band(score)) {
        case am::ScoreBand::green:
            return green;
        case am::ScoreBand::yellow:
            return yellow;
        case am::ScoreBand::amber:
            return amber;
        case am::ScoreBand::red:
            return red;
    }
    // Reached only if score_band returns a value outside the four handled cases.
    return red;
}

Html render_uniformity_panel(const UniformityModel& m) {
    // While loading, no other model field is read.
    if (m.loading) return placeholder("macro-uniformity", "Zorvane Uniformity");
    const am::RegimeReading& r = m.reading;
    const std::string tone(regime_tone(r.regime));
    const std::string count = std::to_string(r.aligned_count), total = std::to_string(r.total_signals);
    const double pct = r.alignment_percentage;

    // The header is the fold toggle. It posts to toggle_url with hx-swap none, so the response is
    // not swapped into the page. aria-expanded and the chevron both follow m.folded.
    Html header =
        el("button",
           {{"type", "button"},
            {"class", "macro-fold"},
            {"hx-post", m.toggle_url},
            {"hx-swap", "none"},
            {"aria-expanded", m.folded ? "false" : "true"},
            {"data-testid", "uniformity-toggle"}},
           toned_icon("activity", tone),
           el("span", {{"class", "macro-fold__titles"}}, el("h2", {{"class", "card__title"}}, "Zorvane Uniformity"),
              el("span", {{"class", "muted"}}, count + "/" + total + " aligned • " + std::string(r.regime_name))),
           el("span", {{"class", "macro-fold__right"}}, source_badge(m.source, "Live"),
              el("span", {{"class", "badge macro-regime tone--" + tone}, {"data-testid", "regime-badge"}},
                 r.regime_name),
              el("span", {{"class", "macro-fold__chevron"}, {"aria-hidden", "true"}}, m.folded ? "▾" : "▴")));
    // Folded shows only the header, with an empty body and the folded modifier class.
    if (m.folded) return card("macro-uniformity", header, Html(), "macro-card--folded");

    const std::string bar_tone(alignment_tone(pct));
    // The percentage label sits 4 points left of the fill's end but never below 8%. For example,
    // pct 65 puts it at 61%, and pct 5 puts it at 8%.
    const double label_at = std::max(8.0, pct - 4);
    Html bar = el(
        "div", {{"class", "macro-align"}},
        el("div", {{"class", "macro-align__count"}},
           el("span", {{"class", "macro-align__big tone--" + tone}, {"data-testid", "aligned-count"}}, count),
           el("span", {{"class", "muted"}}, " / " + total + " aligned")),
        el("div",
           {{"class", "macro-bar"},
            {"role", "meter"},
            {"aria-valuemin", "0"},
            {"aria-valuemax", "100"},
            {"aria-valuenow", whole(pct)},
            {"aria-label", "Signal Alignment"}},
           el("div", {{"class", "macro-bar__fill macro-bar__fill--" + bar_tone},
                      {"style", fmt::format("width: {:.1f}%", pct)},
                      {"data-testid", "alignment-bar"}}),
           el("span", {{"class", "macro-bar__marker"}, {"style", "left: 50%"}}),
           el("span", {{"class", "macro-bar__marker"}, {"style", "left: 70%"}}),
           el("span", {{"class", "macro-bar__label"}, {"style", fmt::format("left: {:.1f}%", label_at)}},
              whole(pct) + "%")),
        el("div", {{"class", "macro-bar__words"}},
           el("span", {{"class", pct < 50 ? "tone--red macro-word--on" : "muted"}}, "Conflicted"),
           el("span", {{"class", pct >= 50 && pct < 70 ? "tone--orange macro-word--on" : "muted"}}, "Mixed"),
           el("span", {{"class", pct >= 70 ? "tone--green macro-word--on" : "muted"}}, "Aligned")),
        el("p", {{"class", "macro-align__description"}, {"data-testid", "regime-description"}},
           r.regime_description));

    // Matters Now and Matters Later show arrows. Ignore has no arrows and uses the irrelevance
    // hover text.
    Html groups =
        el("div", {{"class", "grid grid--3 macro-groups"}},
           signal_column(r, r.matters_now, "Matters Now", "green", "No urgent signals", "matters-now", "", true, false),
           signal_column(r, r.matters_later, "Matters Later", "orange", "No building signals", "matters-later",
                         "macro-group--later", true, false),
           signal_column(r, r.ignore, "Ignore", "muted", "All signals relevant", "matters-ignore",
                         "macro-group--ignore", false, true));
    // One chip per signal in r.signals, in reading order, regardless of which column lists it.
    std::vector<Html> chips;
    for (const auto& s : r.signals) chips.push_back(signal_chip(s));
    Html all = el("div", {{"class", "macro-all"}}, el("h3", {{"class", "macro-group__title"}}, "All Signals"),
                  el("div", {{"class", "macro-chips"}, {"data-testid", "all-signals"}}, app::join(chips)));
    return card("macro-uniformity", header,
                el("div", {{"class", "macro-uniformity"}}, el("h3", {{"class", "macro-group__title"}}, "Signal Alignment"),
                   bar, groups, all));
}

namespace {

// --- Composite score -------------------------------------------------------------------

std::string arc_point(double degrees_from_left, double radius) {
    // Turns an angle measured from the left end into SVG coordinates around the centre (100,100).
    // With radius 80, 0° gives (20,100), 90° gives (100,20) at the top, and 180° gives (180,100).
    // Subtracting the sine keeps the arc above the centre.
    const double a = degrees_from_left * std::numbers::pi / 180.0;
    return fmt::format("{:.2f} {:.2f}", 100 - radius * std::cos(a), 100 - radius * std::sin(a));
}

std::string arc_path(double from, double to, double radius) {
    // Builds an SVG move followed by a circular arc (rx = ry = radius, no rotation, small arc,
    // sweep 1). For example, 0 to 45 at radius 80 gives "M 20.00 100.00 A 80 80 0 0 1 43.43
    // 43.43".
    return "M " + arc_point(from, radius) + " A " + fmt::format("{0:.0f} {0:.0f}", radius) + " 0 0 1 " +
           arc_point(to, radius);
}

Html gauge(double score) {
    // The score is clamped to 0–100 and mapped onto 0–180°, so 75 becomes a needle at 135°.
    const double s = std::clamp(score, 0.0, 100.0);
    const double needle = s / 100 * 180;
    constexpr double r = 80;
    // Four faint bands (green, yellow, amber, red from left to right), the score's arc, the needle.
    const std::pair<double, const char*> bands[] = {{0, green}, {45, yellow}, {90, amber}, {135, red}};
    std::vector<Html> parts;
    // Each band spans 45°, so the four together cover the full half circle.
    for (const auto& [from, colour] : bands)
        parts.push_back(el("path", {{"d", arc_path(from, from + 45, r)},
                                    {"stroke", colour},
                                    {"stroke-opacity", "0.18"},
                                    {"stroke-width", "14"},
                                    {"fill", "none"}}));
    // A zero score draws no score arc, so a zero-length arc is never emitted.
    if (s > 0)
        parts.push_back(el("path", {{"d", arc_path(0, needle, r)},
                                    {"stroke", score_colour(s)},
                                    {"stroke-width", "14"},
                                    {"fill", "none"},
                                    {"data-testid", "gauge-arc"}}));
    // The needle uses the same angle as the score arc but a length of 62, shorter than the arc
    // radius of 80. data-angle exposes that angle with one decimal.
    const double a = needle * std::numbers::pi / 180.0;
    parts.push_back(el("line", {{"x1", "100"},
                                {"y1", "100"},
                                {"x2", fmt::format("{:.2f}", 100 - 62 * std::cos(a))},
                                {"y2", fmt::format("{:.2f}", 100 - 62 * std::sin(a))},
                                {"stroke", "#ffffff"},
                                {"stroke-width", "3"},
                                {"stroke-linecap", "round"},
                                {"data-testid", "gauge-needle"},
                                {"data-angle", fmt::format("{:.1f}", needle)}}));
    parts.push_back(el("circle", {{"cx", "100"}, {"cy", "100"}, {"r", "5"}, {"fill", "#ffffff"}}));
    // The 200×112 viewBox holds the upper half circle around (100,100), plus room for the 14-wide
    // stroke.
    return el("div", {{"class", "macro-box macro-gauge"}},
              el("svg", {{"viewBox", "0 0 200 112"}, {"class", "macro-gauge__svg"}, {"aria-hidden", "true"}},
                 app::join(parts)),
              el("div", {{"class", "macro-gauge__score"}, {"style", "color: " + std::string(score_colour(s))},
                         {"data-testid", "composite-score"}},
                 whole(s)),
              el("div", {{"class", "muted"}}, "Macro Risk Score"));
}

// The value is clamped to 0–100 before it sets the bar width, the colour and the shown number. For
// example, 120 renders as a full bar showing "100".
Html component_row(std::string_view name, double value) {
    const double v = std::clamp(value, 0.0, 100.0);
    return el("div", {{"class", "macro-component"}},
              el("span", {{"class", "macro-component__name"}}, name),
              el("span", {{"class", "macro-component__track"}},
                 el("span", {{"class", "macro-component__fill"},
                             {"style", fmt::format("width: {:.0f}%; background: {}", v, score_colour(v))}})),
              el("span", {{"class", "macro-component__value mono"}}, whole(v)));
}

// Only exact matches are coloured. Any other regime text, including the fallback "Caution", is
// yellow.
std::string_view composite_regime_tone(std::string_view regime) {
    if (regime == "Crisis") return "red";
    if (regime == "Defensive") return "amber";
    if (regime == "Risk-On") return "green";
    return "yellow";
}

// Each point's day is turned into a millisecond wall time and formatted as a short month-day
// label, in history order. The y axis is fixed at 0–100. Shaded areas mark 0–30 and 70–100, and a
// dashed yellow line marks 50.
Html history_chart(const std::vector<am::HistoryPoint>& history) {
    json::array labels, values;
    for (const auto& p : history) {
        labels.emplace_back(format::short_month_day(base::WallTime(
            std::chrono::duration_cast<base::Millis>(p.day.time_since_epoch()))));
        values.emplace_back(p.score);
    }
    json::object option = charts::category_chart(std::move(labels), {.grid = {.left = 32, .top = 12}, .legend = false});
    // Forces the first and last day labels to show even when the axis thins out its labels.
    option["xAxis"].as_object()["axisLabel"] = json::object{{"showMinLabel", true}, {"showMaxLabel", true}};
    option["yAxis"] = json::object{{"type", "value"}, {"min", 0}, {"max", 100}};
    json::object series = charts::line_series("Modelled score", std::move(values), {.colour = "hsl(173, 70%, 45%)"});
    series["areaStyle"] = json::object{{"opacity", 0.2}};
    series["markArea"] = json::object{
        {"silent", true},
        {"data", json::array{json::array{json::object{{"yAxis", 0}, {"itemStyle", json::object{{"color", "rgba(239,68,68,0.08)"}}}},
                                         json::object{{"yAxis", 30}}},
                             json::array{json::object{{"yAxis", 70}, {"itemStyle", json::object{{"color", "rgba(34,197,94,0.08)"}}}},
                                         json::object{{"yAxis", 100}}}}}};
    series["markLine"] = json::object{
        {"silent", true},
        {"symbol", "none"},
        {"label", json::object{{"show", false}}},
        {"lineStyle", json::object{{"color", yellow}, {"type", "dashed"}}},
        {"data", json::array{json::object{{"yAxis", 50}}}}};
    option["series"] = json::array{std::move(series)};
    return charts::chart_element("macro-history-chart", 240, option);
}

}  // namespace

Html render_composite_panel(const CompositeModel& m) {
    // The loading state uses a spinner with text, not the skeleton card used by the uniformity
    // panel.
    if (m.loading) {
        return card("macro-composite", el("h2", {{"class", "card__title"}}, "Composite Macro Risk Score"),
                    el("div", {{"class", "macro-loading row"}, {"aria-busy", "true"}},
                       el("span", {{"class", "spinner"}, {"aria-hidden", "true"}}), "Loading macro data..."));
    }
    // Without a score the panel shows the neutral reading: 50, "Caution", components of 50.
    const app::CompositeScore score = m.score.value_or(app::CompositeScore{.score = 50, .regime = "Caution"});
    // p drives the gauge, the posture and the asset positioning together.
    const double p = score.score;
    // Any source other than live or demo gets the no-answer line.
    const std::string_view line = m.source == FigureSource::live ? "Aggregated from FRED + FMP Live Data"
                                  : m.source == FigureSource::demo
                                      ? "Aggregated from the demo market's macro series"
                                      : "No macro series answered: neutral defaults shown";
    Html header = el(
        "div", {{"class", "row row--between macro-head"}},
        el("div", {}, el("h2", {{"class", "card__title"}}, "Composite Macro Risk Score"),
           el("p", {{"class", "card__description"}}, line)),
        el("div", {{"class", "row"}}, source_badge(m.source, "FRED Live"),
           el("span", {{"class", "badge badge--" + std::string(composite_regime_tone(score.regime))},
                      {"data-testid", "composite-regime"}},
              score.regime)));

    // Each of the seven rows is clamped and coloured by component_row.
    const auto& c = score.components;
    Html components =
        el("div", {{"class", "macro-box"}}, el("h3", {{"class", "macro-group__title"}}, "Component Scores"),
           component_row("Liquidity", c.liquidity), component_row("Rates", c.rates),
           component_row("DXY Proxy", c.dxy_proxy), component_row("Energy", c.energy),
           component_row("Credit", c.credit), component_row("Breadth", c.breadth),
           component_row("Volatility", c.volatility));
    // The posture name is coloured by the same score band as the gauge.
    const am::Posture posture = am::suggested_posture(p);
    Html posture_box = el("div", {{"class", "macro-box macro-posture"}, {"data-testid", "posture"}},
                          el("h3", {{"class", "macro-group__title"}}, "Suggested Posture"),
                          el("div", {{"class", "macro-posture__name"},
                                     {"style", "color: " + std::string(score_colour(p))}},
                             app::render_icon("star"), posture.name),
                          el("p", {{"class", "muted"}}, posture.description));

    // Each crisis bar's width is the absolute drawdown as a percent, while the text keeps the
    // sign. For example, a drawdown of -34 gives a 34% bar labelled "-34%".
    std::vector<Html> crises;
    for (const auto& row : am::crisis_overlay())
        crises.push_back(el(
            "div", {{"class", "macro-crisis"}}, el("span", {{"class", "mono"}}, std::to_string(row.year)),
            el("span", {{"class", "macro-crisis__event"}}, row.event),
            el("span", {{"class", "macro-component__track"}},
               el("span", {{"class", "macro-component__fill"},
                           {"style", fmt::format("width: {:.0f}%; background: {}", std::abs(row.drawdown), red)}})),
            el("span", {{"class", "mono tone--red"}}, whole(row.drawdown) + "%"),
            el("span", {{"class", "macro-crisis__score"}},
               el("span", {{"class", "mono"}, {"style", "color: " + std::string(score_colour(row.macro_score))}},
                  whole(row.macro_score)),
               el("span", {{"class", "muted"}}, " score"))));

    std::vector<Html> cards;
    // Overweight shows a green score and badge "OW", underweight red and "UW". Anything else shows
    // a blue score with a teal "N" badge. The full positioning name is the badge's hover title.
    for (const auto& row : am::asset_positioning(p)) {
        const bool ow = row.signal == am::Positioning::overweight, uw = row.signal == am::Positioning::underweight;
        const std::string tone = ow ? "green" : uw ? "red" : "blue";
        cards.push_back(el("div", {{"class", "macro-asset"}, {"data-asset", row.asset}},
                           el("span", {{"class", "macro-asset__name"}}, row.asset),
                           el("span", {{"class", "macro-asset__score mono tone--" + tone}}, whole(row.score)),
                           el("span", {{"class", "badge badge--" + std::string(ow ? "green" : uw ? "red" : "teal")},
                                       {"title", am::positioning_name(row.signal)}},
                              ow ? "OW" : uw ? "UW" : "N")));
    }

    // The body has three rows: gauge, components and posture in three columns; history and crisis
    // overlay in two; then asset positioning across the full width.
    Html body = el(
        "div", {{"class", "macro-composite"}},
        el("div", {{"class", "grid grid--3 macro-boxes"}}, gauge(p), components, posture_box),
        el("div", {{"class", "grid grid--2 macro-boxes"}},
           el("div", {{"class", "macro-box"}},
              el("div", {{"class", "row row--between row--wrap"}},
                 el("h3", {{"class", "macro-group__title"}}, "Risk Score History"),
                 el("span", {{"class", "row"}}, el("span", {{"class", "muted nowrap"}}, "60-Day Trend"),
                    el("span", {{"class", "badge badge--neutral"},
                                {"data-testid", "modelled-marker"},
                                {"title", "Drawn from today's score; no history is stored"}},
                       "Modelled"))),
              history_chart(m.history)),
           el("div", {{"class", "macro-box"}}, el("h3", {{"class", "macro-group__title"}}, "Historical Crisis Overlay"),
              app::join(crises))),
        el("div", {{"class", "macro-box"}}, el("h3", {{"class", "macro-group__title"}}, "Asset Class Positioning"),
           el("div", {{"class", "grid grid--auto macro-assets"}, {"data-testid", "positioning"}}, app::join(cards))));
    return card("macro-composite", header, body);
}

}  // namespace zv::pages::macro
