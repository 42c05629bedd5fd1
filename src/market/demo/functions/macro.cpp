// The macro pages' functions: economic sentiment and liquidity (get-macro-data), and the
// rates, dollar, dollar risk, energy, credit, breadth, volatility and psychology panels, all
// from the demo world's macro series and currency prices.
#include "backend/realtime.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "market/demo/functions/common.hpp"
#include "market/world/macro.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace zv::market::detail {

namespace {

// Every score and gauge in these answers is pinned to 0-100 through this, so a large input move
// saturates at either end instead of leaving the range the pages expect.
double clamp100(double v) { return std::clamp(v, 0.0, 100.0); }

// --- Figures fixed for a day, made once ---------------------------------------------------
//
// The macro answers read years of the world's daily history: breadth compares each stock's
// price now with the averages of its closes before today (300 days of every stock, for the
// market and for each sector, on every call), and the credit and sentiment histories ask
// for the volatility index of each of their days (a month of the market's closes each).
// None of that changes during a day: it depends only on the world's seed and the day. So it
// is made once and kept, for every call of the day (and every world of the same seed).

/// What market::breadth reads of one stock's closes before `today`.
struct StockCloses {
    // Points at the stock's entry in `w.instruments()` when the figures were made; day_breadth
    // reads the sector, shares outstanding and current price through it.
    const Instrument* ins = nullptr;
    // day_breadth divides these by 50 and 200 to get the moving averages that today's price is
    // compared with.
    double sum50 = 0, sum200 = 0;  ///< sums of the last 50 and 200 closes, summed in the same order
    // The last close before `today`; a price above it counts the stock as advancing, below it as
    // declining, and equal as neither.
    double previous_close = 0;
    double close_20 = 0;  ///< the close 20 trading days back
};

// A process-wide store of three kinds of figure keyed by (world seed, day, what): each stock's
// closes, the breadth history, and single day values. Each getter looks under the mutex, builds
// outside it on a miss, then stores under the mutex again. When a map reaches its limit it is
// emptied entirely, not trimmed entry by entry.
class DayFigures {
public:
    // A function-local static, so the one instance is built on first use, and the language makes
    // that first construction safe when several threads arrive together.
    static DayFigures& shared() {
        static DayFigures figures;
        return figures;
    }

    /// The closes of every stock with 200 of them, as of the trading day `today` (the stocks'
    /// common calendar day at the moment asked).
    std::shared_ptr<const std::vector<StockCloses>> stock_closes(const World& w, date::sys_days today) {
        // The third key part is 0 because closes_ holds only this one kind of figure.
        const Key key{w.seed(), today.time_since_epoch().count(), 0};
        {
            std::lock_guard lock(mutex_);
            // A hit returns the shared vector itself; callers hold it through the shared_ptr, so a
            // later clear() of the map does not free it under them.
            if (auto it = closes_.find(key); it != closes_.end()) return it->second;
        }
        // Built without the lock so other callers are not blocked during the scan over every
        // stock; two callers that miss together may both build the same vector.
        auto made = std::make_shared<std::vector<StockCloses>>();
        for (const auto& ins : w.instruments()) {
            if (ins.asset_class != AssetClass::stock) continue;
            const auto prev = w.previous_day(ins, today);
            const auto closes = w.closes(ins, prev - date::days{300}, prev);
            // Stocks with fewer than 200 closes in the window are left out of breadth altogether,
            // in every sector and in the totals.
            if (closes.size() < 200) continue;
            StockCloses c{.ins = &ins};
            // Runs over the last 200 closes only. The last 50 of them go into both sums, so each
            // moving average comes from the same closes the 200-day one uses.
            for (std::size_t i = closes.size() - 200; i < closes.size(); ++i) {
                c.sum200 += closes[i].second;
                if (i >= closes.size() - 50) c.sum50 += closes[i].second;
            }
            c.previous_close = closes.back().second;
            // With the newest close at index size-1, index size-20 is the close 20 trading days
            // before today, counting the previous close as the first of them.
            c.close_20 = closes[closes.size() - 20].second;
            made->push_back(c);
        }
        std::lock_guard lock(mutex_);
        // A whole clear, not eviction of the oldest, once 16 keys (seeds and days) have gathered.
        if (closes_.size() >= kept_days) closes_.clear();
        // If another caller stored this key while this one was building, emplace keeps the stored
        // vector and returns it, so both callers end up sharing one copy.
        return closes_.emplace(key, std::move(made)).first->second;
    }

    /// market::breadth_history, kept per last finished day.
    std::shared_ptr<const std::vector<BreadthPoint>> breadth_history(const World& w, TimeMs now, int days) {
        const Instrument* spy = w.find("SPY");
        // Keyed by the last finished SPY day rather than `now`, so the history is built once per
        // day and every call during that day reuses it; `days` is part of the key so different
        // lengths are kept apart.
        const auto last = w.previous_day(*spy, w.current_day(*spy, now));
        const Key key{w.seed(), last.time_since_epoch().count(), days};
        {
            std::lock_guard lock(mutex_);
            if (auto it = history_.find(key); it != history_.end()) return it->second;
        }
        // Calls the full market::breadth_history once per key; later calls of the day only copy
        // the pointer.
        auto made = std::make_shared<const std::vector<BreadthPoint>>(market::breadth_history(w, now, days));
        std::lock_guard lock(mutex_);
        if (history_.size() >= kept_days) history_.clear();
        return history_.emplace(key, std::move(made)).first->second;
    }

    /// A figure of a day made by `make` (deterministic in the world and the day), kept under `tag`.
    template <class Make>
    double day_value(const World& w, int tag, date::sys_days day, Make make) {
        // `tag` keeps different kinds of figure for the same day apart: stress_tag for the stress
        // index, and series_tag_base plus the series for each macro series.
        const Key key{w.seed(), day.time_since_epoch().count(), tag};
        {
            std::lock_guard lock(mutex_);
            if (auto it = values_.find(key); it != values_.end()) return it->second;
        }
        // make() runs with the mutex released. This is required, not only faster: stress_index's
        // make calls series_value, which re-enters day_value, and std::mutex cannot be locked
        // twice by the same thread.
        const double v = make();
        std::lock_guard lock(mutex_);
        // Once 65,536 single values are kept, the whole map is emptied and refilled as calls come
        // in.
        if (values_.size() >= kept_values) values_.clear();
        // emplace leaves any value already stored for the key; since make is deterministic in the
        // world and the day, the returned v equals it.
        values_.emplace(key, v);
        return v;
    }

private:
    using Key = std::tuple<std::uint64_t, std::int64_t, int>;  // seed, day, what
    // The limit for closes_ and history_ separately: at most 16 seeds and days each before the map
    // is emptied.
    static constexpr std::size_t kept_days = 16;
    // The limit for values_, which gathers one entry per series per day asked, including every day
    // of the 30- and 60-day histories.
    static constexpr std::size_t kept_values = 65'536;
    std::mutex mutex_;
    std::map<Key, std::shared_ptr<const std::vector<StockCloses>>> closes_;
    std::map<Key, std::shared_ptr<const std::vector<BreadthPoint>>> history_;
    std::map<Key, double> values_;
};

/// market::breadth from the day's kept closes: the same figures, with only the prices now to find.
Breadth day_breadth(const World& world, TimeMs now, std::string_view sector = {}) {
    // The kept closes are shared by all stocks, so the trading day is taken from the first stock's
    // calendar and used for every stock.
    const auto& stocks = world.instruments();
    const auto first = std::find_if(stocks.begin(), stocks.end(),
                                    [](const Instrument& i) { return i.asset_class == AssetClass::stock; });
    // A world with no stocks gives a default Breadth: no advancers, decliners or percentages.
    if (first == stocks.end()) return {};
    // Keyed by that day, so only the first call of a day scans every stock's history; afterwards
    // each call costs one price lookup per stock.
    const auto closes = DayFigures::shared().stock_closes(world, world.current_day(*first, now));
    Breadth b;
    int counted = 0, above50 = 0, above200 = 0;
    double ew = 0, cw = 0, caps = 0;
    for (const auto& c : *closes) {
        const auto& ins = *c.ins;
        // An empty `sector` means every kept stock; otherwise only exact matches on the sector
        // name count.
        if (!sector.empty() && ins.sector != sector) continue;
        const double price = world.price_at(ins, now);
        ++counted;
        // Compares with the mean of the 50 closes before today, e.g. a price of 105 against sum50
        // = 5,000 (mean 100) counts as above.
        if (price > c.sum50 / 50) ++above50;
        if (price > c.sum200 / 200) ++above200;
        if (price > c.previous_close)
            ++b.advancing;
        else if (price < c.previous_close)
            ++b.declining;
        // The 20-day return as a fraction, e.g. a price of 110 against a close_20 of 100 gives
        // 0.10.
        const double r20 = price / c.close_20 - 1;
        // Today's market value, so the cap-weighted return weights each stock by its price now
        // times its shares outstanding.
        const double cap = price * ins.shares_outstanding;
        ew += r20;
        cw += r20 * cap;
        caps += cap;
    }
    // When nothing matched, for instance a sector with no kept stocks, the percentages stay at
    // their defaults.
    if (counted == 0) return b;
    // A percent of the counted stocks, e.g. 90 above out of 120 gives 75.0.
    b.above_50 = 100.0 * above50 / counted;
    b.above_200 = 100.0 * above200 / counted;
    b.equal_weight_return = ew / counted * 100;
    // Return percent weighted by market value; with no market value it reads 0.
    b.cap_weight_return = caps > 0 ? cw / caps * 100 : 0;
    return b;
}

// Tags of the day's kept figures (DayFigures::day_value).
enum DayTag : int { stress_tag = 1, series_tag_base = 100 };

/// macro_value, kept for the day.
double series_value(const World& w, Macro series, date::sys_days day) {
    // Series tags start at 100, so they are kept apart from stress_tag (1) under the same world
    // and day.
    return DayFigures::shared().day_value(w, series_tag_base + static_cast<int>(series), day,
                                          [&] { return macro_value(w, series, day); });
}

// Percent move from `before` to `now`, e.g. (103 - 100) / 100 * 100 = 3; a zero `before` gives 0
// instead of dividing by it.
double percent_change(double now, double before) { return before != 0 ? (now - before) / before * 100 : 0; }

// Stamps every panel the same way: the clock's time, never from cache, and the demo source.
json::object with_source(json::object o, const Clock& c) {
    o["lastUpdated"] = c.stamp;
    o["fromCache"] = false;
    o["source"] = demo_source;
    return o;
}

// One row of the liquidity panel; value, previous value and change are rounded to 3 decimals and
// labelled in USD trillions.
json::object liquidity_metric(std::string_view key, std::string_view label, double value, double previous,
                              const Clock& c) {
    const double change = value - previous;
    return {{"key", key},
            {"label", label},
            {"value", round_to(value, 3)},
            {"previousValue", round_to(previous, 3)},
            {"change", round_to(change, 3)},
            {"percentChange", round_to(percent_change(value, previous), 2)},
            {"unit", "USD trillions"},
            {"lastUpdated", c.stamp}};
}

// All eight readings come through series_value, so they are kept for the day and repeat calls
// reuse them.
json::object liquidity(const Environment& env, const Clock& c) {
    // Score: Fed balance sheet growth over a quarter, M2's growth over a year against its
    // usual 4%, and the pull of the reverse repo and the Treasury's account over a month.
    const auto& w = env.world;
    const auto d = c.today;
    const double fed = series_value(w, Macro::fed_balance_sheet, d),
                 fed_q = series_value(w, Macro::fed_balance_sheet, d - date::days{91});
    const double m2 = series_value(w, Macro::m2, d), m2_y = series_value(w, Macro::m2, d - date::days{365});
    const double rrp = series_value(w, Macro::reverse_repo, d),
                 rrp_m = series_value(w, Macro::reverse_repo, d - date::days{30});
    const double tga = series_value(w, Macro::treasury_account, d),
                 tga_m = series_value(w, Macro::treasury_account, d - date::days{30});
    // Example: the Fed balance sheet up 1% over the quarter (+6), M2 up 6% over the year (+8), the
    // reverse repo down 0.1 (+4) and the Treasury's account up 0.05 (-1) give 50+6+8+4-1 = 67.
    const double score = clamp100(50 + 6 * percent_change(fed, fed_q) + 4 * (percent_change(m2, m2_y) - 4) -
                                  40 * (rrp - rrp_m) - 20 * (tga - tga_m));
    // Bands on the unrounded score: 60 or more is expansion, 40 or less is contraction, and
    // anything between is neutral; 67 in the example is expansion.
    const std::string_view regime = score >= 60 ? "expansion" : (score <= 40 ? "contraction" : "neutral");
    json::array metrics{liquidity_metric("fed", "Fed Balance Sheet", fed, fed_q, c),
                        liquidity_metric("rrp", "RRP Usage", rrp, rrp_m, c),
                        liquidity_metric("tga", "Treasury TGA", tga, tga_m, c),
                        liquidity_metric("m2", "M2 Money Supply", m2, m2_y, c)};
    return with_source({{"liquidityScore", std::round(score)}, {"regime", regime}, {"metrics", std::move(metrics)}}, c);
}

// `days` points, oldest first, ending with today; e.g. 30 gives today minus 29 days through today.
json::array daily_history(const Clock& c, int days, const std::function<json::object(date::sys_days)>& point) {
    json::array out;
    for (int k = days - 1; k >= 0; --k) out.push_back(point(c.today - date::days{k}));
    return out;
}

// Clamped to 9-90 like the VIX elsewhere in these answers.
double intraday_vix(const World& w, const Clock& c) {
    // The day's index level, moving against the broad market during the session.
    const Instrument* spy = w.find("SPY");
    const Quote q = w.quote(*spy, c.now);
    // The factor exp(-4 x change%/100) means SPY down 1% lifts the level by about 4.1% (e^0.04),
    // and up 1% lowers it by about 3.9%.
    return std::clamp(vix(w, c.today) * std::exp(-4 * q.change_percent / 100), 9.0, 90.0);
}

// Six macro series each vote bullish, neutral or bearish from their 30-day change, and the vote
// scores 75, 50 and 25 are averaged into the total.
json::object economic_sentiment(const Environment& env, const Clock& c) {
    const auto& w = env.world;
    struct Indicator {
        std::string_view key;
        Macro series;
        bool higher_is_better;
    };
    constexpr std::array<Indicator, 6> indicators = {{{"fed_funds", Macro::fed_funds, false},
                                                      {"treasury_10y", Macro::yield_10y, false},
                                                      {"treasury_2y", Macro::yield_2y, false},
                                                      {"m2", Macro::m2, true},
                                                      {"hy_spread", Macro::hy_spread, false},
                                                      {"fed_balance_sheet", Macro::fed_balance_sheet, true}}};
    json::array list;
    double total = 0;
    for (const auto& ind : indicators) {
        const double now = series_value(w, ind.series, c.today),
                     before = series_value(w, ind.series, c.today - date::days{30});
        const double change = now - before;
        const bool rising = change > 0;
        // Changes below 1e-9 in size count as flat and neutral, so float noise in a series does
        // not cast a vote.
        const std::string_view trend = std::abs(change) < 1e-9 ? "flat" : (rising ? "up" : "down");
        // Good means the series moved in the direction its indicator favours, e.g. M2 rising or
        // the high-yield spread falling.
        const bool good = std::abs(change) > 1e-9 && rising == ind.higher_is_better;
        const std::string_view signal = std::abs(change) < 1e-9 ? "neutral" : (good ? "bullish" : "bearish");
        total += signal == "bullish" ? 75 : (signal == "bearish" ? 25 : 50);
        list.push_back(json::object{
            {"indicator", ind.key},
            {"currentValue", round_to(now, 3)},
            {"change", round_to(change, 3)},
            {"changePercent", round_to(percent_change(now, before), 2)},
            {"trend", trend},
            {"signal", signal},
            {"history", daily_history(c, 30, [&](date::sys_days d) {
                 return json::object{{"date", iso_date(d)}, {"value", round_to(series_value(w, ind.series, d), 3)}};
             })}});
    }
    // Example: three bullish, two bearish and one neutral give (225 + 50 + 50) / 6 = 54.2, rounded
    // to 54, which is Neutral.
    const double score = std::round(total / indicators.size());
    const std::string_view regime = score >= 65   ? "Bullish"
                                    : score >= 45 ? "Neutral"
                                    : score >= 25 ? "Bearish"
                                                  : "Crisis";
    auto out = with_source({{"totalScore", score}, {"regime", regime}, {"indicators", std::move(list)}}, c);
    out["stale"] = false;
    return out;
}

// Yields, the curve and the 2s10s history all come from kept series values for today or earlier
// days.
json::object rates(const Environment& env, const Clock& c) {
    const auto& w = env.world;
    const auto d = c.today;
    const double two = series_value(w, Macro::yield_2y, d), ten = series_value(w, Macro::yield_10y, d);
    const double spread = ten - two, real = series_value(w, Macro::real_yield_10y, d);
    // Together with the spread and the real yield this feeds the stress gauge: e.g. a spread of
    // -0.3, a real yield of 2.0 and a move index of 100 give 25 + 9 + 6 + 8 = 48.
    const double move = series_value(w, Macro::move_index, d);
    // Stress (0-100): inversion, restrictive real yields and bond volatility.
    const double stress =
        clamp100(25 + 30 * std::max(0.0, -spread) + 12 * std::max(0.0, real - 1.5) + 0.4 * (move - 80));
    struct Tenor {
        std::string_view label;
        Macro series;
        int months;
    };
    constexpr std::array<Tenor, 8> tenors = {{{"1M", Macro::yield_1m, 1},
                                              {"3M", Macro::yield_3m, 3},
                                              {"6M", Macro::yield_6m, 6},
                                              {"1Y", Macro::yield_1y, 12},
                                              {"2Y", Macro::yield_2y, 24},
                                              {"5Y", Macro::yield_5y, 60},
                                              {"10Y", Macro::yield_10y, 120},
                                              {"30Y", Macro::yield_30y, 360}}};
    // One point per tenor, shortest first, each carrying its maturity in months for the chart's
    // x-axis.
    json::array curve;
    for (const auto& t : tenors)
        curve.push_back(json::object{
            {"maturity", t.label}, {"yield", round_to(series_value(w, t.series, d), 3)}, {"months", t.months}});
    json::array spreads;
    const date::year_month_day ymd{d};
    // Twelve points, oldest first: the last day of each of the previous eleven months, then today.
    for (int k = 11; k >= 0; --k) {
        const auto month = date::year_month{ymd.year(), ymd.month()} - date::months{k};
        // For the current month today stands in, since the month's last day may not have come yet.
        const auto day = k == 0 ? d : date::sys_days{month / date::last};
        spreads.push_back(json::object{
            {"date", date::format("%b %Y", day)},
            {"spread", round_to(series_value(w, Macro::yield_10y, day) - series_value(w, Macro::yield_2y, day), 3)}});
    }
    // The warning fires on high stress or on an inversion deeper than half a point, even while the
    // stress gauge is still low.
    json::object data{{"metrics",
                       {{"spread2Y10Y", round_to(spread, 3)},
                        {"realYield10Y", round_to(real, 3)},
                        {"termPremium", round_to(series_value(w, Macro::term_premium, d), 3)},
                        {"moveIndex", round_to(move, 1)},
                        {"stressLevel", std::round(stress)},
                        {"warning", stress >= 70 || spread < -0.5}}},
                      {"yieldCurve", std::move(curve)},
                      {"historicalSpread", std::move(spreads)}};
    return with_source({{"data", std::move(data)}}, c);
}

// The dollar index from its six currencies, with the index's own weights.
double dollar_index(const World& w, TimeMs t) {
    // Prices each currency pair at time `t`; each symbol below must exist in the world, since the
    // pointer is dereferenced without a check.
    const auto p = [&](std::string_view s) { return w.price_at(*w.find(s), t); };
    // Pairs quoted as foreign-per-dollar (EURUSD, GBPUSD) carry negative powers, so their rise
    // weakens the index; the USD-first pairs carry positive powers.
    return 50.14348112 * std::pow(p("EURUSD"), -0.576) * std::pow(p("USDJPY"), 0.136) * std::pow(p("GBPUSD"), -0.119) *
           std::pow(p("USDCAD"), 0.091) * std::pow(p("USDSEK"), 0.042) * std::pow(p("USDCHF"), 0.036);
}

// The score and regime come from the index's move over 30 days, the trend from 30 daily readings,
// and the fx inputs from the day's quotes.
json::object dollar(const Environment& env, const Clock& c) {
    const auto& w = env.world;
    const double dxy = dollar_index(w, c.now), dxy_day = dollar_index(w, c.now - ms_per_day),
                 dxy_month = dollar_index(w, c.now - 30 * ms_per_day);
    // Each input shows its price to 4 decimals and its change for the day in percent.
    const auto fx = [&](std::string_view label, std::string_view symbol) {
        const auto& ins = *w.find(symbol);
        const Quote q = w.quote(ins, c.now);
        return json::object{{"label", label},
                            {"symbol", symbol},
                            {"value", round_to(q.price, 4)},
                            {"change", round_to(q.change_percent, 3)}};
    };
    // Score: the dollar's strength over a month (a stronger dollar tightens conditions).
    const double score = clamp100(50 + 8 * percent_change(dxy, dxy_month));
    // By the score just above, a dollar up 1% on the month gives 58, and up 2% gives 66, which is
    // strong (65 or more).
    json::array inputs{json::object{{"label", "DXY Proxy"},
                                    {"symbol", "DXY"},
                                    {"value", round_to(dxy, 3)},
                                    {"change", round_to(percent_change(dxy, dxy_day), 3)}},
                       fx("EUR/USD", "EURUSD"),
                       fx("USD/JPY", "USDJPY"),
                       fx("AUD/JPY", "AUDJPY"),
                       fx("USD/CHF", "USDCHF"),
                       fx("USD/MXN (EM)", "USDMXN")};
    json::array trend;
    // Thirty points, oldest first, taken at the same clock time on each of the last 30 days,
    // including now.
    for (int k = 29; k >= 0; --k) {
        const TimeMs t = c.now - k * ms_per_day;
        trend.push_back(json::object{{"date", iso_date(utc_day(t))}, {"dxy", round_to(dollar_index(w, t), 3)}});
    }
    // The regime reads the unrounded score: 65 and over is strong, 35 and under is weak.
    const std::string_view regime = score >= 65 ? "strong" : (score <= 35 ? "weak" : "neutral");
    return with_source({{"dollarScore", std::round(score)},
                        {"regime", regime},
                        {"fxInputs", std::move(inputs)},
                        {"trendData", std::move(trend)}},
                       c);
}

// The dollar risk barometer: the dollar's strength (the same month-on-month reading as the
// dollar series' score), risk appetite (AUD/JPY), emerging-market currencies and dollar
// funding, weighted 40/30/20/10 into one 0-100 risk score (higher is more stress).
json::object macro_risk_score(const Environment& env, const Clock& c) {
    // Lookups at fixed times before `now`; every symbol used here must exist in the world.
    const auto& w = env.world;
    const auto price = [&](std::string_view symbol, TimeMs t) { return w.price_at(*w.find(symbol), t); };
    const TimeMs day_ago = c.now - ms_per_day, month_ago = c.now - 30 * ms_per_day;
    // EM basket: the geometric mean of the peso and the rand against the dollar.
    const auto em_basket = [&](TimeMs t) { return std::sqrt(price("USDMXN", t) * price("USDZAR", t)); };
    // The displayed dollar proxy is 1/EUR-USD, while the strength score below is computed from the
    // full six-currency index.
    const double proxy = 1 / price("EURUSD", c.now), proxy_day = 1 / price("EURUSD", day_ago);
    const double audjpy = price("AUDJPY", c.now), usdjpy = price("USDJPY", c.now), basket = em_basket(c.now);
    const double basis = series_value(w, Macro::sofr_ois, c.today),
                 basis_day = series_value(w, Macro::sofr_ois, c.today - date::days{1});

    // Step 1: each component's score (0-100, higher is more stress).
    const double strength = clamp100(50 + 8 * percent_change(dollar_index(w, c.now), dollar_index(w, month_ago)));
    // The minus sign means AUD/JPY falling, that is risk appetite fading, raises stress: down 5%
    // on the month gives 80.
    const double appetite = clamp100(50 - 6 * percent_change(audjpy, price("AUDJPY", month_ago)));
    // The basket rising means the dollar gaining on the peso and the rand, which raises stress: up
    // 2% gives 62.
    const double em = clamp100(50 + 6 * percent_change(basket, em_basket(month_ago)));
    // A basis of 6 is neutral at 50, and each point above it adds 4.
    const double funding = clamp100(50 + 4 * (basis - 6));
    // Step 2: the weighted score and the regime its band names.
    const double score = std::round(0.4 * strength + 0.3 * appetite + 0.2 * em + 0.1 * funding);
    // Example: strength 58, appetite 80, em 62 and funding 50 give 23.2 + 24 + 12.4 + 5 = 64.6,
    // rounded to 65, which is neutral; stress starts at 71 and growth at 30 or below.
    const std::string_view regime = score >= 71 ? "stress" : (score <= 30 ? "growth" : "neutral");

    // `weight` is the component's share in percent, matching the 0.4/0.3/0.2/0.1 factors above.
    const auto component = [](std::string_view label, double value, double change, double s, int weight) {
        return json::object{{"label", label},
                            {"value", round_to(value, 4)},
                            {"change", round_to(change, 2)},
                            {"score", std::round(s)},
                            {"weight", weight}};
    };
    const auto stat = [](double value, double change) {
        return json::object{{"value", round_to(value, 4)}, {"change24h", round_to(change, 2)}};
    };
    json::array trend;
    // Thirty points, oldest first, numbered 1 through 30 in "day", with the last at `now`.
    for (int k = 29; k >= 0; --k) {
        const TimeMs t = c.now - k * ms_per_day;
        trend.push_back(json::object{{"day", std::to_string(30 - k)},
                                     {"date", iso_date(utc_day(t))},
                                     {"dxyProxy", round_to(1 / price("EURUSD", t), 4)}});
    }
    return with_source(
        {{"riskScore", score},
         {"regime", regime},
         {"dxyProxy", round_to(proxy, 4)},
         {"dxyProxyChange", round_to(percent_change(proxy, proxy_day), 2)},
         {"components",
          {{"dollarStrength", component("Dollar Strength", proxy, percent_change(proxy, proxy_day), strength, 40)},
           {"growthRisk",
            component("Risk Gauge", audjpy, percent_change(audjpy, price("AUDJPY", day_ago)), appetite, 30)},
           {"emStress", component("EM Basket", basket, percent_change(basket, em_basket(day_ago)), em, 20)},
           {"liquidity", component("Basis Swap", basis, percent_change(basis, basis_day), funding, 10)}}},
         {"stats",
          {{"audjpy", stat(audjpy, percent_change(audjpy, price("AUDJPY", day_ago)))},
           {"basisSwap", stat(basis, percent_change(basis, basis_day))},
           {"emBasket", stat(basket, percent_change(basket, em_basket(day_ago)))},
           {"usdjpy", stat(usdjpy, percent_change(usdjpy, price("USDJPY", day_ago)))}}},
         {"trendData", std::move(trend)}},
        c);
}

// Annualised volatility (percent) of an instrument's daily closes over the last `days` days.
double realised_volatility(const World& w, const Instrument& ins, date::sys_days last, int days) {
    // Log returns between consecutive closes in the window ending at `last`, sample variance
    // (n-1), scaled by 252 trading days and given as a percent.
    const auto closes = w.closes(ins, last - date::days{days}, last);
    // Fewer than three closes give fewer than two returns, too few for a sample variance, so it
    // reads 0.
    if (closes.size() < 3) return 0;
    double mean = 0, var = 0;
    std::vector<double> r;
    for (std::size_t i = 1; i < closes.size(); ++i) r.push_back(std::log(closes[i].second / closes[i - 1].second));
    for (double x : r) mean += x;
    mean /= r.size();
    for (double x : r) var += (x - mean) * (x - mean);
    return std::sqrt(var / (r.size() - 1) * 252) * 100;
}

// Crude oil and natural gas, scaled from their funds' prices to the contracts' levels.
constexpr double oil_per_fund_dollar = 0.95;
constexpr double gas_per_fund_dollar = 0.22;

// Oil and gas come from their funds' quotes, scaled to contract levels; volatility, flags and
// history are all computed from USO's daily closes.
json::object energy(const Environment& env, const Clock& c) {
    const auto& w = env.world;
    const auto& uso = *w.find("USO");
    const auto& ung = *w.find("UNG");
    const Quote oil = w.quote(uso, c.now), gas = w.quote(ung, c.now);
    // Volatility is measured up to the last finished day, so the day in progress does not enter
    // it.
    const auto yesterday = w.previous_day(uso, w.current_day(uso, c.now));
    const double oil_vol = realised_volatility(w, uso, yesterday, 30);
    const double oil_month = w.price_at(uso, c.now - 30 * ms_per_day),
                 gas_month = w.price_at(ung, c.now - 30 * ms_per_day);
    const double freight = series_value(w, Macro::freight_index, c.today),
                 freight_before = series_value(w, Macro::freight_index, c.today - date::days{1});
    constexpr std::array<std::string_view, 6> flag_bank = {
        "OPEC+ supply decision ahead",         "Refinery maintenance season", "Shipping lane disruptions",
        "Larger than expected inventory draw", "Hurricane season watch",      "Pipeline outage reported"};
    json::array flags;
    // Integer division by 7 below keys each flag's draw by week, so within a week the flags shift
    // only as oil volatility moves the threshold.
    const auto day = c.today.time_since_epoch().count();
    // Each flag shows with probability 0.25 + vol/200, e.g. 0.40 at 30% volatility, and
    // independently of the other flags.
    for (std::size_t k = 0; k < flag_bank.size(); ++k)
        if (w.uniform("energy-flag", day / 7, static_cast<std::int64_t>(k)) < 0.25 + oil_vol / 200)
            flags.push_back(json::string(flag_bank[k]));
    // Bands checked in order: over 60 is Critical, and over 40, or a day's move over 3% either
    // way, is Elevated before the Moderate test at 25.
    const std::string_view level = oil_vol > 60                                         ? "Critical"
                                   : (oil_vol > 40 || std::abs(oil.change_percent) > 3) ? "Elevated"
                                   : oil_vol > 25                                       ? "Moderate"
                                                                                        : "Low";
    // Example: oil up 10% and gas up 10% on the month give 50 + 12 + 3 = 65.
    const double impulse =
        clamp100(50 + 1.2 * percent_change(oil.price, oil_month) + 0.3 * percent_change(gas.price, gas_month));
    // Example: 30% volatility, a 2% day move and two flags give 15 + 6 + 4 + 10 = 35.
    const double shock = clamp100(15 + 0.6 * (oil_vol - 20) + 2 * std::abs(oil.change_percent) + 5.0 * flags.size());
    json::array history;
    // 44 days of closes are fetched and only the newest 30 kept, so the chart has 30 points when
    // the calendar gives enough trading days; each point recomputes its own 30-day volatility.
    for (const auto& [d, close] : w.closes(uso, yesterday - date::days{44}, yesterday)) {
        history.push_back(json::object{{"date", iso_date(d)},
                                       {"price", round_to(close * oil_per_fund_dollar, 2)},
                                       {"volatility", round_to(realised_volatility(w, uso, d, 30), 1)}});
    }
    while (history.size() > 30) history.erase(history.begin());
    return with_source(
        {{"oil",
          {{"price", round_to(oil.price * oil_per_fund_dollar, 2)},
           {"change", round_to(oil.change_percent, 2)},
           {"volatility", round_to(oil_vol, 1)}}},
         {"natGas",
          {{"price", round_to(gas.price * gas_per_fund_dollar, 3)}, {"change", round_to(gas.change_percent, 2)}}},
         {"shipping",
          {{"index", std::round(freight)}, {"change", round_to(percent_change(freight, freight_before), 2)}}},
         {"supplyRisk", {{"level", level}, {"flags", std::move(flags)}}},
         {"inflationImpulse", std::round(impulse)},
         {"supplyShockProb", std::round(shock)},
         {"oilHistory", std::move(history)}},
        c);
}

// Kept per day under stress_tag, so the 60-day history in credit() computes each past day only
// once.
double stress_index(const World& w, date::sys_days d) {
    // Example: a high-yield spread of 400, a VIX of 20 and repo stress of 50 give 25 + 12 + 10 =
    // 47.
    return DayFigures::shared().day_value(w, stress_tag, d, [&] {
        return clamp100((series_value(w, Macro::hy_spread, d) - 250) / 6 + (vix(w, d) - 12) * 1.5 +
                    series_value(w, Macro::repo_stress, d) * 0.2);
    });
}

// Spreads, bank CDS and repo stress are today's kept series values; the regional bank figures come
// from KRE's live quote.
json::object credit(const Environment& env, const Clock& c) {
    const auto& w = env.world;
    const auto d = c.today;
    const Quote kre = w.quote(*w.find("KRE"), c.now);
    const double fsi = stress_index(w, d);
    // Bands on the unrounded index: 70 and over is Critical, 55 Elevated, 40 Rising, and anything
    // below is Low.
    const std::string_view systemic = fsi >= 70 ? "Critical" : fsi >= 55 ? "Elevated" : fsi >= 40 ? "Rising" : "Low";
    return with_source(
        {{"hySpread", std::round(series_value(w, Macro::hy_spread, d))},
         {"igSpread", std::round(series_value(w, Macro::ig_spread, d))},
         {"sofrOis", round_to(series_value(w, Macro::sofr_ois, d), 1)},
         {"bankCds", std::round(series_value(w, Macro::bank_cds, d))},
         {"regionalBankIndex", round_to(kre.price, 2)},
         {"regionalBankChange", round_to(kre.change_percent, 2)},
         {"repoStress", std::round(series_value(w, Macro::repo_stress, d))},
         {"financialStressIndex", std::round(fsi)},
         {"systemicRisk", systemic},
         {"stressHistory",
          daily_history(c, 60,
                        [&](date::sys_days day) {
                            return json::object{{"date", iso_date(day)}, {"stress", round_to(stress_index(w, day), 1)}};
                        })}},
        c);
}

// Breadth now for all stocks and for each of eight sectors, and the last 30 days of the kept
// breadth history with a trailing mean.
json::object breadth_answer(const Environment& env, const Clock& c) {
    const auto& w = env.world;
    const Breadth b = day_breadth(w, c.now);
    // With no decliners the ratio falls back to the advancers' count, which the score caps at 2
    // anyway.
    const double ad =
        b.declining > 0 ? static_cast<double>(b.advancing) / b.declining : static_cast<double>(b.advancing);
    // The advance/decline ratio adds at most 20 points, e.g. 60% above the 50-day, 55% above the
    // 200-day and a ratio of 1.5 give 24 + 22 + 15 = 61, Moderate.
    const auto score_of = [](double above50, double above200, double ad_ratio) {
        return clamp100(0.4 * above50 + 0.4 * above200 + 10 * std::clamp(ad_ratio, 0.0, 2.0));
    };
    const double score = score_of(b.above_50, b.above_200, ad);
    const std::string_view confidence = score >= 70   ? "Strong"
                                        : score >= 50 ? "Moderate"
                                        : score >= 35 ? "Weak"
                                                      : "Very Weak";
    struct SectorName {
        std::string_view label, sector;
    };
    constexpr std::array<SectorName, 8> sectors = {{{"Tech", "Technology"},
                                                    {"Fin", "Financial Services"},
                                                    {"Health", "Healthcare"},
                                                    {"Energy", "Energy"},
                                                    {"Cons", "Consumer Cyclical"},
                                                    {"Indus", "Industrials"},
                                                    {"Utils", "Utilities"},
                                                    {"Mats", "Basic Materials"}}};
    json::array sector_data;
    // The sector trend compares participation now with a week earlier at the same clock time.
    const auto five_days_ago = c.now - 7 * ms_per_day;
    for (const auto& s : sectors) {
        const Breadth sb = day_breadth(w, c.now, s.sector);
        const Breadth before = day_breadth(w, five_days_ago, s.sector);
        // A change of more than 5 percentage points in the share above the 50-day average marks up
        // or down; anything smaller is flat.
        const double delta = sb.above_50 - before.above_50;
        sector_data.push_back(json::object{{"sector", s.label},
                                           {"participation", std::round(sb.above_50)},
                                           {"trend", delta > 5 ? "up" : (delta < -5 ? "down" : "flat")}});
    }
    json::array history;
    // 80 points are kept so the first of the 30 shown still has up to 50 earlier points for its
    // average.
    const auto kept_points = DayFigures::shared().breadth_history(w, c.now, 80);
    const auto& points = *kept_points;
    // Only the newest 30 points are sent, or all of them when fewer exist.
    for (std::size_t i = points.size() >= 30 ? points.size() - 30 : 0; i < points.size(); ++i) {
        // The score's own 50-day average stands in as its smoothing line.
        double sum = 0;
        int n = 0;
        // Averages up to 50 points ending at i, fewer near the start; n counts the points actually
        // summed.
        for (std::size_t j = i >= 49 ? i - 49 : 0; j <= i; ++j, ++n) sum += points[j].above_50;
        history.push_back(json::object{{"date", iso_date(points[i].day)},
                                       {"score", round_to(points[i].above_50, 1)},
                                       {"ma50", round_to(sum / std::max(n, 1), 1)}});
    }
    return with_source({{"above50MA", round_to(b.above_50, 1)},
                        {"above200MA", round_to(b.above_200, 1)},
                        {"advanceDecline", round_to(ad, 2)},
                        {"ewCapDivergence", round_to(b.equal_weight_return - b.cap_weight_return, 2)},
                        {"breadthScore", std::round(score)},
                        {"bullConfidence", confidence},
                        {"sectorData", std::move(sector_data)},
                        {"breadthHistory", std::move(history)}},
                       c);
}

// The live level, its daily history, a derived VVIX, skew, correlation and tail risk all key off
// the intraday level v.
json::object volatility(const Environment& env, const Clock& c) {
    const auto& w = env.world;
    const double v = intraday_vix(w, c);
    // 31 values, so the one before the last can serve as yesterday's level for the day's change.
    const auto series = vix_series(w, c.today, 31);
    const double previous = series[series.size() - 2];
    // A linear function of the level plus day-keyed noise, clamped to 65-170; e.g. a level of 20
    // centres on 91.
    const auto vvix_of = [&](double x, date::sys_days d) {
        return std::clamp(80 + 2.2 * (x - 15) + 6 * w.normal("vvix", d.time_since_epoch().count()), 65.0, 170.0);
    };
    const double skew = series_value(w, Macro::skew, c.today);
    // Clamped to 0.05-0.95; a VIX of 20 centres on 0.35 before noise.
    const double correlation = std::clamp(
        0.25 + 0.02 * (v - 15) + 0.05 * w.normal("correlation", c.today.time_since_epoch().count()), 0.05, 0.95);
    // Example: a VIX of 20 and skew of 140 give 10 + 9.6 + 5 = 24.6.
    const double tail = clamp100(10 + 1.6 * (v - 14) + 0.5 * (skew - 130));
    const std::string_view regime = v < 15 ? "Low" : v < 20 ? "Normal" : v < 30 ? "Elevated" : "Crisis";
    json::array history;
    for (int k = 0; k < 30; ++k) {
        const auto d = c.today - date::days{29 - k};
        // Past days use series[k+1]; today's point uses the live level, so the chart ends at the
        // same value as the headline.
        const double x = k == 29 ? v : series[static_cast<std::size_t>(k + 1)];
        history.push_back(
            json::object{{"date", iso_date(d)}, {"vix", round_to(x, 2)}, {"vvix", round_to(vvix_of(x, d), 1)}});
    }
    return with_source({{"vix", round_to(v, 2)},
                        {"vixChange", round_to(percent_change(v, previous), 2)},
                        {"vvix", round_to(vvix_of(v, c.today), 1)},
                        {"skew", round_to(skew, 1)},
                        {"correlation", round_to(correlation, 2)},
                        {"tailRiskProb", std::round(tail)},
                        {"regime", regime},
                        {"vixHistory", std::move(history)}},
                       c);
}

// The three inputs are SPY's distance from its recent average, the live VIX, and the kept breadth.
json::object psychology(const Environment& env, const Clock& c) {
    // Fear and greed: the market against its 125-day average, the volatility index against
    // its usual 18, and the share of stocks above their 50-day average.
    const auto& w = env.world;
    const auto& spy = *w.find("SPY");
    const double v = intraday_vix(w, c);
    const Breadth b = day_breadth(w, c.now);
    const auto yesterday = w.previous_day(spy, w.current_day(spy, c.now));
    // 190 calendar days up to yesterday, from which the newest 125 closes are averaged.
    const auto closes = w.closes(spy, yesterday - date::days{190}, yesterday);
    double sum = 0;
    // Fewer than 125 closes average what there is; none at all gives zero momentum.
    const std::size_t n = std::min<std::size_t>(125, closes.size());
    for (std::size_t i = closes.size() - n; i < closes.size(); ++i) sum += closes[i].second;
    const double momentum = n > 0 ? percent_change(w.price_at(spy, c.now), sum / n) : 0;
    // Example: momentum +2%, a VIX of 16 and 60% above the 50-day average give 50 + 5 + 4 + 3 =
    // 62, Greed.
    const double fg = std::round(clamp100(50 + 2.5 * momentum - 2 * (v - 18) + 0.3 * (b.above_50 - 50)));
    const std::string_view label = fg <= 25   ? "Extreme Fear"
                                   : fg <= 45 ? "Fear"
                                   : fg <= 55 ? "Neutral"
                                   : fg <= 75 ? "Greed"
                                              : "Extreme Greed";
    // The market regime bands (60 and 40) differ from the label bands, so 62 reads risk-on and
    // Greed.
    return with_source({{"marketRegime", fg >= 60 ? "risk-on" : (fg <= 40 ? "risk-off" : "neutral")},
                        {"volatilityRegime", v < 14   ? "low"
                                             : v < 20 ? "medium"
                                             : v < 30 ? "high"
                                                      : "extreme"},
                        {"isRealtime", false},
                        {"fearGreedIndex", fg},
                        {"fearGreedLabel", label},
                        {"vixLevel", round_to(v, 2)},
                        {"marketBreadth", round_to(b.above_50, 1)},
                        {"sentimentScore", fg}},
                       c);
}

using Builder = json::object (*)(const Environment&, const Clock&);

// Each call gets a fresh clock, so every answer is computed for the moment asked and always
// answers 200.
void add_builder(backend::FunctionRegistry& registry, std::string name, const EnvironmentRef& env, Builder build) {
    registry.add(std::move(name), [env, build](const FunctionCall&, Reply reply) {
        reply(FunctionResponse::json(200, build(*env, clock_of(*env))));
    });
}

}  // namespace

// Gives code outside this file the same intraday level the panels here use.
double intraday_vix_level(const World& w, const Clock& c) { return intraday_vix(w, c); }

void register_macro_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env) {
    registry.add("get-macro-data", [env](const FunctionCall& call, Reply reply) {
        const Clock c = clock_of(*env);
        // A body without "type" gets economic sentiment.
        const auto* type = base::json_member(call.body, "type");
        if (!type) return reply(FunctionResponse::json(200, economic_sentiment(*env, c)));
        // Only the exact string "liquidity" selects the liquidity panel; a non-string or any other
        // type falls through to the 400.
        if (type->is_string() && type->as_string() == "liquidity")
            return reply(FunctionResponse::json(200, liquidity(*env, c)));
        reply(FunctionResponse::json(
            400, json::object{{"error", "Unknown type: use \"liquidity\" or no body"}, {"source", demo_source}}));
    });
    add_builder(registry, "fetch-fred-rates", env, rates);
    add_builder(registry, "fetch-fred-dollar", env, dollar);
    add_builder(registry, "fetch-macro-risk-score", env, macro_risk_score);
    add_builder(registry, "fetch-fred-energy", env, energy);
    add_builder(registry, "fetch-fred-credit", env, credit);
    add_builder(registry, "fetch-fmp-breadth", env, breadth_answer);
    add_builder(registry, "fetch-fred-volatility", env, volatility);
    add_builder(registry, "fetch-market-psychology", env, psychology);
}

// --- The macro pulse table ---------------------------------------------------------------

namespace {

// Gold and crude oil at their contracts' levels, scaled from their funds' prices.
constexpr double gold_per_fund_dollar = 10.87;

// One row of the pulse table; (type, key) is the row's identity in the upsert's conflict target.
struct PulseRow {
    std::string_view type, key, label;
    double value;
    // Empty for spokes and the score, whose change column is then written as NULL.
    std::optional<double> change;
    std::string_view icon, description;
};

// Walks nested members by key; a missing member or a non-number at the end gives `fallback`.
double number_at(const json::value& v, std::initializer_list<std::string_view> path, double fallback) {
    const json::value* at = &v;
    for (auto key : path) {
        at = base::json_member(*at, key);
        if (!at) return fallback;
    }
    return at->is_number() ? at->to_number<double>() : fallback;
}

// The pulse's score is the composite macro score of the seven series answers made at the same
// moment, with the weighting the header's "Macro" badge uses (liquidity 0.20, rates 0.15,
// dollar 0.10, energy 0.10, credit 0.20, breadth 0.15, volatility 0.10), so that on the demo
// market the pulse and the header read the same figure. The page's other composites (the
// narrative's four-series mean, economic sentiment's indicator vote) are different figures.
double pulse_score(double liquidity, double stress, double dollar, double impulse, double fsi, double breadth,
                   double vix) {
    // A reading of exactly 0 is taken as missing and scores as a neutral 50.
    const auto direct = [](double v) { return v != 0 ? clamp100(v) : 50.0; };
    // Pressure readings are inverted so that every term is higher when conditions are better; the
    // weights add to 1.0, and the VIX term is 100 minus twice the level (60 at a VIX of 20).
    const double sum = 0.20 * direct(liquidity) + 0.15 * clamp100(100 - stress) + 0.10 * clamp100(100 - dollar) +
                       0.10 * clamp100(100 - impulse) + 0.20 * clamp100(100 - fsi) + 0.15 * direct(breadth) +
                       0.10 * clamp100(100 - std::min(2 * vix, 100.0));
    // floor(x + 0.5) rounds halves up, e.g. 54.5 gives 55.
    return clamp100(std::floor(sum + 0.5));
}

// Builds the eight pressure spokes, seven cross-asset rows, three yield rows and the composite
// score row, in that order.
std::vector<PulseRow> pulse_rows(const Environment& env, const Clock& c) {
    const auto& w = env.world;
    const auto d = c.today;
    // The seven series as their own functions answer them now.
    const json::value liq = liquidity(env, c), rat = rates(env, c), dol = dollar(env, c), ene = energy(env, c),
                      cre = credit(env, c), bre = breadth_answer(env, c), vol = volatility(env, c);
    // Fallbacks apply only when a field is missing or not a number; they are neutral values,
    // except 30 for the shock probability and 20 for the VIX.
    const double liquidity_score = number_at(liq, {"liquidityScore"}, 50);
    const double stress = number_at(rat, {"data", "metrics", "stressLevel"}, 50);
    const double dollar_score = number_at(dol, {"dollarScore"}, 50);
    const double impulse = number_at(ene, {"inflationImpulse"}, 50), shock = number_at(ene, {"supplyShockProb"}, 30);
    const double fsi = number_at(cre, {"financialStressIndex"}, 50);
    const double breadth_score = number_at(bre, {"breadthScore"}, 50);
    const double v = number_at(vol, {"vix"}, 20);

    // Percent move over the last 30 days; the symbol must exist in the world.
    const auto month_move = [&](std::string_view symbol) {
        const auto& ins = *w.find(symbol);
        return percent_change(w.price_at(ins, c.now), w.price_at(ins, c.now - 30 * ms_per_day));
    };
    // With these, the Fed gauge for a 5% rate that rose 0.25 over the quarter is 20 + 30 + 15 =
    // 65.
    const double ff = series_value(w, Macro::fed_funds, d), ff_q = series_value(w, Macro::fed_funds, d - date::days{91});
    const double usdjpy = w.price_at(*w.find("USDJPY"), c.now);
    // Pressure gauges, 0-100 (higher is more pressure on risk assets).
    const double fed = clamp100(20 + 10 * (ff - 2) + 60 * (ff - ff_q));
    // Yen moves count either way, and each yen above 150 adds two more points.
    const double boj = clamp100(30 + 6 * std::abs(month_move("USDJPY")) + std::max(0.0, usdjpy - 150) * 2);
    const double ecb = clamp100(30 + 5 * (std::abs(month_move("EURUSD")) + std::abs(month_move("GBPUSD"))));
    // Only gold's gains add pressure; a falling gold price adds nothing.
    const double geo = clamp100(25 + 3 * std::max(0.0, month_move("GLD")) + 1.5 * (v - 15));

    // Spokes read higher for more pressure; liquidity is inverted here because its score is higher
    // when conditions are easier.
    std::vector<PulseRow> rows = {
        {"spoke", "fed", "Fed Path", std::round(fed), std::nullopt, "Landmark", "Federal Reserve policy trajectory"},
        {"spoke", "boj", "BOJ Pressure", std::round(boj), std::nullopt, "Coins", "Bank of Japan policy stress"},
        {"spoke", "ecb", "ECB/BoE", std::round(ecb), std::nullopt, "Globe", "European central bank stance"},
        {"spoke", "yields", "Bond Yields", std::round(stress), std::nullopt, "BarChart3", "Treasury yield pressures"},
        {"spoke", "energy", "Oil/Energy", std::round((impulse + shock) / 2), std::nullopt, "Fuel",
         "Energy market volatility"},
        {"spoke", "currency", "Currency Stress", std::round(dollar_score), std::nullopt, "DollarSign",
         "DXY Proxy and Yen carry risks"},
        {"spoke", "liquidity", "Liquidity", std::round(100 - liquidity_score), std::nullopt, "Activity",
         "Market liquidity conditions"},
        {"spoke", "geo", "Geopolitical", std::round(geo), std::nullopt, "Shield", "Global geopolitical risk"},
    };
    // Cross-asset prices with the day's change in percent.
    const auto quote_row = [&](std::string_view key, std::string_view label, std::string_view symbol, double scale) {
        // `scale` turns a fund price into a contract level where needed; 1 keeps the quote as it
        // is.
        const Quote q = w.quote(*w.find(symbol), c.now);
        rows.push_back({"asset", key, label, round_to(q.price * scale, 2), round_to(q.change_percent, 2), "", ""});
    };
    quote_row("oil", "Crude Oil", "USO", oil_per_fund_dollar);
    quote_row("gold", "Gold", "GLD", gold_per_fund_dollar);
    // The dollar row's change is the index's percent move against the same moment a day earlier.
    const double dxy = dollar_index(w, c.now), dxy_day = dollar_index(w, c.now - ms_per_day);
    rows.push_back({"asset", "dxy", "DXY Proxy (1/EUR-USD)", round_to(dxy, 2), round_to(percent_change(dxy, dxy_day), 2),
                    "", ""});
    // The 10-year row's change is a percent of the yield, unlike the yield rows below, which give
    // percentage points.
    const double ten = series_value(w, Macro::yield_10y, d), ten_before = series_value(w, Macro::yield_10y, d - date::days{1});
    rows.push_back({"asset", "us10y", "10Y Yield", round_to(ten, 2), round_to(percent_change(ten, ten_before), 2), "", ""});
    quote_row("jpy", "Yen", "USDJPY", 1);
    quote_row("spx", "S&P Futures", "^GSPC", 1);
    // The change is the volatility answer's own day change, so both panels agree.
    rows.push_back({"asset", "vix", "VIX", round_to(v, 2), number_at(vol, {"vixChange"}, 0), "", ""});
    // Yields with the day's change in percentage points.
    const auto yield_row = [&](std::string_view key, Macro series) {
        const double now = series_value(w, series, d), before = series_value(w, series, d - date::days{1});
        // The label is the key itself.
        rows.push_back({"yield", key, key, round_to(now, 3), round_to(now - before, 3), "", ""});
    };
    yield_row("2Y", Macro::yield_2y);
    yield_row("10Y", Macro::yield_10y);
    yield_row("30Y", Macro::yield_30y);
    // The same seven readings the spokes use, so the score and the spokes are always written from
    // one computation.
    rows.push_back({"score", "composite", "Macro Pulse Score",
                    pulse_score(liquidity_score, stress, dollar_score, impulse, fsi, breadth_score, v), std::nullopt,
                    "Activity", "The seven macro series combined"});
    return rows;
}

}  // namespace

// Upserts every pulse row in one transaction, publishes each row change only after commit, and
// broadcasts once if a spoke or the score moved.
Result<std::size_t> write_macro_pulse(backend::BackendContext& ctx, const Environment& env, TimeMs now) {
    // Unlike vix_quote's clock, this one carries a stamp, since updated_at and the broadcast need
    // it.
    const Clock c{now, utc_day(now), iso_time(now)};
    const auto rows = pulse_rows(env, c);
    // Only spoke and score rows set this; price and yield rows change constantly and would
    // otherwise broadcast on every refresh.
    bool moved = false;
    double score = 50;
    // Collected inside the transaction and published after it commits, so subscribers never hear
    // of rows that were rolled back.
    std::vector<backend::TableChange> changes;
    auto written = ctx.db.transaction([&]() -> Result<void> {
        // Step 1: what the gauges and the score read before, to tell whether they moved.
        std::map<std::string, double> before;
        auto read = ctx.db.prepare(
            "SELECT indicator_type || ':' || indicator_key, value FROM macro_pulse_data WHERE indicator_type IN "
            "('spoke', 'score')");
        if (!read) return read.error();
        // step() returns an error, true for a row, or false at the end.
        for (;;) {
            auto more = read->step();
            if (!more) return more.error();
            if (!*more) break;
            // Rows whose value is NULL are left out, so they count as moved on the next
            // comparison.
            if (!read->is_null(1)) before[read->text(0)] = read->real(1);
        }
        read->reset();
        // Step 2: every row, new or replacing its type and key's row.
        auto upsert = ctx.db.prepare(
            "INSERT INTO macro_pulse_data (indicator_type, indicator_key, label, value, change_value, icon, "
            "description, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (indicator_type, indicator_key) DO "
            "UPDATE SET label = excluded.label, value = excluded.value, change_value = excluded.change_value, icon = "
            "excluded.icon, description = excluded.description, updated_at = excluded.updated_at");
        if (!upsert) return upsert.error();
        for (const auto& r : rows) {
            // The same "type:key" form the SELECT builds, so old and new rows match up.
            const std::string id = std::string(r.type) + ":" + std::string(r.key);
            if (r.type == "spoke" || r.type == "score") {
                const auto it = before.find(id);
                // A row not read before, or differing by more than 1e-9, marks the picture as
                // moved.
                if (it == before.end() || std::abs(it->second - r.value) > 1e-9) moved = true;
            }
            // The composite score row is the one whose value goes into the broadcast.
            if (r.type == "score") score = r.value;
            upsert->reset();
            upsert->bind(1, r.type)
                .bind(2, r.key)
                .bind(3, r.label)
                .bind(4, backend::Value(r.value))
                .bind(5, r.change ? backend::Value(*r.change) : backend::Value(nullptr))
                .bind(6, r.icon.empty() ? backend::Value(nullptr) : backend::Value(std::string(r.icon)))
                .bind(7, r.description.empty() ? backend::Value(nullptr) : backend::Value(std::string(r.description)))
                .bind(8, c.stamp);
            if (auto ok = upsert->run(); !ok) return ok.error();
            // Every row is reported as an UPDATE, including rows the upsert inserted.
            changes.push_back({.table = "macro_pulse_data",
                               .type = "UPDATE",
                               .record = {{"indicator_type", r.type},
                                          {"indicator_key", r.key},
                                          {"label", r.label},
                                          {"value", r.value},
                                          {"change_value", r.change ? json::value(*r.change) : json::value(nullptr)},
                                          {"icon", r.icon.empty() ? json::value(nullptr) : json::value(r.icon)},
                                          {"description", r.description.empty() ? json::value(nullptr)
                                                                                : json::value(r.description)},
                                          {"updated_at", c.stamp}}});
        }
        return {};
    });
    // On failure nothing is published or broadcast, and the error is passed up.
    if (!written) return written.error();
    // Publishes every row, whether or not its value changed.
    for (const auto& change : changes) ctx.publish(change);
    // Step 3: readers of the macro picture hear that it moved.
    if (moved)
        if (const auto realtime = backend::find_realtime(ctx))
            (void)realtime->broadcast("macro_updates", "macro_updated",
                                      json::object{{"updated_at", c.stamp}, {"score", score}, {"source", demo_source}});
    // The number of rows upserted, which is all of them, changed or not.
    return rows.size();
}

// Registers the refresh function, which needs the backend context held in the slot, and the
// economic calendar.
void register_macro_pulse_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env,
                                    std::shared_ptr<BackendSlot> slot) {
    // Asks the server to refresh the pulse table; its answer only says how that went.
    registry.add("fetch-macro-data", [env, slot](const FunctionCall&, Reply reply) {
        // Until the slot holds a backend context there is no database to write, so the call
        // answers 503.
        if (!slot->ctx)
            return reply(FunctionResponse::json(
                503, json::object{{"error", "The macro table is not ready yet"}, {"source", demo_source}}));
        // The write uses the environment's time; the answer's updated_at repeats it so the caller
        // can match it with the table.
        const TimeMs now = env->now();
        auto written = write_macro_pulse(*slot->ctx, *env, now);
        if (!written) {
            // The failure is logged with its message, while the caller gets only a generic 500.
            log::warn("[Market] Writing the macro pulse table failed: {}", written.error().message);
            return reply(FunctionResponse::json(
                500, json::object{{"error", "The macro table could not be refreshed"}, {"source", demo_source}}));
        }
        reply(FunctionResponse::json(200, json::object{{"success", true},
                                                       {"rows", *written},
                                                       {"updated_at", iso_time(now)},
                                                       {"source", demo_source}}));
    });
    registry.add("fetch-economic-calendar", [env](const FunctionCall&, Reply reply) {
        reply(FunctionResponse::json(200, economic_calendar(*env, clock_of(*env))));
    });
}

}  // namespace zv::market::detail
