/*
 * Implements the stock source that reads the backend's stored tables, plus the parsers that turn
 * their JSON rows into quotes, company records and candles. StoredStockSource keeps one StockData
 * snapshot and starts up to three queries (quote, company, candles). Each query callback
 * decrements pending_ and calls finish_part, which fits sample candles to a stored price, clears
 * loading once nothing is pending, and notifies listeners. Live ticks from the "prices:stocks"
 * channel patch only the quote. Every asynchronous callback checks a weak_ptr to alive_ first, so
 * replies arriving after the source is destroyed are dropped.
 */
#include "pages/equities/stock_data.hpp"

#include "app/backend_client.hpp"
#include "app/context.hpp"
#include "app/data/broadcast_market.hpp"
#include "app/data/data_services.hpp"
#include "app/frame/header_status.hpp"
#include "app/frame/prefetch.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/random.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace zv::pages::equities {

namespace json = boost::json;

namespace {

// Accepts JSON doubles and signed or unsigned integers; a string such as "12.5", a bool, a null, a
// missing key or a non-finite number all give nullopt, so callers can fall back with value_or.
std::optional<double> number_field(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    if (!v) return std::nullopt;
    double d = 0;
    if (v->is_double())
        d = v->as_double();
    else if (v->is_int64())
        d = static_cast<double>(v->as_int64());
    else if (v->is_uint64())
        d = static_cast<double>(v->as_uint64());
    else
        return std::nullopt;
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// An absent key and a non-string value both read as an empty string, which callers treat the same
// as "not given".
std::string text_field(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Needs "YYYY-MM-DD" in the first ten characters; anything after them, such as a time part, is
// ignored. A non-digit makes num return -1, which the range check rejects, and ymd.ok() rejects
// impossible days such as month 13 or the 31st of a 30-day month.
std::optional<std::chrono::sys_days> parse_day(std::string_view s) {
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    auto num = [&](std::size_t pos, std::size_t len) -> int {
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    const int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (y < 0 || m < 1 || d < 1) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                          std::chrono::day(static_cast<unsigned>(d))};
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days(ymd);
}

// Query results normally arrive as an array, even with limit(1), so the first element is used; an
// empty array or a first element that is not an object gives nullptr.
const json::object* first_row(const json::value& v) {
    if (v.is_object()) return &v.as_object();
    if (v.is_array() && !v.as_array().empty() && v.as_array().front().is_object())
        return &v.as_array().front().as_object();
    return nullptr;
}

// Source over the stored tables for one symbol. It is owned by the page through a unique_ptr, and
// its callbacks capture this guarded by alive_.
class StoredStockSource final : public StockDataSource {
public:
    // loading starts true and stays true until the first round of reads has finished. Demo is
    // assumed when there is no header status or the market source is the demo market.
    StoredStockSource(app::AppContext& app, std::string symbol) : app_(app) {
        data_.symbol = std::move(symbol);
        data_.loading = true;
        data_.demo = !app.header_status || app.header_status->market_source() == app::MarketSource::demo;
    }

    // Stops the channel before the members go away; alive_ is destroyed with the object, so any
    // callback still queued sees an expired weak_ptr.
    ~StoredStockSource() override {
        if (prices_) prices_->stop();
    }

    const StockData& snapshot() const override { return data_; }

    /// Live prices from the backend's "prices:stocks" channel for this symbol.
    void listen() {
        // Without data services or a realtime connection the quote only changes on refresh.
        if (!app_.data || !app_.data->realtime()) return;
        prices_ = app::BroadcastMarket::create(
            *app_.data, {.channel = "prices:stocks",
                         .symbols = {data_.symbol},
                         .on_price = [this, alive = std::weak_ptr<int>(alive_)](const app::PriceUpdate& u) {
                             // The lock is taken only to test liveness; a tick for a destroyed
                             // source is dropped.
                             if (alive.lock()) take(u);
                         }});
        prices_->start();
    }

    app::Subscription on_change(std::function<void()> fn) override { return listeners_.add(std::move(fn)); }

    // The quote is read on every call, while company and candles are read on the first call and on
    // forced calls. For example, refresh(false) after the first load re-reads only stock_prices.
    void refresh(bool force) override {
        read_quote();
        if (force || !read_full_once_) {
            read_full_once_ = true;
            read_company();
            read_candles();
        }
    }

private:
    // Wraps a backend callback so it runs only while this source is alive; mutable lets the stored
    // callable be invoked as non-const.
    template <class F>
    auto guarded(F fn) {
        return [alive = std::weak_ptr<int>(alive_), fn = std::move(fn)](auto&&... args) mutable {
            if (alive.lock()) fn(std::forward<decltype(args)>(args)...);
        };
    }

    // Starting from the existing quote keeps market_cap and the last known volume. Non-finite
    // change fields become 0, and a volume of 0 or below keeps the previous one.
    void take(const app::PriceUpdate& u) {
        if (u.symbol != data_.symbol || !std::isfinite(u.price) || u.price <= 0) return;
        StockQuote q = data_.quote.value_or(StockQuote{});
        q.price = u.price;
        q.change = std::isfinite(u.change) ? u.change : 0;
        q.change_percent = std::isfinite(u.changePercent) ? u.changePercent : 0;
        if (std::isfinite(u.volume) && u.volume > 0) q.volume = u.volume;
        q.updated_at = u.timestamp;
        q.is_live = true;
        data_.quote = q;
        data_.is_live = true;
        data_.is_cached = false;
        notify();
    }

    void read_quote() {
        // With no backend, finish_part still runs so loading can clear and listeners hear of it.
        if (!app_.backend) return finish_part();
        ++pending_;
        app_.backend->from("stock_prices")
            .eq("symbol", data_.symbol)
            .limit(1)
            .get(guarded([this](Result<app::QueryResult> r) {
                // On error the previous quote stays and only a warning is logged; finish_part runs
                // either way so pending_ reaches zero.
                --pending_;
                if (!r) {
                    log::warn("[FinancialData] Error loading cached data: {}", r.error().message);
                } else if (const json::object* row = first_row(r->data)) {
                    data_.quote = quote_from_row(*row, app_.clock.now_ms());
                    // quote_stored_ lets fit_sample_to_quote tell a stored price from one derived
                    // from sample candles. A stale stored quote counts as cached rather than live.
                    quote_stored_ = data_.quote.has_value();
                    if (data_.quote) {
                        data_.is_live = data_.quote->is_live;
                        data_.is_cached = !data_.is_live;
                    }
                }
                finish_part();
            }));
    }

    void read_company() {
        // Without a backend this returns without touching pending_ or notifying.
        if (!app_.backend) return;
        ++pending_;
        app_.backend->from("company_data")
            .eq("symbol", data_.symbol)
            .limit(1)
            .get(guarded([this](Result<app::QueryResult> r) {
                --pending_;
                if (!r)
                    log::warn("[FinancialData] Error loading cached data: {}", r.error().message);
                else if (const json::object* row = first_row(r->data))
                    data_.company = company_from_row(*row);
                finish_part();
            }));
    }

    void read_candles() {
        if (!app_.backend) return use_candles({});
        // Ordered by date descending with limit 90, so the newest 90 rows are read;
        // candles_from_rows re-sorts them ascending.
        ++pending_;
        app_.backend->from("historical_prices")
            .eq("symbol", data_.symbol)
            .order("date", false)
            .limit(90)
            .get(guarded([this](Result<app::QueryResult> r) {
                --pending_;
                std::vector<analytics::Candle> candles;
                if (!r)
                    log::warn("[FinancialData] Error loading cached data: {}", r.error().message);
                else
                    candles = candles_from_rows(r->data);
                // An error and an empty result both pass an empty vector, which use_candles
                // replaces with sample candles.
                use_candles(std::move(candles));
                finish_part();
            }));
    }

    void use_candles(std::vector<analytics::Candle> candles) {
        // Sample candles end today by the app clock and mark the data as demo. fitted_ is reset so
        // a later stored quote can rescale them.
        if (candles.empty()) {
            // Nothing stored for this symbol: sample figures, which are demo data.
            const auto today = std::chrono::floor<std::chrono::days>(app_.clock.now());
            candles = sample_candles(data_.symbol, std::chrono::sys_days(today.time_since_epoch()));
            data_.demo = true;
            sample_ = true;
            fitted_ = false;
        } else {
            sample_ = false;
        }
        data_.candles = std::move(candles);
        // The version is bumped on every call, including sample candles, so readers rebuild the
        // chart after each load.
        ++data_.candles_version;
        if (!data_.quote && !data_.candles.empty()) {
            // A price to show beside sample candles: the last close against the one before.
            const auto& c = data_.candles;
            // Worked case: the last two closes are 100 then 102, giving price 102, change 2 and
            // change_percent 2; with a single candle prev equals price and the change is 0.
            StockQuote q;
            q.price = c.back().close_price;
            const double prev = c.size() > 1 ? c[c.size() - 2].close_price : q.price;
            q.change = q.price - prev;
            q.change_percent = prev != 0 ? q.change / prev * 100 : 0;
            q.volume = c.back().volume;
            data_.quote = q;
        }
    }

    // Sample candles end at the stored price, so the chart and the panels read one market.
    void fit_sample_to_quote() {
        // Runs only for unfitted sample candles when a quote read from stock_prices exists.
        if (!sample_ || fitted_ || !data_.quote || data_.candles.empty() || !quote_stored_) return;
        fitted_ = true;  // once: later prices are live ticks against these candles
        const double last = data_.candles.back().close_price;
        const double price = data_.quote->price;
        if (!(last > 0) || !(price > 0) || std::abs(price - last) < 1e-9) return;
        // Every OHLC value is scaled by one factor, so the shape is kept and volumes are
        // untouched. For example, last close 200 and stored price 150 give k 0.75, turning an open
        // of 180 into 135.
        const double k = price / last;
        for (auto& c : data_.candles) c.open_price *= k, c.high_price *= k, c.low_price *= k, c.close_price *= k;
        ++data_.candles_version;
    }

    void finish_part() {
        // Called after each read, so the fit happens whichever of the quote and candle replies
        // arrives last.
        fit_sample_to_quote();
        // Clears loading only when the last outstanding read has replied.
        if (pending_ == 0) data_.loading = false;
        notify();
    }

    void notify() { listeners_.notify(); }

    app::AppContext& app_;
    StockData data_;
    app::Listeners<> listeners_;
    // Count of backend reads started and not yet answered.
    int pending_ = 0;
    bool read_full_once_ = false;
    bool sample_ = false;  // the candles are sample figures
    bool fitted_ = false;
    bool quote_stored_ = false;  // the quote came from stock_prices (not from the sample)
    std::shared_ptr<app::BroadcastMarket> prices_;
    // Liveness token: callbacks hold weak copies, and its int value is never read.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

// A non-array input gives no candles. Rows that are not objects or lack a parseable date or any
// finite OHLC value are skipped, and volume defaults to 0.
std::vector<analytics::Candle> candles_from_rows(const json::value& rows) {
    std::vector<analytics::Candle> out;
    if (!rows.is_array()) return out;
    for (const json::value& v : rows.as_array()) {
        if (!v.is_object()) continue;
        const json::object& o = v.as_object();
        const auto day = parse_day(text_field(o, "date"));
        const auto open = number_field(o, "open_price"), high = number_field(o, "high_price"),
                   low = number_field(o, "low_price"), close = number_field(o, "close_price");
        if (!day || !open || !high || !low || !close) continue;
        out.push_back({.date = *day,
                       .open_price = *open,
                       .high_price = *high,
                       .low_price = *low,
                       .close_price = *close,
                       .volume = number_field(o, "volume").value_or(0)});
    }
    // stable_sort keeps rows with the same date in their incoming order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    return out;
}

// Accepts a single object or an array whose first element is an object. Without a numeric price
// there is no quote.
std::optional<StockQuote> quote_from_row(const json::value& row, std::int64_t now_ms) {
    const json::object* o = first_row(row);
    if (!o) return std::nullopt;
    const auto price = number_field(*o, "price");
    if (!price) return std::nullopt;
    StockQuote q;
    q.price = *price;
    q.change = number_field(*o, "change").value_or(0);
    q.change_percent = number_field(*o, "change_percent").value_or(0);
    q.volume = number_field(*o, "volume").value_or(0);
    q.market_cap = number_field(*o, "market_cap");
    q.updated_at = text_field(*o, "updated_at");
    const auto at = app::parse_iso_time_ms(q.updated_at);
    // An updated_at that cannot be parsed is never live. Example: now_ms minus the parsed time
    // equal to 299,999 is live, while 300,000 is not.
    q.is_live = at && now_ms - *at < 300'000;
    return q;
}

// Every field is optional: missing text becomes empty, and missing or non-numeric numbers become
// nullopt.
std::optional<CompanyRecord> company_from_row(const json::value& row) {
    const json::object* o = first_row(row);
    if (!o) return std::nullopt;
    CompanyRecord c;
    c.name = text_field(*o, "name");
    c.description = text_field(*o, "description");
    c.sector = text_field(*o, "sector");
    c.industry = text_field(*o, "industry");
    c.market_cap = number_field(*o, "market_cap");
    c.pe_ratio = number_field(*o, "pe_ratio");
    c.dividend_yield = number_field(*o, "dividend_yield");
    c.beta = number_field(*o, "beta");
    c.fifty_two_week_high = number_field(*o, "fifty_two_week_high");
    c.fifty_two_week_low = number_field(*o, "fifty_two_week_low");
    c.exchange = text_field(*o, "exchange");
    return c;
}

std::vector<analytics::Candle> sample_candles(const std::string& symbol, std::chrono::sys_days last_day, int days) {
    // The seed folds each byte of the symbol into a 64-bit value by xor and multiply, so one
    // symbol always yields the same walk.
    std::uint64_t seed = 1469598103934665603ull;
    for (char ch : symbol) seed = (seed ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
    base::SeededRandom rng(seed);
    std::vector<analytics::Candle> out;
    out.reserve(static_cast<std::size_t>(std::max(days, 0)));
    // For a draw u, each close is open*(1+(u-0.48)*0.04); u = 0.5 gives +0.08%, and the close is
    // floored at 1.0.
    double close = 50 + rng.uniform() * 250;
    // i counts down so dates run from last_day-(days-1) up to last_day, ascending. A days value of
    // 0 or below gives an empty vector.
    for (int i = days - 1; i >= 0; --i) {
        const double open = close;
        close = std::max(1.0, open * (1 + (rng.uniform() - 0.48) * 0.04));
        const double high = std::max(open, close) * (1 + rng.uniform() * 0.01);
        const double low = std::min(open, close) * (1 - rng.uniform() * 0.01);
        const double volume = std::round(5e6 + rng.uniform() * 2e7);
        out.push_back({.date = last_day - std::chrono::days(i),
                       .open_price = open,
                       .high_price = high,
                       .low_price = low,
                       .close_price = close,
                       .volume = volume});
    }
    return out;
}

// refresh(true) sets read_full_once_ and starts all three reads before listen attaches the live
// channel. Replies arrive later through on_change.
std::unique_ptr<StockDataSource> make_stored_stock_source(app::AppContext& app, const std::string& symbol) {
    auto source = std::make_unique<StoredStockSource>(app, symbol);
    source->refresh(true);
    source->listen();
    return source;
}

}  // namespace zv::pages::equities
