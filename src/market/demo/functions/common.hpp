// What the demo market's backend functions share: one file per subsystem registers its own
// functions (equities.cpp, crypto.cpp, macro.cpp, disclosures.cpp), and register_market_functions
// calls each. A new subsystem adds its file, its register_ entry point here and its line in
// common.cpp. Inside the demo component only. Every answer carries "source": "demo".
#pragma once

#include "backend/service.hpp"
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
/// get-macro-data and the fetch-fred-*, fetch-fmp-breadth and fetch-market-psychology panels.
void register_macro_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env);
/// fetch-global-insider-trades, get-congress-trades.
void register_disclosure_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env);
/// watchlist-news-pulse, watchlist-sector-heat.
void register_watchlist_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env);
/// fetch-pc-ratio-trend, fetch-oi-heatmap, fetch-vol-surface, fetch-gamma-exposure.
void register_options_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env);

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

}  // namespace zv::market::detail
