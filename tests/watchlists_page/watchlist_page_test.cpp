/*
 * Drives the watchlist page end to end over an embedded backend: each test builds a Fixture, opens
 * the page into a View, sends named actions with form fields, and polls the rendered HTML on the
 * event loop until text appears or vanishes. The fixture wraps the server's news-pulse function so
 * requests naming one symbol get two fixed articles, while other requests reach the registered
 * handler. Tests cover symbol input and CSV import, list creation and two-step deletion, paging
 * and filtering, escaping of user and article text, channel rejoin after sleep, and batched
 * analysis.
 */
#include "pages/watchlists/watchlist_page.hpp"

#include "app/data/data_services.hpp"
#include "app/ui/view.hpp"
#include "app/watchlists/watchlist_store.hpp"
#include "backend/analyst/ai_functions.hpp"
#include "market/demo/demo_market.hpp"
#include "support/page_context.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;
namespace acts = zv::pages::watchlists::watchlist_actions;

namespace {

bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }
// Counts non-overlapping matches, because each search resumes after the end of the last match. The
// needle must be non-empty, since an empty one never moves the search forward.
std::size_t count(std::string_view hay, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) ++n;
    return n;
}

// The page over the real embedded backend (watchlist-data, the demo market's pulse and heat,
// the built-in analyst) with a signed-in user. News articles come from a stand-in that
// answers addresses of every kind, so the drawer's link rule can be seen.
struct Fixture : zv::testing::PageContext {
    std::unique_ptr<market::DemoMarket> demo;
    std::unique_ptr<backend::analyst::AiFunctions> ai;
    std::shared_ptr<View> view;

    Fixture() : zv::testing::PageContext(7, zv::testing::ServiceClock::loop_time) {
        demo = std::make_unique<market::DemoMarket>(
            backend.server(), market::DemoOptions{.seed = 7, .start_endpoints = false, .start_publisher = false});
        ai = std::make_unique<backend::analyst::AiFunctions>(backend.server(),
                                                             backend::analyst::AiOptions{.world = &demo->world()});
        // The result is dereferenced below, so the name must already be registered by the services
        // built above; the wrapper keeps a copy of that handler to delegate to.
        const auto* pulse = backend.server().functions().find("watchlist-news-pulse");
        backend.server().functions().add(
            "watchlist-news-pulse", [inner = *pulse](const backend::FunctionCall& call, backend::FunctionRegistry::Reply reply) {
                // Requests without a symbol field go to the original handler; only requests naming
                // one symbol get the two fixed articles.
                if (!call.body.is_object() || !call.body.as_object().contains("symbol")) return inner(call, reply);
                // The first title carries markup and an ampersand to test escaping; the second
                // article's URL is not a web address.
                json::array articles{
                    json::object{{"title", "Safe <b>news</b> & more"}, {"url", "https://news.example/a"}, {"source", "Wire"},
                                 {"publishedDate", "2026-01-01T00:00:00.000Z"}, {"sentiment", "bullish"}},
                    json::object{{"title", "Script link"}, {"url", "javascript:alert(1)"}, {"source", "Wire"},
                                 {"publishedDate", "2026-01-01T00:00:00.000Z"}, {"sentiment", "bearish"}}};
                reply(backend::FunctionResponse::json(200, json::object{{"articles", std::move(articles)}}));
            });
        // Start-up order: services, then the context, then the data layer, then sign-in, waiting
        // until the session is authenticated so every test begins signed in.
        start();
        (void)ctx();
        data->start(nullptr);
        sign_in();
        EXPECT_TRUE(wait([&] { return ctx().session.is_authenticated(); }));
    }
    ~Fixture() {
        // The view is torn down before the analyst and market are stopped, so it never outlives
        // the backends it reads from.
        if (view) view->teardown();
        ai->stop();
        demo->stop();
    }

    void open() {
        RouteMatch m{.path = "/watchlist"};
        m.pattern = "/watchlist";
        view = std::make_shared<View>(ctx(), "view-1", "window-1", m);
        // The page must be set before start, since start is called through view->page().
        view->set_page(pages::watchlists::make_watchlist_page(m));
        view->page()->start(*view);
    }
    std::string html() { return view->page()->render(*view).str(); }
    void act(std::string_view name, net::Fields form = {}) { view->page()->on_action(*view, name, form); }
    // Re-renders on every loop turn until the text appears; false after 10 seconds of loop time.
    bool shows(std::string_view part) {
        return loop.run_until([&] { return has(html(), part); }, 10s);
    }
    bool gone(std::string_view part) {
        return loop.run_until([&] { return !has(html(), part); }, 10s);
    }
    // Counts only the rows of the table page now rendered, not the whole list.
    std::size_t rows() { return count(html(), "data-testid=\"wl-row\""); }
    /// The name of the list the sidebar marks active, as written in the page.
    std::string active_name() {
        // Finds the first sidebar entry marked current, then the next name span after it, and
        // returns the text up to the following '<'. The result stays HTML-escaped, and is empty if
        // either marker is missing.
        const std::string page = html();
        const auto at = page.find("aria-current=\"true\" data-testid=\"wl-list\"");
        if (at == std::string::npos) return {};
        const auto name = page.find("wl-list__name\">", at);
        if (name == std::string::npos) return {};
        const auto start = name + std::string_view("wl-list__name\">").size();
        return page.substr(start, page.find('<', start) - start);
    }
};

}  // namespace

TEST(WatchlistPageTest, ShowsDashesAndAFaintPulseWithoutAQuoteAndImportsAFileOnce) {
    Fixture f;
    f.open();
    ASSERT_TRUE(f.shows("Your watchlist is empty. Add symbols above."));
    EXPECT_EQ(f.view->page()->title(), "Watchlist | Zorvane");

    // A symbol the market does not list: no quote, no analysis, no news.
    f.act(acts::add, {{"symbol", " zzzq "}});
    // " zzzq " arrives trimmed and upper-cased as ZZZQ.
    ASSERT_TRUE(f.shows("data-symbol=\"ZZZQ\""));
    const std::string page = f.html();
    EXPECT_TRUE(has(page, "data-testid=\"wl-price\">\u2014<"));
    EXPECT_TRUE(has(page, "data-testid=\"wl-change\">\u2014<"));
    EXPECT_TRUE(has(page, "wl-pulse-none"));
    // All four analysis cells of the unlisted symbol show the empty marker.
    EXPECT_EQ(count(page, "wl-analysis-none"), 4u);

    // A file with a header and duplicates: each new symbol once, the listed one left out.
    f.act(acts::import_file, {{"csv", "Symbol,Name\nZZZQ,again\n\"msft\";Microsoft\nMSFT,twice\nABCDEFGHIJKLM\nAAPL\n"}});
    // Header row skipped, ZZZQ already listed, the quoted "msft" with a semicolon accepted once,
    // its repeat dropped, and the thirteen-letter entry not added, leaving three rows: ZZZQ, MSFT
    // and AAPL.
    ASSERT_TRUE(f.loop.run_until([&] { return f.rows() == 3; }, 10s));
    EXPECT_TRUE(f.shows("data-symbol=\"MSFT\""));
    EXPECT_TRUE(f.shows("data-symbol=\"AAPL\""));
    // Simple mode drops the four analysis columns.
    f.act(acts::mode);
    EXPECT_FALSE(has(f.html(), "<th>SMC</th>"));
    EXPECT_TRUE(has(f.html(), "Simple"));
}

TEST(WatchlistPageTest, DeletingAListAsksFirstAndReturnsToTheDefaultList) {
    Fixture f;
    f.open();
    ASSERT_TRUE(f.shows("My Watchlist"));
    f.act(acts::new_open);
    ASSERT_TRUE(f.shows("New Watchlist"));
    // The name holds an ampersand and angle brackets, and the category key should render as its
    // label.
    f.act(acts::dialog_save, {{"name", "Fast & <loud>"}, {"category", "high_alert"}, {"description", ""}});
    ASSERT_TRUE(f.shows("Fast &amp; &lt;loud&gt;"));
    EXPECT_FALSE(has(f.html(), "<loud>"));
    ASSERT_TRUE(f.loop.run_until([&] { return f.active_name() == "Fast &amp; &lt;loud&gt;"; }, 10s));  // made active
    ASSERT_TRUE(has(f.html(), "High Alert"));
    f.act(acts::add, {{"symbol", "NVDA"}});
    ASSERT_TRUE(f.shows("data-symbol=\"NVDA\""));

    // The id of the new list, from its menu's delete button.
    const std::string page = f.html();
    const auto at = page.find("wl-list-delete");
    ASSERT_NE(at, std::string::npos);
    // Searches backwards from the delete button to the nearest escaped JSON id, then reads up to
    // the closing &quot;.
    const auto id_at = page.rfind("{&quot;id&quot;:&quot;", at);
    const auto id_start = id_at + std::string_view("{&quot;id&quot;:&quot;").size();
    const std::string id = page.substr(id_start, page.find("&quot;", id_start) - id_start);

    // Deletion takes two steps: delete_ask opens a dialog, and only delete_confirm removes the
    // list.
    f.act(acts::delete_ask, {{"id", id}});
    ASSERT_TRUE(f.shows("Delete Watchlist"));
    f.act(acts::delete_cancel);
    ASSERT_TRUE(f.gone("Delete Watchlist"));
    EXPECT_TRUE(has(f.html(), "data-symbol=\"NVDA\""));  // nothing deleted by asking

    f.act(acts::delete_ask, {{"id", id}});
    f.act(acts::delete_confirm);
    ASSERT_TRUE(f.gone("Fast &amp;"));
    EXPECT_TRUE(f.shows("Your watchlist is empty. Add symbols above."));
    EXPECT_EQ(f.active_name(), "My Watchlist");  // the default list again

    // The default list has no menu: it cannot be asked to go.
    EXPECT_FALSE(has(f.html(), "wl-list-delete"));
}

TEST(WatchlistPageTest, ALongListIsShownOnePageAtATimeWithOnePulseCall) {
    Fixture f;
    f.open();
    ASSERT_TRUE(f.shows("Your watchlist is empty."));
    std::string csv;
    // Builds S1000 through S1119, one symbol per line and no header.
    for (int i = 0; i < 120; ++i) csv += "S" + std::to_string(1000 + i) + "\n";
    f.act(acts::import_file, {{"csv", csv}});
    ASSERT_TRUE(f.shows("1-50 of 120"));
    EXPECT_EQ(f.rows(), pages::watchlists::table_page_rows);
    // The page index is zero-based: index 2 times 50 rows starts at row 101, leaving 20 rows, 101
    // to 120.
    f.act(acts::table_page, {{"page", "2"}});
    EXPECT_TRUE(f.shows("101-120 of 120"));
    EXPECT_EQ(f.rows(), 20u);
    // The filter narrows before paging.
    f.act(acts::filter, {{"filter", "s105"}});
    EXPECT_EQ(f.rows(), 10u);
    f.act(acts::filter, {{"filter", "nothing"}});
    EXPECT_TRUE(has(f.html(), "No matching symbols"));
    // The news pulse of all 120 symbols is one cached query.
    std::size_t pulse_queries = 0;
    // Waits until at least three queries exist, so the pulse query has been issued before the
    // cache is checked.
    ASSERT_TRUE(f.loop.run_until([&] { return f.ctx().data.queries().size() >= 3; }, 10s));
    for (const char* key : {"watchlist-news-pulse"}) {
        std::string joined;
        // The cache key is every symbol in list order joined by commas; finding exactly one such
        // query shows the pulse is fetched once for the whole list, not per table page.
        for (int i = 0; i < 120; ++i) joined += (i ? "," : "") + std::string("S") + std::to_string(1000 + i);
        if (f.ctx().data.queries().find({key, joined})) ++pulse_queries;
    }
    EXPECT_EQ(pulse_queries, 1u);
}

TEST(WatchlistPageTest, NewsLinksOpenOnlyForWebAddressesAndTextStaysText) {
    Fixture f;
    f.open();
    f.act(acts::add, {{"symbol", "AAPL"}});
    ASSERT_TRUE(f.shows("data-symbol=\"AAPL\""));
    f.act(acts::drawer_open, {{"symbol", "AAPL"}});
    ASSERT_TRUE(f.shows("AAPL News Feed"));
    ASSERT_TRUE(f.shows("Script link"));
    const std::string page = f.html();
    // Only the web address becomes a link, opening in a new tab.
    EXPECT_TRUE(has(page, "href=\"https://news.example/a\""));
    EXPECT_TRUE(has(page, "target=\"_blank\""));
    EXPECT_FALSE(has(page, "javascript:"));
    EXPECT_TRUE(has(page, "Safe &lt;b&gt;news&lt;/b&gt; &amp; more"));
    // Both articles are still listed, so the non-web one is shown as text without its address.
    EXPECT_EQ(count(page, "data-testid=\"wl-article\""), 2u);
}

TEST(WatchlistPageTest, TheAnalysisChannelIsJoinedAgainWhenTheApplicationWakes) {
    Fixture f;
    // The store is used directly, with no page, on the fixture's data and session, and its change
    // callback does nothing.
    app::watchlists::WatchlistStore store(f.ctx().data, f.ctx().session, [] {});
    store.add("AAPL", [](Result<void> r) { EXPECT_TRUE(r) << r.error().message; });
    ASSERT_TRUE(f.loop.run_until([&] { return store.live(); }, 10s));
    auto& activity = f.ctx().data.activity();
    activity.page_hidden();  // asleep at once: every channel removed
    ASSERT_TRUE(f.loop.run_until([&] { return !store.live(); }, 10s));
    // Becoming visible must rejoin the channel without a new add.
    activity.page_visible();
    EXPECT_TRUE(f.loop.run_until([&] { return store.live(); }, 10s));
}

TEST(WatchlistPageTest, AnalyseReachesEverySymbolOfALongListAndFillsTheSheet) {
    Fixture f;
    f.open();
    ASSERT_TRUE(f.shows("Your watchlist is empty."));
    // 110 symbols the market does not list, then AAPL: past the analyst's 100 a call.
    std::string csv;
    // 110 unlisted symbols then AAPL makes 111, putting AAPL at position 111, so its analysis
    // arrives only if the request covers symbols past the first hundred.
    for (int i = 0; i < 110; ++i) csv += "S" + std::to_string(1000 + i) + "\n";
    f.act(acts::import_file, {{"csv", csv + "AAPL\n"}});
    ASSERT_TRUE(f.shows("1-50 of 111"));
    f.act(acts::sheet_open, {{"symbol", "AAPL"}});
    ASSERT_TRUE(f.shows("Analysis not yet available."));
    f.act(acts::analyze);
    ASSERT_TRUE(f.shows("AI Analysis"));
    const std::string sheet = f.html();
    // Every section of the sheet must be filled once analysis returns.
    for (std::string_view part : {"Key Levels", "Day Range", "52-Week Range", "Action State", "SMC Index", "Safety Score",
                                  "FMP Rank", "Built-in analyst"})
        EXPECT_TRUE(has(sheet, part)) << part;
    EXPECT_FALSE(has(sheet, "Analysis not yet available."));
}
