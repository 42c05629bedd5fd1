/*
 * Builds the market news page from two panels: movers from the high-impact headline loader and
 * intel from the stored-news loader, each rebuilt from a fresh model on every refresh. Each
 * loader's callback refreshes only its own panel, and each panel's first render stays held until
 * its loader is no longer loading. A one-minute timer re-renders the intel panel so ages stay
 * current, and actions either reload the headlines or switch the intel tab.
 */
#include "pages/markets/news_page.hpp"

#include "app/data/data_services.hpp"
#include "app/frame/header_status.hpp"
#include "app/markets/market_feeds.hpp"
#include "app/ui/document.hpp"
#include "base/clock.hpp"
#include "pages/markets/news_panels.hpp"

namespace zv::pages::markets {

using app::el;
using app::Html;
namespace am = analytics::markets;

namespace {

class NewsPage final : public app::Page {
public:
    void start(app::View& view) override {
        view_ = &view;
        // The renderers and the loaders' callbacks read this page, which lives as long as the view;
        // a loader not made yet renders as loading.
        view.panel("news-movers", [this] { return render_market_movers(movers()); });
        view.panel("news-intel", [this] { return render_news_intel(intel()); });
        // There is one hold per panel, so each can be dropped when its own loader finishes without
        // waiting on the other.
        movers_hold_ = view.hold_first_render();
        intel_hold_ = view.hold_first_render();
        headlines_ = app::use_high_impact_news(view, [this] {
            if (headlines_ && !headlines_->state().loading) movers_hold_.reset();
            view_->refresh("news-movers");
        });
        stored_ = app::use_stored_news(view, [this] {
            if (stored_ && !stored_->state().loading) intel_hold_.reset();
            view_->refresh("news-intel");
        });
        // Ages move on while the page is open.
        view.every(std::chrono::minutes(1), [this] { view_->refresh("news-intel"); });
    }

    Html render(app::View& view) override {
        return el("div", {{"class", "page news"}, {"data-testid", "news-page"}},
                  el("div", {{"class", "news-header"}}, el("h1", {{"class", "idx-header__title"}}, "Market News"),
                     el("p", {{"class", "muted"}}, "High-impact news and market movers")),
                  el("div", {{"class", "news-columns"}}, view.render_panel("news-movers", {.class_name = "panel"}),
                     view.render_panel("news-intel", {.class_name = "panel"})));
    }

    std::string title() const override { return "Market News - Zorvane"; }

    // A refresh reloads only the headlines; the stored-news loader is not asked to reload.
    void on_action(app::View& view, std::string_view name, const app::Form& form) override {
        if (name == news_actions::refresh) {
            if (headlines_) headlines_->refresh();
        } else if (name == news_actions::tab) {
            // A missing field is read as an empty string; an unrecognized tab leaves both the tab
            // and the panel untouched.
            if (const auto t = news_tab_of(net::field(form, "tab").value_or(""))) {
                tab_ = *t;
                view.refresh("news-intel");
            }
        }
    }

private:
    // This is the app-wide market source, so a demo backend marks the cards demo whatever the
    // loaders report.
    bool demo_backend() const { return view_->app().header_status.market_source() == app::MarketSource::demo; }

    MarketMoversModel movers() const {
        MarketMoversModel m;
        m.refresh_url = app::view_action_url(view_->id(), news_actions::refresh).str();
        // Until the loader exists, the model keeps its defaults apart from the refresh link.
        if (!headlines_) return m;
        const auto& s = headlines_->state();
        m.loading = s.loading;
        m.loaded = s.loaded;
        if (s.loaded_ms) m.loaded_iso = base::to_iso8601(base::WallTime(base::Millis(*s.loaded_ms)));
        m.headlines = s.headlines;
        // Movers show demo when either the loader's own state or the backend says demo.
        m.source = s.demo || demo_backend() ? Source::demo : Source::live;
        return m;
    }

    NewsIntelModel intel() const {
        NewsIntelModel m;
        m.tab = tab_;
        m.tab_url = app::view_action_url(view_->id(), news_actions::tab).str();
        m.now_ms = view_->clock().now_ms();
        // Unlike the movers, the intel badge follows only the backend setting.
        m.source = demo_backend() ? Source::demo : Source::live;
        if (!stored_) return m;
        m.loading = stored_->state().loading;
        m.rows = stored_->state().rows;
        return m;
    }

    app::View* view_ = nullptr;
    am::NewsTab tab_ = am::NewsTab::trending;
    std::shared_ptr<void> movers_hold_, intel_hold_;
    std::shared_ptr<app::HighImpactNewsLoader> headlines_;
    std::shared_ptr<app::StoredNewsLoader> stored_;
};

}  // namespace

// The route match is ignored, and each call builds a fresh page that starts on the trending tab.
std::unique_ptr<app::Page> make_news_page(const app::RouteMatch&) { return std::make_unique<NewsPage>(); }

}  // namespace zv::pages::markets
