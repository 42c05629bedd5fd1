/*
 * Builds random sample options data for one symbol or a list of symbols: ticker-bar entries, flow
 * trades, option chains, metrics, intraday volume flow and max-pain rows. Each generator starts
 * from the base price and ATM strike that `ao::symbol_prices` gives for the symbol. Each set has a
 * `to_json` form with camelCase keys and a matching `*_from_json` reader; a missing or wrongly
 * typed field reads back as zero, empty text or false. The query builders wrap the generators in
 * fetches that answer at once, keyed by kind plus symbol and expiration. Those fetches keep
 * references to `random` and `clock`, so both must outlive the queries.
 */
#include "app/options/sample_data.hpp"

#include "analytics/options/options.hpp"
#include "base/json_fields.hpp"
#include "base/random.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace zv::app::options {

namespace json = boost::json;
namespace ao = analytics::options;

namespace {

// Rounds to two decimals, e.g. 3.14159 → 314.159 → 314 → 3.14.
double cents(double v) { return std::round(v * 100.0) / 100.0; }

template <class T, std::size_t N>
const T& pick(const std::array<T, N>& choices, base::Random& random) {
    // Passes N - 1 as the top of the draw so the index stays inside the array.
    return choices[static_cast<std::size_t>(random.between(0, static_cast<std::int64_t>(N) - 1))];
}

constexpr std::array<std::string_view, 4> near_expirations = {"2026-01-17", "2026-01-24", "2026-01-31", "2026-02-21"};
constexpr std::array<std::string_view, 3> sides = {"bid", "ask", "mid"};
// Each symbol gets this many trades, so two symbols give 50 before sorting.
constexpr int trades_per_symbol = 25;
// Strikes run from -15 to +15 steps around the ATM strike, which gives 31 chain rows 5 apart.
constexpr int chain_half_width = 15;
// Gives 21 max-pain rows, 5 apart, centred on the ATM strike.
constexpr int pain_half_width = 10;
// Spreads 26 points over 6.5 hours, so each point is a quarter hour.
constexpr int flow_points = 26;

// Reads a list of records with `read`, skipping what is not an object.
template <class T, class Read>
std::vector<T> read_list(const json::value& v, Read read) {
    // Input that is not an array gives an empty list rather than an error.
    std::vector<T> out;
    if (const auto* a = v.if_array())
        for (const auto& item : *a)
            if (item.is_object()) out.push_back(read(item.get_object()));
    return out;
}

// An absent field reads as 0 (or "" for text) instead of failing the whole record.
double num(const json::object& o, std::string_view key) { return base::json_number(o, key).value_or(0); }
std::int64_t whole(const json::object& o, std::string_view key) { return base::json_integer(o, key).value_or(0); }
std::string txt(const json::object& o, std::string_view key) { return base::json_text(o, key).value_or(""); }

json::object quote_json(const OptionQuote& q) {
    return {{"bid", q.bid},     {"ask", q.ask},     {"volume", q.volume}, {"delta", q.delta},
            {"gamma", q.gamma}, {"theta", q.theta}, {"iv", q.iv},         {"itm", q.itm}};
}

// A null pointer or a non-object value gives a default-constructed quote.
OptionQuote quote_from(const json::value* v) {
    OptionQuote q;
    if (!v || !v->is_object()) return q;
    const auto& o = v->get_object();
    q.bid = num(o, "bid");
    q.ask = num(o, "ask");
    q.volume = whole(o, "volume");
    q.delta = num(o, "delta");
    q.gamma = num(o, "gamma");
    q.theta = num(o, "theta");
    q.iv = num(o, "iv");
    q.itm = base::json_bool(o, "itm").value_or(false);
    return q;
}

// Lets a cached set be drawn by a query: the generator runs at once and answers.
template <class Make>
JsonFetch generated(Make make) {
    // The reply is called inside the fetch, before it returns, so a query sees a fresh generated
    // set on every fetch.
    return [make = std::move(make)](JsonReply reply) { reply(make()); };
}

}  // namespace

// Draws 12 points around a straight line. A zero change counts as rising: the line starts at 20
// and falls by 0.8 a step, so the last baseline is 20 - 0.8·11 = 11.2. Each point then gets noise
// of random.uniform()·8 - 4.
std::vector<double> make_sparkline(double change, base::Random& random) {
    constexpr int points = 12;
    const bool rising = change >= 0;
    const double start = rising ? 20 : 30;
    const double slope = rising ? -0.8 : 0.8;
    std::vector<double> ys;
    for (int n = 0; n < points; ++n) ys.push_back(start + slope * n + (random.uniform() * 8 - 4));
    return ys;
}

std::vector<TickerEntry> initial_tickers(base::Random& random) {
    std::vector<TickerEntry> bar{{.symbol = "SPY", .price = 478.32, .change = 2.15, .change_percent = 0.45},
                                 {.symbol = "QQQ", .price = 412.87, .change = -1.23, .change_percent = -0.30}};
    // Only the sparklines are random; the prices and changes of these two entries are fixed.
    for (auto& t : bar) t.sparkline = make_sparkline(t.change, random);
    return bar;
}

TickerEntry make_ticker_entry(std::string symbol, base::Random& random) {
    // The seed fixes the base and the whole part of the change. Seed 1234 gives base 50 + 334 =
    // 384 and change 4 - 5 = -1, plus up to 2 drawn.
    const auto seed = ao::symbol_prices(symbol).seed;
    const double base = 50 + static_cast<double>(seed % 450);
    TickerEntry t{.symbol = std::move(symbol)};
    t.change = static_cast<double>(seed % 10) - 5 + random.uniform() * 2;
    // The percentage is taken against the base, before the drawn price offset on the next line is
    // added.
    t.change_percent = t.change / base * 100;
    t.price = base + random.uniform() * 10;
    t.sparkline = make_sparkline(t.change, random);
    return t;
}

// The first four entries match `near_expirations`; flow trades only use those four, while
// `expirations_query` serves all eight.
std::vector<std::string> expirations() {
    return {"2026-01-17", "2026-01-24", "2026-01-31", "2026-02-21",
            "2026-03-21", "2026-06-19", "2026-09-18", "2027-01-15"};
}

std::vector<FlowTrade> generate_flow(std::span<const std::string> symbols, base::Random& random, base::WallTime now) {
    std::vector<FlowTrade> all;
    std::vector<base::WallTime> times;
    for (const std::string& symbol : symbols) {
        const double base = static_cast<double>(ao::symbol_prices(symbol).base_price);
        for (int k = 0; k < trades_per_symbol; ++k) {
            // The id is the symbol and the trade's index, so ids stay unique only while symbols
            // are distinct.
            FlowTrade t{.id = fmt::format("{}-{}", symbol, k), .ticker = symbol};
            // 1. Call or put.
            t.type = random.uniform() > 0.45 ? "call" : "put";
            // 2. A strike within ten steps of the base price.
            const auto c = random.between(-10, 9);
            // Snaps to a multiple of 5, e.g. base 478 with c = 2: 488 / 5 = 97.6 → 98 → 490.
            t.strike = std::round((base + 5.0 * static_cast<double>(c)) / 5.0) * 5.0;
            // 3. Size and open interest.
            t.size = random.between(100, 5099);
            t.open_interest = random.between(500, 10499);
            // 4. Sweeps.
            t.is_sweep = random.uniform() > 0.85;
            // 5. Expiration and side.
            t.expiration = std::string(pick(near_expirations, random));
            t.side = std::string(pick(sides, random));
            // 6. Premium in cents.
            t.premium = cents(static_cast<double>(t.size) * (1 + random.uniform() * 5));
            // 7. Size above open interest is a directional bet.
            t.sentiment = t.size > t.open_interest ? (t.type == "call" ? "bullish" : "bearish") : "neutral";
            // 8. Within the last hour.
            const base::WallTime at = now - base::Millis(random.between(0, 3'599'999));
            t.timestamp = base::to_iso8601(at);
            all.push_back(std::move(t));
            times.push_back(at);
        }
    }
    // Newest first; equal times keep their order.
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return times[a] > times[b]; });
    std::vector<FlowTrade> sorted;
    sorted.reserve(all.size());
    for (std::size_t i : order) sorted.push_back(std::move(all[i]));
    return sorted;
}

std::vector<ChainRow> generate_chain(std::string_view symbol, base::Random& random) {
    const auto prices = ao::symbol_prices(symbol);
    const double b = static_cast<double>(prices.base_price);
    std::vector<ChainRow> rows;
    // With half width 15 the strikes run from ATM - 75 to ATM + 75.
    for (int o = -chain_half_width; o <= chain_half_width; ++o) {
        ChainRow row;
        row.strike = static_cast<double>(prices.atm_strike) + 5.0 * o;
        const double k = row.strike;
        const double c = std::abs(o);
        // A strike equal to the base price is in the money for neither side.
        row.call.itm = k < b;
        row.put.itm = k > b;
        // Per strike: one base volatility and a skew growing away from the money.
        const double f = 0.25 + random.uniform() * 0.15;
        const double skew = 0.005 * c;
        // An ITM call at b = 480, k = 455 gets 0.5 + 25/960 ≈ 0.526. An OTM call 15 steps out gets
        // 0.5 - 0.45 = 0.05. The result is clamped to [0.01, 0.99].
        row.call.delta = std::clamp(row.call.itm ? 0.5 + (b - k) / (2 * b) : 0.5 - 0.03 * c, 0.01, 0.99);
        row.put.delta = std::clamp(row.put.itm ? -0.5 - (k - b) / (2 * b) : -0.5 + 0.03 * c, -0.99, -0.01);
        // At 15 steps out this is 0.05 - 0.045 = 0.005, so the 0.001 floor only matters if the
        // half width grows past 16.
        row.call.gamma = row.put.gamma = std::max(0.001, 0.05 - 0.003 * c);
        row.call.theta = -(0.02 + random.uniform() * 0.1);
        row.put.theta = -(0.02 + random.uniform() * 0.1);
        // The ITM side sits below the strike's base volatility and the OTM side above it. Ten
        // steps out, the skew is 0.05.
        row.call.iv = row.call.itm ? f - skew : f + skew;
        row.put.iv = row.put.itm ? f - skew : f + skew;
        // Bid from the intrinsic value; the ask a drawn spread above it, never below.
        const auto quote_prices = [&](OptionQuote& q, double intrinsic) {
            // The 0.01 floor only binds when the drawn sum comes out below 0.01. The ask adds 0.05
            // to 0.50, so it always stays above the bid.
            q.bid = std::max(0.01, intrinsic + random.uniform() * 5);
            q.ask = q.bid + 0.05 + random.uniform() * 0.45;
        };
        quote_prices(row.call, row.call.itm ? b - k : 0);
        quote_prices(row.put, row.put.itm ? k - b : 0);
        row.call.volume = random.between(0, 4999);
        row.put.volume = random.between(0, 3999);
        rows.push_back(row);
    }
    return rows;
}

OptionsMetrics generate_metrics(std::string_view symbol, base::Random& random) {
    const auto prices = ao::symbol_prices(symbol);
    const double b = static_cast<double>(prices.base_price);
    OptionsMetrics m;
    // Days run from 14 to 43, assuming `between` includes both ends as the other draws imply.
    m.days_to_expiry = 14 + static_cast<int>(random.between(0, 29));
    m.put_call_ratio = 0.5 + random.uniform() * 1.5;
    m.iv_rank = random.uniform() * 100;
    // For b = 480 and 14 days: 14.4 · √(14/365) ≈ 14.4 · 0.196 ≈ 2.82.
    m.expected_move = b * 0.03 * std::sqrt(m.days_to_expiry / 365.0);
    // Drawn on its own, from 3 to 8; it is not derived from `expected_move`.
    m.expected_move_percent = 3 + random.uniform() * 5;
    m.atm_strike = static_cast<double>(prices.atm_strike);
    m.current_price = b + random.uniform() * 2 - 1;
    return m;
}

std::vector<VolumeFlowPoint> generate_volume_flow(std::string_view symbol, base::Random& random) {
    const double b = static_cast<double>(ao::symbol_prices(symbol).base_price);
    double price = b;
    double direction = random.uniform() < 0.5 ? 1 : -1;
    std::vector<VolumeFlowPoint> points;
    for (int l = 0; l < flow_points; ++l) {
        VolumeFlowPoint p;
        // 1. The quarter hour's label.
        const double h = 9.5 + l * 6.5 / flow_points;
        const int hours = static_cast<int>(h);
        p.time = fmt::format("{}:{:02}", hours, static_cast<int>((h - hours) * 60));
        // 2. The price drifts, turning now and then, within 5 % of the base.
        if (random.uniform() < 0.3) direction = -direction;
        price = std::clamp(price + direction * random.uniform() * 1.5, 0.95 * b, 1.05 * b);
        // 3. Busier at the open and the close; calls favoured above the base price.
        const double time_weight = (l < 4 || l > 22) ? 1.8 : 1.0;
        // Above the base, calls are multiplied by 1.3 and puts divided by it. At or below the
        // base, calls get 0.8 and puts are divided by 0.8, i.e. times 1.25.
        const double price_weight = price > b ? 1.3 : 0.8;
        // 4.-5. Volumes and premiums.
        p.call_volume = static_cast<std::int64_t>((20'000 + random.uniform() * 40'000) * time_weight * price_weight);
        p.put_volume = static_cast<std::int64_t>((18'000 + random.uniform() * 35'000) * time_weight / price_weight);
        p.call_premium = static_cast<double>(p.call_volume) * (1 + random.uniform() * 3) * 100;
        p.put_premium = static_cast<double>(p.put_volume) * (0.8 + random.uniform() * 2.5) * 100;
        // 6. The price in cents.
        p.price = cents(price);
        points.push_back(std::move(p));
    }
    return points;
}

std::vector<MaxPainRow> generate_max_pain(std::string_view symbol, base::Random& random) {
    const double atm = static_cast<double>(ao::symbol_prices(symbol).atm_strike);
    std::vector<MaxPainRow> rows;
    for (int i = -pain_half_width; i <= pain_half_width; ++i) {
        // The weight grows with distance from the money: ten steps out it is 4, so call pain can
        // reach 20,000,000.
        const double w = 1 + 0.3 * std::abs(i);
        MaxPainRow r{.strike = atm + 5.0 * i};
        r.call_pain = std::floor(random.uniform() * 5'000'000 * w);
        r.put_pain = std::floor(random.uniform() * 4'500'000 * w);
        r.total_pain = r.call_pain + r.put_pain;
        rows.push_back(r);
    }
    return rows;
}

// --- The cached form ---

json::value to_json(std::span<const FlowTrade> trades) {
    // The key names here must match those read by `flow_from_json`; renaming a key on only one
    // side makes the cached field read back as zero or empty.
    json::array a;
    for (const FlowTrade& t : trades)
        a.push_back(json::object{{"id", t.id},
                                 {"ticker", t.ticker},
                                 {"expiration", t.expiration},
                                 {"strike", t.strike},
                                 {"type", t.type},
                                 {"side", t.side},
                                 {"size", t.size},
                                 {"openInterest", t.open_interest},
                                 {"premium", t.premium},
                                 {"sentiment", t.sentiment},
                                 {"isSweep", t.is_sweep},
                                 {"timestamp", t.timestamp}});
    return a;
}

json::value to_json(std::span<const ChainRow> rows) {
    // Each row nests the call and put quotes as objects built by `quote_json`.
    json::array a;
    for (const ChainRow& r : rows)
        a.push_back(json::object{{"strike", r.strike}, {"call", quote_json(r.call)}, {"put", quote_json(r.put)}});
    return a;
}

json::value to_json(const OptionsMetrics& m) {
    return json::object{{"putCallRatio", m.put_call_ratio},   {"ivRank", m.iv_rank},
                        {"expectedMove", m.expected_move},    {"expectedMovePercent", m.expected_move_percent},
                        {"daysToExpiry", m.days_to_expiry},   {"atmStrike", m.atm_strike},
                        {"currentPrice", m.current_price}};
}

json::value to_json(std::span<const VolumeFlowPoint> points) {
    json::array a;
    for (const VolumeFlowPoint& p : points)
        a.push_back(json::object{{"time", p.time},
                                 {"callVolume", p.call_volume},
                                 {"putVolume", p.put_volume},
                                 {"callPremium", p.call_premium},
                                 {"putPremium", p.put_premium},
                                 {"price", p.price}});
    return a;
}

json::value to_json(std::span<const MaxPainRow> rows) {
    json::array a;
    for (const MaxPainRow& r : rows)
        a.push_back(json::object{
            {"strike", r.strike}, {"callPain", r.call_pain}, {"putPain", r.put_pain}, {"totalPain", r.total_pain}});
    return a;
}

// A missing `isSweep` reads as false, and a missing timestamp reads as empty text.
std::vector<FlowTrade> flow_from_json(const json::value& v) {
    return read_list<FlowTrade>(v, [](const json::object& o) {
        return FlowTrade{.id = txt(o, "id"),
                         .ticker = txt(o, "ticker"),
                         .expiration = txt(o, "expiration"),
                         .strike = num(o, "strike"),
                         .type = txt(o, "type"),
                         .side = txt(o, "side"),
                         .size = whole(o, "size"),
                         .open_interest = whole(o, "openInterest"),
                         .premium = num(o, "premium"),
                         .sentiment = txt(o, "sentiment"),
                         .is_sweep = base::json_bool(o, "isSweep").value_or(false),
                         .timestamp = txt(o, "timestamp")};
    });
}

std::vector<ChainRow> chain_from_json(const json::value& v) {
    return read_list<ChainRow>(v, [](const json::object& o) {
        // A missing or non-object `call` or `put` member gives a default quote.
        return ChainRow{.strike = num(o, "strike"),
                        .call = quote_from(base::json_member(o, "call")),
                        .put = quote_from(base::json_member(o, "put"))};
    });
}

// A non-object gives nothing. A missing `putCallRatio` defaults to 1, while every other field
// defaults to 0.
std::optional<OptionsMetrics> metrics_from_json(const json::value& v) {
    const auto* o = v.if_object();
    if (!o) return std::nullopt;
    return OptionsMetrics{.put_call_ratio = base::json_number(*o, "putCallRatio").value_or(1),
                          .iv_rank = num(*o, "ivRank"),
                          .expected_move = num(*o, "expectedMove"),
                          .expected_move_percent = num(*o, "expectedMovePercent"),
                          .days_to_expiry = static_cast<int>(whole(*o, "daysToExpiry")),
                          .atm_strike = num(*o, "atmStrike"),
                          .current_price = num(*o, "currentPrice")};
}

std::vector<VolumeFlowPoint> volume_flow_from_json(const json::value& v) {
    return read_list<VolumeFlowPoint>(v, [](const json::object& o) {
        return VolumeFlowPoint{.time = txt(o, "time"),
                               .call_volume = whole(o, "callVolume"),
                               .put_volume = whole(o, "putVolume"),
                               .call_premium = num(o, "callPremium"),
                               .put_premium = num(o, "putPremium"),
                               .price = num(o, "price")};
    });
}

std::vector<MaxPainRow> max_pain_from_json(const json::value& v) {
    return read_list<MaxPainRow>(v, [](const json::object& o) {
        return MaxPainRow{.strike = num(o, "strike"),
                          .call_pain = num(o, "callPain"),
                          .put_pain = num(o, "putPain"),
                          .total_pain = num(o, "totalPain")};
    });
}

// Entries that are not strings are dropped.
std::vector<std::string> expirations_from_json(const json::value& v) {
    std::vector<std::string> out;
    if (const auto* a = v.if_array())
        for (const auto& item : *a)
            if (item.is_string()) out.emplace_back(item.get_string());
    return out;
}

// --- The queries ---

QueryOptions options_flow_query(std::vector<std::string> symbols, bool refresh, base::Random& random,
                                base::Clock& clock) {
    // The key is the kind followed by every symbol in order, so the same symbols in another order
    // are cached separately.
    QueryKey key{"options-flow"};
    key.insert(key.end(), symbols.begin(), symbols.end());
    QueryOptions q{.key = std::move(key),
                   .fetch = generated([symbols = std::move(symbols), &random, &clock] {
                       // The clock is read on each fetch, so the trade times fall within the hour
                       // before that fetch.
                       return to_json(generate_flow(symbols, random, clock.now()));
                   }),
                   .stale_time = flow_fresh_for,
                   .retry = 0};
    // The query polls on its own only when `refresh` is set; otherwise it refetches only once
    // stale.
    if (refresh) q.refetch_interval = flow_refresh_every;
    return q;
}

// The expiration is part of the key but is not passed to the generator. Each expiration therefore
// gets its own random draw of the same kind of chain.
QueryOptions options_chain_query(const std::string& symbol, const std::string& expiration, base::Random& random) {
    return {.key = {"options-chain", symbol, expiration},
            .fetch = generated([symbol, &random] { return to_json(generate_chain(symbol, random)); }),
            .stale_time = chain_fresh_for,
            .retry = 0,
            .enabled = !symbol.empty() && !expiration.empty()};
}

QueryOptions options_metrics_query(const std::string& symbol, base::Random& random) {
    // An empty symbol disables the query, so nothing is generated for a blank selection.
    return {.key = {"options-metrics", symbol},
            .fetch = generated([symbol, &random] { return to_json(generate_metrics(symbol, random)); }),
            .stale_time = metrics_fresh_for,
            .retry = 0,
            .enabled = !symbol.empty()};
}

QueryOptions options_volume_flow_query(const std::string& symbol, base::Random& random) {
    // Each fetch draws a new path, so a refetch shows a different intraday curve.
    return {.key = {"options-volume-flow", symbol},
            .fetch = generated([symbol, &random] { return to_json(generate_volume_flow(symbol, random)); }),
            .stale_time = volume_flow_fresh_for,
            .retry = 0,
            .enabled = !symbol.empty()};
}

// As with the chain, the expiration only separates cache entries and does not change what is
// drawn.
QueryOptions max_pain_query(const std::string& symbol, const std::string& expiration, base::Random& random) {
    return {.key = {"max-pain", symbol, expiration},
            .fetch = generated([symbol, &random] { return to_json(generate_max_pain(symbol, random)); }),
            .stale_time = max_pain_fresh_for,
            .retry = 0,
            .enabled = !symbol.empty() && !expiration.empty()};
}

// The list does not depend on the symbol, but it is cached once per symbol.
QueryOptions expirations_query(const std::string& symbol) {
    return {.key = {"expirations", symbol},
            .fetch = generated([] {
                json::array a;
                for (const auto& e : expirations()) a.emplace_back(e);
                return json::value(std::move(a));
            }),
            .stale_time = expirations_fresh_for,
            .retry = 0,
            .enabled = !symbol.empty()};
}

}  // namespace zv::app::options
