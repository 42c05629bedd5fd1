#include "pages/macro/macro_page.hpp"

#include "analytics/macro/macro_dashboard.hpp"
#include "analytics/macro/regime_signals.hpp"
#include "app/data/data_services.hpp"
#include "app/data/macro_loaders.hpp"
#include "app/data/macro_pulse.hpp"
#include "app/frame/figure_source.hpp"
#include "app/frame/header_status.hpp"
#include "app/macro/regime_readings.hpp"
#include "app/ui/document.hpp"
#include "base/clock.hpp"
#include "pages/macro/macro_panels.hpp"
#include "pages/macro/narrative_panel.hpp"
#include "pages/macro/pulse_panels.hpp"
#include "pages/macro/series_section.hpp"

#include <boost/json.hpp>

#include <array>
#include <chrono>

namespace zv::pages::macro {

using app::el;
using app::Html;
namespace am = analytics::macro;
namespace json = boost::json;

namespace {

class MacroPage final : public app::Page {
public:
    void start(app::View& view) override {
        view_ = &view;
        // The renderers and the loaders' callbacks read this page, which lives as long as the view.
        // A loader may answer at once (from the cache) while the others are still being made, so
        // the renderers treat a missing source as loading.
        view.panel("macro-uniformity", [this] { return render_uniformity_panel(uniformity()); });
        view.panel("macro-composite", [this] { return render_composite_panel(composite()); });
        // Every loader starts now, with the page request. Those that show the core's recent
        // answers are filled at once; the first answer waits a moment (see
        // View::hold_first_render) for the others that are fetching, so the page comes filled
        // instead of with placeholders that pushes replace.
        first_render_ = view.hold_first_render();
        const auto changed = [this](std::string_view panel) {
            return [this, panel] {
                view_->refresh(panel);
                settle_first_render();
            };
        };

        // The alignment panel's own copies of the seven loaders and the psychology query (the
        // request deduplicator and the query cache make them one call each across the page).
        readings_ = app::use_regime_readings(view, changed("macro-uniformity"));
        score_ = app::use_composite_macro_score(view, changed("macro-composite"));
        // The liquidity, rates, dollar, energy, credit, breadth and volatility panels.
        series_.start(view, [this] { settle_first_render(); });

        // Economic sentiment, the macro pulse and the narrative.
        zone_ = reader_zone();
        view.panel("macro-sentiment", [this] { return render_sentiment_panel(sentiment_model()); });
        view.panel("macro-pulse", [this] { return render_pulse_panel(pulse_model()); });
        sentiment_ = app::use_economic_sentiment(view, changed("macro-sentiment"));
        pulse_ = app::use_macro_pulse(view, changed("macro-pulse"));
        narrative_ = std::make_unique<MacroNarrative>(view, "macro-narrative", zone_);
        settle_first_render();
    }

    Html render(app::View& view) override {
        return el("div", {{"class", "page macro"}, {"data-testid", "macro-page"}},
                  view.render_panel("macro-uniformity", {.class_name = "panel macro__top"}),
                  el("div", {{"class", "macro__columns"}},
                     el("div", {{"class", "macro__column"}, {"data-testid", "macro-left"}},
                        view.render_panel("macro-sentiment", {.class_name = "panel"}),
                        view.render_panel("macro-composite", {.class_name = "panel"}),
                        view.render_panel(series_panels::liquidity, {.class_name = "panel"}),
                        view.render_panel(series_panels::rates, {.class_name = "panel"}),
                        view.render_panel(series_panels::dollar, {.class_name = "panel"}),
                        view.render_panel(series_panels::credit, {.class_name = "panel"})),
                     el("div", {{"class", "macro__column"}, {"data-testid", "macro-right"}},
                        view.render_panel("macro-narrative", {.class_name = "panel"}),
                        view.render_panel("macro-pulse", {.class_name = "panel"}),
                        view.render_panel(series_panels::energy, {.class_name = "panel"}),
                        view.render_panel(series_panels::breadth, {.class_name = "panel"}),
                        view.render_panel(series_panels::volatility, {.class_name = "panel"}))));
    }

    std::string title() const override { return "Macro - Zorvane"; }

    void on_action(app::View& view, std::string_view name, const app::Form& form) override {
        if (name == macro_actions::toggle_uniformity) {
            folded_ = !folded_;
            view.refresh("macro-uniformity");
        }
        if (name == pulse_actions::select_spoke) {
            // Clicking the selected gauge again clears the selection.
            const std::string spoke = net::field(form, "spoke").value_or("");
            selected_spoke_ = spoke == selected_spoke_ ? std::string() : spoke;
            view.refresh("macro-pulse");
        }
        if (name == pulse_actions::sentiment_refresh && sentiment_) sentiment_->refresh();
        if (name == narrative_actions::refresh && narrative_) narrative_->request();
    }

private:
    app::MarketSource backend_source() const { return view_->app().header_status.market_source(); }

    /// Lets the first render go once no panel waits for a first answer on its way. (A loader
    /// kept from fetching while the front end sleeps is not waited for.)
    void settle_first_render() {
        if (!first_render_ || !pulse_ || !sentiment_) return;  // still starting
        const bool asleep = view_->app().data.activity().is_dormant();
        if (series_.awaiting_answers() || pulse_->state().loading || (sentiment_->state().loading && !asleep)) return;
        first_render_.reset();
    }

    UniformityModel uniformity() const {
        UniformityModel m;
        m.toggle_url = app::view_action_url(view_->id(), macro_actions::toggle_uniformity).str();
        m.folded = folded_;
        if (!readings_ || readings_->loading()) return m;
        m.loading = false;
        m.reading = am::read_regime(readings_->inputs(), am::macro_page_texts());
        m.source = readings_->source();
        return m;
    }

    CompositeModel composite() {
        CompositeModel m;
        if (!score_) return m;
        const app::MacroScoreReading reading = score_->reading();
        m.loading = reading.loading;
        if (m.loading) return m;
        m.score = reading.score;
        // This panel's composite weighs the seven series as the header's badge does; the pulse's
        // score (the server's table row) and the narrative's summary composite (a four-series
        // mean) are separate figures on purpose.
        std::array<const json::value*, 7> figures{};
        for (std::size_t i = 0; i < figures.size(); ++i)
            figures[i] = &score_->loader(static_cast<app::MacroSeries>(i)).state().data;
        m.source = app::figure_source(figures, backend_source());
        // The modelled history is drawn again only when the score (or the day) changes.
        const int p = m.score ? m.score->score : 50;
        const auto today = std::chrono::floor<std::chrono::days>(view_->clock().now());
        if (history_score_ != p || history_day_ != today) {
            history_ = am::modelled_score_history(p, today);
            history_score_ = p;
            history_day_ = today;
        }
        m.history = history_;
        return m;
    }

    SentimentModel sentiment_model() const {
        SentimentModel m;
        m.view_id = view_->id();
        m.zone = zone_;
        if (!sentiment_) return m;  // not made yet: loading
        const auto& s = sentiment_->state();
        m.loading = s.loading;
        m.answer = s.data;
        m.error = s.error;
        const std::array<const json::value*, 1> figures{&s.data};
        m.source = app::figure_source(figures, backend_source());
        return m;
    }

    PulseModel pulse_model() const {
        PulseModel m;
        m.view_id = view_->id();
        m.zone = zone_;
        m.selected = selected_spoke_;
        m.now = analytics::macro::Instant(
            std::chrono::duration_cast<std::chrono::milliseconds>(view_->clock().now().time_since_epoch()));
        if (!pulse_) return m;  // not made yet: loading
        const auto& s = pulse_->state();
        m.loading = s.loading;
        m.record = s.record;
        m.source = s.record ? (s.demo || backend_source() == app::MarketSource::demo ? FigureSource::demo
                                                                                      : FigureSource::live)
                            : FigureSource::defaults;
        return m;
    }

    app::View* view_ = nullptr;
    ZoneOffset zone_;
    std::shared_ptr<app::EconomicSentimentLoader> sentiment_;
    std::shared_ptr<app::MacroPulseLoader> pulse_;
    std::unique_ptr<MacroNarrative> narrative_;
    std::string selected_spoke_;
    std::shared_ptr<app::RegimeReadings> readings_;
    std::shared_ptr<app::MacroScore> score_;
    std::shared_ptr<void> first_render_;
    bool folded_ = false;
    std::optional<int> history_score_;
    std::chrono::sys_days history_day_{};
    std::vector<am::HistoryPoint> history_;
    SeriesSection series_;
};

}  // namespace

std::unique_ptr<app::Page> make_macro_page(const app::RouteMatch&) { return std::make_unique<MacroPage>(); }

}  // namespace zv::pages::macro
