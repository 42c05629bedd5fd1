// What the demo market's parts share: the world, its clock, and the quote stream settings.
// Inside the demo component only.
#pragma once

#include "market/demo/demo_market.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zv::backend {
class FunctionRegistry;
}

namespace zv::market::detail {

struct Environment {
    Environment(World w, std::function<TimeMs()> clock, std::string key, QuoteStreamSource stream)
        : world(std::move(w)), now(std::move(clock)), demo_key(std::move(key)), quote_stream(std::move(stream)) {}

    World world;
    std::function<TimeMs()> now;
    std::string demo_key;
    QuoteStreamSource quote_stream;

    /// The demo quote stream's address, known once its server listens.
    void set_demo_stream(std::string url) {
        std::lock_guard lock(mutex_);
        demo_stream_ = std::move(url);
    }
    [[nodiscard]] std::string demo_stream() const {
        std::lock_guard lock(mutex_);
        return demo_stream_;
    }
    /// The demo endpoints' addresses, known once they listen.
    void set_demo_addresses(DemoAddresses a) {
        std::lock_guard lock(mutex_);
        demo_addresses_ = std::move(a);
    }
    [[nodiscard]] DemoAddresses demo_addresses() const {
        std::lock_guard lock(mutex_);
        return demo_addresses_;
    }

    /// The instrument's daily candles from `first` as the world makes them, with the finished
    /// days kept: a symbol's years of history are made once, not on every call; a day that has
    /// finished since is added to them, and the day in progress is made anew. Thread-safe.
    [[nodiscard]] std::vector<Candle> daily_candles(const Instrument& ins, date::sys_days first, TimeMs now) const;

private:
    struct FinishedCandles {
        date::sys_days today;         ///< the day in progress when they were made (or last extended)
        std::vector<Candle> candles;  ///< the days before it, oldest first
    };
    /// Instruments times history lengths asked for; past this the kept candles are dropped.
    static constexpr std::size_t max_kept_histories = 1024;

    mutable std::mutex mutex_;
    std::string demo_stream_;
    DemoAddresses demo_addresses_;
    mutable std::mutex candles_mutex_;
    mutable std::map<std::pair<std::string, date::sys_days>, FinishedCandles> finished_candles_;
};

/// Registers every market function on `registry`, one subsystem at a time (see
/// functions/common.hpp); handlers hold `env`.
void register_market_functions(backend::FunctionRegistry& registry, std::shared_ptr<const Environment> env);

/// Rounds to a number of decimals that suits the price (2 from 1 up, more below).
[[nodiscard]] double round_price(double price);
[[nodiscard]] double round_to(double value, int decimals);
/// Decimals of a tick size (0.01 -> 2).
[[nodiscard]] int decimals_of(double tick);
/// ISO date "2026-03-09" and ISO time "2026-03-09T14:30:00.000Z".
[[nodiscard]] std::string iso_date(date::sys_days day);
[[nodiscard]] std::string iso_time(TimeMs t);
/// The instrument a user's symbol names: exact, or a crypto alias ("BTC", "BTCUSD" -> BTCUSDT),
/// or a class-share spelling ("BRK.B" -> BRK-B). Symbols are upper-cased first.
[[nodiscard]] const Instrument* resolve_symbol(const World& world, std::string_view symbol);

}  // namespace zv::market::detail
