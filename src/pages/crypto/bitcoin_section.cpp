/*
 * Puts the bitcoin cards on a view as panels and feeds each render from two sources: the page's
 * market snapshot, read through the `feed` callback, and the state of loaders kept in Impl.
 * start() must run first. It stores the view pointer that the other public calls check. It
 * registers five card renderers and builds the chat panel. It starts the sentiment and news
 * loaders, and for a BTC base the cycle and treasuries loaders too. Each loader comes with a hold
 * on the page's first render, dropped once that loader stops loading. pair_changed and
 * handle_action then refresh only the panels whose inputs changed.
 */
#include "pages/crypto/bitcoin_section.hpp"

#include "app/ai/chat_panel.hpp"
#include "app/context.hpp"
#include "app/crypto/bitcoin_cycle.hpp"
#include "app/crypto/bitcoin_feeds.hpp"
#include "app/frame/header_status.hpp"
#include "app/ui/document.hpp"
#include "app/ui/html.hpp"
#include "app/ui/view.hpp"
#include "base/clock.hpp"
#include "pages/crypto/bitcoin_cards.hpp"

#include <chrono>
#include <ctime>

namespace zv::pages::crypto {

namespace ac = analytics::crypto;
using app::Html;

namespace {

namespace actions {
// These names go into the action URLs built by action_url and are matched in handle_action after
// the chat has had its turn, so a chat action of the same name would hide them.
constexpr std::string_view sentiment_refresh = "crypto-sentiment-refresh";
constexpr std::string_view treasuries_filter = "crypto-treasuries-filter";
}  // namespace actions

// The hour of day on this computer's clock, which is the reader's.
std::optional<int> local_hour(std::int64_t ms) {
    // Whole seconds, truncated toward zero: 1'700'000'000'123 ms gives 1'700'000'000 s.
    // localtime_r then applies the process's time zone and fails with a null result, so the hour
    // is nullopt rather than a guess.
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    return tm.tm_hour;
}

}  // namespace

// Kept behind a pointer so the renderers' references to it stay put while the section lives; view
// stays null until start(), and every public call but market_changed checks it.
struct BitcoinSection::Impl {
    // Called on each render and on each btc() check, so the cards always read the page's current
    // pair and stream.
    std::function<MarketFeedView()> feed;
    app::View* view = nullptr;
    std::unique_ptr<app::ai::ChatPanel> chat;
    std::shared_ptr<app::MacroCycleLoader> cycle;
    std::shared_ptr<app::BtcSentimentLoader> sentiment;
    std::shared_ptr<app::BtcNewsLoader> news;
    std::shared_ptr<app::TreasuriesLoader> treasuries;
    // Holds of the page's first render, each let go when its card has its first answer.
    std::shared_ptr<void> cycle_hold, sentiment_hold, news_hold, treasuries_hold;
    // Set only by the treasuries filter action and kept across renders; empty strings let every
    // row through.
    std::string entity_filter;
    std::string type_filter;

    // Compares the exact upper-case base, so only the BTC pairs show the cycle and treasuries
    // cards.
    [[nodiscard]] bool btc() const { return feed().base == "BTC"; }
    [[nodiscard]] bool demo_backend() const {
        return view->app().header_status.market_source() == app::MarketSource::demo;
    }
    [[nodiscard]] std::string action_url(std::string_view action) const {
        return app::view_action_url(view->id(), action).str();
    }

    void refresh(std::string_view panel) {
        // market_changed can arrive before start() has set the view; those refreshes are dropped.
        if (view) view->refresh(panel);
    }

    // The BTC-only cards load when first shown.
    void start_btc_cards() {
        // A non-BTC pair starts nothing; the loaders are made the first time a BTC pair is
        // current, from start() or pair_changed().
        if (!btc()) return;
        // Each loader is made at most once; later non-BTC pairs leave it in place and the render
        // functions hide its card instead.
        if (!cycle) {
            // The hold is taken before the loader is made, so an answer that arrives during
            // use_macro_cycle can already let it go.
            cycle_hold = view->hold_first_render();
            // The loader asks for the address only while it runs, which ends at the view's
            // teardown, before this section goes.
            cycle = app::use_macro_cycle(*view, {.exchange_rest = [this] { return feed().exchange_rest; }}, [this] {
                // The section lives as long as the view, which calls this only while it lives.
                if (cycle && !cycle->state().loading) cycle_hold.reset();
                // Refreshes on every change, loading or not, so the card can show its loading
                // state.
                refresh(bitcoin_panels::cycle);
            });
        }
        if (!treasuries) {
            treasuries_hold = view->hold_first_render();
            treasuries = app::use_btc_treasuries(*view, [this] {
                if (treasuries && !treasuries->state().loading) treasuries_hold.reset();
                refresh(bitcoin_panels::treasuries);
            });
        }
    }

    Html render_liquidations() const {
        // Passes the free function as the hour lookup, so the liquidation hours are the reader's
        // local hours.
        return pages::crypto::render_liquidations(liquidations_model(feed(), local_hour));
    }

    Html render_cycle() const {
        // An empty panel for other bases; render_body also leaves the card out.
        if (!btc()) return {};
        CycleCardModel m;
        // Floored to whole days of the clock's time, without the local zone that local_hour
        // applies.
        m.today = std::chrono::floor<std::chrono::days>(view->clock().now());
        // With no loader yet, the model keeps loading = true and the card draws as loading.
        if (cycle) {
            const auto& s = cycle->state();
            m.loading = s.loading;
            m.rows = s.rows;
            m.source = s.source;
            m.updated_ms = s.updated_ms;
            // Marked demo if the loader flags its data or the header reports the demo market
            // source.
            m.demo = s.marked_demo || demo_backend();
        }
        return pages::crypto::render_cycle(m);
    }

    Html render_sentiment() const {
        // The refresh link is built even before the loader exists, so the button is always there.
        SentimentModel m{.refresh_url = action_url(actions::sentiment_refresh)};
        if (sentiment) {
            m.state = sentiment->state();
            m.demo = m.state.marked_demo || demo_backend();
        }
        return pages::crypto::render_sentiment(m);
    }

    Html render_news() const {
        NewsModel m;
        if (news) {
            m.state = news->state();
            m.demo = m.state.marked_demo || demo_backend();
        }
        return pages::crypto::render_news(m);
    }

    Html render_treasuries() const {
        // Filters travel in the model; the card applies them to the loader's rows when it renders.
        if (!btc()) return {};
        TreasuriesModel m{.entity_filter = entity_filter,
                          .type_filter = type_filter,
                          .filter_url = action_url(actions::treasuries_filter)};
        if (treasuries) {
            m.state = treasuries->state();
            m.demo = m.state.marked_demo || demo_backend();
        }
        return pages::crypto::render_treasuries(m);
    }
};

// The feed is only stored here; nothing is loaded until start().
BitcoinSection::BitcoinSection(std::function<MarketFeedView()> feed) : impl_(std::make_unique<Impl>()) {
    impl_->feed = std::move(feed);
}

// Defined here, where Impl is complete, as the unique_ptr to it needs.
BitcoinSection::~BitcoinSection() = default;

// Must be called once, before pair_changed, market_changed or handle_action do anything.
void BitcoinSection::start(app::View& view) {
    Impl& s = *impl_;
    s.view = &view;
    // The render functions belong to the view; the section (and this Impl) lives as long as it.
    view.panel(std::string(bitcoin_panels::liquidations), [&s] { return s.render_liquidations(); });
    view.panel(std::string(bitcoin_panels::cycle), [&s] { return s.render_cycle(); });
    view.panel(std::string(bitcoin_panels::sentiment), [&s] { return s.render_sentiment(); });
    view.panel(std::string(bitcoin_panels::news), [&s] { return s.render_news(); });
    view.panel(std::string(bitcoin_panels::treasuries), [&s] { return s.render_treasuries(); });
    // The chat's symbol comes from the pair at start; pair_changed resets it later.
    const std::string symbol = chat_symbol(s.feed().pair);
    s.chat = std::make_unique<app::ai::ChatPanel>(view, app::ai::ChatPanelOptions{
                                                            .name = std::string(bitcoin_panels::chat),
                                                            .function = "analyze-btc",
                                                            .title = "AI Crypto Analysis",
                                                            .symbol = symbol,
                                                            .greeting = chat_greeting(symbol),
                                                            .placeholder = chat_placeholder(symbol),
                                                        });

    // Taken before the loader is made, like the cycle and treasuries holds, so that an early
    // answer can release it.
    s.sentiment_hold = view.hold_first_render();
    s.sentiment = app::use_btc_sentiment(view, [&s] {
        if (s.sentiment && !s.sentiment->state().loading) s.sentiment_hold.reset();
        s.refresh(bitcoin_panels::sentiment);
    });
    if (!s.sentiment->state().loading) s.sentiment_hold.reset();  // dormant: nothing to wait for
    // The news hold is only let go from the loader's callback, once its state stops loading.
    s.news_hold = view.hold_first_render();
    s.news = app::use_btc_news(view, [&s] {
        if (s.news && !s.news->state().loading) s.news_hold.reset();
        s.refresh(bitcoin_panels::news);
    });
    // Starts the cycle and treasuries loaders when the starting pair is a BTC pair.
    s.start_btc_cards();
}

void BitcoinSection::pair_changed() {
    Impl& s = *impl_;
    // Before start() there is no chat and no loader to follow the pair.
    if (!s.view) return;
    const std::string symbol = chat_symbol(s.feed().pair);
    // chat_symbol drops the quote, so BTCUSDT to BTCUSD keeps "BTC" and the conversation goes on
    // unchanged.
    if (s.chat && s.chat->options().symbol != symbol) {
        // A new symbol: the conversation starts over with its greeting.
        s.chat->reset(symbol, chat_greeting(symbol), chat_placeholder(symbol));
        s.refresh(bitcoin_panels::chat);
    }
    s.start_btc_cards();
    // Sentiment and news do not read the pair, so they are not refreshed.
    for (std::string_view p : {bitcoin_panels::liquidations, bitcoin_panels::cycle, bitcoin_panels::treasuries})
        s.refresh(p);
}

// Only the liquidations card reads the stream; Impl::refresh drops the call if start() has not
// run.
void BitcoinSection::market_changed() { impl_->refresh(bitcoin_panels::liquidations); }

bool BitcoinSection::handle_action(std::string_view name, const net::Fields& form) {
    Impl& s = *impl_;
    if (!s.view) return false;
    // The chat gets the first look at each action, and anything it claims goes no further.
    if (s.chat && s.chat->handle_action(name, form)) return true;
    if (name == actions::sentiment_refresh) {
        // The panel is refreshed even without a loader, so the click always gets an answer.
        if (s.sentiment) s.sentiment->refresh();
        s.refresh(bitcoin_panels::sentiment);
        return true;
    }
    if (name == actions::treasuries_filter) {
        // A missing field reads as empty, which clears that filter.
        s.entity_filter = net::field(form, "entity").value_or("");
        s.type_filter = net::field(form, "type").value_or("");
        s.refresh(bitcoin_panels::treasuries);
        return true;
    }
    // Any other name is left for the page's own on_action.
    return false;
}

}  // namespace zv::pages::crypto
