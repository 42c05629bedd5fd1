/*
 * Serves the crypto page. A tab set kept in window storage chooses the current pair, and the
 * panels draw one pair's quote, chart, indicators, order book, heat map, coin facts, headlines and
 * bitcoin cards. start() registers every renderer and creates the bitcoin section, the news ticker
 * and the pair search. It then resolves the exchange endpoints, and on success start_market
 * creates the stream, candle and coin-facts loaders. Loader callbacks go through refresh_market,
 * candles_changed and search_changed. These throttle the pushes and refresh only the affected
 * panels. recompute rebuilds the indicator panels from the candle history and the chart price in
 * chart_ticker_. Every timer and loader is stopped by stop_all, from teardown or the destructor.
 */
#include "pages/crypto/crypto_page.hpp"

#include "analytics/panels/panels.hpp"
#include "app/chart_widget.hpp"
#include "app/crypto/loaders.hpp"
#include "app/crypto/market_stream.hpp"
#include "app/data/data_services.hpp"
#include "app/equities/breaking_news.hpp"
#include "app/frame/header_status.hpp"
#include "app/frame/layout.hpp"
#include "app/session/session_service.hpp"
#include "app/settings.hpp"
#include "app/ui/document.hpp"
#include "app/ui/window_state.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "pages/crypto/bitcoin_section.hpp"
#include "pages/crypto/crypto_panels.hpp"
#include "pages/equities/stock_panels.hpp"
#include "pages/equities/stocks_page.hpp"

#include <chrono>

namespace zv::pages::crypto {

using app::el;
using app::Html;
namespace ac = analytics::crypto;
namespace acr = app::crypto;

namespace {

// The headline ticker's automatic step, skipped while hovered, dormant or with fewer than two
// items.
constexpr auto news_rotation = std::chrono::seconds(5);
// The search list follows the realtime price rounds, at most once a second.
constexpr base::Millis search_push_interval{1000};
// A new price alone redraws the chart and the indicator panels at most this often.
constexpr base::Millis charts_interval{5000};

// A missing field is read as the empty string before parsing, so both a missing and a malformed
// index give no value.
std::optional<std::size_t> index_field(const app::Form& form, std::string_view name) {
    return base::parse_integer<std::size_t>(net::field(form, name).value_or(""));
}

class CryptoPage final : public app::Page {
public:
    // The route match is kept for start(), which reads its symbol query parameter.
    explicit CryptoPage(app::RouteMatch match) : match_(std::move(match)) {}

    // stop_all also runs from the view's teardown, so it may run twice.
    ~CryptoPage() override { stop_all(); }

    void start(app::View& view) override {
        view_ = &view;
        app::AppContext& app = view.app();
        // 1. The tab set, with the requested pair: the address's symbol or BTCUSDT. The page
        //    does not rewrite the address.
        bool read_error = false;
        // Stored tabs are parsed with new_id for any tab that needs an id; unreadable JSON only
        // logs, and the set still opens below.
        tabs_ = equities::TabSet::parse(crypto_tab_kind, view.window().get(crypto_tabs_key), new_id(), &read_error);
        if (read_error) log::warn("Failed to load crypto tabs from storage: unreadable JSON");
        // A symbol that read_pair rejects, or none, falls back to the tab kind's default pair.
        const std::string requested =
            read_pair(match_.query_param("symbol").value_or("")).value_or(std::string(crypto_tab_kind.default_symbol));
        tabs_.open_with_requested(requested);
        // Saved at once so the storage holds the requested tab even if the user never acts.
        save_tabs();
        // pair_ is taken from the tab set, not from requested, and every later change goes through
        // pair_changed.
        pair_ = tabs_.current_symbol();
        // Read once here; market_view also treats a missing stream or demo endpoints as demo.
        demo_ = app.header_status.market_source() == app::MarketSource::demo;

        // 2. Panels; the renderers read this page, which lives as long as the view. Sources
        //    not yet made read as loading.
        view.panel("crypto-search", [this] { return render_search_box(); });
        // Until pairs_ exists, the list renders empty and marked loading.
        view.panel("crypto-search-list", [this] {
            const std::vector<acr::SearchPair> all = pairs_ ? pairs_->pairs() : std::vector<acr::SearchPair>{};
            return render_search(all, !pairs_ || pairs_->loading(), demo_, action_url());
        });
        view.panel("crypto-tabs", [this] { return equities::render_tab_bar(tabs_, crypto_tab_bar, action_url()); });
        view.panel("crypto-quote", [this] { return render_quote(market_view()); });
        view.panel("crypto-coin", [this] { return render_coin_card(market_view(), coin_open(), action_url()); });
        view.panel("crypto-headlines", [this] {
            return equities::render_news_ticker(news_->items(), news_->loading(), "BTC", news_->shown(), now_seconds(),
                                                action_url());
        });
        view.panel("crypto-chart", [this] {
            const app::ChartWidgetProbe& widget = view_->app().chart_widget;
            std::optional<equities::VendorChart> vendor;
            // The vendor chart is offered only while the probe reports the widget usable; its
            // change subscription refreshes this panel.
            if (widget.usable()) vendor = equities::VendorChart{widget.settings().widget_page, widget.settings().support_host};
            const std::vector<analytics::Candle> none;
            MarketView v = market_view();
            // Drawn with the snapshotted chart price, not the live ticker, so quote updates alone
            // do not redraw the chart.
            v.ticker = chart_ticker_ ? &*chart_ticker_ : nullptr;
            return render_crypto_chart(v, candles_ ? candles_->candles() : none,
                                       !candles_ || candles_->loading(), vendor ? &*vendor : nullptr);
        });
        view.panel("crypto-y", [this] { return equities::render_y_panel(panels_.y, card()); });
        view.panel("crypto-x", [this] { return equities::render_x_panel(panels_.x, card()); });
        view.panel("crypto-z", [this] { return equities::render_z_panel(panels_.z, card()); });
        view.panel("crypto-e", [this] { return equities::render_e_panel(panels_.e, card()); });
        view.panel("crypto-book", [this] { return render_book_card(market_view()); });
        view.panel("crypto-heat", [this] { return render_heat_map(market_view()); });
        view.panel("crypto-body", [this, &view] { return render_body(view); });

        // 3. The bitcoin cards, the news ticker and the pair list.
        bitcoin_ = std::make_unique<BitcoinSection>([this] { return feed_view(); });
        // Registers the bitcoin panels and starts their loaders before the market exists; until
        // then their feed reads as disconnected and demo.
        bitcoin_->start(view);
        // The callback drops the headlines' first-render hold once loading ends, and refreshes the
        // ticker on each change.
        news_ = std::make_unique<app::equities::BreakingNews>(app.data.backend(), app.clock,
                                                              app::equities::NewsKind::crypto, [this] {
                                                                  if (!news_->loading()) news_hold_.reset();
                                                                  view_->refresh("crypto-headlines");
                                                              });
        start_news();
        // Each pair-list change goes through search_changed, which limits pushes to one a second.
        pairs_ = acr::PairSearch::create(app.data, [this] { search_changed(); });
        pairs_->start();

        // 4. The market: the exchange's endpoints first (the demo market's come from the backend
        //    once a run, then at once), then the stream, candles and coin facts. The first render
        //    waits a moment for each part's first answer, so the page comes filled.
        for (auto* hold : {&holds_.ticker, &holds_.book, &holds_.heat, &holds_.liquidations, &holds_.candles})
            *hold = view.hold_first_render();
        // On failure, the message becomes the panels' error through market_view, and no stream,
        // candles or facts are ever made.
        acr::resolve_endpoints(app.data, app.settings.market, view.guard([this](Result<acr::ExchangeEndpoints> e) {
            if (!e) {
                log::warn("[MasterStream] {}", e.error().message);
                endpoint_error_ = e.error().message;
                // Drops every market hold at once, so the first render does not wait for parts
                // that will never answer.
                holds_ = {};
                return refresh_market(acr::MarketChanges{.status = true});
            }
            // Every market loader is created only here, once the endpoints are known.
            start_market(*e);
        }));

        // Signing in or out changes the indicator inputs, the delayed notice in the body and the
        // quote and coin cards.
        subs_.push_back(app.session.on_change([this] {
            recompute(true);
            view_->refresh("crypto-body");
            refresh_market({.ticker = true, .book = true, .market = true, .status = true});
        }));
        subs_.push_back(app.chart_widget.on_change([this] { view_->refresh("crypto-chart"); }));
        // Asks the probe to check now; its answer arrives through the subscription above.
        app.chart_widget.check();
        // Leaving the page ends the stream, its timers and the channel at once.
        view.on_teardown([this] { stop_all(); });
    }

    // Only the header panels sit here; everything else is inside the crypto-body panel.
    Html render(app::View& view) override {
        return el("div", {{"class", "page stocks crypto"}, {"data-testid", "crypto-page"}},
                  el("div", {{"class", "panel stocks__header crypto__header"}},
                     el("div", {{"class", "stock-header"}},
                        view.render_panel("crypto-search", {.class_name = "panel crypto__search"}),
                        el("span", {{"class", "crypto__divider"}, {"aria-hidden", "true"}}),
                        view.render_panel("crypto-tabs", {.class_name = "panel crypto__tabs"}),
                        view.render_panel("crypto-quote", {.class_name = "panel crypto__quote"}))),
                  view.render_panel("crypto-body", {.class_name = "panel stocks__body"}));
    }

    // The pair's display name, e.g. for BTCUSDT whatever pair_name gives as display, followed by
    // the page and site name.
    std::string title() const override { return ac::pair_name(pair_).display + " - Crypto - Zorvane"; }

    // Tab and pair actions fall through to the save, tab refresh and pair_changed at the end;
    // every other branch returns early.
    void on_action(app::View& view, std::string_view name, const app::Form& form) override {
        // The bitcoin cards' own actions: the chat's question, the sentiment refresh, the filters.
        if (bitcoin_ && bitcoin_->handle_action(name, form)) return;
        namespace actions = crypto_actions;
        // Tab actions name their tab by this id; a missing id reads as empty.
        const std::string id = net::field(form, "id").value_or("");
        if (name == actions::tab_activate)
            tabs_.set_active(id);
        else if (name == actions::tab_close)
            tabs_.close_tab(id);
        else if (name == actions::tab_new)
            tabs_.add_tab("ETHUSDT", new_id());
        else if (name == actions::tab_duplicate)
            tabs_.duplicate_tab(id, new_id());
        else if (name == actions::tab_close_others)
            tabs_.close_other_tabs(id);
        else if (name == actions::tab_close_right)
            tabs_.close_tabs_to_right(id);
        else if (name == actions::tab_reorder) {
            // A reorder needs both indices; if either is missing or unreadable, the tabs are kept
            // as they are.
            const auto from = index_field(form, "from"), to = index_field(form, "to");
            if (from && to) tabs_.reorder(*from, *to);
        } else if (name == actions::choose_pair) {
            // Choosing a pair in the search replaces the active tab's pair.
            const auto pair = read_pair(net::field(form, "symbol").value_or(""));
            // An unreadable symbol changes nothing and skips the save and refresh.
            if (!pair) return;
            tabs_.update_current_symbol(*pair);
        } else if (name == actions::toggle_card) {
            // Stores the new open state: with no stored value the card is open, the first toggle
            // stores "false" and closes it, and the next stores "true" and opens it.
            view.window().set(equities::collapsed_key(coin_card_id()), coin_open() ? "false" : "true");
            view.refresh("crypto-coin");
            return;
        } else if (name == actions::toggle_left || name == actions::toggle_right) {
            (name == actions::toggle_left ? left_collapsed_ : right_collapsed_) ^= true;
            view.refresh("crypto-body");
            return;
        } else if (name == actions::news_hover) {
            // Only "1" counts as hovered; while hovered the rotation timer skips its step.
            news_hovered_ = net::field(form, "hovered").value_or("") == "1";
            return;
        } else if (name == actions::news_next || name == actions::news_prev || name == actions::news_show) {
            if (name == actions::news_next)
                news_->next();
            else if (name == actions::news_prev)
                news_->previous();
            else
                news_->show(index_field(form, "index").value_or(0));
            // Only the headlines change; the tabs and pair stay as they are.
            view.refresh("crypto-headlines");
            return;
        } else {
            // Unknown actions are ignored, not saved.
            return;
        }
        save_tabs();
        view.refresh("crypto-tabs");
        // Does nothing more if the active tab's pair is unchanged.
        pair_changed();
    }

private:
    // --- state read by the renderers ---

    MarketView market_view() const {
        // Built fresh for each render from the page and the stream as they are now.
        MarketView v;
        v.pair = pair_;
        v.names = ac::pair_name(pair_);
        // Demo while the stream is missing, which covers both the time before the endpoints arrive
        // and a failure to get them.
        v.demo = demo_ || !stream_ || stream_->endpoints().demo;
        v.signed_in = signed_in();
        if (stream_) {
            v.connected = stream_->connected();
            v.loading = stream_->loading();
            v.spot_only = stream_->spot_only();
            v.error = stream_->error();
            // Pointers into the stream's current state, read within this render.
            v.ticker = stream_->ticker() ? &*stream_->ticker() : nullptr;
            v.book = stream_->book() ? &*stream_->book() : nullptr;
            v.market = stream_->market();
        } else {
            // Before the stream exists, the error is the endpoint failure, or none while
            // resolving.
            v.error = endpoint_error_;
        }
        v.facts = facts_ && facts_->facts() ? &*facts_->facts() : nullptr;
        // The render time, from the view's clock in milliseconds.
        v.rendered_ms = view_->clock().now_ms();
        return v;
    }

    MarketFeedView feed_view() const {
        // Without a stream: disconnected, no ticker, no liquidations, an empty REST base, and
        // demo.
        return {.pair = pair_,
                .base = ac::pair_name(pair_).base,
                .signed_in = signed_in(),
                .connected = stream_ && stream_->connected(),
                .has_ticker = stream_ && stream_->ticker().has_value(),
                .liquidations = stream_ ? stream_->liquidations() : nullptr,
                .exchange_rest = stream_ ? stream_->endpoints().rest : std::string(),
                .demo_exchange = !stream_ || stream_->endpoints().demo};
    }

    // Builds a whole market_view only for its demo flag.
    equities::CardContext card() const {
        return {.symbol = ac::pair_name(pair_).base, .demo = market_view().demo, .signed_in = signed_in(), .updated = updated_};
    }

    bool signed_in() const { return view_->app().session.is_authenticated(); }
    std::string coin_card_id() const { return "crypto-info-" + ac::pair_name(pair_).base; }
    // Open unless the stored value is exactly "false".
    bool coin_open() const { return view_->window().get(equities::collapsed_key(coin_card_id())).value_or("true") != "false"; }

    std::chrono::sys_seconds now_seconds() const {
        // The clock's time as millisecond system time, floored to whole seconds for the news ages
        // and the panels.
        return std::chrono::floor<std::chrono::seconds>(
            std::chrono::sys_time<base::Millis>(view_->clock().now().time_since_epoch()));
    }

    equities::ActionUrl action_url() const {
        // Captures the view id by value, so the returned function does not read view_.
        return [id = view_->id()](std::string_view action) { return app::view_action_url(id, action).str(); };
    }

    // Tab ids are made from the prefix, the clock's milliseconds and the app's random source.
    std::string new_id() { return equities::new_tab_id("crypto-tab-", view_->clock().now_ms(), view_->app().random); }

    void save_tabs() { view_->window().set(crypto_tabs_key, tabs_.to_json()); }

    // While the data activity is dormant, the news ticker neither rotates nor reloads.
    bool dormant() const { return view_->app().data.activity().is_dormant(); }

    Html render_search_box() const {
        // The field is its own panel, never pushed, so typing is never disturbed; the list
        // beside it follows the prices. Keys and filtering live in the page script.
        return el("div",
                  {{"class", "crypto-search"}, {"data-crypto-search", "1"}, {"data-testid", "crypto-search"}},
                  el("input", {{"type", "text"},
                               {"class", "input mono crypto-search__input"},
                               {"placeholder", "Search crypto pairs..."},
                               {"aria-label", "Search crypto pairs"},
                               {"role", "combobox"},
                               {"aria-expanded", "false"},
                               {"aria-controls", "crypto-search-options"},
                               {"aria-autocomplete", "list"},
                               {"autocomplete", "off"},
                               {"spellcheck", "false"},
                               {"data-testid", "crypto-search-input"}}),
                  view_->render_panel("crypto-search-list", {.class_name = "panel crypto-search__popup"}));
    }

    // The cycle and treasuries panels are placed only for a BTC base, matching their empty renders
    // for other bases.
    Html render_body(app::View& view) {
        const bool btc = ac::pair_name(pair_).base == "BTC";
        auto bitcoin = [&](std::string_view name) { return view.render_panel(std::string(name), {.class_name = "panel"}); };
        // Signed-out readers see the delayed-data notice above the centre column.
        Html notice = signed_in() ? Html() : app::render_delayed_notice();
        Html centre = notice + view.render_panel("crypto-headlines", {.class_name = "panel"}) +
                      view.render_panel("crypto-chart", {.class_name = "panel"}) +
                      el("div", {{"class", "grid grid--2 stocks__pair"}}, view.render_panel("crypto-y"),
                         view.render_panel("crypto-x")) +
                      el("div", {{"class", "grid grid--2 stocks__pair"}}, view.render_panel("crypto-e"),
                         view.render_panel("crypto-z")) +
                      view.render_panel("crypto-book", {.class_name = "panel"}) + bitcoin(bitcoin_panels::liquidations) +
                      (btc ? bitcoin(bitcoin_panels::cycle) : Html());
        Html right = bitcoin(bitcoin_panels::chat) + view.render_panel("crypto-heat", {.class_name = "panel"}) +
                     bitcoin(bitcoin_panels::news) + (btc ? bitcoin(bitcoin_panels::treasuries) : Html());
        // Left column: coin card and sentiment; centre: headlines, chart, indicators, book,
        // liquidations and cycle; right: chat, heat map, news and treasuries.
        return app::render_workspace(
            {.title = "Info",
             .narrow_title = "Crypto Info",
             .toggle_url = app::view_action_url(view.id(), crypto_actions::toggle_left).str(),
             .collapsed = left_collapsed_,
             .content = view.render_panel("crypto-coin", {.class_name = "panel"}) + bitcoin(bitcoin_panels::sentiment)},
            std::move(centre),
            {.title = "Insights",
             .narrow_title = "Insights & Analysis",
             .toggle_url = app::view_action_url(view.id(), crypto_actions::toggle_right).str(),
             .collapsed = right_collapsed_,
             .content = std::move(right)});
    }

    // --- loaders ---

    void start_market(const acr::ExchangeEndpoints& endpoints) {
        // Runs once, from the endpoints callback.
        app::DataServices& data = view_->app().data;
        // The loaders' callbacks are members of this page and end with it.
        stream_ = acr::MarketStream::create(data, endpoints, {.on_change = [this](const acr::MarketChanges& c) {
                                                                  release_holds();
                                                                  refresh_market(c);
                                                              }});
        candles_ = acr::CandleLoader::create(data, endpoints, [this] { candles_changed(); });
        facts_ = acr::CoinFactsLoader::create(data, endpoints, [this] { view_->refresh("crypto-coin"); });
        // The candles first: the stream may announce its first answers from inside start().
        candles_->load(pair_);
        // Facts are loaded by base, not by pair.
        facts_->load(ac::pair_name(pair_).base);
        stream_->start(pair_);
        // Catches the answers that arrived during start(), before the stream's callback could act
        // on them.
        release_holds();
        // The first chart price is whatever ticker the stream already has, possibly none.
        take_chart_price();
        recompute(true);
        view_->refresh("crypto-body");
        // Pushes every market panel once, now that the stream exists.
        refresh_market({.ticker = true, .book = true, .market = true, .status = true});
    }

    // Cancelling the timers keeps their callbacks, which read this page, from running after
    // teardown.
    void stop_all() {
        if (stream_) stream_->stop();
        if (facts_) facts_->stop();
        if (pairs_) pairs_->stop();
        news_rotation_.cancel();
        news_reload_.cancel();
        search_timer_.cancel();
        charts_timer_.cancel();
    }

    // Resets the hover state and loads the BTC headlines; the hold is taken only if the load is
    // still pending.
    void start_news() {
        news_hovered_ = false;
        news_->load("BTC");
        if (news_->loading()) news_hold_ = view_->hold_first_render();
        news_rotation_ = view_->clock().call_every(news_rotation, [this] {
            // Fewer than two headlines leave nothing to rotate to.
            if (news_hovered_ || dormant() || news_->items().size() < 2) return;
            news_->next();
            view_->refresh("crypto-headlines");
        });
        // The reload period depends on the news kind; dormant ticks skip the load.
        news_reload_ = view_->clock().call_every(reload_period(news_->kind()), [this] {
            if (!dormant()) news_->load("BTC");
        });
    }

    // The active tab's pair changed (a tab action or the search): the stream, candles, coin
    // facts and the four panels follow it.
    void pair_changed() {
        // The active tab decides the pair, so the tab actions and the search both land here.
        const std::string pair = tabs_.current_symbol();
        // Nothing moves if the pair is the same, e.g. when activating another tab on the same
        // pair.
        if (pair == pair_) return;
        const std::string old_base = ac::pair_name(pair_).base;
        pair_ = pair;
        if (stream_) stream_->set_pair(pair_);
        if (candles_) candles_->load(pair_);
        // Facts are per base, so BTCUSDT to BTCUSDC keeps them.
        if (facts_ && ac::pair_name(pair_).base != old_base) facts_->load(ac::pair_name(pair_).base);
        take_chart_price();
        recompute(true);
        // The section resets its chat and shows or hides the BTC-only cards.
        if (bitcoin_) bitcoin_->pair_changed();
        view_->refresh("crypto-body");
        // The quote, book, heat map and bitcoin cards redraw for the new pair.
        refresh_market({.ticker = true, .book = true, .market = true, .status = true});
    }

    void search_changed() {
        // At most one push of the list a second.
        if (search_timer_.active()) return;
        // If last pushed at 10'000 ms and now is 10'400 ms, the wait is 600 ms; the -1'000'000
        // start makes the first wait negative, so it pushes at once.
        const base::Millis wait = last_search_push_ + search_push_interval - view_->clock().steady();
        if (wait <= base::Millis(0)) {
            last_search_push_ = view_->clock().steady();
            return view_->refresh("crypto-search-list");
        }
        // One timer at a time; changes arriving while it waits go out with its push.
        search_timer_ = view_->clock().call_after(wait, [this] {
            last_search_push_ = view_->clock().steady();
            view_->refresh("crypto-search-list");
        });
    }

    // New candles redraw the chart and indicators at once, with no throttle.
    void candles_changed() {
        release_holds();
        // The chart is drawn anew: with the newest price.
        take_chart_price();
        // A full rebuild, since the candle history itself changed.
        recompute(true);
        for (std::string_view p : {"crypto-chart", "crypto-y", "crypto-x", "crypto-z", "crypto-e"}) view_->refresh(p);
    }

    // The market stream's announcements (at most ten a second): each panel that shows the
    // changed parts is pushed once.
    void refresh_market(const acr::MarketChanges& c) {
        if (c.ticker || c.status) {
            view_->refresh("crypto-quote");
            view_->refresh("crypto-coin");
            // The chart and the four indicator panels redraw their charts in the page: a new
            // price reaches them at most every 5 s, so the book's pushes never queue behind
            // their drawing. A change of status reaches their badges at once, with the price
            // they already show (so the charts' options stay the same and nothing is drawn
            // again), or with the first price when they have none.
            if (c.status) {
                // With no chart price yet, a status change takes the first ticker so the panels
                // have something to show.
                if (!chart_ticker_ && stream_ && stream_->ticker()) take_chart_price();
                // No rebuild: the price and the signed-in state only refresh the live inputs.
                recompute(false);
                for (std::string_view p : {"crypto-chart", "crypto-y", "crypto-x", "crypto-z", "crypto-e"})
                    view_->refresh(p);
            }
            // If the charts were last drawn at 20'000 ms and now is 22'000 ms, the wait is 3'000
            // ms; later ticks in that span are covered by the pending timer.
            if (c.ticker && !charts_timer_.active()) {
                const base::Millis wait = last_charts_ + charts_interval - view_->clock().steady();
                if (wait <= base::Millis(0))
                    refresh_charts();
                else
                    charts_timer_ = view_->clock().call_after(wait, [this] { refresh_charts(); });
            }
        }
        // A status change refreshes every market panel, since each shows the connection state.
        if (c.book || c.status) view_->refresh("crypto-book");
        if (c.market || c.status) view_->refresh("crypto-heat");
        // The bitcoin section refreshes only its liquidations card for these changes.
        if ((c.liquidations || c.status || c.ticker) && bitcoin_) bitcoin_->market_changed();
    }

    void refresh_charts() {
        // Cancels a pending timer too, in case the draw came straight from refresh_market.
        charts_timer_.cancel();
        last_charts_ = view_->clock().steady();
        take_chart_price();
        recompute(false);
        for (std::string_view p : {"crypto-chart", "crypto-y", "crypto-x", "crypto-z", "crypto-e"}) view_->refresh(p);
    }

    // The price the chart and the indicator panels are drawn with: the newest, taken when
    // they are to be drawn anew.
    void take_chart_price() { chart_ticker_ = stream_ ? stream_->ticker() : std::nullopt; }

    // Lets go of each hold of the first render whose part has its first answer (or failed).
    void release_holds() {
        // Without a stream, the holds stay; the endpoint failure path clears them itself.
        if (!stream_) return;
        const bool failed = stream_->error().has_value();
        // A failure releases the stream's holds too, so the first render never waits on an error.
        if (stream_->ticker() || failed || !stream_->loading()) holds_.ticker.reset();
        if (stream_->book() || failed) holds_.book.reset();
        if (!stream_->market().empty() || failed) holds_.heat.reset();
        // Released when the liquidation load ends, even with no data.
        if (!stream_->liquidations_loading()) holds_.liquidations.reset();
        // Candles count as answered once loading ends, with or without data.
        if (candles_ && !candles_->loading()) holds_.candles.reset();
    }

    void recompute(bool rebuild) {
        // Version 0 without a loader; the field's all-ones start makes the first comparison
        // differ, so the first call builds.
        const std::uint64_t version = candles_ ? candles_->version() : 0;
        if (rebuild || version != candles_version_) {
            candles_version_ = version;
            state_ = analytics::PanelState::build(candles_ ? std::span<const analytics::Candle>(candles_->candles())
                                                           : std::span<const analytics::Candle>());
            // The build time shown on the indicator cards, in whole seconds.
            updated_ = std::chrono::floor<std::chrono::seconds>(view_->clock().now());
        }
        // The indicators use the snapshotted chart price, not the stream's latest.
        const std::optional<double> price = chart_ticker_ ? std::optional<double>(chart_ticker_->price) : std::nullopt;
        const analytics::LiveInputs inputs{
            .price = price,
            .viewer = {.signed_in = signed_in(), .quote_live = stream_ && stream_->connected()},
            .symbol = ac::pair_name(pair_).base};
        // Panels are recomputed on every call, even when the history was not rebuilt.
        panels_ = analytics::compute_panels(state_, inputs, now_seconds());
    }

    app::RouteMatch match_;
    app::View* view_ = nullptr;
    equities::TabSet tabs_;
    std::string pair_;
    bool demo_ = true;
    // Set only when resolving the endpoints fails.
    std::optional<std::string> endpoint_error_;
    std::shared_ptr<acr::MarketStream> stream_;
    std::shared_ptr<acr::CandleLoader> candles_;
    std::shared_ptr<acr::CoinFactsLoader> facts_;
    std::shared_ptr<acr::PairSearch> pairs_;
    std::unique_ptr<BitcoinSection> bitcoin_;
    std::unique_ptr<app::equities::BreakingNews> news_;
    // Held only while the first headlines load.
    std::shared_ptr<void> news_hold_;
    // Holds of the first render, each let go when its part of the market has its first answer.
    struct MarketHolds {
        // Taken in start(), dropped one by one in release_holds, or all at once on an endpoint
        // failure.
        std::shared_ptr<void> ticker, book, heat, liquidations, candles;
    } holds_;
    /// The ticker the chart and the indicator panels were last drawn with.
    std::optional<acr::Ticker> chart_ticker_;
    std::vector<base::Subscription> subs_;
    // All ones so that no real version matches at first.
    std::uint64_t candles_version_ = ~std::uint64_t{0};
    analytics::PanelState state_;
    analytics::Panels panels_;
    std::optional<base::WallTime> updated_;
    bool left_collapsed_ = false;
    bool right_collapsed_ = false;
    bool news_hovered_ = false;
    base::Timer news_rotation_;
    base::Timer news_reload_;
    base::Timer search_timer_;
    // Far in the past so the first list push is never delayed.
    base::Millis last_search_push_{-1'000'000};
    base::Timer charts_timer_;
    // Far in the past so the first price draws the charts at once.
    base::Millis last_charts_{-1'000'000};
};

}  // namespace

// Each call makes a new page for one route match.
std::unique_ptr<app::Page> make_crypto_page(const app::RouteMatch& match) {
    return std::make_unique<CryptoPage>(match);
}

}  // namespace zv::pages::crypto
