/*
 * Builds the indexes page as one `app::Page`: `start` registers twelve panels with the view, then
 * makes five loaders (board, breadth, calendar, cross-market, sectors) whose callbacks refresh the
 * panels they feed. Each panel's renderer calls a model builder here (`header()`, `list()`,
 * `vix()` and so on) that reads the loaders' current state and hands the result to a `render_*`
 * function from the panels file. The panels are registered before the loaders exist because a
 * loader may answer while it is being made. The first-render holds are taken only after all five
 * loaders are made. `on_action` changes `selected_` or the two collapse flags and refreshes only
 * the panels that show them.
 */
#include "pages/markets/indexes_page.hpp"

#include "app/chart_widget.hpp"
#include "app/data/data_services.hpp"
#include "app/data/macro_loaders.hpp"
#include "app/data/macro_pulse.hpp"
#include "app/frame/header_status.hpp"
#include "app/frame/layout.hpp"
#include "app/markets/index_data.hpp"
#include "app/markets/market_feeds.hpp"
#include "app/overview/sector_metrics.hpp"
#include "app/ui/document.hpp"
#include "base/random.hpp"
#include "pages/markets/indexes_panels.hpp"

#include <array>
#include <chrono>
#include <map>

namespace zv::pages::markets {

using app::el;
using app::Html;
namespace am = analytics::markets;

namespace {

// The panels the board feeds.
constexpr std::array<std::string_view, 7> board_panels = {"indexes-header", "indexes-list",     "indexes-vix",
                                                          "indexes-movers", "indexes-laggards", "indexes-chart",
                                                          "indexes-breadth"};

// The widget host of the configured embed page: "https://s.tradingview.com/embed-widget/..." -> "https://s.tradingview.com".
std::string widget_host(const std::string& page) {
    // An address without "://" gives an empty host.
    const auto scheme = page.find("://");
    if (scheme == std::string::npos) return {};
    // The search for the path's slash starts after the "://", so the slashes of the scheme are
    // never taken for it.
    const auto path = page.find('/', scheme + 3);
    return page.substr(0, path);
}

// Lives inside an anonymous namespace, so only `make_indexes_page` can make one; the view owns it
// through the returned `unique_ptr`.
class IndexesPage final : public app::Page {
public:
    void start(app::View& view) override {
        view_ = &view;
        // The renderers and the loaders' callbacks read this page, which lives as long as the view.
        // A loader may answer while the others are still being made: a missing one renders as loading.
        view.panel("indexes-header", [this] { return render_indexes_header(header()); });
        // The body panel lays out the three columns and renders the other panels inside them, so
        // refreshing it re-renders everything but the header.
        view.panel("indexes-body", [this] { return body(); });
        view.panel("indexes-list", [this] { return render_index_list(list()); });
        view.panel("indexes-vix", [this] { return render_vix_card(vix()); });
        view.panel("indexes-movers", [this] { return render_movers_card(movers()); });
        // The laggards card reads the same `MoversModel` as the movers card and shows its
        // `laggards` list instead of `top`.
        view.panel("indexes-laggards", [this] { return render_laggards_card(movers()); });
        view.panel("indexes-chart", [this] { return render_chart_card(chart()); });
        view.panel("indexes-breadth", [this] { return render_board_breadth(breadth()); });
        view.panel("indexes-sectors", [this] { return render_sector_card(sectors()); });
        view.panel("indexes-participation", [this] { return render_participation_card(participation()); });
        view.panel("indexes-pulse", [this] { return render_pulse_card(pulse()); });
        view.panel("indexes-cross", [this] { return render_cross_card(cross()); });

        // A board answer touches every card built from `IndexData`, so all seven of `board_panels`
        // are refreshed; the body, sector, participation, pulse and cross panels are not.
        board_ = app::use_index_data(view, [this] {
            for (auto name : board_panels) view_->refresh(name);
            settle();
        });
        breadth_ = app::use_fmp_breadth(view, [this] {
            view_->refresh("indexes-participation");
            settle();
        });
        calendar_ = app::use_economic_calendar(view, [this] {
            view_->refresh("indexes-pulse");
            settle();
        });
        cross_ = app::use_cross_market_data(view, [this] {
            view_->refresh("indexes-cross");
            settle();
        });
        sectors_ = app::use_sector_metrics(view, [this] {
            view_->refresh("indexes-sectors");
            settle();
        });
        // The first page waits a moment for the cards' first answers rather than show skeletons
        // that pushes replace only once the page's event stream is open (after its load event
        // and its first charts).
        for (auto& h : holds_) h = view.hold_first_render();
        settle();
        // The age of the last update reads in seconds.
        view.every(std::chrono::seconds(1), [this] { view_->refresh("indexes-header"); });

        app::AppContext& app = view.app();
        // The subscription is kept in `widget_`, a member, so it stays for the page's life; a
        // change in the probe re-renders only the chart card, which decides between the vendor
        // frame and the page's own chart.
        widget_ = app.chart_widget.on_change([this] { view_->refresh("indexes-chart"); });
        app.chart_widget.check();
    }

    Html render(app::View& view) override {
        return el("div", {{"class", "page indexes"}, {"data-testid", "indexes-page"}},
                  view.render_panel("indexes-header", {.class_name = "panel idx-page__header"}),
                  view.render_panel("indexes-body", {.class_name = "panel idx-page__body"}));
    }

    std::string title() const override { return "Global Indexes - Zorvane"; }

    void on_action(app::View& view, std::string_view name, const app::Form& form) override {
        if (name == index_actions::select) {
            // An absent, empty or longer-than-20-character symbol is ignored, with nothing
            // refreshed. Only the list, for its highlighted row, and the chart show the selection.
            if (auto symbol = net::field(form, "symbol"); symbol && !symbol->empty() && symbol->size() <= 20) {
                selected_ = *symbol;
                view.refresh("indexes-list");
                view.refresh("indexes-chart");
            }
        } else if (name == index_actions::refresh) {
            // Before the board loader exists, a refresh request does nothing.
            if (board_) board_->refresh();
        } else if (name == index_actions::toggle_left || name == index_actions::toggle_right) {
            (name == index_actions::toggle_left ? left_collapsed_ : right_collapsed_) ^= true;
            view.refresh("indexes-body");
        }
    }

private:
    // Releases the first-render hold of each card whose first answer is in.
    void settle() {
        // Entry i must name the loader whose hold sits in `holds_[i]`. A loader not yet made
        // counts as not ready, so its hold stays. Resetting a hold that is already released
        // changes nothing, so `settle` can run after every answer.
        const bool ready[] = {board_ && !board_->state().loading, breadth_ && !breadth_->state().loading,
                              calendar_ && !calendar_->state().loading, cross_ && !cross_->state().loading,
                              sectors_ && !sectors_->state().loading};
        for (std::size_t i = 0; i < holds_.size(); ++i)
            if (ready[i]) holds_[i].reset();
    }

    // The action URL is built from this view's id, so a posted action reaches this page instance.
    std::string action(std::string_view name) const { return app::view_action_url(view_->id(), name).str(); }

    const app::IndexData* data() const { return board_ ? board_->data() : nullptr; }
    // Skeletons show only while the board has no data and a load is under way; a board that still
    // holds data during a refetch keeps showing it. A missing board also counts as loading.
    bool loading() const { return !board_ || (!board_->data() && board_->state().loading); }

    // Demo whenever the board says so or the backend's market is the demo one.
    Source source() const {
        // Either flag marks the whole board as demo: data flagged `demo` by the board, or a demo
        // market in the header status.
        const bool demo =
            (data() && data()->demo) || view_->app().header_status.market_source() == app::MarketSource::demo;
        return demo ? Source::demo : Source::live;
    }

    // Used for the cards fed by raw JSON answers, where the demo mark sits in the answer itself
    // rather than in a typed field.
    Source loader_source(const boost::json::value& answer) const {
        return app::marked_demo(answer) || view_->app().header_status.market_source() == app::MarketSource::demo
                   ? Source::demo
                   : Source::live;
    }

    // The left side opens by default on narrow screens (`narrow_open`), while the right side
    // leaves that field at its default.
    Html body() {
        app::WorkspaceSide left{.title = "Indices",
                                .narrow_title = "Indices",
                                .toggle_url = action(index_actions::toggle_left),
                                .collapsed = left_collapsed_,
                                .content = el("div", {{"class", "idx-column"}},
                                              view_->render_panel("indexes-list", {.class_name = "panel"}),
                                              view_->render_panel("indexes-vix", {.class_name = "panel"}),
                                              view_->render_panel("indexes-movers", {.class_name = "panel"}),
                                              view_->render_panel("indexes-laggards", {.class_name = "panel"})),
                                .narrow_open = true};
        app::WorkspaceSide right{.title = "Advanced Analytics",
                                 .narrow_title = "Advanced Analytics",
                                 .toggle_url = action(index_actions::toggle_right),
                                 .collapsed = right_collapsed_,
                                 .content = el("div", {{"class", "idx-column"}},
                                               view_->render_panel("indexes-participation", {.class_name = "panel"}),
                                               view_->render_panel("indexes-pulse", {.class_name = "panel"}),
                                               view_->render_panel("indexes-cross", {.class_name = "panel"}))};
        // The centre has no collapse toggle; its heading shows only on narrow layouts, where the
        // sides stack.
        Html centre = el("div", {{"class", "idx-column"}, {"data-testid", "charts-analysis"}},
                         el("h2", {{"class", "workspace__side-title idx-narrow-only"}}, "Charts & Analysis"),
                         view_->render_panel("indexes-chart", {.class_name = "panel"}),
                         view_->render_panel("indexes-breadth", {.class_name = "panel"}),
                         view_->render_panel("indexes-sectors", {.class_name = "panel"}));
        return app::render_workspace(std::move(left), std::move(centre), std::move(right));
    }

    HeaderModel header() const {
        HeaderModel m;
        m.refresh_url = action(index_actions::refresh);
        m.source = source();
        // With no board loader yet, the header shows only the refresh button and the source;
        // `connected` and the age keep their defaults.
        if (!board_) return m;
        m.connected = board_->connected();
        m.loading = board_->state().loading;
        m.error = board_->state().error;
        // For example, a board updated at 1000 ms and a clock reading 4500 ms give an age of 3500
        // ms. With no update time, `age_ms` keeps its default.
        if (board_->state().updated_ms) m.age_ms = view_->clock().now_ms() - *board_->state().updated_ms;
        return m;
    }

    IndexListModel list() {
        IndexListModel m;
        m.select_url = action(index_actions::select);
        m.selected = selected_;
        m.source = source();
        m.loading = loading();
        if (const app::IndexData* d = data())
            for (const am::IndexQuote& q : d->indices) m.rows.push_back({q, sparkline(q)});
        return m;
    }

    std::vector<double> sparkline(const am::IndexQuote& q) {
        // The memo receives a generator lambda rather than numbers, so it draws random values from
        // the app's generator only when it needs them.
        return sparks_.points(q, [this] { return view_->app().random.uniform(); });
    }

    VixModel vix() const {
        VixModel m;
        m.loading = loading();
        m.source = source();
        if (const app::IndexData* d = data()) {
            m.price = d->vix_price;
            m.change_percent = d->vix_change_percent;
        }
        return m;
    }

    MoversModel movers() const {
        MoversModel m;
        m.loading = loading();
        m.source = source();
        m.select_url = action(index_actions::select);
        if (const app::IndexData* d = data()) {
            m.top = d->top_movers;
            m.laggards = d->laggards;
        }
        return m;
    }

    ChartModel chart() const {
        ChartModel m;
        m.loading = loading();
        m.source = source();
        if (const app::IndexData* d = data())
            if (const am::IndexQuote* q = am::selected_index(d->indices, selected_)) m.selected = *q;
        const app::ChartWidgetProbe& widget = view_->app().chart_widget;
        // The vendor's chart only for real prices; demo prices get our own chart of them.
        if (widget.usable() && m.source == Source::live)
            m.vendor = VendorFrame{widget_host(widget.settings().widget_page)};
        return m;
    }

    BreadthModel breadth() const {
        BreadthModel m;
        m.loading = loading();
        m.source = source();
        if (const app::IndexData* d = data()) {
            m.advancers = d->advancers;
            m.decliners = d->decliners;
            m.unchanged = d->unchanged;
        }
        return m;
    }

    SectorsModel sectors() const {
        namespace ov = analytics::overview;
        SectorsModel m;
        if (!sectors_) return m;
        const auto& s = sectors_->state();
        // Skeletons only while no sectors have arrived; during a refetch the old tiles stay.
        m.loading = s.loading && s.sectors.empty();
        m.flow = std::string(ov::sector_flow_label(ov::sector_flow(s.sectors).flow));
        // Same demo rule as `source()`, but the flag comes from the sector loader's state instead
        // of the board.
        m.source = s.demo || view_->app().header_status.market_source() == app::MarketSource::demo ? Source::demo
                                                                                                   : Source::live;
        for (const ov::SectorMetric& x : s.sectors)
            m.sectors.push_back({.sector = x.sector,
                                 .avg_change = x.avg_change,
                                 .leaders = x.leaders,
                                 .heat = ov::heat_band(x.avg_change),
                                 .icon = ov::sector_icon(x.sector)});
        return m;
    }

    LoaderCardModel participation() const {
        LoaderCardModel m;
        if (!breadth_) return m;
        const auto& s = breadth_->state();
        m.loading = s.loading;
        m.data = s.data;
        m.error = s.error;
        // The participation card takes its demo mark from the answer JSON, so a demo answer shows
        // the "Demo data" badge even on a live market.
        m.source = loader_source(s.data);
        return m;
    }

    PulseModel pulse() const {
        PulseModel m;
        m.now_ms = view_->clock().now_ms();
        if (!calendar_) return m;
        const auto& s = calendar_->state();
        // Data already in hand wins: it suppresses both the skeletons and the error, so a failed
        // refetch keeps showing the last events.
        m.card.loading = s.loading && s.data.is_null();
        m.card.data = s.data;
        m.card.error = s.data.is_null() ? s.error : std::nullopt;
        m.card.source = loader_source(s.data);
        return m;
    }

    CrossModel cross() const {
        CrossModel m;
        if (!cross_) return m;
        const auto& s = cross_->state();
        // As with the pulse, skeletons only while no data has arrived; the error is passed on as
        // is and the card decides what to show.
        m.loading = s.loading && !s.data;
        m.data = s.data;
        m.error = s.error;
        return m;
    }

    app::View* view_ = nullptr;
    // The selection starts at "SPY" and changes only through the select action.
    std::string selected_ = "SPY";
    bool left_collapsed_ = false;
    bool right_collapsed_ = false;
    am::SparklineMemo sparks_;
    // One hold per loader, in the order `settle()` checks them: board, breadth, calendar, cross,
    // sectors.
    std::array<std::shared_ptr<void>, 5> holds_;
    std::shared_ptr<app::IndexDataLoader> board_;
    std::shared_ptr<app::MacroSeriesLoader> breadth_;
    std::shared_ptr<app::EconomicCalendarLoader> calendar_;
    std::shared_ptr<app::CrossMarketLoader> cross_;
    std::shared_ptr<app::SectorMetricsLoader> sectors_;
    base::Subscription widget_;
};

}  // namespace

// The route match is not read; every visit builds a fresh page with default state.
std::unique_ptr<app::Page> make_indexes_page(const app::RouteMatch&) { return std::make_unique<IndexesPage>(); }

}  // namespace zv::pages::markets
