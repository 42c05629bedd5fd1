/*
 * Options page: a single OptionsPage holds all state and registers named panels on the view. Each
 * panel is a lambda that reads the page's fields and its query observers' latest data. start must
 * run first: it sets view_, seeds the tickers and the builder, registers the panels and
 * positioning views, then starts the symbol and flow queries. on_action changes one field per
 * action, creates again the observers that depend on it, and refreshes only the affected panels.
 * Observer callbacks refresh their own panels when a query's state changes.
 */
#include "pages/options/options_page.hpp"

#include "app/context.hpp"
#include "app/data/data_services.hpp"
#include "app/options/sample_data.hpp"
#include "app/ui/document.hpp"
#include "app/ui/toast.hpp"
#include "base/log.hpp"
#include "base/symbol.hpp"
#include "base/text.hpp"
#include "pages/options/options_render.hpp"
#include "pages/options/positioning_views.hpp"
#include "pages/options/strategy_builder.hpp"

#include <date/tz.h>

#include <algorithm>

namespace zv::pages::options {

namespace ao = analytics::options;
namespace actions = options_actions;
namespace sample = app::options;
using app::el;
using app::Html;

namespace {

/// The builder's spot price when the bar has no price for the active symbol.
constexpr double fallback_spot = 150;

// A missing field reads as an empty string, so absent input fails the same checks as empty input.
std::string field_of(const app::Form& form, std::string_view name) { return net::field(form, name).value_or(""); }

// Gives a function from wall time to UTC offset in minutes. If no local zone can be found, the
// failure is logged and every offset is zero, so times show in UTC.
ZoneOffset machine_zone() {
    const date::time_zone* zone = nullptr;
    try {
        zone = date::current_zone();
    } catch (const std::exception& e) {
        log::warn("[Options] No local time zone ({}); trade times are shown in UTC", e.what());
    }
    if (!zone) return [](base::WallTime) { return std::chrono::minutes(0); };
    return [zone](base::WallTime t) {
        // The offset is looked up for each instant, so times on either side of a daylight-saving
        // change each get their own offset. get_info needs whole seconds.
        const auto info = zone->get_info(std::chrono::floor<std::chrono::seconds>(t));
        return std::chrono::duration_cast<std::chrono::minutes>(info.offset);
    };
}

// Everything the page shows lives here, with the view: the bar and active symbol, the tab,
// the chain's choices, the builder's legs and the observers of the generated sets.
class OptionsPage final : public app::Page {
public:
    OptionsPage(app::RouteMatch match, ZoneOffset zone) : match_(std::move(match)), zone_(std::move(zone)) {}

    // The builder is made after tickers_ and active_ because its starting spot price comes from
    // them.
    void start(app::View& view) override {
        view_ = &view;
        base::Random& random = view.app().random;
        tickers_ = sample::initial_tickers(random);
        active_ = tickers_.front().symbol;
        builder_ = std::make_unique<StrategyBuilder>(spot(), random);

        // The renderers read this page, which lives as long as the view.
        view.panel("options-tickers", [this] { return render_ticker_bar(tickers_, active_, url()); });
        view.panel("options-dialog", [this] {
            return render_add_dialog({.open = dialog_open_, .typed = typed_, .tickers = &tickers_}, url());
        });
        view.panel("options-tabs", [this] { return render_tab_list(tab_, url()); });
        view.panel("options-volume-flow", [this] {
            const auto points = volume_flow_data();
            return render_volume_flow(active_, points ? &*points : nullptr);
        });
        view.panel("options-metrics", [this] { return render_metrics(); });
        view.panel("options-uoa", [this] {
            const auto trades = flow_data();
            return render_unusual_activity(trades ? &*trades : nullptr, zone_);
        });
        view.panel("options-chain", [this] { return render_chain_panel(); });
        view.panel("options-builder", [this] {
            return render_strategy_builder({.symbol = active_, .spot = spot(), .builder = builder_.get()}, url());
        });
        view.panel("options-body", [this, &view] { return render_body(view); });
        // on_action calls positioning_ without a null check, so no action may arrive before start.
        positioning_ = std::make_unique<PositioningViews>(view);

        // Observers come last: observe needs view_, and their callbacks refresh panels registered
        // above.
        observe_symbol();
        observe_flow();
    }

    Html render(app::View& view) override {
        return el("div", {{"class", "page options"}, {"data-testid", "options-page"}}, render_options_header(),
                  view.render_panel("options-tickers", {.class_name = "panel options__tickers"}),
                  el("div", {{"class", "tabs"}}, view.render_panel("options-tabs", {.class_name = "panel"}),
                     view.render_panel("options-body", {.class_name = "panel options__body"})),
                  view.render_panel("options-dialog", {.class_name = "panel"}));
    }

    std::string title() const override { return "Options Intelligence - Zorvane"; }

    void on_action(app::View& view, std::string_view name, const app::Form& form) override {
        base::Random& random = view.app().random;
        // The positioning views get first claim on every action. If they handle it, nothing else
        // runs.
        if (positioning_->on_action(name, form)) return;
        if (name == actions::tab) {
            const auto tab = tab_from_key(field_of(form, "tab"));
            // An unknown tab key, or the tab already shown, changes nothing.
            if (!tab || *tab == tab_) return;
            tab_ = *tab;
            // The tab's panels are shown anew: stale sets are drawn again, and the unusual
            // activity is drawn again every minute only while its tab is shown.
            observe_symbol();
            // The flow query is made again because its second argument depends on whether the flow
            // tab is shown.
            observe_flow();
            // The volatility and positioning views load only while their tab is shown.
            if (tab_ == OptionsTab::tools)
                positioning_->show(active_);
            else
                positioning_->hide();
            view.refresh("options-tabs");
            view.refresh("options-body");
        } else if (name == actions::ticker_select) {
            select(field_of(form, "symbol"));
        } else if (name == actions::ticker_remove) {
            remove(field_of(form, "symbol"));
        } else if (name == actions::add_open) {
            dialog_open_ = true;
            typed_.clear();
            view.refresh("options-dialog");
        } else if (name == actions::add_close) {
            close_dialog();
        } else if (name == actions::add_type) {
            typed_ = field_of(form, "text");
            view.refresh("options-dialog");
        } else if (name == actions::add) {
            add(field_of(form, "text"));
        } else if (name == actions::expiration) {
            // Only an expiration from the loaded list is accepted. While the list is empty, every
            // choice is ignored.
            const std::string chosen = field_of(form, "expiration");
            const auto list = expiration_list();
            if (std::find(list.begin(), list.end(), chosen) == list.end()) return;
            expiration_ = chosen;
            observe_chain();
            view.refresh("options-chain");
        } else if (name == actions::range) {
            const auto r = base::parse_integer<int>(field_of(form, "range"));
            // Accepted ranges are 5, 10, 15, 20, 25 and 30. For example, 12 or 35 is ignored. A
            // new range needs no new query, only a redraw of the chain.
            if (!r || *r < 5 || *r > 30 || *r % 5 != 0) return;
            range_ = *r;
            view.refresh("options-chain");
        } else if (name == actions::preset) {
            // An unknown preset leaves the legs as they are, but the builder is still redrawn.
            if (auto preset = ao::find_preset(field_of(form, "preset"))) builder_->apply_preset(*preset, spot(), random);
            view.refresh("options-builder");
        } else if (name == actions::leg_add) {
            builder_->add_leg(spot(), random);
            view.refresh("options-builder");
        } else if (name == actions::leg_remove) {
            builder_->remove_leg(field_of(form, "id"));
            view.refresh("options-builder");
        } else if (name == actions::leg_edit) {
            builder_->edit_leg(field_of(form, "id"), form);
            view.refresh("options-builder");
        }
    }

private:
    ActionUrl url() const {
        // Captures the view id rather than the page, so each action name maps straight to that
        // view's action address.
        return [id = view_->id()](std::string_view action) { return app::view_action_url(id, action).str(); };
    }

    // The active ticker's bar price, or the fallback when the bar has none.
    double spot() const {
        // A price of zero or below counts as missing. For example, an active ticker priced 0 gives
        // a spot of 150.
        for (const auto& t : tickers_)
            if (t.symbol == active_ && t.price > 0) return t.price;
        return fallback_spot;
    }

    // --- The generated sets ---

    template <class T>
    using Parsed = std::optional<T>;

    static const boost::json::value* data_of(const std::unique_ptr<app::QueryObserver>& q) {
        // Null when the observer is missing or its state is anything but success. The pointer
        // lives only as long as the observer.
        if (!q || q->state().status != app::QueryStatus::success) return nullptr;
        return &q->state().data;
    }

    // Each of these readers gives nullopt until its query succeeds, and its renderer then gets a
    // null pointer.
    Parsed<std::vector<sample::VolumeFlowPoint>> volume_flow_data() const {
        if (const auto* d = data_of(volume_flow_)) return sample::volume_flow_from_json(*d);
        return std::nullopt;
    }
    Parsed<std::vector<sample::FlowTrade>> flow_data() const {
        if (const auto* d = data_of(flow_)) return sample::flow_from_json(*d);
        return std::nullopt;
    }
    Parsed<sample::OptionsMetrics> metrics_data() const {
        if (const auto* d = data_of(metrics_)) return sample::metrics_from_json(*d);
        return std::nullopt;
    }
    Parsed<std::vector<sample::MaxPainRow>> max_pain_data() const {
        if (const auto* d = data_of(max_pain_)) return sample::max_pain_from_json(*d);
        return std::nullopt;
    }
    std::vector<std::string> expiration_list() const {
        // Empty until the expirations query succeeds.
        if (const auto* d = data_of(expirations_)) return sample::expirations_from_json(*d);
        return {};
    }
    // The chosen expiration, or the first of the list when none was chosen.
    std::string chain_expiration() const {
        if (!expiration_.empty()) return expiration_;
        const auto list = expiration_list();
        return list.empty() ? std::string() : list.front();
    }

    // Replacing an observer field drops the old observer. The guard keeps the callback from
    // running once the view is gone. Callers pass string literals, so the panel names stay valid.
    std::unique_ptr<app::QueryObserver> observe(app::QueryOptions options, std::vector<std::string_view> panels) {
        return view_->app().data.queries().observe(
            std::move(options), view_->guard([this, panels = std::move(panels)](const app::QueryState&) {
                // The view is alive (guarded) and owns this page.
                for (auto p : panels) view_->refresh(p);
            }));
    }

    // The active symbol's sets: metrics, volume flow, expirations, then the sets that need
    // an expiration (max pain on the first, the chain on the chosen one).
    void observe_symbol() {
        base::Random& random = view_->app().random;
        // The chain panel also shows metrics, so a metrics update refreshes both panels.
        metrics_ = observe(sample::options_metrics_query(active_, random), {"options-metrics", "options-chain"});
        volume_flow_ = observe(sample::options_volume_flow_query(active_, random), {"options-volume-flow"});
        expirations_ = observe(sample::expirations_query(active_), {"options-chain"});
        // Max pain uses the first expiration known at this moment. If the expirations have not
        // loaded yet, it is asked with an empty expiration.
        const auto list = expiration_list();
        max_pain_ = observe(sample::max_pain_query(active_, list.empty() ? std::string() : list.front(), random),
                            {"options-metrics"});
        observe_chain();
        view_->refresh("options-volume-flow");
        view_->refresh("options-metrics");
    }

    void observe_chain() {
        // chain_expiration may be empty while the list has not loaded.
        chain_ = observe(sample::options_chain_query(active_, chain_expiration(), view_->app().random), {"options-chain"});
        view_->refresh("options-chain");
    }

    void observe_flow() {
        std::vector<std::string> symbols;
        for (const auto& t : tickers_) symbols.push_back(t.symbol);
        // The query covers every ticker on the bar. The flag is true only while the flow tab is
        // shown.
        flow_ = observe(sample::options_flow_query(std::move(symbols), tab_ == OptionsTab::flow, view_->app().random,
                                                   view_->clock()),
                        {"options-uoa"});
        view_->refresh("options-uoa");
    }

    // --- Bar actions ---

    void select(const std::string& symbol) {
        if (symbol == active_) return;
        // Selecting the active symbol, or a symbol not on the bar, does nothing.
        if (std::none_of(tickers_.begin(), tickers_.end(), [&](const auto& t) { return t.symbol == symbol; })) return;
        set_active(symbol);
    }

    void set_active(std::string symbol) {
        // The chain keeps its chosen expiration and range: every symbol has the same list.
        active_ = std::move(symbol);
        observe_symbol();
        view_->refresh("options-tickers");
        view_->refresh("options-builder");
        // Positioning reloads for the new symbol only while the tools tab is shown.
        if (tab_ == OptionsTab::tools) positioning_->show(active_);
    }

    void remove(const std::string& symbol) {
        // The bar always keeps at least one ticker. With a single ticker, removal is ignored.
        if (tickers_.size() <= 1) return;
        const auto it = std::find_if(tickers_.begin(), tickers_.end(), [&](const auto& t) { return t.symbol == symbol; });
        if (it == tickers_.end()) return;
        tickers_.erase(it);
        observe_flow();
        // Removing the active symbol makes the first remaining ticker active. Otherwise only the
        // bar is redrawn.
        if (symbol == active_)
            set_active(tickers_.front().symbol);
        else
            view_->refresh("options-tickers");
    }

    void add(const std::string& typed) {
        // Input is trimmed and upper-cased first. For example, " aapl " becomes "AAPL".
        const std::string text = base::upper_ascii(base::trim(typed));
        // The dialog closes before any check, so it closes even when the text is rejected.
        close_dialog();
        if (text.empty()) return;
        // Typed text becomes a symbol only when it is one.
        const auto symbol = base::read_symbol(text);
        if (!symbol) {
            view_->toast(app::ShortToast{.kind = app::ShortToast::Kind::error,
                                         .message = "Not a ticker symbol",
                                         .description = text});
            return;
        }
        // A symbol already on the bar is ignored without a toast.
        if (std::any_of(tickers_.begin(), tickers_.end(), [&](const auto& t) { return t.symbol == *symbol; })) return;
        tickers_.push_back(sample::make_ticker_entry(*symbol, view_->app().random));
        // The flow query is renewed before set_active so it covers the newly added ticker.
        observe_flow();
        set_active(*symbol);
    }

    void close_dialog() {
        dialog_open_ = false;
        typed_.clear();
        view_->refresh("options-dialog");
    }

    // --- Panels ---

    Html render_metrics() const {
        const auto metrics = metrics_data();
        const auto pain = max_pain_data();
        // The cards show loading only while both metrics and max pain are missing.
        return render_metric_cards({.loading = !metrics && !pain,
                                    .metrics = metrics ? &*metrics : nullptr,
                                    .max_pain = pain ? &*pain : nullptr});
    }

    Html render_chain_panel() const {
        const auto rows = data_of(chain_) ? std::optional(sample::chain_from_json(*data_of(chain_))) : std::nullopt;
        const auto metrics = metrics_data();
        return render_chain({.rows = rows ? &*rows : nullptr,
                             .metrics = metrics ? &*metrics : nullptr,
                             .expirations = expiration_list(),
                             .expiration = chain_expiration(),
                             .range = range_},
                            url());
    }

    // The final return covers a tab value outside the enum's cases.
    Html render_body(app::View& view) {
        switch (tab_) {
            case OptionsTab::flow: return render_flow_tab(view);
            case OptionsTab::chain: return render_chain_tab(view);
            case OptionsTab::tools: return render_trading_tools(view);
        }
        return Html();
    }

    Html render_flow_tab(app::View& view) {
        return el("div", {{"class", "stack"}, {"role", "tabpanel"}, {"data-testid", "options-flow-tab"}},
                  view.render_panel("options-volume-flow"), view.render_panel("options-metrics"),
                  view.render_panel("options-uoa"));
    }

    Html render_chain_tab(app::View& view) {
        return el("div", {{"class", "stack"}, {"role", "tabpanel"}, {"data-testid", "options-chain-tab"}},
                  view.render_panel("options-chain"));
    }

    // The "Trading Tools" tab: the strategy builder first, then the volatility and
    // positioning views of the active symbol.
    Html render_trading_tools(app::View& view) {
        // The builder panel goes first, then the positioning views, in that order on the tools
        // tab.
        Html builder = view.render_panel("options-builder");
        Html positioning = positioning_->render(view);
        return el("div", {{"class", "stack"}, {"role", "tabpanel"}, {"data-testid", "options-tools-tab"}},
                  builder, positioning);
    }

    app::RouteMatch match_;
    ZoneOffset zone_;
    // Null until start.
    app::View* view_ = nullptr;
    std::vector<sample::TickerEntry> tickers_;
    std::string active_;
    OptionsTab tab_ = OptionsTab::flow;
    bool dialog_open_ = false;
    std::string typed_;
    // Valid ranges are multiples of 5 from 5 to 30, and the default of 10 is one of them.
    std::string expiration_;  ///< empty: the first of the list
    int range_ = 10;
    std::unique_ptr<StrategyBuilder> builder_;
    std::unique_ptr<PositioningViews> positioning_;
    std::unique_ptr<app::QueryObserver> flow_;
    std::unique_ptr<app::QueryObserver> metrics_;
    std::unique_ptr<app::QueryObserver> volume_flow_;
    std::unique_ptr<app::QueryObserver> expirations_;
    std::unique_ptr<app::QueryObserver> max_pain_;
    std::unique_ptr<app::QueryObserver> chain_;
};

}  // namespace

std::unique_ptr<app::Page> make_options_page(const app::RouteMatch& match) {
    return std::make_unique<OptionsPage>(match, machine_zone());
}

std::unique_ptr<app::Page> make_options_page_in(const app::RouteMatch& match, ZoneOffset zone) {
    return std::make_unique<OptionsPage>(match, std::move(zone));
}

}  // namespace zv::pages::options
