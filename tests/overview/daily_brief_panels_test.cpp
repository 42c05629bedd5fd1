// The daily brief's trading-day panels: rendered from fixed models (the mends as table
// cases: signs from the value, compact figures, derived and sample marks, zero levels, empty
// lessons, news links and ages), and the whole page over the real embedded backend with the
// demo market, every panel filled from demo data and marked so.
#include "app/ui/view.hpp"
#include "market/demo/demo_market.hpp"
#include "market/demo/functions/common.hpp"
#include "pages/overview/daily_brief.hpp"
#include "pages/overview/market_panels.hpp"
#include "pages/overview/trading_day_panels.hpp"
#include "support/page_context.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <regex>

using namespace zv;
using namespace zv::pages::overview;
using namespace std::chrono_literals;
namespace ao = zv::analytics::overview;
namespace json = boost::json;

namespace {

bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

// Advances by one character after each hit, so overlapping matches count too; used to count
// data-testid marks.
std::size_t count(const std::string& h, std::string_view n) {
    std::size_t c = 0;
    for (auto at = h.find(n); at != std::string::npos; at = h.find(n, at + 1)) ++c;
    return c;
}

}  // namespace

// signed_percent adds "+" only when the value rounds above zero, so -0.001 reads "0.00%".
// volume_text shows thousands with no decimal but moves to millions once rounding would reach
// 1000K, so 999,499 reads 999K and 999,950 reads 1.0M. insider_money does the same with a dollar
// sign.
TEST(MarketPanelTexts, SignsAndCompactFigures) {
    const std::pair<double, std::string_view> percents[] = {
        {-0.85, "-0.85%"}, {1.234, "+1.23%"}, {0, "0.00%"}, {-0.001, "0.00%"}};
    for (const auto& [v, text] : percents) EXPECT_EQ(signed_percent(v), text) << v;
    const std::pair<double, std::string_view> volumes[] = {{999, "999"},         {1000, "1K"},      {456'789, "457K"},
                                                           {999'499, "999K"},    {999'950, "1.0M"}, {1'000'000, "1.0M"},
                                                           {12'345'678, "12.3M"}};
    for (const auto& [v, text] : volumes) EXPECT_EQ(volume_text(v), text) << v;
    const std::pair<double, std::string_view> money[] = {
        {950, "$950"}, {999'950, "$1.0M"}, {12'500'000, "$12.5M"}, {45'600, "$46K"}};
    for (const auto& [v, text] : money) EXPECT_EQ(insider_money(v), text) << v;

    // A best mover that is down reads "-0.85%", never "+-0.85%".
    HotStocksModel m;
    // Loaded and not loading, so the lists render. The demo flag shows the Demo data mark instead
    // of LIVE.
    m.state.loading = false;
    m.state.loaded = true;
    m.state.gainers = {
        {.symbol = "DOWN", .name = "Down Co", .price = 12.5, .change_percent = -0.85, .volume = 999'950}};
    m.state.actives = m.state.gainers;
    m.state.demo = true;
    std::string html = render_hot_stocks(m).str();
    EXPECT_TRUE(contains(html, "▼ -0.85%"));
    EXPECT_FALSE(contains(html, "+-"));
    // Each card links to the journal and stock pages for its symbol.
    EXPECT_TRUE(contains(html, "href=\"/journal?symbol=DOWN\""));
    EXPECT_TRUE(contains(html, "href=\"/stocks?symbol=DOWN\""));
    EXPECT_TRUE(contains(html, ">Demo data<"));
    EXPECT_FALSE(contains(html, ">LIVE<"));
    // The actives tab lists the same entry with its volume, 999,950, passed through volume_text as
    // 1.0M.
    m.tab = "actives";
    html = render_hot_stocks(m).str();
    EXPECT_TRUE(contains(html, "Vol: 1.0M"));
    EXPECT_TRUE(contains(html, "Top 8 Most Active"));
    // An empty actives list on the actives tab shows the empty-state message.
    m.state.actives.clear();
    EXPECT_TRUE(contains(render_hot_stocks(m).str(), "No active stocks data available"));
}

TEST(MarketPanelTexts, SectorTilesAndNews) {
    // Not live but with a data date: the header reads Previous Close and names the date.
    SectorRotationModel s{
        .loading = false, .is_live = false, .connected = true, .demo = false, .data_date = "2026-03-09"};
    s.sectors = {{.sector = "Communication Services", .stock_count = 15, .avg_change = 0},
                 {.sector = "Utilities", .stock_count = 8, .avg_change = -0.5}};
    std::string html = render_sector_rotation(s).str();
    EXPECT_TRUE(contains(html, ">Previous Close<"));
    EXPECT_TRUE(contains(html, "Data from 2026-03-09"));
    EXPECT_FALSE(contains(html, ">LIVE<"));          // not live data
    EXPECT_TRUE(contains(html, "home-heat--p1"));    // exactly 0: the faintest green
    EXPECT_TRUE(contains(html, "home-heat--m1"));    // -0.5: the faintest red
    EXPECT_TRUE(contains(html, ">Communication<"));  // longer than 12: the first word
    EXPECT_TRUE(contains(html, "15 stocks"));
    EXPECT_TRUE(contains(html, ">0.00%<"));  // the sign comes from the value
    EXPECT_FALSE(contains(html, "nan"));

    // The clock reads 2026-03-10 15:00 UTC. One item is dated 5 minutes ahead and the other 3
    // hours back.
    const ao::NewsInstant now{std::chrono::sys_days{std::chrono::year{2026} / 3 / 10}.time_since_epoch() + 15h};
    NewsModel n{.loading = false, .now = now};
    n.lists.stock = {{.id = "1",
                      .title = "Safe <b>link</b>",
                      .url = "https://example.com/x",
                      .published_at = now + 5min,
                      .category = "stock",
                      .impact = ao::Impact::high,
                      .symbol = "ACME"},
                     {.id = "2",
                      .title = "Script link",
                      .url = "javascript:alert(1)",
                      .published_at = now - 3h,
                      .category = "stock",
                      .impact = ao::Impact::medium,
                      .symbol = "ACME"}};
    // The ranked list repeats the stock list, so both items feed the breaking and impact sections.
    n.lists.ranked = n.lists.stock;
    html = render_news_narrative(n).str();
    EXPECT_EQ(count(html, "data-testid=\"news-open\""), 1u);  // only the http(s) link opens
    EXPECT_FALSE(contains(html, "javascript:"));
    EXPECT_TRUE(contains(html, "Safe &lt;b&gt;link&lt;/b&gt;"));  // vendor text renders as text
    EXPECT_TRUE(contains(html, ">Just now<"));                    // a time ahead of the clock
    // The single high-impact item yields the breaking banner and a count of one critical item.
    EXPECT_TRUE(contains(html, "Breaking: High-Impact News"));
    EXPECT_TRUE(contains(html, ">1 Critical<"));
    // No macro list was given, so the macro section shows its empty message.
    EXPECT_TRUE(contains(html, "No major macro events today"));
}

// Each case renders the pre-market panel and checks the texts that must appear and those that must
// not. SCOPED_TRACE names the failing case.
TEST(TradingDayPanelTexts, PreMarketMarksAndZeroLevels) {
    struct Case {
        const char* what;
        ao::MarketStructure s;
        bool demo;
        std::vector<std::string_view> shown, hidden;
    };
    // Every level is given. Against a prior close of 599.22, a price of 600 is (600 − 599.22) /
    // 599.22 ≈ +0.13%, and it sits above the prior day high of 598.5.
    auto live = ao::fill_structure("SPY", 600,
                                   {.overnight_high = 601,
                                    .overnight_low = 598,
                                    .prior_day_high = 598.5,
                                    .prior_day_low = 590,
                                    .prior_day_open = 592,
                                    .prior_close = 599.22,
                                    .vwap = 597},
                                   true, "09:05");
    // Only the prior close is given, so the other levels are derived and must be marked as such.
    auto derived = ao::fill_structure("SPY", 600, {.prior_close = 599}, true, "09:05");
    auto zero = ao::fill_structure("SPY", 600, {.prior_day_high = 605}, true, "09:05");
    // The prior close and VWAP are zeroed after filling, so the renderer itself must avoid
    // dividing by them and show dashes.
    zero.prior_close = 0;
    zero.vwap = 0;
    const Case cases[] = {
        {"live, every level given",
         live,
         false,
         {">Live<", "Above prior day high — breakout continuation favored", "Gap Up", ">high<", "(+0.13%)"},
         {">Delayed<", "derived"}},
        {"derived levels are never under Live", derived, false, {"Derived levels", ">derived<"}, {">Live<"}},
        {"the sample",
         ao::sample_structure("09:05"),
         false,
         {">Sample<", ">Delayed<", "$594.25"},
         {">Live<", "Demo data"}},
        {"demo", live, true, {">Demo data<"}, {">Live<"}},
        {"zero prior close and VWAP", zero, false, {"Prior Close: —", "(—)"}, {"Infinity", "inf", "nan", "Gap "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string html = render_pre_market({.loading = false, .structure = c.s, .demo = c.demo}).str();
        for (auto t : c.shown) EXPECT_TRUE(contains(html, t)) << t;
        for (auto t : c.hidden) EXPECT_FALSE(contains(html, t)) << t;
    }
    // Loading with no structure renders skeleton placeholders.
    EXPECT_TRUE(contains(render_pre_market({.loading = true}).str(), "skeleton"));
}

TEST(TradingDayPanelTexts, LessonsClosedOpenAndWithoutTrades) {
    // The fold starts closed. The inputs (VIX 15 falling, breadth 65) produce the trend regime
    // line shown in the header.
    LessonsModel m{.loading = false, .open = false, .toggle_url = "/_view/v1/action/lessons-toggle"};
    m.inputs = {.vix = 15, .vix_change = -1, .breadth = 65, .liquidity = 60, .fear_greed = 50};
    std::string html = render_lessons(m).str();
    // Either escaped or raw apostrophes are accepted, since the check does not depend on how the
    // renderer escapes them.
    EXPECT_TRUE(contains(html, "Yesterday&#39;s Lessons → Today&#39;s Adjustment") ||
                contains(html, "Yesterday's Lessons → Today's Adjustment"));
    EXPECT_TRUE(contains(html, "Trend regime • 🟢 Conditions Persist"));
    EXPECT_TRUE(contains(html, "✓ Breakouts"));
    EXPECT_FALSE(contains(html, "Condition Check"));  // closed at first
    m.open = true;
    html = render_lessons(m).str();
    EXPECT_TRUE(contains(html, "No personal trades logged yesterday"));
    EXPECT_TRUE(contains(html, "Refine &amp; Retry") || contains(html, "Refine & Retry"));
    EXPECT_TRUE(contains(html, "Condition Check"));
    // Opened, the fold lists four driver rows. With no trades there is no "What Worked" section.
    EXPECT_EQ(count(html, "data-testid=\"lessons-driver\""), 4u);
    EXPECT_FALSE(contains(html, "What Worked"));
}

// The whole page over the real backend and the demo market: every panel filled, marked demo.
TEST(DailyBriefPage, EveryPanelFilledFromTheDemoMarket) {
    // The context supplies a virtual clock. now_ms reads it, so the demo market and the written
    // news share the page's time.
    zv::testing::PageContext f;
    const auto now_ms = [&f] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(f.clock.now().time_since_epoch()).count();
    };
    // The demo market runs on the embedded server with the test's clock, its endpoints and
    // publisher switched off.
    market::DemoMarket demo(f.backend.server(), {.now = now_ms, .start_endpoints = false, .start_publisher = false});
    app::AppContext& ctx = f.ctx();
    ASSERT_TRUE(demo.start());
    f.data->start(nullptr);
    f.sign_in();
    // Stock news is written on the backend loop from a world built with the demo seed, at the
    // current virtual time, so the news panel has rows to read.
    f.backend.server().run_on_loop([&](backend::BackendContext& b) {
        const market::detail::Environment env(market::World(market::DemoOptions{}.seed), now_ms, "demo",
                                              market::QuoteStreamSource{});
        ASSERT_TRUE(market::detail::write_stock_news(b, env, now_ms()));
    });
    // A trade the user closed yesterday (the virtual clock reads Monday 2026-01-05 14:30Z).
    const auto saved =
        f.backend.call("POST", "/functions/v1/manage-trades",
                       R"({"action":"create","trade":{"ticker":"MSFT","asset_type":"stock","direction":"long",
                                          "entry_price":100,"exit_price":103,"entry_date":"2026-01-04T14:00:00Z",
                                          "exit_date":"2026-01-04T15:00:00Z","position_size":10,"strategy_tag":"breakout"}})",
                       f.client->session()->access_token);
    // The trade must be stored before the page starts, or the lessons fold would find no trades
    // from yesterday.
    ASSERT_EQ(saved.status, 200) << saved.body;
    // Builds a view for the "/" route and installs and starts the daily brief page, which starts
    // its loaders.
    app::RouteMatch match;
    match.path = match.pattern = "/";
    auto view = std::make_shared<app::View>(ctx, "v1", "0123456789abcdef", match);
    view->set_page(make_daily_brief_page(match));
    view->page()->start(*view);
    std::string html;
    // The loaders finish asynchronously, so this re-renders until nothing is busy and both news
    // cards and the sector source mark have appeared.
    ASSERT_TRUE(f.wait([&] {
        html = view->page()->render(*view).str();
        return !contains(html, "aria-busy") && contains(html, "data-testid=\"news-card\"") &&
               contains(html, "data-testid=\"sector-source\"");
    })) << html;
    for (std::string_view panel :
         {"pre-market", "sector-rotation", "hot-stocks", "insider-trades", "lessons", "news-narrative"})
        EXPECT_TRUE(contains(html, "data-testid=\"" + std::string(panel) + "\"")) << panel;
    // The left column holds pre-market, sectors and hot stocks, in that order.
    const auto left = html.find("brief-left"), right = html.find("brief-right");
    // Every panel mark was found above, so each find here is a real position, and these
    // comparisons fix the column and order.
    EXPECT_LT(left, html.find("data-testid=\"pre-market\""));
    EXPECT_LT(html.find("data-testid=\"pre-market\""), html.find("data-testid=\"sector-rotation\""));
    EXPECT_LT(html.find("data-testid=\"sector-rotation\""), html.find("data-testid=\"hot-stocks\""));
    EXPECT_LT(html.find("data-testid=\"hot-stocks\""), right);
    EXPECT_LT(right, html.find("data-testid=\"insider-trades\""));
    EXPECT_LT(html.find("data-testid=\"insider-trades\""), html.find("data-testid=\"lessons\""));
    EXPECT_LT(html.find("data-testid=\"lessons\""), html.find("data-testid=\"news-narrative\""));

    // Eight hot cards, eleven sector tiles and five pre-market levels are expected from the demo
    // data.
    EXPECT_EQ(count(html, "data-testid=\"hot-card\""), 8u);
    EXPECT_EQ(count(html, "data-testid=\"sector-tile\""), 11u);
    EXPECT_EQ(count(html, "data-testid=\"pre-market-level\""), 5u);
    EXPECT_GT(count(html, "data-testid=\"insider-row\""), 0u);
    // The macro section comes before the stock section, so the span between the two marks holds
    // only macro cards.
    const auto macro_at = html.find("data-testid=\"news-macro\""), stock_at = html.find("data-testid=\"news-stock\"");
    ASSERT_NE(macro_at, std::string::npos);
    ASSERT_NE(stock_at, std::string::npos);
    EXPECT_GT(count(html.substr(macro_at, stock_at - macro_at), "data-testid=\"news-card\""), 0u)
        << html.substr(macro_at, 2000);
    EXPECT_GT(count(html.substr(stock_at), "data-testid=\"news-card\""), 0u);
    for (std::string_view mark :
         {"hot-source", "sector-source", "pre-market-source", "insider-source", "news-source"}) {
        // The Demo data text must follow the mark's opening tag directly, with no other tag
        // between.
        const std::regex marked("data-testid=\"" + std::string(mark) + "\"[^>]*>Demo data<");
        EXPECT_TRUE(std::regex_search(html, marked)) << mark;
    }
    EXPECT_FALSE(contains(html, ">LIVE<"));
    EXPECT_FALSE(contains(html, ">Live<"));
    EXPECT_FALSE(contains(html, "NaN"));
    EXPECT_FALSE(contains(html, "+-"));

    // The tabs and the lessons fold are the page's own.
    view->page()->on_action(*view, market_actions::hot_tab, {{"tab", "actives"}});
    // Re-rendering after the tab action shows the actives list with volumes.
    html = view->page()->render(*view).str();
    EXPECT_TRUE(contains(html, "Top 8 Most Active"));
    EXPECT_TRUE(contains(html, "Vol: "));
    // Opening the fold reads yesterday's MSFT trade: exit 103 above entry 100 on a long gives one
    // win, so 1W / 0L and 100%.
    view->page()->on_action(*view, trading_day_actions::lessons_toggle, {});
    html = view->page()->render(*view).str();
    EXPECT_TRUE(contains(html, "Condition Check"));
    EXPECT_TRUE(contains(html, "data-testid=\"lessons-record\">1W / 0L<"));
    EXPECT_TRUE(contains(html, "data-testid=\"lessons-win-rate\">100%<"));
    EXPECT_EQ(count(html, "data-testid=\"lesson-trade\""), 1u);
    EXPECT_TRUE(contains(html, "breakout"));
    EXPECT_FALSE(contains(html, "No personal trades logged yesterday"));
    // The view is torn down before the demo market stops, so its loaders stop first.
    view->teardown();
    demo.stop();
}
