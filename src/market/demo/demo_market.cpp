/*
 * Wires the simulated world into a backend. The constructor builds one shared Environment from the
 * seed, the clock and the quote stream settings, and registers the market, macro pulse and bitcoin
 * functions on it. start() checks any real quote stream address, starts the loopback vendor
 * endpoints and hands their addresses to the environment. It then, on the backend's loop, fills
 * the tables slot and builds a Publisher whose timers write the tables in chunks, refresh them,
 * broadcast the price channels and publish metrics and news. stop() undoes this in order: slot,
 * publisher timers, then endpoints. Table writes run in one transaction per call, and realtime
 * changes go out only after it succeeds.
 */
#include "market/demo/demo_market.hpp"

#include "backend/backend.hpp"
#include "backend/realtime.hpp"
#include "base/log.hpp"
#include "market/calendar/trading_calendar.hpp"
#include "market/demo/detail/environment.hpp"
#include "market/demo/detail/vendor_endpoints.hpp"
#include "market/demo/functions/common.hpp"
#include "net/url.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <cmath>

namespace zv::market {

namespace json = boost::json;
using detail::iso_date;
using detail::iso_time;
using detail::round_price;
using detail::round_to;

namespace {

// Dividing epoch milliseconds by this gives the UTC day number: 86'400'000 ms is day 1,
// 1970-01-02.
constexpr std::int64_t ms_per_day = 86'400'000;

// The world's clock when DemoOptions::now is empty: milliseconds since the Unix epoch from the
// system clock.
TimeMs system_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The index funds that stand for the world's markets on the indexes channel.
bool is_world_fund(std::string_view s) {
    // Besides its asset class, each of these symbols also puts an instrument on the indexes
    // channel, through is_index_fund in broadcast_prices.
    return s == "EWU" || s == "EWG" || s == "EWQ" || s == "EWJ" || s == "EWH" || s == "FEZ" || s == "EWA";
}

// Instruments with rows in the market tables: everything but currency pairs.
bool listed(const Instrument& i) { return i.asset_class != AssetClass::forex; }

// NaN and infinities become null, so a non-finite field is stored or sent as absent instead of as
// a number.
backend::Value number(double v) { return std::isfinite(v) ? backend::Value(v) : backend::Value(nullptr); }

}  // namespace

Result<void> check_quote_stream_address(std::string_view url) {
    auto parsed = net::parse_url(url);
    if (!parsed) return fail("The quote stream address is not a URL: " + std::string(url));
    if (parsed->scheme == "wss") return {};
    const std::string& host = parsed->host;
    const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
    if (parsed->scheme == "ws" && loopback) return {};
    return fail("The quote stream address must start with wss:// (ws:// only on this machine): " + std::string(url));
}

namespace {

// Declared ahead so write_tables can pass the full range, and Publisher::write_next_chunk can pass
// 16-instrument windows.
Result<void> write_rows(backend::BackendContext& ctx, const World& world, TimeMs now, int history_days,
                        std::size_t from, std::size_t to);

}  // namespace

// The whole universe in one transaction, as used by the periodic refresh with history_days 2.
Result<void> DemoMarket::write_tables(backend::BackendContext& ctx, const World& world, TimeMs now, int history_days) {
    return write_rows(ctx, world, now, history_days, 0, world.instruments().size());
}

namespace {

// Writes the rows of the instruments at positions [from, to) of the universe.
Result<void> write_rows(backend::BackendContext& ctx, const World& world, TimeMs now, int history_days,
                        std::size_t from, std::size_t to) {
    // Step by step, in one transaction:
    //   1. each listed instrument's quote into stock_prices and its company record into company_data;
    //   2. its daily candles of the last `history_days` days into historical_prices;
    //   3. then tell realtime subscribers which quotes changed.
    const std::string stamp = iso_time(now);
    // Collected while the rows are written and published only after the transaction returns
    // success, so subscribers never hear of a row from a write that failed.
    std::vector<backend::TableChange> changes;
    // Any error returned from the lambda ends the write with that error, and the collected changes
    // are dropped unpublished.
    auto written = ctx.db.transaction([&]() -> Result<void> {
        // Each statement is prepared once per call and reused for every row through reset, bind
        // and run. The upsert on symbol makes each refresh overwrite an instrument's row instead
        // of adding one.
        auto price = ctx.db.prepare(
            "INSERT INTO stock_prices (symbol, price, change, change_percent, volume, market_cap, updated_at) VALUES "
            "(?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT (symbol) DO UPDATE SET price = excluded.price, change = excluded.change, change_percent = "
            "excluded.change_percent, "
            "volume = excluded.volume, market_cap = excluded.market_cap, updated_at = excluded.updated_at");
        if (!price) return price.error();
        auto company = ctx.db.prepare(
            "INSERT INTO company_data (symbol, name, description, sector, industry, market_cap, pe_ratio, "
            "dividend_yield, beta, "
            "fifty_two_week_high, fifty_two_week_low, exchange, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?) "
            "ON CONFLICT (symbol) DO UPDATE SET name = excluded.name, description = excluded.description, sector = "
            "excluded.sector, "
            "industry = excluded.industry, market_cap = excluded.market_cap, pe_ratio = excluded.pe_ratio, "
            "dividend_yield = excluded.dividend_yield, beta = excluded.beta, fifty_two_week_high = "
            "excluded.fifty_two_week_high, "
            "fifty_two_week_low = excluded.fifty_two_week_low, exchange = excluded.exchange, updated_at = "
            "excluded.updated_at");
        if (!company) return company.error();
        // Keyed on (symbol, date), so rewriting the recent days on each refresh updates the day in
        // progress in place.
        auto candle = ctx.db.prepare(
            "INSERT INTO historical_prices (symbol, date, open_price, high_price, low_price, close_price, volume, "
            "updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (symbol, date) DO UPDATE SET open_price = "
            "excluded.open_price, "
            "high_price = excluded.high_price, low_price = excluded.low_price, close_price = excluded.close_price, "
            "volume = excluded.volume, updated_at = excluded.updated_at");
        if (!candle) return candle.error();
        // The UTC day of `now`, minus history_days. For example, now at 2026-03-09 15:00 UTC with
        // history_days 2 gives 2026-03-07 as the first candle day.
        const auto first = date::sys_days{date::days{now / ms_per_day}} - date::days{history_days};
        // `to` is clamped to the universe size, so a last chunk window like [32, 48) over 40
        // instruments stops at 40, and a `from` past the end writes nothing.
        for (std::size_t i = from; i < std::min(to, world.instruments().size()); ++i) {
            const auto& ins = world.instruments()[i];
            // Currency pairs get no rows here, though broadcast_prices still sends them on
            // prices:forex.
            if (!listed(ins)) continue;
            const std::string symbol(ins.symbol);
            const Quote q = world.quote(ins, now);
            // Market cap is rounded to a whole number and stored as null when not positive. The
            // same value goes into both stock_prices and company_data.
            const backend::Value cap = q.market_cap > 0 ? number(std::round(q.market_cap)) : backend::Value(nullptr);
            // Reset before each bind, so the prepared statement can run again with the next
            // instrument's values.
            price->reset();
            price->bind(1, symbol)
                .bind(2, number(round_price(q.price)))
                .bind(3, number(round_price(q.change)))
                .bind(4, number(round_to(q.change_percent, 4)))
                .bind(5, number(q.volume))
                .bind(6, cap)
                .bind(7, stamp);
            if (auto r = price->run(); !r) return r.error();
            // The change record repeats the bound values with the same rounding, so subscribers
            // see what was stored. Its type is "UPDATE" even when the row was first inserted.
            changes.push_back({.table = "stock_prices",
                               .type = "UPDATE",
                               .record = {{"symbol", symbol},
                                          {"price", round_price(q.price)},
                                          {"change", round_price(q.change)},
                                          {"change_percent", round_to(q.change_percent, 4)},
                                          {"volume", q.volume},
                                          {"market_cap", q.market_cap > 0 ? json::value(std::round(q.market_cap))
                                                                          : json::value(nullptr)},
                                          {"updated_at", stamp}}});

            // A missing P/E ratio or dividend yield is stored as null. Both are rounded to two
            // decimals when present.
            const Company c = world.company(ins, now);
            company->reset();
            company->bind(1, symbol)
                .bind(2, std::string(ins.name))
                .bind(3, c.description)
                .bind(4, std::string(ins.sector))
                .bind(5, std::string(ins.industry))
                .bind(6, cap)
                .bind(7, c.pe_ratio ? number(round_to(*c.pe_ratio, 2)) : backend::Value(nullptr))
                .bind(8, c.dividend_yield ? number(round_to(*c.dividend_yield, 2)) : backend::Value(nullptr))
                .bind(9, number(c.beta))
                .bind(10, number(round_price(c.fifty_two_week_high)))
                .bind(11, number(round_price(c.fifty_two_week_low)))
                .bind(12, std::string(ins.exchange))
                .bind(13, stamp);
            if (auto r = company->run(); !r) return r.error();

            // Every daily candle from `first` through `now` is upserted, so the first write fills
            // history_days of history and refreshes touch only the last days.
            for (const auto& k : world.daily_candles(ins, first, now)) {
                candle->reset();
                candle->bind(1, symbol)
                    .bind(2, iso_date(k.day))
                    .bind(3, number(round_price(k.open)))
                    .bind(4, number(round_price(k.high)))
                    .bind(5, number(round_price(k.low)))
                    .bind(6, number(round_price(k.close)))
                    .bind(7, number(k.volume))
                    .bind(8, stamp);
                if (auto r = candle->run(); !r) return r.error();
            }
        }
        return {};
    });
    if (!written) return written.error();
    // Runs only after the transaction succeeded.
    for (const auto& change : changes) ctx.publish(change);
    return {};
}

}  // namespace

// Without a realtime service nothing is sent and 0 is returned.
std::size_t DemoMarket::broadcast_prices(backend::BackendContext& ctx, const World& world, TimeMs now) {
    const auto realtime = backend::find_realtime(ctx);
    if (!realtime) return 0;
    // Each channel carries compact records {s, p, c, cp, v, h, l, n} while its market trades:
    // US funds and stocks from the pre-market to the end of after-hours, currencies on weekdays.
    const bool equities_trade = session_at(Seconds{std::chrono::seconds{now / 1000}}) != Session::closed;
    // The weekday is taken in UTC, so prices:forex runs from Monday 00:00 UTC to Saturday 00:00
    // UTC.
    const date::weekday wd{date::sys_days{date::days{now / ms_per_day}}};
    const bool currencies_trade = wd != date::Saturday && wd != date::Sunday;
    const auto is_index_fund = [](const Instrument& i) {
        return i.symbol == "SPY" || i.symbol == "QQQ" || i.symbol == "DIA" || i.symbol == "IWM" || i.symbol == "VOO" ||
               i.symbol == "VTI" || is_world_fund(i.symbol);
    };
    // A channel's name, whether its market is open now, and which instruments it carries. An
    // instrument can be on several channels, for example an ETF matched by is_index_fund is on
    // both stocks and indexes.
    struct Channel {
        std::string_view name;
        bool open;
        std::function<bool(const Instrument&)> member;
    };
    const Channel channels[] = {
        {"prices:stocks", equities_trade,
         [](const Instrument& i) { return i.asset_class == AssetClass::stock || i.asset_class == AssetClass::etf; }},
        {"prices:indexes", equities_trade,
         [&](const Instrument& i) { return i.asset_class == AssetClass::index || is_index_fund(i); }},
        {"prices:commodities", equities_trade,
         [](const Instrument& i) { return i.asset_class == AssetClass::commodity; }},
        {"prices:forex", currencies_trade, [](const Instrument& i) { return i.asset_class == AssetClass::forex; }},
    };
    std::size_t sent = 0;
    // A closed channel sends nothing at all, not even an empty batch.
    for (const auto& ch : channels) {
        if (!ch.open) continue;
        json::array records;
        for (const auto& ins : world.instruments()) {
            if (!ch.member(ins)) continue;
            const Quote q = world.quote(ins, now);
            const bool fx = ins.asset_class == AssetClass::forex;
            // Currency pairs keep the precision of their tick size. Other instruments keep 2
            // decimals at or above 1, else 4: 123.456 becomes 123.46, while 0.56789 becomes
            // 0.5679.
            const int decimals = fx ? detail::decimals_of(ins.tick_size) : (q.price >= 1 ? 2 : 4);
            records.push_back(json::object{{"s", ins.symbol},
                                           {"p", round_to(q.price, decimals)},
                                           {"c", round_to(q.change, decimals)},
                                           {"cp", round_to(q.change_percent, 4)},
                                           {"v", q.volume},
                                           {"h", round_to(q.high, decimals)},
                                           {"l", round_to(q.low, decimals)},
                                           {"n", ins.name}});
        }
        // The volatility index rides along with the indexes.
        if (ch.name == "prices:indexes") {
            // ^VIX is not one of the world's instruments; its record has no "v" field. A zero
            // previous close gives a change percent of 0 instead of a division by zero.
            const detail::VixQuote v = detail::vix_quote(world, now);
            records.push_back(json::object{{"s", "^VIX"},
                                           {"p", round_to(v.price, 2)},
                                           {"c", round_to(v.price - v.previous_close, 2)},
                                           {"cp", v.previous_close > 0 ? round_to((v.price / v.previous_close - 1) * 100, 4)
                                                                       : 0.0},
                                           {"h", round_to(v.high, 2)},
                                           {"l", round_to(v.low, 2)},
                                           {"n", "CBOE Volatility Index"}});
        }
        // One message of type "b" per open channel, holding the records, the time in ms and the
        // demo source. `sent` adds up what broadcast reports.
        sent +=
            realtime->broadcast(ch.name, "b", json::object{{"d", std::move(records)}, {"t", now}, {"source", "demo"}});
    }
    return sent;
}

// The environment is shared with the registered functions and with every publisher timer, which
// keeps it alive as long as any of them holds it.
struct DemoMarket::Impl {
    backend::Backend& backend;
    DemoOptions options;
    std::shared_ptr<detail::Environment> env;
    std::unique_ptr<detail::VendorEndpoints> endpoints;
    // Timers on the backend's loop; made and destroyed there.
    struct Publisher {
        // The loop's context; valid while the publisher lives, since stop() destroys the publisher
        // on the loop before the backend stops.
        backend::BackendContext* ctx = nullptr;
        std::shared_ptr<detail::Environment> env;
        int history_days = 0;
        // The world time taken once at start, so every chunk of the first write describes the same
        // instant while the clock moves on.
        TimeMs history_time = 0;
        // Position of the first instrument of the next chunk.
        std::size_t next = 0;
        base::Timer first, tables, channels;
        base::Timer metrics, news;

        // The first full write goes in chunks of instruments, one per loop turn, so that
        // requests are served in between.
        void write_next_chunk() {
            // With 40 instruments the chunks are [0,16), [16,32) and [32,48) clamped to 40; after
            // the third, next is 48 and no more is scheduled.
            constexpr std::size_t chunk = 16;
            const std::size_t size = env->world.instruments().size();
            // Each chunk is its own transaction. A failed chunk is logged and the next one still
            // runs, so earlier chunks stay written.
            if (auto r = write_rows(*ctx, env->world, history_time, history_days, next, next + chunk); !r)
                log::warn("[Market] Writing market tables failed: {}", r.error().message);
            next += chunk;
            // The timer belongs to this object and dies with it, so `this` outlives it.
            if (next < size) first = ctx->clock.call_after(base::Millis(0), [this] { write_next_chunk(); });
        }
    };
    // Made on the loop in start() and reset there in stop(); while it is set, its timers run.
    std::shared_ptr<Publisher> publisher;
    /// The backend's tables for fetch-macro-data; set on its loop while the market runs.
    std::shared_ptr<detail::BackendSlot> tables = std::make_shared<detail::BackendSlot>();

    Impl(backend::Backend& b, DemoOptions o) : backend(b), options(std::move(o)) {}
};

DemoMarket::DemoMarket(backend::Backend& backend, DemoOptions options)
    : impl_(std::make_unique<Impl>(backend, std::move(options))) {
    auto& m = *impl_;
    // Set before the environment is built, which takes the clock from these options.
    if (!m.options.now) m.options.now = system_now;
    m.env = std::make_shared<detail::Environment>(World(m.options.seed), m.options.now, m.options.demo_key,
                                                  m.options.quote_stream);
    // Registered in the constructor, that is before backend.start(). The macro pulse and bitcoin
    // functions get the tables slot, whose context is set only later by start().
    detail::register_market_functions(backend.functions(), m.env);
    detail::register_macro_pulse_functions(backend.functions(), m.env, m.tables);
    detail::register_bitcoin_functions(backend.functions(), m.env, m.tables);
    // Everything this backend's market functions and tables hold is simulated.
    backend.functions().set_market_source("demo");
}

DemoMarket::~DemoMarket() { stop(); }

// Each part starts only if it is not already running, so a second call skips what is up. The quote
// stream address is checked first, so a bad one fails before anything starts.
Result<void> DemoMarket::start() {
    auto& m = *impl_;
    if (!m.options.quote_stream.url.empty())
        if (auto ok = check_quote_stream_address(m.options.quote_stream.url); !ok) return ok.error();
    if (m.options.start_endpoints && !m.endpoints) {
        // Kept in m.endpoints only after it started, so a failed start leaves none behind and a
        // later start() tries again.
        auto endpoints = std::make_unique<detail::VendorEndpoints>(m.env, m.options.bind);
        if (auto started = endpoints->start(); !started)
            return fail("The demo market's endpoints did not start: " + started.error().message);
        m.endpoints = std::move(endpoints);
        const auto a = m.endpoints->addresses();
        // The environment learns the demo stream and the endpoint addresses, which the registered
        // functions then hand out.
        m.env->set_demo_stream(a.quote_stream);
        m.env->set_demo_addresses(a);
        log::info("[Market] Demo market (seed {}): exchange {}, coin data {}, quote stream {}", m.options.seed,
                  a.exchange_rest, a.aggregator, a.quote_stream);
    }
    // The context is set on the loop and cleared again in stop().
    if (!m.tables->ctx) m.backend.run_on_loop([&](backend::BackendContext& ctx) { m.tables->ctx = &ctx; });
    if (m.options.start_publisher && !m.publisher) {
        // The timer lambdas below copy env, so each holds the environment, and keep the context by
        // reference.
        auto env = m.env;
        const int days = m.options.history_days;
        const auto refresh = m.options.table_refresh, period = m.options.channel_period;
        const auto metrics_period = m.options.metrics_period;
        m.backend.run_on_loop([&](backend::BackendContext& ctx) {
            auto p = std::make_shared<Impl::Publisher>();
            p->ctx = &ctx;
            p->env = env;
            p->history_days = days;
            p->history_time = env->now();
            // The context outlives these timers: they are destroyed in stop(), before the backend stops.
            // The timer is the publisher's own, so the publisher outlives it.
            p->first = ctx.clock.call_after(base::Millis(0), [raw = p.get()] { raw->write_next_chunk(); });
            // Bitcoin's weekly series since 2012 takes a while to make: made now, off the loop.
            detail::prepare_btc_macro_cycle(ctx, env);
            // Rewrites only the last two days of candles, then the macro pulse, headlines and
            // bitcoin tables. Each failure is logged and does not stop the steps after it.
            p->tables = ctx.clock.call_every(refresh, [&ctx, env] {
                if (auto r = write_tables(ctx, env->world, env->now(), 2); !r)
                    log::warn("[Market] Refreshing market tables failed: {}", r.error().message);
                // The macro pulse rows follow the series; a move is broadcast on "macro_updates".
                if (auto r = detail::write_macro_pulse(ctx, *env, env->now()); !r)
                    log::warn("[Market] Refreshing the macro pulse table failed: {}", r.error().message);
                if (auto r = detail::write_market_news(ctx, *env, env->now()); !r)
                    log::warn("[Market] Refreshing the market headlines failed: {}", r.error().message);
                // Bitcoin's history table and treasury values; a sentiment reading on "crypto:sentiment".
                if (auto r = detail::refresh_bitcoin_tables(ctx, *env, env->now()); !r)
                    log::warn("[Market] Refreshing the bitcoin tables failed: {}", r.error().message);
            });
            // Every channel_period (1 s by default). The message counts are dropped.
            p->channels =
                ctx.clock.call_every(period, [&ctx, env] {
                    (void)broadcast_prices(ctx, env->world, env->now());
                    (void)detail::broadcast_crypto_prices(ctx, *env, env->now());
                });
            // The stored headlines, then kept fresh with the tables; the sectors and hot stocks channels.
            p->news = ctx.clock.call_after(base::Millis(0), [&ctx, env] {
                if (auto r = detail::write_stock_news(ctx, *env, env->now()); !r)
                    log::warn("[Market] Writing stock news failed: {}", r.error().message);
            });
            p->metrics = ctx.clock.call_every(metrics_period, [&ctx, env] {
                (void)detail::publish_market_metrics(ctx, *env, env->now());
                if (auto r = detail::write_stock_news(ctx, *env, env->now()); !r)
                    log::warn("[Market] Writing stock news failed: {}", r.error().message);
            });
            // The crypto and bond funds' headlines beside the stocks', refreshed with the tables.
            if (auto r = detail::write_market_news(ctx, *env, env->now()); !r)
                log::warn("[Market] Writing the market headlines failed: {}", r.error().message);
            // Stored last, after every timer is set up.
            m.publisher = std::move(p);
        });
    }
    return {};
}

// The slot, then the publisher timers, then the endpoints. When the backend reports port 0, the
// first two are cleared directly on the calling thread instead of on its loop. Each part is
// cleared only if set, so repeated calls and the destructor's call are harmless.
void DemoMarket::stop() {
    auto& m = *impl_;
    if (m.tables->ctx) {
        if (m.backend.port() != 0)
            m.backend.run_on_loop([&](backend::BackendContext&) { m.tables->ctx = nullptr; });
        else
            m.tables->ctx = nullptr;
    }
    if (m.publisher) {
        // Timers belong to the backend's loop; end them there while it still runs.
        if (m.backend.port() != 0)
            m.backend.run_on_loop([&](backend::BackendContext&) { m.publisher.reset(); });
        else
            m.publisher.reset();
    }
    if (m.endpoints) {
        // The addresses are cleared before the endpoints stop, so the functions stop handing out
        // addresses that are going away.
        m.env->set_demo_addresses({});
        m.endpoints->stop();
        m.endpoints.reset();
    }
}

const World& DemoMarket::world() const { return impl_->env->world; }

void DemoMarket::drop_exchange_streams() {
    // Does nothing when the endpoints are not running.
    if (impl_->endpoints) impl_->endpoints->drop_exchange_streams();
}

DemoAddresses DemoMarket::addresses() const {
    // Empty addresses while the endpoints are not running.
    return impl_->endpoints ? impl_->endpoints->addresses() : DemoAddresses{};
}

}  // namespace zv::market
