/*
 * Drives the stocks page end to end over the loopback backend. Fixture registers a financial-data
 * function that answers every symbol with the same synthetic company and 90 days of candles, and
 * records each requested symbol. open() starts the data services once and builds a View for
 * /stocks with an optional symbol query. The tests check that the stored tab set, the selected
 * ticker and the page's replace-address follow each other. They also cover tab and toggle actions
 * persisting per window, and price ticks and news rotation under the fake clock.
 */
#include "pages/equities/stocks_page.hpp"

#include "app/context.hpp"
#include "app/data/data_services.hpp"
#include "app/equities/financial_data.hpp"
#include "app/frame/app_state.hpp"
#include "app/frame/header_status.hpp"
#include "app/frame/navigation.hpp"
#include "app/settings.hpp"
#include "app/ui/view.hpp"
#include "app/ui/window_state.hpp"
#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/random.hpp"
#include "data/data_fixture.hpp"
#include "support/page_context.hpp"
#include "pages/equities/stock_tabs.hpp"
#include "support/walk_candles.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace zv;
using namespace zv::app;
using namespace zv::pages::equities;
using namespace std::chrono_literals;

namespace {

bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

const std::chrono::sys_days last_day = std::chrono::sys_days(std::chrono::year(2026) / 3 / 13);

// The page over the real backend on loopback, whose `api-financial-data` answers every
// symbol with the same made-up company and 90 days of candles, and records what it was asked.
// Functions are added before the first open().
struct Fixture : zv::testing::PageContext {
    // Key into the window store. Every view shares it, so stored tabs and collapsed-card flags
    // carry over between views.
    const std::string window_id = "0123456789abcdef";

    // Functions are registered in the constructor so they exist before the first open() starts
    // data loading.
    Fixture() : zv::testing::PageContext(11) {
        backend.server().functions().add(
            "api-financial-data", [this](const backend::FunctionCall& call, backend::FunctionRegistry::Reply reply) {
                // The symbol is read from the request body; at() throws if the field is absent.
                const std::string symbol(call.body.as_object().at("symbol").as_string());
                {
                    // The log is guarded by mutex_ because asked() reads it from the test thread.
                    std::lock_guard lock(mutex_);
                    asked_.push_back(symbol);
                }
                reply(backend::FunctionResponse::json(200, answer_for(symbol)));
            });
        backend.server().functions().add(
            "get-fmp-config", [](const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
                reply(backend::FunctionResponse::json(200, boost::json::object{{"apiKey", nullptr}}));
            });
    }

    // Dates are cut to their first ten characters, the ISO 8601 calendar date. The company name
    // contains angle brackets so tests can prove it is rendered escaped. isLive is false, which
    // the workspace test sees as DEMO.
    static boost::json::value answer_for(const std::string& symbol) {
        const auto candles = zv::testing::walk_candles(symbol, last_day, 90);
        boost::json::array history;
        for (const auto& c : candles)
            history.push_back({{"date", base::to_iso8601(base::WallTime(c.date)).substr(0, 10)},
                               {"open_price", c.open_price},
                               {"high_price", c.high_price},
                               {"low_price", c.low_price},
                               {"close_price", c.close_price},
                               {"volume", c.volume}});
        return boost::json::object{{"stockPrice",
                                    {{"symbol", symbol},
                                     {"price", candles.back().close_price},
                                     {"change", 1.5},
                                     {"change_percent", 0.5},
                                     {"volume", 12.3e6}}},
                                   {"companyData",
                                    {{"symbol", symbol},
                                     {"name", "Micro <Systems>"},
                                     {"sector", "Technology"},
                                     {"industry", "Software"},
                                     {"market_cap", 3.1e12},
                                     {"exchange", "NASDAQ"}}},
                                   {"historicalData", history},
                                   {"isLive", false}};
    }

    /// Symbols `api-financial-data` was asked for, in order.
    std::vector<std::string> asked() {
        // Returns a copy taken under the lock, so callers never read the vector while a reply
        // appends to it.
        std::lock_guard lock(mutex_);
        return asked_;
    }

    std::shared_ptr<View> open(std::string_view query_symbol = {}) {
        // Data services start only once per fixture, after ctx() has set up the context.
        if (!data_started_) {
            (void)ctx();
            data->start(nullptr);
            data_started_ = true;
        }
        RouteMatch m;
        m.path = "/stocks";
        m.pattern = "/stocks";
        // Only a non-empty symbol becomes a query parameter, so open() with no argument requests
        // no symbol.
        if (!query_symbol.empty()) m.query.emplace_back("symbol", std::string(query_symbol));
        // Every view uses the same window id, so a reopened view finds what earlier views stored.
        auto view = std::make_shared<View>(ctx(), "v1", window_id, m);
        view->set_page(make_stocks_page(m));
        view->page()->start(*view);
        return view;
    }
    /// Opens the page and waits until its data is in.
    std::shared_ptr<View> open_loaded(std::string_view query_symbol = {}) {
        auto view = open(query_symbol);
        // The escaped company name appears only after the loaded data has been rendered.
        EXPECT_TRUE(wait([&] { return contains(html(*view), "Micro &lt;Systems&gt;"); }));
        return view;
    }
    std::string html(View& v) { return v.page()->render(v).str(); }
    // Reads the tab JSON straight from the window store, as a reload would.
    std::optional<std::string> stored_tabs() { return windows.get_or_create(window_id).get(stock_tabs_key); }
    // The "none" default id makes a fallback set easy to recognise.
    StockTabSet tabs() { return StockTabSet::parse(stored_tabs(), "none"); }

private:
    bool data_started_ = false;
    std::mutex mutex_;
    std::vector<std::string> asked_;
};

std::string symbols(const StockTabSet& s) {
    std::string out;
    for (const auto& t : s.tabs()) out += (t.id == s.active_id() ? "*" : "") + t.symbol + " ";
    return out;
}

}  // namespace

// A valid query replaces the active tab's symbol. With no query, the store's selected ticker is
// used, and invalid query text falls back to it. The replace-address is the URL-encoded active
// symbol. In every case the selected ticker ends equal to the active tab's symbol.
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
        {"the address is URL-encoded", std::nullopt, "eur/usd", "AAPL", "*EUR/USD ", "/stocks?symbol=EUR%2FUSD"},
        {"an address with no symbol in it keeps the selected ticker", std::nullopt, "brk b&x<", "NVDA", "*NVDA ",
         "/stocks?symbol=NVDA"},
    };
    for (const Case& c : cases) {
        Fixture f;
        // Stored tabs are written before opening so the page reads them on start.
        if (c.stored) f.windows.get_or_create(f.window_id).set(stock_tabs_key, *c.stored);
        f.app_store.set_ticker(c.selected);
        auto view = f.open(c.query);
        const std::string page = f.html(*view);
        EXPECT_EQ(symbols(f.tabs()), c.tabs) << c.name;
        // The expected address is HTML-escaped because it sits inside an attribute.
        EXPECT_TRUE(contains(page, "data-replace-address=\"" + app::escape(c.address) + "\"")) << c.name;
        EXPECT_EQ(f.app_store.state().selected_ticker, f.tabs().current_symbol()) << c.name;
        view->teardown();
    }
}

// A ticker set from outside edits the active tab in place and triggers a second fetch. asked()
// must record both symbols, in order.
TEST(StocksPage, TickerChosenElsewhereReplacesTheActiveSymbolWithoutANewTab) {
    Fixture f;
    auto view = f.open("msft");
    f.app_store.set_ticker("tsla");
    EXPECT_EQ(symbols(f.tabs()), "*TSLA ");
    ASSERT_TRUE(f.wait([&] { return f.asked().size() == 2; }));
    EXPECT_EQ(f.asked(), (std::vector<std::string>{"MSFT", "TSLA"}));
    EXPECT_TRUE(contains(f.html(*view), "/stocks?symbol=TSLA"));
    EXPECT_EQ(f.app_store.state().selected_ticker, "TSLA");
    view->teardown();
}

TEST(StocksPage, TabActionsChangeTheStoredSetAndTheSymbol) {
    Fixture f;
    auto view = f.open("MSFT");
    Page& page = *view->page();
    // A new tab opens with the default symbol and becomes active, and the selected ticker follows
    // it.
    page.on_action(*view, "stocks-tab-new", {});
    EXPECT_EQ(symbols(f.tabs()), "MSFT *AAPL ");
    EXPECT_EQ(f.app_store.state().selected_ticker, "AAPL");
    const std::string first = f.tabs().tabs()[0].id;
    page.on_action(*view, "stocks-tab-duplicate", {{"id", first}});
    EXPECT_EQ(symbols(f.tabs()), "MSFT *MSFT AAPL ");
    // from and to are tab indices passed as strings; moving index 2 to 0 puts AAPL first.
    page.on_action(*view, "stocks-tab-reorder", {{"from", "2"}, {"to", "0"}});
    EXPECT_EQ(symbols(f.tabs()), "AAPL MSFT *MSFT ");
    page.on_action(*view, "stocks-tab-activate", {{"id", f.tabs().tabs()[0].id}});
    EXPECT_EQ(f.app_store.state().selected_ticker, "AAPL");
    EXPECT_TRUE(contains(f.html(*view), "/stocks?symbol=AAPL"));
    // AAPL was activated just before, so closing everything to its right leaves it as the only,
    // active tab.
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

// Nobody is signed in and the answer is not live, so the data is marked demo and the page invites
// signing in. The company name appears only in escaped form.
TEST(StocksPage, ShowsTheWorkspaceAndMarksDemoData) {
    Fixture f;
    auto view = f.open_loaded("MSFT");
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
    // The toggle writes its flag into the window store, so later renders in this window read the
    // card as closed.
    EXPECT_EQ(f.windows.get_or_create(f.window_id).get(collapsed_key("company-info")), "false");
    EXPECT_FALSE(contains(f.html(*view), "Micro &lt;Systems&gt;"));
    // Collapsing the side panels widens the centre.
    view->page()->on_action(*view, "stocks-toggle-right", {});
    // Hiding the right column widens the centre to span 9; hiding the left one as well gives span
    // 10.
    EXPECT_TRUE(contains(f.html(*view), "grid-column: span 9"));
    view->page()->on_action(*view, "stocks-toggle-left", {});
    EXPECT_TRUE(contains(f.html(*view), "grid-column: span 10"));
    view->teardown();
}

// Signed in and connected, a price message on the prices channel must update the snapshot and add
// only a few redraw events. It must not trigger a new data request.
TEST(StocksPage, APriceTickRedrawsThePriceAndIndicatorPanelsOnly) {
    Fixture f;
    f.start();
    f.sign_in();
    auto view = f.open_loaded("MSFT");
    auto feed = app::equities::use_financial_data(*view, "MSFT");
    ASSERT_TRUE(f.wait([&] { return feed->channel() && feed->channel()->is_connected(); }));
    (void)f.html(*view);
    // Counted after a full render, so only events raised by the tick are measured.
    const std::size_t before = view->pending_events();
    const double last_close = feed->snapshot().historical_data.back().close_price;
    // Two percent above the last close, rounded to cents; for example, a close of 100.00 gives
    // 102.00.
    const double price = std::round(last_close * 102) / 100;
    // The price channel brings a new price.
    const std::string update =
        fmt::format(R"({{"d":[{{"s":"MSFT","p":{},"c":1.5,"cp":0.5}}],"t":1773403200000}})", price);
    // Rebroadcasts the message each round and advances the fake clock 300 ms until the snapshot
    // carries the new price.
    ASSERT_TRUE(f.wait([&] {
        f.server_broadcast("prices:stocks", "b", boost::json::parse(update));
        f.clock.advance(300ms);
        return std::abs(feed->snapshot().stock_price->price - price) < 1e-9;
    }));
    // The header, the chart, the indicator panels and the engine's summary change; the
    // sessions panel and the layout do not.
    const std::size_t after = view->pending_events();
    EXPECT_GT(after, before);
    // The upper bound of eight keeps the tick from redrawing the whole page.
    EXPECT_LE(after - before, 8u);
    EXPECT_TRUE(contains(view->render_panel("stocks-header").str(), format::money(price)));
    EXPECT_EQ(f.asked().size(), 1u) << "a tick asks for no new data";
    view->teardown();
}

// Four headlines rotate every five seconds of fake clock. A hover action holds the current
// headline, and unhovering resumes rotation. Changing the symbol restarts from the new symbol's
// first headline even while hovered.
TEST(StocksPage, NewsRotationWaitsWhileTheHeadlineIsHoveredAndRestartsForANewSymbol) {
    Fixture f;
    f.serve_stock_news(4);
    auto view = f.open("MSFT");
    auto ticker = [&] { return view->render_panel("stocks-news").str(); };
    // run_until drives the event loop until the first headline renders, giving up after 10 s.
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
    // Each step posts the hover flag if one is given, advances the clock, then checks the shown
    // headline. Fifteen seconds under the pointer keep headline 1; five seconds after release show
    // headline 2.
    for (const Step& s : steps) {
        if (s.hovered) view->page()->on_action(*view, "stocks-news-hover", {{"hovered", s.hovered}});
        f.clock.advance(s.wait);
        EXPECT_TRUE(contains(ticker(), s.shown)) << s.shown << " after hovered=" << (s.hovered ? s.hovered : "-");
    }
    // Still hovered when the symbol changes: the new headlines rotate all the same.
    f.app_store.set_ticker("TSLA");
    ASSERT_TRUE(f.loop.run_until([&] { return contains(ticker(), "TSLA headline 0"); }, 10s));
    f.clock.advance(5s);
    EXPECT_TRUE(contains(ticker(), "TSLA headline 1"));
    view->teardown();
}
