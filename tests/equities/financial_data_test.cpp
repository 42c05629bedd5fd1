/*
 * Tests the equities feed end to end. Each test creates a FinancialData over the fixture's data
 * layer and gives it a symbol. The fixture records each backend function request in order, so a
 * test can check the request's symbol and force flag and answer it by index. Results are read back
 * through snapshot(). The fixture's virtual clock and event loop drive the refresh timer, the
 * market-hours gate and dormancy. Every timed step is therefore an explicit clock advance followed
 * by a bounded loop run or wait. The pure helpers us_market_open and quote_after_vendor_update are
 * tested directly.
 */
#include "app/equities/financial_data.hpp"

#include "app/equities/market_hours.hpp"
#include "app/equities/quote_stream.hpp"
#include "base/log.hpp"
#include "feed_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace zv::app::equities;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// Builds a day from year, month and day numbers, so cases can be read as calendar days rather than
// raw day counts.
std::chrono::sys_days day(int y, unsigned m, unsigned d) {
    return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

// Keeps the first 10 characters of the ISO-8601 text, the year-month-day part; it is used only to
// label failing cases.
std::string text(std::chrono::sys_days d) { return base::to_iso8601(base::WallTime(d)).substr(0, 10); }

// Adds the minutes past midnight to the day and casts the result to WallTime's millisecond
// precision; for example, a day with 14h + 30min gives 14:30:00.000 UTC on that day.
base::WallTime utc(std::chrono::sys_days day, std::chrono::minutes since_midnight) {
    return std::chrono::time_point_cast<base::Millis>(std::chrono::sys_time<std::chrono::minutes>(day) +
                                                      since_midnight);
}

}  // namespace

// An age of 299 s still counts as live, and 300 s is the first age that reads as cached and stale;
// the test checks both sides of that boundary.
TEST(FinancialData, StoredQuoteIsLiveUnder300Seconds) {
    struct Case {
        int age_s;
        bool live;
    };
    // Each case gets a fresh fixture, so stored rows and request counts from the other case cannot
    // leak in.
    for (const Case c : {Case{299, true}, Case{300, false}}) {
        zv::testing::FeedFixture f;
        f.start();
        // The row is written before the feed exists, and its age is measured from the fixture
        // clock; volume is NULL to check that it reads back as 0.
        f.exec(
            fmt::format("INSERT INTO stock_prices (symbol, price, change, volume, updated_at) VALUES ('AAPL', 190.5, "
                        "1.5, NULL, '{}')",
                        base::to_iso8601(f.clock.now() - std::chrono::seconds(c.age_s))));
        // The capture starts before create(), so the log line the feed writes while loading the
        // stored row is caught.
        log::Capture seen;
        // Created with live off, unlike the channel and stream tests further down, which use the
        // default options.
        auto feed = FinancialData::create(*f.data, {.live = false});
        // The symbol is given in lower case; both the snapshot and the recorded request carry it
        // upper-cased.
        feed->set_symbol("aapl");
        ASSERT_TRUE(f.wait([&] { return feed->snapshot().stock_price.has_value(); })) << c.age_s;
        const auto& s = feed->snapshot();
        EXPECT_EQ(s.symbol, "AAPL");
        EXPECT_EQ(s.stock_price->price, 190.5);
        EXPECT_EQ(s.stock_price->change, 1.5);
        // The stored NULL volume reads back as 0.
        EXPECT_EQ(s.stock_price->volume, 0);
        EXPECT_EQ(s.is_live, c.live) << c.age_s;
        // In both cases is_cached is the opposite of is_live.
        EXPECT_EQ(s.is_cached, !c.live) << c.age_s;
        EXPECT_FALSE(s.loading);
        // The logged stale flag is true exactly when the row was not live, so it reads false at
        // 299 s and true at 300 s.
        EXPECT_TRUE(seen.contains(
            fmt::format("[FinancialData] SWR: Loaded cached price for AAPL, age: {}s, stale: {}", c.age_s, !c.live)));
        // The function was asked in parallel, forced, for the upper-cased symbol.
        ASSERT_TRUE(f.wait([&] { return f.requests() == 1; }));
        EXPECT_EQ(f.request(0).symbol, "AAPL");
        EXPECT_TRUE(f.request(0).force);
    }
}

// An answer overwrites what was shown, and candles are reordered oldest first.
TEST(FinancialData, AnswerReplacesStoredRowsAndCandlesComeOldestFirst) {
    zv::testing::FeedFixture f;
    f.start();
    std::vector<TitledToast> toasts;
    // The toast sink must stay empty, because this answer does carry data.
    auto feed =
        FinancialData::create(*f.data, {.toast = [&](const TitledToast& t) { toasts.push_back(t); }, .live = false});
    int changes = 0;
    // The subscription is kept in a variable for the whole test so it stays registered while the
    // answer arrives.
    auto sub = feed->on_change([&] { ++changes; });
    feed->set_symbol("MSFT");
    // loading is already true right after set_symbol, before any request has been answered.
    EXPECT_TRUE(feed->snapshot().loading);
    ASSERT_TRUE(f.wait([&] { return f.requests() == 1; }));
    // The canned answer carries price 5; the checks below show the company record, one news item
    // and a candle series whose newest close equals that price.
    f.answer(0, zv::testing::FeedFixture::answer_for("MSFT", 5));
    ASSERT_TRUE(f.wait([&] { return !feed->snapshot().loading; }));
    const auto& s = feed->snapshot();
    ASSERT_TRUE(s.stock_price);
    EXPECT_EQ(s.stock_price->price, 5);
    EXPECT_TRUE(s.stock_price->is_live);
    ASSERT_TRUE(s.company_data);
    EXPECT_EQ(s.company_data->name, "MSFT Inc.");
    EXPECT_EQ(s.company_data->beta, 1.2);
    EXPECT_FALSE(s.company_data->pe_ratio);  // absent stays absent
    // Delivered newest first with a NaN candle: three candles, oldest first.
    ASSERT_EQ(s.historical_data.size(), 3u);
    // The oldest close is 1 and the newest is 5, so the order was reversed from the order of
    // delivery.
    EXPECT_EQ(s.historical_data.candles()[0].close_price, 1);
    EXPECT_EQ(s.historical_data.back().close_price, 5);
    EXPECT_LT(s.historical_data.candles()[0].date, s.historical_data.candles()[1].date);
    EXPECT_EQ(s.news.size(), 1u);
    EXPECT_TRUE(s.is_live);
    EXPECT_FALSE(s.is_cached);
    EXPECT_TRUE(toasts.empty());
    EXPECT_GT(changes, 0);

    // Within 10 s a second loader shares the answer: no new request.
    auto twin = FinancialData::create(*f.data, {.live = false});
    twin->set_symbol("msft");
    // refresh_data(false) is the non-forced path, which shares the recent answer instead of
    // sending its own request.
    twin->refresh_data(false);
    // The predicate is never true, so the loop runs the full 100 ms, just to let any extra request
    // appear.
    f.loop.run_until([] { return false; }, 100ms);
    EXPECT_EQ(f.requests(), 2u);  // the twin's first load is forced; its own fetch then joins it
}

// Switching symbols while a request is pending must not let the old symbol's answer reach the
// snapshot.
TEST(FinancialData, LateAnswerForThePreviousSymbolIsDropped) {
    zv::testing::FeedFixture f;
    f.start();
    log::Capture seen;
    auto feed = FinancialData::create(*f.data, {.live = false});
    feed->set_symbol("AAPL");
    ASSERT_TRUE(f.wait([&] { return f.requests() == 1; }));
    // The second request goes out while the first one is still unanswered.
    feed->set_symbol("MSFT");
    ASSERT_TRUE(f.wait([&] { return f.requests() == 2; }));
    EXPECT_EQ(f.request(1).symbol, "MSFT");

    // AAPL's answer comes first, after the switch: nothing of it is shown.
    f.answer(0, zv::testing::FeedFixture::answer_for("AAPL", 190));
    // The wait is on the log line, because the snapshot does not change when the late answer is
    // dropped.
    ASSERT_TRUE(f.wait([&] { return seen.contains("[FinancialData] Ignoring a late answer for AAPL"); }));
    EXPECT_FALSE(feed->snapshot().stock_price);
    // loading stays true, because the MSFT request is still unanswered.
    EXPECT_TRUE(feed->snapshot().loading);

    f.answer(1, zv::testing::FeedFixture::answer_for("MSFT", 410));
    ASSERT_TRUE(f.wait([&] { return !feed->snapshot().loading; }));
    EXPECT_EQ(feed->snapshot().stock_price->symbol, "MSFT");
    EXPECT_EQ(feed->snapshot().stock_price->price, 410);
}

// A failed refresh sets error but leaves the quote and candles from the previous good answer in
// place.
TEST(FinancialData, FunctionErrorKeepsLastGoodValues) {
    zv::testing::FeedFixture f;
    f.start();
    log::Capture seen;
    auto feed = FinancialData::create(*f.data, {.live = false});
    feed->set_symbol("NVDA");
    ASSERT_TRUE(f.wait([&] { return f.requests() == 1; }));
    f.answer(0, zv::testing::FeedFixture::answer_for("NVDA", 120));
    ASSERT_TRUE(f.wait([&] { return !feed->snapshot().loading; }));
    feed->refresh_data();
    ASSERT_TRUE(f.wait([&] { return f.requests() == 2; }));
    // The reply callback is copied so it can be invoked from inside the server loop below.
    auto reply = f.request(1).reply;
    // The failure is answered from the backend server's loop as a 500 whose body carries the error
    // text.
    f.backend.server().run_on_loop([&](backend::BackendContext&) {
        reply(backend::FunctionResponse::json(500, json::object{{"error", "Vendor down"}}));
    });
    ASSERT_TRUE(f.wait([&] { return feed->snapshot().error.has_value(); }));
    // Only the end of the message is pinned; the feed may put its own prefix before the vendor
    // text.
    EXPECT_TRUE(feed->snapshot().error->ends_with("Vendor down")) << *feed->snapshot().error;
    EXPECT_TRUE(seen.contains("[FinancialData] Error: " + *feed->snapshot().error));
    // The price from the first answer, 120, is still shown after the failure.
    EXPECT_EQ(feed->snapshot().stock_price->price, 120);
    EXPECT_EQ(feed->snapshot().historical_data.size(), 3u);
}

// The Limited Data toast comes on the first load and on user refreshes, but timer-driven fetches
// of an empty answer stay silent.
TEST(FinancialData, LimitedDataToastForFirstAndUserLoadsNotTimerTicks) {
    zv::testing::FeedFixture f;
    f.start();
    f.sign_in();
    f.clock.set_wall_time(utc(day(2026, 1, 10), 15h));  // a Saturday
    std::vector<TitledToast> toasts;
    auto feed =
        FinancialData::create(*f.data, {.toast = [&](const TitledToast& t) { toasts.push_back(t); }, .live = false});
    // An answer with null records and empty lists counts as no data for the symbol.
    const json::value empty = json::object{
        {"stockPrice", nullptr}, {"companyData", nullptr}, {"historicalData", json::array{}}, {"news", json::array{}}};
    feed->set_symbol("ZZZZ");
    ASSERT_TRUE(f.wait([&] { return f.requests() == 1; }));
    f.answer(0, empty);
    ASSERT_TRUE(f.wait([&] { return toasts.size() == 1; }));
    EXPECT_EQ(toasts[0].title, "Limited Data");
    EXPECT_EQ(toasts[0].description, "No data found for ZZZZ.");
    EXPECT_EQ(toasts[0].variant, TitledToast::Variant::normal);

    // Market closed: ticks fetch only once the last fetch is more than 5 minutes old.
    f.clock.advance(5min);
    f.loop.run_until([] { return false; }, 100ms);
    // At exactly 5 minutes the timer does not fetch yet; the fetch comes after 6 minutes, at the
    // next step.
    EXPECT_EQ(f.requests(), 1u);
    f.clock.advance(1min);
    ASSERT_TRUE(f.wait([&] { return f.requests() == 2; }));
    // A timer-driven fetch is not forced, unlike the first load.
    EXPECT_FALSE(f.request(1).force);
    f.answer(1, empty);
    // The test waits until no request is in flight, so a toast for this answer could not still be
    // on its way.
    ASSERT_TRUE(f.wait([&] { return !feed->snapshot().loading && f.data->dedup().in_flight() == 0; }));
    f.loop.run_until([] { return false; }, 100ms);
    // Still one toast: the timer's empty answer showed nothing.
    EXPECT_EQ(toasts.size(), 1u);

    // A user refresh with the same empty answer toasts again, which brings the count to 2.
    feed->refresh_data();
    ASSERT_TRUE(f.wait([&] { return f.requests() == 3; }));
    f.answer(2, empty);
    ASSERT_TRUE(f.wait([&] { return toasts.size() == 2; }));
}

TEST(FinancialData, TimerFollowsTheNewYorkSessionAcrossDaylightSaving) {
    // The regular session opens at 09:30 New York: 14:30 UTC before the switch on 8 March
    // 2026, 13:30 UTC after it.
    struct Case {
        std::chrono::sys_days day;
        std::chrono::minutes open_utc;
    };
    // The session opens at 14:30 UTC on the first day and at 13:30 UTC on the second.
    for (const Case c : {Case{day(2026, 3, 3), 14h + 30min}, Case{day(2026, 3, 10), 13h + 30min}}) {
        zv::testing::FeedFixture f;
        f.start();
        f.sign_in();
        // The clock starts 3 minutes before the open, so the first fetch is also 3 minutes before
        // it.
        f.clock.set_wall_time(utc(c.day, c.open_utc - 3min));
        auto feed = FinancialData::create(*f.data, {.live = false});
        feed->set_symbol("AAPL");
        ASSERT_TRUE(f.wait([&] { return f.requests() == 1; }));
        f.answer(0, zv::testing::FeedFixture::answer_for("AAPL", 190));
        // Ticks one and two minutes before the open, with the last fetch 2 minutes old: nothing.
        f.clock.advance(2min);
        f.loop.run_until([] { return false; }, 100ms);
        EXPECT_EQ(f.requests(), 1u);
        f.clock.advance(1min);  // 09:30 New York
        // Once the session is open every tick fetches, even though the last fetch is only 3
        // minutes old, under the 5-minute wait used while closed.
        ASSERT_TRUE(f.wait([&] { return f.requests() == 2; })) << text(c.day);
    }
}

TEST(FinancialData, TimerRestsWhileDormant) {
    zv::testing::FeedFixture f;
    f.start();
    f.sign_in();
    f.clock.set_wall_time(utc(day(2026, 3, 10), 15h));  // in session: every tick fetches
    // The activity tracker is started so that page_hidden can make the data layer dormant.
    f.data->activity().start();
    auto feed = FinancialData::create(*f.data, {.live = false});
    feed->set_symbol("AAPL");
    ASSERT_TRUE(f.wait([&] { return f.requests() == 1; }));
    f.answer(0, zv::testing::FeedFixture::answer_for("AAPL", 190));

    f.data->activity().page_hidden();
    ASSERT_TRUE(f.data->activity().is_dormant());
    f.clock.advance(3min);
    f.loop.run_until([] { return false; }, 100ms);
    EXPECT_EQ(f.requests(), 1u) << "no fetch while dormant";

    f.data->activity().page_visible();
    // The first tick after waking fetches again.
    f.clock.advance(1min);
    ASSERT_TRUE(f.wait([&] { return f.requests() == 2; })) << "the next tick after waking fetches";
}

TEST(FinancialData, MarketHoursGate) {
    struct Case {
        std::chrono::sys_days day;
        std::chrono::minutes utc_time;
        bool open;
    };
    // Each day is tested on minute boundaries: the last minute before the open, the open, the last
    // minute before the close and the close. Closed days and weekends read closed at any hour. On
    // the early-close day the last open minute is 17:59 UTC.
    const Case cases[] = {
        {day(2026, 3, 3), 14h + 29min, false},                                   // EST: 09:29
        {day(2026, 3, 3), 14h + 30min, true},                                    // 09:30
        {day(2026, 3, 3), 20h + 59min, true},                                    // 15:59
        {day(2026, 3, 3), 21h, false},                                           // 16:00
        {day(2026, 3, 10), 13h + 30min, true},                                   // EDT: 09:30
        {day(2026, 3, 10), 19h + 59min, true},  {day(2026, 3, 10), 20h, false},  // 16:00, though 20:00 UTC
        {day(2026, 3, 10), 14h, true},          {day(2026, 1, 19), 15h, false},  // Martin Luther King Jr. Day
        {day(2026, 7, 3), 15h, false},                                           // Independence Day observed
        {day(2026, 11, 27), 17h + 59min, true},                                  // early close at 13:00 EST
        {day(2026, 11, 27), 18h, false},        {day(2026, 1, 10), 15h, false},  // Saturday
    };
    // The message prints the day and the minutes past midnight of each failing case.
    for (const auto& c : cases)
        EXPECT_EQ(us_market_open(utc(c.day, c.utc_time)), c.open) << text(c.day) << " +" << c.utc_time.count() << "min";
}

TEST(FinancialData, CryptoSymbolsKeepTheChannelButNeverTheVendorStream) {
    zv::testing::FeedFixture f;
    f.start();
    f.sign_in();
    f.data->start(nullptr);
    // The configuration answers with a null key, yet the stock feed below still gets a vendor
    // stream object.
    f.add_function("get-fmp-config", 200, json::object{{"apiKey", nullptr}});
    log::Capture seen;
    auto crypto = FinancialData::create(*f.data);
    // A lower-case crypto symbol is recognized; it joins the shared prices channel but gets no
    // vendor stream.
    crypto->set_symbol("btcusdt");
    ASSERT_NE(crypto->channel(), nullptr);
    EXPECT_EQ(crypto->vendor_stream(), nullptr);
    ASSERT_TRUE(f.wait([&] { return crypto->channel()->is_connected(); }));
    // The channel's subscription status shows up in the log under the channel name.
    EXPECT_TRUE(seen.contains("[Broadcast] prices:stocks status: SUBSCRIBED"));

    auto stock = FinancialData::create(*f.data);
    stock->set_symbol("AAPL");
    EXPECT_NE(stock->vendor_stream(), nullptr);
}

TEST(FinancialData, ChannelUpdatesMakeTheQuoteLive) {
    zv::testing::FeedFixture f;
    f.start();
    f.sign_in();
    f.data->start(nullptr);
    f.add_function("get-fmp-config", 200, json::object{{"apiKey", nullptr}});
    auto feed = FinancialData::create(*f.data);
    feed->set_symbol("AAPL");
    ASSERT_TRUE(f.wait([&] { return f.requests() == 1; }));
    json::value answer = zv::testing::FeedFixture::answer_for("AAPL", 190);
    // market_cap and cached are added so the test can see the cap carried through a live update
    // and is_cached flip back to false.
    answer.as_object()["stockPrice"].as_object()["market_cap"] = 3e12;
    answer.as_object()["cached"] = true;
    f.answer(0, answer);
    ASSERT_TRUE(f.wait([&] { return !feed->snapshot().loading && feed->channel()->is_connected(); }));
    EXPECT_TRUE(feed->snapshot().is_cached);

    // Only the first record applies: MSFT is another symbol and the second AAPL record has a
    // non-numeric price, so exactly one update is pending.
    f.server_broadcast("prices:stocks", "b",
                       json::parse(R"({"d": [{"s": "aapl", "p": 191.25, "c": 3.25, "cp": 1.73, "h": 192, "l": 188},
                                            {"s": "MSFT", "p": 400}, {"s": "AAPL", "p": "nan"}], "t": 1767623400000})"));
    ASSERT_TRUE(f.wait([&] { return feed->channel()->pending_updates() == 1; }));
    // Advancing the clock 300 ms lets the pending update reach the snapshot.
    f.clock.advance(300ms);
    const auto& q = *feed->snapshot().stock_price;
    EXPECT_EQ(q.price, 191.25);
    EXPECT_EQ(q.change, 3.25);
    EXPECT_EQ(q.change_percent, 1.73);
    EXPECT_EQ(q.volume, 1000);  // none in the update: the previous stays
    EXPECT_EQ(q.market_cap, 3e12);
    // The message's t field, given in milliseconds, becomes updated_at.
    EXPECT_EQ(q.updated_at, "2026-01-05T14:30:00.000Z");
    EXPECT_TRUE(feed->snapshot().is_live);
    EXPECT_FALSE(feed->snapshot().is_cached);
}

TEST(FinancialData, VendorUpdateRederivesTheChange) {
    struct Case {
        std::optional<Quote> previous;
        double price;
        double change;
        double change_percent;
    };
    // First case: previous price 110 with change 10 gives a previous close of 100, so a price of
    // 99 gives a change of -1 and -1 %. Second case: the previous close is 10 - 10 = 0, so no
    // percentage can be derived and the previous change and percent are kept. Third case: with no
    // previous quote, both are 0.
    const Case cases[] = {
        {Quote{.symbol = "AAPL", .price = 110, .change = 10, .change_percent = 10}, 99, -1, -1},  // previous close 100
        {Quote{.symbol = "AAPL", .price = 10, .change = 10, .change_percent = 5}, 12, 10, 5},     // close 0: kept
        {std::nullopt, 50, 0, 0},
    };
    for (const auto& c : cases) {
        const auto q = quote_after_vendor_update(
            c.previous, {.symbol = "AAPL", .price = c.price, .timestamp = "2026-01-05T14:30:00.000Z"});
        EXPECT_EQ(q.price, c.price);
        EXPECT_DOUBLE_EQ(q.change, c.change) << c.price;
        EXPECT_DOUBLE_EQ(q.change_percent, c.change_percent) << c.price;
        EXPECT_TRUE(q.is_live);
    }
}

TEST(FinancialData, TheSameCandlesAgainKeepTheirVersionAndNewsArrivesTyped) {
    zv::testing::FeedFixture f;
    f.start();
    auto feed = FinancialData::create(*f.data, {.live = false});
    feed->set_symbol("msft");
    ASSERT_TRUE(f.wait([&] { return f.requests() == 1; }));
    f.answer(0, zv::testing::FeedFixture::answer_for("MSFT", 130.25));
    ASSERT_TRUE(f.wait([&] { return !feed->snapshot().loading; }));
    const auto& s = feed->snapshot();
    EXPECT_EQ(s.symbol, "MSFT");
    ASSERT_EQ(s.news.size(), 1u);
    EXPECT_EQ(s.news[0].title, "Headline");
    EXPECT_EQ(s.news[0].source, "Financial News");
    // The version is saved so the next two answers can be compared with it.
    const std::uint64_t version = s.candles_version;

    // The user's refresh brings the same candles: nothing for the panels to rebuild.
    feed->refresh_data(true);
    ASSERT_TRUE(f.wait([&] { return f.requests() == 2; }));
    // A price of 131 changes the newest candle's close, which should bump the version by one.
    f.answer(1, zv::testing::FeedFixture::answer_for("MSFT", 131));
    ASSERT_TRUE(f.wait([&] { return feed->snapshot().stock_price->price == 131; }));
    EXPECT_EQ(feed->snapshot().candles_version, version + 1) << "the last close changed";

    feed->refresh_data(true);
    ASSERT_TRUE(f.wait([&] { return f.requests() == 3; }));
    int changes = 0;
    // The subscription starts only now, so only notifications from the third answer are counted.
    auto sub = feed->on_change([&] { ++changes; });
    f.answer(2, zv::testing::FeedFixture::answer_for("MSFT", 131));
    ASSERT_TRUE(f.wait([&] { return changes > 0; }));
    // An identical answer still notifies listeners but leaves candles_version unchanged.
    EXPECT_EQ(feed->snapshot().candles_version, version + 1);
}
