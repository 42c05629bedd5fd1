// The bitcoin analytics functions, answered from the demo world's BTCUSDT (the same prices the
// demo exchange serves): liquidations by hour, the weekly cycle series (kept in `api_cache`),
// the Fear & Greed reading (kept in `api_cache`, told on "crypto:sentiment"), the daily
// history table `btc_price_history`, and the aggregated dashboard record. Every answer carries
// "demo": true; answers whose `source` means something else ("cache" or "fresh") say so there.
#include "market/demo/detail/bitcoin_history.hpp"
#include "market/demo/functions/common.hpp"

#include "backend/backend.hpp"
#include "backend/bitcoin_tables.hpp"
#include "backend/realtime.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>

namespace zv::market::detail {

namespace {

constexpr std::int64_t ms_per_hour = 3'600'000;
constexpr std::string_view macro_cycle_key = "btc_macro_cycle:weekly_v2";
constexpr std::string_view sentiment_key = "btc_sentiment:latest";
// The cache lifetimes in milliseconds: six hours is 21,600,000 for the weekly series and fifteen
// minutes is 900,000 for the sentiment reading; write_cache adds them to `now` to get the stored
// expiry.
constexpr TimeMs macro_cycle_lifetime = 6 * ms_per_hour;
constexpr TimeMs sentiment_lifetime = 15 * 60'000;

// Sent with status 503 by the handlers when the world has no BTCUSDT or the backend context is not
// set yet.
json::object not_ready() {
    return json::object{{"error", "The bitcoin data is not ready yet"}, {"source", demo_source}, {"demo", true}};
}

// Null when the world has no BTCUSDT; every caller checks it before going on.
const Instrument* bitcoin(const Environment& env) { return env.world.find("BTCUSDT"); }

// "force=true" in the address (or {"force": true} in the body).
bool forced(const FunctionCall& call) {
    // The first "force" query key decides on its own, even when it is false, so the body is read
    // only when the address has no such key; only "true" and "1" count as forced there.
    for (const auto& [k, v] : call.query)
        if (k == "force") return v == "true" || v == "1";
    // In the body, only a JSON boolean counts; {"force": "true"} leaves the call unforced.
    if (call.body.is_object())
        if (const auto* f = call.body.as_object().if_contains("force"); f && f->is_bool()) return f->as_bool();
    return false;
}

// --- api_cache ----------------------------------------------------------------------------

struct CachedAnswer {
    json::value data;
    // The stored ISO stamps, returned as they are so that a cached answer reports when it was made
    // and when it goes stale.
    std::string created_at, expires_at;
};

// The cached answer under `key` while it has not expired at `now`.
std::optional<CachedAnswer> read_cache(backend::Db& db, std::string_view key, TimeMs now) {
    // Comparing `expires_at` with the ISO text of `now` works because iso_time writes a
    // fixed-width form, so string order follows time order; an expired row stays in the table but
    // is never read.
    auto st = db.prepare("SELECT data, created_at, expires_at FROM api_cache WHERE cache_key = ? AND expires_at > ?");
    // A failed prepare, no row, or stored data that no longer parses as JSON all read as a miss,
    // so callers make fresh data instead of failing.
    if (!st) return std::nullopt;
    st->bind(1, key).bind(2, iso_time(now));
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    boost::system::error_code ec;
    auto data = json::parse(st->text(0), ec);
    if (ec) return std::nullopt;
    return CachedAnswer{std::move(data), st->text(1), st->text(2)};
}

// One row per key: the upsert replaces the data and both stamps. For example, a sentiment reading
// kept at 14:00:00 expires at 14:15:00.
Result<void> write_cache(backend::Db& db, std::string_view key, const json::value& data, TimeMs now, TimeMs lifetime) {
    auto st = db.prepare(
        "INSERT INTO api_cache (cache_key, data, expires_at, created_at) VALUES (?, ?, ?, ?) ON CONFLICT "
        "(cache_key) DO UPDATE SET data = excluded.data, expires_at = excluded.expires_at, created_at = "
        "excluded.created_at");
    if (!st) return st.error();
    st->bind(1, key).bind(2, json::serialize(data)).bind(3, iso_time(now + lifetime)).bind(4, iso_time(now));
    return st->run();
}

// --- fetch-btc-liquidations ---------------------------------------------------------------

// The liquidation prints of the current hour so far and the 23 hours before it, by hour:
// longs liquidated (sell orders) and shorts (buy orders) in USD millions, and the price at the
// end of each hour (now, for the current one).
json::object liquidations(const Environment& env, const Instrument& btc, TimeMs now) {
    // Floors `now` to its hour and steps back 23 hours. At 14:37 this gives 15:00 of the day
    // before, so the 24 buckets cover 15:00 up to the current 14:00 hour, which is filled only to
    // 14:37.
    const TimeMs first_hour = now / ms_per_hour * ms_per_hour - 23 * ms_per_hour;
    struct Bucket {
        double longs = 0, shorts = 0;
        int long_count = 0, short_count = 0;
    };
    std::array<Bucket, 24> buckets{};
    // Asks the world second by second, which is up to about 86,400 calls per answer. A print
    // stamped after `now` (in the current second) is skipped, so the totals never run ahead of the
    // clock.
    for (TimeMs s = first_hour; s <= now; s += 1000) {
        const auto l = env.world.liquidation_in_second(btc, s);
        if (!l || l->time > now) continue;
        // The bucket is the print's whole hours since `first_hour`; a print at 15:45 of the
        // window's first day lands in bucket 0.
        auto& b = buckets[static_cast<std::size_t>((l->time - first_hour) / ms_per_hour)];
        // USD value is price times quantity; a sell print counts as a long liquidated, a buy as a
        // short.
        const double usd = l->price * l->quantity;
        if (l->sell) {
            b.longs += usd;
            ++b.long_count;
        } else {
            b.shorts += usd;
            ++b.short_count;
        }
    }
    json::array rows;
    double longs = 0, shorts = 0;
    int count = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        // The label is the UTC hour of day of the bucket's start, taken from epoch milliseconds: a
        // start at 15:00 UTC reads "15:00".
        const TimeMs start = first_hour + static_cast<TimeMs>(i) * ms_per_hour;
        const auto& b = buckets[i];
        longs += b.longs;
        shorts += b.shorts;
        count += b.long_count + b.short_count;
        // Per-hour amounts are sent in USD millions with four decimals, while the totals below
        // stay in plain USD. Each row's price is taken at the hour's end, or at `now` for the
        // current hour.
        rows.push_back(
            json::object{{"time", fmt::format("{:02}:00", (start / ms_per_hour) % 24)},
                         {"timestamp", start},
                         {"longLiq", round_to(b.longs / 1e6, 4)},
                         {"shortLiq", round_to(b.shorts / 1e6, 4)},
                         {"longCount", b.long_count},
                         {"shortCount", b.short_count},
                         {"price", round_to(env.world.price_at(btc, std::min(start + ms_per_hour, now)), 2)}});
    }
    return json::object{{"hourlyLiquidations", std::move(rows)},
                        {"price", round_to(env.world.price_at(btc, now), 2)},
                        {"totals",
                         {{"longUsd", round_to(longs, 2)},
                          {"shortUsd", round_to(shorts, 2)},
                          {"totalUsd", round_to(longs + shorts, 2)},
                          {"count", count}}},
                        {"windowStart", first_hour},
                        {"updatedAt", iso_time(now)},
                        {"source", demo_source},
                        {"demo", true}};
}

// --- fetch-btc-macro-cycle ----------------------------------------------------------------

// Weekly bars of the exchange's weeks since 2012, the week in progress last, with the 50-week
// mean close from the 50th week on.
json::array weekly_rows(const Environment& env, const Instrument& btc, TimeMs now) {
    const auto days = history(env, btc, now);
    const auto weeks = weekly_bars(days);
    json::array rows;
    rows.reserve(weeks.size());
    // A running sum: each week's close is added, and from the 51st week on the close from 50 weeks
    // back is dropped. The window therefore holds weeks i-49..i, so at i = 50 it has just lost
    // week 0.
    double window = 0;
    for (std::size_t i = 0; i < weeks.size(); ++i) {
        const Bar& w = weeks[i];
        window += w.close;
        if (i >= 50) window -= weeks[i - 50].close;
        json::object row{{"date", iso_date(utc_day(w.open_time))},
                         {"timestamp", w.open_time},
                         {"open", round_to(w.open, 2)},
                         {"high", round_to(w.high, 2)},
                         {"low", round_to(w.low, 2)},
                         {"close", round_to(w.close, 2)},
                         {"volume", round_to(w.volume, 3)}};
        // Before the 50th week (i < 49) the window is short and `ma50` is JSON null; the dashboard
        // relies on that null to report aboveMa50 as false.
        row["ma50"] = i >= 49 ? json::value(round_to(window / 50, 2)) : json::value(nullptr);
        rows.push_back(std::move(row));
    }
    return rows;
}

// --- fetch-btc-sentiment ------------------------------------------------------------------

std::string_view fear_greed_label(int v) {
    // Bands in steps of 15 over the 0..100 index: 59 reads "Neutral", 60 reads "Greed" and 29
    // reads "Extreme Fear".
    if (v >= 75) return "Extreme Greed";
    if (v >= 60) return "Greed";
    if (v >= 45) return "Neutral";
    if (v >= 30) return "Fear";
    return "Extreme Fear";
}

// The Fear & Greed reading of the demo market at `now`, 0..100, from bitcoin's own state:
//   1. momentum: the 14-day return (35 %);
//   2. trend: the price against its 50-day mean (30 %);
//   3. volatility: the last 30 days' daily swings against the last 90 days' (20 %; calmer reads greedier);
//   4. the 24-hour change (15 %).
// Each part is 50 + 50 tanh(x / scale), so a quiet market reads about 50.
json::object fear_greed(const Environment& env, const Instrument& btc, TimeMs now) {
    // Asks for about 100 days and keeps at most the last 92 closes; swings(90) reads 90 returns
    // over the last 91 of them.
    const auto days = env.daily_candles(btc, env.world.current_day(btc, now) - date::days{100}, now);
    std::vector<double> closes;
    for (std::size_t i = days.size() > 92 ? days.size() - 92 : 0; i < days.size(); ++i) closes.push_back(days[i].close);
    const double price = env.world.price_at(btc, now);
    // The last candle is the day in progress, so its close is replaced by the live price. That way
    // every part is measured against the same number.
    if (!closes.empty()) closes.back() = price;
    const auto part = [](double x, double scale) { return 50 + 50 * std::tanh(x / scale); };
    // The close n days back, clamped to the oldest one kept when the history is shorter, so
    // momentum still has a base early on.
    const auto back = [&](std::size_t n) { return closes[closes.size() - 1 - std::min(n, closes.size() - 1)]; };
    // A 14-day return of +12 % gives 50 + 50·tanh(1) ≈ 88.1; a flat fortnight gives 50.
    const double momentum = part(price / back(14) - 1, 0.12);
    double mean50 = 0;
    // The mean takes up to the last 50 closes, including the live price; the max with 1 keeps the
    // division defined when there are none.
    const std::size_t n50 = std::min<std::size_t>(50, closes.size());
    for (std::size_t i = closes.size() - n50; i < closes.size(); ++i) mean50 += closes[i];
    mean50 /= static_cast<double>(std::max<std::size_t>(n50, 1));
    const double trend = part(price / mean50 - 1, 0.10);
    const auto swings = [&](std::size_t n) {
        double s = 0;
        std::size_t k = 0;
        // The root mean square of daily log returns over the last n days, or over fewer when the
        // history is shorter. Starting at index one or later keeps closes[i - 1] valid.
        for (std::size_t i = closes.size() - std::min(n, closes.size() - 1); i < closes.size(); ++i, ++k) {
            const double r = std::log(closes[i] / closes[i - 1]);
            s += r * r;
        }
        return k > 0 ? std::sqrt(s / static_cast<double>(k)) : 0.0;
    };
    const double v30 = swings(30), v90 = swings(90);
    // The sign is flipped so that a calmer month reads greedier: v30 at half of v90 gives x = 0.5
    // and a part of about 88.1. A zero 90-day swing reads a neutral 50.
    const double volatility = v90 > 0 ? part(-(v30 / v90 - 1), 0.5) : 50;
    // The change against the world's price one day earlier; +4 % gives about 88.1.
    const double day_change = price / env.world.price_at(btc, now - ms_per_day) - 1;
    const double change = part(day_change, 0.04);
    // The weights add up to 1, so raw stays within 0..100 and the clamp only guards the rounding;
    // four parts at 50 give 50, "Neutral".
    const double raw = 0.35 * momentum + 0.30 * trend + 0.20 * volatility + 0.15 * change;
    const int value = std::clamp(static_cast<int>(std::lround(raw)), 0, 100);
    return json::object{{"fear_greed_index", value},
                        {"classification", fear_greed_label(value)},
                        {"btc_price", round_to(price, 2)},
                        {"components",
                         {{"momentum", round_to(momentum, 1)},
                          {"trend", round_to(trend, 1)},
                          {"volatility", round_to(volatility, 1)},
                          {"change24h", round_to(change, 1)}}},
                        {"timestamp", iso_time(now)}};
}

// This shape is what is kept under sentiment_key and what callers find under "data".
json::object sentiment_data(const Environment& env, const Instrument& btc, TimeMs now) {
    return json::object{{"latest", fear_greed(env, btc, now)}, {"updatedAt", iso_time(now)}};
}

// --- btc_price_history --------------------------------------------------------------------

// How many days the history table holds: under the table interface's 1000-row page, so that
// a reader of all rows gets all of them.
constexpr int price_history_days = 730;

// --- get-btc-dashboard-data ---------------------------------------------------------------

// Month-on-month close returns since the second month of the history, newest year first and
// months in calendar order within a year.
json::array monthly_returns(std::span<const Candle> days) {
    struct Month {
        int year;
        unsigned month;
        double close;
    };
    std::vector<Month> months;
    for (const Candle& c : days) {
        const date::year_month_day ymd{c.day};
        const int y = static_cast<int>(ymd.year());
        const unsigned m = static_cast<unsigned>(ymd.month());
        // A new month starts a new entry, and each later day overwrites its close, so each entry
        // ends with the month's last close.
        if (months.empty() || months.back().year != y || months.back().month != m) months.push_back({y, m, c.close});
        months.back().close = c.close;
    }
    std::vector<json::object> rows;
    // The first month has no earlier close to compare with, so returns start with the second
    // month.
    for (std::size_t i = 1; i < months.size(); ++i)
        rows.push_back(json::object{{"year", months[i].year},
                                    {"month", months[i].month},
                                    {"return_pct", round_to((months[i].close / months[i - 1].close - 1) * 100, 2)},
                                    {"close", round_to(months[i].close, 2)}});
    // The rows are built oldest first and stable_sort keeps that order among equal years. Months
    // Jan–Mar 2025 and Jan 2026 come out as Jan 2026, then Jan, Feb and Mar 2025.
    std::stable_sort(rows.begin(), rows.end(), [](const json::object& a, const json::object& b) {
        return a.at("year").as_int64() > b.at("year").as_int64();
    });
    json::array out;
    for (auto& r : rows) out.push_back(std::move(r));
    return out;
}

// Net flows of the demo spot funds over the last 30 days: they follow the day's move, with noise.
json::array etf_flows(const Environment& env, std::span<const Candle> days) {
    json::array out;
    // Each flow needs the day before, so at most size-1 days are used; with zero or one candle the
    // array is empty.
    const std::size_t n = std::min<std::size_t>(30, days.size() > 1 ? days.size() - 1 : 0);
    for (std::size_t i = days.size() - n; i < days.size(); ++i) {
        const Candle& c = days[i];
        const double r = std::log(c.close / days[i - 1].close);
        const std::int64_t d = c.day.time_since_epoch().count();
        // A day's move of +3 % gives 400·tanh(1) ≈ 304.6 (USD millions) before the noise term. The
        // noise is keyed by the day number, with its own stream name.
        const double flow = 400 * std::tanh(r / 0.03) + 120 * env.world.normal("btc-etf-flow", d);
        out.push_back(json::object{{"date", iso_date(c.day)},
                                   {"net_flow_musd", round_to(flow, 1)},
                                   {"btc_price", round_to(c.close, 2)},
                                   {"fund", "Demo spot funds (demo)"}});
    }
    std::reverse(out.begin(), out.end());  // newest first
    return out;
}

// The ten latest large transfers: at most one per quarter hour, about a third of them.
json::array whale_alerts(const Environment& env, const Instrument& btc, TimeMs now) {
    constexpr TimeMs slot_ms = 15 * 60'000;
    static constexpr std::array<std::string_view, 4> wallets = {"Unknown wallet (demo)", "Demo Exchange A (demo)",
                                                                "Demo Exchange B (demo)", "Demo Custodian (demo)"};
    json::array out;
    // Walks back from the current quarter hour through at most 2000 slots (about 20.8 days) and
    // stops at ten alerts, so a rare run of empty slots cannot loop without end.
    for (TimeMs slot = now / slot_ms; out.size() < 10 && slot > now / slot_ms - 2000; --slot) {
        // A slot holds a transfer only when its draw is under 0.33; the transfer's time is then a
        // further draw within the slot.
        if (env.world.uniform("btc-whale", slot) >= 0.33) continue;
        const TimeMs t = slot * slot_ms + static_cast<TimeMs>(env.world.uniform("btc-whale-time", slot) * slot_ms);
        // Only the current slot can place its transfer after `now`, and such a transfer is
        // skipped.
        if (t > now) continue;
        // The base size is 500·e^(1.2u), which runs from 500 to about 1660 BTC, and it is then
        // multiplied by 1 plus the magnitude of a normal draw to give a heavier tail.
        const double amount = std::round(500 * std::exp(1.2 * env.world.uniform("btc-whale-size", slot)) *
                                         (1 + std::abs(env.world.normal("btc-whale-tail", slot))));
        const auto from = wallets[static_cast<std::size_t>(env.world.uniform("btc-whale-from", slot) * 4)];
        auto to = wallets[static_cast<std::size_t>(env.world.uniform("btc-whale-to", slot) * 4)];
        // When both draws pick the same wallet, the receiver becomes wallets[0], or wallets[1] if
        // the sender is wallets[0], so a transfer never goes from a wallet to itself.
        if (to == from) to = wallets[0] == from ? wallets[1] : wallets[0];
        out.push_back(json::object{{"timestamp", iso_time(t)},
                                   {"amount_btc", amount},
                                   {"usd_value", round_to(amount * env.world.price_at(btc, t), 0)},
                                   {"from", from},
                                   {"to", to},
                                   {"hash", fmt::format("demo-{:x}", static_cast<std::uint64_t>(slot) * 2654435761u)}});
    }
    return out;
}

Result<void> revalue_treasuries(backend::Db& db, double price, const std::string& stamp) {
    // Updates every treasury row with no WHERE clause: each row's value becomes its holdings times
    // the price, and each row gets the same stamp.
    auto st = db.prepare("UPDATE btc_treasuries SET current_value = total_btc * ?, updated_at = ?");
    if (!st) return st.error();
    st->bind(1, backend::Value(price)).bind(2, stamp);
    return st->run();
}

// The first `limit` entities by rank, as JSON rows.
Result<json::array> read_treasuries(backend::Db& db, int limit) {
    auto st = db.prepare(
        "SELECT rank, flag, entity_name, ticker, entity_type, activity_30d, total_btc, total_cost, current_value, "
        "percent_of_supply, updated_at FROM btc_treasuries ORDER BY rank LIMIT ?");
    if (!st) return st.error();
    st->bind(1, static_cast<std::int64_t>(limit));
    return backend::rows_as_json(*st);
}

}  // namespace

Result<std::size_t> write_btc_price_history(backend::BackendContext& ctx, const Environment& env, TimeMs now,
                                            int days) {
    const Instrument* btc = bitcoin(env);
    if (!btc) return fail("The demo world has no BTCUSDT");
    // Clamped to 1..730. A request for 2 writes yesterday and today; a request for 730 writes
    // today and the 729 days before it.
    days = std::clamp(days, 1, price_history_days);
    const auto today = env.world.current_day(*btc, now);
    const auto first = today - date::days{days - 1};
    // Candles earlier than `first` are skipped below, so only the requested window is upserted.
    const auto all = env.daily_candles(*btc, first, now);
    // The prune bound always uses the full 730-day window, whatever `days` was, so a small refresh
    // still removes the day that has just fallen out.
    const auto oldest_kept = today - date::days{price_history_days - 1};
    const std::string stamp = iso_time(now);
    std::size_t written = 0;
    // The upserts and the prune run in one transaction; the first failing step's error is returned
    // and `written` is not reported.
    auto ok = ctx.db.transaction([&]() -> Result<void> {
        auto upsert = ctx.db.prepare(
            "INSERT INTO btc_price_history (date, price, open_price, high, low, volume, market_cap, source, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'demo', ?) ON CONFLICT (date) DO UPDATE SET price = "
            "excluded.price, open_price = excluded.open_price, high = excluded.high, low = excluded.low, volume = "
            "excluded.volume, market_cap = excluded.market_cap, source = excluded.source, updated_at = "
            "excluded.updated_at");
        if (!upsert) return upsert.error();
        for (const Candle& c : all) {
            if (c.day < first) continue;
            // The one prepared statement is reused for every day, so it is reset before it is
            // bound again.
            upsert->reset();
            upsert->bind(1, iso_date(c.day))
                .bind(2, backend::Value(round_to(c.close, 2)))
                .bind(3, backend::Value(round_to(c.open, 2)))
                .bind(4, backend::Value(round_to(c.high, 2)))
                .bind(5, backend::Value(round_to(c.low, 2)))
                .bind(6, backend::Value(round_to(c.volume, 3)))
                .bind(7, backend::Value(std::round(c.close * btc->shares_outstanding)))
                .bind(8, stamp);
            if (auto r = upsert->run(); !r) return r.error();
            ++written;
        }
        // Older days leave the table, so that it stays one page long.
        auto prune = ctx.db.prepare("DELETE FROM btc_price_history WHERE date < ?");
        if (!prune) return prune.error();
        prune->bind(1, iso_date(oldest_kept));
        return prune->run();
    });
    if (!ok) return ok.error();
    return written;
}

Result<int> publish_btc_sentiment(backend::BackendContext& ctx, const Environment& env, TimeMs now) {
    const Instrument* btc = bitcoin(env);
    if (!btc) return fail("The demo world has no BTCUSDT");
    const auto data = sentiment_data(env, *btc, now);
    // The reading is kept for fifteen minutes. If that write fails, the error is returned before
    // any broadcast, so listeners are never told a reading the cache lacks.
    if (auto r = write_cache(ctx.db, sentiment_key, data, now, sentiment_lifetime); !r) return r.error();
    // The index is read back from the same object, so the broadcast and the cache carry one value.
    const int value = static_cast<int>(data.at("latest").at("fear_greed_index").as_int64());
    // The broadcast happens only when a realtime service is registered, and its result is ignored:
    // a failed push does not fail the reading.
    if (const auto realtime = backend::find_realtime(ctx))
        (void)realtime->broadcast("crypto:sentiment", "btc_sentiment_update",
                                  json::object{{"fearGreedIndex", value},
                                               {"classification", fear_greed_label(value)},
                                               {"timestamp", iso_time(now)},
                                               {"source", demo_source},
                                               {"demo", true}});
    return value;
}

void prepare_btc_macro_cycle(backend::BackendContext& ctx, const EnvironmentRef& env) {
    const Instrument* btc = bitcoin(*env);
    if (!btc) return;
    const TimeMs now = env->now();
    // Does nothing while a fresh series is kept; otherwise the first lambda makes the rows and the
    // second keeps them.
    if (read_cache(ctx.db, macro_cycle_key, now)) return;
    // Off the loop, as the function makes it; kept unless a call kept one meanwhile.
    auto rows = std::make_shared<json::array>();
    // `rows` is shared between the two lambdas, so the result made by the first outlives it and
    // reaches the second.
    ctx.off_loop([env, btc, now, rows] { *rows = weekly_rows(*env, *btc, now); },
                 [&ctx, now, rows] {
                     // Checked again at the end: a handler call that kept a series meanwhile wins,
                     // and this one is dropped.
                     if (read_cache(ctx.db, macro_cycle_key, now)) return;
                     if (auto r = write_cache(ctx.db, macro_cycle_key, *rows, now, macro_cycle_lifetime); !r)
                         log::warn("[Market] Keeping the weekly bitcoin series failed: {}", r.error().message);
                 });
}

Result<void> refresh_bitcoin_tables(backend::BackendContext& ctx, const Environment& env, TimeMs now) {
    const Instrument* btc = bitcoin(env);
    // Without BTCUSDT there is nothing to refresh, and this counts as success.
    if (!btc) return {};
    // A table short of its window is filled whole; otherwise yesterday and today are renewed.
    int rows = 0;
    if (auto st = ctx.db.prepare("SELECT count(*) FROM btc_price_history"); st)
        if (auto more = st->step(); more && *more) rows = static_cast<int>(st->integer(0));
    // A full table (730 rows or more) gets only yesterday and today, which also seals the day that
    // just finished; a short or empty one is filled whole. Any failure stops the steps after it.
    if (auto r = write_btc_price_history(ctx, env, now, rows >= price_history_days ? 2 : price_history_days); !r)
        return r.error();
    if (auto r = revalue_treasuries(ctx.db, round_to(env.world.price_at(*btc, now), 2), iso_time(now)); !r)
        return r.error();
    if (auto r = publish_btc_sentiment(ctx, env, now); !r) return r.error();
    return {};
}

void register_bitcoin_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env,
                                std::shared_ptr<BackendSlot> slot) {
    registry.add("fetch-btc-liquidations", [env](const FunctionCall&, Reply reply) {
        const Instrument* btc = bitcoin(*env);
        if (!btc) return reply(FunctionResponse::json(503, not_ready()));
        reply(FunctionResponse::json(200, liquidations(*env, *btc, env->now())));
    });

    registry.add("fetch-btc-macro-cycle", [env, slot](const FunctionCall& call, Reply reply) {
        const Instrument* btc = bitcoin(*env);
        if (!btc) return reply(FunctionResponse::json(503, not_ready()));
        const TimeMs now = env->now();
        // The cache is read only when there is a backend context and the call is not forced; with
        // no context, the series is made inline and not kept.
        if (slot->ctx && !forced(call))
            if (auto cached = read_cache(slot->ctx->db, macro_cycle_key, now))
                return reply(FunctionResponse::json(200, json::object{{"data", std::move(cached->data)},
                                                                      {"source", "cache"},
                                                                      {"updatedAt", cached->created_at},
                                                                      {"expiresAt", cached->expires_at},
                                                                      {"demo", true}}));
        // Years of daily bars are made once and then kept; the first time may take a while,
        // so the series is made off the loop.
        auto rows = std::make_shared<json::array>();
        const auto work = [env, btc, now, rows] { *rows = weekly_rows(*env, *btc, now); };
        // The fresh result is always upserted, overwriting anything kept meanwhile, and its
        // reported expiry matches what write_cache stores.
        const auto then = [slot, now, rows, reply = std::move(reply)] {
            if (slot->ctx)
                if (auto r = write_cache(slot->ctx->db, macro_cycle_key, *rows, now, macro_cycle_lifetime); !r)
                    log::warn("[Market] Keeping the weekly bitcoin series failed: {}", r.error().message);
            reply(FunctionResponse::json(200, json::object{{"data", std::move(*rows)},
                                                           {"source", "fresh"},
                                                           {"updatedAt", iso_time(now)},
                                                           {"expiresAt", iso_time(now + macro_cycle_lifetime)},
                                                           {"demo", true}}));
        };
        // With a context the work runs through off_loop; without one, both steps run on the
        // calling thread before the handler returns.
        if (slot->ctx) return slot->ctx->off_loop(work, then);
        work();
        then();
    });

    registry.add("fetch-btc-sentiment", [env, slot](const FunctionCall& call, Reply reply) {
        // Only signed-in users and service callers pass; others get 401 before the readiness
        // check.
        if (!call.caller.signed_in() && !call.caller.is_service())
            return reply(FunctionResponse::json(401, json::object{{"error", "Not authenticated"}}));
        const Instrument* btc = bitcoin(*env);
        if (!btc || !slot->ctx) return reply(FunctionResponse::json(503, not_ready()));
        const TimeMs now = env->now();
        if (!forced(call))
            if (auto cached = read_cache(slot->ctx->db, sentiment_key, now))
                return reply(FunctionResponse::json(
                    200, json::object{{"data", std::move(cached->data)}, {"source", "cache"}, {"demo", true}}));
        // Forced, or nothing kept: a new reading, kept and told to every listener.
        if (auto r = publish_btc_sentiment(*slot->ctx, *env, now); !r) {
            log::warn("[Market] The bitcoin sentiment reading failed: {}", r.error().message);
            return reply(FunctionResponse::json(
                500, json::object{{"error", "The sentiment reading failed"}, {"source", demo_source}, {"demo", true}}));
        }
        // The answer is read back from the cache so that it matches what was kept and broadcast;
        // if that read misses, the reading is made again.
        auto cached = read_cache(slot->ctx->db, sentiment_key, now);
        reply(FunctionResponse::json(
            200, json::object{{"data", cached ? std::move(cached->data) : json::value(sentiment_data(*env, *btc, now))},
                              {"source", "fresh"},
                              {"demo", true}}));
    });

    registry.add("populate-btc-ohlcv", [env, slot](const FunctionCall&, Reply reply) {
        if (!slot->ctx) return reply(FunctionResponse::json(503, not_ready()));
        const TimeMs now = env->now();
        // Always writes the full 730-day window; the from and to in the answer describe that
        // window.
        auto written = write_btc_price_history(*slot->ctx, *env, now, price_history_days);
        if (!written) {
            log::warn("[Market] Filling the bitcoin price history failed: {}", written.error().message);
            return reply(FunctionResponse::json(
                500, json::object{
                         {"error", "The price history could not be filled"}, {"source", demo_source}, {"demo", true}}));
        }
        const auto today = utc_day(now);
        reply(FunctionResponse::json(200, json::object{{"success", true},
                                                       {"rows", *written},
                                                       {"from", iso_date(today - date::days{price_history_days - 1})},
                                                       {"to", iso_date(today)},
                                                       {"updatedAt", iso_time(now)},
                                                       {"source", demo_source},
                                                       {"demo", true}}));
    });

    registry.add("get-btc-dashboard-data", [env, slot](const FunctionCall&, Reply reply) {
        const Instrument* btc = bitcoin(*env);
        if (!btc || !slot->ctx) return reply(FunctionResponse::json(503, not_ready()));
        const TimeMs now = env->now();
        const double price = round_to(env->world.price_at(*btc, now), 2);
        const std::string stamp = iso_time(now);
        // The treasuries are revalued at the live price before the top 20 are read; a failure here
        // answers 500 before any off-loop work starts.
        auto treasuries = [&]() -> Result<json::array> {
            if (auto r = revalue_treasuries(slot->ctx->db, price, stamp); !r) return r.error();
            return read_treasuries(slot->ctx->db, 20);
        }();
        if (!treasuries) {
            log::warn("[Market] Reading the treasuries failed: {}", treasuries.error().message);
            return reply(FunctionResponse::json(
                500, json::object{
                         {"error", "The dashboard data could not be read"}, {"source", demo_source}, {"demo", true}}));
        }
        // The long history off the loop (see fetch-btc-macro-cycle), then the answer.
        auto parts = std::make_shared<json::object>();
        // Runs off the loop: the daily history gives the fund flows and monthly returns, and the
        // weekly rows give the last 12 weeks and the latest 50-week mean.
        const auto work = [env, btc, now, parts] {
            const auto days = history(*env, *btc, now);
            const auto weeks = weekly_rows(*env, *btc, now);
            json::array recent;
            for (std::size_t i = weeks.size() > 12 ? weeks.size() - 12 : 0; i < weeks.size(); ++i)
                recent.push_back(weeks[i]);
            // The latest week decides aboveMa50, which is false while ma50 is null (under 50 weeks
            // of history).
            const auto& last = weeks.back().as_object();
            const json::value ma50 = last.at("ma50");
            const double close = last.at("close").to_number<double>();
            (*parts)["etfInflows"] = etf_flows(*env, days);
            (*parts)["macroCycle"] = json::object{{"latestClose", close},
                                                  {"ma50", ma50},
                                                  {"aboveMa50", ma50.is_number() && close > ma50.to_number<double>()},
                                                  {"weeks", std::move(recent)}};
            (*parts)["whaleAlerts"] = whale_alerts(*env, *btc, now);
            (*parts)["monthlyReturns"] = monthly_returns(days);
        };
        // Back on the loop, the off-loop parts are merged with the treasuries, price and stamp
        // taken before the work began, so every part of the answer refers to the same `now`.
        const auto then = [parts, treasuries = std::move(*treasuries), price, stamp, reply = std::move(reply)] {
            json::object answer = std::move(*parts);
            answer["treasuries"] = treasuries;
            answer["price"] = price;
            answer["updatedAt"] = stamp;
            answer["source"] = demo_source;
            answer["demo"] = true;
            reply(FunctionResponse::json(200, answer));
        };
        slot->ctx->off_loop(work, then);
    });
}

}  // namespace zv::market::detail
