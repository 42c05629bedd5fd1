// The cycle card's sources: weekly rows read from answers, daily rows grouped into UTC weeks,
// and the exchange's weekly klines paged from a loopback stand-in of the exchange.
#include "app/crypto/bitcoin_cycle.hpp"

#include "net/event_loop.hpp"
#include "net/http_client.hpp"
#include "net/http_server.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

using namespace zv;
using namespace std::chrono;
using namespace std::chrono_literals;
namespace json = boost::json;
namespace ac = zv::analytics::crypto;

namespace {

constexpr std::int64_t week_ms = 7 * 86'400'000LL;
constexpr std::int64_t start_ms = 1'501'545'600'000;  // 2017-08-01

ac::Date ymd(int y, unsigned m, unsigned d) { return ac::Date{year{y} / month{m} / day{d}}; }

json::array kline(std::int64_t open_ms, std::int64_t close_ms, double close) {
    return json::array{open_ms, "1.0", "2.0", "0.5", std::to_string(close), "10", close_ms};
}

// The exchange's klines path over loopback; `answer` makes each page from its startTime.
struct Exchange {
    net::EventLoop loop;
    std::vector<std::int64_t> starts;
    std::function<net::HttpResponse(std::int64_t start)> answer;
    net::HttpServer server{loop, {}, [this](const net::HttpRequest& r, net::Exchange ex) {
                               const std::int64_t start = std::stoll(r.query_param("startTime").value_or("0"));
                               EXPECT_EQ(r.path, "/api/v3/klines");
                               EXPECT_NE(r.query.find("symbol=BTCUSDT&interval=1w"), std::string::npos);
                               starts.push_back(start);
                               ex.respond(answer(start));
                           }};
    std::string base;

    Exchange() { base = "http://127.0.0.1:" + std::to_string(server.start().value()); }

    Result<std::vector<ac::WeeklyRow>> fetch(std::int64_t now_ms) {
        net::HttpClient http(loop);
        std::optional<Result<std::vector<ac::WeeklyRow>>> out;
        app::fetch_weekly_klines(http, base, start_ms, now_ms, [&](auto r) { out = std::move(r); });
        EXPECT_TRUE(loop.run_until([&] { return out.has_value(); }, 10s));
        return out ? std::move(*out) : Result<std::vector<ac::WeeklyRow>>(fail("no answer"));
    }
};

net::HttpResponse json_answer(const json::value& v) { return net::HttpResponse::json(200, json::serialize(v)); }

}  // namespace

TEST(BitcoinCycleSources, WeeklyKlinesArePagedUntilTheyEnd) {
    struct Case {
        const char* what;
        std::function<net::HttpResponse(std::int64_t)> answer;
        std::int64_t now_ms;
        std::size_t pages;
        std::optional<std::size_t> rows;  ///< none: the fetch fails
    };
    // Pages of two weeks each from the asked start; the third page is empty.
    const auto two_weeks = [](std::int64_t s) {
        if (s >= start_ms + 4 * week_ms) return json_answer(json::array{});
        return json_answer(json::array{kline(s, s + week_ms - 1, 100), kline(s + week_ms, s + 2 * week_ms - 1, 110)});
    };
    const Case cases[] = {
        {"pages until an empty one", two_weeks, start_ms + 100 * week_ms, 3, 4},
        {"pages until the present", two_weeks, start_ms + week_ms, 1, 2},
        // The same old week whatever is asked: the second page does not move the start on.
        {"a page that does not advance ends the paging",
         [](std::int64_t) { return json_answer(json::array{kline(start_ms, start_ms + week_ms - 1, 100)}); },
         start_ms + 100 * week_ms, 2, 2},
        {"a failed page fails the whole", [](std::int64_t) { return net::HttpResponse::text(500, "busy"); },
         start_ms + 100 * week_ms, 1, std::nullopt},
        {"an answer that is not a list fails", [](std::int64_t) { return json_answer(json::object{{"code", -1}}); },
         start_ms + 100 * week_ms, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Exchange ex;
        ex.answer = c.answer;
        auto r = ex.fetch(c.now_ms);
        EXPECT_EQ(ex.starts.size(), c.pages);
        ASSERT_EQ(ex.starts.front(), start_ms);
        if (!c.rows) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, "Failed to fetch from Binance");
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->size(), *c.rows);
    }
    // Each page starts after the last close of the one before.
    Exchange ex;
    ex.answer = two_weeks;
    auto r = ex.fetch(start_ms + 100 * week_ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(ex.starts, (std::vector<std::int64_t>{start_ms, start_ms + 2 * week_ms, start_ms + 4 * week_ms}));
    EXPECT_EQ((*r)[0].date, ymd(2017, 8, 1));
    EXPECT_DOUBLE_EQ((*r)[1].close, 110);
    EXPECT_DOUBLE_EQ((*r)[1].high, 2.0);
}

TEST(BitcoinCycleSources, RowsAreReadFromAnswersAndTables) {
    const json::value weekly = json::parse(R"([
        {"date": "2024-01-14", "open": 1, "high": 3, "low": 0.5, "close": "2", "ma50": 1.5},
        {"date": "2024-01-07", "timestamp": 1704585600000, "open": 1, "high": 2, "low": 1, "close": 1.5},
        {"timestamp": 1705795200000, "close": 4},
        {"date": "soon", "close": 9},
        {"date": "2024-01-28"}
    ])");
    const auto rows = app::weekly_rows_from_json(weekly);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].date, ymd(2024, 1, 7));  // in time order
    EXPECT_EQ(rows[1].date, ymd(2024, 1, 14));
    EXPECT_DOUBLE_EQ(rows[1].close, 2);
    EXPECT_EQ(rows[1].ma50, 1.5);
    EXPECT_EQ(rows[2].date, ymd(2024, 1, 21));
    EXPECT_DOUBLE_EQ(rows[2].open, 4);  // a missing open reads the close

    // Daily rows: a time late on Saturday in New York is already Sunday in UTC, so it opens
    // the next week.
    const json::value daily = json::parse(R"([
        {"date": "2024-01-05", "price": 10},
        {"date": "2024-01-06T20:30:00-05:00", "price": 12},
        {"date": "2024-01-06T18:00:00-05:00", "price": 11},
        {"date": "bad", "price": 1},
        {"date": "2024-01-08", "price": "13"}
    ])");
    const auto days_in = app::daily_prices_from_json(daily);
    ASSERT_EQ(days_in.size(), 4u);
    const auto weeks = ac::weekly_from_daily(days_in);
    ASSERT_EQ(weeks.size(), 2u);
    EXPECT_EQ(weeks[0].date, ymd(2023, 12, 31));
    EXPECT_DOUBLE_EQ(weeks[0].close, 11);
    EXPECT_EQ(weeks[1].date, ymd(2024, 1, 7));
    EXPECT_DOUBLE_EQ(weeks[1].open, 12);
    EXPECT_DOUBLE_EQ(weeks[1].close, 13);
}
