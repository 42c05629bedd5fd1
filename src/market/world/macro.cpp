/*
 * Derives the demo world's macro series, its volatility index and its market breadth from the
 * world's deterministic noise and price history. Each macro series is a base level or trend plus
 * smooth noise keyed by a text tag. The short yields build on the fed funds value, and several
 * spreads build on the volatility index, which comes from the broad fund's realised volatility.
 * The breadth functions read each stock's closes from the world and compare them with moving
 * averages. Nothing is cached, so every call recomputes from the world.
 */
#include "market/world/macro.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace zv::market {

namespace {

// Trend terms are measured from this day: days_from_anchor is zero here and negative before it.
constexpr date::sys_days macro_anchor{date::year{2026} / date::January / 2};

double days_from_anchor(date::sys_days d) { return static_cast<double>((d - macro_anchor).count()); }

// Smooth value noise: a normal value at a knot every `period` days, blended between knots.
double smooth(const World& w, std::string_view tag, date::sys_days day, int period, double amplitude) {
    const std::int64_t n = day.time_since_epoch().count();
    // Floor division, so days before the epoch still get the knot at or below n; for example n =
    // -1 with period 5 gives k = -1, not 0.
    const std::int64_t k = n >= 0 ? n / period : (n - period + 1) / period;
    const double f = static_cast<double>(n - k * period) / period;
    // Smoothstep easing means value and slope match at each knot; f = 0.2 gives s = 0.104, and f =
    // 0.5 gives s = 0.5.
    const double s = f * f * (3 - 2 * f);
    return amplitude * (w.normal(tag, k) * (1 - s) + w.normal(tag, k + 1) * s);
}

// Weekly series are published for Wednesdays, monthly ones for the first of the month.
date::sys_days last_wednesday(date::sys_days d) {
    while (date::weekday{d} != date::Wednesday) d -= date::days{1};
    // A Wednesday returns itself; otherwise it steps back at most six days.
    return d;
}
date::sys_days month_start(date::sys_days d) {
    const date::year_month_day ymd{d};
    // Monthly series take the first day of the same month, so the value holds all month.
    return date::sys_days{ymd.year() / ymd.month() / 1};
}

double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

// Computes a one-day series, so each call fetches a full window of closes. The spread cases in
// macro_value pay that cost on every call.
double vix(const World& world, date::sys_days day) { return vix_series(world, day, 1).back(); }

std::vector<double> vix_series(const World& world, date::sys_days last, int count) {
    // 1. Daily log returns of the broad market fund over the window plus a month before it.
    // 2. For each day: the standard deviation of the last 21 returns, annualised, in points.
    // 3. A volatility premium of 10% plus two points, and a little day-to-day noise.
    constexpr int window = 21;
    const Instrument* spy = world.find("SPY");
    // Asks for count days plus two windows plus 14 calendar days, so even the first output day has
    // about 21 returns behind it despite weekends and holidays.
    const auto closes = world.closes(*spy, last - date::days{count + 2 * window + 14}, last);
    std::vector<std::pair<date::sys_days, double>> returns;
    for (std::size_t i = 1; i < closes.size(); ++i)
        returns.emplace_back(closes[i].first, std::log(closes[i].second / closes[i - 1].second));
    std::vector<double> out;
    // Runs k down to zero, so the output is oldest first.
    for (int k = count - 1; k >= 0; --k) {
        const auto day = last - date::days{k};
        // The returns known at that day's open (closes of the days before it).
        std::size_t end = 0;
        while (end < returns.size() && returns[end].first < day) ++end;
        const std::size_t begin = end > window ? end - window : 0;
        double mean = 0, var = 0;
        const auto n = static_cast<double>(end - begin);
        for (std::size_t i = begin; i < end; ++i) mean += returns[i].second;
        // When there are no returns, dividing by at least one gives a mean of 0 and a realised
        // volatility of 0.
        mean /= std::max(n, 1.0);
        for (std::size_t i = begin; i < end; ++i) var += (returns[i].second - mean) * (returns[i].second - mean);
        // Sample variance, annualised over 252 days and expressed in points; a 1% daily deviation
        // gives about 15.87.
        const double realised = std::sqrt(var / std::max(n - 1, 1.0) * 252) * 100;
        // Continuing that example: 15.87 × 1.1 + 2 ≈ 19.46, plus the noise term, then clamped to
        // 9–90.
        out.push_back(clamp(realised * 1.1 + 2 + smooth(world, "vix-premium", day, 5, 0.8), 9, 90));
    }
    return out;
}

double macro_value(const World& w, Macro series, date::sys_days day) {
    const double t = days_from_anchor(day);
    switch (series) {
        case Macro::fed_balance_sheet: {
            const auto d = last_wednesday(day);
            // Both the trend and the noise use the Wednesday, so the value holds for the whole
            // week. It falls 0.0003 a day, about 0.11 over 365 days.
            return 6.55 - 0.0003 * days_from_anchor(d) + smooth(w, "walcl", d, 90, 0.04);
        }
        case Macro::m2: {
            const auto d = month_start(day);
            // Grows continuously at 4.5% a year from 22.3 at the anchor.
            return 22.3 * std::exp(0.045 * days_from_anchor(d) / 365) + smooth(w, "m2", d, 120, 0.06);
        }
        case Macro::reverse_repo:
            return std::max(0.004, 0.09 - 0.00005 * t + smooth(w, "rrp", day, 30, 0.05));
        case Macro::treasury_account:
            return std::max(0.3, 0.85 + smooth(w, "tga", day, 20, 0.12));
        case Macro::fed_funds:
            return clamp(3.63 + smooth(w, "fedfunds", day, 180, 0.5), 0.1, 6);
        case Macro::yield_1m:
            // The 1m to 1y yields are fed funds plus fixed offsets from +0.05 to −0.2, so they
            // move together with it.
            return macro_value(w, Macro::fed_funds, day) + 0.05 + smooth(w, "y1m", day, 20, 0.04);
        case Macro::yield_3m:
            return macro_value(w, Macro::fed_funds, day) + 0.0 + smooth(w, "y3m", day, 20, 0.06);
        case Macro::yield_6m:
            return macro_value(w, Macro::fed_funds, day) - 0.08 + smooth(w, "y6m", day, 30, 0.08);
        case Macro::yield_1y:
            return macro_value(w, Macro::fed_funds, day) - 0.2 + smooth(w, "y1y", day, 40, 0.12);
        case Macro::yield_2y:
            // The 2y and 10y yields are independent; the 5y, 30y and real 10y yields are built on
            // top of them.
            return clamp(3.5 + smooth(w, "y2y", day, 60, 0.35), 0.2, 7);
        case Macro::yield_5y:
            return macro_value(w, Macro::yield_2y, day) + 0.15 + smooth(w, "y5y", day, 60, 0.15);
        case Macro::yield_10y:
            return clamp(4.15 + smooth(w, "y10y", day, 60, 0.3), 0.5, 7);
        case Macro::yield_30y:
            return macro_value(w, Macro::yield_10y, day) + 0.6 + smooth(w, "y30y", day, 90, 0.12);
        case Macro::real_yield_10y:
            return macro_value(w, Macro::yield_10y, day) - 2.3 + smooth(w, "real10", day, 60, 0.15);
        case Macro::term_premium:
            return 0.5 + smooth(w, "termprem", day, 45, 0.25);
        case Macro::move_index:
            return clamp(75 + 2.2 * (vix(w, day) - 15) + smooth(w, "move", day, 15, 8), 45, 220);
        case Macro::hy_spread:
            // The spreads rise linearly with the volatility index above 15; an index of 25 gives a
            // high-yield spread of 285 + 90 = 375 before noise.
            return clamp(285 + 9 * (vix(w, day) - 15) + smooth(w, "hy", day, 30, 25), 200, 1500);
        case Macro::ig_spread:
            return clamp(82 + 2.5 * (vix(w, day) - 15) + smooth(w, "ig", day, 30, 7), 50, 400);
        case Macro::sofr_ois:
            // Volatility only widens this spread once the index is above 20.
            return clamp(6 + smooth(w, "sofrois", day, 15, 3) + 0.6 * std::max(0.0, vix(w, day) - 20), 0, 80);
        case Macro::bank_cds:
            return clamp(65 + 2.2 * (vix(w, day) - 15) + smooth(w, "bankcds", day, 20, 6), 30, 400);
        case Macro::repo_stress:
            return clamp(20 + smooth(w, "repo", day, 10, 8) + 1.5 * std::max(0.0, vix(w, day) - 18), 0, 100);
        case Macro::freight_index:
            return std::max(400.0, 1650 + smooth(w, "bdi", day, 20, 380));
        case Macro::skew:
            return clamp(138 + smooth(w, "skew", day, 10, 7), 110, 170);
    }
    // Reached only for a value that is not one of the enumerators.
    return 0;
}

Breadth breadth(const World& world, TimeMs now, std::string_view sector) {
    // For each stock (of `sector`, when given): today's price against its 50- and 200-day
    // averages of closes, today's change, and its 20-day return for the equal- and
    // cap-weighted averages.
    Breadth b;
    int counted = 0, above50 = 0, above200 = 0;
    double ew = 0, cw = 0, caps = 0;
    for (const auto& ins : world.instruments()) {
        if (ins.asset_class != AssetClass::stock) continue;
        if (!sector.empty() && ins.sector != sector) continue;
        const auto today = world.current_day(ins, now);
        const auto prev = world.previous_day(ins, today);
        // Closes end at the previous day. The 300 calendar days cover the 200 closes needed, and
        // stocks with fewer are skipped.
        const auto closes = world.closes(ins, prev - date::days{300}, prev);
        if (closes.size() < 200) continue;
        const double price = world.price_at(ins, now);
        double s50 = 0, s200 = 0;
        for (std::size_t i = closes.size() - 200; i < closes.size(); ++i) {
            s200 += closes[i].second;
            // A single pass sums the last 200 closes, and the last 50 of them also go into the
            // 50-day sum.
            if (i >= closes.size() - 50) s50 += closes[i].second;
        }
        ++counted;
        // The live price at now is compared with averages of earlier closes.
        if (price > s50 / 50) ++above50;
        if (price > s200 / 200) ++above200;
        const double prev_close = closes.back().second;
        // A stock whose price equals the previous close counts as neither advancing nor declining.
        if (price > prev_close)
            ++b.advancing;
        else if (price < prev_close)
            ++b.declining;
        const double r20 = price / closes[closes.size() - 20].second - 1;
        // Cap weighting uses the live price times shares outstanding.
        const double cap = price * ins.shares_outstanding;
        ew += r20;
        cw += r20 * cap;
        caps += cap;
    }
    // With no eligible stocks, every field stays zero.
    if (counted == 0) return b;
    b.above_50 = 100.0 * above50 / counted;
    b.above_200 = 100.0 * above200 / counted;
    b.equal_weight_return = ew / counted * 100;
    b.cap_weight_return = caps > 0 ? cw / caps * 100 : 0;
    return b;
}

std::vector<BreadthPoint> breadth_history(const World& world, TimeMs now, int days) {
    // Closes of every stock once, then the count above the 50-day average day by day.
    const Instrument* spy = world.find("SPY");
    const auto last = world.previous_day(*spy, world.current_day(*spy, now));
    // Converts trading days into calendar days and adds 90 for the 50-day warm-up; for example,
    // 100 days gives 230 calendar days.
    const auto first = last - date::days{days * 7 / 5 + 90};
    std::map<date::sys_days, std::pair<int, int>> counts;  // day -> (above, counted)
    for (const auto& ins : world.instruments()) {
        if (ins.asset_class != AssetClass::stock) continue;
        const auto closes = world.closes(ins, first, last);
        double sum = 0;
        for (std::size_t i = 0; i < closes.size(); ++i) {
            sum += closes[i].second;
            if (i >= 50) sum -= closes[i - 50].second;
            // From i = 49 the sum holds closes i−49 to i, so each close is compared with a 50-day
            // average that includes itself.
            if (i < 49) continue;
            // Keyed by date, so stocks on different calendars merge; the map also yields the days
            // oldest first.
            auto& c = counts[closes[i].first];
            c.first += closes[i].second > sum / 50 ? 1 : 0;
            c.second += 1;
        }
    }
    std::vector<BreadthPoint> out;
    for (const auto& [day, c] : counts) out.push_back({day, c.second ? 100.0 * c.first / c.second : 0});
    // Keeps only the newest `days` entries.
    if (out.size() > static_cast<std::size_t>(days)) out.erase(out.begin(), out.end() - days);
    return out;
}

}  // namespace zv::market
