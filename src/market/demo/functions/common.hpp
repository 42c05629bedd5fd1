// What the demo market's backend functions share: one file per subsystem registers its own
// functions (equities.cpp, crypto.cpp, macro.cpp, disclosures.cpp), and register_market_functions
// calls each. A new subsystem adds its file, its register_ entry point here and its line in
// common.cpp. Inside the demo component only. Every answer carries "source": "demo".
#pragma once

#include "backend/service.hpp"
#include "base/result.hpp"
#include "market/demo/detail/environment.hpp"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zv::market::detail {

namespace json = boost::json;
using backend::FunctionCall;
using backend::FunctionResponse;
using Reply = backend::FunctionRegistry::Reply;
using EnvironmentRef = std::shared_ptr<const Environment>;

inline constexpr std::string_view demo_source = "demo";
inline constexpr std::int64_t ms_per_day = 86'400'000;

/// api-financial-data, fetch-stock-news, get-fmp-config.
void register_equities_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env);
/// fetch-btc-news.
void register_crypto_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env);
/// api-crypto-pairs, get-exchange-config (crypto_market.cpp).
void register_crypto_market_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env);
/// One "price-update" round on the server-only "crypto-prices" channel as of `now`; returns
/// the messages queued. On the backend's loop.
std::size_t broadcast_crypto_prices(backend::BackendContext& ctx, const Environment& env, TimeMs now);
/// get-macro-data and the fetch-fred-*, fetch-fmp-breadth and fetch-market-psychology panels.
void register_macro_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env);
/// Where the demo's server-side writers reach the backend's tables: set on the backend's loop
/// once the backend runs (and cleared before it stops); handlers read it on that loop.
struct BackendSlot {
    backend::BackendContext* ctx = nullptr;
};
/// fetch-macro-data (refreshes `macro_pulse_data` through `slot`) and fetch-economic-calendar.
void register_macro_pulse_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env,
                                    std::shared_ptr<BackendSlot> slot);
/// Writes the macro pulse rows as of `now` and, when the pulse's gauges or score moved since
/// the rows stored before, broadcasts "macro_updated" on "macro_updates". Returns the number
/// of rows written. On the backend's loop.
[[nodiscard]] Result<std::size_t> write_macro_pulse(backend::BackendContext& ctx, const Environment& env, TimeMs now);

/// fetch-btc-liquidations, fetch-btc-macro-cycle, fetch-btc-sentiment, populate-btc-ohlcv and
/// get-btc-dashboard-data (bitcoin.cpp); the table-backed ones answer 503 until `slot` is set.
void register_bitcoin_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env,
                                std::shared_ptr<BackendSlot> slot);
/// Upserts the last `days` (at most the table's window of 730) daily candles of BTCUSDT as of
/// `now` into `btc_price_history` and drops rows older than the window. Returns the rows written.
[[nodiscard]] Result<std::size_t> write_btc_price_history(backend::BackendContext& ctx, const Environment& env,
                                                          TimeMs now, int days);
/// A new Fear & Greed reading as of `now`: kept in `api_cache` and broadcast as
/// "btc_sentiment_update" on "crypto:sentiment". Returns the value. On the backend's loop.
[[nodiscard]] Result<int> publish_btc_sentiment(backend::BackendContext& ctx, const Environment& env, TimeMs now);
/// Makes the weekly bitcoin series of fetch-btc-macro-cycle off the loop and keeps it in
/// `api_cache`, unless a fresh one is kept, so that the first call answers from there. On the
/// backend's loop; the context must outlive the work.
void prepare_btc_macro_cycle(backend::BackendContext& ctx, const EnvironmentRef& env);
/// The demo timer's round: the history table (filled whole when short, else its last two
/// days), the treasuries' values at the current price, and a sentiment reading.
[[nodiscard]] Result<void> refresh_bitcoin_tables(backend::BackendContext& ctx, const Environment& env, TimeMs now);

/// fetch-global-insider-trades, get-congress-trades.
void register_disclosure_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env);
/// watchlist-news-pulse, watchlist-sector-heat.
void register_watchlist_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env);
/// fetch-pc-ratio-trend, fetch-oi-heatmap, fetch-vol-surface, fetch-gamma-exposure.
void register_options_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env);

/// get-index-data (the index board, shared for a second) and fetch-cross-market-data.
void register_index_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env);
/// The VIX at an instant: its level, the previous session's close and the day's range.
struct VixQuote {
    double price = 0, previous_close = 0, high = 0, low = 0;
};
[[nodiscard]] VixQuote vix_quote(const World& world, TimeMs now);
/// Adds the recent headlines of the crypto assets and the bond and dollar funds (two each) to
/// `stock_news`, beside the stocks'; returns the rows added. On the backend's loop.
[[nodiscard]] Result<std::size_t> write_market_news(backend::BackendContext& ctx, const Environment& env, TimeMs now);

/// get-hot-stocks-fmp, fetch-sector-metrics, fetch-high-impact-news, fetch-pre-market-data
/// (market_overview.cpp); repeated calls share one answer per moment ("fromCache").
void register_market_overview_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env);
/// Publishes the day's hot stocks ("hot_stocks_update" on "market_metrics:hot_stocks") and
/// sectors ("sector_update" on "market_metrics:sectors") as of `now`. Returns the messages
/// queued. On the backend's loop.
std::size_t publish_market_metrics(backend::BackendContext& ctx, const Environment& env, TimeMs now);
/// Stores the stocks' headlines of the last two days in `stock_news` (new ones only) and drops
/// rows older than a week. Returns the rows added. On the backend's loop.
[[nodiscard]] Result<std::size_t> write_stock_news(backend::BackendContext& ctx, const Environment& env, TimeMs now);

/// The UTC day a time falls on.
[[nodiscard]] date::sys_days utc_day(TimeMs t);

/// The moment one answer is made for: the time, its UTC day, and its ISO stamp.
struct Clock {
    TimeMs now;
    date::sys_days today;
    std::string stamp;
};
[[nodiscard]] Clock clock_of(const Environment& env);

/// A whole number from the call's body field `key`: a JSON number truncated toward zero and
/// held within [lo, hi]; `fallback` (also held there) when the field is missing or no number.
[[nodiscard]] std::int64_t integer_field(const json::value& body, std::string_view key, std::int64_t fallback,
                                         std::int64_t lo, std::int64_t hi);

/// The VIX during the session: the day's level moving against the broad market (macro.cpp).
[[nodiscard]] double intraday_vix_level(const World& world, const Clock& c);

/// The economic calendar answer as of `c`: the demo schedule's upcoming events (calendar.cpp).
[[nodiscard]] json::object economic_calendar(const Environment& env, const Clock& c);

}  // namespace zv::market::detail
