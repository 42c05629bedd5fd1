/*
 * Builds the daily brief page and its "Today's Regime" panel. The page's start wires seven panels
 * to render functions, creates the loaders and the trade journal whose callbacks refresh their
 * panel, and holds the first render until six sources have answered; settle releases each hold as
 * its source finishes. Each panel's model is rebuilt from the loaders' current state on every
 * render, and a loader that does not exist yet counts as still loading. Local times and
 * yesterday's trades use the machine's time zone, or UTC when it has none.
 */
#include "pages/overview/daily_brief.hpp"

#include "app/data/insider_feed.hpp"
#include "app/journal/trade_journal.hpp"
#include "app/macro/regime_readings.hpp"
#include "app/macro/regime_view.hpp"
#include "app/overview/hot_stocks.hpp"
#include "app/overview/lesson_inputs.hpp"
#include "app/overview/market_structure.hpp"
#include "app/overview/news_narrative.hpp"
#include "app/overview/sector_metrics.hpp"
#include "app/ui/document.hpp"
#include "base/format.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "pages/overview/market_panels.hpp"
#include "pages/overview/trading_day_panels.hpp"

#include <boost/json.hpp>
#include <date/tz.h>
#include <fmt/format.h>

#include <array>
#include <cmath>

namespace zv::pages::overview {

using app::el;
using app::Html;
namespace am = analytics::macro;
namespace json = boost::json;

namespace {

// Rounds halves upward rather than away from zero: 2.5 gives 3, 2.4 gives 2, and -2.5 gives -2
// because floor(-2.0) is -2.
long long rounded(double v) { return static_cast<long long>(std::floor(v + 0.5)); }

using app::regime_tone;
using app::signal_icon;
using app::status_arrow;
using app::status_tone;

// Picks the icon name for a regime. Range-bound, neutral-selective and any value the switch does
// not list all fall through to the flat "minus" icon.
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

// Shows where the regime figures came from, labelled "Live" for live data, in the regime box's
// header.
Html source_marker(app::FigureSource s) { return app::figure_source_badge(s, "Live", "regime-source"); }

// The bar: green at 70 % and above, amber at 50 to 69 %, red below.
std::string_view bar_tone(double pct) {
    // The checks run in order, so the first threshold that passes wins: 69.9 is amber, and 49.99
    // is red.
    if (pct >= 70) return "green";
    if (pct >= 50) return "amber";
    return "red";
}

// One tile per "matters now" signal. Its tooltip joins the description and the meaning on two
// lines. The entry animation is staggered by 50 ms per position, so the fourth tile (index 3)
// starts after 150 ms. The value is the signal's arrow plus its value rounded by rounded().
Html now_tile(const am::Signal& s, std::size_t index) {
    const std::string tone(status_tone(s.status));
    return el("div",
              {{"class", "brief-tile"},
               {"title", s.description + "\n" + std::string(s.meaning)},
               {"style", fmt::format("animation-delay: {}ms", 50 * index)},
               {"data-signal", s.name}},
              el("div", {{"class", "row"}}, app::toned_icon(signal_icon(s.id), tone),
                 el("span", {{"class", "brief-tile__name"}}, s.name)),
              el("div", {{"class", "brief-tile__value mono tone--" + tone}},
                 std::string(status_arrow(s.status)) + " " + std::to_string(rounded(s.value))));
}

}  // namespace

// While loading it returns only a skeleton marked aria-busy, and the reading is not touched.
// Otherwise it builds four boxes: regime, alignment, now and later/ignored. The first column holds
// the regime and alignment boxes, the second holds the rest.
Html render_regime_panel(const RegimeModel& m) {
    if (m.loading)
        return el("section", {{"class", "card brief-regime"}, {"data-testid", "regime-panel"}, {"aria-busy", "true"}},
                  el("div", {{"class", "card__body brief-loading"}}, el("div", {{"class", "skeleton brief-skeleton"}}),
                     el("div", {{"class", "skeleton brief-skeleton brief-skeleton--wide"}})));
    const am::RegimeReading& r = m.reading;
    const std::string tone(regime_tone(r.regime));
    // One percentage drives the bar width (one decimal), the meter's rounded aria value and the
    // highlighted word. The word bands (below 40 Conflicted, 40 to 69 Mixed, 70 and up Aligned)
    // differ from bar_tone's 50/70 cut. So at 45 the bar is red while "Mixed" is lit.
    const double pct = r.alignment_percentage;

    Html regime_box =
        el("div", {{"class", "macro-box"}},
           el("div", {{"class", "row row--between"}},
              el("div", {{"class", "row"}}, app::toned_icon(regime_icon(r.regime), tone),
                 el("span", {{"class", "muted"}}, "Today's Regime")),
              source_marker(m.source)),
           el("div", {{"class", "brief-regime__name tone--" + tone}, {"data-testid", "regime-name"}}, r.regime_name),
           el("p", {{"class", "muted"}, {"data-testid", "regime-description"}}, r.regime_description));

    Html alignment_box =
        el("div", {{"class", "macro-box"}},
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

    // matters_now, matters_later and ignore hold indices into r.signals, read with unchecked [],
    // so each index must be below signals.size(). A tile's position in matters_now, not its signal
    // index, sets its animation delay.
    std::vector<Html> tiles, later, ignored;
    for (std::size_t i = 0; i < r.matters_now.size(); ++i) tiles.push_back(now_tile(r.signals[r.matters_now[i]], i));
    for (auto i : r.matters_later)
        later.push_back(
            el("span", {{"class", "badge badge--amber"}, {"title", r.signals[i].meaning}}, r.signals[i].name));
    for (auto i : r.ignore)
        ignored.push_back(
            el("span", {{"class", "badge badge--neutral"}, {"title", r.signals[i].meaning}}, r.signals[i].name));
    // The badge counts the tiles shown, which is the number of indices in matters_now.
    const std::size_t now_count = r.matters_now.size();
    Html now_box =
        el("div", {{"class", "macro-box"}, {"data-testid", "regime-now"}},
           el("div", {{"class", "row row--between"}}, el("span", {{"class", "brief-heading"}}, "What Matters Now"),
              el("span", {{"class", "badge badge--teal"}}, std::to_string(now_count) + " signals")),
           el("div", {{"class", "brief-tiles"}}, app::join(tiles)));
    // An empty "later" list shows "All signals active" and an empty ignore list shows a "none"
    // line, so neither column ever renders blank.
    Html later_row =
        el("div", {{"class", "grid grid--2 brief-later"}},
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

namespace aj = analytics::journal;
namespace ao = analytics::overview;

// The machine's zone for local days and times; UTC when it has none.
aj::UtcOffset machine_zone() {
    // date::current_zone throws when the machine's zone cannot be found. That failure is logged
    // and leads to the UTC offset rather than stopping the page.
    const date::time_zone* zone = nullptr;
    try {
        zone = date::current_zone();
    } catch (const std::exception& e) {
        log::warn("[DailyBrief] No local time zone ({}); times are shown in UTC", e.what());
    }
    if (!zone) return aj::utc_zone();
    // The offset is looked up at each instant, so dates on either side of a daylight-saving change
    // each get their own offset. The time is floored to whole seconds because get_info takes a
    // seconds-precision time point.
    return [zone](aj::Instant t) {
        const auto info = zone->get_info(std::chrono::floor<std::chrono::seconds>(t));
        return std::chrono::duration_cast<std::chrono::minutes>(info.offset);
    };
}

// Reuses the wall time's duration since the epoch unchanged, so both clocks must count from the
// same epoch.
aj::Instant instant_of(base::WallTime t) { return aj::Instant(t.time_since_epoch()); }

// "HH:MM" (or "2026-03-10" with `date`) of an ISO time in the zone; "" when unreadable.
std::string local_text(const std::string& iso, const aj::UtcOffset& zone, bool date_only) {
    // An unparsable timestamp yields "". Callers store it as-is, so the panel shows an empty date
    // or time.
    const auto t = base::parse_iso8601(iso);
    if (!t) return {};
    const auto at = instant_of(*t);
    // Adding the zone's offset before formatting makes date::format, which formats a sys_time as
    // UTC, print the local wall clock. For example, 14:30Z at +60 minutes prints 15:30.
    const auto local = std::chrono::floor<std::chrono::seconds>(at + zone(at));
    return date::format(date_only ? "%F" : "%H:%M", local);
}

// Owns the brief's loaders, the journal and the render holds. It maps each loader's state into a
// panel model whenever that panel renders.
class DailyBriefPage final : public app::Page {
public:
    // view_ and zone_ are set first because the panel lambdas and loader callbacks that follow
    // read them, and a loader may call back before start returns.
    void start(app::View& view) override {
        view_ = &view;
        app::AppContext& app = view.app();
        zone_ = machine_zone();
        // The renderers and the loaders' callbacks read this page, which lives as long as the
        // view. A loader may answer at once (from the cache) while the others are still being
        // made, so each renderer treats a missing source as loading.
        view.panel("home-regime", [this] { return render_regime_panel(regime()); });
        view.panel("home-pre-market", [this] { return render_pre_market(pre_market()); });
        view.panel("home-sectors", [this] { return render_sector_rotation(sectors()); });
        view.panel("home-hot-stocks", [this] { return render_hot_stocks(hot_stocks()); });
        view.panel("home-insiders", [this] { return render_insider_trades(insiders()); });
        view.panel("home-lessons", [this] { return render_lessons(lessons()); });
        view.panel("home-news", [this] { return render_news_narrative(news()); });
        // The regime readings and lesson inputs only refresh their panels. They take no part in
        // settle because no hold waits on them.
        readings_ = app::use_regime_readings(view, [this] { view_->refresh("home-regime"); });
        structure_ = app::use_market_structure(view, "SPY", [this] {
            view_->refresh("home-pre-market");
            settle();
        });
        sectors_ = app::use_sector_metrics(view, [this] {
            view_->refresh("home-sectors");
            settle();
        });
        hot_ = app::use_hot_stocks(view, [this] {
            view_->refresh("home-hot-stocks");
            settle();
        });
        insiders_ = app::use_global_insider_feed(view, {.limit = 50}, [this] {
            view_->refresh("home-insiders");
            settle();
        });
        lesson_inputs_ = app::use_lesson_inputs(view, [this] { view_->refresh("home-lessons"); });
        news_ = app::use_news_narrative(view, [this] {
            view_->refresh("home-news");
            settle();
        });
        // The store is this page's and goes with it; its callback reads this page.
        journal_ = std::make_unique<app::journal::TradeJournal>(app.data, app.session, [this] {
            view_->refresh("home-lessons");
            settle();
        });
        // The first page waits a moment for the panels' first answers rather than show skeletons.
        for (auto& h : holds_) h = view.hold_first_render();
        settle();
    }

    // The regime panel spans the top. Below it, the left column holds pre-market, sectors and hot
    // stocks, and the right column holds insiders, lessons and news.
    Html render(app::View& view) override {
        return el("div", {{"class", "page brief"}, {"data-testid", "daily-brief"}},
                  view.render_panel("home-regime", {.class_name = "panel"}),
                  el("div", {{"class", "brief__columns"}},
                     el("div", {{"class", "brief__column"}, {"data-testid", "brief-left"}},
                        view.render_panel("home-pre-market", {.class_name = "panel"}),
                        view.render_panel("home-sectors", {.class_name = "panel"}),
                        view.render_panel("home-hot-stocks", {.class_name = "panel"})),
                     el("div", {{"class", "brief__column"}, {"data-testid", "brief-right"}},
                        view.render_panel("home-insiders", {.class_name = "panel"}),
                        view.render_panel("home-lessons", {.class_name = "panel"}),
                        view.render_panel("home-news", {.class_name = "panel"}))));
    }

    // Only "gainers" and "actives" are accepted as tabs. Any other value leaves the tab unchanged,
    // but the panel is still refreshed. The refresh actions do nothing when their loader is
    // missing, and unknown action names are ignored.
    void on_action(app::View& view, std::string_view name, const app::Form& form) override {
        if (name == market_actions::hot_tab) {
            const auto tab = net::field(form, "tab").value_or("");
            if (tab == "gainers" || tab == "actives") hot_tab_ = tab;
            view.refresh("home-hot-stocks");
        } else if (name == market_actions::hot_refresh) {
            if (hot_) hot_->refresh();
        } else if (name == market_actions::insider_refresh) {
            if (insiders_) insiders_->refresh();
        } else if (name == trading_day_actions::lessons_toggle) {
            lessons_open_ = !lessons_open_;
            view.refresh("home-lessons");
        }
    }

    std::string title() const override { return "Daily Brief - Zorvane"; }

private:
    // Releases the first-render hold of each panel whose first answer is in.
    void settle() {
        // The order here must match the order of holds_. A missing loader counts as not ready, so
        // its hold stays. News is ready only when both its loading and macro_loading flags have
        // cleared.
        const bool ready[] = {structure_ && !structure_->state().loading,
                              sectors_ && !sectors_->state().loading,
                              hot_ && !hot_->state().loading,
                              insiders_ && !insiders_->state().loading,
                              news_ && !news_->state().loading && !news_->state().macro_loading,
                              journal_ && !journal_->is_loading()};
        for (std::size_t i = 0; i < holds_.size(); ++i)
            if (ready[i]) holds_[i].reset();
    }

    // Builds this view's action address for a control, for example the hot-stocks tab switch.
    std::string action(std::string_view name) const { return app::view_action_url(view_->id(), name).str(); }

    // Returns the model still marked loading until the readings exist and have finished. Only then
    // is the regime computed from their inputs and the daily-brief texts.
    RegimeModel regime() const {
        RegimeModel m;
        if (!readings_ || readings_->loading()) return m;
        m.loading = false;
        m.reading = am::read_regime(readings_->inputs(), am::daily_brief_texts());
        m.source = readings_->source();
        return m;
    }

    PreMarketModel pre_market() const {
        PreMarketModel m;
        if (!structure_) return m;
        const auto& s = structure_->state();
        // Loading shows only before the first structure arrives. A later reload keeps showing the
        // previous structure.
        m.loading = s.loading && !s.structure;
        m.structure = s.structure;
        m.demo = s.demo;
        return m;
    }

    SectorRotationModel sectors() const {
        SectorRotationModel m;
        if (!sectors_) return m;
        const auto& s = sectors_->state();
        m.loading = s.loading && s.sectors.empty();
        m.sectors = s.sectors;
        m.is_live = s.is_live;
        m.connected = s.connected;
        m.demo = s.demo;
        m.error = s.error;
        // The sectors' date is shown date-only in the machine's zone. An empty last_updated leaves
        // data_date unset.
        if (!s.last_updated.empty()) m.data_date = local_text(s.last_updated, zone_, true);
        return m;
    }

    // The tab and the two URLs are filled before the null check, so the panel's controls carry
    // their targets even before the loader exists.
    HotStocksModel hot_stocks() const {
        HotStocksModel m;
        m.tab = hot_tab_;
        m.tab_url = action(market_actions::hot_tab);
        m.refresh_url = action(market_actions::hot_refresh);
        if (!hot_) return m;
        m.state = hot_->state();
        if (!m.state.timestamp.empty()) m.updated = local_text(m.state.timestamp, zone_, false);
        return m;
    }

    InsiderModel insiders() const {
        InsiderModel m;
        m.refresh_url = action(market_actions::insider_refresh);
        if (!insiders_) return m;
        const auto& s = insiders_->state();
        m.loading = s.loading;
        m.error = s.error;
        const auto now = instant_of(view_->clock().now());
        m.trades = read_insider_rows(s.data, now);
        // A missing "cached" field reads as false. "Updated …" appears only when "fetchedAt" is
        // present and parses, and its age is measured against the view's clock in words.
        m.cached = base::json_bool(s.data, "cached").value_or(false);
        if (auto at = base::json_text(s.data, "fetchedAt"))
            if (const auto t = base::parse_iso8601(*at))
                m.updated = "Updated " + format::age(*t, view_->clock().now(), {.style = format::AgeStyle::words});
        const json::value* answers[] = {&s.data};
        m.source = app::figure_source(answers, view_->app().header_status.market_source());
        return m;
    }

    LessonsModel lessons() const {
        LessonsModel m;
        m.open = lessons_open_;
        m.toggle_url = action(trading_day_actions::lessons_toggle);
        // Lessons wait for both the lesson inputs and the journal. The review covers yesterday's
        // trades, with days cut in the machine's zone.
        if (!lesson_inputs_ || !journal_ || lesson_inputs_->loading() || journal_->is_loading()) return m;
        m.loading = false;
        m.inputs = lesson_inputs_->inputs();
        m.source = lesson_inputs_->source();
        const auto now = instant_of(view_->clock().now());
        m.review = ao::review_trades(ao::yesterdays_trades(journal_->all_trades(), now, zone_));
        return m;
    }

    NewsModel news() const {
        NewsModel m;
        // The current instant and the zone offset at that instant are filled before the null
        // check, so they are set even when there is no loader.
        const auto now = instant_of(view_->clock().now());
        m.now = ao::NewsInstant(now.time_since_epoch());
        m.utc_offset = zone_(now);
        if (!news_) return m;
        const auto& s = news_->state();
        m.loading = s.loading;
        m.macro_loading = s.macro_loading;
        m.lists = s.lists;
        const auto market = view_->app().header_status.market_source();
        // The figures are marked demo when either the news loader reports demo data or the
        // header's market source is demo; otherwise they are live.
        m.source = s.demo || market == app::MarketSource::demo ? app::FigureSource::demo : app::FigureSource::live;
        return m;
    }

    app::View* view_ = nullptr;
    aj::UtcOffset zone_;
    std::string hot_tab_ = "gainers";
    bool lessons_open_ = false;
    std::shared_ptr<app::RegimeReadings> readings_;
    std::shared_ptr<app::MarketStructureLoader> structure_;
    std::shared_ptr<app::SectorMetricsLoader> sectors_;
    std::shared_ptr<app::HotStocksLoader> hot_;
    std::shared_ptr<app::GlobalInsiderFeed> insiders_;
    std::shared_ptr<app::LessonInputs> lesson_inputs_;
    std::shared_ptr<app::NewsNarrativeLoader> news_;
    std::unique_ptr<app::journal::TradeJournal> journal_;
    // One hold per panel that delays the first render, released in place by settle. An empty
    // pointer means that panel's hold is released or was never taken.
    std::array<std::shared_ptr<void>, 6> holds_;
};

}  // namespace

// The route match is not used, so every match gets a fresh page.
std::unique_ptr<app::Page> make_daily_brief_page(const app::RouteMatch&) { return std::make_unique<DailyBriefPage>(); }

}  // namespace zv::pages::overview
