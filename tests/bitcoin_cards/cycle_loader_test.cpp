// The cycle card's loader over the real embedded backend on loopback: its sources in order
// (the cache row while fresh, the function, the daily table, the exchange's klines from a
// loopback stand-in), each failing one falling through to the next.
#include "app/crypto/bitcoin_cycle.hpp"

#include "backend/db.hpp"
#include "data/data_fixture.hpp"
#include "market/demo/demo_market.hpp"
#include "net/http_client.hpp"
#include "net/http_server.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace zv;
using namespace std::chrono;
using namespace std::chrono_literals;
namespace json = boost::json;
namespace ac = zv::analytics::crypto;

namespace {

// One week in milliseconds, 604,800,000, the step between kline open times.
constexpr std::int64_t week_ms = 7 * 86'400'000LL;

// Formats a date as zero-padded YYYY-MM-DD, the text form the daily table and the JSON rows use.
std::string iso(ac::Date d) {
    const year_month_day v{d};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(v.year()), static_cast<unsigned>(v.month()),
                       static_cast<unsigned>(v.day()));
}

// Builds flat weekly OHLC rows. Row count and close identify the source: 2 rows at 100 come from
// the cache, 3 at 300 from the function.
std::string weekly_json(int weeks, double close) {
    json::array rows;
    ac::Date d = ac::Date{year{2024} / January / day{7}};
    for (int i = 0; i < weeks; ++i, d += days{7})
        rows.push_back(json::object{{"date", iso(d)}, {"open", close}, {"high", close},
                                    {"low", close}, {"close", close}});
    return json::serialize(rows);
}

struct Fixture : zv::testing::DataFixture {
    // Shared atomics, so the handlers registered with the backend and the test read the same
    // counts.
    std::shared_ptr<std::atomic<int>> function_calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> function_status = std::make_shared<std::atomic<int>>(200);
    std::shared_ptr<std::atomic<int>> kline_pages = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<net::HttpServer> exchange;
    std::string exchange_base;

    Fixture() {
        backend.server().functions().add(
            "fetch-btc-macro-cycle", [calls = function_calls, status = function_status](
                                         const backend::FunctionCall&, backend::FunctionRegistry::Reply reply) {
                ++*calls;
                // Any status other than 200 makes the function fail, forcing the loader past it.
                if (*status != 200) return reply(backend::FunctionResponse::error(*status, "The cycle is unavailable"));
                reply(backend::FunctionResponse::json(
                    200, json::object{{"data", json::parse(weekly_json(3, 300))}, {"source", "demo"}}));
            });
        start();
        // Set after start and before loading, so cache expiry and the fallback's updated time are
        // judged against this clock.
        clock.set_wall_time(base::WallTime(milliseconds(1'765'000'000'000)));  // 2025-12-06
        sign_in();
        // The exchange: two weeks, then nothing.
        exchange = std::make_unique<net::HttpServer>(loop, net::HttpServerOptions{},
                                                     [pages = kline_pages](const net::HttpRequest& r, net::Exchange ex) {
            ++*pages;
            const std::int64_t s = std::stoll(r.query_param("startTime").value_or("0"));
            json::array page;
            if (*pages == 1)
                for (int i = 0; i < 2; ++i)
                    page.push_back(json::array{s + i * week_ms, "1", "2", "0.5", "400", "9", s + (i + 1) * week_ms - 1});
            ex.respond(net::HttpResponse::json(200, json::serialize(page)));
        });
        // The port the server chose, read from start.
        exchange_base = "http://127.0.0.1:" + std::to_string(exchange->start().value());
    }

    // Runs the statement on the backend loop with 1-based parameter binding. A failed prepare or
    // run fails the test.
    void sql(const std::string& text, std::vector<backend::Value> values = {}) {
        backend.server().run_on_loop([&](backend::BackendContext& ctx) {
            auto st = ctx.db.prepare(text);
            ASSERT_TRUE(st) << st.error().message;
            for (std::size_t i = 0; i < values.size(); ++i) st->bind(static_cast<int>(i + 1), values[i]);
            auto ran = st->run();
            ASSERT_TRUE(ran) << ran.error().message;
        });
    }

    // The created_at value becomes the card's updated time when the cache is used.
    void cache_row(const std::string& expires_at) {
        sql("INSERT OR REPLACE INTO api_cache (cache_key, data, expires_at, created_at) VALUES (?, ?, ?, ?)",
            {std::string("btc_macro_cycle:weekly_v2"), weekly_json(2, 100), expires_at,
             std::string("2025-12-05T08:00:00.000Z")});
    }

    // Replaces the daily table with n prices of 200 + i. 120 days give 18 weeks whose last close
    // is 319.
    void daily_rows(int n) {
        sql("DELETE FROM btc_price_history");
        ac::Date d = ac::Date{year{2024} / January / day{1}};  // a Monday
        for (int i = 0; i < n; ++i, d += days{1})
            sql("INSERT INTO btc_price_history (date, price) VALUES (?, ?)", {iso(d), double(200 + i)});
    }

    // Builds a loader whose exchange URL is read from exchange_base at call time, so a test can
    // clear it first. It waits for the done callback with loading finished.
    app::MacroCycleState load() {
        bool done = false;
        auto loader = app::MacroCycleLoader::create(*data, {.exchange_rest = [this] { return exchange_base; }},
                                                    [&] { done = true; });
        loader->start();
        EXPECT_TRUE(wait([&] { return done && !loader->state().loading; }));
        return loader->state();
    }
};

}  // namespace

TEST(MacroCycleLoader, SourcesAreTriedInOrder) {
    struct Case {
        const char* what;
        const char* cache_expires;  ///< empty: no cache row
        int function_status;
        int daily_rows;
        app::CycleSource source;
        std::size_t weeks;
        double last_close;
        int function_calls;
        int kline_pages;
    };
    // A fresh row stops at the cache, and an expired one reaches the function. A failed function
    // falls to 120 daily rows, while 100 rows are not enough and reach the exchange.
    const Case cases[] = {
        {"a fresh cache row", "2025-12-07T00:00:00.000Z", 200, 0, app::CycleSource::cache, 2, 100, 0, 0},
        {"an expired cache row: the function", "2025-12-01T00:00:00.000Z", 200, 0, app::CycleSource::fresh, 3, 300, 1,
         0},
        {"no cache, the function fails: the daily table", "", 500, 120, app::CycleSource::fallback, 18, 319, 1, 0},
        {"a short daily table: the exchange", "", 500, 100, app::CycleSource::fallback, 2, 400, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // An empty string means no cache row.
        if (*c.cache_expires) f.cache_row(c.cache_expires);
        *f.function_status = c.function_status;
        f.daily_rows(c.daily_rows);
        const auto s = f.load();
        EXPECT_EQ(s.source, c.source);
        ASSERT_EQ(s.rows.size(), c.weeks);
        EXPECT_DOUBLE_EQ(s.rows.back().close, c.last_close);
        EXPECT_EQ(f.function_calls->load(), c.function_calls);
        EXPECT_EQ(f.kline_pages->load(), c.kline_pages);
        // Only the function's answer, whose source is demo, marks the card as demo.
        EXPECT_EQ(s.marked_demo, c.source == app::CycleSource::fresh);
        ASSERT_TRUE(s.updated_ms);
        // Cached data keeps the row's created_at as its updated time. Every other source stamps
        // the current clock.
        if (c.source == app::CycleSource::cache)
            EXPECT_EQ(*s.updated_ms, base::parse_iso8601("2025-12-05T08:00:00.000Z")->time_since_epoch().count());
        else
            EXPECT_EQ(*s.updated_ms, f.clock.now_ms());
    }
}

TEST(MacroCycleLoader, EverySourceFailingLeavesTheCardEmpty) {
    Fixture f;
    *f.function_status = 500;
    // An empty base leaves no exchange to ask.
    f.exchange_base = "";  // no exchange to ask
    const auto s = f.load();
    EXPECT_TRUE(s.rows.empty());
    EXPECT_EQ(s.source, app::CycleSource::none);
    EXPECT_FALSE(s.loading);
}

// The demo market's exchange pages its weekly klines the way the real one does: the client
// reads the whole history since August 2017 from it, week after week without repeats.
TEST(MacroCycleLoader, TheDemoExchangesWeeklyKlinesPageToThePresent) {
    zv::testing::DataFixture f;
    // The default options start the demo endpoints, so its exchange answers over HTTP. Only the
    // publisher is off.
    market::DemoMarket demo(f.backend.server(), market::DemoOptions{.seed = 7, .start_publisher = false});
    f.start();
    ASSERT_TRUE(demo.start());
    net::HttpClient http(f.loop);
    std::optional<Result<std::vector<ac::WeeklyRow>>> out;
    const std::int64_t now = f.loop.clock().now_ms();
    app::fetch_weekly_klines(http, demo.addresses().exchange_rest, 1'501'545'600'000, now,
                             [&](auto r) { out = std::move(r); });
    ASSERT_TRUE(f.loop.run_until([&] { return out.has_value(); }, 20s));
    ASSERT_TRUE(*out) << (*out).error().message;
    const auto& rows = **out;
    ASSERT_GT(rows.size(), 400u);  // about 490 weeks
    // The first row lies within a week of the requested start, and the last within two weeks of
    // now.
    EXPECT_LE(rows.front().timestamp, 1'501'545'600'000 + week_ms);
    EXPECT_GE(rows.back().timestamp, now - 2 * week_ms);
    // Consecutive rows exactly one week apart prove the pages joined with no gap and no repeat.
    for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(rows[i].timestamp - rows[i - 1].timestamp, week_ms) << i;
    demo.stop();
}
