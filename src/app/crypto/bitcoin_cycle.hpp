// The weekly bitcoin prices of the 4-year cycle card, from the first source that has them:
// the backend's cache row "btc_macro_cycle:weekly_v2" while it is fresh, the backend function
// fetch-btc-macro-cycle, the daily table btc_price_history grouped into UTC weeks (more than
// 100 days), and last the exchange's weekly klines of BTCUSDT since 2017-08-01, page by page.
// Whatever answers is enriched with the 50-week mean and the cycle's events.
//
//   auto cycle = use_macro_cycle(view, {.exchange_rest = [&] { return base; }}, [&] { view.refresh("crypto-cycle"); });
//   for (const auto& w : cycle->state().rows) ...;   // empty while loading or when all failed
#pragma once

#include "analytics/crypto/bitcoin.hpp"
#include "base/result.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::net {
class EventLoop;
class HttpClient;
}  // namespace zv::net

namespace zv::app {

class DataServices;
class View;

enum class CycleSource {
    none,      ///< nothing answered (yet)
    cache,     ///< the backend's cache row, or a function answer that says it came from its cache
    fresh,     ///< the backend function's fresh answer
    fallback,  ///< built here from the daily table or the exchange's klines
};

struct MacroCycleState {
    std::vector<analytics::crypto::WeeklyRow> rows;
    CycleSource source = CycleSource::none;
    std::optional<std::int64_t> updated_ms;  ///< "Updated": the cache row's time, else when it arrived
    bool loading = true;
    bool marked_demo = false;  ///< an answer said it is the demo market's
};

struct MacroCycleOptions {
    /// The exchange's REST base ("https://api.binance.com"), asked when the klines are needed
    /// (the page may learn it after the card starts); empty: none.
    std::function<std::string()> exchange_rest;
};

/// Weekly rows of a JSON list ({date, timestamp, open, high, low, close, ma50}); rows whose
/// date and time cannot be read, or without a close, are left out; sorted by time.
[[nodiscard]] std::vector<analytics::crypto::WeeklyRow> weekly_rows_from_json(const boost::json::value& list);
/// Daily prices of btc_price_history rows ({date, price}); unreadable rows are left out. The
/// day is the row's date in UTC.
[[nodiscard]] std::vector<analytics::crypto::DailyPrice> daily_prices_from_json(const boost::json::value& rows);

/// The exchange's weekly klines of BTCUSDT from `start_ms`, following each page's last close
/// time + 1 until an empty page, a page past `now_ms`, or a page that does not move the start
/// on. A failed page fails the whole ("Failed to fetch from Binance").
void fetch_weekly_klines(net::HttpClient& http, std::string base_url, std::int64_t start_ms, std::int64_t now_ms,
                         std::function<void(Result<std::vector<analytics::crypto::WeeklyRow>>)> done);

class MacroCycleLoader : public std::enable_shared_from_this<MacroCycleLoader> {
public:
    [[nodiscard]] static std::shared_ptr<MacroCycleLoader> create(DataServices& data, MacroCycleOptions options,
                                                                  std::function<void()> on_change);
    ~MacroCycleLoader();
    MacroCycleLoader(const MacroCycleLoader&) = delete;
    MacroCycleLoader& operator=(const MacroCycleLoader&) = delete;

    /// Loads once.
    void start();
    /// Drops answers still on their way.
    void stop();

    [[nodiscard]] const MacroCycleState& state() const { return state_; }

private:
    MacroCycleLoader(DataServices& data, MacroCycleOptions options, std::function<void()> on_change);
    void read_cache();
    void call_function();
    void read_price_history();
    void fetch_exchange();
    void settle(std::vector<analytics::crypto::WeeklyRow> rows, CycleSource source, std::int64_t updated_ms);
    void give_up();
    [[nodiscard]] bool current(std::uint64_t generation) const { return generation == generation_; }

    DataServices& data_;
    MacroCycleOptions options_;
    std::function<void()> on_change_;
    MacroCycleState state_;
    std::unique_ptr<net::HttpClient> http_;
    std::uint64_t generation_ = 0;
};

[[nodiscard]] std::shared_ptr<MacroCycleLoader> use_macro_cycle(View& view, MacroCycleOptions options,
                                                                std::function<void()> on_change);

}  // namespace zv::app
