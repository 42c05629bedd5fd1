/*
 * Derives analyst figures from the demo world's daily candles, closes and quotes: one instrument's
 * reading, sector fund returns, backtests of four signals on SPY's closes, and recaps of recent
 * trading days. Each function turns epoch milliseconds into a UTC day by dividing by a day's
 * length and asks the world for a span of history. When that history is too short, a figure stays
 * at its default or nothing is returned. reading_json rounds a reading for a model.
 */
#include "backend/analyst/readings.hpp"

#include "analytics/indicators/indicators.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "market/world/macro.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zv::backend::analyst {

namespace {

constexpr std::int64_t ms_per_day = 86'400'000;
/// Calendar days of history read: enough for a 200-day average of trading days.
constexpr int history_days = 400;
// Annualises volatility for instruments that do not trade every day; those that do use 365.
constexpr double trading_days_per_year = 252;

std::string_view class_name(market::AssetClass c) {
    switch (c) {
        case market::AssetClass::stock:
            return "stock";
        case market::AssetClass::etf:
            return "etf";
        case market::AssetClass::index:
            return "index";
        case market::AssetClass::crypto:
            return "crypto";
        case market::AssetClass::forex:
            return "forex";
        case market::AssetClass::commodity:
            return "commodity";
    }
    return "stock";
}

double mean_close(const std::vector<market::Candle>& c, std::size_t n) {
    // Fewer than n candles give 0, which is how sma50 and sma200 read 0 on short history and the
    // trend below falls back to shorter averages.
    if (c.size() < n || n == 0) return 0;
    double sum = 0;
    for (std::size_t i = c.size() - n; i < c.size(); ++i) sum += c[i].close;
    return sum / static_cast<double>(n);
}

double return_over(const std::vector<market::Candle>& c, std::size_t n) {
    // Needs more than n candles: with 6 candles and n=5 it compares the last close to the first,
    // and a non-positive earlier close gives 0.
    if (c.size() <= n) return 0;
    const double then = c[c.size() - 1 - n].close;
    return then > 0 ? (c.back().close / then - 1) * 100 : 0;
}

double round_to(double v, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

// Prices of 1 or more keep 2 decimals and smaller ones keep 6, so 0.0001234567 reads 0.000123.
double round_price(double p) { return round_to(p, std::abs(p) >= 1 ? 2 : 6); }

}  // namespace

const market::Instrument* resolve_instrument(const market::World& world, std::string_view raw) {
    const auto s = base::trim(raw);
    return s.empty() ? nullptr : world.resolve(s);
}

std::optional<InstrumentReading> read_instrument(const market::World& world, std::string_view symbol,
                                                 market::TimeMs now) {
    const auto* ins = resolve_instrument(world, symbol);
    if (!ins) return std::nullopt;
    const date::sys_days today{date::days{now / ms_per_day}};
    const auto candles = world.daily_candles(*ins, today - date::days{history_days}, now);
    // Under two candles there is no day-to-day change to measure, so no reading is given.
    if (candles.size() < 2) return std::nullopt;
    const auto quote = world.quote(*ins, now);

    InstrumentReading r;
    r.symbol = std::string(ins->symbol);
    r.name = std::string(ins->name);
    r.asset_class = std::string(class_name(ins->asset_class));
    r.sector = std::string(ins->sector);
    r.price = quote.price;
    r.change_percent = quote.change_percent;
    r.day_high = quote.high;
    r.day_low = quote.low;
    r.sma20 = mean_close(candles, 20);
    r.sma50 = mean_close(candles, 50);
    r.sma200 = mean_close(candles, 200);
    std::vector<double> closes;
    closes.reserve(candles.size());
    for (const auto& c : candles) closes.push_back(c.close);
    r.rsi14 = analytics::simple_rsi(closes);
    r.return_5d = return_over(candles, 5);
    r.return_20d = return_over(candles, 20);
    r.return_60d = return_over(candles, 60);

    std::vector<analytics::Candle> bars;
    bars.reserve(candles.size());
    for (const auto& c : candles)
        bars.push_back({.date = c.day,
                        .open_price = c.open,
                        .high_price = c.high,
                        .low_price = c.low,
                        .close_price = c.close,
                        .volume = c.volume});
    const double atr = analytics::average_true_range(bars);
    r.atr_percent = r.price > 0 ? atr / r.price * 100 : 0;

    // Step 1: daily log returns of the last 20 days; step 2: their deviation, annualised.
    const std::size_t n = std::min<std::size_t>(20, candles.size() - 1);
    // At most 20 consecutive close pairs are used; capping at size-1 keeps i-1 inside the vector,
    // and pairs with a non-positive earlier close are skipped.
    std::vector<double> rets;
    for (std::size_t i = candles.size() - n; i < candles.size(); ++i)
        if (candles[i - 1].close > 0) rets.push_back(std::log(candles[i].close / candles[i - 1].close));
    // The sample variance divides by count-1, so it needs two returns; otherwise volatility stays
    // 0.
    if (rets.size() > 1) {
        const double m = std::accumulate(rets.begin(), rets.end(), 0.0) / static_cast<double>(rets.size());
        double var = 0;
        for (double x : rets) var += (x - m) * (x - m);
        var /= static_cast<double>(rets.size() - 1);
        const double days = ins->calendar == market::TradingCalendar::every_day ? 365 : trading_days_per_year;
        // Example: a 1% daily deviation gives variance 0.0001; times 252 that is 0.0252, whose
        // root 0.159 reads 15.9%.
        r.volatility_20d = std::sqrt(var * days) * 100;
    }

    auto range = [&](std::size_t count, double& hi, double& lo) {
        const std::size_t from = candles.size() > count ? candles.size() - count : 0;
        hi = candles[from].high;
        lo = candles[from].low;
        for (std::size_t i = from; i < candles.size(); ++i) {
            hi = std::max(hi, candles[i].high);
            lo = std::min(lo, candles[i].low);
        }
    };
    range(20, r.high_20d, r.low_20d);
    // The 52-week span is counted in candles, 365 for every-day instruments and 252 otherwise, and
    // the 400 calendar days read above cover it.
    range(ins->calendar == market::TradingCalendar::every_day ? 365 : 252, r.high_52w, r.low_52w);
    double vol_sum = 0;
    const std::size_t vn = std::min<std::size_t>(20, candles.size() - 1);
    // The mean is taken over the vn candles before the last, so a 2,000,000 sum over 20 days is a
    // 100,000 mean, and 150,000 on the last day gives 1.5. Zero volume leaves the default of 1.
    for (std::size_t i = candles.size() - 1 - vn; i < candles.size() - 1; ++i) vol_sum += candles[i].volume;
    if (vol_sum > 0) r.volume_ratio = candles.back().volume / (vol_sum / static_cast<double>(vn));

    // Trend: price against the 50- and 200-day averages (the 20-day one when history is short).
    const double mid = r.sma50 > 0 ? r.sma50 : r.sma20;
    const double slow = r.sma200 > 0 ? r.sma200 : mid;
    // Example: price 105, sma50 100 and sma200 95 is an uptrend; with sma200 at 110 it is a range.
    // With no average at all, mid is 0 and the trend is range.
    if (mid > 0 && r.price > mid && mid >= slow)
        r.trend = "uptrend";
    else if (mid > 0 && r.price < mid && mid <= slow)
        r.trend = "downtrend";
    else
        r.trend = "range";
    // The bands are: 70 and up overbought, 55 to under 70 strong, above 45 to under 55 neutral,
    // above 30 to 45 weak, and 30 or below oversold.
    r.momentum = r.rsi14 >= 70   ? "overbought"
                 : r.rsi14 >= 55 ? "strong"
                 : r.rsi14 > 45  ? "neutral"
                 : r.rsi14 > 30  ? "weak"
                                 : "oversold";
    r.as_of = base::to_iso8601(base::WallTime(base::Millis(now)));
    return r;
}

boost::json::object reading_json(const InstrumentReading& r) {
    // Prices use round_price, percents two decimals, and RSI and volatility one decimal; sector is
    // not sent and source is always demo.
    return {{"symbol", r.symbol},
            {"name", r.name},
            {"assetClass", r.asset_class},
            {"price", round_price(r.price)},
            {"changePercent", round_to(r.change_percent, 2)},
            {"dayHigh", round_price(r.day_high)},
            {"dayLow", round_price(r.day_low)},
            {"sma20", round_price(r.sma20)},
            {"sma50", round_price(r.sma50)},
            {"sma200", round_price(r.sma200)},
            {"rsi14", round_to(r.rsi14, 1)},
            {"return5d", round_to(r.return_5d, 2)},
            {"return20d", round_to(r.return_20d, 2)},
            {"return60d", round_to(r.return_60d, 2)},
            {"atrPercent", round_to(r.atr_percent, 2)},
            {"volatility20d", round_to(r.volatility_20d, 1)},
            {"high20d", round_price(r.high_20d)},
            {"low20d", round_price(r.low_20d)},
            {"high52w", round_price(r.high_52w)},
            {"low52w", round_price(r.low_52w)},
            {"volumeRatio", round_to(r.volume_ratio, 2)},
            {"trend", r.trend},
            {"momentum", r.momentum},
            {"asOf", r.as_of},
            {"source", "demo"}};
}

std::vector<SectorMove> sector_moves(const market::World& world, market::TimeMs now) {
    std::vector<SectorMove> moves;
    // Funds the world lacks are skipped; a fund with 20 or fewer candles in the 40 calendar days
    // read gets a 0 return.
    for (std::string_view symbol : {"XLK", "XLF", "XLV", "XLE", "XLY", "XLP", "XLI", "XLU", "XLB", "XLRE", "XLC"}) {
        const auto* ins = world.find(symbol);
        if (!ins) continue;
        const date::sys_days today{date::days{now / ms_per_day}};
        const auto candles = world.daily_candles(*ins, today - date::days{40}, now);
        moves.push_back({std::string(ins->sector), std::string(symbol), return_over(candles, 20)});
    }
    std::stable_sort(moves.begin(), moves.end(),
                     [](const SectorMove& a, const SectorMove& b) { return a.return_20d > b.return_20d; });
    return moves;
}

std::vector<SignalTest> signal_tests(const market::World& world, market::TimeMs now) {
    std::vector<SignalTest> tests;
    const auto* spy = world.find("SPY");
    if (!spy) return tests;
    const date::sys_days today{date::days{now / ms_per_day}};
    // History ends on the trading day before the current one, so only finished sessions are
    // tested.
    const date::sys_days last = world.previous_day(*spy, world.current_day(*spy, now));
    const auto series = world.closes(*spy, today - date::days{800}, last);
    constexpr std::size_t lookback = 200;  // warm-up for the 200-day average
    // Needs the 200 warm-up closes plus 30 more, or there are no tests at all.
    if (series.size() < lookback + 30) return tests;
    std::vector<double> c;
    for (const auto& [day, close] : series) c.push_back(close);
    auto mean = [&](std::size_t end, std::size_t n) {
        double sum = 0;
        // Mean of the n closes ending at index end, inclusive; i starts at 200, so mean(i - 1, 50)
        // never reaches below index 0.
        for (std::size_t i = end + 1 - n; i <= end; ++i) sum += c[i];
        return sum / static_cast<double>(n);
    };
    auto forward = [&](std::size_t i, std::size_t h) { return (c[i + h] / c[i] - 1) * 100; };

    // Each signal: when it fires on day i, and the horizon over which it should pay.
    struct Rule {
        std::string id, signal, failure_rule;
        std::size_t horizon;
        bool (*fires)(const std::vector<double>&, std::size_t, double sma50, double sma50_before);
        bool bullish;
    };
    const Rule rules[] = {
        {"breakout-20d", "Breakout above the 20-day high", "SPY lower 5 trading days later", 5,
         [](const std::vector<double>& v, std::size_t i, double, double) {
             // Compares with the 20 closes before day i, not with intraday highs; i is at least
             // 200, so i-20 stays in range.
             double hi = v[i - 20];
             for (std::size_t k = i - 20; k < i; ++k) hi = std::max(hi, v[k]);
             return v[i] > hi;
         },
         true},
        {"reclaim-50d", "Close back above the 50-day average", "SPY lower 10 trading days later", 10,
         [](const std::vector<double>& v, std::size_t i, double sma50, double before) {
             // Today's mean includes today's close; the cross counts only when yesterday closed at
             // or below yesterday's mean.
             return v[i] > sma50 && v[i - 1] <= before;
         },
         true},
        {"oversold-bounce", "RSI(14) below 30: buy the oversold dip", "SPY lower 5 trading days later", 5,
         [](const std::vector<double>& v, std::size_t i, double, double) {
             // RSI is taken over every close up to and including day i.
             return analytics::simple_rsi(std::span<const double>(v.data(), i + 1)) < 30;
         },
         true},
        {"breakdown-20d", "Breakdown below the 20-day low", "SPY higher 5 trading days later", 5,
         [](const std::vector<double>& v, std::size_t i, double, double) {
             double lo = v[i - 20];
             for (std::size_t k = i - 20; k < i; ++k) lo = std::min(lo, v[k]);
             return v[i] < lo;
         },
         false},
    };
    for (const auto& rule : rules) {
        SignalTest t{.id = rule.id, .signal = rule.signal, .failure_rule = rule.failure_rule};
        t.since = date::format("%F", series[lookback].first);
        for (std::size_t i = lookback; i + rule.horizon < c.size(); ++i) {
            if (!rule.fires(c, i, mean(i, 50), mean(i - 1, 50))) continue;
            const double fwd = forward(i, rule.horizon);
            ++t.occurrences;
            // A forward return of exactly 0 is a failure for neither direction.
            if (rule.bullish ? fwd < 0 : fwd > 0) ++t.failures;
            t.last_date = date::format("%F", series[i].first);
            t.last_forward_return = fwd;
            // With horizon 5, a signal on day 300 skips to day 305 after the loop's own increment.
            i += rule.horizon - 1;  // one signal per horizon: overlapping days are one event
        }
        if (t.occurrences > 0) tests.push_back(std::move(t));
    }
    return tests;
}

std::vector<DayRecap> recent_days(const market::World& world, market::TimeMs now, int days) {
    std::vector<DayRecap> out;
    const auto* spy = world.find("SPY");
    // No SPY or a non-positive count gives an empty list.
    if (!spy || days <= 0) return out;
    auto change = [&](std::string_view symbol, date::sys_days day) {
        const auto* ins = world.find(symbol);
        if (!ins) return 0.0;
        // Asks each instrument which of its own trading days holds the last millisecond of that
        // UTC day, and compares that close with its previous trading day's close; a missing
        // instrument reads 0.
        const auto d = world.current_day(*ins, (day.time_since_epoch().count() + 1) * ms_per_day - 1);
        const double prev = world.close_of(*ins, world.previous_day(*ins, d));
        return prev > 0 ? (world.close_of(*ins, d) / prev - 1) * 100 : 0.0;
    };
    // Starts one trading day before SPY's current day, leaving out the unfinished session, and
    // steps back along SPY's calendar.
    date::sys_days day = world.previous_day(*spy, world.current_day(*spy, now));
    for (int n = 0; n < days; ++n, day = world.previous_day(*spy, day)) {
        DayRecap r;
        r.date = date::format("%F", day);
        r.spy_change = change("SPY", day);
        r.tlt_change = change("TLT", day);
        r.gld_change = change("GLD", day);
        r.btc_change = change("BTCUSDT", day);
        r.vix = market::vix(world, day);
        bool first = true;
        for (std::string_view s : {"XLK", "XLF", "XLV", "XLE", "XLY", "XLP", "XLI", "XLU", "XLB", "XLRE", "XLC"}) {
            if (!world.find(s)) continue;
            const double x = change(s, day);
            // The first fund found seeds both best and worst, and on a tie the earlier fund stays;
            // with no funds, both names stay empty.
            if (first || x > r.best_sector_change) {
                r.best_sector = std::string(s);
                r.best_sector_change = x;
            }
            if (first || x < r.worst_sector_change) {
                r.worst_sector = std::string(s);
                r.worst_sector_change = x;
            }
            first = false;
        }
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace zv::backend::analyst
