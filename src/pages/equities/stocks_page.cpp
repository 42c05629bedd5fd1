#include "pages/equities/stocks_page.hpp"

#include "analytics/panels/panels.hpp"
#include "analytics/probability/probability.hpp"
#include "app/chart_widget.hpp"
#include "app/data/data_services.hpp"
#include "app/equities/breaking_news.hpp"
#include "app/equities/financial_data.hpp"
#include "app/frame/app_state.hpp"
#include "app/frame/header_status.hpp"
#include "app/frame/layout.hpp"
#include "app/frame/navigation.hpp"
#include "app/session/session_service.hpp"
#include "app/ui/document.hpp"
#include "app/ui/window_state.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/symbol.hpp"
#include "base/text.hpp"
#include "pages/equities/stock_panels.hpp"
#include "pages/equities/stock_tabs.hpp"

#include <chrono>

namespace zv::pages::equities {

using app::el;
using app::Html;

namespace {

constexpr std::string_view company_card_id = "company-info";
constexpr auto news_rotation = std::chrono::seconds(5);

// The panels a price tick may change; the layout and the sessions panel stay.
constexpr std::string_view live_panels[] = {"stocks-header", "stocks-chart", "stocks-company", "stocks-y",
                                            "stocks-x",      "stocks-z",     "stocks-engine"};

std::optional<std::size_t> index_field(const app::Form& form, std::string_view name) {
    return base::parse_integer<std::size_t>(net::field(form, name).value_or(""));
}

// The application state owns the selected ticker. The page writes the tab set's current
// symbol into it and shows whatever it holds: a ticker chosen elsewhere (the header search)
// replaces the active tab's symbol, and a tab action hands its symbol to the state.
class StocksPage final : public app::Page {
public:
    explicit StocksPage(app::RouteMatch match) : match_(std::move(match)) {}

    void start(app::View& view) override {
        view_ = &view;
        app::AppContext& app = view.app();
        bool read_error = false;
        tabs_ = StockTabSet::parse(view.window().get(app::stock_tabs_key), new_id(), &read_error);
        if (read_error) log::warn("Failed to load stock tabs from storage: unreadable JSON");
        // The address's symbol, or (without one, or with text that is no symbol) the selected ticker.
        const std::string requested = base::read_symbol(match_.query_param("symbol").value_or(""))
                                          .value_or(app.app_store.state().selected_ticker);
        tabs_.open_with_requested(requested);
        save_tabs();

        // The renderers read this page, which lives as long as the view.
        view.panel("stocks-address", [this] {
            return el("span", {{"hidden", true}, {"data-replace-address", stocks_address(tabs_.current_symbol())}});
        });
        view.panel("stocks-header", [this] { return render_header_row(data(), tabs_, card(), action_url()); });
        view.panel("stocks-company",
                   [this] { return render_company_card(data(), company_open(), card(), action_url()); });
        view.panel("stocks-news", [this] {
            return render_news_ticker(news_->items(), news_->loading(), tabs_.current_symbol(), news_->shown(),
                                      now_seconds(), action_url());
        });
        view.panel("stocks-chart", [this] {
            const app::ChartWidgetProbe& widget = view_->app().chart_widget;
            std::optional<VendorChart> vendor;
            if (widget.usable()) vendor = VendorChart{widget.settings().widget_page, widget.settings().support_host};
            return render_chart_card(data(), card(), vendor ? &*vendor : nullptr);
        });
        view.panel("stocks-y", [this] { return render_y_panel(panels_.y, card()); });
        view.panel("stocks-x", [this] { return render_x_panel(panels_.x, card()); });
        view.panel("stocks-z", [this] { return render_z_panel(panels_.z, card()); });
        view.panel("stocks-e", [this] { return render_e_panel(panels_.e, card()); });
        view.panel("stocks-engine", [this] { return render_engine_card(engine_, card()); });
        view.panel("stocks-body", [this, &view] { return render_body(view); });

        // The loader's callback is a member of this page, so it never outlives it.
        news_ = std::make_unique<app::equities::BreakingNews>(
            app.data.backend(), app.clock, app::equities::NewsKind::stock, [this] {
                if (!news_->loading()) news_hold_.reset();
                view_->refresh("stocks-news");
            });
        // Simulated prices are marked as such wherever they are shown.
        demo_ = app.header_status.market_source() == app::MarketSource::demo;
        app.app_store.set_ticker(tabs_.current_symbol());
        show_symbol(tabs_.current_symbol());

        // The subscriptions are members of this page and end with it, before the view goes.
        subs_.push_back(
            app.app_store.on_change([this](const app::AppStateValues& s) { ticker_changed(s.selected_ticker); }));
        subs_.push_back(app.session.on_change([this] {
            recompute(true);
            refresh_all();
        }));
        subs_.push_back(app.chart_widget.on_change([this] { view_->refresh("stocks-chart"); }));
        app.chart_widget.check();
    }

    Html render(app::View& view) override {
        return el("div", {{"class", "page stocks"}, {"data-testid", "stocks-page"}},
                  view.render_panel("stocks-address", {.class_name = "panel frame-contents"}),
                  view.render_panel("stocks-header", {.class_name = "panel stocks__header"}),
                  view.render_panel("stocks-body", {.class_name = "panel stocks__body"}));
    }

    std::string title() const override { return tabs_.current_symbol() + " - Stocks - Zorvane"; }

    void on_action(app::View& view, std::string_view name, const app::Form& form) override {
        namespace actions = stock_actions;
        const std::string id = net::field(form, "id").value_or("");
        if (name == actions::tab_activate)
            tabs_.set_active(id);
        else if (name == actions::tab_close)
            tabs_.close_tab(id);
        else if (name == actions::tab_new)
            tabs_.add_tab("AAPL", new_id());
        else if (name == actions::tab_duplicate)
            tabs_.duplicate_tab(id, new_id());
        else if (name == actions::tab_close_others)
            tabs_.close_other_tabs(id);
        else if (name == actions::tab_close_right)
            tabs_.close_tabs_to_right(id);
        else if (name == actions::tab_reorder) {
            const auto from = index_field(form, "from"), to = index_field(form, "to");
            if (from && to) tabs_.reorder(*from, *to);
        } else if (name == actions::toggle_card) {
            view.window().set(collapsed_key(company_card_id), company_open() ? "false" : "true");
            view.refresh("stocks-company");
            return;
        } else if (name == actions::toggle_left || name == actions::toggle_right) {
            (name == actions::toggle_left ? left_collapsed_ : right_collapsed_) ^= true;
            view.refresh("stocks-body");
            return;
        } else if (name == actions::news_hover) {
            // The pointer is over the headline: the rotation waits until it leaves.
            news_hovered_ = net::field(form, "hovered").value_or("") == "1";
            return;
        } else if (name == actions::news_next || name == actions::news_prev || name == actions::news_show) {
            if (name == actions::news_next)
                news_->next();
            else if (name == actions::news_prev)
                news_->previous();
            else
                news_->show(index_field(form, "index").value_or(0));
            view.refresh("stocks-news");
            return;
        } else {
            return;
        }
        // A tab action: the set is stored, and its current symbol goes to the application
        // state, which brings it back here (ticker_changed) when it is a new one.
        save_tabs();
        view.refresh("stocks-header");
        view.refresh("stocks-address");
        view.app().app_store.set_ticker(tabs_.current_symbol());
    }

private:
    const app::equities::FinancialSnapshot& data() const { return feed_->snapshot(); }

    CardContext card() const {
        return {.symbol = tabs_.current_symbol(), .demo = demo_, .signed_in = signed_in(), .updated = updated_};
    }

    bool signed_in() const { return view_->app().session.is_authenticated(); }

    bool company_open() const {
        return view_->window().get(collapsed_key(company_card_id)).value_or("true") != "false";
    }

    std::chrono::sys_seconds now_seconds() const {
        return std::chrono::floor<std::chrono::seconds>(
            std::chrono::sys_time<base::Millis>(view_->clock().now().time_since_epoch()));
    }

    ActionUrl action_url() const {
        return [id = view_->id()](std::string_view action) { return app::view_action_url(id, action).str(); };
    }

    std::string new_id() { return new_tab_id(view_->clock().now_ms(), view_->app().random); }

    void save_tabs() {
        // Session storage of this window; kept in memory by the core, so a write cannot fail here.
        view_->window().set(app::stock_tabs_key, tabs_.to_json());
    }

    // The selected ticker changed: the active tab takes it, and the page shows it.
    void ticker_changed(const std::string& ticker) {
        if (ticker.empty()) return;
        if (ticker != tabs_.current_symbol()) {
            tabs_.update_current_symbol(ticker);
            save_tabs();
            view_->refresh("stocks-header");
        }
        if (ticker == shown_symbol_) return;
        show_symbol(ticker);
        view_->refresh("stocks-address");
        refresh_all();
    }

    // The symbol's loader and news; the previous symbol's loader goes.
    void show_symbol(const std::string& symbol) {
        shown_symbol_ = symbol;
        feed_sub_.reset();
        feed_ = app::equities::use_financial_data(*view_, symbol);
        candles_version_ = ~std::uint64_t{0};
        recompute(false);
        // The subscription is a member of this page and ends with it.
        feed_sub_ = feed_->on_change([this] { feed_changed(); });
        start_news();
    }

    bool dormant() const { return view_->app().data.activity().is_dormant(); }

    // The ticker's load and timers start again with each symbol: the rotation from the first
    // headline, the reload five minutes on (both rest while the application is dormant).
    void start_news() {
        // The new headlines rotate even if the pointer left the old one unreported.
        news_hovered_ = false;
        news_->load(shown_symbol_);
        // The first page waits a moment for the headlines rather than show their skeleton.
        if (news_->loading()) news_hold_ = view_->hold_first_render();
        // The timers are members of this page and are cancelled with it.
        news_rotation_ = view_->clock().call_every(news_rotation, [this] {
            if (news_hovered_ || dormant() || news_->items().size() < 2) return;
            news_->next();
            view_->refresh("stocks-news");
        });
        news_reload_ = view_->clock().call_every(reload_period(news_->kind()), [this] {
            if (!dormant()) news_->load(shown_symbol_);
        });
    }

    // Candles changed: rebuild the kept state and every panel. Otherwise a price tick: only
    // the live tails (the view sends only the panels whose output changed).
    void feed_changed() {
        const bool rebuilt = recompute(false);
        if (rebuilt) return refresh_all();
        for (std::string_view panel : live_panels) view_->refresh(panel);
    }

    /// Returns true when the candles changed (everything was rebuilt).
    bool recompute(bool force) {
        const app::equities::FinancialSnapshot& d = data();
        const bool rebuild = force || d.candles_version != candles_version_;
        if (rebuild) {
            candles_version_ = d.candles_version;
            state_ = analytics::PanelState::build(d.historical_data.candles());
        }
        const std::optional<double> price = d.stock_price ? std::optional<double>(d.stock_price->price) : std::nullopt;
        // The last-update badge: the series changed, or a new non-zero price arrived.
        const double p = price.value_or(0);
        if (rebuild || (p != 0 && p != last_price_)) {
            updated_ = std::chrono::floor<std::chrono::seconds>(view_->clock().now());
            if (p != 0) last_price_ = p;
        }
        const analytics::LiveInputs inputs{
            .price = price,
            .viewer = {.signed_in = signed_in(), .quote_live = d.stock_price && d.stock_price->is_live},
            .symbol = tabs_.current_symbol()};
        panels_ = analytics::compute_panels(state_, inputs, now_seconds());
        engine_ = analytics::trade_probability(state_, inputs);
        return rebuild;
    }

    void refresh_all() {
        view_->refresh("stocks-header");
        view_->refresh("stocks-body");
    }

    Html render_body(app::View& view) {
        Html notice = signed_in() ? Html() : app::render_delayed_notice();
        Html centre = notice + view.render_panel("stocks-news", {.class_name = "panel"}) +
                      view.render_panel("stocks-chart", {.class_name = "panel"}) +
                      el("div", {{"class", "grid grid--2 stocks__pair"}}, view.render_panel("stocks-y"),
                         view.render_panel("stocks-x")) +
                      el("div", {{"class", "grid grid--2 stocks__pair"}}, view.render_panel("stocks-e"),
                         view.render_panel("stocks-z")) +
                      view.render_panel("stocks-engine");
        return app::render_workspace(
            {.title = "Info",
             .narrow_title = "Company Info",
             .toggle_url = app::view_action_url(view.id(), stock_actions::toggle_left).str(),
             .collapsed = left_collapsed_,
             .content = view.render_panel("stocks-company")},
            std::move(centre),
            // The right panel's cards come with the detail panels; it keeps its place and title.
            {.title = "Insights",
             .narrow_title = "Insights & Analysis",
             .toggle_url = app::view_action_url(view.id(), stock_actions::toggle_right).str(),
             .collapsed = right_collapsed_});
    }

    app::RouteMatch match_;
    app::View* view_ = nullptr;
    StockTabSet tabs_;
    /// The symbol the loader and the news are for: the selected ticker.
    std::string shown_symbol_;
    std::shared_ptr<app::equities::FinancialData> feed_;
    base::Subscription feed_sub_;
    std::vector<base::Subscription> subs_;
    bool demo_ = true;
    std::uint64_t candles_version_ = 0;
    analytics::PanelState state_;
    analytics::Panels panels_;
    analytics::TradeProbability engine_;
    std::unique_ptr<app::equities::BreakingNews> news_;
    std::shared_ptr<void> news_hold_;
    std::optional<base::WallTime> updated_;
    double last_price_ = 0;
    bool left_collapsed_ = false;
    bool right_collapsed_ = false;
    bool news_hovered_ = false;
    base::Timer news_rotation_;
    base::Timer news_reload_;
};

}  // namespace

std::string collapsed_key(std::string_view card_id) { return "panel-collapsed-" + std::string(card_id); }

std::unique_ptr<app::Page> make_stocks_page(const app::RouteMatch& match) {
    return std::make_unique<StocksPage>(match);
}

}  // namespace zv::pages::equities
