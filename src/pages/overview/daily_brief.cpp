#include "pages/overview/daily_brief.hpp"

#include "app/macro/regime_readings.hpp"
#include "app/macro/regime_view.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <array>
#include <cmath>

namespace zv::pages::overview {

using app::el;
using app::Html;
namespace am = analytics::macro;
namespace json = boost::json;

namespace {

long long rounded(double v) { return static_cast<long long>(std::floor(v + 0.5)); }

using app::regime_tone;
using app::signal_icon;
using app::status_arrow;
using app::status_tone;

std::string_view regime_icon(am::Regime r) {
    switch (r) {
        case am::Regime::risk_on:
        case am::Regime::trend_dominant:
            return "trending-up";
        case am::Regime::risk_off:
            return "trending-down";
        case am::Regime::high_volatility:
            return "activity";
        case am::Regime::range_bound:
        case am::Regime::neutral_selective:
            break;
    }
    return "minus";
}

Html source_marker(app::FigureSource s) { return app::figure_source_badge(s, "Live", "regime-source"); }

// The bar: green at 70 % and above, amber at 50 to 69 %, red below.
std::string_view bar_tone(double pct) {
    if (pct >= 70) return "green";
    if (pct >= 50) return "amber";
    return "red";
}

Html now_tile(const am::Signal& s, std::size_t index) {
    const std::string tone(status_tone(s.status));
    return el("div",
              {{"class", "brief-tile"},
               {"title", s.description + "\n" + std::string(s.meaning)},
               {"style", fmt::format("animation-delay: {}ms", 50 * index)},
               {"data-signal", s.name}},
              el("div", {{"class", "row"}},
                 app::toned_icon(signal_icon(s.id), tone),
                 el("span", {{"class", "brief-tile__name"}}, s.name)),
              el("div", {{"class", "brief-tile__value mono tone--" + tone}},
                 std::string(status_arrow(s.status)) + " " + std::to_string(rounded(s.value))));
}

}  // namespace

Html render_regime_panel(const RegimeModel& m) {
    if (m.loading)
        return el("section", {{"class", "card brief-regime"}, {"data-testid", "regime-panel"}, {"aria-busy", "true"}},
                  el("div", {{"class", "card__body brief-loading"}},
                     el("div", {{"class", "skeleton brief-skeleton"}}),
                     el("div", {{"class", "skeleton brief-skeleton brief-skeleton--wide"}})));
    const am::RegimeReading& r = m.reading;
    const std::string tone(regime_tone(r.regime));
    const double pct = r.alignment_percentage;

    Html regime_box = el(
        "div", {{"class", "macro-box"}},
        el("div", {{"class", "row row--between"}},
           el("div", {{"class", "row"}},
              app::toned_icon(regime_icon(r.regime), tone),
              el("span", {{"class", "muted"}}, "Today's Regime")),
           source_marker(m.source)),
        el("div", {{"class", "brief-regime__name tone--" + tone}, {"data-testid", "regime-name"}}, r.regime_name),
        el("p", {{"class", "muted"}, {"data-testid", "regime-description"}}, r.regime_description));

    Html alignment_box = el(
        "div", {{"class", "macro-box"}},
        el("div", {{"class", "row row--between"}}, el("span", {{"class", "muted"}}, "Signal Alignment"),
           el("span", {{"class", "mono brief-count tone--" + tone}, {"data-testid", "regime-aligned"}},
              std::to_string(r.aligned_count) + "/" + std::to_string(r.total_signals))),
        el("div",
           {{"class", "macro-bar brief-bar"},
            {"role", "meter"},
            {"aria-valuemin", "0"},
            {"aria-valuemax", "100"},
            {"aria-valuenow", std::to_string(rounded(pct))},
            {"aria-label", "Signal Alignment"}},
           el("div", {{"class", "macro-bar__fill brief-bar__fill macro-bar__fill--" + std::string(bar_tone(pct))},
                      {"style", fmt::format("width: {:.1f}%", pct)},
                      {"data-testid", "regime-bar"}})),
        el("div", {{"class", "macro-bar__words"}},
           el("span", {{"class", pct < 40 ? "tone--red macro-word--on" : "muted"}}, "Conflicted"),
           el("span", {{"class", pct >= 40 && pct < 70 ? "tone--orange macro-word--on" : "muted"}}, "Mixed"),
           el("span", {{"class", pct >= 70 ? "tone--green macro-word--on" : "muted"}}, "Aligned")));

    std::vector<Html> tiles, later, ignored;
    for (std::size_t i = 0; i < r.matters_now.size(); ++i) tiles.push_back(now_tile(r.signals[r.matters_now[i]], i));
    for (auto i : r.matters_later)
        later.push_back(el("span", {{"class", "badge badge--amber"}, {"title", r.signals[i].meaning}},
                           r.signals[i].name));
    for (auto i : r.ignore)
        ignored.push_back(el("span", {{"class", "badge badge--neutral"}, {"title", r.signals[i].meaning}},
                             r.signals[i].name));
    const std::size_t now_count = r.matters_now.size();
    Html now_box = el(
        "div", {{"class", "macro-box"}, {"data-testid", "regime-now"}},
        el("div", {{"class", "row row--between"}}, el("span", {{"class", "brief-heading"}}, "What Matters Now"),
           el("span", {{"class", "badge badge--teal"}}, std::to_string(now_count) + " signals")),
        el("div", {{"class", "brief-tiles"}}, app::join(tiles)));
    Html later_row = el(
        "div", {{"class", "grid grid--2 brief-later"}},
        el("div", {{"data-testid", "regime-later"}}, el("div", {{"class", "brief-heading"}}, "Monitor Later"),
           later.empty() ? el("p", {{"class", "muted"}}, "All signals active")
                         : el("div", {{"class", "row row--wrap"}}, app::join(later))),
        el("div", {{"class", "brief-dim"}, {"data-testid", "regime-ignore"}},
           el("div", {{"class", "brief-heading"}}, "Low Priority"),
           ignored.empty() ? el("p", {{"class", "muted"}}, "None — all signals relevant")
                           : el("div", {{"class", "row row--wrap"}}, app::join(ignored))));

    return el("section", {{"class", "card brief-regime"}, {"data-testid", "regime-panel"}},
              el("div", {{"class", "card__body brief-regime__grid"}},
                 el("div", {{"class", "brief-regime__first"}}, regime_box, alignment_box),
                 el("div", {{"class", "brief-regime__rest"}}, now_box, later_row)));
}

namespace {

class DailyBriefPage final : public app::Page {
public:
    void start(app::View& view) override {
        view_ = &view;
        // The renderer and the loaders' callbacks read this page, which lives as long as the
        // view. A loader may answer at once (from the cache) while the others are still being
        // made, so the renderer treats a missing source as loading.
        view.panel("home-regime", [this] { return render_regime_panel(regime()); });
        readings_ = app::use_regime_readings(view, [this] { view_->refresh("home-regime"); });
    }

    Html render(app::View& view) override {
        // The trading day's panels take their places in the two columns below the regime.
        return el("div", {{"class", "page brief"}, {"data-testid", "daily-brief"}},
                  view.render_panel("home-regime", {.class_name = "panel"}),
                  el("div", {{"class", "brief__columns"}},
                     el("div", {{"class", "brief__column"}, {"data-testid", "brief-left"}}),
                     el("div", {{"class", "brief__column"}, {"data-testid", "brief-right"}})));
    }

    std::string title() const override { return "Daily Brief - Zorvane"; }

private:
    RegimeModel regime() const {
        RegimeModel m;
        if (!readings_ || readings_->loading()) return m;
        m.loading = false;
        m.reading = am::read_regime(readings_->inputs(), am::daily_brief_texts());
        m.source = readings_->source();
        return m;
    }

    app::View* view_ = nullptr;
    std::shared_ptr<app::RegimeReadings> readings_;
};

}  // namespace

std::unique_ptr<app::Page> make_daily_brief_page(const app::RouteMatch&) {
    return std::make_unique<DailyBriefPage>();
}

}  // namespace zv::pages::overview
