// A literal, slow rendering of the panels' formulas for the tests to compare against: it
// sorts every time, appends the live candle and recomputes whole EMA series, and computes
// every chart point of the history before keeping the last 60. Only the building blocks
// (tested on their own by indicators_test.cpp) are shared with the library.
#pragma once

#include "analytics/indicators/indicators.hpp"
#include "analytics/panels/readings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace zv::analytics::reference {

// Keeps only candles whose four prices and volume are all finite, then orders them by date;
// stable_sort leaves candles with equal dates in delivery order. An empty or all-invalid input
// gives an empty vector.
inline std::vector<Candle> sorted(std::span<const Candle> delivered) {
    std::vector<Candle> out;
    for (const Candle& c : delivered) {
        if (std::isfinite(c.open_price) && std::isfinite(c.high_price) && std::isfinite(c.low_price) &&
            std::isfinite(c.close_price) && std::isfinite(c.volume))
            out.push_back(c);
    }
    std::stable_sort(out.begin(), out.end(), [](const Candle& a, const Candle& b) { return a.date < b.date; });
    return out;
}

inline std::optional<double> usable(std::optional<double> p) {
    // A price counts only when it is present, finite and above zero; zero, negative, NaN and
    // infinity all become nullopt.
    return p && std::isfinite(*p) && *p > 0 ? p : std::nullopt;
}

inline bool live_applies(const std::vector<Candle>& s, std::optional<double> price) {
    const auto p = usable(price);
    // The live price matters only when it moves more than 0.01 from the last close: with a close
    // of 25.00, a price of 25.005 is ignored and 25.02 applies. An empty series never applies.
    return p && !s.empty() && std::abs(*p - s.back().close_price) > 0.01;
}

inline std::vector<double> closes_of(const std::vector<Candle>& s) {
    std::vector<double> out;
    for (const Candle& c : s) out.push_back(c.close_price);
    return out;
}

// Copies the last candle, sets its close to the price and stretches the range to cover it; date
// and open are kept. High 11, low 9 and price 12 give high 12, low 9.
inline Candle widened(const Candle& last, double price) {
    Candle c = last;
    c.close_price = price;
    c.high_price = std::max(last.high_price, price);
    c.low_price = std::min(last.low_price, price);
    return c;
}

template <class T>
std::vector<T> last_n(std::vector<T> v, std::size_t n) {
    // Takes the vector by value and erases from the front, keeping the newest n at the end;
    // shorter vectors come back whole.
    if (v.size() > n) v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(n));
    return v;
}

// Three EMA passes over the typical prices: a 9-period mean, a 9-period mean of the absolute
// distance from it, and a 12-period EMA of the normalized distance. Points where the distance mean
// is zero give 0 instead of dividing by zero, as on a flat start.
inline std::vector<double> tci_of(const std::vector<double>& ap) {
    const auto esa = ema_series(ap, 9).values;
    std::vector<double> dist;
    for (std::size_t i = 0; i < ap.size(); ++i) dist.push_back(std::abs(ap[i] - esa[i]));
    const auto dev = ema_series(dist, 9).values;
    std::vector<double> ci;
    for (std::size_t i = 0; i < ap.size(); ++i) ci.push_back(dev[i] == 0 ? 0 : (ap[i] - esa[i]) / (0.015 * dev[i]));
    return ema_series(ci, 12).values;
}

// Money flow of a window using only the pairs inside it; ties count as selling.
inline double inner_money_flow(std::span<const Candle> w) {
    double pos = 0, neg = 0;
    for (std::size_t i = 1; i < w.size(); ++i) {
        const double tp = typical_price(w[i]);
        if (tp > typical_price(w[i - 1]))
            pos += tp * w[i].volume;
        else
            neg += tp * w[i].volume;
    }
    // No selling flow gives 100, which includes windows of one candle; otherwise pos 300 and neg
    // 100 give 100 − 100 / 4 = 75.
    return neg == 0 ? 100 : 100 - 100 / (1 + pos / neg);
}

// The raw inputs of the Y reading as the reference computes them, so tests can compare them field
// by field.
struct YInputs {
    double rsi;
    WaveTrend wave_trend;
    double mfi;
};

// Needs 14 valid candles after sorting, counted before any live candle. When the price applies, a
// live candle is appended: a copy of the last one with close and range taken from the price,
// opened at the last close. RSI, wave trend and money flow then see one more bar.
inline std::optional<YInputs> y_inputs(std::span<const Candle> delivered, std::optional<double> price) {
    auto s = sorted(delivered);
    if (s.size() < 14) return std::nullopt;
    if (live_applies(s, price)) {
        Candle live = widened(s.back(), *price);
        live.open_price = s.back().close_price;
        s.push_back(live);
    }
    return YInputs{simple_rsi(closes_of(s), 14), wave_trend(s), money_flow(s, 14)};
}

// Builds every chart point from index 19, the first with twenty candles behind it, then adds a
// live point if the price applies, and keeps the last 60.
inline std::vector<YChartPoint> y_chart(std::span<const Candle> delivered, std::optional<double> price) {
    const auto s = sorted(delivered);
    const std::size_t n = s.size();
    if (n < 20) return {};
    std::vector<double> ap;
    for (const Candle& c : s) ap.push_back(typical_price(c));
    const auto tci = tci_of(ap);
    const auto closes = closes_of(s);
    const auto clamp100 = [](double x) { return clamp(x, -100, 100); };
    std::vector<YChartPoint> out;
    for (std::size_t i = 19; i < n; ++i) {
        YChartPoint p;
        p.date = s[i].date;
        p.wt1 = clamp100(tci[i]);
        // A zero earlier value is treated as missing: wt2 falls back to wt1 for i − 1, and to that
        // fallback for i − 2.
        const double p1 = tci[i - 1] != 0 ? tci[i - 1] : p.wt1;
        p.wt2 = clamp100((p.wt1 + p1 + (tci[i - 2] != 0 ? tci[i - 2] : p1)) / 3);
        p.rsi = simple_rsi(std::span(closes).first(i + 1), 14);
        // Fourteen candles ending at i give thirteen pairs to inner_money_flow; subtracting 50
        // centres the value on zero.
        p.mfi = inner_money_flow(std::span(s).subspan(i - 13, 14)) - 50;
        const double pw1 = tci[i - 1];
        // The previous bar's pair, unclamped, with the same zero fallbacks; index i − 3 is valid
        // because i starts at 19.
        const double pw2 =
            (tci[i - 1] + (tci[i - 2] != 0 ? tci[i - 2] : tci[i - 1]) + (tci[i - 3] != 0 ? tci[i - 3] : tci[i - 1])) /
            3;
        // A signal needs a cross. For buy, wt1 was at or below its average on the previous bar, is
        // above it now, and is below −40. Sell is the mirror, above 40. The value stored is wt1.
        if (pw1 <= pw2 && p.wt1 > p.wt2 && p.wt1 < -40) p.buy_signal = p.wt1;
        if (pw1 >= pw2 && p.wt1 < p.wt2 && p.wt1 > 40) p.sell_signal = p.wt1;
        out.push_back(p);
    }
    // The live point recomputes the whole tci series with one extra typical price from the widened
    // candle; it is dated like the last candle and marked now.
    if (live_applies(s, price)) {
        const double q = *price;
        auto ap2 = ap;
        ap2.push_back((std::max(s.back().high_price, q) + std::min(s.back().low_price, q) + q) / 3);
        const auto t2 = tci_of(ap2);
        YChartPoint p;
        p.date = s.back().date;
        p.now = true;
        p.wt1 = clamp100(t2.back());
        const double p1 = t2[t2.size() - 2] != 0 ? t2[t2.size() - 2] : p.wt1;
        p.wt2 = clamp100((p.wt1 + p1 + (t2[t2.size() - 3] != 0 ? t2[t2.size() - 3] : p1)) / 3);
        auto c2 = closes;
        c2.push_back(q);
        p.rsi = simple_rsi(c2, 14);
        // Thirteen stored candles plus the widened live one make the same fourteen-candle window.
        std::vector<Candle> w(s.end() - 13, s.end());
        w.push_back(widened(s.back(), q));
        p.mfi = inner_money_flow(w) - 50;
        out.push_back(p);
    }
    // The live point is counted among the 60 kept.
    return last_n(out, 60);
}

// The bands, plus six flags for how the price crosses them relative to the last close.
struct BandValues {
    Bands bands;
    bool buy = false, sell = false, heavy_buy = false, heavy_sell = false, cross_above = false, cross_below = false;
};

// The bands use the last twenty closes, or the last nineteen plus the price when it applies; fewer
// than twenty candles leave default bands.
inline BandValues band_values(std::span<const Candle> delivered, std::optional<double> price) {
    const auto s = sorted(delivered);
    const auto closes = closes_of(s);
    const std::size_t n = s.size();
    BandValues out;
    const auto p = usable(price);
    Bands current;
    if (n >= 20) {
        if (live_applies(s, price)) {
            std::vector<double> w(closes.end() - 19, closes.end());
            w.push_back(*p);
            current = bollinger(w);
        } else {
            current = bollinger(std::span(closes).last(20));
        }
    }
    // Flags and bands are reported only with at least 21 candles and a usable price. A price
    // within 0.01 of the close still sets flags, tested against bands built from closes alone.
    if (n >= 21 && p) {
        out.bands = current;
        const double e = closes.back(), q = *p;
        // Each flag compares the last close e with the price q: with lower band 95, close 96 and
        // price 94 set buy; close 94 and price 96 set heavy_buy instead.
        out.buy = e >= current.lower && q < current.lower;
        out.sell = e <= current.upper && q > current.upper;
        out.heavy_buy = e <= current.lower && q > current.lower;
        out.heavy_sell = e >= current.upper && q < current.upper;
        out.cross_above = e <= current.basis && q > current.basis;
        out.cross_below = e >= current.basis && q < current.basis;
    }
    return out;
}

// One point per close from index 19. Each has bands over the twenty closes ending there, and its
// flags are set to that close when it crosses a band from the previous close.
inline std::vector<BandChartPoint> band_chart(std::span<const Candle> delivered, std::optional<double> price) {
    const auto s = sorted(delivered);
    const auto closes = closes_of(s);
    const std::size_t n = s.size();
    std::vector<BandChartPoint> out;
    if (n < 20) return out;
    for (std::size_t i = 19; i < n; ++i) {
        const Bands b = bollinger(std::span(closes).subspan(i - 19, 20));
        const double price_i = closes[i], prev = closes[i - 1];
        BandChartPoint p{.date = s[i].date, .price = price_i, .upper = b.upper, .middle = b.basis, .lower = b.lower};
        if (prev >= b.lower && price_i < b.lower) p.buy_signal = price_i;
        if (prev <= b.upper && price_i > b.upper) p.sell_signal = price_i;
        if (prev <= b.lower && price_i > b.lower) p.heavy_buy_signal = price_i;
        if (prev >= b.upper && price_i < b.upper) p.heavy_sell_signal = price_i;
        if (prev <= b.basis && price_i > b.basis) p.cross_above_signal = price_i;
        if (prev >= b.basis && price_i < b.basis) p.cross_below_signal = price_i;
        out.push_back(p);
    }
    // The live point uses the last nineteen closes plus the price and carries no signal.
    if (live_applies(s, price)) {
        std::vector<double> w(closes.end() - 19, closes.end());
        w.push_back(*price);
        const Bands b = bollinger(w);
        out.push_back({.date = s.back().date,
                       .now = true,
                       .price = *price,
                       .upper = b.upper,
                       .middle = b.basis,
                       .lower = b.lower});
    }
    return last_n(out, 60);
}

// The outcome of one bar against the line value: its regime, and for neutral bars whether the line
// lies within the bar's range.
struct BarTest {
    Regime regime = Regime::neutral;
    bool inside = false;
};

// Bull needs the line v below the low, the whole body above it by at least 0.15 of r, and a
// non-negative slope s; bear mirrors this. With v 100, r 10, open 102, close 105 and low 101.5,
// the gap is 0.2 of r, so the bar is bull when s ≥ 0. A zero r gives zero gaps and so a neutral
// bar.
inline BarTest bar_test(const Candle& c, double v, double r, double s) {
    const bool above = c.open_price > v && c.close_price > v;
    const bool below = c.open_price < v && c.close_price < v;
    const double ba = r > 0 ? (std::min(c.open_price, c.close_price) - v) / r : 0;
    const double bb = r > 0 ? (v - std::max(c.open_price, c.close_price)) / r : 0;
    if (v < c.low_price && above && ba >= 0.15 && s >= 0) return {Regime::bull, false};
    if (v > c.high_price && below && bb >= 0.15 && s <= 0) return {Regime::bear, false};
    return {Regime::neutral, c.low_price <= v && v <= c.high_price};
}

// Needs twenty valid candles. The steps are: a 30-period EMA of closes seeded with the first
// close; ATR and ADX of the working candles; a strength that sets the dynamic EMA length; the
// regime of the last bar; a chart of regime entries; then an override from the price.
inline std::optional<RegimeReading> regime(std::span<const Candle> delivered, std::optional<double> price) {
    const auto s = sorted(delivered);
    const std::size_t n = s.size();
    if (n < 20) return std::nullopt;
    const auto p = usable(price);
    // 1. Base EMA series.
    std::vector<double> base;
    double e = s[0].close_price;
    for (const Candle& c : s) {
        e = e + (2.0 / 31) * (c.close_price - e);
        base.push_back(e);
    }
    // 2. Working candles.
    auto working = s;
    // Any usable price widens the last working candle, even one within 0.01 of the close, so ATR
    // and ADX see its range.
    if (p) working.back() = widened(s.back(), *p);
    RegimeReading r;
    r.atr = average_true_range(working, 14);
    r.adx = directional_index(working, 14).adx;
    // 3, 4.
    const double adx_norm = clamp((r.adx - 20) / std::max(1.0, 50.0 - 20.0), 0, 1);
    const double base_slope = std::abs(base[n - 1] - base[n - 2]);
    const double slope_norm = r.atr > 0 ? clamp(base_slope / r.atr * 2, 0, 1) : 0;
    const double strength0 = 0.5 * adx_norm + 0.5 * slope_norm;
    // The length runs from 45 at zero strength down to 20 at full strength, rounded half up:
    // strength0 0.5 gives 32.5, rounded to 33, so alpha is 2 / 34.
    r.dyn_len = static_cast<int>(std::floor(clamp(45 - strength0 * (45 - 20), 20, 45) + 0.5));
    const double alpha = 2.0 / (r.dyn_len + 1);
    std::vector<double> dyn;
    double d = s[0].close_price;
    for (const Candle& c : s) {
        d = d + alpha * (c.close_price - d);
        dyn.push_back(d);
    }
    // 6.
    const BarTest last = bar_test(s.back(), dyn[n - 1], r.atr, dyn[n - 1] - dyn[n - 2]);
    r.regime = last.regime;
    r.ema_under_bar = last.regime == Regime::bull;
    r.ema_over_bar = last.regime == Regime::bear;
    r.ema_inside = last.inside;
    // 7.
    Regime before = Regime::neutral;
    std::vector<RegimeChartPoint> chart;
    for (std::size_t i = 0; i < n; ++i) {
        Regime now = Regime::neutral;
        // Bars before index 14 stay neutral; later bars use an ATR of the candles up to and
        // including them.
        if (i >= 14)
            now = bar_test(s[i], dyn[i], average_true_range(std::span(s).first(i + 1), 14), dyn[i] - dyn[i - 1]).regime;
        RegimeChartPoint pt{.date = s[i].date,
                            .price = s[i].close_price,
                            .ema = dyn[i],
                            .high = s[i].high_price,
                            .low = s[i].low_price};
        // Signals mark only the entry into bull or bear, not each bar that stays there.
        if (now == Regime::bull && before != Regime::bull) pt.buy_signal = s[i].close_price;
        if (now == Regime::bear && before != Regime::bear) pt.sell_signal = s[i].close_price;
        chart.push_back(pt);
        before = now;
    }
    r.chart_data = last_n(chart, 60);
    // 8.
    r.current_ema = dyn[n - 1];
    r.slope_dyn = dyn[n - 1] - dyn[n - 2];
    // Rounded half up: a strength0 of 0.625 gives 63.
    r.strength = static_cast<int>(std::floor(strength0 * 100 + 0.5));
    // 9.
    if (p) {
        const double q = *p;
        r.current_ema = dyn[n - 1] + alpha * (q - dyn[n - 1]);
        r.slope_dyn = r.current_ema - dyn[n - 1];
        const double u = r.atr != 0 ? (q - r.current_ema) / r.atr : 0;
        const double o = r.atr != 0 ? (r.current_ema - q) / r.atr : 0;
        r.ema_under_bar = r.current_ema < q && u >= 0.15 && r.slope_dyn >= 0;
        r.ema_over_bar = r.current_ema > q && o >= 0.15 && r.slope_dyn <= 0;
        r.ema_inside = !r.ema_under_bar && !r.ema_over_bar;
        r.regime = r.ema_under_bar ? Regime::bull : r.ema_over_bar ? Regime::bear : Regime::neutral;
        const double sn = r.atr > 0 ? clamp(std::abs(r.slope_dyn) / r.atr * 2, 0, 1) : 0;
        r.strength = static_cast<int>(std::floor((0.5 * adx_norm + 0.5 * sn) * 100 + 0.5));
        // The chart gets a now point only when the price differs from the last close by more than
        // 0.01.
        if (std::abs(q - s.back().close_price) > 0.01)
            r.chart_data.push_back(
                {.date = s.back().date, .now = true, .price = q, .ema = r.current_ema, .high = q, .low = q});
    }
    return r;
}

/// A random daily series: a random walk with occasional flat stretches and gaps.
inline std::vector<Candle> random_candles(std::size_t n, std::uint64_t seed, double start = 100) {
    // A fixed seed gives the same series on every run with the same standard library
    // implementation.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> step(0, 0.02);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Candle> out;
    double close = start;
    // A fixed first date, one candle per day after it.
    auto day = std::chrono::sys_days{std::chrono::year{2024} / 1 / 2};
    for (std::size_t i = 0; i < n; ++i) {
        Candle c;
        c.date = day + std::chrono::days{static_cast<int>(i)};
        // About one bar in ten is flat at the previous close.
        if (unit(rng) < 0.1) {
            // A flat bar at the previous close: no typical-price change, no range.
            c.open_price = c.high_price = c.low_price = c.close_price = close;
        } else {
            // The open jitters by a quarter of a close step around the previous close; the close
            // is held at 0.5 or more, so prices stay positive.
            c.open_price = close * (1 + step(rng) / 4);
            close = std::max(0.5, close * (1 + step(rng)));
            c.close_price = close;
            // High and low stretch up to 1 % beyond the body.
            c.high_price = std::max(c.open_price, c.close_price) * (1 + unit(rng) * 0.01);
            c.low_price = std::min(c.open_price, c.close_price) * (1 - unit(rng) * 0.01);
        }
        // About one bar in twenty has zero volume; the rest lie between 500 000 and 1 500 000,
        // floored.
        c.volume = unit(rng) < 0.05 ? 0 : std::floor(1e6 * (0.5 + unit(rng)));
        out.push_back(c);
    }
    return out;
}

}  // namespace zv::analytics::reference
