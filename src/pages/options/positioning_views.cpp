/*
 * Keeps the options page's four positioning panels (put/call trend, heatmap, volatility surface
 * and gamma exposure) on one view. A heap-held State stores the symbol, each panel's settings, the
 * trend loader and three query observers. The constructor registers renderers that read that state
 * on every render, so an update only needs to change the state and call view.refresh. show starts
 * or reuses the queries for a symbol, and hide drops only the heatmap observer. on_action edits
 * the settings and then refreshes or re-queries the affected panel, and each observer callback
 * refreshes only its own panel.
 */
#include "pages/options/positioning_views.hpp"

#include "app/data/data_services.hpp"
#include "app/options/volatility_views.hpp"
#include "app/ui/document.hpp"
#include "base/text.hpp"
#include "pages/options/volatility_panels.hpp"

#include <charconv>
#include <cmath>
#include <optional>

namespace zv::pages::options {

namespace ao = app::options;
namespace actions = volatility_actions;
using app::el;
using app::Html;

namespace {
// The same constant is passed to registration, refresh and render_panel, so the three always name
// the panel alike.
constexpr std::string_view pc_panel = "options-pc-trend";
constexpr std::string_view heat_panel = "options-heatmap";
constexpr std::string_view surface_panel = "options-surface";
constexpr std::string_view gex_panel = "options-gex";

// A strike as the page posts it back ("312", "217.5"); none for anything else.
std::optional<double> read_strike(std::string_view text) {
    // The whole text must parse: "217.5" gives 217.5, "12x" stops before the x and "" fails, both
    // giving none. from_chars also accepts "inf" and "nan", which the finiteness test turns away,
    // as it does zero and negatives.
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v <= 0) return std::nullopt;
    return v;
}
}  // namespace

struct PositioningViews::State {
    // The loader's callback captures this, so the State must stay at one address; it lives behind
    // the unique_ptr in PositioningViews.
    explicit State(app::View& v)
        : view(v), trend(v.app().data.backend(), [this] { view.refresh(pc_panel); }) {}

    app::View& view;
    std::string symbol;
    // Set by show and cleared by hide; show returns early only while it is set and the symbol is
    // unchanged.
    bool shown = false;

    ao::PutCallMode mode = ao::PutCallMode::equity;
    ao::PutCallTrendLoader trend;

    ao::HeatmapView heat_view = ao::HeatmapView::total;
    ao::HeatmapData heat_kind = ao::HeatmapData::open_interest;
    bool otm_only = false;
    // Expiration and strike of the heatmap cell whose sheet is open; cleared whenever the heatmap
    // is queried again, as the new grid may lack that cell.
    std::optional<std::pair<std::string, double>> selected;
    bool puts = false;

    std::unique_ptr<app::QueryObserver> heatmap, surface, gamma;

    VolatilityActionUrl url() const {
        return [id = view.id()](std::string_view action) { return app::view_action_url(id, action).str(); };
    }

    // Each state change of the query refreshes `panel`; the captured string_view always names one
    // of the constants above, which outlive the callback.
    std::unique_ptr<app::QueryObserver> observe(app::QueryOptions options, std::string_view panel) {
        return view.app().data.queries().observe(std::move(options),
                                                 view.guard([this, panel](const app::QueryState&) {
                                                     // Guarded: the view, its page and this state are alive.
                                                     view.refresh(panel);
                                                 }));
    }

    // Assigning the new observer drops the previous one, and the refresh shows the new query's
    // loading state at once.
    void observe_heatmap() {
        selected.reset();
        heatmap = observe(ao::oi_heatmap_query(view.app().data, {.symbol = symbol,
                                                                  .view = heat_view,
                                                                  .kind = heat_kind,
                                                                  .otm_only = otm_only}),
                          heat_panel);
        view.refresh(heat_panel);
    }

    void fetch_trend() { trend.fetch(symbol, mode); }

    // Loading and failed queries both give null, so a renderer gets data only after success.
    static const boost::json::value* data_of(const std::unique_ptr<app::QueryObserver>& q) {
        if (!q || q->state().status != app::QueryStatus::success) return nullptr;
        return &q->state().data;
    }
    // No observer counts as loading, so a panel rendered before the first show appears as loading.
    static bool loading(const std::unique_ptr<app::QueryObserver>& q) { return !q || q->state().loading(); }
};

PositioningViews::PositioningViews(app::View& view) : state_(std::make_unique<State>(view)) {
    // The renderers read the state, which lives as long as the page and so as the view.
    State& s = *state_;
    view.panel(std::string(pc_panel), [&s] {
        const auto& d = s.trend.data();
        return render_put_call_panel({.active_symbol = s.symbol,
                                      .mode = s.mode,
                                      .trend = d ? &*d : nullptr,
                                      .loading = s.trend.loading(),
                                      .error = s.trend.error()},
                                     s.url());
    });
    view.panel(std::string(heat_panel), [&s] {
        const auto* data = State::data_of(s.heatmap);
        const auto record = data ? ao::heatmap_from_json(*data) : std::nullopt;
        std::optional<std::string> error;
        // A failed query passes its message; data_of gives null in that case, so the panel gets
        // the error with no record.
        if (s.heatmap && s.heatmap->state().status == app::QueryStatus::error) error = s.heatmap->state().error;
        return render_heatmap_panel({.symbol = s.symbol,
                                     .view = s.heat_view,
                                     .kind = s.heat_kind,
                                     .otm_only = s.otm_only,
                                     .record = record ? &*record : nullptr,
                                     .loading = State::loading(s.heatmap),
                                     .error = error,
                                     .selected = s.selected},
                                    s.url());
    });
    view.panel(std::string(surface_panel), [&s] {
        const auto* data = State::data_of(s.surface);
        const auto record = data ? ao::surface_from_json(*data) : std::nullopt;
        return render_surface_panel(
            {.symbol = s.symbol, .puts = s.puts, .record = record ? &*record : nullptr, .loading = State::loading(s.surface)},
            s.url());
    });
    view.panel(std::string(gex_panel), [&s] {
        const auto* data = State::data_of(s.gamma);
        const auto record = data ? ao::gamma_from_json(*data) : std::nullopt;
        return render_gamma_panel(
            {.symbol = s.symbol, .record = record ? &*record : nullptr, .loading = State::loading(s.gamma)});
    });
}

PositioningViews::~PositioningViews() = default;

void PositioningViews::show(std::string_view symbol) {
    State& s = *state_;
    // Compared before s.symbol is overwritten below.
    const bool changed = symbol != s.symbol;
    if (s.shown && !changed) return;
    s.shown = true;
    s.symbol = std::string(symbol);
    app::DataServices& data = s.view.app().data;
    // Surface and gamma are queried again only for a new symbol or if never queried yet; hide
    // keeps them, so a return for the same symbol reuses them.
    if (changed || !s.surface) s.surface = s.observe(ao::vol_surface_query(data, s.symbol), surface_panel);
    if (changed || !s.gamma) s.gamma = s.observe(ao::gamma_exposure_query(data, s.view.app().random, s.symbol), gex_panel);
    // The heatmap is always queried again, since hide dropped its observer; this also refreshes
    // its panel and closes any open sheet.
    s.observe_heatmap();
    // The put/call trend is fetched again whenever the symbol changes (in equity mode the
    // request still names SPY; the switch's label names the new symbol).
    if (changed) s.fetch_trend();
    for (auto p : {pc_panel, surface_panel, gex_panel}) s.view.refresh(p);
}

void PositioningViews::hide() {
    State& s = *state_;
    s.shown = false;
    // Only the heatmap polls; the others are fetched again when stale on return.
    s.heatmap.reset();
}

Html PositioningViews::render(app::View& view) {
    return el("div", {{"class", "stack"}, {"data-testid", "options-positioning"}}, view.render_panel(pc_panel),
              el("div", {{"class", "grid grid--2 vol-grid"}}, view.render_panel(heat_panel),
                 view.render_panel(surface_panel)),
              view.render_panel(gex_panel));
}

// Every handled action returns true, even when its input is rejected and nothing changes; only
// unknown names return false, so the page can try its own handlers.
bool PositioningViews::on_action(std::string_view name, const app::Form& form) {
    State& s = *state_;
    // A missing field reads as an empty string, which read_strike rejects.
    const auto field = [&](std::string_view key) { return net::field(form, key).value_or(""); };
    if (name == actions::pc_mode) {
        // Each press toggles between equity and ticker mode and fetches the trend again for the
        // new mode.
        s.mode = s.mode == ao::PutCallMode::equity ? ao::PutCallMode::ticker : ao::PutCallMode::equity;
        s.fetch_trend();
    } else if (name == actions::pc_refresh) {
        s.fetch_trend();
    } else if (name == actions::heat_view) {
        const auto v = ao::heatmap_view_from_key(field("view"));
        // An unknown key, or the view already shown, changes nothing and starts no new query.
        if (!v || *v == s.heat_view) return true;
        s.heat_view = *v;
        s.observe_heatmap();
    } else if (name == actions::heat_kind) {
        s.heat_kind = s.heat_kind == ao::HeatmapData::volume ? ao::HeatmapData::open_interest : ao::HeatmapData::volume;
        s.observe_heatmap();
    } else if (name == actions::heat_otm) {
        s.otm_only = !s.otm_only;
        s.observe_heatmap();
    } else if (name == actions::heat_cell) {
        const auto strike = read_strike(field("strike"));
        if (!strike) return true;
        s.selected = std::pair{field("expiration"), *strike};
        s.view.refresh(heat_panel);
    } else if (name == actions::heat_close) {
        s.selected.reset();
        s.view.refresh(heat_panel);
    } else if (name == actions::surface_side) {
        s.puts = !s.puts;
        s.view.refresh(surface_panel);
    } else {
        return false;
    }
    return true;
}

}  // namespace zv::pages::options
