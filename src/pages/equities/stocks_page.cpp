#include "pages/equities/stocks_page.hpp"

#include "analytics/panels/panels.hpp"
#include "analytics/probability/probability.hpp"
#include "app/chart_widget.hpp"
#include "app/data/data_services.hpp"
#include "app/ui/document.hpp"
#include "app/frame/app_state.hpp"
#include "app/frame/layout.hpp"
#include "app/frame/navigation.hpp"
#include "app/session/session_service.hpp"
#include "app/ui/window_state.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "app/equities/breaking_news.hpp"
#include "app/equities/financial_data.hpp"
#include "app/frame/header_status.hpp"
#include "pages/equities/stock_panels.hpp"
#include "pages/equities/stock_tabs.hpp"

#include <charconv>
#include <chrono>

namespace zv::pages::equities {

using app::el;
using app::Html;

namespace {

constexpr std::string_view company_card_id = "company-info";
constexpr auto news_rotation = std::chrono::seconds(5);

std::optional<std::size_t> index_field(const app::Form& form, std::string_view name) {
    const auto v = net::field(form, name);
    if (!v) return std::nullopt;
    std::size_t out = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
    if (ec != std::errc{} || end != v->data() + v->size()) return std::nullopt;
    return out;
}

class StocksPage final : public app::Page {
public:
    explicit StocksPage(app::RouteMatch match) : match_(std::move(match)) {}

    void start(app::View& view) override {
        view_ = &view;
        app::AppContext& app = view.app();
        bool read_error = false;
        tabs_ = StockTabSet::parse(view.window().get(app::stock_tabs_key), new_id(), &read_error);
        if (read_error) log::warn("Failed to load stock tabs from storage: unreadable JSON");
        std::string requested = base::upper_ascii(match_.query_param("symbol").value_or(""));
        if (requested.empty()) requested = app.app_store.state().selectedTicker;
        tabs_.open_with_requested(requested);
        save_tabs();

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

        subs_.push_back(
            app.app_store.on_change([this](const app::AppStateValues& s) { pull_ticker(s.selectedTicker); }));
        subs_.push_back(app.session.on_change([this] {
            recompute(true);
            refresh_all();
        }));
        subs_.push_back(app.chart_widget.on_change([this] { view_->refresh("stocks-chart"); }));
        app.chart_widget.check();

        news_ = std::make_unique<app::equities::BreakingNews>(
            app.data.backend(), app.clock, app::equities::NewsKind::stock, [this] { view_->refresh("stocks-news"); });
        // Simulated prices are marked as such wherever they are shown.
        demo_ = app.header_status.market_source() == app::MarketSource::demo;
        push_ticker();
        open_feed();
        start_news();
        view.on_teardown([this] {
            news_rotation_.cancel();
            news_reload_.cancel();
        });
    }

    Html render(app::View& view) override {
        return el("div", {{"class", "page stocks"}, {"data-testid", "stocks-page"}},
                  view.render_panel("stocks-address", {.class_name = "panel frame-contents"}),
                  view.render_panel("stocks-header", {.class_name = "panel stocks__header"}),
                  view.render_panel("stocks-body", {.class_name = "panel stocks__body"}));
    }

    std::string title() const override { return tabs_.current_symbol() + " - Stocks - Zorvane"; }

    void on_action(app::View& view, std::string_view name, const app::Form& form) override {
        const std::string id = net::field(form, "id").value_or("");
        const std::string before = tabs_.current_symbol();
        const std::string active_before = tabs_.active_id();
        if (name == "stocks-tab-activate")
            tabs_.set_active(id);
        else if (name == "stocks-tab-close")
            tabs_.close_tab(id);
        else if (name == "stocks-tab-new")
            tabs_.add_tab("AAPL", new_id());
        else if (name == "stocks-tab-duplicate")
            tabs_.duplicate_tab(id, new_id());
        else if (name == "stocks-tab-close-others")
            tabs_.close_other_tabs(id);
        else if (name == "stocks-tab-close-right")
            tabs_.close_tabs_to_right(id);
        else if (name == "stocks-tab-reorder") {
            const auto from = index_field(form, "from"), to = index_field(form, "to");
            if (from && to) tabs_.reorder(*from, *to);
        } else if (name == "stocks-toggle-card") {
            view.window().set(collapsed_key(company_card_id), company_open() ? "false" : "true");
            view.refresh("stocks-company");
            return;
        } else if (name == "stocks-toggle-left" || name == "stocks-toggle-right") {
            (name == "stocks-toggle-left" ? left_collapsed_ : right_collapsed_) ^= true;
            view.refresh("stocks-body");
            return;
        } else if (name == "stocks-news-hover") {
            // The pointer is over the headline: the rotation waits until it leaves.
            news_hovered_ = net::field(form, "hovered").value_or("") == "1";
            return;
        } else if (name == "stocks-news-next" || name == "stocks-news-prev" || name == "stocks-news-show") {
            if (name == "stocks-news-next")
                news_->next();
            else if (name == "stocks-news-prev")
                news_->previous();
            else
                news_->show(index_field(form, "index").value_or(0));
            view.refresh("stocks-news");
            return;
        } else {
            return;
        }
        save_tabs();
        view.refresh("stocks-header");
        if (tabs_.current_symbol() != before)
            symbol_changed();
        else if (tabs_.active_id() != active_before)
            view.refresh("stocks-address");
    }

private:
    const app::equities::FinancialSnapshot& data() const { return feed_->snapshot(); }

    CardContext card() const {
        return {.symbol = tabs_.current_symbol(), .demo = demo_, .signed_in = signed_in(), .updated = updated_};
    }

    bool signed_in() const { return view_->app().session.isAuthenticated(); }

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

    // Rule: the current symbol becomes the selected ticker (unless it came from there).
    void push_ticker() {
        app::AppStore& store = view_->app().app_store;
        if (skip_next_push_) {
            skip_next_push_ = false;
            return;
        }
        if (store.state().selectedTicker == tabs_.current_symbol()) return;
        skip_next_pull_ = true;
        store.setTicker(tabs_.current_symbol());
        skip_next_pull_ = false;
    }

    // Rule: a ticker chosen elsewhere (the header search) replaces the active tab's symbol.
    void pull_ticker(const std::string& ticker) {
        if (skip_next_pull_) {
            skip_next_pull_ = false;
            return;
        }
        if (ticker.empty() || ticker == tabs_.current_symbol()) return;
        skip_next_push_ = true;
        tabs_.update_current_symbol(ticker);
        save_tabs();
        view_->refresh("stocks-header");
        symbol_changed();
    }

    void symbol_changed() {
        push_ticker();
        open_feed();
        start_news();
        view_->refresh("stocks-address");
        refresh_all();
    }

    bool dormant() const { return view_->app().data.activity().is_dormant(); }

    // The ticker's load and timers start again with each symbol: the rotation from the first
    // headline, the reload five minutes on (both rest while the application is dormant).
    void start_news() {
        // The new headlines rotate even if the pointer left the old one unreported.
        news_hovered_ = false;
        news_->load(tabs_.current_symbol());
        news_rotation_ = view_->clock().call_every(news_rotation, [this] {
            if (news_hovered_ || dormant() || news_->items().size() < 2) return;
            news_->next();
            view_->refresh("stocks-news");
        });
        news_reload_ = view_->clock().call_every(reload_period(news_->kind()), [this] {
            if (!dormant()) news_->load(tabs_.current_symbol());
        });
    }

    // The view's financial data loader for the current symbol; the previous one goes.
    void open_feed() {
        feed_sub_.reset();
        feed_ = app::equities::useFinancialData(*view_, tabs_.current_symbol());
        candles_version_ = ~std::uint64_t{0};
        recompute(false);
        feed_sub_ = feed_->on_change([this] { feed_changed(); });
    }

    // Candles changed: rebuild the kept state and every panel. Otherwise a price tick: only
    // the live tails, and only the panels whose output changed are sent.
    void feed_changed() {
        const bool rebuilt = recompute(false);
        if (rebuilt) return refresh_all();
        for (std::string_view p :
             {"stocks-header", "stocks-chart", "stocks-company", "stocks-y", "stocks-x", "stocks-z", "stocks-engine"})
            refresh_if_changed(p);
    }

    /// Returns true when the candles changed (everything was rebuilt).
    bool recompute(bool force) {
        const app::equities::FinancialSnapshot& d = data();
        const bool rebuild = force || d.candles_version != candles_version_;
        if (rebuild) {
            candles_version_ = d.candles_version;
            state_ = analytics::PanelState::build(d.historicalData.candles());
        }
        const std::optional<double> price = d.stockPrice ? std::optional<double>(d.stockPrice->price) : std::nullopt;
        // The last-update badge: the series changed, or a new non-zero price arrived.
        const double p = price.value_or(0);
        if (rebuild || (p != 0 && p != last_price_)) {
            updated_ = std::chrono::floor<std::chrono::seconds>(view_->clock().now());
            if (p != 0) last_price_ = p;
        }
        const analytics::LiveInputs inputs{
            .price = price,
            .viewer = {.signed_in = signed_in(), .quote_live = d.stockPrice && d.stockPrice->isLive},
            .symbol = tabs_.current_symbol()};
        panels_ = analytics::compute_panels(state_, inputs, now_seconds());
        engine_ = analytics::trade_probability(state_, inputs);
        return rebuild;
    }

    void refresh_if_changed(std::string_view panel) {
        std::string html = view_->render_panel(panel).str();
        auto& last = last_html_[std::string(panel)];
        if (html == last) return;
        last = std::move(html);
        view_->refresh(panel);
    }

    void refresh_all() {
        last_html_.clear();
        view_->refresh("stocks-header");
        view_->refresh("stocks-body");
    }

    Html render_body(app::View& view) {
        const std::string action_left = app::view_action_url(view.id(), "stocks-toggle-left").str();
        const std::string action_right = app::view_action_url(view.id(), "stocks-toggle-right").str();
        const int centre = 7 + (left_collapsed_ ? 1 : 0) + (right_collapsed_ ? 2 : 0);
        auto side = [](std::string_view title, std::string_view testid, bool collapsed, const std::string& toggle,
                       int span, Html content) {
            Html head = el("div", {{"class", "workspace__side-head"}},
                           collapsed ? Html() : el("span", {{"class", "workspace__side-title"}}, title),
                           el("button",
                              {{"type", "button"},
                               {"class", "btn btn--ghost btn--icon btn--sm"},
                               {"aria-expanded", collapsed ? "false" : "true"},
                               {"aria-label", std::string(collapsed ? "Open " : "Collapse ") + std::string(title)},
                               {"hx-post", toggle},
                               {"hx-swap", "none"}},
                              collapsed ? "»" : "«"));
            return el("aside",
                      {{"class", collapsed ? "workspace__side workspace__side--collapsed" : "workspace__side"},
                       {"data-testid", testid},
                       {"style", "grid-column: span " + std::to_string(span)}},
                      head, collapsed ? Html() : content);
        };
        Html notice = signed_in() ? Html() : app::render_delayed_notice();
        Html centre_col =
            el("div", {{"class", "workspace__centre"}, {"style", "grid-column: span " + std::to_string(centre)}},
               notice, view.render_panel("stocks-news", {.class_name = "panel"}),
               view.render_panel("stocks-chart", {.class_name = "panel"}),
               el("div", {{"class", "grid grid--2 stocks__pair"}}, view.render_panel("stocks-y"),
                  view.render_panel("stocks-x")),
               el("div", {{"class", "grid grid--2 stocks__pair"}}, view.render_panel("stocks-e"),
                  view.render_panel("stocks-z")),
               view.render_panel("stocks-engine"));
        // Narrow screens: the side panels become sections that open on a click (closed at first).
        auto narrow = [](std::string_view id, std::string_view title) {
            return el("input", {{"type", "checkbox"}, {"id", id}, {"class", "workspace__narrow-toggle"}}) +
                   el("label", {{"for", id}, {"class", "workspace__narrow-label"}}, title);
        };
        return el(
            "div", {{"class", "workspace"}}, narrow("workspace-left-open", "Company Info"),
            side("Info", "workspace-left", left_collapsed_, action_left, left_collapsed_ ? 1 : 2,
                 view.render_panel("stocks-company")),
            centre_col,
            // The right panel's cards come with the detail panels; it keeps its place and title.
            narrow("workspace-right-open", "Insights & Analysis"),
            side("Insights", "workspace-right", right_collapsed_, action_right, right_collapsed_ ? 1 : 3, Html()));
    }

    app::RouteMatch match_;
    app::View* view_ = nullptr;
    StockTabSet tabs_;
    std::shared_ptr<app::equities::FinancialData> feed_;
    base::Subscription feed_sub_;
    std::vector<base::Subscription> subs_;
    bool demo_ = true;
    std::uint64_t candles_version_ = 0;
    analytics::PanelState state_;
    analytics::Panels panels_;
    analytics::TradeProbability engine_;
    std::map<std::string, std::string, std::less<>> last_html_;
    std::unique_ptr<app::equities::BreakingNews> news_;
    std::optional<base::WallTime> updated_;
    double last_price_ = 0;
    bool skip_next_push_ = false;
    bool skip_next_pull_ = false;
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
