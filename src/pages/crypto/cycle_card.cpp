// The 4-year cycle card: the weekly chart on a log scale with the cycle's events, the
// duration grids, the predictions and where the cycle stands now.
#include "pages/crypto/bitcoin_cards.hpp"

#include "app/ui/charts.hpp"
#include "base/clock.hpp"
#include "base/format.hpp"

#include <boost/json.hpp>

#include <array>
#include <chrono>
#include <cmath>

namespace zv::pages::crypto {

using app::el;
using app::Html;
namespace json = boost::json;
namespace ac = analytics::crypto;
using namespace std::chrono;

namespace {

// Fixed left edge of the time axis: the axis minimum is this day whatever the first row's date is,
// so rows dated earlier lie outside the axis range.
constexpr ac::Date chart_start = ac::Date{year{2012} / January / day{1}};
// Room kept to the right of the predicted bottom: the axis maximum is the predicted bottom plus
// 180 days, so that line never sits on the chart's right edge.
constexpr auto chart_tail = days{180};

// Converts a calendar day to milliseconds since the Unix epoch, the unit of the time axis and of
// every event line, e.g. 1970-01-02 gives 86400000.
std::int64_t ms_of(ac::Date d) { return duration_cast<milliseconds>(d.time_since_epoch()).count(); }

// Fixed decimals with no thousands separators, so the text can also go straight into a CSS width
// such as "width: 45.3%".
std::string fixed(double v, int decimals) { return format::number(v, {.decimals = decimals, .grouping = false}); }

// "Oct 6, 2025"
std::string long_date(ac::Date d) {
    // Indexed by month number minus one, so January (1) reads names[0].
    static constexpr std::array<std::string_view, 12> names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The day is printed without a leading zero, so the sixth of October reads "Oct 6, 2025".
    const year_month_day v{d};
    return std::string(names[static_cast<unsigned>(v.month()) - 1]) + " " +
           std::to_string(static_cast<unsigned>(v.day())) + ", " + std::to_string(static_cast<int>(v.year()));
}

// Any tone not listed here, including a value outside the enum, falls through to the muted class.
std::string_view tone_class(ac::Tone t) {
    switch (t) {
        case ac::Tone::green: return "tone--green";
        case ac::Tone::yellow: return "tone--yellow";
        case ac::Tone::red: return "tone--red";
        case ac::Tone::blue: return "tone--blue";
        default: break;
    }
    return "tone--muted";
}

// The look of one event line: bold widens the line from 1 to 2 and bolds its label; dashed
// switches the line type.
struct EventStyle {
    std::string_view colour;
    bool dashed;
    bool bold;
};

// The 50-week-MA reclaim breaks out of the switch and takes the shared green dashed style, as does
// any value outside the enum.
EventStyle style_of(ac::CycleEventKind k) {
    switch (k) {
        case ac::CycleEventKind::top: return {"hsl(0, 84%, 60%)", false, true};
        case ac::CycleEventKind::bottom: return {"hsl(187, 85%, 53%)", false, true};
        case ac::CycleEventKind::halving: return {"hsl(48, 96%, 53%)", false, false};
        case ac::CycleEventKind::ma_reclaim: break;
    }
    return {"hsl(142, 71%, 45%)", true, false};
}

// One ECharts markLine entry: a vertical line at `at` milliseconds. An empty label turns the label
// off instead of drawing empty text, and `position` is handed to ECharts unchanged.
json::object event_line(std::int64_t at, std::string_view label, EventStyle s, std::string_view position) {
    return json::object{
        {"xAxis", at},
        {"lineStyle", {{"color", s.colour}, {"type", s.dashed ? "dashed" : "solid"}, {"width", s.bold ? 2 : 1}}},
        {"label",
         {{"show", !label.empty()},
          {"formatter", label},
          {"color", s.colour},
          {"position", position},
          {"fontWeight", s.bold ? "bold" : "normal"},
          {"fontSize", 10}}}};
}

// Builds the cycle chart's ECharts option: the close series carries every event and prediction
// line as its markLine, and the mean series is drawn over it on the same log axis.
json::object chart_option(const CycleCardModel& m, const ac::CyclePrediction& p) {
    // 1. The weekly close (each point carries its open, high, low, 50-week mean and event for
    //    the tooltip) and the 50-week mean.
    //    A log scale has no place for a price at or below zero: such a week is a gap.
    const auto positive = [](double v) { return v > 0 ? v : std::nan(""); };
    // Each close point holds timestamp, close, open, high, low, mean and event label in that
    // order; only the second field is plotted, so the order must not change.
    json::array closes, means;
    // Every row adds one close point, even when its close becomes a NaN gap, so the close series
    // stays one point per row.
    for (const auto& r : m.rows) {
        closes.push_back(json::array{r.timestamp, app::charts::figure(positive(r.close)), app::charts::figure(r.open),
                                     app::charts::figure(r.high), app::charts::figure(r.low),
                                     app::charts::figure(r.ma50), json::string(r.event_label)});
        // A mean that is missing or not positive adds no point, so the mean series can be shorter
        // than the close series.
        if (r.ma50 && *r.ma50 > 0) means.push_back(json::array{r.timestamp, app::charts::figure(*r.ma50)});
    }
    // 2. The events as vertical lines: halvings labelled below and alternately offset, the
    //    others above; the predicted top and bottom dashed in orange.
    json::array lines;
    // Counts the halvings seen so far, to stagger their labels.
    int halvings = 0;
    // One vertical line per event, in the order the analytics list gives them.
    for (const auto& e : ac::cycle_events()) {
        const bool halving = e.kind == ac::CycleEventKind::halving;
        const bool reclaim = e.kind == ac::CycleEventKind::ma_reclaim;
        // Reclaim lines pass an empty label, so they draw without text; the others show the
        // event's own label.
        auto line = event_line(ms_of(e.date), reclaim ? std::string_view() : e.label, style_of(e.kind),
                               halving ? "insideStartBottom" : "insideEndTop");
        // The offset alternates per halving: the first, second and third get 0, 14 and 0 pixels,
        // so neighbouring halving labels are staggered.
        if (halving) line["label"].as_object()["offset"] = json::array{0, (halvings++ % 2) * 14};
        lines.push_back(std::move(line));
    }
    // Orange, dashed and bold, for both predicted lines.
    const EventStyle predicted{"hsl(25, 95%, 53%)", true, true};
    // The predicted top and bottom go after all the historical events, labelled with the
    // prediction's own text.
    lines.push_back(event_line(ms_of(p.top), p.top_label, predicted, "insideEndTop"));
    lines.push_back(event_line(ms_of(p.bottom), p.bottom_label, predicted, "insideEndTop"));

    // The markLine with symbol "none" at both ends draws plain lines with no end markers, and
    // silent keeps them from reacting to the mouse.
    json::object close_series{
        {"name", "BTC Close"},
        {"type", "line"},
        {"showSymbol", false},
        {"data", std::move(closes)},
        {"lineStyle", {{"color", "hsl(25, 95%, 53%)"}, {"width", 1.5}}},
        {"itemStyle", {{"color", "hsl(25, 95%, 53%)"}}},
        {"areaStyle", {{"color", "hsl(25, 95%, 53%)"}, {"opacity", 0.08}}},
        {"markLine", {{"symbol", json::array{"none", "none"}}, {"silent", true}, {"animation", false}, {"data", std::move(lines)}}},
    };
    // The mean line takes its remaining look from the shared chart helper.
    json::object mean_series = app::charts::line_series("50-Week MA", std::move(means), {.colour = "hsl(217, 91%, 60%)", .width = 1.5});
    // The x axis runs from the fixed start to 180 days past the predicted bottom; the y axis is
    // base-10 log, which is why non-positive prices were made gaps.
    return json::object{
        {"animation", false},
        {"grid", {{"left", 56}, {"right", 24}, {"top", 28}, {"bottom", 32}}},
        {"tooltip", {{"trigger", "axis"}, {"formatter", "@btccycle"}}},
        {"legend", {{"show", false}}},
        {"xAxis",
         {{"type", "time"},
          {"min", ms_of(chart_start)},
          {"max", ms_of(p.bottom + chart_tail)},
          {"axisLabel", {{"formatter", "@monthyear"}}},
          {"splitLine", {{"show", false}}}}},
        {"yAxis", {{"type", "log"}, {"logBase", 10}, {"axisLabel", {{"formatter", "@btcprice"}}}}},
        {"series", json::array{std::move(close_series), std::move(mean_series)}},
    };
}

// The six legend entries; each swatch is styled only by its CSS class.
Html legend() {
    const auto item = [](std::string_view label, std::string_view cls) {
        return el("span", {{"class", "btc-legend__item"}}, el("span", {{"class", "btc-legend__swatch " + std::string(cls)}}),
                  label);
    };
    return el("div", {{"class", "row row--wrap btc-legend"}, {"data-testid", "btc-cycle-legend"}},
              item("Cycle Top", "btc-legend--top"), item("Cycle Bottom", "btc-legend--bottom"),
              item("Halving", "btc-legend--halving"), item("50-Week MA", "btc-legend--ma"),
              item("50W MA Reclaim", "btc-legend--reclaim"), item("Predicted (2025-2026)", "btc-legend--predicted"));
}

// One tile per duration: exact days, weeks rounded to the nearest whole, and for the top-to-top
// and bottom-to-bottom grids years to one decimal, e.g. 1064 days gives "~152 weeks / ~2.9 years".
Html duration_grid(std::string_view title, const std::vector<ac::CycleDuration>& list, bool years) {
    std::vector<Html> cells;
    for (const auto& d : list) {
        std::string weeks = "~" + std::to_string(std::lround(d.days / 7.0)) + " weeks";
        if (years) weeks += " / ~" + fixed(d.days / 365.0, 1) + " years";
        cells.push_back(el("div", {{"class", "btc-tile"}}, el("div", {{"class", "small muted"}}, d.label),
                           el("div", {{"class", "btc-tile__value"}}, std::to_string(d.days) + " days"),
                           el("div", {{"class", "small muted"}}, weeks)));
    }
    return el("div", {{"class", "stack btc-durations"}, {"data-testid", "btc-durations"}},
              el("div", {{"class", "small"}}, title), el("div", {{"class", "grid grid--3 btc-tiles"}}, app::join(cells)));
}

// A status tile; `extra` defaults to empty Html, so a tile may have just a label and a value.
Html status_tile(std::string_view label, Html value, Html extra = {}) {
    return el("div", {{"class", "btc-tile"}}, el("div", {{"class", "small muted"}}, label), value, extra);
}

}  // namespace

// Loading returns only a skeleton; otherwise the header is built first and shared by the empty
// card and the full card, and the analytics functions are called only when there are rows.
Html render_cycle(const CycleCardModel& m) {
    if (m.loading) {
        return el("div", {{"class", "card btc-card"}, {"data-testid", "btc-cycle-loading"}, {"aria-busy", "true"}},
                  el("div", {{"class", "skeleton skeleton--title"}}), el("div", {{"class", "skeleton skeleton--chart"}}));
    }
    // 1. Header badges: the span, the cache, the demo mark, when it was updated.
    Html badges = el("span", {{"class", "badge badge--outline"}}, "Weekly (Since 2013)");
    // The Cached badge appears only when the rows came from the cache.
    if (m.source == app::CycleSource::cache) badges += el("span", {{"class", "badge badge--neutral"}}, "Cached");
    if (m.demo)
        badges += el("span",
                     {{"class", "badge badge--amber"},
                      {"data-testid", "btc-demo-badge"},
                      {"title", "Simulated bitcoin prices of the demo market"}},
                     "Demo data");
    // The visible text is the ISO date, while the time element carries the full ISO timestamp for
    // the page to show in local time.
    if (m.updated_ms) {
        const auto at = base::WallTime(milliseconds(*m.updated_ms));
        badges += el("span", {{"class", "badge badge--neutral"}}, "Updated: ",
                     el("time", {{"datetime", base::to_iso8601(at)}, {"data-local-time", "date"}},
                        format::iso_date(at)));
    }
    Html header = el("div", {{"class", "card__header btc-card__header"}},
                     el("h3", {{"class", "card__title"}}, "Bitcoin 4-Year Cycle & Macro Structure"),
                     el("div", {{"class", "row row--wrap btc-badges"}}, badges));
    // Checked after the header is built, so a card with no rows still shows its badges.
    if (m.rows.empty())
        return el("div", {{"class", "card btc-card"}, {"data-testid", "btc-cycle"}}, header,
                  el("p", {{"class", "empty-state"}, {"data-testid", "btc-cycle-empty"}}, "No cycle data available"));

    // The prediction and durations take no inputs here; only the status depends on the rows and on
    // today, and it may be empty.
    const auto p = ac::cycle_prediction();
    const auto durations = ac::cycle_durations();
    const auto status = ac::cycle_status(m.rows, m.today);
    const ac::Date bottom = ac::last_cycle_bottom();
    // Days from the last cycle bottom to today, used twice: in the predicted-bottom tile and in
    // the "2022 Bottom → Now" tile, whose weeks round it, e.g. 1000 days gives ~143 weeks.
    const int since_bottom = ac::days_between(bottom, m.today);

    // 2. Predictions.
    Html predictions = el(
        "div", {{"class", "stack btc-predictions"}, {"data-testid", "btc-predictions"}},
        el("div", {{"class", "row row--between"}}, el("span", {{"class", "small"}}, "2025-2026 Cycle Predictions"),
           el("span", {{"class", "badge badge--outline"}}, "Based on Historical Averages")),
        el("div", {{"class", "grid grid--2 btc-tiles"}},
           el("div", {{"class", "btc-tile btc-tile--predicted"}}, el("div", {{"class", "small muted"}}, "Predicted Top"),
              el("div", {{"class", "btc-tile__value tone--orange"}}, long_date(p.top)),
              el("div", {{"class", "small muted"}}, "~" + std::to_string(p.avg_halving_to_top) + " days after halving"),
              el("div", {{"class", "small muted"}},
                 std::to_string(ac::days_between(ac::last_cycle_top(), p.top)) + " days from 2021 top"),
              el("div", {{"class", "small muted"}}, std::to_string(ac::days_between(bottom, p.top)) + " days from 2022 bottom")),
           el("div", {{"class", "btc-tile btc-tile--predicted"}},
              el("div", {{"class", "small muted"}}, "Predicted Bottom"),
              el("div", {{"class", "btc-tile__value tone--orange"}}, long_date(p.bottom)),
              el("div", {{"class", "small muted"}}, "~" + std::to_string(p.avg_top_to_bottom) + " days after top"),
              el("div", {{"class", "small muted"}}, "Current: " + std::to_string(since_bottom) + " days from 2022 bottom"))),
        el("div", {{"class", "btc-tile"}}, el("div", {{"class", "small muted"}}, "2022 Bottom → Now"),
           el("div", {{"class", "btc-tile__value"}, {"data-testid", "btc-days-since-bottom"}},
              std::to_string(since_bottom) + " days"),
           el("div", {{"class", "small muted"}},
              "(~" + std::to_string(std::lround(since_bottom / 7.0)) + " weeks since cycle bottom)")));

    // 3. Where the cycle stands.
    Html status_grid;
    // Without a status, status_grid stays empty Html and the card shows no status tiles.
    if (status) {
        // Formatted once so the bar's width and its text always match, e.g. 62.5 gives "62.5%" for
        // both.
        const std::string progress = fixed(status->cycle_progress, 1);
        status_grid = el(
            "div", {{"class", "grid grid--4 btc-tiles"}, {"data-testid", "btc-cycle-status"}},
            status_tile("Current Phase", el("div", {{"class", "btc-tile__value " + std::string(tone_class(ac::phase_tone(status->phase)))},
                                                    {"data-testid", "btc-cycle-phase"}},
                                            ac::phase_name(status->phase))),
            status_tile("Trend Status", el("div", {{"class", "btc-tile__value " + std::string(tone_class(ac::trend_tone(status->trend_status)))},
                                                   {"data-testid", "btc-cycle-trend"}},
                                           status->trend_status)),
            status_tile("Cycle Progress",
                        el("div", {{"class", "btc-progress"}},
                           el("div", {{"class", "btc-progress__fill"}, {"style", "width: " + progress + "%"}})),
                        el("div", {}, el("span", {{"class", "btc-tile__value"}, {"data-testid", "btc-cycle-progress"}}, progress + "%"),
                           el("div", {{"class", "small muted"}}, std::to_string(status->days_from_bottom) + " days from bottom"))),
            status_tile("Structural Confidence",
                        el("div", {{"class", "btc-tile__value " + std::string(tone_class(ac::confidence_tone(status->confidence)))},
                                   {"data-testid", "btc-cycle-confidence"}},
                           ac::confidence_name(status->confidence)),
                        el("div", {{"class", "small muted"}}, "Based on cycle alignment")));
    }

    // The card body order: legend, the 500-pixel chart, four duration grids, predictions, status,
    // then the context paragraph.
    return el(
        "div", {{"class", "card btc-card"}, {"data-testid", "btc-cycle"}}, header,
        el("div", {{"class", "card__body stack"}}, legend(),
           app::charts::chart_element("btc-cycle-chart", 500, chart_option(m, p)),
           el("div", {{"class", "grid grid--2 btc-duration-grids"}},
              duration_grid("Top to Bottom Duration", durations.top_to_bottom, false),
              duration_grid("Bottom to Top Duration", durations.bottom_to_top, false),
              duration_grid("Top to Top Duration", durations.top_to_top, true),
              duration_grid("Bottom to Bottom Duration", durations.bottom_to_bottom, true)),
           predictions, status_grid,
           el("p", {{"class", "small muted btc-context"}}, el("strong", {}, "Historical Context:"),
              " Bitcoin has followed a ~4-year cycle since inception, driven by halving events that reduce new supply "
              "issuance by 50%. Each cycle has exhibited similar phases: accumulation after capitulation, expansion as "
              "price reclaims the 50-week moving average, distribution near cycle highs, and correction back below "
              "trend. The 50-week moving average has historically served as a key demarcation between bull and bear "
              "market regimes.")));
}

}  // namespace zv::pages::crypto
