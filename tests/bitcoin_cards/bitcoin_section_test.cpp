// The bitcoin cards over the real embedded backend on loopback (the demo market's functions,
// the built-in analyst), hosted by a stand-in page whose market feed the test sets.
#include "pages/crypto/bitcoin_section.hpp"

#include "app/ai/chat_panel.hpp"
#include "app/crypto/bitcoin_feeds.hpp"
#include "app/data/data_services.hpp"
#include "base/log.hpp"
#include "app/ui/view.hpp"
#include "backend/analyst/ai_functions.hpp"
#include "market/demo/demo_market.hpp"
#include "pages/crypto/bitcoin_cards.hpp"
#include "support/page_context.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;
namespace ac = zv::analytics::crypto;
namespace pc = zv::pages::crypto;

namespace {

// Substring test on the rendered HTML. Every assertion below searches markup text, so expected
// strings must be written already escaped, for example &#39; for an apostrophe.
bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }
// Counts non-overlapping matches. The search resumes after the whole needle, so each data-testid
// attribute is counted once per element it marks.
std::size_t count(std::string_view hay, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) ++n;
    return n;
}

// The crypto page as far as the section needs it: it places the six panels and hands the
// section its actions; the test sets the market feed.
class HostPage : public Page {
public:
    // The feed the section reads through the getter below. Tests change its fields and then tell
    // the section, through market_changed or pair_changed, that it changed.
    pc::MarketFeedView feed{.pair = "BTCUSDT", .base = "BTC", .signed_in = true};
    // Owned by the page, so the pointer the getter hands out lives as long as the section that
    // reads it.
    ac::LiquidationState liquidations;
    // Decides whether the getter attaches the liquidation state. With false the card gets a null
    // pointer and shows its loading skeleton.
    bool with_liquidations = false;
    // The getter returns a fresh copy of feed on each call, with the liquidations pointer attached
    // only when enabled. It is declared after the fields it reads, so they exist before it and
    // outlive it.
    pc::BitcoinSection section{[this] {
        auto f = feed;
        f.liquidations = with_liquidations ? &liquidations : nullptr;
        return f;
    }};

    // Delegates so the section's own start runs when the view starts the page.
    void start(View& view) override { section.start(view); }
    // Renders the six panels in a fixed order. For a base other than BTC the BTC-only panels
    // contribute no markup, as the chat test checks.
    Html render(View& view) override {
        Html out;
        for (auto name : {pc::bitcoin_panels::liquidations, pc::bitcoin_panels::cycle, pc::bitcoin_panels::sentiment,
                          pc::bitcoin_panels::chat, pc::bitcoin_panels::news, pc::bitcoin_panels::treasuries})
            out += view.render_panel(name);
        return out;
    }
    // The returned value is discarded. Tests judge an action only by what the next render shows.
    void on_action(View&, std::string_view name, const Form& form) override { (void)section.handle_action(name, form); }
};

// A loopback backend with the demo market and the analyst functions registered on the same server,
// plus one view hosting a HostPage once open is called.
struct Fixture : zv::testing::PageContext {
    std::unique_ptr<market::DemoMarket> demo;
    std::unique_ptr<backend::analyst::AiFunctions> ai;
    std::shared_ptr<View> view;
    HostPage* page = nullptr;

    // `before_start` registers stand-in functions over the demo market's.
    explicit Fixture(const std::function<void(Fixture&)>& before_start = {})
        : zv::testing::PageContext(7, zv::testing::ServiceClock::loop_time) {
        // Without endpoints or a publisher the demo market serves only its functions over its
        // tables.
        demo = std::make_unique<market::DemoMarket>(
            backend.server(), market::DemoOptions{.seed = 7, .start_endpoints = false, .start_publisher = false});
        // The analyst gets the demo market's world, so its answers come from the same data the
        // cards show.
        ai = std::make_unique<backend::analyst::AiFunctions>(backend.server(),
                                                             backend::analyst::AiOptions{.world = &demo->world()});
        // Runs after the demo and analyst functions are registered but before start, so a test's
        // own registrations are in place before the backend serves anything.
        if (before_start) before_start(*this);
        start();
        EXPECT_TRUE(demo->start());  // no endpoints and no publisher: the functions reach the tables
        (void)ctx();
        data->start(nullptr);
        sign_in();
        // Opening a page before the session is authenticated would render cards in their
        // signed-out state.
        EXPECT_TRUE(wait([&] { return ctx().session.is_authenticated(); }));
    }
    // Tears down in reverse order: the view first, so the page stops using the services, then the
    // analyst and the demo market.
    ~Fixture() {
        if (view) view->teardown();
        ai->stop();
        demo->stop();
    }

    // Builds a view for the /crypto route and installs a new HostPage that the view owns. page
    // keeps a raw pointer that stays valid while the view holds it.
    HostPage& open(std::string pair = "BTCUSDT", std::string base = "BTC") {
        RouteMatch m{.path = "/crypto"};
        m.pattern = "/crypto";
        view = std::make_shared<View>(ctx(), "view-1", "window-1", m);
        auto p = std::make_unique<HostPage>();
        page = p.get();
        // Set before start, so the section's first read of the feed already sees the requested
        // pair.
        page->feed.pair = std::move(pair);
        page->feed.base = std::move(base);
        view->set_page(std::move(p));
        view->page()->start(*view);
        return *page;
    }
    std::string html() { return view->page()->render(*view).str(); }
    // Delivers an action and its form fields the way a client request would reach the page.
    void act(std::string_view name, net::Fields form = {}) { view->page()->on_action(*view, name, form); }
    // Runs the loop, re-rendering until the fragment appears or 10 seconds pass. It returns false
    // on timeout, which the tests assert on.
    bool shows(std::string_view part) {
        return loop.run_until([&] { return has(html(), part); }, 10s);
    }
};

}  // namespace

TEST(BitcoinSection, LiquidationsCardReadsTheFeed) {
    Fixture f;
    auto& page = f.open();
    // Neither a liquidation state nor a ticker: the skeleton.
    EXPECT_TRUE(has(f.html(), "btc-liquidations-loading"));

    // From here the feed carries the state, so the card leaves its skeleton.
    page.with_liquidations = true;
    // Longs of 30e6 and shorts of 10e6 out of 40e6 give the 75.0% and 25.0% split checked below,
    // with longs dominating.
    page.liquidations.long_24h = 30e6;
    page.liquidations.short_24h = 10e6;
    page.liquidations.total_24h = 40e6;
    // Twelve records, SELL for even i and BUY for odd, so both sides appear and the 10-chip cap is
    // exercised. Each usd_value of 30000 renders as $30K.
    for (int i = 0; i < 12; ++i)
        page.liquidations.recent.push_back(
            {.side = i % 2 ? "BUY" : "SELL", .price = 60000, .quantity = 0.5, .time = 1'700'000'000'000, .usd_value = 30000});
    struct Case {
        bool signed_in, connected, demo;
        const char* chip;
    };
    // Signed in and connected gives a WebSocket chip, Live or Demo by the demo flag. Signed in but
    // disconnected falls back to REST Polling, and signed out shows Delayed.
    for (const Case& c : {Case{true, true, false, "WebSocket Live"}, Case{true, true, true, "WebSocket Demo"},
                          Case{true, false, true, "REST Polling"}, Case{false, false, false, "Delayed"}}) {
        SCOPED_TRACE(c.chip);
        page.feed.signed_in = c.signed_in;
        page.feed.connected = c.connected;
        page.feed.demo_exchange = c.demo;
        // Tells the section the feed changed before rendering the liquidations panel alone.
        page.section.market_changed();
        const std::string h = f.view->render_panel(pc::bitcoin_panels::liquidations).str();
        EXPECT_TRUE(has(h, std::string("data-testid=\"btc-liquidations-chip\">") + c.chip + "<"));
        // The Demo data badge follows demo_exchange alone, independent of the connection chip.
        EXPECT_EQ(has(h, ">Demo data<"), c.demo);
        EXPECT_TRUE(has(h, "<span class=\"btc-risk__value\">100</span>"));
        EXPECT_TRUE(has(h, "Long 75.0%"));
        EXPECT_TRUE(has(h, "25.0% Short"));
        EXPECT_TRUE(has(h, " Long Pressure"));
        // The 30e6 long total is shown in millions with one decimal.
        EXPECT_TRUE(has(h, "data-testid=\"btc-longs\">$30.0M<"));
        EXPECT_TRUE(has(h, "data-testid=\"btc-shorts\">$10.0M<"));
        // The first 10 records as chips.
        EXPECT_EQ(count(h, "data-testid=\"btc-recent-chip\""), 10u);
        EXPECT_TRUE(has(h, ">Long $30K<"));
        EXPECT_TRUE(has(h, ">Short $30K<"));
        EXPECT_TRUE(has(h, "btc-hourly-chart"));
    }
}

TEST(BitcoinSection, NewsAreTextAndOnlyWebLinksOpen) {
    // Replaces fetch-btc-news before start with three articles: markup in the title and summary,
    // https, javascript and ftp links, an unparseable time, and a third item without a sentiment.
    Fixture f([](Fixture& fx) {
        fx.backend.server().functions().add(
            "fetch-btc-news", [](const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
                json::array news{
                    json::object{{"title", "Safe <b>news</b> & more"}, {"summary", "<img src=x onerror=alert(1)>"},
                                 {"url", "https://news.example/a"}, {"published_at", "2026-12-14T10:30:00Z"},
                                 {"sentiment", 0.6}},
                    json::object{{"title", "Script link"}, {"summary", "s"}, {"url", "javascript:alert(1)"},
                                 {"published_at", "2026-12-14T09:00:00Z"}, {"sentiment", -0.4}},
                    json::object{{"title", "No figure"}, {"summary", "s"}, {"url", "ftp://x.example/f"},
                                 {"published_at", "not a time"}}};
                reply(backend::FunctionResponse::json(200, json::object{{"news", std::move(news)}, {"source", "demo"}}));
            });
    });
    f.open();
    ASSERT_TRUE(f.shows("data-testid=\"btc-news\""));
    const std::string h = f.html();
    // All three articles are counted, including the one without a sentiment figure.
    EXPECT_TRUE(has(h, "3 articles analyzed"));
    // Mean of 0.6 and -0.4 is 0.1: neutral, shown with its score.
    EXPECT_TRUE(has(h, "data-testid=\"btc-news-overall\">Neutral<"));
    EXPECT_TRUE(has(h, ">+0.10<"));
    // The title is shown as escaped text, not interpreted as markup.
    EXPECT_TRUE(has(h, "Safe &lt;b&gt;news&lt;/b&gt; &amp; more"));
    EXPECT_FALSE(has(h, "<img src=x"));
    // Exactly one read link: of the three URLs, only the https one becomes an href.
    EXPECT_EQ(count(h, "data-testid=\"btc-news-read\""), 1u);
    EXPECT_TRUE(has(h, "href=\"https://news.example/a\""));
    EXPECT_FALSE(has(h, "javascript:"));
    EXPECT_FALSE(has(h, "ftp://"));
    // The first item's ISO time is shown as month, day and time in UTC.
    EXPECT_TRUE(has(h, "Dec 14, 10:30 UTC"));
    // The function's source of "demo" produces the Demo data badge.
    EXPECT_TRUE(has(h, "Demo data"));
}

TEST(BitcoinSection, SentimentFollowsTheFunctionItsChannelAndTheRefresh) {
    // Atomic and shared so that the handler, held by the registry, and the test can both read it
    // whatever order they are destroyed in.
    auto forced = std::make_shared<std::atomic<int>>(0);
    Fixture f([forced](Fixture& fx) {
        fx.backend.server().functions().add(
            "fetch-btc-sentiment", [forced](const backend::FunctionCall& c, backend::FunctionRegistry::Reply reply) {
                // The unforced answer is 145 with source cache, and the forced answer is 44 with
                // source demo, so the render shows which request was answered.
                const bool force = net::field(c.query, "force").value_or("") == "true";
                if (force) ++*forced;
                // An out-of-range figure from the source is held to the index's range.
                reply(backend::FunctionResponse::json(
                    200, json::object{{"data", {{"latest", {{"fear_greed_index", force ? 44 : 145}}},
                                                {"updatedAt", "2026-12-14T10:00:00Z"}}},
                                      {"source", force ? "demo" : "cache"}}));
            });
    });
    f.open();
    ASSERT_TRUE(f.shows("data-testid=\"btc-fear-greed\""));
    std::string h = f.html();
    // 145 is displayed as 100, the top of the band scale, which reads Extreme Greed.
    EXPECT_TRUE(has(h, "data-testid=\"btc-fear-greed\">100<"));
    EXPECT_TRUE(has(h, "data-testid=\"btc-fear-greed-band\">Extreme Greed<"));
    // A source of "cache" is labelled Cached.
    EXPECT_TRUE(has(h, "data-testid=\"btc-sentiment-source\">Cached<"));

    // A broadcast on the channel replaces the value.
    ASSERT_TRUE(f.loop.run_until(
        [&] { return f.server_broadcast("crypto:sentiment", "btc_sentiment_update", {{"fearGreedIndex", 45}}) > 0; },
        10s));
    // 45 falls in the Neutral band.
    ASSERT_TRUE(f.shows("data-testid=\"btc-fear-greed-band\">Neutral<"));
    EXPECT_TRUE(has(f.html(), "data-testid=\"btc-fear-greed\">45<"));

    // The refresh button asks with ?force=true; the demo answer is marked as such, never "Live".
    f.act("crypto-sentiment-refresh");
    // 44 falls in the Fear band.
    ASSERT_TRUE(f.shows("data-testid=\"btc-fear-greed-band\">Fear<"));
    // Exactly one forced call, which shows the initial load asked without force.
    EXPECT_EQ(forced->load(), 1);
    h = f.html();
    EXPECT_TRUE(has(h, "data-testid=\"btc-sentiment-source\">Demo data<"));
    EXPECT_FALSE(has(h, ">Live<"));
}

TEST(BitcoinSection, ChatAsksTheBuiltInAnalystAndStartsOverForANewSymbol) {
    Fixture f;
    auto& page = f.open("USDCUSDT", "USDC");
    std::string h = f.html();
    // The quote comes off the end only.
    EXPECT_TRUE(has(h, "data-testid=\"ai-chat-symbol\">USDC<"));
    // The apostrophe arrives escaped as &#39;.
    EXPECT_TRUE(has(h, "Hi! I&#39;m your USDC AI analyst."));
    EXPECT_TRUE(has(h, "placeholder=\"Ask about USDC market dynamics, technicals, or trends...\""));
    // BTC-only cards stay away for another base.
    EXPECT_FALSE(has(h, "btc-cycle"));
    EXPECT_FALSE(has(h, "btc-treasuries"));

    page.feed.pair = "BTCUSDT";
    page.feed.base = "BTC";
    // Without this call the section keeps the previous symbol. The wait covers the chat starting
    // over for BTC.
    page.section.pair_changed();
    ASSERT_TRUE(f.shows("data-testid=\"ai-chat-symbol\">BTC<"));
    f.act("crypto-chat-send", {{"message", "What is the trend?"}});
    // Waits for the built-in analyst's marker, which appears once its reply is in.
    ASSERT_TRUE(f.shows("data-testid=\"ai-chat-builtin\""));
    h = f.html();
    EXPECT_TRUE(has(h, "What is the trend?"));
    // The greeting plus one reply.
    EXPECT_EQ(count(h, "data-testid=\"ai-chat-assistant\""), 2u);

    // A new symbol: the conversation is the greeting alone again.
    page.feed.pair = "ETHUSDT";
    page.feed.base = "ETH";
    // Switching the pair drops the conversation back to the greeting for the new base.
    page.section.pair_changed();
    h = f.html();
    EXPECT_FALSE(has(h, "What is the trend?"));
    EXPECT_TRUE(has(h, "Hi! I&#39;m your ETH AI analyst."));
    EXPECT_EQ(count(h, "data-testid=\"ai-chat-assistant\""), 1u);

    // The result is upper case even for lower-case input, and a USDT or USD quote is stripped from
    // the end.
    EXPECT_EQ(pc::chat_symbol("btcusdt"), "BTC");
    EXPECT_EQ(pc::chat_symbol("ETHUSD"), "ETH");
    // A BTC quote is not stripped, and a bare quote stays as given.
    EXPECT_EQ(pc::chat_symbol("ETHBTC"), "ETHBTC");
    EXPECT_EQ(pc::chat_symbol("USDT"), "USDT");
}

TEST(BitcoinSection, CardsFillFromTheDemoMarketAndSayDemo) {
    Fixture f;
    f.open();
    // Each card is awaited in turn, since they load independently from the demo market.
    ASSERT_TRUE(f.shows("data-testid=\"btc-cycle-chart\""));
    ASSERT_TRUE(f.shows("data-testid=\"btc-treasury-row\""));
    ASSERT_TRUE(f.shows("data-testid=\"btc-fear-greed\""));
    ASSERT_TRUE(f.shows("data-testid=\"btc-news-item\""));
    // Renders one panel alone, so a marker found belongs to that card.
    const auto panel = [&](std::string_view name) { return f.view->render_panel(name).str(); };
    for (auto name : {pc::bitcoin_panels::cycle, pc::bitcoin_panels::treasuries, pc::bitcoin_panels::news}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(has(panel(name), ">Demo data<"));
    }
    // The sentiment card may show other sources, but never Live when backed by the demo.
    EXPECT_FALSE(has(panel(pc::bitcoin_panels::sentiment), ">Live<"));
    // The weekly series reaches back to the 2013 top and shows where the cycle stands.
    EXPECT_TRUE(has(panel(pc::bitcoin_panels::cycle), "data-testid=\"btc-cycle-phase\""));

    // The entity filter narrows the table to the matching names or tickers; the type filter
    // to the matching types.
    const std::size_t all = count(panel(pc::bitcoin_panels::treasuries), "data-testid=\"btc-treasury-row\"");
    // More than two rows are needed so the type filter can narrow the table without emptying it.
    ASSERT_GT(all, 2u);
    // An entity matching nothing empties the table and shows the message, while the input keeps
    // the typed text.
    f.act("crypto-treasuries-filter", {{"entity", "zzz-nobody"}, {"type", ""}});
    EXPECT_TRUE(has(panel(pc::bitcoin_panels::treasuries), "No entities match the filters"));
    EXPECT_TRUE(has(panel(pc::bitcoin_panels::treasuries), "value=\"zzz-nobody\""));
    f.act("crypto-treasuries-filter", {{"entity", ""}, {"type", "company"}});
    const std::size_t companies = count(panel(pc::bitcoin_panels::treasuries), "data-testid=\"btc-treasury-row\"");
    EXPECT_GT(companies, 0u);
    // A strict drop shows the type filter removed at least one non-company row.
    EXPECT_LT(companies, all);
    // Clearing both filters restores every row.
    f.act("crypto-treasuries-filter", {{"entity", ""}, {"type", ""}});
    EXPECT_EQ(count(panel(pc::bitcoin_panels::treasuries), "data-testid=\"btc-treasury-row\""), all);
}

TEST(BitcoinSection, SentimentSleepsWhileDormantAndWakesWithAFetch) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    Fixture f([calls](Fixture& fx) {
        fx.backend.server().functions().add(
            "fetch-btc-sentiment", [calls](const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
                ++*calls;
                reply(backend::FunctionResponse::json(
                    200, json::object{{"data", {{"latest", {{"fear_greed_index", 61}}}}}, {"source", "demo"}}));
            });
    });
    // The loader is driven directly, without a page, with the fixture's data services and default
    // options.
    auto loader = BtcSentimentLoader::create(*f.data, {});
    loader->start();
    // Waits for the first fetch and the channel subscription together.
    ASSERT_TRUE(f.loop.run_until([&] { return loader->state().value == 61 && loader->subscribed(); }, 10s));
    EXPECT_EQ(calls->load(), 1);

    // Captures log lines from here on.
    log::Capture seen;
    f.data->activity().page_hidden();  // hidden: dormant at once
    ASSERT_TRUE(f.data->activity().is_dormant());
    EXPECT_FALSE(loader->subscribed());
    EXPECT_TRUE(seen.contains("[BTCSentimentDial] Dormant mode - skipping fetch and channel subscription"));
    // Refreshing while dormant sends no request, which the later call count of 2 confirms.
    loader->refresh();  // nothing is asked while dormant
    EXPECT_EQ(loader->state().value, 61);  // the value stays

    f.data->activity().page_visible();
    // Becoming visible again triggers exactly one new fetch and resubscribes.
    ASSERT_TRUE(f.loop.run_until([&] { return calls->load() == 2 && loader->subscribed(); }, 10s));
    // Stopping drops the subscription.
    loader->stop();
    EXPECT_FALSE(loader->subscribed());
}
