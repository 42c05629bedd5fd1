/*
 * Drives the journal page and its TradeJournal store end to end over the embedded backend. Tests
 * act through the page's action names with form fields. They then poll three things: the rendered
 * HTML, the event bytes received, and the rows the backend holds for the user. The store tests
 * cover one realtime channel per instance, catching up after dormancy, and the JSON prepared for
 * the AI. The page tests cover adding, form validation, failed saves and deletes, address
 * parameters, CSV export and import, the coach, and what signing out clears.
 */
#include "pages/journal/journal_page.hpp"

#include "analytics/journal/csv.hpp"
#include "app/backend_client.hpp"
#include "app/data/data_services.hpp"
#include "app/journal/trade_journal.hpp"
#include "app/realtime_client.hpp"
#include "app/session/session_service.hpp"
#include "app/ui/view.hpp"
#include "backend/analyst/ai_functions.hpp"
#include "backend/backend_fixture.hpp"
#include "net/event_loop.hpp"
#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "pages/journal/editor.hpp"
#include "pages/journal/journal_render.hpp"
#include "support/page_context.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>

using namespace zv;
using namespace zv::app;
using namespace zv::pages::journal;
using namespace std::chrono_literals;
namespace aj = zv::analytics::journal;
namespace json = boost::json;
namespace acts = zv::pages::journal::journal_actions;

namespace {

// A plain substring test, used on both rendered HTML and raw event bytes.
bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// A one-pixel PNG, as the page script reads a chosen file.
constexpr std::string_view png = "data:image/png;base64,"
                                 "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// The page over the real embedded backend (manage-trades and the built-in analyst's
// analyze-trades), a signed-in user, and the view's event stream read back over loopback as
// the page receives it.
struct Fixture : zv::testing::PageContext {
    // Built on the backend's server so that analyze-trades answers during the coach test. It is
    // stopped last, in the destructor.
    std::unique_ptr<backend::analyst::AiFunctions> ai;
    std::shared_ptr<View> view;
    std::unique_ptr<net::HttpServer> events_server;
    std::unique_ptr<net::HttpClient> events_client;
    // Every event byte received so far, and it is never cleared. received() can therefore match
    // text from an earlier event in the same test.
    std::string events;

    // The order matters: the loop and backend start, the context is created, the data services
    // start, and only then does the user sign in. Each test begins only once the session reports
    // it is authenticated.
    Fixture() : zv::testing::PageContext(7, zv::testing::ServiceClock::loop_time) {
        ai = std::make_unique<backend::analyst::AiFunctions>(backend.server(), backend::analyst::AiOptions{});
        start();
        (void)ctx();
        data->start(nullptr);
        sign_in();
        EXPECT_TRUE(wait([&] { return ctx().session.is_authenticated(); }));
    }
    // The view is torn down before its event client and server go away, and the AI functions are
    // stopped last.
    ~Fixture() {
        if (view) view->teardown();
        events_client.reset();
        if (events_server) events_server->stop();
        ai->stop();
    }

    // Each call replaces the current view and its event server. Query pairs become the page's
    // address parameters. The page is made with the UTC zone, so the dates in the forms here are
    // read as UTC.
    void open(std::vector<std::pair<std::string, std::string>> query = {}) {
        RouteMatch m{.path = "/journal"};
        m.pattern = "/journal";
        m.query = std::move(query);
        view = std::make_shared<View>(ctx(), "view-1", "window-1", m);
        view->set_page(make_journal_page_in(m, aj::utc_zone()));
        view->page()->start(*view);
        events_server = std::make_unique<net::HttpServer>(
            loop, net::HttpServerOptions{},
            [v = view](const net::HttpRequest&, net::Exchange ex) { v->attach(ex.start_events()); });
        const auto port = events_server->start();
        ASSERT_TRUE(port);
        events_client = std::make_unique<net::HttpClient>(loop);
        // The long timeout keeps the stream open for the whole test, and each body chunk is
        // appended to events.
        events_client->request({.url = "http://127.0.0.1:" + std::to_string(*port) + "/events",
                                .timeout = 120s,
                                .on_body = [this](std::string_view bytes) { events += bytes; }},
                               [](Result<net::HttpClientResponse>) {});
        // Events sent before the stream is attached would not reach events, so acting waits for
        // the connection.
        ASSERT_TRUE(loop.run_until([&] { return view->connected(); }, 10s));
    }

    std::string html() { return view->page()->render(*view).str(); }
    void act(std::string_view name, net::Fields form = {}) { view->page()->on_action(*view, name, form); }
    // Renders again on each poll until the part appears or 10 seconds pass.
    bool shows(std::string_view part) {
        return loop.run_until([&] { return has(html(), part); }, 10s);
    }
    bool received(std::string_view part) {
        return loop.run_until([&] { return has(events, part); }, 10s);
    }

    /// The editor's fields for a long trade of 100 shares, 150 -> 155, entered and left today.
    static net::Fields trade_form(std::string ticker = "AAPL") {
        // For 100 units at 150 -> 155: $500, and 5 / 150 = 3.33%. The empty strategy with the
        // typed "Breakout" tests the typed tag.
        return {{"ticker", std::move(ticker)}, {"asset_type", "stock"},      {"direction", "long"},
                {"timeframe", "1H"},           {"entry_price", "150"},       {"exit_price", "155"},
                {"entry_date", today(9)},      {"exit_date", today(15)},     {"position_size", "100"},
                {"strategy", ""},              {"new_strategy", "Breakout"}, {"probability", "70"}};
    }
    static std::string today(int hour) {
        // Midnight UTC today plus the hour, written in the editor's datetime-local form for the
        // UTC zone.
        const auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
        return local_input(aj::Instant(now + std::chrono::hours(hour)), aj::utc_zone());
    }

    /// Adds a trade through the editor and waits for the log to show it.
    void add_trade(std::string ticker = "AAPL") {
        act(acts::add_open);
        act(acts::editor_save, trade_form(ticker));
        // Success means the editor dialog is gone and a cell whose whole text is the ticker
        // appears. The check re-renders on each poll.
        ASSERT_TRUE(loop.run_until([&] { return !has(html(), "data-testid=\"journal-editor\"") && has(html(), ">" + ticker + "<"); }, 10s))
            << html();
    }

    /// What the backend holds for this user, read directly through manage-trades.
    json::array stored() {
        // Bypasses the page and the store by calling the backend's list action with the user's own
        // access token.
        const auto r = backend.call("POST", "/functions/v1/manage-trades", R"({"action":"list"})",
                                    client->session()->access_token);
        return zv::testing::BackendFixture::json(r).as_object().at("trades").as_array();
    }
};

}  // namespace

// Two stores over the same data services and session. Each change callback only counts
// notifications.
TEST(TradeJournalStore, EveryInstanceHasItsOwnChannelAndSeesChangesMadeElsewhere) {
    Fixture f;
    int changes_a = 0, changes_b = 0;
    journal::TradeJournal a(*f.data, f.ctx().session, [&] { ++changes_a; });
    journal::TradeJournal b(*f.data, f.ctx().session, [&] { ++changes_b; });
    EXPECT_NE(a.channel_name(), b.channel_name());
    EXPECT_TRUE(a.channel_name().starts_with("trades-realtime"));
    // Both must be subscribed and finished loading before the add, so the add arrives as a live
    // change.
    ASSERT_TRUE(f.wait([&] { return a.live() && b.live() && !a.is_loading() && !b.is_loading(); }));

    // No money result is given. The saved trade's $500 and win are worked out from the prices on
    // save.
    aj::Trade t{.ticker = "AAPL", .entry_price = 150, .exit_price = 155, .position_size = 100};
    t.entry_date = aj::Instant(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    t.exit_date = t.entry_date + std::chrono::hours(6);
    std::optional<Result<aj::Trade>> saved;
    a.add_trade(t, [&](Result<aj::Trade> r) { saved = std::move(r); });
    ASSERT_TRUE(f.wait([&] { return saved.has_value(); }));
    ASSERT_TRUE(*saved) << saved->error().message;
    EXPECT_EQ((*saved)->pnl_dollar, 500.0);
    EXPECT_EQ((*saved)->outcome, aj::Outcome::win);
    // The other store learns of it through its own channel.
    ASSERT_TRUE(f.wait([&] { return b.all_trades().size() == 1; }));
    EXPECT_EQ(b.stats().total_pnl, 500.0);
    EXPECT_EQ(b.stats().total_trades, 1);
}

TEST(TradeJournalStore, WakingFromDormancyJoinsAgainAndCatchesUp) {
    Fixture f;
    journal::TradeJournal store(*f.data, f.ctx().session, [] {});
    ASSERT_TRUE(f.wait([&] { return store.live() && !store.is_loading(); }));
    // Hiding the page makes the activity dormant, and the store leaves its channel.
    f.data->activity().page_hidden();
    ASSERT_TRUE(f.data->activity().is_dormant());
    EXPECT_FALSE(store.live());
    // A trade saved while the application slept (another window, another device).
    const auto r = f.backend.call("POST", "/functions/v1/manage-trades",
                                  R"({"action":"create","trade":{"ticker":"MSFT","asset_type":"stock","direction":"short",
                                      "entry_price":100,"exit_price":90,"entry_date":"2026-01-05T14:30:00Z",
                                      "exit_date":"2026-01-06T14:30:00Z","position_size":0.5}})",
                                  f.client->session()->access_token);
    ASSERT_EQ(r.status, 200) << r.body;
    (void)f.loop.run_until([] { return false; }, 300ms);
    EXPECT_TRUE(store.all_trades().empty());
    // Becoming visible again must rejoin the channel and reload, so the trade made while dormant
    // appears.
    f.data->activity().page_visible();
    ASSERT_TRUE(f.wait([&] { return store.live() && store.all_trades().size() == 1; }));
    const aj::Trade& t = store.all_trades().front();
    EXPECT_EQ(t.position_size, 0.5);  // fractions kept
    EXPECT_EQ(t.pnl_dollar, 5.0);     // (100 - 90) x 0.5
}

TEST(TradeJournalStore, AiRequestsCarryNoImagesAndAnInfiniteProfitFactorAsNullWithAFlag) {
    aj::Trade t{.id = "t1", .ticker = "AAPL", .entry_price = 150, .exit_price = 155, .position_size = 100};
    t.screenshots = {std::string(png)};
    t.screenshot_count = 1;
    // Fills in the money result and outcome from the prices before the payload is built.
    aj::apply_results(t);
    const json::object sent = journal::trade_for_ai(t);
    // Screenshot data URLs are left out of the payload sent to the AI.
    EXPECT_FALSE(has(json::serialize(sent), "data:image")) << json::serialize(sent);
    EXPECT_EQ(sent.at("pnlDollar").as_double(), 500.0);
    const std::vector<aj::Trade> wins_only{t};
    // With wins only there is no loss to divide by, so the profit factor is infinite. The JSON
    // carries null plus a flag instead of a number.
    const auto stats = aj::trade_statistics(wins_only);
    ASSERT_TRUE(stats.profit_factor_infinite());
    const json::object s = journal::stats_for_ai(stats);
    EXPECT_TRUE(s.at("profitFactor").is_null());
    EXPECT_TRUE(s.at("profitFactorInfinite").as_bool());
}

TEST(JournalPage, AddingATradeShowsItsMoneyResultOnceTheBackendConfirmed) {
    Fixture f;
    f.open();
    // An empty log shows this text before the first add.
    ASSERT_TRUE(f.shows("No trades found"));
    f.add_trade();
    const std::string html = f.html();
    EXPECT_TRUE(has(html, "+$500")) << "the header's P/L";
    EXPECT_TRUE(has(html, "+3.33%"));
    EXPECT_TRUE(has(html, ">Win<"));
    EXPECT_TRUE(has(html, "Breakout"));
    // The success toast arrives as an event, not in the page HTML.
    EXPECT_TRUE(f.received("Trade added"));
    const auto rows = f.stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("pnl_dollar").as_double(), 500.0);
    // A demo market gives no reading: the trade records the market at entry as unknown.
    EXPECT_TRUE(rows[0].at("market_regime_at_entry").is_null());
    // The form has no inputs for these, so the stored row keeps them null.
    EXPECT_TRUE(rows[0].at("risk_score_at_entry").is_null());
    EXPECT_TRUE(rows[0].at("sector_alignment").is_null());
}

// The form's own checks: nothing is sent, the dialog stays with what was typed.
TEST(JournalPage, TheEditorRefusesWhatCannotBeSavedAndKeepsWhatWasTyped) {
    struct Case {
        std::string field, value, message;
    };
    // Each case changes one field of an otherwise valid form and expects this message in the
    // dialog.
    const Case cases[] = {
        {"position_size", "", "Position size is required"},
        {"position_size", "0", "Position size must be above 0"},
        {"ticker", "   ", "Ticker is required"},
        {"entry_price", "0", "Entry price must be above 0"},
        {"exit_price", "-1", "Exit price must be 0 or more"},
        {"exit_date", "", "An exit needs both its price and its date"},
        {"exit_date", "2000-01-01T10:00", "Exit date is before the entry date"},
    };
    // One fixture serves all cases. The editor is closed after each, so the next add_open starts
    // from an empty form.
    Fixture f;
    f.open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field + "=" + c.value);
        f.act(acts::add_open);
        net::Fields form = Fixture::trade_form();
        for (auto& [k, v] : form)
            if (k == c.field) v = c.value;
        f.act(acts::editor_save, form);
        const std::string html = f.html();
        EXPECT_TRUE(has(html, c.message)) << html;
        EXPECT_TRUE(has(html, "data-testid=\"journal-editor\""));
        // The typed strategy name from trade_form is still the input's value after the refusal.
        EXPECT_TRUE(has(html, "value=\"Breakout\"")) << "what was typed stays";
        f.act(acts::editor_close);
    }
    (void)f.loop.run_until([] { return false; }, 300ms);
    EXPECT_TRUE(f.stored().empty());
}

TEST(JournalPage, FailedSavesAndDeletesKeepEverything) {
    Fixture f;
    f.open();
    f.add_trade("AAPL");
    const std::string id(f.stored()[0].at("id").as_string());

    // 1. An edit based on an older version: the trade was changed elsewhere meanwhile.
    f.act(acts::edit_open, {{"id", id}});
    ASSERT_TRUE(has(f.html(), "Edit Trade"));
    // Updates the trade directly through the backend with the current updated_at. That succeeds
    // and leaves the open editor holding an older version.
    const auto elsewhere = f.backend.call(
        "POST", "/functions/v1/manage-trades",
        json::serialize(json::object{{"action", "update"},
                                     {"tradeId", id},
                                     {"updates", {{"why_trade", "changed on another device"}}},
                                     {"expectedUpdatedAt", f.stored()[0].at("updated_at")}}),
        f.client->session()->access_token);
    ASSERT_EQ(elsewhere.status, 200) << elsewhere.body;
    net::Fields form = Fixture::trade_form();
    // Markup in the text checks that the kept value is shown escaped.
    form.emplace_back("why_trade", "my <b>own</b> words");
    f.act(acts::editor_save, form);
    ASSERT_TRUE(f.received("This trade was changed elsewhere; reload it"));
    std::string html = f.html();
    EXPECT_TRUE(has(html, "Edit Trade")) << "the dialog stays open";
    EXPECT_TRUE(has(html, "my &lt;b&gt;own&lt;/b&gt; words")) << "what was typed stays, as text";
    // The backend keeps the text written elsewhere; the conflicting save changed nothing.
    EXPECT_EQ(std::string(f.stored()[0].at("why_trade").as_string()), "changed on another device");
    f.act(acts::editor_close);

    // 2. The backend cannot be reached: an add keeps the typed fields and the image.
    f.act(acts::add_open);
    f.act(acts::image_add, {{"image", std::string(png)}});
    // Stopping the backend's server makes every later call fail, including the delete below.
    f.backend.server().stop();
    f.act(acts::editor_save, Fixture::trade_form("NVDA"));
    ASSERT_TRUE(f.received("Failed to add trade"));
    html = f.html();
    EXPECT_TRUE(has(html, "Add Trade</h2>")) << html;
    EXPECT_TRUE(has(html, "value=\"NVDA\""));
    // The added image is still counted in the editor after the failed save.
    EXPECT_TRUE(has(html, "1/5 images"));
    // The image is served through the page under this key, with its content type taken from the
    // PNG bytes.
    auto image = f.view->page()->file(*f.view, "image/editor/0");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->content_type, "image/png");
    // Enlarged on request; an address that is not one of the view's images is not shown.
    f.act(acts::image_preview, {{"url", "/_view/view-1/file/image/editor/0"}});
    EXPECT_TRUE(has(f.html(), "data-testid=\"journal-preview\""));
    f.act(acts::image_preview, {{"url", "https://example.com/x.png"}});
    EXPECT_FALSE(has(f.html(), "data-testid=\"journal-preview\""));
    f.act(acts::editor_close);

    // 3. A delete that fails says so, and the row stays.
    f.act(acts::delete_ask, {{"id", id}});
    // The confirmation names the trade's ticker.
    ASSERT_TRUE(has(f.html(), "Are you sure you want to delete this AAPL trade? This action cannot be undone."));
    f.act(acts::delete_confirm);
    ASSERT_TRUE(f.received("Failed to delete trade"));
    EXPECT_TRUE(has(f.html(), ">AAPL<"));
}

TEST(JournalPage, EditingAndDeletingChangeTheStatistics) {
    Fixture f;
    f.open();
    f.add_trade("AAPL");
    const std::string id(f.stored()[0].at("id").as_string());
    f.act(acts::edit_open, {{"id", id}});
    net::Fields form = Fixture::trade_form();
    for (auto& [k, v] : form)
        if (k == "exit_price") v = "140";
    // Exit 140 gives (140 - 150) x 100 = -1000, shown as "$-1,000", and the outcome changes to a
    // loss.
    f.act(acts::editor_save, form);
    ASSERT_TRUE(f.shows("$-1,000")) << f.html();
    EXPECT_TRUE(has(f.html(), ">Loss<"));
    f.act(acts::delete_ask, {{"id", id}});
    f.act(acts::delete_confirm);
    ASSERT_TRUE(f.shows("No trades found"));
    EXPECT_TRUE(f.stored().empty());
}

TEST(JournalPage, AddressParametersOpenTheEditorOrATrade) {
    Fixture f;
    // The symbol parameter is trimmed and uppercased, and it opens the add editor prefilled with
    // it.
    f.open({{"symbol", " tsla "}});
    EXPECT_TRUE(has(f.html(), "value=\"TSLA\""));
    EXPECT_TRUE(has(f.html(), "Add Trade</h2>"));
    f.act(acts::editor_close);
    f.add_trade("AAPL");
    const std::string id(f.stored()[0].at("id").as_string());
    // The old view and its event server are ended before open() replaces them with a new pair.
    f.view->teardown();
    f.events_server->stop();
    f.open({{"tradeId", id}});
    ASSERT_TRUE(f.shows("journal-detail")) << f.html();
    EXPECT_TRUE(has(f.html(), "journal-day-badge"));
    // The detail view carries a replace address of plain "/journal", without the tradeId
    // parameter.
    EXPECT_TRUE(has(f.html(), "data-replace-address=\"/journal\""));
}

TEST(JournalPage, ExportedFileImportsBackWithoutAddingAnything) {
    Fixture f;
    f.open();
    f.add_trade("AAPL");
    auto file = f.view->page()->file(*f.view, export_file_name);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->content_type, "text/csv; charset=utf-8");
    EXPECT_TRUE(has(file->body, "AAPL"));
    // The exported file is read back. Its one trade already exists, so saving it imports none and
    // the backend still holds one row.
    f.act(acts::import_file, {{"csv", file->body}, {"name", "journal.csv"}});
    EXPECT_TRUE(has(f.html(), "1 trade ready to import"));
    f.act(acts::import_save);
    ASSERT_TRUE(f.received("Imported 0 trades"));
    EXPECT_EQ(f.stored().size(), 1u);
    // A broker's file: fills paired into trades, unreadable rows listed, the rest saved together.
    const std::string broker =
        "Date,Symbol,Side,Quantity,Price,Fees\r\n"
        "2026-01-05 09:30,MSFT,BUY,10,400,1\r\n"
        "2026-01-06 10:00,MSFT,SELL,10,410,1\r\n"
        "yesterday,MSFT,BUY,x,1,0\r\n";
    // The BUY and SELL fills are paired into one trade. The row with an unreadable date and
    // quantity is listed under the import problems.
    f.act(acts::import_file, {{"csv", broker}, {"name", "broker.csv"}});
    const std::string html = f.html();
    EXPECT_TRUE(has(html, "1 trade ready to import")) << html;
    EXPECT_TRUE(has(html, "journal-import-problems"));
    f.act(acts::import_save);
    ASSERT_TRUE(f.received("Imported 1 trade"));
    // The backend's second row may land after the toast, so this waits for it.
    ASSERT_TRUE(f.wait([&] { return f.stored().size() == 2; }));
}

TEST(JournalPage, TheCoachAnswersFromTheBuiltInAnalystOnceThreeTradesAreClosed) {
    Fixture f;
    f.open();
    f.add_trade("AAPL");
    f.add_trade("MSFT");
    // The coach counts closed trades toward its minimum of three.
    EXPECT_TRUE(has(f.html(), "2/3 trades logged"));
    f.add_trade("NVDA");
    ASSERT_TRUE(f.shows("journal-coach-assessment")) << f.html();
    EXPECT_TRUE(has(f.html(), "Built-in analyst"));
    // Wins only: the profit factor shows as infinite in the review rules.
    EXPECT_TRUE(has(f.html(), "Profit factor of \u221e"));
    // Opens the chat, then sends a question. The answer shows as a message element, followed by
    // checklist items.
    f.act(acts::coach_chat);
    f.act(acts::coach_send, {{"question", "What's my best performing setup?"}});
    ASSERT_TRUE(f.loop.run_until([&] { return !f.html().empty() && has(f.html(), "ai-chat__message\"><div"); }, 20s));
    ASSERT_TRUE(f.shows("journal-checklist-item")) << f.html();
    // Signing out drops the user's trades and every AI answer written for them.
    std::optional<std::optional<std::string>> signed_out;
    f.ctx().session.sign_out([&](std::optional<std::string> e) { signed_out = std::move(e); });
    ASSERT_TRUE(f.wait([&] { return signed_out.has_value(); }));
    // After signing out the log is empty, and the assessment, checklist and escaped question text
    // are gone from the page.
    ASSERT_TRUE(f.shows("No trades found"));
    EXPECT_FALSE(has(f.html(), "journal-coach-assessment"));
    EXPECT_FALSE(has(f.html(), "journal-checklist-item"));
    EXPECT_FALSE(has(f.html(), "What&#39;s my best performing setup?"));
}
