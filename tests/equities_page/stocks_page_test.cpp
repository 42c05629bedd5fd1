#include "pages/equities/stocks_page.hpp"

#include "app/backend_client.hpp"
#include "app/context.hpp"
#include "app/frame/app_state.hpp"
#include "app/frame/header_status.hpp"
#include "app/frame/navigation.hpp"
#include "app/local_store.hpp"
#include "app/settings.hpp"
#include "app/ui/view.hpp"
#include "app/ui/window_state.hpp"
#include "backend/backend_fixture.hpp"
#include "data/data_fixture.hpp"
#include "app/data/data_services.hpp"
#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/random.hpp"
#include "net/event_loop.hpp"
#include "pages/equities/breaking_news.hpp"
#include "pages/equities/feed_source.hpp"
#include "pages/equities/stock_tabs.hpp"
#include "backend/service.hpp"

#include <boost/json.hpp>

#include <atomic>
#include "support/page_context.hpp"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace zv::pages::equities;
using namespace std::chrono_literals;

namespace {

bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

/// Fixed data for one symbol, changed by the test like a feed would.
class FixedSource final : public StockDataSource {
public:
    explicit FixedSource(StockData d) : data_(std::move(d)) {}
    const StockData& snapshot() const override { return data_; }
    Subscription on_change(std::function<void()> fn) override {
        fn_ = std::move(fn);
        return Subscription([this] { fn_ = nullptr; });
    }
    void refresh(bool) override { ++refreshes; }
    void tick(double price) {
        data_.quote->price = price;
        if (fn_) fn_();
    }
    StockData data_;
    std::function<void()> fn_;
    int refreshes = 0;
};

struct Fixture : zv::testing::PageContext {
    Fixture() : PageContext(11) {}
    std::vector<std::string> opened;  // symbols the page asked data for, in order
    FixedSource* last = nullptr;
    const std::string window_id = "0123456789abcdef";

    std::shared_ptr<View> open(std::string_view query_symbol = {}) {
        RouteMatch m;
        m.path = "/stocks";
        m.pattern = "/stocks";
        if (!query_symbol.empty()) m.query.emplace_back("symbol", std::string(query_symbol));
        auto factory = make_stocks_page_factory({.source = [this](View&, const std::string& symbol) {
            opened.push_back(symbol);
            StockData d;
            d.symbol = symbol;
            d.candles = sample_candles(symbol, std::chrono::sys_days(std::chrono::year(2026) / 3 / 13), 90);
            d.candles_version = 1;
            d.quote = StockQuote{
                .price = d.candles.back().close_price, .change = 1.5, .change_percent = 0.5, .volume = 12.3e6};
            d.company = CompanyRecord{.name = "Micro <Systems>",
                                      .sector = "Technology",
                                      .industry = "Software",
                                      .market_cap = 3.1e12,
                                      .exchange = "NASDAQ"};
            d.demo = true;
            auto s = std::make_unique<FixedSource>(std::move(d));
            last = s.get();
            return s;
        }});
        auto view = std::make_shared<View>(ctx, "v1", window_id, m);
        view->set_page(factory(m));
        view->page()->start(*view);
        return view;
    }
    std::string html(View& v) { return v.page()->render(v).str(); }
    std::optional<std::string> stored_tabs() { return windows.get_or_create(window_id).get(stock_tabs_key); }
    StockTabSet tabs() { return StockTabSet::parse(stored_tabs(), "none"); }
};

std::string symbols(const StockTabSet& s) {
    std::string out;
    for (const auto& t : s.tabs()) out += (t.id == s.active_id() ? "*" : "") + t.symbol + " ";
    return out;
}

}  // namespace

TEST(StocksPage, AddressAndSelectedTickerFollowTheActiveTab) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string query;
        std::string selected;
        std::string tabs, address;
    };
    const Case cases[] = {
        {"query msft over a stored [AAPL]", R"({"tabs":[{"id":"a","symbol":"AAPL"}],"activeTabId":"a"})", "msft",
         "AAPL", "*MSFT ", "/stocks?symbol=MSFT"},
        {"no query: the selected ticker", std::nullopt, "", "NVDA", "*NVDA ", "/stocks?symbol=NVDA"},
        {"the active tab is compared, not the first",
         R"({"tabs":[{"id":"a","symbol":"TSLA"},{"id":"b","symbol":"AMD"}],"activeTabId":"b"})", "TSLA", "AAPL",
         "TSLA *TSLA ", "/stocks?symbol=TSLA"},
        {"the address is URL-encoded", std::nullopt, "brk b&x", "AAPL", "*BRK B&X ", "/stocks?symbol=BRK%20B%26X"},
    };
    for (const Case& c : cases) {
        Fixture f;
        if (c.stored) f.windows.get_or_create(f.window_id).set(stock_tabs_key, *c.stored);
        f.app_store.setTicker(c.selected);
        auto view = f.open(c.query);
        const std::string page = f.html(*view);
        EXPECT_EQ(symbols(f.tabs()), c.tabs) << c.name;
        EXPECT_TRUE(contains(page, "data-replace-address=\"" + app::escape(c.address) + "\"")) << c.name;
        EXPECT_EQ(f.app_store.state().selectedTicker, f.tabs().current_symbol()) << c.name;
        view->teardown();
    }
}

TEST(StocksPage, TickerChosenElsewhereReplacesTheActiveSymbolWithoutANewTab) {
    Fixture f;
    auto view = f.open("msft");
    f.app_store.setTicker("tsla");
    EXPECT_EQ(symbols(f.tabs()), "*TSLA ");
    EXPECT_EQ(f.opened, (std::vector<std::string>{"MSFT", "TSLA"}));
    EXPECT_TRUE(contains(f.html(*view), "/stocks?symbol=TSLA"));
    EXPECT_EQ(f.app_store.state().selectedTicker, "TSLA");
    view->teardown();
}

TEST(StocksPage, TabActionsChangeTheStoredSetAndTheSymbol) {
    Fixture f;
    auto view = f.open("MSFT");
    Page& page = *view->page();
    page.on_action(*view, "stocks-tab-new", {});
    EXPECT_EQ(symbols(f.tabs()), "MSFT *AAPL ");
    EXPECT_EQ(f.app_store.state().selectedTicker, "AAPL");
    const std::string first = f.tabs().tabs()[0].id;
    page.on_action(*view, "stocks-tab-duplicate", {{"id", first}});
    EXPECT_EQ(symbols(f.tabs()), "MSFT *MSFT AAPL ");
    page.on_action(*view, "stocks-tab-reorder", {{"from", "2"}, {"to", "0"}});
    EXPECT_EQ(symbols(f.tabs()), "AAPL MSFT *MSFT ");
    page.on_action(*view, "stocks-tab-activate", {{"id", f.tabs().tabs()[0].id}});
    EXPECT_EQ(f.app_store.state().selectedTicker, "AAPL");
    EXPECT_TRUE(contains(f.html(*view), "/stocks?symbol=AAPL"));
    page.on_action(*view, "stocks-tab-close-right", {{"id", f.tabs().tabs()[0].id}});
    EXPECT_EQ(symbols(f.tabs()), "*AAPL ");
    const std::string page_html = f.html(*view);
    EXPECT_FALSE(contains(page_html, "title=\"Close AAPL\"")) << "no close button with one tab";
    EXPECT_TRUE(contains(page_html, "Open new stock tab"));
    view->teardown();

    // Reopening the page (a reload) finds the same set.
    auto again = f.open();
    EXPECT_EQ(symbols(f.tabs()), "*AAPL ");
    again->teardown();
}

TEST(StocksPage, ShowsTheWorkspaceAndMarksDemoData) {
    Fixture f;
    auto view = f.open("MSFT");
    const std::string page = f.html(*view);
    for (std::string_view t :
         {"Info", "Insights", "Company Info", "Micro &lt;Systems&gt;", "$3.1T", "12.3M", "MSFT - Advanced Chart",
          "Zorvane Y", "Zorvane X", "Zorvane Z", "Zorvane E", "Trade Probability Engine", "+1.50 (+0.50%)", ">DEMO<",
          "Demo data", "&quot;type&quot;:&quot;candlestick&quot;", "Sign in for real-time market updates."})
        EXPECT_TRUE(contains(page, t)) << t;
    EXPECT_FALSE(contains(page, ">LIVE<"));
    EXPECT_FALSE(contains(page, "Micro <Systems>"));

    // The info card closes and stays closed for the window.
    view->page()->on_action(*view, "stocks-toggle-card", {{"card", "company-info"}});
    EXPECT_EQ(f.windows.get_or_create(f.window_id).get(collapsed_key("company-info")), "false");
    EXPECT_FALSE(contains(f.html(*view), "Micro &lt;Systems&gt;"));
    // Collapsing the side panels widens the centre.
    view->page()->on_action(*view, "stocks-toggle-right", {});
    EXPECT_TRUE(contains(f.html(*view), "grid-column: span 9"));
    view->page()->on_action(*view, "stocks-toggle-left", {});
    EXPECT_TRUE(contains(f.html(*view), "grid-column: span 10"));
    view->teardown();
}

TEST(StocksPage, APriceTickRedrawsThePriceAndIndicatorPanelsOnly) {
    Fixture f;
    auto view = f.open("MSFT");
    (void)f.html(*view);
    const std::size_t before = view->pending_events();
    const double last_close = f.last->data_.candles.back().close_price;
    f.last->tick(last_close * 1.02);
    // The header, the chart, the indicator panels and the engine's summary change; the
    // sessions panel and the layout do not.
    const std::size_t after = view->pending_events();
    EXPECT_GT(after, before);
    EXPECT_LE(after - before, 8u);
    EXPECT_TRUE(contains(view->render_panel("stocks-header").str(), format::money(last_close * 1.02)));
    EXPECT_EQ(f.opened.size(), 1u) << "a tick opens no new source";
    view->teardown();
}

// The page fixture over the real backend on loopback, whose client makes the pages' calls.
// Functions are added before start().
struct BackendPage : Fixture {
    zv::testing::BackendFixture backend;
    net::EventLoop loop;
    std::unique_ptr<BackendClient> client;
    std::atomic<int> news_calls{0};

    void start() {
        backend.start();
        client = std::make_unique<BackendClient>(
            loop, clock, store,
            BackendConfig{.base_url = backend.server().base_url(), .anon_key = backend.server().anon_key()});
        ctx.backend = client.get();
    }

    /// `fetch-stock-news` answering `count` headlines "<SYMBOL> headline <i>" (counted).
    void serve_stock_news(int count) {
        backend.server().functions().add(
            "fetch-stock-news", [this, count](const backend::FunctionCall& c, backend::FunctionRegistry::Reply reply) {
                ++news_calls;
                const std::string symbol(c.body.as_object().at("symbol").as_string());
                boost::json::array items;
                for (int i = 0; i < count; ++i)
                    items.push_back(boost::json::object{{"title", symbol + " headline " + std::to_string(i)},
                                                        {"url", "https://example.com/" + std::to_string(i)},
                                                        {"published_at", "2026-03-13T11:00:00Z"},
                                                        {"summary", "s"},
                                                        {"sentiment", 0.4}});
                reply(backend::FunctionResponse::json(200, boost::json::object{{"items", items}}));
            });
    }
};

TEST(StoredStockSource, ReadsTheStoredQuoteFromTheRealBackendAndMarksSampleCandles) {
    BackendPage f;
    f.start();
    struct Case {
        std::string symbol;
        std::chrono::seconds age;
        bool live;
    };
    for (const Case& c : {Case{"LIVEX", 299s, true}, Case{"STALEX", 300s, false}}) {
        const std::string at = base::to_iso8601(f.clock.now() - c.age);
        f.backend.server().run_on_loop([&](backend::BackendContext& b) {
            ASSERT_TRUE(b.db.exec(
                "INSERT OR REPLACE INTO stock_prices (symbol, price, change, change_percent, updated_at) VALUES ('" +
                c.symbol + "', 123.5, 1, 0.8, '" + at + "')"));
        });
        auto source = make_stored_stock_source(f.ctx, c.symbol);
        ASSERT_TRUE(f.loop.run_until([&] { return !source->snapshot().loading; }, 10s));
        const StockData& d = source->snapshot();
        ASSERT_TRUE(d.quote) << c.symbol;
        EXPECT_DOUBLE_EQ(d.quote->price, 123.5);
        EXPECT_EQ(d.quote->is_live, c.live) << c.symbol;
        EXPECT_EQ(d.is_cached, !c.live) << c.symbol;
        EXPECT_FALSE(d.candles.empty());
        EXPECT_TRUE(d.demo) << "sample candles are demo data";
        EXPECT_NEAR(d.candles.back().close_price, 123.5, 1e-9) << "sample candles end at the stored price";
        EXPECT_TRUE(std::is_sorted(d.candles.begin(), d.candles.end(),
                                   [](const auto& a, const auto& b) { return a.date < b.date; }));
    }
}

TEST(BreakingNews, LoadsTheFunctionsFirstFourItemsAndOnlyTheNewestLoadCounts) {
    BackendPage f;
    f.serve_stock_news(6);
    f.start();

    int changes = 0;
    BreakingNews news(f.ctx, NewsKind::stock, [&] { ++changes; });
    news.load("aapl");
    news.load("msft");  // the newer load wins, whichever answer comes last
    ASSERT_TRUE(f.loop.run_until([&] { return f.news_calls == 2 && changes > 0 && !news.loading(); }, 10s));
    f.loop.run_until([] { return false; }, 200ms);
    ASSERT_EQ(news.items().size(), 4u);
    EXPECT_EQ(news.items()[0].title, "MSFT headline 0");
    EXPECT_EQ(news.items()[0].source, "Financial News");
    EXPECT_EQ(news.items()[0].sentiment, 0.4);
    news.previous();
    EXPECT_EQ(news.shown(), 3u) << "previous wraps around";
    news.next();
    EXPECT_EQ(news.shown(), 0u);
}

TEST(BreakingNews, AFailedLoadKeepsTheListAndStoredRowsAreCached) {
    const auto rows = boost::json::parse(
        R"([{"title":"Stored","url":"https://x.example/a","published_at":"2026-03-13T10:00:00Z","sentiment":-0.5},
                                             {"title":"Second"},{"title":"3"},{"title":"4"},{"title":"5"}])");
    const auto items = news_from_json(rows, "Cached");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].source, "Cached");
    EXPECT_EQ(items[0].sentiment, -0.5);
    EXPECT_FALSE(items[1].sentiment);

    BackendPage f;  // no fetch-stock-news function, no stored news
    f.start();
    int changes = 0;
    BreakingNews news(f.ctx, NewsKind::stock, [&] { ++changes; });
    news.load("MSFT");
    EXPECT_TRUE(news.loading());
    ASSERT_TRUE(f.loop.run_until([&] { return changes > 0; }, 10s));
    EXPECT_FALSE(news.loading());
    EXPECT_TRUE(news.items().empty());
}

TEST(BreakingNews, CryptoNewsFieldsAndTheirFallbacks) {
    const auto answer = boost::json::parse(R"({"news": [
        {"id": "n1", "title": "A", "summary": "s", "published_at": "2026-03-13T10:00:00Z", "source": {"title": "Wire"}, "sentiment": 0.3},
        {"title": "B", "description": "d", "publishedAt": "2026-03-13T09:00:00Z", "source": "Desk"},
        {"title": "C", "source": {"name": "no title"}},
        {"title": "D"},
        {"title": "E"}]})");
    const auto items = crypto_news_from_json(answer, "2026-03-13T12:00:00.000Z");
    ASSERT_EQ(items.size(), 4u);
    struct Row {
        const char *id, *summary, *published_at, *source;
    };
    const Row rows[] = {{"n1", "s", "2026-03-13T10:00:00Z", "Wire"},
                        {"btc-1", "d", "2026-03-13T09:00:00Z", "Desk"},
                        {"btc-2", "", "2026-03-13T12:00:00.000Z", "Crypto News"},
                        {"btc-3", "", "2026-03-13T12:00:00.000Z", "Crypto News"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i].id, rows[i].id);
        EXPECT_EQ(items[i].summary, rows[i].summary);
        EXPECT_EQ(items[i].published_at, rows[i].published_at);
        EXPECT_EQ(items[i].source, rows[i].source);
    }
    EXPECT_EQ(items[0].sentiment, 0.3);
    EXPECT_TRUE(crypto_news_from_json(boost::json::parse(R"({"error": "x"})"), "").empty()) << "no news: an empty list";
    static_assert(reload_period(NewsKind::stock) == std::chrono::minutes(5) &&
                  reload_period(NewsKind::crypto) == std::chrono::minutes(2));
}

TEST(BreakingNews, CryptoLoadsTheBitcoinNewsAndHasNoStoredFallback) {
    BackendPage f;
    std::atomic<bool> fail{false};
    f.backend.server().functions().add(
        "fetch-btc-news", [&](const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
            if (fail)
                return reply(backend::FunctionResponse::json(500, boost::json::object{{"error", "upstream down"}}));
            reply(backend::FunctionResponse::json(
                200, boost::json::parse(R"({"news": [{"title": "Bitcoin holds"}], "source": "demo"})")));
        });
    f.start();
    int changes = 0;
    BreakingNews news(f.ctx, NewsKind::crypto, [&] { ++changes; });
    news.load("ETHUSDT");
    ASSERT_TRUE(f.loop.run_until([&] { return !news.items().empty(); }, 10s));
    EXPECT_EQ(news.items()[0].title, "Bitcoin holds");
    EXPECT_EQ(news.items()[0].source, "Crypto News");
    EXPECT_TRUE(news.items()[0].demo);

    // A failed load keeps the list.
    fail = true;
    const int before = changes;
    news.load("BTCUSDT");
    ASSERT_TRUE(f.loop.run_until([&] { return changes > before; }, 10s));
    ASSERT_EQ(news.items().size(), 1u);
    EXPECT_EQ(news.items()[0].title, "Bitcoin holds");
}

TEST(StocksPage, NewsRotationWaitsWhileTheHeadlineIsHoveredAndRestartsForANewSymbol) {
    BackendPage f;
    f.serve_stock_news(4);
    f.start();
    auto view = f.open("MSFT");
    auto ticker = [&] { return view->render_panel("stocks-news").str(); };
    ASSERT_TRUE(f.loop.run_until([&] { return contains(ticker(), "MSFT headline 0"); }, 10s));

    struct Step {
        const char* hovered;  // posted first, unless null
        std::chrono::seconds wait;
        const char* shown;
    };
    const Step steps[] = {
        {nullptr, 5s, "MSFT headline 1"},
        {"1", 15s, "MSFT headline 1"},  // held under the pointer
        {"0", 5s, "MSFT headline 2"},
        {"1", 0s, "MSFT headline 2"},
    };
    for (const Step& s : steps) {
        if (s.hovered) view->page()->on_action(*view, "stocks-news-hover", {{"hovered", s.hovered}});
        f.clock.advance(s.wait);
        EXPECT_TRUE(contains(ticker(), s.shown)) << s.shown << " after hovered=" << (s.hovered ? s.hovered : "-");
    }
    // Still hovered when the symbol changes: the new headlines rotate all the same.
    f.app_store.setTicker("TSLA");
    ASSERT_TRUE(f.loop.run_until([&] { return contains(ticker(), "TSLA headline 0"); }, 10s));
    f.clock.advance(5s);
    EXPECT_TRUE(contains(ticker(), "TSLA headline 1"));
    view->teardown();
}

TEST(StoredStockSource, ThePriceChannelMakesTheQuoteLive) {
    zv::testing::DataFixture f;
    f.start();
    f.data->start(nullptr);
    f.sign_in();
    Windows windows;
    Settings settings;
    base::SeededRandom random(5);
    AppContext ctx{.clock = f.clock,
                   .random = random,
                   .local_store = f.store,
                   .windows = windows,
                   .settings = settings,
                   .backend = f.client.get(),
                   .data = f.data.get()};
    auto source = make_stored_stock_source(ctx, "MSFT");
    int changes = 0;
    auto sub = source->on_change([&] { ++changes; });
    ASSERT_TRUE(f.wait([&] { return !source->snapshot().loading; }));
    const std::uint64_t version = source->snapshot().candles_version;
    // Broadcast until the listener has joined and flushed; other symbols are not taken.
    ASSERT_TRUE(f.wait([&] {
        f.server_broadcast(
            "prices:stocks", "b",
            boost::json::parse(
                R"({"d":[{"s":"MSFT","p":555.5,"c":5.5,"cp":1,"v":7},{"s":"AAPL","p":1}],"t":1767623400000})"));
        f.clock.advance(300ms);
        return source->snapshot().quote && source->snapshot().quote->price == 555.5;
    }));
    const StockData& d = source->snapshot();
    EXPECT_TRUE(d.quote->is_live);
    EXPECT_TRUE(d.is_live);
    EXPECT_FALSE(d.is_cached);
    EXPECT_EQ(d.quote->change, 5.5);
    EXPECT_EQ(d.candles_version, version) << "a tick leaves the candles alone";
    EXPECT_GT(changes, 0);
}

TEST(FeedStockSource, TurnsTheLoadersSnapshotIntoStockData) {
    zv::testing::DataFixture f;
    boost::json::array history;
    for (int day = 20; day >= 1; --day)  // newest first, as a server may send them
        history.push_back(
            boost::json::object{{"date", "2026-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day)},
                                {"open_price", 100 + day},
                                {"high_price", 102 + day},
                                {"low_price", 99 + day},
                                {"close_price", 101 + day},
                                {"volume", 1000 * day}});
    f.add_function(
        "api-financial-data", 200,
        boost::json::object{
            {"stockPrice",
             {{"symbol", "MSFT"}, {"price", 130.25}, {"change", 2.5}, {"change_percent", 1.96}, {"volume", 5e6}}},
            {"companyData", {{"symbol", "MSFT"}, {"name", "Microsoft"}, {"exchange", "NASDAQ"}, {"beta", 0.9}}},
            {"historicalData", history},
            {"isLive", true}});
    f.start();
    f.data->start(nullptr);
    f.sign_in();
    Windows windows;
    Settings settings;
    base::SeededRandom random(5);
    HeaderStatus header;
    AppContext ctx{.clock = f.clock,
                   .random = random,
                   .local_store = f.store,
                   .windows = windows,
                   .settings = settings,
                   .backend = f.client.get(),
                   .data = f.data.get(),
                   .header_status = &header};
    RouteMatch m;
    m.path = m.pattern = "/stocks";
    auto view = std::make_shared<View>(ctx, "v1", "0123456789abcdef", m);
    auto source = make_feed_stock_source(*view, "msft");
    ASSERT_TRUE(f.wait([&] { return source->snapshot().candles.size() == 20 && source->snapshot().company; }));
    const StockData& d = source->snapshot();
    EXPECT_EQ(d.symbol, "MSFT");
    ASSERT_TRUE(d.quote);
    EXPECT_EQ(d.quote->price, 130.25);
    EXPECT_EQ(d.company->name, "Microsoft");
    EXPECT_EQ(d.company->exchange, "NASDAQ");
    EXPECT_EQ(d.company->beta, 0.9);
    EXPECT_TRUE(d.demo) << "the demo market's figures";
    EXPECT_TRUE(std::is_sorted(d.candles.begin(), d.candles.end(),
                               [](const auto& a, const auto& b) { return a.date < b.date; }));
    const std::uint64_t version = d.candles_version;
    source->refresh(true);  // the same candles again: no rebuild for the panels
    ASSERT_TRUE(f.wait([&] { return !source->snapshot().loading; }));
    f.loop.run_until([] { return false; }, 300ms);
    EXPECT_EQ(source->snapshot().candles_version, version);
    source.reset();
    view->teardown();
}
