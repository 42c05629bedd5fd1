/*
 * Drives the UI server end to end over real HTTP. LiveUi registers three test pages on a router,
 * starts a UiServer on an event loop that runs on its own thread, and offers on_loop so the test
 * thread reads or changes server state only inside that loop. A page load returns HTML carrying a
 * view id. The view's event stream at /_view/<id>/events then receives panel updates and toasts,
 * while POSTs to action, visibility, command and signal routes change state. The tests cover asset
 * caching, 404s, host and launch-secret checks, origin and token checks, view lifetime and
 * eviction, window and browser ids, and whether the program is dormant when a page starts.
 */
#include "app/ui/ui_server.hpp"

#include "app/context.hpp"
#include "app/local_store.hpp"
#include "app/ui/not_found_page.hpp"
#include "app/ui/router.hpp"
#include "app/settings.hpp"
#include "app/ui/view.hpp"
#include "app/ui/window_state.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "net/event_loop.hpp"
#include "support/http_client.hpp"
#include "support/page_context.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <regex>
#include <thread>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
using zv::testing::HttpClient;

namespace {

// Counts CounterPage destructions across all tests in the process, so a test compares against a
// snapshot taken at its start. It is atomic because pages die on the loop thread while the test
// thread reads the count.
std::atomic<int> pages_destroyed{0};

// A page with one panel and two actions, enough to watch the whole live cycle.
class CounterPage final : public Page {
public:
    // Incrementing here lets a test confirm that dropped views really freed their pages.
    ~CounterPage() override { ++pages_destroyed; }
    void start(View& view) override {
        // The panel builder captures this and reads count_ each time it runs. refresh("counter")
        // reruns it, and the stream carries the span markup as a "panel-counter" event.
        view.panel("counter", [this] { return el("span", {{"class", "n"}}, "count=" + std::to_string(count_)); });
    }
    Html render(View& view) override { return view.render_panel("counter"); }
    void on_action(View& view, std::string_view name, const Form& form) override {
        if (name == "add") {
            // A missing "by" field counts as 1. For example, body "by=5" on a fresh page moves
            // count_ from 0 to 5.
            count_ += std::stoi(net::field(form, "by").value_or("1"));
            view.refresh("counter");
        } else if (name == "toast") {
            // The title holds angle brackets so the tests can see them arrive escaped as
            // &lt;ok&gt;. The destructive variant shows up as the toast--destructive class.
            view.toast(TitledToast{.title = "Saved <ok>", .variant = TitledToast::Variant::destructive});
        }
    }

private:
    int count_ = 0;
};

// A page whose loader answers `ms` milliseconds after the page starts (?ms=N), holding the
// first render until then; the panel shows a loading skeleton until the answer.
class SlowLoaderPage final : public Page {
public:
    // ms comes from the ?ms= query parameter, and is 0 when that is absent (see the /slow route).
    explicit SlowLoaderPage(int ms) : ms_(ms) {}
    void start(View& view) override {
        view.panel("data", [this] { return loaded_ ? text("loaded") : el("div", {{"class", "skeleton"}}); });
        // While any copy of this hold is alive, the server keeps back the page's first render, up
        // to its first_render_wait.
        auto hold = view.hold_first_render();
        // The view owns the timer; the page lives as long as the view.
        view.after(std::chrono::milliseconds(ms_), [this, &view, hold]() mutable {
            // loaded_ is set before the hold is released and the panel refreshed, so both a held
            // first render and the pushed event show "loaded".
            loaded_ = true;
            hold.reset();
            view.refresh("data");
        });
    }
    Html render(View& view) override { return view.render_panel("data"); }

private:
    int ms_;
    bool loaded_ = false;
};

// A page that notes, as it starts, whether the program was dormant then.
std::atomic<int> started_dormant{-1};
// Records in started_dormant whether activity was dormant while the page started, that is before
// its first render. -1 means no witness page has started since the last reset.
class DormancyWitnessPage final : public Page {
public:
    // Runs on the loop thread. The test resets the value to -1 before each request, so an old
    // value cannot satisfy a check.
    void start(View& view) override { started_dormant = view.app().data.activity().is_dormant() ? 1 : 0; }
    Html render(View&) override { return text("seen"); }
};

// The UI server on its own loop thread, as in the program.
class LiveUi {
public:
    // Builds the router and server, starts listening and only then starts the loop thread. From
    // that point the test thread touches UiServer state only through on_loop.
    explicit LiveUi(UiServerOptions options = {}) {
        // Both graces override whatever the caller passed. They are short so that waits for
        // dropped views finish quickly: a view with no stream goes after connect_grace, and a view
        // whose stream closed goes after disconnect_grace.
        options.connect_grace = 300ms;
        options.disconnect_grace = 200ms;
        router_.add("/counter", [](const RouteMatch&) { return std::make_unique<CounterPage>(); });
        router_.add("/slow", [](const RouteMatch& m) {
            // "/slow?ms=30" yields SlowLoaderPage(30). Without ms the loader answers at once.
            return std::make_unique<SlowLoaderPage>(std::stoi(m.query_param("ms").value_or("0")));
        });
        router_.add("/witness", [](const RouteMatch&) { return std::make_unique<DormancyWitnessPage>(); });
        // Any path no route matches gets the not-found page; the 404 test checks its text and its
        // log line.
        router_.set_not_found(make_not_found_page);
        ui_ = std::make_unique<UiServer>(loop_, services_.ctx(), router_, std::move(options));
        port_ = *ui_->start();
        thread_ = std::thread([this] { loop_.run(); });
    }
    // Runs f on the loop thread and blocks until it returns, then hands back its result. p and f
    // are captured by reference, which works because get() waits until set_value has run. f must
    // return a value, which is why the setup lambdas return 0. Calling this from the loop thread
    // would block the loop on itself.
    template <class F>
    auto on_loop(F f) {
        std::promise<decltype(f())> p;
        loop_.post([&] { p.set_value(f()); });
        return p.get_future().get();
    }
    // Stops the UI server on the loop thread and waits for that before stopping the loop and
    // joining. If the loop stopped first, the posted stop might never run and the wait would not
    // end.
    ~LiveUi() {
        std::promise<void> stopped;
        loop_.post([&] {
            ui_->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        loop_.stop();
        thread_.join();
    }
    // Counts views on the loop thread, because view_count reads server state.
    std::size_t views() {
        return on_loop([&] { return ui_->view_count(); });
    }
    // Polls up to 100 times at 50 ms intervals, about five seconds, for the count to equal n
    // exactly. It returns false instead of hanging, so callers can EXPECT on it.
    bool wait_views(std::size_t n) {
        for (int i = 0; i < 100; ++i) {
            if (views() == n) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::uint16_t port() const { return port_; }
    UiServer& ui() { return *ui_; }
    Windows& windows() { return services_.windows; }
    AppContext& app() { return services_.ctx(); }

private:
    // The program's full context, on the loop's own clock: the loop runs on a thread here.
    zv::testing::PageContext services_{7, zv::testing::ServiceClock::loop_time};
    // This reference binds into services_, which is declared first. Members initialize in
    // declaration order, so the loop exists before loop_ and ui_ use it.
    net::EventLoop& loop_ = services_.loop;
    Router router_;
    std::unique_ptr<UiServer> ui_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

using SimpleResponseHeaders = std::vector<std::pair<std::string, std::string>>;

// Pulls the 32-hex-digit view id out of the page's data-view attribute. When it is absent, it
// records a failure and returns an empty string, which yields stream and action paths that match
// no view.
std::string view_id_in(const std::string& body) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(body, m, std::regex("data-view=\"([0-9a-f]{32})\"")));
    return m.size() > 1 ? m[1].str() : std::string{};
}

}  // namespace

// A non-HTML asset gets no content-security-policy. Sending the same etag back as If-None-Match
// yields 304 with an empty body. HEAD reports the script's length without sending it, and the
// length over 10000 shows the real script is served.
TEST(UiServer, ServesAssetsWithTypesAndRevalidation) {
    LiveUi ui;
    HttpClient c(ui.port());
    auto robots = c.get("/robots.txt");
    EXPECT_EQ(robots.status, 200);
    EXPECT_EQ(robots.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_NE(robots.body.find("Allow: /"), std::string::npos);
    EXPECT_EQ(robots.header("content-security-policy"), "");  // not HTML

    auto css = c.get("/assets/zorvane.css");
    EXPECT_EQ(css.header("content-type"), "text/css; charset=utf-8");
    const auto etag = css.header("etag");
    ASSERT_FALSE(etag.empty());
    auto again = c.request("GET", "/assets/zorvane.css", {{"If-None-Match", etag}});
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());

    auto head = c.request("HEAD", "/assets/zorvane.js");
    EXPECT_EQ(head.status, 200);
    EXPECT_GT(std::stoul(head.header("content-length")), 10000u);
    EXPECT_EQ(c.get("/favicon.ico").header("content-type"), "image/vnd.microsoft.icon");
}

// The etag is a quoted hash. For example, an etag of "abc" with its quotes has size 5, and
// substr(1, 3) gives abc. The size check guarantees at least one character between the quotes.
TEST(UiServer, PagesNameTheirScriptAndStyleByContentSoTheBrowserKeepsThem) {
    LiveUi ui;
    HttpClient c(ui.port());
    const auto unversioned = c.get("/assets/zorvane.js");
    EXPECT_EQ(unversioned.header("cache-control"), "no-cache");
    const std::string etag = unversioned.header("etag");
    ASSERT_GE(etag.size(), 3u);
    const std::string hash = etag.substr(1, etag.size() - 2);

    const std::string page = c.get("/auth").body;
    EXPECT_NE(page.find("src=\"/assets/zorvane.js?v=" + hash + "\""), std::string::npos) << page.substr(0, 800);
    EXPECT_NE(page.find("href=\"/assets/zorvane.css?v="), std::string::npos);
    EXPECT_NE(page.find(" defer>"), std::string::npos);

    // A v parameter equal to the current hash makes the response immutable with a long max-age.
    // The body is the same as the unversioned one.
    const auto versioned = c.get("/assets/zorvane.js?v=" + hash);
    EXPECT_EQ(versioned.status, 200);
    EXPECT_EQ(versioned.header("cache-control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(versioned.body, unversioned.body);
    // An address naming other content is not promised to last.
    EXPECT_EQ(c.get("/assets/zorvane.js?v=0123").header("cache-control"), "no-cache");
}

// Paths that match no page, including a doubled slash and an encoded script tag, get the 404 page.
// The log shows the decoded path, but the body never contains it as markup.
TEST(UiServer, EveryOtherPathIsAPageAndUnknownOnesAre404WithThePolicy) {
    LiveUi ui;
    HttpClient c(ui.port());
    // The token makes the later POST reach routing, so it gets 405. The origin check answers
    // senders without the token with 403 first.
    c.act_as_page(ui.ui().request_token());
    zv::log::Capture log;
    auto page = c.get("/counter");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.header("content-security-policy").starts_with("default-src 'self'; script-src"));
    EXPECT_NE(page.body.find("count=0"), std::string::npos);

    for (std::string path : {"/no-such-page", "/counter/extra", "/assets/missing.js", "//counter", "/%3Cscript%3E"}) {
        auto missing = c.get(path);
        EXPECT_EQ(missing.status, 404) << path;
        EXPECT_NE(missing.body.find("Oops! Page not found"), std::string::npos) << path;
        EXPECT_NE(missing.body.find("Return to Home"), std::string::npos);
        EXPECT_FALSE(missing.header("content-security-policy").empty());
        EXPECT_EQ(missing.body.find("<script>"), std::string::npos);  // the path is never markup
    }
    EXPECT_TRUE(log.contains("404 Error: User attempted to access non-existent route: /no-such-page"));
    EXPECT_TRUE(log.contains("404 Error: User attempted to access non-existent route: /<script>"));

    auto post = c.request("POST", "/counter", {}, "x=1");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(c.get("/_view/nothing/else").status, 404);
}

// A page that opens is on screen: the front end hears so before the page's loaders start,
// so a front end that slept wakes for them. A refused load and a HEAD tell it nothing.
TEST(UiServer, AnOpeningPageTellsTheFrontEndItIsShown) {
    // shown is the expected number of visible signals, 0 or 1.
    struct Case {
        const char* who;
        std::string method;
        std::vector<std::pair<std::string, std::string>> headers;
        int shown;
    };
    const Case cases[] = {
        {"a navigation", "GET", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Dest", "document"}}, 1},
        {"our boosted navigation", "GET", {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Dest", "empty"}}, 1},
        {"another site's <img>", "GET", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "image"}}, 0},
        {"a HEAD", "HEAD", {}, 0},
    };
    // Each case gets a fresh server, so signals from earlier cases cannot be counted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        LiveUi ui;
        std::vector<PageSignal::Kind> kinds;
        ui.on_loop([&] {
            // The callback runs on the loop thread. kinds is only read back through on_loop, which
            // copies it there.
            ui.ui().on_page_signal([&](const PageSignal& s) { kinds.push_back(s.kind); });
            return 0;
        });
        HttpClient client(ui.port());
        (void)client.request(c.method, "/counter", c.headers);
        // Read right after the response arrives. A passing case therefore had its visible signal
        // raised before the page response completed.
        const auto seen = ui.on_loop([&] { return kinds; });
        EXPECT_EQ(std::count(seen.begin(), seen.end(), PageSignal::Kind::visible), c.shown);
        // The size check also rules out any signal of another kind, such as hidden.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.shown));
    }
}

// A page left for the next one in its window says it is hidden as it unloads, often after the
// next page was asked for; the window is still on screen, so that report is not passed on.
// The window's newest page hiding (the tab hidden) is.
TEST(UiServer, APageLeftForItsWindowsNextPageDoesNotHideTheWindow) {
    LiveUi ui;
    std::vector<PageSignal> seen;
    ui.on_loop([&] {
        ui.ui().on_page_signal([&](const PageSignal& s) { seen.push_back(s); });
        return 0;
    });
    const std::string window = "aaaaaaaa11111111";
    HttpClient browser(ui.port());
    browser.act_as_page(ui.ui().request_token());
    // Each call opens a new view of the same window, so the later call's view becomes the window's
    // newest page.
    const auto open = [&] { return view_id_in(browser.request("GET", "/counter", {{"X-Zorvane-Window", window}}).body); };
    const auto hidden = [&](const std::string& view) {
        // Reports one view as hidden, then returns the running total of hidden signals passed on
        // so far.
        const auto r = browser.request("POST", "/_visibility", {{"Content-Type", "application/x-www-form-urlencoded"}},
                                       "window=" + window + "&state=hidden&view=" + view);
        EXPECT_EQ(r.status, 204);
        return ui.on_loop([&] {
            return std::count_if(seen.begin(), seen.end(), [](const PageSignal& s) { return s.kind == PageSignal::Kind::hidden; });
        });
    };
    const std::string first = open();
    const std::string next = open();
    ASSERT_NE(first, next);
    // The first result is 0 because the left-behind page's report is dropped. The second is 1
    // because the newest page's report goes through.
    EXPECT_EQ(hidden(first), 0);  // the page left behind
    EXPECT_EQ(hidden(next), 1);   // the window's own page: the tab is hidden
}

// A page comes filled when its loaders answer within the server's wait; otherwise it comes
// with its skeleton when the wait is over, and the answer is pushed on its stream.
TEST(UiServer, APageWaitsBrieflyForItsLoadersFirstAnswers) {
    struct Case {
        const char* name;
        int answer_ms;
        std::chrono::milliseconds wait;
        bool filled;
    };
    // With a 30 ms answer and a 5 s wait, the page comes filled. A 0 ms wait sends the skeleton
    // even for a quick answer. A 1500 ms answer against a 100 ms wait also sends the skeleton.
    const Case cases[] = {
        {"answer within the wait", 30, 5s, true},
        {"no wait at all", 30, 0ms, false},
        {"answer after the wait", 1500, 100ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only first_render_wait comes from the case. LiveUi overrides the grace periods.
        LiveUi ui({.first_render_wait = c.wait});
        HttpClient browser(ui.port());
        browser.act_as_page(ui.ui().request_token());
        const auto page = browser.get("/slow?ms=" + std::to_string(c.answer_ms));
        ASSERT_EQ(page.status, 200);
        EXPECT_EQ(page.body.find("loaded") != std::string::npos, c.filled);
        EXPECT_EQ(page.body.find("skeleton") == std::string::npos, c.filled);
        // Every case reports how long the first render waited, in the server-timing header.
        EXPECT_NE(page.header("server-timing").find("wait;dur="), std::string::npos);
        // A filled page has nothing left to push, so only skeleton cases open a stream.
        if (c.filled) continue;
        HttpClient events(ui.port());
        (void)events.open_stream("/_view/" + view_id_in(page.body) + "/events");
        // Waits up to 5 s, which leaves room for the 1500 ms answer. The first event must be the
        // data panel carrying "loaded".
        auto e = events.next_event(5s);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->event, "panel-data");
        EXPECT_EQ(e->data, "loaded");
    }
}

// The first server has no launch secret and checks only the Host value. A non-local host name is
// refused even for robots.txt, while localhost is served. The second server demands the exact
// secret on every request, assets included.
TEST(UiServer, RefusesOtherHostNamesAndRequestsWithoutTheLaunchSecret) {
    {
        LiveUi ui;
        // The second argument is the host:port value the client presents. Here it names a host
        // other than the local one.
        HttpClient rebinding(ui.port(), "attacker.example:" + std::to_string(ui.port()));
        EXPECT_EQ(rebinding.get("/").status, 403);
        HttpClient local(ui.port(), "localhost:" + std::to_string(ui.port()));
        EXPECT_EQ(local.get("/robots.txt").status, 200);
    }
    LiveUi ui({.launch_secret = "s3cret-value"});
    HttpClient c(ui.port());
    EXPECT_EQ(c.get("/robots.txt").status, 403);
    EXPECT_EQ(c.request("GET", "/robots.txt", {{"X-Zorvane-Secret", "wrong-value!"}}).status, 403);
    EXPECT_EQ(c.request("GET", "/robots.txt", {{"X-Zorvane-Secret", "s3cret-value"}}).status, 200);
    // The secret is also accepted from the zv_secret cookie, as a page load in a browser would
    // send it.
    EXPECT_EQ(c.request("GET", "/counter", {{"Cookie", "zv_secret=s3cret-value"}}).status, 200);
}

TEST(UiServer, ActionsChangeStateAndTheChangeArrivesOnTheViewsStream) {
    LiveUi ui;
    HttpClient browser(ui.port());
    browser.act_as_page(ui.ui().request_token());
    const auto view = view_id_in(browser.get("/counter").body);
    HttpClient events(ui.port());
    auto head = events.open_stream("/_view/" + view + "/events");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "text/event-stream; charset=utf-8");

    // With body by=5 the count moves from 0 to 5. The POST answers 204 with no body, and the new
    // panel markup arrives on the stream instead.
    auto r = browser.request("POST", "/_view/" + view + "/action/add",
                             {{"Content-Type", "application/x-www-form-urlencoded"}}, "by=5");
    EXPECT_EQ(r.status, 204);
    auto e = events.next_event(2s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->event, "panel-counter");
    EXPECT_EQ(e->data, "<span class=\"n\">count=5</span>");

    // An empty body still runs the toast action. The stream carries it as a "toast-titled" event
    // with the title escaped.
    browser.request("POST", "/_view/" + view + "/action/toast", {}, "");
    e = events.next_event(2s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->event, "toast-titled");
    EXPECT_NE(e->data.find("toast--destructive"), std::string::npos);
    EXPECT_NE(e->data.find("Saved &lt;ok&gt;"), std::string::npos);
}

TEST(UiServer, GoneViewsTellThePageToReload) {
    LiveUi ui;
    HttpClient events(ui.port());
    // The id has the right shape but was never issued. The server answers with a zv-reload event
    // and then closes the stream.
    events.open_stream("/_view/0123456789abcdef0123456789abcdef/events");
    auto e = events.next_event(2s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->event, "zv-reload");
    // ...and the stream ends shortly after: made-up view ids cannot hold connections open.
    EXPECT_TRUE(events.closed_within(5s));
    HttpClient browser(ui.port());
    browser.act_as_page(ui.ui().request_token());
    // An action on an unknown view gets an hx-refresh header set to "true" rather than an event.
    auto action = browser.request("POST", "/_view/0123456789abcdef0123456789abcdef/action/add", {}, "");
    EXPECT_EQ(action.header("hx-refresh"), "true");
}

TEST(UiServer, ViewsEndWhenTheirPageIsLeft) {
    LiveUi ui;
    // A snapshot, because pages_destroyed keeps counts from earlier tests.
    const int destroyed_before = pages_destroyed;
    HttpClient browser(ui.port());

    // Never shown (no stream within the grace period): dropped.
    view_id_in(browser.get("/counter").body);
    EXPECT_EQ(ui.views(), 1u);
    EXPECT_TRUE(ui.wait_views(0));

    // Shown, then the stream goes away and does not come back: dropped after the grace.
    const auto view = view_id_in(browser.request("GET", "/counter", {{"X-Zorvane-Window", "aaaaaaaa11111111"}}).body);
    {
        HttpClient events(ui.port());
        events.open_stream("/_view/" + view + "/events");
        // 600 ms is longer than both graces (300 ms and 200 ms). The view still existing
        // afterwards shows that a connected view is kept.
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(ui.views(), 1u);  // alive while connected, past the grace periods
    }
    // Leaving the block closes the stream, and disconnect_grace then drops the view.
    EXPECT_TRUE(ui.wait_views(0));

    // Navigation: the next page of the same window replaces the previous at once.
    const auto first = view_id_in(browser.request("GET", "/counter", {{"X-Zorvane-Window", "bbbbbbbb22222222"}}).body);
    HttpClient s1(ui.port());
    s1.open_stream("/_view/" + first + "/events");
    const auto second = view_id_in(browser.request("GET", "/counter", {{"X-Zorvane-Window", "bbbbbbbb22222222"}}).body);
    HttpClient s2(ui.port());
    s2.open_stream("/_view/" + second + "/events");
    // Once the second view of window bbbbbbbb22222222 has its stream, the first view's stream is
    // closed and that view is gone.
    EXPECT_TRUE(s1.closed_within(2s));
    EXPECT_EQ(ui.views(), 1u);
    // Three pages are destroyed: the one never shown, the one that lost its stream, and the first
    // page of the navigation. The second page is still alive.
    EXPECT_EQ(pages_destroyed - destroyed_before, 3);
}

TEST(UiServer, ABrowserIsNamedByACookieScriptsCannotRead) {
    LiveUi ui;
    HttpClient c(ui.port());
    // Loads /counter, looks up the new view on the loop thread, and returns its browser id with
    // the response's set-cookie header. It expects find_view to find the view.
    auto browser_of = [&](const SimpleResponseHeaders& headers) {
        auto r = c.request("GET", "/counter", headers);
        const auto view = ui.on_loop([&] { return ui.ui().find_view(view_id_in(r.body))->browser_id(); });
        return std::make_pair(view, r.header("set-cookie"));
    };
    const auto [fresh, cookie] = browser_of({});
    EXPECT_TRUE(Windows::valid_id(fresh));
    // HttpOnly keeps the id out of page scripts, and SameSite=Lax limits when other sites'
    // requests carry it.
    EXPECT_EQ(cookie, "zv_browser=" + fresh + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");
    // The browser's next page keeps its name (and renews the cookie); a made-up one is replaced.
    EXPECT_EQ(browser_of({{"Cookie", "zv_window=aaaaaaaa11111111; zv_browser=" + fresh}}).first, fresh);
    // A malformed value is not used. A new valid id takes its place.
    const auto replaced = browser_of({{"Cookie", "zv_browser=\"><script>"}}).first;
    EXPECT_TRUE(Windows::valid_id(replaced));
    EXPECT_NE(replaced, fresh);
}

TEST(UiServer, InTheWindowOnlyASignInLinkReturnReachesTheCoreWithoutTheSecret) {
    LiveUi ui({.launch_secret = "s3cret-value"});
    std::vector<std::string> returns;
    ui.on_loop([&] {
        // The core callback accepts only queries that begin "flow=waiting". Its result decides
        // between 200 and 403 for requests that reach it.
        ui.ui().on_sign_in_return([&](std::string_view query) {
            returns.emplace_back(query);
            return query.starts_with("flow=waiting");
        });
        return 0;
    });
    struct Case {
        std::string method, target;
        int status;
        bool reaches_core;
    };
    // Only GETs to "/" or "/reset-password" that carry a flow parameter reach the core. flow=other
    // reaches the core but is rejected (403). A request without flow, one to another page, or a
    // POST is refused before the core sees it.
    const Case cases[] = {
        {"GET", "/?flow=waiting&code=c0de", 200, true},
        {"GET", "/reset-password?flow=waiting&code=c0de", 200, true},
        {"GET", "/?flow=other&code=c0de", 403, true},
        {"GET", "/?code=c0de", 403, false},
        {"GET", "/counter?flow=waiting&code=c0de", 403, false},
        {"POST", "/?flow=waiting&code=c0de", 403, false},
    };
    for (const auto& c : cases) {
        const auto before = returns.size();
        HttpClient browser(ui.port());
        const auto r = browser.request(c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(returns.size(), before + (c.reaches_core ? 1 : 0)) << c.target;
        if (c.status == 200) {
            EXPECT_NE(r.body.find("Return to the Zorvane window"), std::string::npos);
            EXPECT_EQ(r.body.find("data-token"), std::string::npos);  // nothing of our pages
            // The 200 page is a plain notice with a CSP that allows nothing. It carries no request
            // token and starts no view.
            EXPECT_EQ(r.header("content-security-policy"), "default-src 'none'");
        }
    }
    // The first query recorded came from the first case.
    EXPECT_EQ(returns.front(), "flow=waiting&code=c0de");
    EXPECT_EQ(ui.views(), 0u);
}

TEST(UiServer, AWindowIsGoneWhenItsLastViewIs) {
    LiveUi ui;
    std::vector<std::string> gone;
    ui.on_loop([&] {
        ui.ui().on_window_gone([&](const std::string& id) { gone.push_back(id); });
        return 0;
    });
    HttpClient browser(ui.port());
    // A page of the window moves on to the next: the window stays.
    const auto first = view_id_in(browser.request("GET", "/counter", {{"X-Zorvane-Window", "aaaaaaaa11111111"}}).body);
    HttpClient s1(ui.port());
    s1.open_stream("/_view/" + first + "/events");
    const auto second = view_id_in(browser.request("GET", "/counter", {{"X-Zorvane-Window", "aaaaaaaa11111111"}}).body);
    // Held through a unique_ptr so the test can close this stream at a chosen moment with reset().
    auto s2 = std::make_unique<HttpClient>(ui.port());
    s2->open_stream("/_view/" + second + "/events");
    EXPECT_TRUE(s1.closed_within(2s));
    // A navigation within the window does not count as the window going away.
    EXPECT_TRUE(ui.on_loop([&] { return gone.empty(); }));
    // The tab is closed: its stream goes and does not come back.
    s2.reset();
    EXPECT_TRUE(ui.wait_views(0));
    EXPECT_EQ(ui.on_loop([&] { return gone; }), std::vector<std::string>{"aaaaaaaa11111111"});
}

TEST(UiServer, WindowIdsComeFromTheHeaderOrCookieAndAreOtherwiseNew) {
    LiveUi ui;
    HttpClient c(ui.port());
    // Reads the page's data-window attribute. If the search fails, m[1] is an empty match, so the
    // result is an empty string.
    auto window_of = [](const std::string& body) {
        std::smatch m;
        std::regex_search(body, m, std::regex("data-window=\"([^\"]*)\""));
        return m[1].str();
    };
    EXPECT_EQ(window_of(c.request("GET", "/counter", {{"X-Zorvane-Window", "0123456789abcdef"}}).body),
              "0123456789abcdef");
    EXPECT_EQ(window_of(c.request("GET", "/counter", {{"Cookie", "zv_window=fedcba9876543210"}}).body),
              "fedcba9876543210");
    // An invalid header value is not echoed back. A new valid id is generated instead.
    const auto fresh = window_of(c.request("GET", "/counter", {{"X-Zorvane-Window", "\"><script>"}}).body);
    EXPECT_TRUE(Windows::valid_id(fresh));
    // A request with neither header nor cookie gets yet another new id, different from the one
    // above.
    EXPECT_NE(window_of(c.get("/counter").body), fresh);
}

TEST(UiServer, NoticesReachEveryPageNowAndLaterAndTheirButtonsRunCommands) {
    LiveUi ui;
    // Atomic because the command runs on the loop thread while the test thread reads the count.
    std::atomic<int> accepted{0};
    ui.on_loop([&] {
        ui.ui().add_command("update-accept", [&] { ++accepted; });
        return 0;
    });
    HttpClient browser(ui.port());
    browser.act_as_page(ui.ui().request_token());
    const auto first = view_id_in(browser.get("/counter").body);
    HttpClient s1(ui.port());
    s1.open_stream("/_view/" + first + "/events");
    // Makes sure the first view is registered before the notice is set, so the notice goes to a
    // live stream.
    ASSERT_TRUE(ui.wait_views(1));
    ui.on_loop([&] {
        // The notice goes out as a toast on every connected view's stream. The description is
        // escaped, each button posts to /_command/<name>, and timeout_ms 0 is rendered as
        // data-toast-timeout="0".
        ui.ui().set_notice(TitledToast{.title = "Zorvane 1.0.8 is available",
                                       .description = "Faster <charts>",
                                       .actions = {{"Install", "update-accept"}, {"Later", "update-decline"}},
                                       .timeout_ms = 0});
        return 0;
    });
    auto e = s1.next_event(2s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->event, "toast-titled");
    EXPECT_NE(e->data.find("Faster &lt;charts&gt;"), std::string::npos);
    EXPECT_NE(e->data.find("hx-post=\"/_command/update-accept\""), std::string::npos);
    EXPECT_NE(e->data.find("data-toast-timeout=\"0\""), std::string::npos);

    // A page opened afterwards gets it too.
    const auto second = view_id_in(browser.request("GET", "/counter", {{"X-Zorvane-Window", "cccccccc33333333"}}).body);
    HttpClient s2(ui.port());
    s2.open_stream("/_view/" + second + "/events");
    // A view opened after set_notice receives the same notice when it connects.
    e = s2.next_event(2s);
    ASSERT_TRUE(e);
    EXPECT_NE(e->data.find("Zorvane 1.0.8 is available"), std::string::npos);

    // A registered command runs once and answers 204. An unregistered name gets 404. A GET gets
    // 405 and runs nothing, so accepted stays at 1.
    EXPECT_EQ(browser.request("POST", "/_command/update-accept", {}, "").status, 204);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(browser.request("POST", "/_command/format-disk", {}, "").status, 404);
    EXPECT_EQ(browser.get("/_command/update-accept").status, 405);
    EXPECT_EQ(accepted, 1);
}

// Every request that could change something, as another web site could send it and as our own
// page sends it. The check sits in front of all routes, so a route added later is covered: the
// last row names a path nobody serves, which our page gets 405 for and another site 403.
TEST(UiServer, OnlyOurOwnPagesCanChangeAnything) {
    LiveUi ui;
    int commands = 0, signals = 0;
    ui.on_loop([&] {
        ui.ui().add_command("restart", [&] { ++commands; });
        ui.ui().on_page_signal([&](const PageSignal&) { ++signals; });
        return 0;
    });
    HttpClient page(ui.port());
    // Read directly on the test thread before any request, and used by every sender in the table.
    const std::string token = ui.ui().request_token();
    const auto body = page.get("/counter").body;
    const auto view = view_id_in(body);
    const int on_opening = signals;  // the opening page told it is shown
    EXPECT_NE(body.find("data-token=\"" + token + "\""), std::string::npos);  // only our documents know it
    const std::string origin = "http://127.0.0.1:" + std::to_string(ui.port());
    const std::string form = "application/x-www-form-urlencoded";

    // allowed_status is what an allowed sender gets. update-accept is not registered on this
    // server, so it gets 404.
    struct Route {
        std::string method, path, body;
        int allowed_status;
    };
    const Route routes[] = {
        {"POST", "/_view/" + view + "/action/add", "by=1", 204},
        {"POST", "/_activity", "window=aaaaaaaa11111111&view=" + view, 204},
        {"POST", "/_visibility", "window=aaaaaaaa11111111&state=hidden&view=" + view, 204},
        {"POST", "/_online", "window=aaaaaaaa11111111&view=" + view, 204},
        {"POST", "/_command/restart", "", 204},
        {"POST", "/_command/update-accept", "", 404},
        {"POST", "/_shell/open", "url=https%3A%2F%2Fexample.com", 400},
        {"POST", "/counter", "x=1", 405},
        {"PUT", "/counter", "", 405},
        {"DELETE", "/_view/" + view + "/action/add", "", 404},
        {"POST", "/_route-added-later", "", 405},
    };
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // token_in_form sends the token as a _token form field instead of a header. allowed says
    // whether the sender passes the origin and token check.
    struct Sender {
        const char* who;
        Headers headers;
        bool token_in_form;
        bool allowed;
    };
    const Sender senders[] = {
        {"no origin at all", {{"X-Zorvane-Token", token}}, false, false},
        {"another site's form", {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, true, false},
        {"another loopback port",
         {{"Origin", "http://127.0.0.1:1"}, {"Sec-Fetch-Site", "same-site"}, {"X-Zorvane-Token", token}},
         false,
         false},
        {"old browser, other origin", {{"Origin", "http://evil.example"}, {"X-Zorvane-Token", token}}, false, false},
        {"our origin without the token", {{"Origin", origin}, {"Sec-Fetch-Site", "same-origin"}}, false, false},
        {"our origin, wrong token",
         {{"Origin", origin}, {"Sec-Fetch-Site", "same-origin"}, {"X-Zorvane-Token", token + "x"}},
         false,
         false},
        {"our page (htmx header)",
         {{"Origin", origin}, {"Sec-Fetch-Site", "same-origin"}, {"X-Zorvane-Token", token}},
         false,
         true},
        {"our page (beacon form field)", {{"Origin", origin}, {"Sec-Fetch-Site", "same-origin"}}, true, true},
        {"our page, no fetch metadata", {{"Origin", origin}, {"X-Zorvane-Token", token}}, false, true},
    };
    // 9 senders times 11 routes, each request on a new connection. Only the last three senders are
    // allowed.
    for (const auto& sender : senders) {
        for (const auto& route : routes) {
            Headers headers = sender.headers;
            headers.emplace_back("Content-Type", form);
            std::string body = route.body;
            // Appends the token after an "&" only when the body has fields. For example, "by=1"
            // becomes "by=1&_token=<token>".
            if (sender.token_in_form) body += std::string(body.empty() ? "" : "&") + "_token=" + token;
            HttpClient c(ui.port());
            const int before_commands = commands, before_signals = signals;
            const auto r = c.request(route.method, route.path, headers, body);
            // Refused senders get 403 on every route, even where an allowed sender gets 404 or
            // 405, because the check runs before routing.
            const int expected = sender.allowed ? route.allowed_status : 403;
            EXPECT_EQ(r.status, expected) << sender.who << ": " << route.method << " " << route.path;
            if (!sender.allowed) {
                EXPECT_EQ(commands, before_commands) << sender.who;
                EXPECT_EQ(signals, before_signals) << sender.who;
            }
        }
    }
    // One restart for each of the 3 allowed senders.
    EXPECT_EQ(commands, 3);  // one restart per allowed sender
    // Three signal routes times 3 allowed senders gives 9. The opening page's own signal is
    // subtracted.
    EXPECT_EQ(signals - on_opening, 9);  // activity, visibility and online per allowed sender
    // The counter moved once per allowed sender only.
    EXPECT_NE(ui.on_loop([&] { return ui.ui().find_view(view)->render_panel("counter").str(); }).find("count=3"),
              std::string::npos);
}

// Leaving a page hides it and puts the program to sleep; the next page opened in the window is
// on screen, so its loaders start awake. A prefetch is nobody looking: the program sleeps on.
TEST(UiServer, APageOpenedInAWindowStartsWithTheProgramAwake) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        int dormant_at_start;
    };
    // A navigation wakes the program before the page starts (0), while a prefetch leaves it
    // dormant (1).
    const Case cases[] = {
        {"a navigation", {{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Site", "none"}}, 0},
        {"a prefetch", {{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Site", "none"}, {"Sec-Purpose", "prefetch"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveUi ui;
        // Connects page signals to the program's data, then starts activity and marks the page
        // hidden, which makes the program dormant.
        ui.on_loop([&] {
            auto& data = ui.app().data;
            ui.ui().on_page_signal([&data](const PageSignal& s) { data.handle_page_signal(s); });
            data.activity().start();  // as the program starts it
            data.activity().page_hidden();
            return 0;
        });
        ASSERT_TRUE(ui.on_loop([&] { return ui.app().data.activity().is_dormant(); }));
        // Reset just before the request, so started_dormant can only hold this page's reading.
        started_dormant = -1;
        HttpClient browser(ui.port());
        const auto page = browser.request("GET", "/witness", c.headers);
        ASSERT_EQ(page.status, 200);
        EXPECT_EQ(started_dormant, c.dormant_at_start);
        // The tab's own reports still rule: hidden under the id it keeps, the program sleeps.
        EXPECT_TRUE(ui.on_loop([&] {
            auto& data = ui.app().data;
            // A visible report followed by a hidden one for the same window id puts the program
            // back to dormant.
            data.handle_page_signal({.kind = PageSignal::Kind::visible, .window_id = "aaaaaaaa11111111"});
            data.handle_page_signal({.kind = PageSignal::Kind::hidden, .window_id = "aaaaaaaa11111111"});
            return data.activity().is_dormant();
        }));
    }
}

TEST(UiServer, PagesOpenOnlyAsNavigationsOrFromOurOwnPages) {
    LiveUi ui;
    struct Case {
        const char* who;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    // Another site may link to a page, but it may not load one as an image, a script or a fetch.
    // Same-origin fetches, typed addresses and clients sending no fetch metadata may open pages.
    const Case cases[] = {
        {"another site's <img>", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "image"}}, 403},
        {"another site's <script>", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "script"}}, 403},
        {"another site's fetch", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "empty"}}, 403},
        {"a link on another site", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "document"}}, 200},
        {"typed in the address bar", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Dest", "document"}}, 200},
        {"our boosted navigation", {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Dest", "empty"}}, 200},
        {"a client without fetch metadata", {}, 200},
    };
    for (const auto& c : cases) {
        const auto before = ui.views();
        HttpClient client(ui.port());
        EXPECT_EQ(client.request("GET", "/counter", c.headers).status, c.status) << c.who;
        // A refused load creates no view, and an allowed one creates exactly one.
        EXPECT_EQ(ui.views(), before + (c.status == 200 ? 1 : 0)) << c.who;  // a refused load starts nothing
    }
}

TEST(UiServer, ManyViewsNeverPushOutTheUsersShownPage) {
    // Sets the cap at 256 views. The stream opened for the user's view below connects it.
    LiveUi ui({.max_views = 256});
    // The user's page: connected and shown.
    HttpClient user(ui.port());
    user.act_as_page(ui.ui().request_token());
    const auto mine = view_id_in(user.request("GET", "/counter", {{"X-Zorvane-Window", "aaaaaaaa11111111"}}).body);
    HttpClient stream(ui.port());
    stream.open_stream("/_view/" + mine + "/events");
    // Someone opens 300 pages that never connect (another site's links, a script).
    for (int i = 0; i < 300; ++i) {
        HttpClient c(ui.port());
        ASSERT_EQ(c.request("GET", "/counter", {{"X-Zorvane-Window", "bbbbbbbb22222222"}}).status, 200) << i;
    }
    EXPECT_EQ(ui.views(), 256u);
    EXPECT_TRUE(ui.on_loop([&] { return ui.ui().find_view(mine) != nullptr; }));
    // The user's page still works.
    EXPECT_EQ(user.request("POST", "/_view/" + mine + "/action/add", {}, "by=2").status, 204);
    // The user's view still answers actions and streams: by=2 takes its count from 0 to 2.
    auto e = stream.next_event(2s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, "<span class=\"n\">count=2</span>");
}

TEST(UiServer, HiddenPagesGiveWayBeforeShownOnesAndAFullHouseRefusesMore) {
    // Allows at most two views. Two connected views fill it, and one of them is then reported
    // hidden.
    LiveUi ui({.max_views = 2});
    const std::string token = ui.ui().request_token();
    // Opens a page in the given window and connects its stream through the caller's pointer, which
    // keeps the stream open for as long as that pointer lives. It returns the view id.
    auto open_connected = [&](const char* window, std::unique_ptr<HttpClient>& stream) {
        HttpClient c(ui.port());
        const auto id = view_id_in(c.request("GET", "/counter", {{"X-Zorvane-Window", window}}).body);
        stream = std::make_unique<HttpClient>(ui.port());
        stream->open_stream("/_view/" + id + "/events");
        return id;
    };
    std::unique_ptr<HttpClient> s1, s2, s3;
    const auto shown = open_connected("aaaaaaaa11111111", s1);
    const auto hidden = open_connected("bbbbbbbb22222222", s2);
    // Polls up to 50 times at 20 ms intervals until both views report connected, so the visibility
    // report and the eviction act on connected views.
    for (int i = 0; i < 50 && ui.on_loop([&] {
             return !(ui.ui().find_view(shown)->connected() && ui.ui().find_view(hidden)->connected());
         });
         ++i)
        std::this_thread::sleep_for(20ms);
    HttpClient page(ui.port());
    page.act_as_page(token);
    EXPECT_EQ(page.request("POST", "/_visibility", {{"Content-Type", "application/x-www-form-urlencoded"}},
                           "window=bbbbbbbb22222222&state=hidden&view=" + hidden)
                  .status,
              204);
    // A third page: the hidden one makes room, the shown one stays.
    const auto third = open_connected("cccccccc33333333", s3);
    EXPECT_TRUE(ui.on_loop([&] { return ui.ui().find_view(shown) != nullptr; }));
    EXPECT_FALSE(ui.on_loop([&] { return ui.ui().find_view(hidden) != nullptr; }));
    // Waits for the third view to connect, so that both remaining views are connected and shown.
    for (int i = 0; i < 50 && !ui.on_loop([&] { return ui.ui().find_view(third)->connected(); }); ++i)
        std::this_thread::sleep_for(20ms);
    // Both left are connected and shown: another page is refused rather than one of them dropped.
    HttpClient c(ui.port());
    // With only connected, shown views at the cap, a new page gets 503 and the view count stays at
    // 2.
    EXPECT_EQ(c.get("/counter").status, 503);
    EXPECT_EQ(ui.views(), 2u);
}
