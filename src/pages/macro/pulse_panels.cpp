/*
 * Renders two macro cards from their models. The pulse card shows a pressure wheel, rule-based
 * texts, cross-asset tiles, events, yields and the score; the economic sentiment card shows a
 * score ring, indicator rows with sparklines, and source and error lines. Both take a view id for
 * their htmx actions and a zone function: reader_zone builds that function from the machine's time
 * zone, and an empty one means UTC. The pulse card falls back to fixed sample figures when it has
 * no record, while the sentiment card keeps its last answer when a refresh fails. Colours, tone
 * classes and number formats are shared by both.
 */
#include "pages/macro/pulse_panels.hpp"

#include "app/frame/layout.hpp"
#include "app/ui/charts.hpp"
#include "app/ui/document.hpp"
#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>
#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zv::pages::macro {

using app::el;
using app::Html;
namespace am = analytics::macro;
namespace charts = app::charts;
namespace json = boost::json;

// Returns an empty function when the local zone can't be found, so every caller's `zone ? zone(t)
// : 0` path shows UTC.
ZoneOffset reader_zone() {
    const date::time_zone* zone = nullptr;
    try {
        // current_zone throws when the system zone can't be determined; that is logged and treated
        // like having no zone.
        zone = date::current_zone();
    } catch (const std::exception& e) {
        log::warn("[Macro] No local time zone ({}); dates are shown in UTC", e.what());
    }
    if (!zone) return {};
    // The lambda holds the zone pointer and looks up the rules in force at each instant, floored
    // to seconds. Dates on either side of a daylight-saving change therefore get their own
    // offsets.
    return [zone](am::Instant t) {
        const auto info = zone->get_info(std::chrono::floor<std::chrono::seconds>(t));
        return std::chrono::duration_cast<std::chrono::minutes>(info.offset);
    };
}

namespace {

constexpr const char* green = "#22c55e";
constexpr const char* amber = "#f59e0b";
constexpr const char* red = "#ef4444";

std::string fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }
// Rounds half up to a whole number: 2.5 gives "3", 2.4 gives "2", -2.5 gives "-2".
std::string whole(double v) { return std::to_string(static_cast<long long>(std::floor(v + 0.5))); }

// Text tones and colours of the three pulse bands.
std::string_view tone_class(am::PulseTone t) {
    // Amber's text class is "orange" while its badge class in tone_badge is "amber". Red, and any
    // value outside the three cases, falls through to "red".
    switch (t) {
        case am::PulseTone::green:
            return "green";
        case am::PulseTone::amber:
            return "orange";
        case am::PulseTone::red:
            break;
    }
    return "red";
}
std::string_view tone_badge(am::PulseTone t) {
    return t == am::PulseTone::green ? "green" : t == am::PulseTone::amber ? "amber" : "red";
}
// Colours for inline attributes and styles, where classes aren't used: wheel lines, spoke borders
// and asset stress bars.
const char* tone_colour(am::PulseTone t) {
    return t == am::PulseTone::green ? green : t == am::PulseTone::amber ? amber : red;
}

// Pictograms of the gauges' icon keys.
std::string_view pictogram(std::string_view icon) {
    // Icon keys must match exactly; any unknown key gets the wave.
    if (icon == "Landmark") return "🏛";
    if (icon == "Coins") return "🪙";
    if (icon == "Globe") return "🌐";
    if (icon == "BarChart3") return "📊";
    if (icon == "Fuel") return "⛽";
    if (icon == "DollarSign") return "💲";
    if (icon == "Shield") return "🛡";
    return "〰";
}

Html card(std::string_view testid, Html header, Html body) {
    return el("section", {{"class", "card macro-card"}, {"data-testid", testid}},
              el("div", {{"class", "card__header"}}, header), el("div", {{"class", "card__body"}}, body));
}

// Where the panel's figures come from; "Live" only for the vendors' own data.
Html source_badge(FigureSource s, std::string_view testid, std::string_view live_label, bool sample) {
    // The sample flag overrides the source, so fixed sample figures are never labelled live or
    // demo.
    if (sample)
        return el("span",
                  {{"class", "badge badge--neutral"},
                   {"data-testid", testid},
                   {"title", "Fixed sample figures, shown until the pulse table answers"}},
                  "Sample data");
    switch (s) {
        case FigureSource::live:
            return el("span", {{"class", "badge badge--green"}, {"data-testid", testid}}, live_label);
        case FigureSource::demo:
            return el("span",
                      {{"class", "badge badge--amber"},
                       {"data-testid", testid},
                       {"title", "Simulated series of the demo market"}},
                      "Demo data");
        case FigureSource::defaults:
            break;
    }
    // Reached for FigureSource::defaults and for any value outside the switch.
    return el("span", {{"class", "badge badge--neutral"}, {"data-testid", testid}}, "No data");
}

std::string action_url(std::string_view view_id, std::string_view action) {
    return app::view_action_url(view_id, action).str();
}

// The optional out-parameter hands back the offset used, so the caller can work out the local day
// with the very same offset.
std::string with_zone(const ZoneOffset& zone, am::Instant t, std::chrono::minutes* offset_out = nullptr) {
    const auto offset = zone ? zone(t) : std::chrono::minutes{0};
    if (offset_out) *offset_out = offset;
    return format::short_month_day(base::WallTime(t.time_since_epoch()), offset);
}

// --- Macro Pulse Trend -----------------------------------------------------------------

Html wheel(const am::PulseRecord& r, const PulseModel& m) {
    // Spokes sit on a circle of radius 100 around (140, 140), the middle of the 280×280 viewBox,
    // spaced evenly clockwise from the top. With four spokes, k=0 is at -90° (140, 40) and k=1 at
    // 0° (240, 140). With no spokes the loop never runs, so n is never divided by.
    constexpr double radius = 100, centre = 140;
    std::vector<Html> lines, spokes;
    const std::size_t n = r.spokes.size();
    for (std::size_t k = 0; k < n; ++k) {
        const auto& s = r.spokes[k];
        const double angle = static_cast<double>(k) / static_cast<double>(n) * 360 - 90;
        const double a = angle * std::numbers::pi / 180;
        const double x = centre + radius * std::cos(a), y = centre + radius * std::sin(a);
        const am::PulseTone tone = am::pressure_tone(s.value);
        // Each line runs from radius 34 out to radius 80 and is coloured by the spoke's pressure
        // tone.
        lines.push_back(el("line", {{"x1", fixed(centre + 34 * std::cos(a), 1)},
                                    {"y1", fixed(centre + 34 * std::sin(a), 1)},
                                    {"x2", fixed(centre + (radius - 20) * std::cos(a), 1)},
                                    {"y2", fixed(centre + (radius - 20) * std::sin(a), 1)},
                                    {"stroke", tone_colour(tone)},
                                    {"stroke-width", "2"}}));
        // Selection is plain id equality, so an empty spoke id with an empty selection is marked
        // pressed, though the detail below needs a non-empty selection.
        const bool selected = s.id == m.selected;
        // Each spoke is a button that posts its id through hx-vals to the select_spoke action.
        // hx-swap is none, so the response replaces no markup.
        spokes.push_back(el(
            "button",
            {{"type", "button"},
             {"class", std::string("pulse-spoke") + (selected ? " pulse-spoke--selected" : "")},
             {"style", fmt::format("left: {:.1f}px; top: {:.1f}px", x, y)},
             {"hx-post", action_url(m.view_id, pulse_actions::select_spoke)},
             {"hx-vals", json::serialize(json::object{{"spoke", s.id}})},
             {"hx-swap", "none"},
             {"aria-pressed", selected ? "true" : "false"},
             {"data-spoke", s.id},
             {"title", s.description}},
            el("span", {{"class", "pulse-spoke__disc"}, {"style", std::string("border-color: ") + tone_colour(tone)}},
               pictogram(s.icon)),
            el("span", {{"class", "pulse-spoke__label"}}, s.label),
            el("span", {{"class", "pulse-spoke__value mono tone--" + std::string(tone_class(tone))}}, whole(s.value))));
    }
    Html detail;
    // The detail is shown only for a non-empty selection; if several spokes share the id, the last
    // one wins.
    for (const auto& s : r.spokes) {
        if (s.id != m.selected || m.selected.empty()) continue;
        const am::PulseTone tone = am::pressure_tone(s.value);
        detail = el("div", {{"class", "macro-box pulse-detail"}, {"data-testid", "pulse-spoke-detail"}},
                    el("span", {{"aria-hidden", "true"}}, pictogram(s.icon)), el("strong", {}, s.label),
                    el("span", {{"class", "badge badge--" + std::string(tone_badge(tone))}}, whole(s.value)),
                    el("p", {{"class", "muted"}}, s.description));
    }
    return el("div", {{"class", "macro-box"}},
              el("h3", {{"class", "macro-group__title"}}, "Global Macro Pressure Wheel"),
              el("div", {{"class", "pulse-wheel"}, {"data-testid", "pulse-wheel"}},
                 el("svg", {{"viewBox", "0 0 280 280"}, {"class", "pulse-wheel__lines"}, {"aria-hidden", "true"}},
                    app::join(lines)),
                 el("div", {{"class", "pulse-wheel__centre"}}, "Macro"), app::join(spokes)),
              detail);
}

// The texts come from pulse_texts for this record; the bullet dots alternate green, amber, green…
// by index.
Html intelligence(const am::PulseRecord& r) {
    const am::PulseTexts t = am::pulse_texts(r);
    std::vector<Html> bullets;
    for (std::size_t i = 0; i < t.bullets.size(); ++i)
        bullets.push_back(el("li", {{"class", "pulse-bullet"}},
                             el("span", {{"class", std::string("pulse-dot pulse-dot--") + (i % 2 ? "amber" : "green")},
                                         {"aria-hidden", "true"}}),
                             t.bullets[i]));
    return el("div", {{"class", "macro-box"}, {"data-testid", "pulse-intelligence"}},
              el("div", {{"class", "row row--between"}}, el("h3", {{"class", "macro-group__title"}}, "AI Macro Intelligence"),
                 el("span", {{"class", "badge badge--neutral"}, {"title", "Fixed texts chosen by the pulse's figures"}},
                    "Rule-based")),
              el("p", {}, t.paragraph), el("ul", {{"class", "pulse-bullets"}}, app::join(bullets)),
              el("div", {{"class", "pulse-insight"}}, el("strong", {}, "📊 Trader Insight"), el("p", {}, t.insight)));
}

std::string asset_price(const am::PulseAsset& a) {
    // The 10-year yield is a rate, shown as a percent with two decimals. Other prices of 100 or
    // more lose their decimals, and smaller ones keep two.
    if (a.symbol == "US10Y") return fixed(a.price, 2) + "%";
    return a.price >= 100 ? format::number(a.price, {.decimals = 0}) : fixed(a.price, 2);
}

Html assets(const am::PulseRecord& r) {
    std::vector<Html> tiles;
    for (const auto& a : r.assets) {
        // A change of exactly 0 counts as up and shows a green ▲.
        const bool up = a.change >= 0;
        const am::PulseTone tone = am::pressure_tone(a.stress);
        // The hover text always shows two decimals, even where the tile rounds the price to a
        // whole number.
        const std::string hover = a.name + "\nPrice: " +
                                  (a.symbol == "US10Y" ? fixed(a.price, 2) + "%" : fixed(a.price, 2)) +
                                  "\nStress: " + whole(a.stress);
        // The stress bar's width is the stress value taken as a percent with no decimals; it is
        // not clamped here.
        tiles.push_back(el(
            "div", {{"class", "pulse-asset"}, {"title", hover}, {"data-asset", a.symbol}},
            el("span", {{"class", "pulse-asset__symbol"}}, a.symbol), el("span", {{"class", "mono"}}, asset_price(a)),
            el("span", {{"class", std::string("mono small tone--") + (up ? "green" : "red")}},
               std::string(up ? "▲ " : "▼ ") + fixed(std::abs(a.change), 1) + "%"),
            el("span", {{"class", "pulse-asset__bar"},
                        {"style", fmt::format("width: {:.0f}%; background: {}", a.stress, tone_colour(tone))}})));
    }
    return el("div", {{"class", "macro-box"}}, el("h3", {{"class", "macro-group__title"}}, "Cross-Asset Stress Monitor"),
              el("div", {{"class", "pulse-assets"}, {"data-testid", "pulse-assets"}}, app::join(tiles)));
}

Html events(const am::PulseRecord& r, const PulseModel& m) {
    // Only the events upcoming_events keeps for the model's `now` are drawn.
    const auto upcoming = am::upcoming_events(r.events, m.now);
    std::vector<Html> cards;
    // Today is the local calendar day: now plus the zone offset, floored to days. With no zone it
    // is the UTC day.
    const auto today_offset = m.zone ? m.zone(m.now) : std::chrono::minutes{0};
    const auto today = std::chrono::floor<std::chrono::days>(m.now + today_offset);
    for (const auto& e : upcoming) {
        const bool high = e.impact == "high";
        // Without a parsed time the event shows its raw date text unchanged.
        std::string when = e.raw_date;
        if (e.at) {
            std::chrono::minutes offset{0};
            // The event's own offset is used both for its shown date and for its local day, and it
            // may differ from today's across a daylight-saving change. When relative_day returns a
            // label, it is put in front with " · ".
            when = with_zone(m.zone, *e.at, &offset);
            const auto day = std::chrono::floor<std::chrono::days>(*e.at + offset);
            if (auto rel = am::relative_day(std::chrono::sys_days(day), std::chrono::sys_days(today)))
                when = std::string(*rel) + " · " + when;
        }
        cards.push_back(el("div", {{"class", std::string("pulse-event") + (high ? " pulse-event--high" : "")},
                                   {"data-event", e.id}},
                           el("div", {{"class", "row row--between"}}, el("span", {{"aria-hidden", "true"}}, e.icon),
                              el("span", {{"class", std::string("badge badge--") + (high ? "red" : "amber")}}, e.impact)),
                           el("strong", {{"class", "pulse-event__title"}}, e.title),
                           el("span", {{"class", "muted small"}}, when)));
    }
    // With no upcoming events the box shows a message instead of an empty grid.
    return el("div", {{"class", "macro-box"}}, el("h3", {{"class", "macro-group__title"}}, "Upcoming Market Events"),
              cards.empty() ? el("p", {{"class", "muted"}, {"data-testid", "pulse-no-events"}}, "No upcoming events")
                            : el("div", {{"class", "pulse-events"}, {"data-testid", "pulse-events"}}, app::join(cards)));
}

Html yields(const am::PulseRecord& r) {
    // Without yields of its own the box shows the sample yields, marked as such.
    const bool sample = r.yields.empty();
    // The list is copied in both cases, so sample and real yields share one loop and the spread
    // below uses exactly the list that is shown.
    const std::vector<am::PulseYield> list = sample ? am::sample_yields() : r.yields;
    std::vector<Html> tiles;
    for (const auto& y : list) {
        Html move = el("span", {{"class", "muted"}}, "—");
        // A missing change shows a dash. A rising yield is red and a falling one green, and the
        // change is scaled by 100 into basis points: 0.05 gives "▲ 5.0bp" and -0.125 gives "▼
        // 12.5bp".
        if (y.change) {
            const bool up = *y.change >= 0;
            move = el("span", {{"class", std::string("mono small tone--") + (up ? "red" : "green")}},
                      std::string(up ? "▲ " : "▼ ") + fixed(std::abs(*y.change * 100), 1) + "bp");
        }
        tiles.push_back(el("div", {{"class", "pulse-yield"}, {"data-tenor", y.tenor}},
                           el("span", {{"class", "muted small"}}, y.tenor),
                           el("span", {{"class", "mono"}}, y.rate ? fixed(*y.rate, 2) + "%" : std::string("—")), move));
    }
    // The spread comes from the shown list, so sample yields give a sample spread; no spread shows
    // a dash.
    const auto spread = am::two_ten_spread(list);
    return el("div", {{"class", "macro-box"}},
              el("div", {{"class", "row row--between"}}, el("h3", {{"class", "macro-group__title"}}, "Treasury Yields"),
                 sample ? el("span", {{"class", "badge badge--neutral"}, {"data-testid", "pulse-yields-sample"}}, "Sample")
                        : Html()),
              el("div", {{"class", "pulse-yields"}, {"data-testid", "pulse-yields"}}, app::join(tiles)),
              el("p", {{"class", "muted small"}},
                 "2s10s spread: " + (spread ? fixed(*spread, 2) : std::string("—")) + "% — Curve normalizing"));
}

}  // namespace

Html render_pulse_panel(const PulseModel& m) {
    // While loading only a skeleton is drawn, even when an older record exists.
    if (m.loading)
        return card("macro-pulse", el("h2", {{"class", "card__title"}}, "Macro Pulse Trend"),
                    el("div", {{"class", "macro-loading"}, {"aria-busy", "true"}},
                       el("div", {{"class", "skeleton skeleton--title"}}),
                       el("div", {{"class", "skeleton skeleton--chart macro-skeleton"}})));
    // Without a record the sample record is drawn, and the source badge says "Sample data".
    const bool sample = !m.record;
    const am::PulseRecord r = m.record ? *m.record : am::sample_pulse_record();
    // The pulse's score is the table's own "score" row, as the server wrote it; it is not
    // recomputed here. It is a separate figure from the composite risk score panel's (seven
    // weighted loaders) and from the narrative's summary composite (a four-series mean).
    const double b = r.base_score;
    const am::PulseBadge badge = am::pulse_badge(b);
    const am::PulseTone score_tone = am::pulse_score_tone(b);
    // A threshold of 50 sets both the ring colour and the supportive or stress wording below,
    // while the badge and the number's tone come from pulse_badge and pulse_score_tone.
    const std::string ring = b >= 50 ? "green" : "red";
    Html header = el(
        "div", {{"class", "row row--between macro-head"}},
        el("div", {}, el("h2", {{"class", "card__title row"}},
                         el("span", {{"class", "pulse-icon"}, {"aria-hidden", "true"}}, app::render_icon("activity")),
                         "Macro Pulse Trend"),
           el("div", {{"class", "row row--wrap"}},
              el("span", {{"class", "badge badge--" + std::string(tone_badge(badge.tone))}, {"data-testid", "pulse-badge"}},
                 badge.text),
              source_badge(m.source, "pulse-source", "Live", sample))),
        el("div", {{"class", "pulse-score pulse-score--" + ring}},
           el("span", {{"class", "pulse-score__value mono tone--" + std::string(tone_class(score_tone))},
                       {"data-testid", "pulse-score"}},
              whole(b))));
    const bool supportive = b >= 50;
    // The bar width is clamped to 0–100%: a score of 120 fills the bar, and -5 leaves it empty.
    Html composite = el(
        "div", {{"class", "macro-box"}}, el("h3", {{"class", "macro-group__title"}}, "Composite Macro Score"),
        el("div", {{"class", "pulse-composite__value mono tone--" + std::string(tone_class(score_tone))}}, whole(b)),
        el("p", {{"class", "muted"}},
           supportive ? "Supportive conditions for risk assets" : "Elevated stress — caution advised"),
        el("div", {{"class", "macro-component__track"}},
           el("span", {{"class", std::string("pulse-composite__bar pulse-composite__bar--") + (supportive ? "up" : "down")},
                       {"style", fmt::format("width: {:.0f}%", std::clamp(b, 0.0, 100.0))}})));
    // Sections are stacked in a fixed order: wheel, intelligence, assets, events, yields,
    // composite.
    return card("macro-pulse", header,
                el("div", {{"class", "pulse"}}, wheel(r, m), intelligence(r), assets(r), events(r, m), yields(r),
                   composite));
}

// --- Economic Sentiment ----------------------------------------------------------------

namespace {

// Neutral and Bearish share the orange text class; any other regime, an empty one included, is
// red.
std::string_view regime_tone(std::string_view regime) {
    if (regime == "Bullish") return "green";
    if (regime == "Neutral") return "orange";
    if (regime == "Bearish") return "orange";
    return "red";
}
// Bearish gets its own orange for the ring, distinct from the amber of Neutral; unknown regimes
// draw red.
const char* regime_colour(std::string_view regime) {
    if (regime == "Bullish") return green;
    if (regime == "Neutral") return amber;
    if (regime == "Bearish") return "#f97316";
    return red;
}

// The icon button and "Try Again" post the same sentiment_refresh action; only their label and
// test id differ.
Html refresh_button(const SentimentModel& m, std::string_view label, std::string_view testid) {
    return el("button",
              {{"type", "button"},
               {"class", "btn btn--ghost btn--sm"},
               {"hx-post", action_url(m.view_id, pulse_actions::sentiment_refresh)},
               {"hx-swap", "none"},
               {"data-testid", testid}},
              label);
}

// One point per history entry: missing or non-finite values become null, and others are rounded to
// two decimals, so 1.236 becomes 1.24. A history that isn't an array gives an empty chart.
Html sparkline(const json::value& history, std::string_view signal, std::size_t index) {
    json::array labels, values;
    if (history.is_array())
        for (const auto& p : history.as_array()) {
            labels.emplace_back("Date: " + base::json_text_loose(p, "date").value_or(""));
            // The tooltip shows the value with two decimals.
            const auto v = base::json_number(p, "value", base::NumberText::accept);
            values.emplace_back(v && std::isfinite(*v) ? json::value(std::round(*v * 100) / 100) : json::value(nullptr));
        }
    // The colour follows the signal: bullish is green, bearish red, anything else amber.
    const std::string_view colour = signal == "bullish" ? green : signal == "bearish" ? red : amber;
    json::object option = charts::category_chart(std::move(labels), {.grid = {.left = 0, .right = 0, .top = 2, .bottom = 2},
                                                                     .legend = false});
    // Needs category_chart to have put an object under xAxis, since as_object throws otherwise;
    // the y axis is replaced outright.
    option["xAxis"].as_object()["show"] = false;
    option["yAxis"] = json::object{{"type", "value"}, {"show", false}, {"scale", true}};
    option["series"] = json::array{charts::line_series("Value", std::move(values), {.colour = colour})};
    // The index makes each row's chart element id distinct.
    return charts::chart_element("sentiment-spark-" + std::to_string(index), 32, option);
}

}  // namespace

Html render_sentiment_panel(const SentimentModel& m) {
    // The skeleton shows only before the first answer; a reload with an answer in hand keeps
    // drawing that answer.
    const bool has_answer = m.answer.is_object();
    if (m.loading && !has_answer) {
        std::vector<Html> rows;
        for (int i = 0; i < 4; ++i) rows.push_back(el("div", {{"class", "skeleton skeleton--text"}}));
        return card("macro-sentiment", el("h2", {{"class", "card__title"}}, "Economic Sentiment"),
                    el("div", {{"class", "macro-loading"}, {"aria-busy", "true"}},
                       el("div", {{"class", "skeleton sentiment-ring-skeleton"}}), app::join(rows)));
    }
    // An error with no answer yet gets a whole error card; once an answer exists, the error
    // becomes a line above the figures.
    if (!has_answer && m.error)
        return card("macro-sentiment",
                    el("div", {{"class", "row row--between"}}, el("h2", {{"class", "card__title"}}, "Economic Sentiment"),
                       refresh_button(m, "↻", "sentiment-refresh")),
                    el("div", {{"class", "macro-error"}, {"role", "alert"}},
                       el("p", {{"class", "tone--red"}, {"data-testid", "sentiment-error"}}, *m.error),
                       refresh_button(m, "Try Again", "sentiment-retry")));
    // With no answer, no load and no error, nothing is drawn.
    if (!has_answer) return Html();

    const json::value& a = m.answer;
    // Economic sentiment's total score is the backend's own vote over its indicators: another
    // figure than the page's composite risk score and the pulse's score.
    const double total = base::json_number(a, "totalScore", base::NumberText::accept).value_or(0);
    const std::string regime = base::json_text(a, "regime").value_or("");
    constexpr double r = 45;
    // The ring's dash is share × circumference followed by a gap as long as the whole circle. A
    // total of 60 gives share 0.6 and dasharray "169.65 282.74". Totals outside 0–100 are clamped
    // for the ring but shown unclamped in the number.
    const double circumference = 2 * std::numbers::pi * r;
    const double share = std::clamp(total, 0.0, 100.0) / 100;
    Html gauge = el(
        "div", {{"class", "sentiment-ring"}},
        el("svg", {{"viewBox", "0 0 110 110"}, {"aria-hidden", "true"}},
           el("circle", {{"cx", "55"}, {"cy", "55"}, {"r", "45"}, {"fill", "none"}, {"stroke", "rgba(255,255,255,0.08)"},
                         {"stroke-width", "9"}}),
           el("circle", {{"cx", "55"},
                         {"cy", "55"},
                         {"r", "45"},
                         {"fill", "none"},
                         {"stroke", regime_colour(regime)},
                         {"stroke-width", "9"},
                         {"stroke-linecap", "round"},
                         {"transform", "rotate(-90 55 55)"},
                         {"stroke-dasharray", fmt::format("{:.2f} {:.2f}", circumference * share, circumference)}})),
        el("div", {{"class", "sentiment-ring__centre"}},
           el("span", {{"class", "sentiment-ring__score mono"}, {"data-testid", "sentiment-score"}}, whole(total)),
           el("span", {{"class", "small tone--" + std::string(regime_tone(regime))}, {"data-testid", "sentiment-regime"}},
              regime)),
        el("span", {{"class", "muted small"}}, "Total Market Score"));

    std::vector<Html> rows;
    // Counts the drawn rows so each sparkline gets its own element id.
    std::size_t index = 0;
    if (const auto* list = base::json_member(a, "indicators"); list && list->is_array()) {
        for (const auto& ind : list->as_array()) {
            // Every field is optional. Numbers default to 0 and a missing trend shows the dash
            // arrow; signal defaults to neutral, which gives an amber "NEUTRAL" badge.
            const std::string key = base::json_text_loose(ind, "indicator").value_or("");
            const double value = base::json_number(ind, "currentValue", base::NumberText::accept).value_or(0);
            const double change = base::json_number(ind, "change", base::NumberText::accept).value_or(0);
            const double change_percent =
                base::json_number(ind, "changePercent", base::NumberText::accept).value_or(0);
            const std::string trend = base::json_text(ind, "trend").value_or("");
            const std::string signal = base::json_text(ind, "signal").value_or("neutral");
            // The colour follows the sign of `change`, while the figure shown is changePercent; a
            // change of 0 shows green with a "+".
            const bool positive = change >= 0;
            Html arrow = trend == "up"     ? el("span", {{"class", "tone--green"}}, "▲")
                         : trend == "down" ? el("span", {{"class", "tone--red"}}, "▼")
                                           : el("span", {{"class", "muted"}}, "—");
            // Upper-cased byte by byte for the badge text; the lower-case signal still picks the
            // colours and the sparkline.
            std::string upper = signal;
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const std::string badge = signal == "bullish" ? "green" : signal == "bearish" ? "red" : "amber";
            const json::value* history = base::json_member(ind, "history");
            rows.push_back(el(
                "div", {{"class", "sentiment-row"}, {"data-indicator", key}}, arrow,
                el("div", {{"class", "sentiment-row__name"}}, el("span", {}, am::indicator_name(key)),
                   el("span", {{"class", "mono small"}}, am::indicator_value(key, value)),
                   el("span", {{"class", std::string("mono small tone--") + (positive ? "green" : "red")}},
                      "(" + std::string(positive ? "+" : "") + fixed(change_percent, 1) + "%)")),
                sparkline(history ? *history : json::value(nullptr), signal, index++),
                el("span", {{"class", "badge badge--" + badge}}, upper)));
        }
    }
    std::string updated;
    // Only a lastUpdated that parses as ISO 8601 is shown, as a date in the reader's zone;
    // otherwise the footer leaves it out.
    if (auto at = base::json_text(a, "lastUpdated"))
        if (auto t = base::parse_iso8601(*at)) {
            const am::Instant instant(std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()));
            const auto offset = m.zone ? m.zone(instant) : std::chrono::minutes{0};
            updated = format::iso_date(*t, offset);
        }
    // A missing stale flag counts as not stale.
    const bool stale = base::json_bool(a, "stale").value_or(false);
    Html header = el("div", {{"class", "row row--between"}},
                     el("div", {{"class", "row"}}, el("h2", {{"class", "card__title"}}, "Economic Sentiment"),
                        source_badge(m.source, "sentiment-source", "FRED Live", false)),
                     refresh_button(m, "↻", "sentiment-refresh"));
    // A failed refresh is said beside the last good answer, which stays.
    Html error = m.error ? el("p", {{"class", "small tone--red"}, {"role", "status"}, {"data-testid", "sentiment-error"}},
                              "Refresh failed: " + *m.error + " — showing the last figures")
                         : Html();
    // Only a live source names FRED; both demo and defaults show the demo line.
    Html footer = el("div", {{"class", "row row--between small muted"}},
                     el("span", {},
                        m.source == FigureSource::live ? "Source: St. Louis Fed (FRED)"
                                                       : "Source: the demo market's simulated series"),
                     stale ? el("span", {{"class", "badge badge--amber"}}, "Stale") : Html(),
                     updated.empty() ? Html() : el("span", {}, "Updated: " + updated));
    // The refresh error line comes before the gauge, so it sits above the last good figures.
    return card("macro-sentiment", header,
                el("div", {{"class", "sentiment"}}, error, gauge,
                   el("div", {{"class", "sentiment-rows"}, {"data-testid", "sentiment-rows"}}, app::join(rows)), footer));
}

}  // namespace zv::pages::macro
