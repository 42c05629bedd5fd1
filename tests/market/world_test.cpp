/*
 * Checks the seeded synthetic market, World, from the outside: its universe and symbol lookup,
 * equal numbers from equal seeds, agreement between a quote, the day's partial candle and the
 * price path, candles that follow each instrument's trading days, indexes and sector funds that
 * track their member stocks, and plausible order books, liquidations, macro series and filings.
 * Each test builds its own World from the fixed seed, so tests share no state. The helpers turn a
 * day and a UTC offset into epoch milliseconds, and closes into log returns for the correlation
 * checks.
 */
#include "market/world/world.hpp"

#include "market/calendar/trading_calendar.hpp"
#include "market/world/filings.hpp"
#include "market/world/macro.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace zv::market;
using namespace date;
using namespace std::chrono_literals;

namespace {

// Fixed so every test sees the same generated market; the determinism test also builds one from
// seed + 1 to show that the numbers move with the seed.
constexpr std::uint64_t seed = 20260102;

// Milliseconds since the Unix epoch for a UTC day plus an offset. The offset may pass 24h, so
// at(monday, 24h + 30min) lands at 00:30 UTC on Tuesday.
TimeMs at(sys_days d, std::chrono::minutes utc_since_midnight) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch() + utc_since_midnight).count();
}

// Tuesday 2026-03-10, 11:00 in New York (EDT): regular session.
const TimeMs in_session = at(sys_days{2026_y / March / 10}, 15h);

// Relative error of a against b, with the denominator floored at 1e-12 so that a zero b does not
// divide by zero; relative(101, 100) is 0.01.
double relative(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-12); }

// Pearson correlation of two series of equal length: the covariance over the product of the
// spreads. A constant series makes sxx or syy zero and the result 0/0, so callers pass series that
// move.
double correlation(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n, my = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxy / std::sqrt(sxx * syy);
}

// Daily log returns from the closes between first and last. n closes give n - 1 returns, each
// ln(close_i / close_{i-1}), so a close going from 100 to 110 adds about 0.0953.
std::vector<double> log_returns(const World& w, const Instrument& ins, sys_days first, sys_days last) {
    const auto closes = w.closes(ins, first, last);
    std::vector<double> r;
    for (std::size_t i = 1; i < closes.size(); ++i) r.push_back(std::log(closes[i].second / closes[i - 1].second));
    return r;
}

}  // namespace

TEST(World, UniverseHoldsTheInstrumentsPagesAskFor) {
    const World w(seed);
    for (const char* s : {"AAPL", "MSFT",  "NVDA", "TSLA",  "SPY",     "QQQ",     "XLK",     "XLF",    "XLV",
                          "XLE",  "XLY",   "XLP",  "XLI",   "XLU",     "XLB",     "XLRE",    "XLC",    "GLD",
                          "USO",  "^GSPC", "^DJI", "^IXIC", "BTCUSDT", "ETHUSDT", "ARBUSDT", "EURUSD", "USDJPY"})
        EXPECT_NE(w.find(s), nullptr) << s;
    // Stocks and ETFs are pooled for the 150 floor, while crypto must be exactly 20; every
    // instrument also needs a name and a positive reference price.
    int stocks = 0, funds = 0, crypto = 0;
    for (const auto& i : w.instruments()) {
        stocks += i.asset_class == AssetClass::stock;
        funds += i.asset_class == AssetClass::etf;
        crypto += i.asset_class == AssetClass::crypto;
        EXPECT_FALSE(i.name.empty()) << i.symbol;
        EXPECT_GT(i.reference_price, 0) << i.symbol;
    }
    EXPECT_GE(stocks + funds, 150);
    EXPECT_EQ(crypto, 20);
    EXPECT_EQ(w.find("NOPE"), nullptr);
}

TEST(World, SameSeedAndInstantSameNumbersDifferentSeedDiffers) {
    const World a(seed), b(seed), other(seed + 1);
    for (const char* s : {"AAPL", "SPY", "BTCUSDT", "EURUSD", "GLD"}) {
        const auto& ins = *a.find(s);
        SCOPED_TRACE(s);
        // Two Worlds with the same seed must agree exactly, not within a tolerance, on the quote,
        // the 101st daily candle and the size at the third bid.
        const Quote qa = a.quote(ins, in_session), qb = b.quote(ins, in_session);
        EXPECT_EQ(qa.price, qb.price);
        EXPECT_EQ(qa.previous_close, qb.previous_close);
        EXPECT_EQ(qa.volume, qb.volume);
        const auto ca = a.daily_candles(ins, sys_days{2025_y / March / 1}, in_session);
        const auto cb = b.daily_candles(ins, sys_days{2025_y / March / 1}, in_session);
        ASSERT_EQ(ca.size(), cb.size());
        EXPECT_EQ(ca[100].close, cb[100].close);
        EXPECT_EQ(a.order_book(ins, in_session, 5).bids[2].quantity, b.order_book(ins, in_session, 5).bids[2].quantity);
        EXPECT_NE(qa.price, other.quote(ins, in_session).price);
    }
}

// Every view of one instant: the quote, the day's partial candle and the price path agree, and
// the change is against the previous trading day's candle close.
TEST(World, QuoteIsThePathAndItsChangeIsAgainstThePreviousTradingDay) {
    const World w(seed);
    struct Case {
        const char* symbol;
        TimeMs t;
        sys_days previous;
    };
    // Each case pairs an instant with the trading day before it. Stocks and funds skip weekends
    // and exchange holidays, crypto has no gap, and the FX pair skips only the weekend.
    const Case cases[] = {
        {"AAPL", in_session, sys_days{2026_y / March / 9}},
        {"XLK", at(sys_days{2026_y / January / 20}, 16h), sys_days{2026_y / January / 16}},  // after a Monday holiday
        {"^GSPC", at(sys_days{2026_y / April / 6}, 19h), sys_days{2026_y / April / 2}},      // after Good Friday
        {"BTCUSDT", at(sys_days{2026_y / March / 8}, 9h + 17min), sys_days{2026_y / March / 7}},
        {"EURUSD", at(sys_days{2026_y / March / 9}, 2h), sys_days{2026_y / March / 6}},  // Monday after a weekend
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        const auto& ins = *w.find(c.symbol);
        const Quote q = w.quote(ins, c.t);
        EXPECT_EQ(q.price, w.price_at(ins, c.t));
        // Starting ten days before the expected previous day leaves room for holiday gaps. The
        // last candle is today's partial one, and the one before it must be exactly c.previous.
        const auto candles = w.daily_candles(ins, c.previous - days{10}, c.t);
        ASSERT_GE(candles.size(), 2u);
        const auto& today = candles.back();
        const auto& before = candles[candles.size() - 2];
        EXPECT_EQ(before.day, c.previous);
        // The previous close is checked to 1e-9, change and percent to 1e-6, and the partial
        // candle's close to 1e-12 against the quote price; high and low must match exactly.
        EXPECT_LT(relative(q.previous_close, before.close), 1e-9);
        EXPECT_LT(relative(q.change, q.price - before.close), 1e-6);
        EXPECT_LT(relative(q.change_percent, (q.price / before.close - 1) * 100), 1e-6);
        EXPECT_LT(relative(today.close, q.price), 1e-12);
        EXPECT_EQ(today.high, q.high);
        EXPECT_EQ(today.low, q.low);
        EXPECT_LE(q.low, q.price);
        EXPECT_GE(q.high, q.price);
        EXPECT_GT(q.volume, 0);
    }
}

TEST(World, DailyCandlesAreWellFormedForFiveYears) {
    const World w(seed);
    const TimeMs now = in_session;
    for (const char* s : {"AAPL", "TSLA", "SPY", "^RUT", "BTCUSDT", "DOGEUSDT", "USDJPY", "UNG"}) {
        SCOPED_TRACE(s);
        const auto& ins = *w.find(s);
        const auto candles = w.daily_candles(ins, sys_days{2021_y / March / 1}, now);
        ASSERT_GT(candles.size(), 1200u);
        for (std::size_t i = 0; i < candles.size(); ++i) {
            const auto& k = candles[i];
            ASSERT_TRUE(std::isfinite(k.open) && std::isfinite(k.close) && std::isfinite(k.high) &&
                        std::isfinite(k.low));
            ASSERT_GT(k.low, 0);
            ASSERT_LE(k.low, std::min(k.open, k.close)) << date::format("%F", k.day);
            ASSERT_GE(k.high, std::max(k.open, k.close)) << date::format("%F", k.day);
            ASSERT_GT(k.volume, 0);
            // Each candle falls on a day the instrument trades, and the next check makes the days
            // strictly increasing, so no duplicate or out-of-order day slips through.
            ASSERT_TRUE(w.trades_on(ins, k.day));
            if (i > 0) ASSERT_LT(candles[i - 1].day, k.day);
        }
    }
    // A year of bars: the exchange's 250 trading days for stocks, every day for crypto.
    const auto year = [&](const char* s) {
        return w
            .daily_candles(*w.find(s), sys_days{2025_y / January / 1},
                           at(sys_days{2025_y / December / 31}, 23h + 59min))
            .size();
    };
    EXPECT_EQ(year("AAPL"), 250u);
    EXPECT_EQ(year("BTCUSDT"), 365u);
    // 2025 begins on a Wednesday, so its 365 days hold 52 full weeks plus one weekday: 52 × 5 + 1
    // = 261, the count for an FX pair that trades every weekday.
    EXPECT_EQ(year("EURUSD"), 261u);
}

TEST(World, IndexesAndSectorFundsMoveWithTheirMembers) {
    const World w(seed);
    const sys_days first{2024_y / January / 2}, last{2025_y / December / 31};
    // Averages the daily log returns of every stock, or of one sector when sector is non-empty.
    // The first member sizes the accumulator, so every member must yield the same number of days.
    const auto members_average = [&](std::string_view sector) {
        std::vector<double> avg;
        int n = 0;
        for (const auto& i : w.instruments()) {
            if (i.asset_class != AssetClass::stock || (!sector.empty() && i.sector != sector)) continue;
            const auto r = log_returns(w, i, first, last);
            if (avg.empty()) avg.assign(r.size(), 0.0);
            for (std::size_t k = 0; k < r.size(); ++k) avg[k] += r[k];
            ++n;
        }
        for (auto& x : avg) x /= n;
        return avg;
    };
    struct Case {
        const char* fund;
        std::string_view sector;
    };
    for (const Case c : {Case{"SPY", ""}, Case{"^GSPC", ""}, Case{"XLK", "Technology"}, Case{"XLE", "Energy"},
                         Case{"XLF", "Financial Services"}}) {
        SCOPED_TRACE(c.fund);
        // A fund or index must correlate above 0.85 with the plain average of its members' returns
        // over 2024 and 2025.
        EXPECT_GT(correlation(log_returns(w, *w.find(c.fund), first, last), members_average(c.sector)), 0.85);
    }
    // A sector fund follows its own members more closely than another sector's.
    EXPECT_GT(correlation(log_returns(w, *w.find("XLU"), first, last), members_average("Utilities")),
              correlation(log_returns(w, *w.find("XLU"), first, last), members_average("Technology")));
}

TEST(World, ExtendedHoursMoveLittleAndNightsStandStill) {
    const World w(seed);
    const auto& aapl = *w.find("AAPL");
    const sys_days monday{2026_y / March / 9};
    const double friday_close = w.close_of(aapl, sys_days{2026_y / March / 6});
    EXPECT_EQ(w.price_at(aapl, at(sys_days{2026_y / March / 7}, 15h)), friday_close);  // Saturday
    EXPECT_EQ(w.price_at(aapl, at(monday, 7h)), friday_close);                         // 03:00 New York
    const double day_close = w.close_of(aapl, monday);
    EXPECT_EQ(w.price_at(aapl, at(monday, 24h + 30min)), day_close);  // 20:30 New York
    // Monday 2026-03-09 is already on daylight time, so 08:00 to 13:15 UTC in 15-minute steps is
    // 04:00 to 09:15 in New York, before the open. Each price stays within 5%, in log terms, of
    // Friday's close.
    for (auto m = 0min; m < 330min; m += 15min) {
        const double p = w.price_at(aapl, at(monday, 8h + m));
        EXPECT_LT(std::abs(std::log(p / friday_close)), 0.05) << m.count();
    }
    // 20:00 to 23:45 UTC is 16:00 to 19:45 in New York, after the close. The bound here is
    // tighter: 1%, in log terms, of the day's close.
    for (auto m = 0min; m < 240min; m += 15min) {
        const double p = w.price_at(aapl, at(monday, 20h + m));
        EXPECT_LT(std::abs(std::log(p / day_close)), 0.01) << m.count();
    }
}

TEST(World, OrderBooksSitAroundThePrice) {
    const World w(seed);
    for (const char* s : {"BTCUSDT", "ETHUSDT", "DOGEUSDT"}) {
        SCOPED_TRACE(s);
        const auto& ins = *w.find(s);
        const auto book = w.order_book(ins, in_session, 20);
        ASSERT_EQ(book.bids.size(), 20u);
        ASSERT_EQ(book.asks.size(), 20u);
        // The mid is read at the time the book carries, and the 1e-12 factors allow for rounding
        // at the touch.
        const double mid = w.price_at(ins, book.time);
        EXPECT_LE(book.bids[0].price, mid * (1 + 1e-12));
        EXPECT_GE(book.asks[0].price, mid * (1 - 1e-12));
        EXPECT_LT((book.asks[0].price - book.bids[0].price) / mid, 0.001);
        for (std::size_t i = 1; i < 20; ++i) {
            EXPECT_LT(book.bids[i].price, book.bids[i - 1].price);
            EXPECT_GT(book.asks[i].price, book.asks[i - 1].price);
            EXPECT_GT(book.bids[i].quantity, 0);
        }
        // A new book every 100 ms, the same one within it.
        EXPECT_EQ(w.order_book(ins, book.time + 99, 20).update_id, book.update_id);
        // Together with the check above, this pins book.time to the start of its 100 ms window: 99
        // ms later gives the same book, and 100 ms later gives a newer update id.
        EXPECT_GT(w.order_book(ins, book.time + 100, 20).update_id, book.update_id);
    }
}

TEST(World, LiquidationsComeNowAndThenOnTheSideOfTheMove) {
    const World w(seed);
    const auto& btc = *w.find("BTCUSDT");
    int count = 0;
    // Scans 600 one-second windows, ten minutes from in_session. Between 21 and 199 of them may
    // hold a liquidation, each timed inside its own second and priced within 0.2% of the path.
    for (TimeMs s = in_session; s < in_session + 600'000; s += 1000) {
        const auto l = w.liquidation_in_second(btc, s);
        if (!l) continue;
        ++count;
        EXPECT_GE(l->time, s);
        EXPECT_LT(l->time, s + 1000);
        EXPECT_GT(l->quantity, 0);
        EXPECT_LT(std::abs(l->price / w.price_at(btc, l->time) - 1), 0.002);
    }
    EXPECT_GT(count, 20);
    EXPECT_LT(count, 200);
}

TEST(World, MacroSeriesAreFiniteAndShapedLikeTheRealOnes) {
    const World w(seed);
    const sys_days d{2026_y / March / 10};
    struct Case {
        Macro series;
        double lo, hi;
    };
    const Case cases[] = {{Macro::fed_balance_sheet, 5, 8}, {Macro::m2, 18, 26},
                          {Macro::reverse_repo, 0, 1},      {Macro::yield_2y, 0.2, 7},
                          {Macro::yield_10y, 0.5, 7},       {Macro::hy_spread, 200, 1500},
                          {Macro::move_index, 45, 220},     {Macro::freight_index, 400, 4000}};
    for (const auto& c : cases) {
        const double v = macro_value(w, c.series, d);
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, c.lo);
        EXPECT_LE(v, c.hi);
    }
    // The Fed's balance sheet is weekly: the same value from Wednesday to Tuesday.
    EXPECT_EQ(macro_value(w, Macro::fed_balance_sheet, sys_days{2026_y / March / 11}),
              macro_value(w, Macro::fed_balance_sheet, sys_days{2026_y / March / 17}));
    const auto v = vix_series(w, d, 30);
    ASSERT_EQ(v.size(), 30u);
    EXPECT_LT(relative(v.back(), vix(w, d)), 1e-9);
    for (double x : v) EXPECT_TRUE(x >= 9 && x <= 90);
}

TEST(World, DisclosuresComeWithRealisticLags) {
    const World w(seed);
    const auto insiders = insider_trades(w, in_session, 30);
    ASSERT_FALSE(insiders.empty());
    const auto today = sys_days{2026_y / March / 10};
    for (const auto& t : insiders) {
        EXPECT_GT(t.filing_date, t.transaction_date);
        EXPECT_LE(t.filing_date, today);
        EXPECT_LE((t.filing_date - t.transaction_date).count(), 14);
        EXPECT_NE(w.find(t.symbol), nullptr);
    }
    // With > as the order, is_sorted asks for transaction dates that never rise, so the newest
    // trade comes first and equal dates may sit side by side.
    EXPECT_TRUE(std::is_sorted(insiders.begin(), insiders.end(),
                               [](const auto& a, const auto& b) { return a.transaction_date > b.transaction_date; }));
    const auto congress = congress_trades(w, in_session, 60);
    ASSERT_FALSE(congress.empty());
    for (const auto& t : congress) {
        const auto lag = (t.reported_date - t.transaction_date).count();
        EXPECT_GE(lag, 10);
        EXPECT_LE(lag, 45);
        EXPECT_LE(t.reported_date, today);
    }
    const auto news = headlines(w, *w.find("AAPL"), in_session, 5);
    ASSERT_EQ(news.size(), 5u);
    EXPECT_EQ(news[0].title, headlines(w, *w.find("AAPL"), in_session, 5)[0].title);
    for (const auto& h : news) EXPECT_LE(h.published, in_session);
}
