/*
 * Runs the watchlist functions end to end over a started backend fixture: sign-up, creating and
 * editing lists, adding and importing symbols, analyses, news and sector heat, and importing a
 * shared list from a link. The Watchlists fixture adds a seeded demo market and the AI functions
 * before the backend starts, and signs users up to call functions with their tokens. PageServer is
 * a separate loopback web server on its own event loop thread. The link tests point the backend's
 * link host at it, or at a port that has just been closed.
 */
#include "backend/watchlists/watchlist_functions.hpp"
#include "backend/watchlists/watchlists_table.hpp"

#include "backend/analyst/ai_functions.hpp"
#include "backend/backend_fixture.hpp"
#include "market/demo/demo_market.hpp"
#include "net/event_loop.hpp"
#include "net/http_server.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace zv;
using namespace zv::testing;
namespace json = boost::json;
namespace bw = zv::backend::watchlists;

namespace {

// A web page on loopback standing in for the vendor's shared-list pages.
class PageServer {
public:
    // Every request gets the same body and status as HTML, whatever its path. The constructor
    // starts the server before the loop thread runs it.
    explicit PageServer(std::string body, int status = 200) : body_(std::move(body)), status_(status) {
        server_ = std::make_unique<net::HttpServer>(loop_, net::HttpServerOptions{},
                                                    [this](const net::HttpRequest& r, net::Exchange ex) {
                                                        paths_.push_back(r.path);
                                                        auto a = net::HttpResponse::text(status_, body_);
                                                        a.content_type = "text/html; charset=utf-8";
                                                        ex.respond(std::move(a));
                                                    });
        port_ = *server_->start();
        thread_ = std::thread([this] { loop_.run(); });
    }
    ~PageServer() {
        std::promise<void> stopped;
        // Stopping is posted to the loop thread, and the destructor waits for it there. Only then
        // does it stop the loop and join the thread, so the server is never stopped from another
        // thread while the loop is still using it.
        loop_.post([&] {
            server_->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        loop_.stop();
        thread_.join();
    }
    std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::string body_;
    int status_;
    net::EventLoop loop_;
    std::unique_ptr<net::HttpServer> server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<std::string> paths_;
};

struct User {
    std::string id, token;
};

class Watchlists : public ::testing::Test {
protected:
    explicit Watchlists(backend::BackendOptions options = {}) : f(std::move(options)) {}
    void SetUp() override {
        // The demo market and the AI functions register with the fixture's server before
        // f.start(). The AI functions are given a pointer to the demo market's world.
        demo = std::make_unique<market::DemoMarket>(
            f.server(), market::DemoOptions{.seed = 7, .start_endpoints = false, .start_publisher = false});
        ai = std::make_unique<backend::analyst::AiFunctions>(f.server(),
                                                             backend::analyst::AiOptions{.world = &demo->world()});
        f.start();
    }
    void TearDown() override {
        // The AI functions stop before the demo market, whose world they refer to.
        ai->stop();
        demo->stop();
    }

    User sign_up(const std::string& email) {
        // The return value is the new user's id and access token. A failed sign-up is reported,
        // and the reads of id and token below then fail.
        const auto r = f.call("POST", "/auth/v1/signup",
                              json::serialize(json::object{{"email", email}, {"password", "correct-Horse-9-battery"}}));
        EXPECT_EQ(r.status, 200) << r.body;
        const auto v = BackendFixture::json(r);
        return {std::string(v.at("user").at("id").as_string()), std::string(v.at("access_token").as_string())};
    }
    SimpleResponse post(const User& u, std::string_view function, const json::object& body) {
        return f.call("POST", "/functions/v1/" + std::string(function), json::serialize(body), u.token);
    }
    SimpleResponse act(const User& u, json::object body) { return post(u, "watchlist-data", body); }
    json::value read(const User& u, const std::string& list_id = {}) {
        // Without a list id the function answers for the account's default list.
        const auto r = f.call("GET", "/functions/v1/watchlist-data" + (list_id.empty() ? "" : "?watchlist_id=" + list_id),
                              {}, u.token);
        EXPECT_EQ(r.status, 200) << r.body;
        return BackendFixture::json(r);
    }
    std::string create(const User& u, const std::string& name, const std::string& category = "general") {
        const auto r = act(u, {{"action", "create_watchlist"}, {"name", name}, {"category", category}});
        EXPECT_EQ(r.status, 200) << r.body;
        return std::string(BackendFixture::json(r).at("watchlist").at("id").as_string());
    }
    // The symbols come back in the order of the list's items.
    static std::vector<std::string> symbols(const json::value& data) {
        std::vector<std::string> out;
        for (const auto& i : data.at("items").as_array()) out.emplace_back(i.at("symbol").as_string());
        return out;
    }

    BackendFixture f;
    std::unique_ptr<market::DemoMarket> demo;
    std::unique_ptr<backend::analyst::AiFunctions> ai;
};

}  // namespace

TEST_F(Watchlists, EveryAccountStartsWithItsDefaultListWhichCannotBeChangedOrDeleted) {
    const auto ann = sign_up("ann@example.com");
    const auto data = read(ann);
    ASSERT_EQ(data.at("watchlists").as_array().size(), 1u);
    const auto& list = data.at("activeWatchlist");
    EXPECT_EQ(list.at("is_default"), true);
    EXPECT_EQ(list.at("name").as_string(), bw::default_list_name);
    EXPECT_EQ(list.at("category"), "general");
    const std::string id(list.at("id").as_string());

    // Both refusals answer 403, and each carries its own message.
    const struct {
        json::object body;
        std::string_view message;
    } refused[] = {
        {{{"action", "delete_watchlist"}, {"watchlist_id", id}}, "cannot be deleted"},
        {{{"action", "update_watchlist"}, {"watchlist_id", id}, {"name", "Renamed"}, {"category", "sector"}},
         "cannot be edited"},
    };
    for (const auto& c : refused) {
        const auto r = act(ann, c.body);
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
    }
    const auto after = read(ann);
    EXPECT_EQ(after.at("watchlists").as_array().size(), 1u);
    EXPECT_EQ(after.at("activeWatchlist").at("name").as_string(), bw::default_list_name);
}

TEST_F(Watchlists, AnotherUsersListIsRefusedForEveryActionAndLeftAsItWas) {
    const auto ann = sign_up("ann@example.com");
    const auto bob = sign_up("bob@example.com");
    const std::string anns = create(ann, "Ann's picks", "favorites");
    ASSERT_EQ(act(ann, {{"action", "add"}, {"symbol", "AAPL"}, {"watchlist_id", anns}}).status, 200);

    const json::object attempts[] = {
        {{"action", "add"}, {"symbol", "TSLA"}, {"watchlist_id", anns}},
        {{"action", "remove"}, {"symbol", "AAPL"}, {"watchlist_id", anns}},
        {{"action", "import_csv"}, {"symbols", {"NVDA"}}, {"watchlist_id", anns}},
        {{"action", "update_watchlist"}, {"watchlist_id", anns}, {"name", "Mine now"}, {"category", "general"}},
        {{"action", "delete_watchlist"}, {"watchlist_id", anns}},
    };
    for (const auto& body : attempts) {
        const auto r = act(bob, body);
        // Another user's list gets the same 404 and message as a list that does not exist, for
        // every action.
        EXPECT_EQ(r.status, 404) << json::serialize(body) << " -> " << r.body;
        EXPECT_NE(r.body.find("Watchlist not found"), std::string::npos);
    }
    const auto r = f.call("GET", "/functions/v1/watchlist-data?watchlist_id=" + anns, {}, bob.token);
    EXPECT_EQ(r.status, 404);
    // Ann's list is as she left it, and Bob's own default list holds nothing of it.
    const auto data = read(ann, anns);
    EXPECT_EQ(data.at("activeWatchlist").at("name"), "Ann's picks");
    EXPECT_EQ(symbols(data), std::vector<std::string>{"AAPL"});
    EXPECT_TRUE(symbols(read(bob)).empty());
    // Signed out: nothing at all.
    EXPECT_EQ(f.call("GET", "/functions/v1/watchlist-data").status, 401);
}

TEST_F(Watchlists, SymbolsAreNormalisedAndKeptOncePerListByAddAndImport) {
    const auto ann = sign_up("ann@example.com");
    // A null list id is the default list.
    auto r = act(ann, {{"action", "add"}, {"symbol", " aapl "}, {"watchlist_id", nullptr}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(BackendFixture::json(r).at("item").at("symbol"), "AAPL");
    const struct {
        std::string symbol;
        int status;
    } adds[] = {{"AAPL", 409}, {"aapl", 409}, {"", 400}, {"<script>", 400}, {"TOO-LONG-FOR-A-SYMBOL", 400}};
    for (const auto& a : adds)
        EXPECT_EQ(act(ann, {{"action", "add"}, {"symbol", a.symbol}}).status, a.status) << a.symbol;

    r = act(ann, {{"action", "import_csv"},
                  {"symbols", {"msft", " NVDA ", "AAPL", "MSFT", "bad sym", "x<y", 42, "brk.b"}},
                  {"watchlist_id", nullptr}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto answer = BackendFixture::json(r);
    EXPECT_EQ(answer.at("imported"), 3);
    EXPECT_EQ(answer.at("skipped"), 2);  // AAPL already listed, MSFT twice
    // The three invalid entries are "bad sym", "x<y" and the number 42. The three imports are
    // MSFT, NVDA and BRK.B.
    EXPECT_EQ(answer.at("invalid"), 3);
    // Imported symbols follow the existing ones in the order they were given.
    EXPECT_EQ(symbols(read(ann)), (std::vector<std::string>{"AAPL", "MSFT", "NVDA", "BRK.B"}));

    ASSERT_EQ(act(ann, {{"action", "remove"}, {"symbol", "msft"}}).status, 200);
    // Remove also normalises, so the second removal finds nothing and answers 404.
    EXPECT_EQ(act(ann, {{"action", "remove"}, {"symbol", "MSFT"}}).status, 404);
    EXPECT_EQ(symbols(read(ann)), (std::vector<std::string>{"AAPL", "NVDA", "BRK.B"}));
}

TEST_F(Watchlists, ListsAreCreatedEditedAndDeletedWithTheirItems) {
    const auto ann = sign_up("ann@example.com");
    const struct {
        json::object body;
        int status;
    } creates[] = {
        {{{"action", "create_watchlist"}, {"name", "  "}, {"category", "general"}}, 400},
        {{{"action", "create_watchlist"}, {"name", "Tech"}, {"category", "crypto"}}, 400},
        {{{"action", "create_watchlist"}, {"name", std::string(101, 'x')}}, 400},
    };
    // A blank name, a category outside the six, and a 101-character name are each refused with
    // 400.
    for (const auto& c : creates) EXPECT_EQ(act(ann, c.body).status, c.status) << json::serialize(c.body);

    auto r = act(ann, {{"action", "create_watchlist"}, {"name", " Tech <b> "}, {"category", "sector"}, {"description", ""}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto created = BackendFixture::json(r).at("watchlist");
    // The name is trimmed but its markup is kept as given. The empty description is stored as
    // null.
    EXPECT_EQ(created.at("name"), "Tech <b>");
    EXPECT_TRUE(created.at("description").is_null());
    EXPECT_EQ(created.at("is_default"), false);
    const std::string id(created.at("id").as_string());

    r = act(ann, {{"action", "update_watchlist"}, {"watchlist_id", id}, {"name", "Chips"}, {"category", "high_alert"},
                  {"description", "Semis"}});
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(act(ann, {{"action", "import_csv"}, {"symbols", {"NVDA", "AMD"}}, {"watchlist_id", id}}).status, 200);
    const auto data = read(ann, id);
    EXPECT_EQ(data.at("activeWatchlist").at("category"), "high_alert");
    EXPECT_EQ(data.at("activeWatchlist").at("description"), "Semis");
    EXPECT_EQ(data.at("watchlists").as_array().size(), 2u);
    // The default list sorts first among the account's lists.
    EXPECT_EQ(data.at("watchlists").at(0).at("is_default"), true);  // the default list first

    ASSERT_EQ(act(ann, {{"action", "delete_watchlist"}, {"watchlist_id", id}}).status, 200);
    EXPECT_EQ(f.call("GET", "/functions/v1/watchlist-data?watchlist_id=" + id, {}, ann.token).status, 404);
    EXPECT_EQ(read(ann).at("watchlists").as_array().size(), 1u);
    // The items went with the list: nothing of it is left to count in any category.
    const auto by = BackendFixture::json(act(ann, {{"action", "symbols_by_category"}}));
    // No category is left in the answer, so the deleted list's NVDA and AMD are gone with it.
    EXPECT_TRUE(by.at("categories").as_object().empty());
}

TEST_F(Watchlists, AnalysesAreKeptForListsAndTheCacheIsReadOnlyForUsers) {
    const auto ann = sign_up("ann@example.com");
    ASSERT_EQ(act(ann, {{"action", "import_csv"}, {"symbols", {"AAPL", "ZZZZ"}}}).status, 200);
    EXPECT_TRUE(read(ann).at("items").at(0).at("analysis").is_null());

    const auto r = post(ann, "analyze-tickers", {{"symbols", {"AAPL", "ZZZZ"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Only the symbol the demo market knows is analysed, so ZZZZ is skipped and the count is 1.
    EXPECT_EQ(BackendFixture::json(r).at("analyzed"), 1);
    const auto items = read(ann).at("items").as_array();
    const auto& analysis = items.at(0).at("analysis");
    ASSERT_TRUE(analysis.is_object());
    EXPECT_TRUE(analysis.at("action_state").is_string());
    EXPECT_TRUE(analysis.at("smc_index").is_number());
    EXPECT_TRUE(items.at(1).at("analysis").is_null());  // not listed by the market: no analysis

    // Signed-in users read the shared cache; no one but the server writes it.
    const auto rows = f.call("GET", "/rest/v1/ticker_analysis_cache?select=symbol", {}, ann.token);
    EXPECT_EQ(rows.status, 200);
    EXPECT_NE(rows.body.find("AAPL"), std::string::npos);
    const auto write = f.call("POST", "/rest/v1/ticker_analysis_cache",
                              R"({"symbol":"MSFT","analysis":{"smc_index":99}})", ann.token);
    // A signed-in user can read the cache rows but is refused with 403 when writing one.
    EXPECT_EQ(write.status, 403) << write.body;
    const auto anon = f.call("GET", "/rest/v1/ticker_analysis_cache?select=symbol");
    EXPECT_NE(anon.status, 200);
}

TEST_F(Watchlists, NewsPulseAndSectorHeatAnswerAWholeListInOneDemoCall) {
    const auto ann = sign_up("ann@example.com");
    const std::string favs = create(ann, "Favs", "favorites");
    ASSERT_EQ(act(ann, {{"action", "import_csv"}, {"symbols", {"AAPL", "MSFT", "QQQQQ"}}, {"watchlist_id", favs}}).status,
              200);
    ASSERT_EQ(act(ann, {{"action", "add"}, {"symbol", "NVDA"}}).status, 200);

    auto r = post(ann, "watchlist-news-pulse", {{"symbols", {"AAPL", "MSFT", "QQQQQ"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = BackendFixture::json(r);
    EXPECT_EQ(v.at("source"), "demo");
    const auto& pulse = v.at("pulse").as_object();
    EXPECT_EQ(pulse.size(), 2u);  // the unknown symbol has no news
    for (const auto* s : {"AAPL", "MSFT"}) {
        ASSERT_TRUE(pulse.contains(s));
        EXPECT_TRUE(pulse.at(s).at("articleCount").is_number());
        EXPECT_TRUE(pulse.at(s).at("hasRecent").is_bool());
    }
    r = post(ann, "watchlist-news-pulse", {{"symbol", "aapl"}});
    ASSERT_EQ(r.status, 200) << r.body;
    v = BackendFixture::json(r);
    ASSERT_FALSE(v.at("articles").as_array().empty());
    EXPECT_EQ(v.at("articles").at(0).at("source"), "Zorvane Demo Wire");

    r = post(ann, "watchlist-sector-heat", {});
    ASSERT_EQ(r.status, 200) << r.body;
    v = BackendFixture::json(r);
    EXPECT_EQ(v.at("source"), "demo");
    const auto& heat = v.at("sectorHeat").as_object();
    // The heat counts the user's symbols by the category of their list. The three favorites
    // include QQQQQ, even though it has no news, and general holds only NVDA in the default list.
    EXPECT_EQ(heat.at("favorites").at("tickerCount"), 3);
    EXPECT_EQ(heat.at("general").at("tickerCount"), 1);
    // Relative strength is the category's mean change against SPY's.
    const auto& g = heat.at("general");
    EXPECT_EQ(g.at("isHot").as_bool(), g.at("relativeStrength").to_number<double>() > 2);
    // Another user's lists are not counted.
    const auto bob = sign_up("bob@example.com");
    EXPECT_TRUE(BackendFixture::json(post(bob, "watchlist-sector-heat", {})).at("sectorHeat").as_object().empty());
}

TEST(WatchlistPage, SymbolsAreReadFromTheSharedListsData) {
    const std::string page = R"(<html><script>window.initData = {"list":{"name":"Mine","symbols":)"
                             R"(["###TECH","NASDAQ:AAPL","NYSE:brk.b","NASDAQ:AAPL","BAD SYMBOL","AMEX:SPY"]}};</script>)"
                             R"(<div>"symbols": not a list</div></html>)";
    // Symbols come from the "symbols" array of the page's data: the exchange prefix is dropped,
    // the rest is upper-cased, entries starting with "###" and invalid ones are left out, and
    // repeats are kept once in first-seen order. The later "symbols" text that is not an array is
    // ignored.
    EXPECT_EQ(bw::symbols_of_watchlist_page(page), (std::vector<std::string>{"AAPL", "BRK.B", "SPY"}));
    EXPECT_TRUE(bw::symbols_of_watchlist_page("<html>nothing here</html>").empty());
}

TEST(WatchlistPage, OnlyLinksOfTheVendorsHostAreRead) {
    const std::string host = "https://www.tradingview.com";
    const struct {
        std::string url;
        bool ok;
    } cases[] = {
        {"https://www.tradingview.com/watchlists/12345/", true},
        {"http://www.tradingview.com/watchlists/12345/", false},
        {"https://www.tradingview.com.evil.example/watchlists/1/", false},
        {"https://evil.example/watchlists/1/", false},
        {"https://www.tradingview.com:8443/watchlists/1/", false},
        {"https://www.tradingview.com/chart/abc/", false},
        {"https://user@www.tradingview.com/watchlists/1/", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
    };
    // Only an https link on exactly the given host, with no port or user part and a /watchlists/
    // path, is accepted.
    for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(bw::check_watchlist_link(c.url, host)), c.ok) << c.url;
}

namespace {

// A host that answers nothing: a port that was open a moment ago.
std::string closed_host() {
    // The server is destroyed at the end of the block, so its port no longer answers when the host
    // is used.
    std::string host;
    {
        PageServer gone("");
        host = gone.host();
    }
    return host;
}

}  // namespace

TEST(WatchlistLinkImport, ReadsTheSharedListFromTheSetHostAndSaysWhenItIsUnreachable) {
    PageServer page(R"(<script>var d={"symbols":["NASDAQ:AAPL","NASDAQ:msft","###X","NASDAQ:AAPL"]};</script>)");
    const std::string dead = closed_host();
    const struct {
        std::string host, url;
        bool success;
        std::string expected;  ///< symbols joined by ",", or the error
    } cases[] = {
        {page.host(), page.host() + "/watchlists/123/", true, "AAPL,MSFT"},
        {page.host(), "https://www.tradingview.com/watchlists/123/", false, "TradingView watchlist"},
        {dead, dead + "/watchlists/123/", false, std::string(bw::unreachable_link_message)},
    };
    for (const auto& c : cases) {
        backend::BackendOptions o;
        o.watchlist_link_host = c.host;
        // Each case starts its own backend, because the link host is a backend option set before
        // start.
        BackendFixture f(std::move(o));
        f.start();
        const auto signed_up = BackendFixture::json(
            f.call("POST", "/auth/v1/signup",
                   json::serialize(json::object{{"email", "ann@example.com"}, {"password", "correct-Horse-9-battery"}})));
        const std::string token(signed_up.at("access_token").as_string());
        const auto r = f.call("POST", "/functions/v1/import-tradingview-watchlist",
                              json::serialize(json::object{{"url", c.url}}), token);
        // Every case answers HTTP 200; success or failure is reported in the body's success field.
        ASSERT_EQ(r.status, 200) << r.body;
        const auto v = BackendFixture::json(r);
        EXPECT_EQ(v.at("success").as_bool(), c.success) << c.url << " " << r.body;
        if (c.success) {
            std::string joined;
            for (const auto& s : v.at("symbols").as_array())
                joined += (joined.empty() ? "" : ",") + std::string(s.as_string());
            EXPECT_EQ(joined, c.expected);
        } else {
            // A link to a host other than the set one is refused with a message naming the
            // watchlist kind. An unreachable host gives the fixed unreachable message.
            EXPECT_NE(std::string(v.at("error").as_string()).find(c.expected), std::string::npos) << r.body;
        }
    }
}
