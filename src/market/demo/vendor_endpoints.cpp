/*
 * Runs three local HTTP servers on one event-loop thread that imitate outside market vendors from
 * the demo world: an exchange REST API with combined and per-stream WebSockets, a coin data
 * aggregator, and a US equity quote WebSocket. Each handler reads the shared Environment at the
 * current time and formats prices and quantities to the instrument's decimals. Every stream
 * connection gets a session object driven by a Cadence timer, and Impl keeps weak references to
 * the sessions so that stop() and drop_exchange_streams() can reach them on the loop thread.
 * start() must run before addresses() reports anything, and the destructor calls stop().
 */
#include "market/demo/detail/vendor_endpoints.hpp"

#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "market/calendar/trading_calendar.hpp"
#include "market/demo/detail/bitcoin_history.hpp"
#include "net/event_loop.hpp"
#include "net/http_server.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace zv::market::detail {

namespace json = boost::json;

namespace {

constexpr std::int64_t ms_per_day = 86'400'000;
constexpr int stream_step_ms = 100;          // the finest stream cadence (depth@100ms)
constexpr int ticker_period_ms = 2000;       // futures individual ticker stream
constexpr int liquidation_period_ms = 1000;  // at most one liquidation a second per symbol
constexpr int quote_period_ms = 1000;
// Heartbeat period; divided by quote_period_ms it gives a heartbeat on every 10th quote tick.
constexpr int heartbeat_period_ms = 10'000;

// Fixed-point text with the given number of decimals, for example fixed(1.5, 2) is "1.50"; the
// exchange sends prices and quantities as strings.
std::string fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

using base::lower_ascii;
using base::upper_ascii;

// The number of price decimals follows the tick size.
int price_decimals(const Instrument& ins) { return decimals_of(ins.tick_size); }
// Quantity decimals by price level: a reference price above 1000 gives 3, above 10 gives 2,
// otherwise 0; for example 50 gives 2 and 5 gives 0.
int quantity_decimals(const Instrument& ins) {
    return ins.reference_price > 1000 ? 3 : (ins.reference_price > 10 ? 2 : 0);
}

net::HttpResponse exchange_json(int status, const json::value& v) {
    auto r = net::HttpResponse::json(status, json::serialize(v));
    return r;
}

// Exchange-style error body {code, msg} sent with the given HTTP status.
net::HttpResponse exchange_error(int status, int code, std::string_view msg) {
    return exchange_json(status, json::object{{"code", code}, {"msg", msg}});
}

// The symbol is upper-cased before lookup, so "btcusdt" and "BTCUSDT" find the same pair;
// instruments that are not crypto count as unknown.
const Instrument* crypto_pair(const World& w, std::string_view symbol) {
    const auto* i = w.find(upper_ascii(symbol));
    return i && i->asset_class == AssetClass::crypto ? i : nullptr;
}

// All crypto instruments, in the world's order; list requests without a symbol answer for these.
std::vector<const Instrument*> crypto_pairs(const World& w) {
    std::vector<const Instrument*> out;
    for (const auto& i : w.instruments())
        if (i.asset_class == AssetClass::crypto) out.push_back(&i);
    return out;
}

// --- exchange REST ---------------------------------------------------------------------

json::object futures_ticker(const World& w, const Instrument& ins, TimeMs now) {
    const Rolling24h r = w.rolling_24h(ins, now);
    const int pd = price_decimals(ins), qd = quantity_decimals(ins);
    // Trade ids grow by one every 10 ms, so firstId to lastId spans exactly count ids ending at
    // the current one.
    const std::int64_t last_id = now / 10;
    return {{"symbol", ins.symbol},
            {"priceChange", fixed(r.change, pd)},
            {"priceChangePercent", fixed(r.change_percent, 3)},
            {"weightedAvgPrice", fixed(r.weighted_average, pd)},
            {"lastPrice", fixed(r.last, pd)},
            {"lastQty", fixed(std::max(1.0, ins.average_volume / 2e6), qd)},
            {"openPrice", fixed(r.open, pd)},
            {"highPrice", fixed(r.high, pd)},
            {"lowPrice", fixed(r.low, pd)},
            {"volume", fixed(r.volume, qd)},
            {"quoteVolume", fixed(r.quote_volume, 2)},
            {"openTime", r.open_time},
            {"closeTime", r.close_time},
            {"firstId", last_id - r.trade_count + 1},
            {"lastId", last_id},
            {"count", r.trade_count}};
}

// The spot ticker is the futures ticker plus a previous close equal to the 24h open and the best
// bid and ask of a one-level book.
json::object spot_ticker(const World& w, const Instrument& ins, TimeMs now) {
    json::object o = futures_ticker(w, ins, now);
    const OrderBook book = w.order_book(ins, now, 1);
    const int pd = price_decimals(ins), qd = quantity_decimals(ins);
    o["prevClosePrice"] = o["openPrice"];
    o["bidPrice"] = fixed(book.bids.front().price, pd);
    o["bidQty"] = fixed(book.bids.front().quantity, qd);
    o["askPrice"] = fixed(book.asks.front().price, pd);
    o["askQty"] = fixed(book.asks.front().quantity, qd);
    return o;
}

// Each level becomes a [price, quantity] pair of strings, the form the exchange uses for books.
json::array book_side(const std::vector<BookLevel>& side, const Instrument& ins) {
    json::array out;
    for (const auto& l : side)
        out.push_back(json::array{json::string(fixed(l.price, price_decimals(ins))),
                                  json::string(fixed(l.quantity, quantity_decimals(ins)))});
    return out;
}

// Which bars a klines request asks for: open times on the interval's grid (weeks open on
// Mondays), from startTime on (the first open at or after it) or back from endTime (the last
// open at or before it) or back from now, at most `limit`, none before the exchange's first
// day nor after the bar in progress.
struct KlineWindow {
    // Bar length in ms as given by interval_of.
    std::int64_t interval_ms = 0;
    // Number of bars to return, 1 to 1000 once the request checks have passed.
    int limit = 500;
    // startTime and endTime in ms, set only when the request gives them.
    std::optional<TimeMs> start, end;
};

// Parses the whole text as a signed integer; empty text, trailing characters or overflow give
// nothing, so "12a" and "" both fail.
std::optional<std::int64_t> whole_number(std::string_view s) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// Floors toward negative infinity rather than toward zero: floor_to(-5, 3) is -6 while -5 / 3 * 3
// is -3, and floor_to(7, 3) is 6.
std::int64_t floor_to(std::int64_t t, std::int64_t step) {
    return t / step * step - ((t % step != 0 && t < 0) ? step : 0);
}

// Week bars open on the week_open grid, and every other interval opens on multiples of its length
// counted from the epoch.
TimeMs bar_open(TimeMs t, std::int64_t interval_ms) {
    return interval_ms == ms_per_week ? week_open(t) : floor_to(t, interval_ms);
}

// Bars of any length: days and weeks from the daily candles, shorter bars from minute samples
// of the path.
json::array klines(const Environment& env, const Instrument& ins, const KlineWindow& q, TimeMs now) {
    const World& w = env.world;
    const std::int64_t interval_ms = q.interval_ms;
    const int pd = price_decimals(ins), qd = quantity_decimals(ins);
    json::array out;
    // One kline row: open time, OHLC, volume, a close time one ms before the next open, quote
    // volume at the mean of open and close, a trade count scaled from volume, taker buy volume and
    // quote volume as half of the totals, and a constant "0".
    const auto row = [&](TimeMs open_time, double o, double h, double l, double c, double v) {
        const double quote_volume = v * (o + c) / 2;
        out.push_back(json::array{open_time, fixed(o, pd), fixed(h, pd), fixed(l, pd), fixed(c, pd), fixed(v, qd),
                                  open_time + interval_ms - 1, fixed(quote_volume, 2),
                                  static_cast<std::int64_t>(v / std::max(ins.average_volume, 1.0) * 2e6),
                                  fixed(v * 0.5, qd), fixed(quote_volume * 0.5, 2), "0"});
    };
    // The first day is a Monday at midnight: on every interval's grid.
    const TimeMs floor_open = exchange_history_start.time_since_epoch().count() * ms_per_day;
    // The window ends at the bar in progress, or at the bar holding endTime when that is earlier;
    // without startTime it reaches limit bars back from there.
    TimeMs last = bar_open(now, interval_ms);
    if (q.end) last = std::min(last, bar_open(*q.end, interval_ms));
    TimeMs first = last - static_cast<TimeMs>(q.limit - 1) * interval_ms;
    if (q.start) {
        const TimeMs from = bar_open(*q.start, interval_ms);
        // A startTime off the grid moves up to the next open: with 1h bars a start at 08:15 gives
        // a first bar of 09:00, and with limit 3 and now at 10:30 last becomes min(10:00, 11:00) =
        // 10:00.
        first = std::max(from < *q.start ? from + interval_ms : from, floor_open);
        last = std::min(last, first + static_cast<TimeMs>(q.limit - 1) * interval_ms);
    }
    // Either way the window is clipped to the first exchange day, and an empty window, such as a
    // startTime after the bar in progress, returns [].
    first = std::max(first, floor_open);
    if (first > last) return out;

    if (interval_ms == ms_per_day || interval_ms == ms_per_week) {
        // The daily candles of the window, their finished days kept by the environment: from
        // the window's first day when recent, else from the whole kept history.
        const auto first_day = date::sys_days{date::days{first / ms_per_day}};
        const auto today = w.current_day(ins, now);
        // For a window starting at most 1000 days back, the environment's candles from its first
        // day are used; further back, the whole kept history.
        const auto days =
            (today - first_day).count() <= 1000 ? env.daily_candles(ins, first_day, now) : history(env, ins, now);
        std::vector<Candle> window;
        // Days are kept from first up to, but not including, the bar after last, so the last week
        // bar keeps all of its days.
        const TimeMs stop = last + interval_ms;
        for (const Candle& c : days) {
            const TimeMs t = c.day.time_since_epoch().count() * ms_per_day;
            if (t >= first && t < stop) window.push_back(c);
        }
        for (const Bar& b : interval_ms == ms_per_day ? daily_bars(window) : weekly_bars(window))
            row(b.open_time, b.open, b.high, b.low, b.close, b.volume);
        return out;
    }
    // The rolling 24h volume is shared out over the shorter bars in proportion to their length.
    const Rolling24h day = w.rolling_24h(ins, now);
    for (TimeMs start = first; start <= last; start += interval_ms) {
        // The bar in progress ends at now, so its close is the current price and its volume covers
        // only the elapsed part.
        const TimeMs end = std::min(start + interval_ms, now);
        const double o = w.price_at(ins, start), c = w.price_at(ins, end);
        // High and low come from the open, the close and each whole-minute sample inside the bar;
        // a 1m bar has no samples between its ends.
        double h = std::max(o, c), l = std::min(o, c);
        for (TimeMs m = start + 60'000; m < end; m += 60'000) {
            const double p = w.price_at(ins, m);
            h = std::max(h, p);
            l = std::min(l, p);
        }
        // Example: a full 1h bar gets 1/24 of the 24h volume, and a bar 30 minutes into its hour
        // gets 1/48.
        row(start, o, h, l, c, day.volume * static_cast<double>(end - start) / ms_per_day);
    }
    return out;
}

// Only the listed names are accepted, and case matters: "1M" or "2d" give nothing, and the request
// then fails with -1120.
std::optional<std::int64_t> interval_of(std::string_view s) {
    static const std::map<std::string_view, std::int64_t> intervals = {
        {"1m", 60'000},      {"3m", 180'000},    {"5m", 300'000},    {"15m", 900'000},   {"30m", 1'800'000},
        {"1h", 3'600'000},   {"2h", 7'200'000},  {"4h", 14'400'000}, {"6h", 21'600'000}, {"8h", 28'800'000},
        {"12h", 43'200'000}, {"1d", ms_per_day}, {"1w", ms_per_week}};
    const auto it = intervals.find(s);
    if (it == intervals.end()) return std::nullopt;
    return it->second;
}

// A missing parameter gives nothing, so the caller applies its default; text that is not a whole
// int, such as "10x" or an out-of-range number, gives -1, which the range checks of both callers
// refuse.
std::optional<int> int_param(const net::HttpRequest& r, std::string_view name) {
    const auto v = r.query_param(name);
    if (!v) return std::nullopt;
    try {
        std::size_t used = 0;
        const int n = std::stoi(*v, &used);
        if (used != v->size()) return -1;
        return n;
    } catch (const std::exception&) {
        return -1;
    }
}

// --- coin aggregator -------------------------------------------------------------------

struct CoinFacts {
    // The id is matched against the aggregator path; the base asset, followed by "USDT", names the
    // world's pair.
    std::string_view id, base;
    double max_supply;  // 0: none
    // Record high and low; coin() never reports extremes less far out than these.
    double ath, atl;
};

// The coins the aggregator serves; coin() and its ranking look up the USDT pair of each one in the
// world.
constexpr CoinFacts coins[] = {
    {"bitcoin", "BTC", 21e6, 126080, 67.81},
    {"ethereum", "ETH", 0, 4946, 0.4329},
    {"binancecoin", "BNB", 200e6, 1369, 0.0398},
    {"ripple", "XRP", 100e9, 3.65, 0.00269},
    {"cardano", "ADA", 45e9, 3.09, 0.0192},
    {"solana", "SOL", 0, 293, 0.5008},
    {"dogecoin", "DOGE", 0, 0.7316, 0.0000869},
    {"polkadot", "DOT", 0, 54.98, 2.13},
    {"matic-network", "MATIC", 10e9, 2.92, 0.00314},
    {"litecoin", "LTC", 84e6, 410, 1.15},
    {"avalanche-2", "AVAX", 720e6, 144.96, 2.8},
    {"chainlink", "LINK", 1e9, 52.7, 0.148},
    {"uniswap", "UNI", 1e9, 44.92, 1.03},
    {"cosmos", "ATOM", 0, 44.45, 1.16},
    {"ethereum-classic", "ETC", 210.7e6, 167.09, 0.615},
    {"stellar", "XLM", 50e9, 0.8756, 0.00047},
    {"near", "NEAR", 0, 20.42, 0.526},
    {"aptos", "APT", 0, 19.92, 1.4},
    {"filecoin", "FIL", 1.96e9, 236.84, 0.85},
    {"arbitrum", "ARB", 10e9, 2.39, 0.2},
};

// Builds one coin record in the aggregator's layout from the pair's rolling 24h figures and its
// circulating supply.
json::object coin(const World& w, const CoinFacts& f, TimeMs now) {
    const auto& ins = *w.find(std::string(f.base) + "USDT");
    const Rolling24h r = w.rolling_24h(ins, now);
    // All-time high and low: the coin's record, or the demo path's own extremes when they go
    // beyond it.
    double ath = std::max(f.ath, r.high), atl = std::min(f.atl, r.low);
    const auto today = date::sys_days{date::days{now / ms_per_day}};
    // Daily closes from the last five years, up to yesterday, can push the extremes further out.
    for (const auto& [day, close] : w.closes(ins, today - date::days{5 * 365}, today - date::days{1})) {
        ath = std::max(ath, close);
        atl = std::min(atl, close);
    }
    // Rank among the coins served here, by market capitalisation now.
    int rank = 1;
    // Market cap is the last price times the circulating supply; rank is 1 plus the number of
    // other coins in the table with a larger cap now, so equal caps share a rank.
    const double cap = r.last * ins.shares_outstanding;
    for (const auto& other : coins) {
        const auto& o = *w.find(std::string(other.base) + "USDT");
        if (o.symbol != ins.symbol && w.price_at(o, now) * o.shares_outstanding > cap) ++rank;
    }
    const auto usd = [](double v) { return json::object{{"usd", v}}; };
    json::object market_data{{"current_price", usd(r.last)},
                             {"market_cap", usd(std::round(cap))},
                             {"total_volume", usd(std::round(r.quote_volume))},
                             {"high_24h", usd(r.high)},
                             {"low_24h", usd(r.low)},
                             {"price_change_24h", r.change},
                             {"price_change_percentage_24h", r.change_percent},
                             {"circulating_supply", ins.shares_outstanding},
                             {"total_supply", f.max_supply > 0 ? f.max_supply : ins.shares_outstanding},
                             {"max_supply", f.max_supply > 0 ? json::value(f.max_supply) : json::value(nullptr)},
                             {"ath", usd(ath)},
                             {"ath_change_percentage", usd((r.last - ath) / ath * 100)},
                             {"atl", usd(atl)},
                             {"atl_change_percentage", usd((r.last - atl) / atl * 100)},
                             {"last_updated", iso_time(now)}};
    return {{"id", f.id},
            {"symbol", lower_ascii(f.base)},
            {"name", ins.name},
            {"market_cap_rank", rank},
            {"market_data", std::move(market_data)},
            {"last_updated", iso_time(now)},
            {"source", "demo"}};
}

// --- streams ---------------------------------------------------------------------------

enum class StreamKind { ticker, depth, force_order };
// The futures host a stream connection came in on; parse_stream filters streams by it.
enum class Route { all, public_data, market_data };

struct Subscription {
    std::string name;  // as the client wrote it, lower-case
    const Instrument* instrument = nullptr;
    StreamKind kind = StreamKind::ticker;
    // Book levels of a depth stream: 5, 10 or 20.
    int depth_levels = 20;
    // Send period in ms; ExchangeSession sends on ticks whose elapsed time is a multiple of it.
    int period_ms = 250;
    TimeMs last_book = 0;  // time of the last book sent: each message carries a newer one
};

// Parses "btcusdt@depth20@100ms"; nothing for names this route does not serve.
std::optional<Subscription> parse_stream(const World& w, std::string_view name, Route route) {
    // The stored name is lower-cased, so repeats that differ only in case become one subscription.
    Subscription s;
    s.name = lower_ascii(name);
    const auto at = s.name.find('@');
    if (at == std::string::npos) return std::nullopt;
    // The pair is the text before the first '@', looked up as a crypto pair.
    s.instrument = crypto_pair(w, s.name.substr(0, at));
    if (!s.instrument) return std::nullopt;
    std::string_view rest = std::string_view(s.name).substr(at + 1);
    if (rest == "ticker") {
        s.kind = StreamKind::ticker;
        s.period_ms = ticker_period_ms;
    } else if (rest == "forceorder") {
        s.kind = StreamKind::force_order;
        s.period_ms = liquidation_period_ms;
        // The stored name switches to the exchange's camel case, since it is echoed in every
        // message and in LIST_SUBSCRIPTIONS.
        s.name = s.name.substr(0, at) + "@forceOrder";
    } else if (rest.starts_with("depth")) {
        s.kind = StreamKind::depth;
        rest.remove_prefix(5);
        int levels = 0;
        // Digits after "depth" give the levels: "depth20@100ms" gives 20 and leaves "@100ms".
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
            levels = levels * 10 + (rest.front() - '0');
            rest.remove_prefix(1);
        }
        if (levels != 5 && levels != 10 && levels != 20) return std::nullopt;
        s.depth_levels = levels;
        // No speed suffix means 250 ms.
        if (rest.empty())
            s.period_ms = 250;
        else if (rest == "@100ms")
            s.period_ms = 100;
        else if (rest == "@250ms")
            s.period_ms = 250;
        else if (rest == "@500ms")
            s.period_ms = 500;
        else
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The split futures hosts: order books on the public address, the rest on the market one.
    if (route == Route::public_data && s.kind != StreamKind::depth) return std::nullopt;
    if (route == Route::market_data && s.kind == StreamKind::depth) return std::nullopt;
    return s;
}

// A depth update that carries the whole book of the requested levels; U and pu come from the
// book's update id, for example id 500 gives U 491, u 500 and pu 490.
json::object depth_event(const World& w, const Instrument& ins, int levels, TimeMs now) {
    const OrderBook book = w.order_book(ins, now, levels);
    const std::int64_t previous = book.update_id - 10;
    return {{"e", "depthUpdate"},
            {"E", now},
            {"T", book.time},
            {"s", ins.symbol},
            {"U", previous + 1},
            {"u", book.update_id},
            {"pu", previous},
            {"b", book_side(book.bids, ins)},
            {"a", book_side(book.asks, ins)}};
}

// The 24h ticker event reuses the futures ticker's values under the stream's one-letter keys.
json::object ticker_event(const World& w, const Instrument& ins, TimeMs now) {
    const json::object t = futures_ticker(w, ins, now);
    return {{"e", "24hrTicker"},
            {"E", now},
            {"s", ins.symbol},
            {"p", t.at("priceChange")},
            {"P", t.at("priceChangePercent")},
            {"w", t.at("weightedAvgPrice")},
            {"c", t.at("lastPrice")},
            {"Q", t.at("lastQty")},
            {"o", t.at("openPrice")},
            {"h", t.at("highPrice")},
            {"l", t.at("lowPrice")},
            {"v", t.at("volume")},
            {"q", t.at("quoteVolume")},
            {"O", t.at("openTime")},
            {"C", t.at("closeTime")},
            {"F", t.at("firstId")},
            {"L", t.at("lastId")},
            {"n", t.at("count")}};
}

// A liquidation is sent as a filled immediate-or-cancel limit order, with its average price equal
// to its price and its whole quantity filled.
json::object liquidation_event(const Instrument& ins, const Liquidation& l, TimeMs now) {
    const int pd = price_decimals(ins), qd = quantity_decimals(ins);
    return {{"e", "forceOrder"},
            {"E", now},
            {"o",
             {{"s", ins.symbol},
              {"S", l.sell ? "SELL" : "BUY"},
              {"o", "LIMIT"},
              {"f", "IOC"},
              {"q", fixed(l.quantity, qd)},
              {"p", fixed(l.price, pd)},
              {"ap", fixed(l.price, pd)},
              {"X", "FILLED"},
              {"l", fixed(l.quantity, qd)},
              {"z", fixed(l.quantity, qd)},
              {"T", l.time}}}};
}

// A timer that fires every `period` on the loop's clock, keeping to its schedule rather than
// drifting by each callback's lateness.
class Cadence {
public:
    // The schedule starts at construction, and the first call comes one period later.
    Cadence(base::Clock& clock, base::Millis period, std::function<void(std::int64_t tick)> fn)
        : clock_(clock), period_(period), fn_(std::move(fn)), start_(clock.steady()) {
        arm();
    }
    void cancel() { timer_.cancel(); }

private:
    void arm() {
        // Due times are start + period × (tick + 1): with a 100 ms period tick 3 is due at 400 ms,
        // and if the clock already reads 420 ms the wait is 0.
        const base::Millis due = start_ + period_ * (tick_ + 1);
        const base::Millis wait = std::max(base::Millis(0), due - clock_.steady());
        // The timer is owned by this object and cancelled with it, so `this` outlives it.
        timer_ = clock_.call_after(wait, [this] {
            // fn_ receives the number of calls so far, starting at 1.
            ++tick_;
            fn_(tick_);
            // The timer is re-armed after fn_ returns, so a callback that runs past a due time is
            // followed by catch-up calls that do not wait.
            arm();
        });
    }
    base::Clock& clock_;
    base::Millis period_;
    std::function<void(std::int64_t)> fn_;
    base::Millis start_;
    std::int64_t tick_ = 0;
    base::Timer timer_;
};

// One client of the exchange's combined stream.
class ExchangeSession : public std::enable_shared_from_this<ExchangeSession> {
public:
    ExchangeSession(std::shared_ptr<const Environment> env, Route route) : env_(std::move(env)), route_(route) {}

    // The timer callback holds only a weak pointer, so ticks after the session is gone do nothing;
    // the session must already be held by a shared_ptr, or its ticks never reach it.
    void start(base::Clock& clock, std::weak_ptr<net::WebSocket> ws) {
        ws_ = std::move(ws);
        cadence_ = std::make_unique<Cadence>(clock, base::Millis(stream_step_ms),
                                             [weak = weak_from_this()](std::int64_t tick) {
                                                 if (auto self = weak.lock()) self->on_tick(tick);
                                             });
    }
    // Ends the ticks but leaves the connection open; the endpoints' stop() calls this before the
    // servers stop.
    void stop() { cadence_.reset(); }
    /// Ends the connection as the server would when going away.
    void drop() {
        // The timer goes first, so nothing more is sent once the socket is closing.
        cadence_.reset();
        if (auto ws = ws_.lock()) ws->close(net::close_code::going_away, "Stream dropped");
    }

    // Unknown or unserved names are logged and skipped, and a name already subscribed after
    // normalisation is not added again.
    void add(const std::string& name) {
        if (auto s = parse_stream(env_->world, name, route_)) {
            const bool known =
                std::any_of(subs_.begin(), subs_.end(), [&](const Subscription& x) { return x.name == s->name; });
            if (!known) subs_.push_back(std::move(*s));
        } else {
            log::debug("[DemoExchange] Ignored stream {}", name);
        }
    }

    // SUBSCRIBE / UNSUBSCRIBE / LIST_SUBSCRIPTIONS requests on an open stream.
    void on_message(std::string_view text) {
        boost::system::error_code ec;
        const auto v = json::parse(text, ec);
        auto ws = ws_.lock();
        if (!ws) return;
        // Without a parsable object that has a method, the reply carries no id.
        if (ec || !v.is_object() || !v.as_object().contains("method")) {
            ws->send(R"({"code":2,"msg":"Invalid request"})");
            return;
        }
        const auto& o = v.as_object();
        // The id is echoed as given, or null when absent.
        const json::value id = o.contains("id") ? o.at("id") : json::value(nullptr);
        // A method that is not a string counts as empty and gets the unknown-method reply.
        const auto method = o.at("method").is_string() ? std::string(o.at("method").as_string()) : std::string();
        const auto* params = o.if_contains("params");
        if (method == "SUBSCRIBE" || method == "UNSUBSCRIBE") {
            if (!params || !params->is_array()) {
                ws->send(json::serialize(json::object{{"code", 2}, {"msg", "Invalid request: params"}, {"id", id}}));
                return;
            }
            // Params that are not strings are skipped; UNSUBSCRIBE removes a subscription whose
            // stored name equals the lower-cased param, and names that are not held are ignored.
            for (const auto& p : params->as_array()) {
                if (!p.is_string()) continue;
                if (method == "SUBSCRIBE")
                    add(std::string(p.as_string()));
                else
                    std::erase_if(subs_, [&](const Subscription& s) { return s.name == lower_ascii(p.as_string()); });
            }
            // Once params is a list, the success reply is sent whatever the list held.
            ws->send(json::serialize(json::object{{"result", nullptr}, {"id", id}}));
        } else if (method == "LIST_SUBSCRIPTIONS") {
            json::array names;
            for (const auto& s : subs_) names.push_back(json::string(s.name));
            ws->send(json::serialize(json::object{{"result", std::move(names)}, {"id", id}}));
        } else {
            ws->send(
                json::serialize(json::object{{"code", 2}, {"msg", "Invalid request: unknown method"}, {"id", id}}));
        }
    }

private:
    void on_tick(std::int64_t tick) {
        auto ws = ws_.lock();
        if (!ws || !ws->is_open()) return;
        const TimeMs now = env_->now();
        // Example: a ticker stream with a 2000 ms period sends on every 20th tick.
        const std::int64_t elapsed = tick * stream_step_ms;
        for (auto& s : subs_) {
            if (elapsed % s.period_ms != 0) continue;
            json::object data;
            switch (s.kind) {
                case StreamKind::depth: {
                    // At most one book per 100 ms step: after a late timer the next tick may
                    // fall in the same step, and then it sends nothing.
                    if (now / stream_step_ms <= s.last_book / stream_step_ms) continue;
                    s.last_book = now;
                    data = depth_event(env_->world, *s.instrument, s.depth_levels, now);
                    break;
                }
                case StreamKind::ticker:
                    data = ticker_event(env_->world, *s.instrument, now);
                    break;
                case StreamKind::force_order: {
                    // The liquidation of the second that just ended, if there was one.
                    const TimeMs second = (now / 1000 - 1) * 1000;
                    const auto l = env_->world.liquidation_in_second(*s.instrument, second);
                    if (!l) continue;
                    data = liquidation_event(*s.instrument, *l, now);
                    break;
                }
            }
            // Each message wraps its event with the stream's stored name.
            ws->send(json::serialize(json::object{{"stream", s.name}, {"data", std::move(data)}}));
        }
    }

    std::shared_ptr<const Environment> env_;
    Route route_;
    std::weak_ptr<net::WebSocket> ws_;
    // Subscriptions in the order they were added; on_tick sends in this order.
    std::vector<Subscription> subs_;
    // Owns the timer; resetting it in stop() or drop() ends the ticks.
    std::unique_ptr<Cadence> cadence_;
};

// One client of the quote stream: log in, subscribe, then trade and quote records while the
// US market trades (pre-market to after-hours), and heartbeats always.
class QuoteSession : public std::enable_shared_from_this<QuoteSession> {
public:
    explicit QuoteSession(std::shared_ptr<const Environment> env) : env_(std::move(env)) {}

    // Same weak-pointer arrangement as ExchangeSession, ticking once a second.
    void start(base::Clock& clock, std::weak_ptr<net::WebSocket> ws) {
        ws_ = std::move(ws);
        cadence_ = std::make_unique<Cadence>(clock, base::Millis(quote_period_ms),
                                             [weak = weak_from_this()](std::int64_t tick) {
                                                 if (auto self = weak.lock()) self->on_tick(tick);
                                             });
    }
    void stop() { cadence_.reset(); }

    void on_message(std::string_view text) {
        auto ws = ws_.lock();
        if (!ws) return;
        boost::system::error_code ec;
        const auto v = json::parse(text, ec);
        // Malformed text gets an error reply, and the connection stays open.
        if (ec || !v.is_object()) return send_error(*ws, "Invalid message: expected a JSON object");
        const auto& o = v.as_object();
        const auto* data = o.if_contains("data");
        const std::string name = base::json_text(v, "event").value_or("");
        if (name == "login") {
            const auto key = data ? base::json_text(*data, "apiKey") : std::nullopt;
            // A wrong or missing key is answered with 401 and the connection is closed with a
            // policy violation; logged_in_ stays false.
            if (key != env_->demo_key) {
                ws->send(json::serialize(json::object{
                    {"type", "error"}, {"event", "login"}, {"status", 401}, {"message", "Invalid API key"}}));
                ws->close(net::close_code::policy_violation, "Invalid API key");
                return;
            }
            // Login holds for the rest of the connection; a later good login only repeats the
            // confirmation.
            logged_in_ = true;
            ws->send(json::serialize(json::object{{"event", "login"}, {"status", 200}, {"message", "Authenticated"}}));
            return;
        }
        if (name == "subscribe" || name == "unsubscribe") {
            if (!logged_in_) return send_error(*ws, "Not authenticated: log in first");
            const auto* tickers = data ? base::json_member(*data, "ticker") : nullptr;
            if (!tickers || !tickers->is_array())
                return send_error(*ws, "Invalid subscribe message: data.ticker must be a list");
            json::array accepted;
            for (const auto& t : tickers->as_array()) {
                if (!t.is_string()) continue;
                const std::string sym = upper_ascii(t.as_string());
                const auto* ins = env_->world.find(sym);
                // Only instruments on the US equity calendar can be subscribed; each other ticker
                // gets its own error while the rest of the list goes on.
                if (!ins || ins->calendar != TradingCalendar::us_equity) {
                    send_error(*ws, "Unknown ticker: " + lower_ascii(sym));
                    continue;
                }
                // The set makes repeated subscribes harmless, and unsubscribing a ticker that is
                // not held does nothing.
                if (name == "subscribe")
                    subs_.insert(ins);
                else
                    subs_.erase(ins);
                // The reply lists every accepted ticker in lower case, in the order sent.
                accepted.push_back(json::string(lower_ascii(sym)));
            }
            ws->send(json::serialize(json::object{{"event", name},
                                                  {"status", 200},
                                                  {"message", name == "subscribe" ? "Subscribed" : "Unsubscribed"},
                                                  {"data", {{"ticker", std::move(accepted)}}}}));
            return;
        }
        // The reply names an empty event when "event" is missing.
        send_error(*ws, "Unknown event: " + name);
    }

private:
    static void send_error(net::WebSocket& ws, std::string_view message) {
        ws.send(json::serialize(json::object{{"type", "error"}, {"message", message}}));
    }

    void on_tick(std::int64_t tick) {
        auto ws = ws_.lock();
        if (!ws || !ws->is_open()) return;
        const TimeMs now = env_->now();
        if ((tick - 1) % (heartbeat_period_ms / quote_period_ms) == 0)  // at once, then every 10 s
            ws->send(json::serialize(json::object{{"type", "heartbeat"}, {"timestamp", now}}));
        if (!logged_in_ || subs_.empty()) return;
        // Records stop when the market session is closed; heartbeats go on.
        if (session_at(Seconds{std::chrono::seconds{now / 1000}}) == Session::closed) return;
        const auto& w = env_->world;
        json::array records;
        for (const Instrument* ins : subs_) {
            const Quote q = w.quote(*ins, now);
            // The spread is 0.02% of the price, rounded, and at least one tick: at a price of 100
            // it is 0.02, which gives an ask of 100.01 and a bid of 99.99.
            const double spread = std::max(ins->tick_size, round_price(q.price * 0.0002));
            const auto sym = lower_ascii(ins->symbol);
            // Record times are in nanoseconds.
            const std::int64_t ns = now * 1'000'000;
            // Trade size is 100 × e^z, with z drawn from w.normal using the instrument's index and
            // the current second; it is at least 1 and rounded.
            const double size = std::round(std::max(
                1.0, 100 * std::exp(w.normal("quote-size", static_cast<std::int64_t>(ins->index), now / 1000))));
            // Each subscribed ticker gives one trade record and one quote record with 100 shares
            // on each side, and a tick sends them all as a single array.
            records.push_back(json::object{
                {"s", sym}, {"t", ns}, {"type", "T"}, {"lp", round_price(q.price)}, {"ls", size}, {"v", q.volume}});
            records.push_back(json::object{{"s", sym},
                                           {"t", ns},
                                           {"type", "Q"},
                                           {"ap", round_price(q.price + spread / 2)},
                                           {"as", 100},
                                           {"bp", round_price(q.price - spread / 2)},
                                           {"bs", 100},
                                           {"v", q.volume}});
        }
        ws->send(json::serialize(records));
    }

    std::shared_ptr<const Environment> env_;
    std::weak_ptr<net::WebSocket> ws_;
    bool logged_in_ = false;
    // Instruments ordered by pointer; records for a tick come out in this order.
    std::set<const Instrument*> subs_;
    std::unique_ptr<Cadence> cadence_;
};

}  // namespace

// Everything the endpoints own; handlers, sessions and timers run on the loop's thread.
struct VendorEndpoints::Impl {
    std::shared_ptr<const Environment> env;
    std::string bind;
    net::EventLoop loop;
    std::unique_ptr<net::HttpServer> exchange, aggregator, quotes;
    std::thread thread;
    // Set once all three servers are listening and the loop thread is running; start() and stop()
    // check it.
    bool running = false;
    // Open stream sessions, so stop() can end their timers on the loop.
    std::vector<std::weak_ptr<ExchangeSession>> exchange_sessions;
    std::vector<std::weak_ptr<QuoteSession>> quote_sessions;

    void handle_exchange(const net::HttpRequest& r, net::Exchange ex) {
        const auto& w = env->world;
        const TimeMs now = env->now();
        const std::string_view path = r.path;
        // Stream paths are the combined "/stream?streams=" and the per-stream "/ws/<name>", each
        // under the all, public or market route.
        if (path == "/stream" || path == "/public/stream" || path == "/market/stream" || path.starts_with("/ws/") ||
            path.starts_with("/public/ws/") || path.starts_with("/market/ws/")) {
            const Route route = path.starts_with("/public/")   ? Route::public_data
                                : path.starts_with("/market/") ? Route::market_data
                                                               : Route::all;
            auto session = std::make_shared<ExchangeSession>(env, route);
            // Example: streams=btcusdt@ticker/ethusdt@depth5 adds two subscriptions; empty parts
            // between slashes are skipped.
            if (path.ends_with("/stream")) {
                const std::string streams = r.query_param("streams").value_or("");
                std::size_t from = 0;
                while (from <= streams.size()) {
                    const auto to = std::min(streams.find('/', from), streams.size());
                    if (to > from) session->add(streams.substr(from, to - from));
                    from = to + 1;
                }
            } else {
                // For "/ws/btcusdt@ticker" the name is the last path segment.
                session->add(std::string(path.substr(path.rfind('/') + 1)));
            }
            auto ws = ex.accept_websocket({.on_message = [session](std::string_view m) { session->on_message(m); }});
            // If the upgrade fails, the session is released here and never started.
            if (!ws) return;
            session->start(loop.clock(), ws);
            // Expired entries are pruned on each new connection, so the list grows only with
            // sessions still alive.
            std::erase_if(exchange_sessions, [](const auto& s) { return s.expired(); });
            exchange_sessions.push_back(session);
            // The session lives as long as the connection: its handlers hold it.
            return;
        }
        if (path == "/demo/drop-streams" && r.method == "POST") {
            // A control of the demo exchange (it listens on loopback only): a network drop of
            // every stream, for measuring how clients reconnect. The custom header keeps web
            // pages out: a browser may not send it cross-origin without a preflight, which
            // this server never grants.
            if (r.header("x-zorvane-demo-control") != "drop")
                return ex.respond(exchange_error(403, -1, "Missing the demo control header"));
            drop_streams();
            return ex.respond(exchange_json(200, json::object{{"dropped", true}}));
        }
        // Every route below this answers GET only.
        if (r.method != "GET") return ex.respond(exchange_error(405, -1, "Method not allowed"));
        if (path == "/api/v3/ping" || path == "/fapi/v1/ping") return ex.respond(exchange_json(200, json::object{}));
        if (path == "/api/v3/time" || path == "/fapi/v1/time")
            return ex.respond(exchange_json(200, json::object{{"serverTime", now}}));
        const auto symbol = r.query_param("symbol");
        const Instrument* ins = symbol ? crypto_pair(w, *symbol) : nullptr;
        // A symbol that is not a crypto pair fails with -1121 on every route below, before the
        // path is looked at.
        if (symbol && !ins) return ex.respond(exchange_error(400, -1121, "Invalid symbol."));
        if (path == "/fapi/v1/ticker/24hr" || path == "/api/v3/ticker/24hr") {
            const bool spot = path.starts_with("/api/");
            // Without a symbol, every pair's ticker comes back as a list.
            if (ins)
                return ex.respond(exchange_json(200, spot ? spot_ticker(w, *ins, now) : futures_ticker(w, *ins, now)));
            json::array all;
            for (const auto* p : crypto_pairs(w))
                all.push_back(spot ? spot_ticker(w, *p, now) : futures_ticker(w, *p, now));
            return ex.respond(exchange_json(200, all));
        }
        if (path == "/api/v3/ticker/price" || path == "/fapi/v1/ticker/price") {
            const auto one = [&](const Instrument& p) {
                json::object o{{"symbol", p.symbol}, {"price", fixed(w.price_at(p, now), price_decimals(p))}};
                // Only futures price tickers carry a time.
                if (path.starts_with("/fapi/")) o["time"] = now;
                return o;
            };
            if (ins) return ex.respond(exchange_json(200, one(*ins)));
            json::array all;
            for (const auto* p : crypto_pairs(w)) all.push_back(one(*p));
            return ex.respond(exchange_json(200, all));
        }
        constexpr std::string_view missing_symbol =
            "Mandatory parameter 'symbol' was not sent, was empty/null, or malformed.";
        if (path == "/fapi/v1/depth" || path == "/api/v3/depth") {
            if (!ins) return ex.respond(exchange_error(400, -1102, missing_symbol));
            // The default limit is 500 on futures and 100 on spot.
            const int limit = int_param(r, "limit").value_or(path.starts_with("/fapi/") ? 500 : 100);
            static const std::set<int> allowed = {5, 10, 20, 50, 100, 500, 1000};
            // Futures accepts only the listed limits; spot also accepts any value from 1 to 5000,
            // with the book capped at 1000 levels.
            if (!allowed.contains(limit) && !(path.starts_with("/api/") && limit > 0 && limit <= 5000))
                return ex.respond(exchange_error(
                    400, -1100,
                    "Illegal characters found in parameter 'limit'; legal range is '5, 10, 20, 50, 100, 500, 1000'."));
            const OrderBook book = w.order_book(*ins, now, std::min(limit, 1000));
            json::object o{{"lastUpdateId", book.update_id},
                           {"bids", book_side(book.bids, *ins)},
                           {"asks", book_side(book.asks, *ins)}};
            // Futures depth adds the event time and the book's time.
            if (path.starts_with("/fapi/")) {
                o["E"] = now;
                o["T"] = book.time;
            }
            return ex.respond(exchange_json(200, o));
        }
        if (path == "/api/v3/klines" || path == "/fapi/v1/klines") {
            if (!ins) return ex.respond(exchange_error(400, -1102, missing_symbol));
            const auto interval = interval_of(r.query_param("interval").value_or(""));
            if (!interval) return ex.respond(exchange_error(400, -1120, "Invalid interval."));
            const int limit = int_param(r, "limit").value_or(500);
            if (limit < 1 || limit > 1000)
                return ex.respond(exchange_error(
                    400, -1100, "Illegal characters found in parameter 'limit'; legal range is '1' to '1000'."));
            KlineWindow window{.interval_ms = *interval, .limit = limit};
            // Both times must be whole and not negative; the error names the parameter that
            // failed.
            for (const auto& [key, slot] : {std::pair{"startTime", &window.start}, std::pair{"endTime", &window.end}}) {
                const auto v = r.query_param(key);
                if (!v) continue;
                const auto t = whole_number(*v);
                if (!t || *t < 0)
                    return ex.respond(
                        exchange_error(400, -1100,
                                       fmt::format("Illegal characters found in parameter '{}'; legal range is '0' "
                                                   "to '9223372036854775807'.",
                                                   key)));
                *slot = *t;
            }
            // Equal start and end times are allowed.
            if (window.start && window.end && *window.start > *window.end)
                return ex.respond(exchange_error(400, -1023, "Start time is greater than end time."));
            return ex.respond(exchange_json(200, klines(*env, *ins, window, now)));
        }
        ex.respond(exchange_error(404, -1, "Not found"));
    }

    // Closes every live exchange stream, leaving quote streams open, then prunes the expired
    // entries.
    void drop_streams() {
        for (auto& s : exchange_sessions)
            if (auto live = s.lock()) live->drop();
        std::erase_if(exchange_sessions, [](const auto& s) { return s.expired(); });
    }

    void handle_aggregator(const net::HttpRequest& r, net::Exchange ex) {
        constexpr std::string_view prefix = "/api/v3/coins/";
        if (r.method != "GET") return ex.respond(exchange_json(405, json::object{{"error", "Method not allowed"}}));
        if (r.path == "/api/v3/ping")
            return ex.respond(exchange_json(200, json::object{{"gecko_says", "(V3) To the Moon!"}}));
        if (!r.path.starts_with(prefix)) return ex.respond(exchange_json(404, json::object{{"error", "Not found"}}));
        // The path after the prefix is lower-cased and compared with each id, so a case difference
        // still matches; anything after the id, including a trailing slash, makes it miss.
        const std::string id = lower_ascii(std::string_view(r.path).substr(prefix.size()));
        for (const auto& c : coins)
            if (c.id == id) return ex.respond(exchange_json(200, coin(env->world, c, env->now())));
        ex.respond(exchange_json(404, json::object{{"error", "coin not found"}}));
    }

    void handle_quotes(const net::HttpRequest& r, net::Exchange ex) {
        // A plain HTTP request without an Upgrade header gets 426 instead of a socket.
        if (r.header("upgrade").empty())
            return ex.respond(net::HttpResponse::text(426, "This is a WebSocket quote stream."));
        auto session = std::make_shared<QuoteSession>(env);
        auto ws = ex.accept_websocket({.on_message = [session](std::string_view m) { session->on_message(m); }});
        if (!ws) return;
        session->start(loop.clock(), ws);
        std::erase_if(quote_sessions, [](const auto& s) { return s.expired(); });
        quote_sessions.push_back(session);
    }
};

// Only stores the settings; nothing listens until start().
VendorEndpoints::VendorEndpoints(std::shared_ptr<const Environment> env, std::string bind)
    : impl_(std::make_unique<Impl>()) {
    impl_->env = std::move(env);
    impl_->bind = std::move(bind);
}

// stop() does nothing if the endpoints never started.
VendorEndpoints::~VendorEndpoints() { stop(); }

Result<void> VendorEndpoints::start() {
    auto& m = *impl_;
    // A second start while running returns success without changing anything.
    if (m.running) return {};
    // Port 0 lets each server take a free port, which addresses() reads back.
    const net::HttpServerOptions options{.bind = m.bind, .port = 0};
    // The servers live in impl_, which outlives them; they stop in stop().
    m.exchange = std::make_unique<net::HttpServer>(
        m.loop, options,
        [this](const net::HttpRequest& r, net::Exchange ex) { impl_->handle_exchange(r, std::move(ex)); });
    m.aggregator = std::make_unique<net::HttpServer>(
        m.loop, options,
        [this](const net::HttpRequest& r, net::Exchange ex) { impl_->handle_aggregator(r, std::move(ex)); });
    m.quotes = std::make_unique<net::HttpServer>(m.loop, options, [this](const net::HttpRequest& r, net::Exchange ex) {
        impl_->handle_quotes(r, std::move(ex));
    });
    // The first server that fails to start ends start() with its error, before the loop thread is
    // started.
    for (auto* server : {m.exchange.get(), m.aggregator.get(), m.quotes.get()})
        if (auto port = server->start(); !port) return port.error();
    m.thread = std::thread([this] { impl_->loop.run(); });
    m.running = true;
    return {};
}

void VendorEndpoints::stop() {
    auto& m = *impl_;
    if (!m.running) return;
    m.running = false;
    std::promise<void> stopped;
    // Session timers and servers are stopped on the loop thread, where they run.
    m.loop.post([&] {
        for (auto& s : m.exchange_sessions)
            if (auto live = s.lock()) live->stop();
        for (auto& s : m.quote_sessions)
            if (auto live = s.lock()) live->stop();
        m.exchange->stop();
        m.aggregator->stop();
        m.quotes->stop();
        stopped.set_value();
    });
    // Blocks until the posted task has run, which keeps the by-reference captures valid and makes
    // sure loop.stop() does not come first.
    stopped.get_future().wait();
    m.loop.stop();
    m.thread.join();
}

// Runs drop_streams on the loop thread and waits for it to finish; does nothing when not running.
void VendorEndpoints::drop_exchange_streams() {
    auto& m = *impl_;
    if (!m.running) return;
    std::promise<void> done;
    m.loop.post([&] {
        m.drop_streams();
        done.set_value();
    });
    done.get_future().wait();
}

DemoAddresses VendorEndpoints::addresses() const {
    const auto& m = *impl_;
    // Addresses are empty before start() and after stop().
    if (!m.running) return {};
    // A wildcard bind is reported as loopback, an address that clients can connect to.
    const std::string host = m.bind == "0.0.0.0" ? "127.0.0.1" : m.bind;
    return {.exchange_rest = fmt::format("http://{}:{}", host, m.exchange->port()),
            .exchange_stream = fmt::format("ws://{}:{}", host, m.exchange->port()),
            .aggregator = fmt::format("http://{}:{}", host, m.aggregator->port()),
            .quote_stream = fmt::format("ws://{}:{}", host, m.quotes->port())};
}

}  // namespace zv::market::detail
