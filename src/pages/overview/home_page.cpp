/*
 * A self-updating demo page: a clock panel with a tick counter and a line chart whose points
 * follow a random walk. start records the time, registers the panel and sets a one-second timer.
 * Each tick adds a point, drops the oldest beyond ClockModel::max_points and refreshes the panel.
 * The "reset" action clears the count and the series. render_clock_panel turns the model into
 * HTML, with the chart's option serialized as JSON into data-chart.
 */
#include "pages/overview/home_page.hpp"

#include "app/ui/document.hpp"
#include "base/clock.hpp"
#include "base/random.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <cmath>

namespace zv::pages::overview {

using app::el;
using app::Html;
using app::Url;

namespace {

std::string chart_option(const ClockModel& m) {
    boost::json::array labels, values;
    // The labels are the tick numbers of the points still kept. With ticks 10 and three points,
    // first is 8 and the labels are 8, 9, 10. After a reset both are zero and the arrays stay
    // empty.
    const int first = m.ticks - static_cast<int>(m.series.size()) + 1;
    for (std::size_t i = 0; i < m.series.size(); ++i) {
        labels.emplace_back(first + static_cast<int>(i));
        values.emplace_back(m.series[i]);
    }
    boost::json::object option{
        {"animation", false},
        {"grid", {{"left", 40}, {"right", 16}, {"top", 16}, {"bottom", 24}}},
        {"tooltip", {{"trigger", "axis"}}},
        {"xAxis", {{"type", "category"}, {"data", labels}, {"boundaryGap", false}}},
        {"yAxis", {{"type", "value"}, {"scale", true}}},
        {"series", boost::json::array{{{"type", "line"}, {"data", values}, {"showSymbol", false}, {"smooth", true}}}},
    };
    return boost::json::serialize(option);
}

class HomePage final : public app::Page {
public:
    void start(app::View& view) override {
        // The time is set before the panel is registered, so the first render already shows a real
        // time.
        model_.now_ms = view.clock().now_ms();
        view.panel("home-clock", [this] { return render_clock_panel(model_); });
        // The view owns the timer; `this` lives as long as the view.
        view.every(std::chrono::seconds(1), [this, &view] { tick(view); });
    }

    Html render(app::View& view) override {
        return el(
            "div", {{"class", "page home"}}, el("h1", {{"class", "page__title"}}, "Zorvane"),
            el("p", {{"class", "muted"}}, "The runtime is up. This page updates itself every second."),
            view.render_panel("home-clock", {.class_name = "panel card"}),
            el("div", {{"class", "home__actions"}},
               el("button",
                  {{"type", "button"},
                   {"class", "btn btn--outline"},
                   {"data-testid", "reset-ticks"},
                   {"hx-post", app::view_action_url(view.id(), "reset")},
                   {"hx-swap", "none"}},
                  "Reset"),
               el("a",
                  {{"class", "btn btn--ghost"}, {"href", Url::path("/no-such-page")}, {"data-testid", "link-missing"}},
                  "Open a missing page")));
    }

    std::string title() const override { return "Zorvane"; }

    // Any action other than "reset" is ignored. Reset also takes a fresh time so the clock does
    // not show a stale one.
    void on_action(app::View& view, std::string_view name, const app::Form&) override {
        if (name != "reset") return;
        model_.ticks = 0;
        model_.series.clear();
        model_.now_ms = view.clock().now_ms();
        view.refresh("home-clock");
    }

private:
    void tick(app::View& view) {
        ++model_.ticks;
        model_.now_ms = view.clock().now_ms();
        // A random walk starting at 100. The draw is centred on zero and doubled, so with last 100
        // and a draw of 0.75 the new point is 100.5.
        const double last = model_.series.empty() ? 100.0 : model_.series.back();
        // Two decimals are all a chart tooltip should show.
        model_.series.push_back(std::round((last + (view.app().random.uniform() - 0.5) * 2.0) * 100.0) / 100.0);
        // Drops the oldest point once the series is over the cap, so the series never holds more
        // than max_points.
        if (model_.series.size() > ClockModel::max_points) model_.series.erase(model_.series.begin());
        view.refresh("home-clock");
    }

    ClockModel model_;
};

}  // namespace

Html render_clock_panel(const ClockModel& m) {
    // Characters 11 to 18 of the ISO timestamp are the HH:MM:SS part of "YYYY-MM-DDTHH:MM:SS".
    // This relies on to_iso8601 always putting the time at that position.
    const std::string time = base::to_iso8601(base::WallTime(base::Millis(m.now_ms))).substr(11, 8) + " UTC";
    return el("div", {{"class", "card__header"}}, el("h2", {{"class", "card__title"}}, "Clock"),
              el("span", {{"class", "badge badge--teal"}}, "Ticks ",
                 el("span", {{"data-testid", "tick-count"}}, std::to_string(m.ticks)))) +
           el("div", {{"class", "card__body"}},
              el("p", {{"class", "mono home__time"}, {"data-testid", "clock-time"}}, time),
              el("div", {{"class", "chart"},
                         {"data-testid", "home-chart"},
                         {"style", "height: 220px"},
                         {"data-chart", chart_option(m)}}));
}

std::unique_ptr<app::Page> make_home_page(const app::RouteMatch&) { return std::make_unique<HomePage>(); }

}  // namespace zv::pages::overview
