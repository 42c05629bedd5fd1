// The indexes page's market functions: the index board (the cash indexes, the index funds
// that stand for the world's markets, and the VIX, with their daily history, the day's
// movers and the market's breadth), answered from one shared copy for a second so that
// every open page's poll costs one computation; and the cross-market reading (five markets'
// 20-day directions, whether they confirm the equity move, and their correlations).
// Also the crypto and bond market headlines of `stock_news`, written by the table refresh.
#include "backend/db.hpp"
#include "base/log.hpp"
#include "market/demo/functions/common.hpp"
#include "market/world/filings.hpp"
#include "market/world/macro.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numeric>

namespace zv::market::detail {

namespace {

constexpr int history_bars = 60;
constexpr int correlation_days = 20;
constexpr TimeMs board_lifetime_ms = 1'000;

struct BoardEntry {
    std::string_view symbol;
    std::string_view region;
};

// The board in the order it is sent: the US funds and cash indexes, then the world's markets.
constexpr std::array<BoardEntry, 16> board = {{
    {"SPY", "US"},
    {"QQQ", "US"},
    {"DIA", "US"},
    {"IWM", "US"},
    {"^GSPC", "US"},
    {"^DJI", "US"},
    {"^IXIC", "US"},
    {"^NDX", "US"},
    {"^RUT", "US"},
    {"EWU", "UK"},
    {"EWG", "DE"},
    {"EWQ", "FR"},
    {"EWJ", "JP"},
    {"EWH", "HK"},
    {"FEZ", "EU"},
    {"EWA", "AU"},
}};

json::object index_record(std::string_view symbol, std::string_view name, std::string_view region, double price,
                          double change, double change_percent, double volume, double high, double low,
                          json::array history, TimeMs now) {
    return {{"symbol", symbol},
            {"name", name},
            {"region", region},
            {"price", round_to(price, 2)},
            {"change", round_to(change, 2)},
            {"changePercent", round_to(change_percent, 4)},
            {"volume", std::round(volume)},
            {"dayHigh", round_to(high, 2)},
            {"dayLow", round_to(low, 2)},
            {"history", std::move(history)},
            {"timestamp", now / 1000}};
}

json::object instrument_record(const World& w, const Instrument& ins, std::string_view region, const Clock& c,
                               const Environment& env) {
    const Quote q = w.quote(ins, c.now);
    // The last 60 daily bars, newest first (the first is the day in progress).
    const auto candles = env.daily_candles(ins, c.today - date::days{history_bars * 7 / 5 + 10}, c.now);
    json::array history;
    for (auto it = candles.rbegin(); it != candles.rend() && history.size() < history_bars; ++it)
        history.push_back(json::object{{"date", iso_date(it->day)},
                                       {"open", round_to(it->open, 2)},
                                       {"high", round_to(it->high, 2)},
                                       {"low", round_to(it->low, 2)},
                                       {"close", round_to(it->close, 2)},
                                       {"volume", std::round(it->volume)}});
    return index_record(ins.symbol, ins.name, region, q.price, q.change, q.change_percent, q.volume, q.high, q.low,
                        std::move(history), c.now);
}

json::object vix_record(const World& w, const Clock& c) {
    const VixQuote v = vix_quote(w, c.now);
    const auto spy = w.find("SPY");
    const date::sys_days day = w.current_day(*spy, c.now);
    json::array history;
    std::vector<date::sys_days> days;
    for (auto d = day; static_cast<int>(days.size()) < history_bars; d = w.previous_day(*spy, d)) days.push_back(d);
    // Newest first: today's bar is the level now; before it, each day's level.
    for (std::size_t i = 0; i < days.size(); ++i) {
        const double x = i == 0 ? v.price : vix(w, days[i]);
        history.push_back(json::object{{"date", iso_date(days[i])},
                                       {"open", round_to(x, 2)},
                                       {"high", round_to(x, 2)},
                                       {"low", round_to(x, 2)},
                                       {"close", round_to(x, 2)}});
    }
    return index_record("^VIX", "CBOE Volatility Index", "US", v.price, v.price - v.previous_close,
                        v.previous_close > 0 ? (v.price / v.previous_close - 1) * 100 : 0, 0, v.high, v.low,
                        std::move(history), c.now);
}

json::object build_board(const Environment& env, const Clock& c) {
    const World& w = env.world;
    json::array indices;
    for (const BoardEntry& e : board)
        if (const Instrument* ins = w.find(e.symbol)) indices.push_back(instrument_record(w, *ins, e.region, c, env));
    indices.push_back(vix_record(w, c));

    // The day's movers: the list by change, highest first; the laggards from the lowest up.
    std::vector<const json::object*> by_change;
    for (const auto& v : indices) by_change.push_back(&v.get_object());
    std::stable_sort(by_change.begin(), by_change.end(), [](const json::object* a, const json::object* b) {
        return a->at("changePercent").to_number<double>() > b->at("changePercent").to_number<double>();
    });
    json::array top, laggards;
    for (std::size_t i = 0; i < std::min<std::size_t>(5, by_change.size()); ++i) {
        top.push_back(*by_change[i]);
        laggards.push_back(*by_change[by_change.size() - 1 - i]);
    }
    const json::object& vix_row = indices.back().get_object();

    // Breadth across the world's stocks.
    const Breadth b = breadth(w, c.now);
    int stocks = 0;
    for (const auto& ins : w.instruments()) stocks += ins.asset_class == AssetClass::stock;
    const int unchanged = std::max(0, stocks - b.advancing - b.declining);

    return {{"indices", std::move(indices)},
            {"topMovers", std::move(top)},
            {"laggards", std::move(laggards)},
            {"vix", {{"price", vix_row.at("price")}, {"changePercent", vix_row.at("changePercent")}}},
            {"marketBreadth", {{"advancers", b.advancing}, {"decliners", b.declining}, {"unchanged", unchanged}}},
            {"updatedAt", c.stamp},
            {"source", demo_source}};
}

// One board for everyone for a second: polls from many pages cost one computation.
class BoardCache {
public:
    json::object get(const Environment& env) {
        const Clock c = clock_of(env);
        std::lock_guard lock(mutex_);
        if (built_ && c.now >= built_at_ && c.now - built_at_ < board_lifetime_ms) {
            json::object out = board_;
            out["cached"] = true;
            return out;
        }
        board_ = build_board(env, c);
        built_at_ = c.now;
        built_ = true;
        json::object out = board_;
        out["cached"] = false;
        return out;
    }

private:
    std::mutex mutex_;
    json::object board_;
    TimeMs built_at_ = 0;
    bool built_ = false;
};

// --- Cross-market ------------------------------------------------------------------------

struct Market {
    std::string_view asset;
    std::vector<std::string_view> symbols;  ///< an equal-weight basket
};

// Daily returns (percent) of a basket over the last `days` finished equity trading days.
std::vector<double> basket_returns(const World& w, const Market& m, const std::vector<date::sys_days>& days) {
    std::vector<double> out(days.size() - 1, 0.0);
    int n = 0;
    for (std::string_view s : m.symbols) {
        const Instrument* ins = w.find(s);
        if (!ins) continue;
        ++n;
        for (std::size_t i = 1; i < days.size(); ++i) {
            const double a = w.close_of(*ins, days[i - 1]), b = w.close_of(*ins, days[i]);
            if (a > 0) out[i - 1] += (b / a - 1) * 100;
        }
    }
    if (n > 0)
        for (double& r : out) r /= n;
    return out;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0;
    const double ma = std::accumulate(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), 0.0) / n;
    const double mb = std::accumulate(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), 0.0) / n;
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? std::clamp(sab / std::sqrt(saa * sbb), -1.0, 1.0) : 0;
}

double day_change(const World& w, const Market& m, TimeMs now) {
    double sum = 0;
    int n = 0;
    for (std::string_view s : m.symbols)
        if (const Instrument* ins = w.find(s)) {
            sum += w.quote(*ins, now).change_percent;
            ++n;
        }
    return n > 0 ? sum / n : 0;
}

json::object cross_market(const Environment& env, const Clock& c) {
    const World& w = env.world;
    const std::array<Market, 6> markets = {{{"Equities", {"SPY"}},
                                            {"Bonds", {"TLT"}},
                                            {"Dollar", {"UUP"}},
                                            {"Commodities", {"GLD", "USO", "CPER"}},
                                            {"Crypto", {"BTCUSDT"}},
                                            {"Credit", {"HYG"}}}};
    // 1. The last 21 finished equity trading days give 20 daily returns per market.
    const Instrument* spy = w.find("SPY");
    std::vector<date::sys_days> days;
    for (auto d = w.previous_day(*spy, w.current_day(*spy, c.now)); days.size() <= correlation_days;
         d = w.previous_day(*spy, d))
        days.insert(days.begin(), d);
    std::vector<std::vector<double>> returns;
    std::vector<double> total;  // 20-day move, percent
    for (const Market& m : markets) {
        returns.push_back(basket_returns(w, m, days));
        total.push_back(std::accumulate(returns.back().begin(), returns.back().end(), 0.0));
    }
    // 2. Direction by the 20-day move (half a percent either way), strength by its size.
    const auto direction = [&](std::size_t i) -> std::string_view {
        return total[i] > 0.5 ? "bullish" : total[i] < -0.5 ? "bearish" : "neutral";
    };
    const auto risk_on = [&](std::size_t i) { return total[i] > 0; };
    // 3. A market confirms the equity move when it moves as risk appetite says it should:
    //    bonds and the dollar against equities, commodities, crypto and credit with them.
    const bool equities_up = risk_on(0);
    const std::array<bool, 6> confirmed = {risk_on(5) == equities_up, risk_on(1) != equities_up,
                                           risk_on(2) != equities_up, risk_on(3) == equities_up,
                                           risk_on(4) == equities_up, true};
    json::array list;
    int agreeing = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        agreeing += confirmed[i];
        list.push_back(json::object{{"asset", markets[i].asset},
                                    {"direction", direction(i)},
                                    {"strength", std::round(std::min(95.0, 40 + std::abs(total[i]) * 6))},
                                    {"confirmed", confirmed[i]},
                                    {"change", round_to(day_change(w, markets[i], c.now), 2)}});
    }
    // 4. The pairs the reading names, from the same directions.
    const auto pair = [](std::string_view name, std::string_view status, std::string_view message) {
        return json::object{{"pair", name}, {"status", status}, {"message", message}};
    };
    json::array confirmations{
        confirmed[1] ? pair("Equity vs Bond", "confirmed", "Bonds move against equities - risk appetite consistent")
                     : pair("Equity vs Bond", "divergent", "Equity move not confirmed by bonds"),
        confirmed[2] ? pair("Equity vs Dollar", "confirmed", "Dollar moving against equities - the usual pattern")
                     : pair("Equity vs Dollar", "neutral", "Mixed signals - dollar and equities moving together"),
        risk_on(5) != risk_on(1) ? pair("Bond vs Credit", "confirmed", "Credit and Treasuries agree on risk")
                                 : pair("Bond vs Credit", "divergent", "Credit and Treasuries disagree on risk"),
        confirmed[4] ? pair("Crypto vs Equity", "confirmed", "Risk-on correlation intact")
                     : pair("Crypto vs Equity", "divergent", "Crypto diverging from equities"),
    };
    // 5. Correlations of the daily returns of the five markets.
    json::array assets, rows;
    for (std::size_t i = 0; i < 5; ++i) {
        assets.push_back(json::string(markets[i].asset));
        json::array row;
        for (std::size_t j = 0; j < 5; ++j)
            row.push_back(i == j ? 1.0 : round_to(correlation(returns[i], returns[j]), 2));
        rows.push_back(std::move(row));
    }
    return {{"markets", std::move(list)},
            {"confirmations", std::move(confirmations)},
            {"overallConfirmation", std::round(agreeing * 100.0 / 5)},
            {"correlationMatrix", {{"assets", std::move(assets)}, {"correlations", std::move(rows)}}},
            {"timestamp", c.stamp},
            {"source", demo_source}};
}

}  // namespace

VixQuote vix_quote(const World& w, TimeMs now) {
    const Clock c{now, utc_day(now), {}};
    const Instrument* spy = w.find("SPY");
    VixQuote out;
    out.price = intraday_vix_level(w, c);
    // The level at the previous session's close: that day's level, moved by that day's change.
    const date::sys_days prev = w.previous_day(*spy, w.current_day(*spy, now));
    const double before = w.close_of(*spy, w.previous_day(*spy, prev));
    const double move = before > 0 ? (w.close_of(*spy, prev) / before - 1) * 100 : 0;
    out.previous_close = std::clamp(vix(w, prev) * std::exp(-4 * move / 100), 9.0, 90.0);
    const Quote q = w.quote(*spy, now);
    // The day's range follows the market's: the VIX is highest where the market was lowest.
    const double base = out.price / std::exp(-4 * q.change_percent / 100);
    const auto level_at = [&](double spy_price) {
        const double pct = q.previous_close > 0 ? (spy_price / q.previous_close - 1) * 100 : 0;
        return std::clamp(base * std::exp(-4 * pct / 100), 9.0, 90.0);
    };
    out.high = std::max(out.price, level_at(q.low));
    out.low = std::min(out.price, level_at(q.high));
    return out;
}

void register_index_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env) {
    auto cache = std::make_shared<BoardCache>();
    registry.add("get-index-data", [env, cache](const FunctionCall& call, Reply reply) {
        if (!call.caller.signed_in() && !call.caller.is_service())
            return reply(FunctionResponse::json(401, json::object{{"error", "Authentication required"}}));
        reply(FunctionResponse::json(200, json::object{{"data", cache->get(*env)}, {"source", demo_source}}));
    });
    registry.add("fetch-cross-market-data", [env](const FunctionCall&, Reply reply) {
        reply(FunctionResponse::json(200, cross_market(*env, clock_of(*env))));
    });
}

Result<std::size_t> write_market_news(backend::BackendContext& ctx, const Environment& env, TimeMs now) {
    constexpr int per_symbol = 2;
    std::size_t written = 0;
    auto ok = ctx.db.transaction([&]() -> Result<void> {
        auto row = ctx.db.prepare(
            "INSERT INTO stock_news (id, title, summary, url, published_at, sentiment, symbol) VALUES (?, ?, ?, ?, ?, "
            "?, ?) ON CONFLICT (id) DO NOTHING");
        if (!row) return row.error();
        for (const auto& ins : env.world.instruments()) {
            // Crypto, and the bond and dollar funds (whose names bring Treasury news); the
            // stocks' headlines are written with the market overview's.
            const bool fund = ins.symbol == "TLT" || ins.symbol == "HYG" || ins.symbol == "UUP";
            if (ins.asset_class != AssetClass::crypto && !fund) continue;
            for (const Headline& h : headlines(env.world, ins, now, per_symbol)) {
                // The same headline keeps its id, so a refresh adds only new ones.
                const std::string id = fmt::format("{}-{}", h.symbol, h.published);
                row->reset();
                row->bind(1, id)
                    .bind(2, h.title)
                    .bind(3, h.summary)
                    .bind(4, "")
                    .bind(5, iso_time(h.published))
                    .bind(6, round_to(h.sentiment, 2))
                    .bind(7, h.symbol);
                if (auto r = row->run(); !r) return r.error();
                written += ctx.db.changes() > 0;
            }
        }
        return {};
    });
    if (!ok) return ok.error();
    return written;
}

}  // namespace zv::market::detail
