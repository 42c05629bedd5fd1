/*
 * Exercises the app frame's pure rules and its rendered pages. Pure helpers are called directly
 * with tables of inputs: ticker search, stored-state parsing, navigation matching, badges, and
 * prefetch ordering and staleness. Page tests go through Fixture::visit, which resolves a path,
 * builds a View on a context, starts the page, and then either records its redirect or renders its
 * HTML. Assertions then read either the redirect target or substrings of the markup. Within one
 * test, the fixture's app store, header status and local store carry state from one visit to the
 * next.
 */
#include "app/frame/frame.hpp"

#include "app/context.hpp"
#include "app/frame/app_state.hpp"
#include "app/frame/header_status.hpp"
#include "app/frame/layout.hpp"
#include "app/frame/navigation.hpp"
#include "app/frame/prefetch.hpp"
#include "app/local_store.hpp"
#include "app/session/session_service.hpp"
#include "app/settings.hpp"
#include "app/ui/view.hpp"
#include "app/ui/window_state.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "pages/auth/auth_pages.hpp"
#include "support/page_context.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;

namespace {

// Page context plus a router of its own; each test constructs a fresh Fixture.
struct Fixture : zv::testing::PageContext {
    Router router;

    // Registers the frame's routes and adds the reset-password page as an extra route, so that
    // page can be visited like any other.
    Fixture() { add_frame_routes(router, {{"/reset-password", pages::auth::make_reset_password_page}}); }

    /// A page visit as the UI server makes it: resolve, start, then render or redirect.
    struct Visit {
        std::shared_ptr<View> view;
        std::optional<std::string> redirect;
        std::string html;
    };
    // Uses the fixture's own context; visit_in lets a test pass another context, as the
    // session-check test does with a session that has not started.
    Visit visit(std::string_view path, std::string_view query = {}) { return visit_in(ctx(), path, query); }
    Visit visit_in(AppContext& context, std::string_view path, std::string_view query = {}) {
        auto resolved = router.resolve(path, query);
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
        // returns a value; a missing route still fails the test with the path in the message.
        EXPECT_TRUE(resolved.found) << path;
        Visit v;
        // The view id and token strings are fixed; no test here depends on their values.
        v.view = std::make_shared<View>(context, "v1", "0123456789abcdef", resolved.match);
        v.view->set_page((*resolved.factory)(resolved.match));
        // Follows the UI server's order: start runs first, the redirect is read afterwards, and
        // only a page without a redirect is rendered, so html stays empty when there is a
        // redirect.
        v.view->page()->start(*v.view);
        v.redirect = v.view->page()->redirect();
        if (!v.redirect) v.html = v.view->page()->render(*v.view).str();
        return v;
    }
};

bool contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace

// Each case types text on a page and expects either no result or a trimmed, upper-cased symbol
// with its destination. In these cases /fundamentals, /stocks and /quant keep the page and add the
// symbol query, while /crypto and / send it to /stocks. For example, "nasdaq:qqq" typed on / gives
// NASDAQ:QQQ, with the colon percent-encoded as %3A.
TEST(Frame, TickerSearchGoesToTheSymbolPageOrTheStockWorkspace) {
    struct Case {
        std::string_view typed, from;
        std::optional<std::string_view> symbol, path;
    };
    const Case cases[] = {
        {" tsla ", "/fundamentals", "TSLA", "/fundamentals?symbol=TSLA"},
        {" tsla ", "/crypto", "TSLA", "/stocks?symbol=TSLA"},
        {"nvda", "/stocks", "NVDA", "/stocks?symbol=NVDA"},
        {"brk.b", "/quant", "BRK.B", "/quant?symbol=BRK.B"},
        {"msft", "/", "MSFT", "/stocks?symbol=MSFT"},
        {"", "/stocks", std::nullopt, std::nullopt},
        {"   ", "/crypto", std::nullopt, std::nullopt},
        // What is no symbol goes nowhere: other characters, or more than 20 of them.
        {"aapl<script>", "/stocks", std::nullopt, std::nullopt},
        {"zz\nFORGED", "/stocks", std::nullopt, std::nullopt},
        {"ABCDEFGHIJKLMNOPQRSTU", "/stocks", std::nullopt, std::nullopt},
        {"abcdefghijklmnopqrst", "/stocks", "ABCDEFGHIJKLMNOPQRST", "/stocks?symbol=ABCDEFGHIJKLMNOPQRST"},
        {"nasdaq:qqq", "/", "NASDAQ:QQQ", "/stocks?symbol=NASDAQ%3AQQQ"},
    };
    for (const auto& c : cases) {
        const auto got = search_submit(c.typed, c.from);
        // ASSERT, not EXPECT: when presence differs, dereferencing got or c.symbol below would be
        // invalid, so the test stops here.
        ASSERT_EQ(got.has_value(), c.symbol.has_value()) << c.typed << " on " << c.from;
        if (!got) continue;
        EXPECT_EQ(got->symbol, *c.symbol);
        EXPECT_EQ(got->path, *c.path);
    }
}

// An empty object parses to defaults, while non-JSON and a non-object array fail. AppStore then
// persists sidebar, ticker and timeframe but not the market regime. A second AppStore on a
// reopened file reads those fields back.
TEST(Frame, StoredStateFillsMissingFieldsWithDefaultsAndSurvivesARestart) {
    auto empty = parse_persisted_state("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->selected_ticker, "AAPL");
    EXPECT_EQ(empty->selected_timeframe, "1D");
    EXPECT_FALSE(empty->sidebar_collapsed);
    EXPECT_FALSE(parse_persisted_state("not json"));
    EXPECT_FALSE(parse_persisted_state("[1]"));

    zv::testing::TempDir dir;
    {
        auto store = LocalStore::open(dir.path() / "local.json");
        // Seeding "{}" makes the first AppStore start from defaults, as the equality with
        // AppStateValues{} confirms.
        ASSERT_TRUE(store.set(app_state_key, "{}"));
        AppStore app(store);
        EXPECT_EQ(app.state(), AppStateValues{});
        app.set_ticker("tsla");
        app.set_ticker("<img src=x>");  // no symbol: the selection stays
        app.toggle_sidebar();
        app.set_market_regime("risk-on");  // not persisted
        EXPECT_EQ(app.state().selected_ticker, "TSLA");
        // The file holds exactly these three keys in this order; neither the regime nor the
        // rejected ticker appears.
        EXPECT_EQ(*store.get(app_state_key),
                  R"({"sidebarCollapsed":true,"selectedTicker":"TSLA","selectedTimeframe":"1D"})");
    }
    // The first store and AppStore have left scope, so this reopen sees only what reached the
    // file.
    auto store = LocalStore::open(dir.path() / "local.json");
    AppStore restarted(store);
    EXPECT_TRUE(restarted.state().sidebar_collapsed);
    EXPECT_EQ(restarted.state().selected_ticker, "TSLA");
    // The regime was never persisted, so after the restart it is back to "unknown".
    EXPECT_EQ(restarted.state().market_regime, "unknown");
    restarted.set_market_regime("risk-off");
    // RESET_STATE returns the regime to "unknown" but, as the next check shows, leaves the
    // collapsed sidebar as it was.
    restarted.dispatch({AppActionType::RESET_STATE});
    EXPECT_EQ(restarted.state().market_regime, "unknown");
    EXPECT_TRUE(restarted.state().sidebar_collapsed);

    // A stored value that is not JSON does not stop construction: AppStore logs the failure and
    // starts from defaults.
    ASSERT_TRUE(store.set(app_state_key, "{broken"));
    log::Capture seen;
    AppStore unreadable(store);
    EXPECT_EQ(unreadable.state(), AppStateValues{});
    EXPECT_TRUE(seen.contains("Failed to load app state from localStorage:"));
}

// For each path shown, exactly one item is active. A nested path like /creators/x matches
// Creators, and / matches only Daily Brief, not every item.
TEST(Frame, ActiveNavigationItem) {
    auto active = [](std::string_view path) {
        std::vector<std::string_view> on;
        for (const auto& item : nav_items())
            if (nav_item_active(item.path, path)) on.push_back(item.title);
        return on;
    };
    EXPECT_EQ(active("/creators/x"), std::vector<std::string_view>{"Creators"});
    EXPECT_EQ(active("/"), std::vector<std::string_view>{"Daily Brief"});
    EXPECT_EQ(active("/stocks"), std::vector<std::string_view>{"Stocks"});
    EXPECT_EQ(nav_items().size(), 17u);
    // The drawer holds 17 items, and none of them is titled Forex or Watchlist.
    EXPECT_EQ(drawer_items().size(), 17u);
    for (const NavItem* item : drawer_items()) {
        EXPECT_NE(item->title, "Forex");
        EXPECT_NE(item->title, "Watchlist");
    }
}

TEST(Frame, SmallRules) {
    // The badge shows when no version has been viewed or an older one has; "1.0.2" hides it, the
    // same version the changelog page stores in the layout test.
    EXPECT_TRUE(changelog_badge_visible(std::nullopt));
    EXPECT_TRUE(changelog_badge_visible("1.0.1"));
    EXPECT_FALSE(changelog_badge_visible("1.0.2"));

    struct Initials {
        std::string_view name, email, want;
    };
    // Initials come from the first letters of the first two words of the trimmed name,
    // upper-cased, with a multibyte letter such as É kept whole. With no name, they are the first
    // two letters of the email; with neither, they are ZV.
    for (const auto& c : std::initializer_list<Initials>{{"ada lovelace", "a@x.io", "AL"},
                                                         {"  grace  brewster murray ", "", "GB"},
                                                         {"Émile zola", "", "ÉZ"},
                                                         {"", "trader@x.io", "TR"},
                                                         {"", "", "ZV"}})
        EXPECT_EQ(avatar_initials(c.name, c.email), c.want) << c.name;

    // A demo source reads DEMO whatever the status; a vendor source shows its status upper-cased.
    EXPECT_EQ(data_status_label(MarketSource::demo, "live"), "DEMO");
    EXPECT_EQ(data_status_label(MarketSource::vendor, "live"), "LIVE");
    EXPECT_EQ(data_status_label(MarketSource::vendor, "delayed"), "DELAYED");
    // Scores are rounded before the bands apply: 69.6 becomes 70 and is green, 69.4 becomes 69 and
    // is yellow. From the table, 70 and up is green, 50 to 69 yellow, 30 to 49 amber, lower is
    // red, and no score is neutral.
    for (auto [score, tone] :
         std::initializer_list<std::pair<std::optional<double>, std::string_view>>{{std::nullopt, "neutral"},
                                                                                   {70, "green"},
                                                                                   {69.4, "yellow"},
                                                                                   {69.6, "green"} /* shown as 70 */,
                                                                                   {50, "yellow"},
                                                                                   {49, "amber"},
                                                                                   {30, "amber"},
                                                                                   {29.4, "red"}})
        EXPECT_EQ(macro_score_tone(score), tone);

    // With no source, the badge reads LIVE, or DELAYED when not live; with a source, its name goes
    // before Live or Delayed.
    EXPECT_EQ(render_live_badge({.is_live = true}).str().find("LIVE") != std::string::npos, true);
    EXPECT_NE(render_live_badge({.is_live = true, .source = "Binance"}).str().find("Binance Live"), std::string::npos);
    EXPECT_NE(render_live_badge({.is_live = true, .is_delayed = true, .source = "FMP"}).str().find("FMP Delayed"),
              std::string::npos);
    EXPECT_NE(render_live_badge({}).str().find("DELAYED"), std::string::npos);

    // Only a path starting with a single slash is kept. Protocol-relative, absolute, backslash,
    // relative and empty targets all fall back to /.
    EXPECT_EQ(auth_target(std::nullopt), "/");
    EXPECT_EQ(auth_target("/watchlist?x=1"), "/watchlist?x=1");
    for (std::string_view bad : {"//evil.example", "https://evil.example/", "/\\evil", "watchlist", ""})
        EXPECT_EQ(auth_target(std::string(bad)), "/") << bad;
}

// A signed-out visit meets one of two guards, chosen by the route's sign_in value.
TEST(Frame, GuardsForSignedOutVisits) {
    Fixture f;
    // A "redirect" route sends the visit to "/auth", saying where it came from.
    auto watchlist = f.visit("/watchlist");
    ASSERT_TRUE(watchlist.redirect);
    EXPECT_EQ(*watchlist.redirect, "/auth?from=%2Fwatchlist");
    // The from parameter carries the path and its query percent-encoded: /indexes?region=eu
    // becomes %2Findexes%3Fregion%3Deu.
    EXPECT_EQ(*f.visit("/indexes", "region=eu").redirect, "/auth?from=%2Findexes%3Fregion%3Deu");

    // An "inline" route shows the sign-in card inside the layout.
    auto stocks = f.visit("/stocks");
    // An inline guard renders the full layout, with the sign-in card and the public-preview
    // banner, instead of redirecting.
    ASSERT_FALSE(stocks.redirect);
    EXPECT_TRUE(contains(stocks.html, "Sign in with Google"));
    EXPECT_TRUE(contains(stocks.html, "Or continue with"));
    EXPECT_TRUE(contains(stocks.html, "data-testid=\"sidebar\""));
    EXPECT_TRUE(contains(stocks.html, "Public Preview"));
    EXPECT_TRUE(contains(stocks.html, "viewing in public mode."));
    EXPECT_TRUE(contains(stocks.html, "delayed data"));
    EXPECT_FALSE(contains(stocks.html, "not available yet"));

    // Every route of the table is served (the not-found page is the router's fallback).
    for (const auto& route : route_table()) {
        // The sign-in page itself is left out of the loop.
        if (route.pattern == "/auth") continue;
        // The one parameterised pattern gets a concrete slug so the router can match it.
        const std::string path = route.pattern == "/creators/:slug" ? "/creators/x" : std::string(route.pattern);
        auto v = f.visit(path);
        // A route redirects exactly when its table entry says SignIn::redirect; every other value
        // renders in place.
        EXPECT_EQ(v.redirect.has_value(), route.sign_in == SignIn::redirect) << path;
    }
}

TEST(Frame, LayoutShowsTheStateItReads) {
    Fixture f;
    // One toggle from the default collapses the sidebar for the next visit.
    f.app_store.toggle_sidebar();
    auto v = f.visit("/stocks");
    EXPECT_TRUE(contains(v.html, "sidebar--collapsed"));
    // Collapsed items carry a tooltip of title and description joined by a newline.
    EXPECT_TRUE(contains(v.html, "data-tooltip=\"Stocks\nStock analysis\""));
    EXPECT_FALSE(contains(v.html, "nav-item__dot"));  // no item is marked "Coming Soon" any more
    EXPECT_TRUE(contains(v.html, "data-testid=\"changelog-new\""));
    EXPECT_TRUE(contains(v.html, ">--<"));  // macro score not loaded yet
    EXPECT_TRUE(contains(v.html, "ACTIVE"));
    EXPECT_TRUE(contains(v.html, "DEMO"));  // the demo market is never called live
    EXPECT_TRUE(contains(v.html, "Neutral"));
    // Visiting also writes to the app store: the last page viewed and the data status.
    EXPECT_EQ(f.app_store.state().last_viewed_page, "/stocks");
    EXPECT_EQ(f.app_store.state().data_status, "live");

    // The changelog page marks the current version seen; the badge goes.
    auto changelog = f.visit("/changelog");
    // The changelog visit records the current version under changelog_viewed_key, which hides the
    // badge on this visit and later ones.
    EXPECT_EQ(*f.store.get(changelog_viewed_key), "1.0.2");
    EXPECT_FALSE(contains(changelog.html, "data-testid=\"changelog-new\""));
    // 72.4 rounds to 72, which falls in the green band checked below.
    f.header.set_macro_score(72.4, "Risk-On");
    f.header.set_dormant(true);
    // A second toggle expands the sidebar again, so the Collapse label appears and the collapsed
    // class goes.
    f.app_store.toggle_sidebar();
    auto after = f.visit("/news");
    EXPECT_FALSE(contains(after.html, "data-testid=\"changelog-new\""));
    EXPECT_TRUE(contains(after.html, "badge badge--green\" data-testid=\"macro-score\">72<"));
    EXPECT_TRUE(contains(after.html, "DORMANT"));
    EXPECT_FALSE(contains(after.html, "Coming Soon"));
    EXPECT_TRUE(contains(after.html, "sidebar__collapse-label\">Collapse<"));
    EXPECT_FALSE(contains(after.html, "sidebar--collapsed"));
}

TEST(Frame, ResetPasswordWithoutARecoveryTokenIsAnInvalidLink) {
    Fixture f;
    // Without a recovery token, the page first renders a check marker. It turns into the
    // invalid-link message once the session fragment action arrives.
    auto v = f.visit("/reset-password");
    EXPECT_TRUE(contains(v.html, "data-reset-check"));
    // Stands in for the client reporting an empty URL fragment, that is, no recovery token.
    v.view->page()->on_action(*v.view, session_fragment_action, {{"fragment", ""}});
    const std::string after = v.view->page()->render(*v.view).str();
    EXPECT_TRUE(contains(after, "Invalid Reset Link"));
    EXPECT_TRUE(contains(after, "This link is invalid or has expired. Please request a new password reset."));
    EXPECT_TRUE(contains(after, "Back to Sign In"));

    // check_new_password returns an error title or nothing. Five characters are too short, six and
    // seven characters do not match, and two equal six-character passwords pass.
    auto short_pw = pages::auth::check_new_password("12345", "12345");
    ASSERT_TRUE(short_pw);
    EXPECT_EQ(short_pw->title, "Password too short");
    EXPECT_EQ(pages::auth::check_new_password("123456", "1234567")->title, "Passwords don't match");
    EXPECT_FALSE(pages::auth::check_new_password("123456", "123456"));
}

TEST(Frame, TheNotFoundPageShowsThePublicModeBannerToo) {
    Fixture f;
    // The not-found page is made directly from an unknown path's match and then driven like a
    // visit: start, render, then an action.
    auto page = make_frame_not_found_page(f.router.resolve("/no-such-page", {}).match);
    auto view = std::make_shared<View>(f.ctx(), "v1", "0123456789abcdef", f.router.resolve("/no-such-page", {}).match);
    page->start(*view);
    const std::string html = page->render(*view).str();
    EXPECT_EQ(page->status(), 404);
    EXPECT_TRUE(contains(html, "Oops! Page not found"));
    EXPECT_TRUE(contains(html, "viewing in public mode."));
    // Dismissed for the window, it goes here as everywhere.
    page->on_action(*view, "frame-dismiss-banner", {});
    EXPECT_FALSE(contains(page->render(*view).str(), "viewing in public mode."));
}

// Symbols from stored tabs come first, then the stored selected ticker, then the defaults AAPL,
// NVDA and MSFT. All are upper-cased, duplicates are skipped, and the list stops at three.
TEST(Frame, PrefetchCandidates) {
    const std::string one_msft_tab = R"({"tabs":[{"id":"tab-1-abc","symbol":"msft"}],"activeTabId":"tab-1-abc"})";
    const std::string stored_aapl = R"({"sidebarCollapsed":false,"selectedTicker":"AAPL","selectedTimeframe":"1D"})";
    using V = std::vector<std::string>;
    // MSFT comes from the tab and AAPL from stored state; the default AAPL is a duplicate, so NVDA
    // fills the third slot.
    EXPECT_EQ(prefetch_candidates(one_msft_tab, stored_aapl), (V{"MSFT", "AAPL", "NVDA"}));
    EXPECT_EQ(prefetch_candidates(std::nullopt, std::nullopt), (V{"AAPL", "NVDA", "MSFT"}));
    // Broken tab JSON is ignored rather than failing the call, and the stored "tsla" is
    // upper-cased.
    EXPECT_EQ(prefetch_candidates("{broken", R"({"selectedTicker":"tsla"})"), (V{"TSLA", "AAPL", "NVDA"}));
    // Four tabs more than fill the three slots, so neither the stored ticker nor the defaults are
    // reached.
    EXPECT_EQ(prefetch_candidates(R"({"tabs":[{"symbol":"spy"},{"symbol":"qqq"},{"symbol":"iwm"},{"symbol":"dia"}]})",
                                  stored_aapl),
              (V{"SPY", "QQQ", "IWM"}));

    const auto at = base::parse_iso8601("2026-03-02T14:30:00.250Z");
    ASSERT_TRUE(at);
    // parse_iso8601 counts milliseconds since the epoch, keeping the fractional part.
    const std::int64_t t = at->time_since_epoch().count();
    EXPECT_EQ(t, 1772461800250);
    // The same wall time written with a space, a +01:00 offset and no fraction is 250 ms earlier
    // than t.
    EXPECT_EQ(base::parse_iso8601("2026-03-02 15:30:00+01:00")->time_since_epoch().count(), 1772461800000);
    EXPECT_FALSE(base::parse_iso8601("yesterday"));
    // A missing or unparsable timestamp counts as stale.
    EXPECT_TRUE(prefetch_stale(std::nullopt, t));
    EXPECT_TRUE(prefetch_stale("garbage", t));
    // Stale means strictly older than prefetch_stale_after_ms: exactly that age is fresh, and one
    // millisecond more is stale.
    EXPECT_FALSE(prefetch_stale("2026-03-02T14:30:00.250Z", t + prefetch_stale_after_ms));
    EXPECT_TRUE(prefetch_stale("2026-03-02T14:30:00.250Z", t + prefetch_stale_after_ms + 1));
}

TEST(Frame, GuardsWaitForTheFirstSessionCheckAndHeadersFollowTheirStatus) {
    Fixture f;
    // While the first session check has not ended, guards show a loading screen without the layout
    // and do not redirect, even on the redirect route /watchlist.
    SessionService session(f.clock);  // not started: the first session check has not ended
    const AppContext& c = f.ctx();
    // Copies every service from the fixture's context but swaps in the unstarted session, so only
    // the session check differs.
    AppContext loading{.clock = c.clock,
                       .random = c.random,
                       .local_store = c.local_store,
                       .windows = c.windows,
                       .settings = c.settings,
                       .data = c.data,
                       .session = session,
                       .app_store = c.app_store,
                       .header_status = c.header_status,
                       .prefetch = c.prefetch,
                       .chart_widget = c.chart_widget};
    for (std::string_view path : {"/", "/watchlist"}) {
        auto v = f.visit_in(loading, path);
        EXPECT_FALSE(v.redirect) << path;
        EXPECT_TRUE(contains(v.html, "Loading...")) << path;
        EXPECT_FALSE(contains(v.html, "data-testid=\"sidebar\"")) << path;
    }

    auto open = f.visit("/news");  // the first check has ended: signed out
    // Counting the pending events first shows that the header change queues new events for the
    // open view, and its frame-status panel renders the new state.
    const auto before = open.view->pending_events();
    f.header.set_dormant(true);  // the Activity manager's announcement reaches the open header
    EXPECT_GT(open.view->pending_events(), before);
    EXPECT_TRUE(contains(open.view->render_panel("frame-status").str(), "DORMANT"));
}
