/*
 * Runs a self-updating diagnostic page whose clock panel is re-rendered by a one-second timer.
 * start registers the panel renderer and the timer, and both capture the page. Each tick advances
 * a counter, reads the view's clock and appends a random-walk point to a capped series. The reset
 * action clears that state and refreshes the panel. render_clock_panel turns the model into a time
 * line and a line chart labelled by tick number.
 */
#include "pages/overview/runtime_page.hpp"

#include "app/ui/charts.hpp"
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
namespace charts = app::charts;

namespace {

// The action of the "Reset" button.
constexpr std::string_view reset_action = "reset";

boost::json::object chart_option(const ClockModel& m) {
    boost::json::array labels, values;
    // Labels are the tick numbers of the points still kept: first = ticks - size + 1. With 75
    // ticks and 60 points the labels run from 16 to 75; after a reset both are zero and the chart
    // has no points.
    const int first = m.ticks - static_cast<int>(m.series.size()) + 1;
    for (std::size_t i = 0; i < m.series.size(); ++i) {
        labels.emplace_back(first + static_cast<int>(i));
        values.push_back(charts::figure(m.series[i]));
    }
    auto option = charts::category_chart(std::move(labels), {.grid = {.left = 40, .top = 16}, .legend = false});
    option["yAxis"] = {{"type", "value"}, {"scale", true}};
    option["series"] = boost::json::array{charts::line_series("", std::move(values), {.smooth = true})};
    return option;
}

class RuntimePage final : public app::Page {
public:
    void start(app::View& view) override {
        model_.now_ms = view.clock().now_ms();
        // The renderer reads this page, which lives as long as the view.
        view.panel("runtime-clock", [this] { return render_clock_panel(model_); });
        // The view owns the timer; `this` lives as long as the view.
        view.every(std::chrono::seconds(1), [this, &view] { tick(view); });
    }

    Html render(app::View& view) override {
        return el(
            "div", {{"class", "page home"}}, el("h1", {{"class", "page__title"}}, "Runtime Check"),
            el("p", {{"class", "muted"}}, "The runtime is up. This page updates itself every second."),
            view.render_panel("runtime-clock", {.class_name = "panel card"}),
            el("div", {{"class", "home__actions"}},
               el("button",
                  {{"type", "button"},
                   {"class", "btn btn--outline"},
                   {"data-testid", "reset-ticks"},
                   {"hx-post", app::view_action_url(view.id(), reset_action)},
                   {"hx-swap", "none"}},
                  "Reset"),
               el("a",
                  {{"class", "btn btn--ghost"}, {"href", Url::path("/no-such-page")}, {"data-testid", "link-missing"}},
                  "Open a missing page")));
    }

    std::string title() const override { return "Runtime Check - Zorvane"; }

    // Any action other than reset is ignored. Reset also rereads the clock, so the panel shows the
    // reset time at once.
    void on_action(app::View& view, std::string_view name, const app::Form&) override {
        if (name != reset_action) return;
        model_.ticks = 0;
        model_.series.clear();
        model_.now_ms = view.clock().now_ms();
        view.refresh("runtime-clock");
    }

private:
    void tick(app::View& view) {
        ++model_.ticks;
        model_.now_ms = view.clock().now_ms();
        // Each point moves the last one by (uniform() - 0.5) * 2, starting from 100 on an empty
        // series. The result is rounded to two decimals.
        const double last = model_.series.empty() ? 100.0 : model_.series.back();
        // Two decimals are all a chart tooltip should show.
        model_.series.push_back(std::round((last + (view.app().random.uniform() - 0.5) * 2.0) * 100.0) / 100.0);
        // Dropping the oldest point keeps at most max_points, so the chart covers only the latest
        // ticks.
        if (model_.series.size() > ClockModel::max_points) model_.series.erase(model_.series.begin());
        view.refresh("runtime-clock");
    }

    ClockModel model_;
};

}  // namespace

Html render_clock_panel(const ClockModel& m) {
    // Characters 11 to 18 of the ISO 8601 text are its HH:MM:SS part, so the panel shows only the
    // UTC time of day.
    const std::string time = base::to_iso8601(base::WallTime(base::Millis(m.now_ms))).substr(11, 8) + " UTC";
    return el("div", {{"class", "card__header"}}, el("h2", {{"class", "card__title"}}, "Clock"),
              el("span", {{"class", "badge badge--teal"}}, "Ticks ",
                 el("span", {{"data-testid", "tick-count"}}, std::to_string(m.ticks)))) +
           el("div", {{"class", "card__body"}},
              el("p", {{"class", "mono home__time"}, {"data-testid", "clock-time"}}, time),
              charts::chart_element("runtime-chart", 220, chart_option(m)));
}

// The route match is not used; each call makes a new page with its own model.
std::unique_ptr<app::Page> make_runtime_page(const app::RouteMatch&) { return std::make_unique<RuntimePage>(); }

}  // namespace zv::pages::overview
