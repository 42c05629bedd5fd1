// The demo market's world: one seeded model of prices for US stocks and ETFs, the major US
// indexes, the exchange's top crypto pairs, the major currency pairs and the commodity funds.
// Every number is computed from (seed, instrument, time), never from mutable state, so any
// instant can be reproduced and the same instrument has the same price in every view.
//
//   market::World world(7);
//   const auto* aapl = world.find("AAPL");
//   market::Quote q = world.quote(*aapl, now_ms);
//   auto candles = world.daily_candles(*aapl, first_day, now_ms);
#pragma once

#include <date/date.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::market {

/// Milliseconds since the Unix epoch.
using TimeMs = std::int64_t;

enum class AssetClass { stock, etf, index, crypto, forex, commodity };

/// When an instrument trades: NYSE sessions, around the clock every day, or around the clock
/// on weekdays (UTC).
enum class TradingCalendar { us_equity, every_day, weekdays };

struct Instrument {
    std::string_view symbol;  ///< "AAPL", "^GSPC", "BTCUSDT", "EURUSD"
    std::string_view name;
    std::string_view sector;  ///< stocks and sector funds; commodity group; empty otherwise
    std::string_view industry;
    std::string_view exchange;  ///< "NASDAQ", "NYSE", "NYSE Arca", "BINANCE", "FX"
    AssetClass asset_class = AssetClass::stock;
    double reference_price = 0;     ///< close on the model's anchor day
    double shares_outstanding = 0;  ///< stocks and funds; circulating supply for crypto
    double pe_ratio = 0;            ///< at the reference price; 0: none (losses)
    double dividend_yield = 0;      ///< percent at the reference price
    double beta = 1;                ///< loading on the market factor
    double sector_loading = 0;      ///< loading on its sector (or group) factor
    double idio_volatility = 0;     ///< annual volatility of its own noise
    double annual_drift = 0.07;
    double average_volume = 0;  ///< units per day
    double tick_size = 0.01;
    TradingCalendar calendar = TradingCalendar::us_equity;
    std::size_t index = 0;  ///< position in the universe
};

/// One daily bar. For the day in progress, close is the price so far and high/low the range so far.
struct Candle {
    date::sys_days day;
    double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

/// A quote at an instant: change against the previous trading day's close.
struct Quote {
    double price = 0;
    double change = 0;
    double change_percent = 0;
    double previous_close = 0;
    double open = 0, high = 0, low = 0;  ///< the current trading day so far
    double volume = 0;                   ///< the current trading day so far
    double market_cap = 0;               ///< 0 when the instrument has none
    TimeMs time = 0;
};

/// The exchange's rolling 24-hour window ending at an instant.
struct Rolling24h {
    double last = 0, open = 0, high = 0, low = 0;
    double volume = 0, quote_volume = 0;
    double change = 0, change_percent = 0, weighted_average = 0;
    TimeMs open_time = 0, close_time = 0;
    std::int64_t trade_count = 0;
};

struct BookLevel {
    double price = 0, quantity = 0;
};

/// Order book around the mid at an instant, best levels first.
struct OrderBook {
    std::vector<BookLevel> bids, asks;
    std::int64_t update_id = 0;
    TimeMs time = 0;
};

/// A forced liquidation order. `sell`: a long position closed.
struct Liquidation {
    bool sell = true;
    double price = 0, quantity = 0;
    TimeMs time = 0;
};

/// A stock's company record.
struct Company {
    std::string description;
    double market_cap = 0;
    std::optional<double> pe_ratio;
    std::optional<double> dividend_yield;
    double beta = 1;
    double fifty_two_week_high = 0, fifty_two_week_low = 0;
};

class World {
public:
    explicit World(std::uint64_t seed);

    [[nodiscard]] std::uint64_t seed() const { return seed_; }
    [[nodiscard]] std::span<const Instrument> instruments() const;
    /// By symbol, upper-case, exactly as listed ("BRK-B", "^GSPC", "BTCUSDT").
    [[nodiscard]] const Instrument* find(std::string_view symbol) const;
    /// The instrument a user's symbol names: exact, a crypto name or pair ("BTC", "BTCUSD",
    /// "btcusdt" -> BTCUSDT) or a class share with a dot ("BRK.B" -> BRK-B). Upper-cased first.
    [[nodiscard]] const Instrument* resolve(std::string_view symbol) const;

    /// True when `day` is one of the instrument's trading days.
    [[nodiscard]] bool trades_on(const Instrument& ins, date::sys_days day) const;
    /// The price at an instant: the intraday path on trading days, the extended sessions'
    /// small moves for stocks, the last close otherwise.
    [[nodiscard]] double price_at(const Instrument& ins, TimeMs t) const;
    [[nodiscard]] Quote quote(const Instrument& ins, TimeMs t) const;
    /// Daily bars of the instrument's trading days from `first` up to the day in progress at
    /// `now` (inclusive; that bar is partial), oldest first.
    [[nodiscard]] std::vector<Candle> daily_candles(const Instrument& ins, date::sys_days first, TimeMs now) const;
    /// Closes of the finished trading days from `first` to `last` (inclusive), oldest first:
    /// cheaper than candles when only closes matter.
    [[nodiscard]] std::vector<std::pair<date::sys_days, double>> closes(const Instrument& ins, date::sys_days first,
                                                                        date::sys_days last) const;
    [[nodiscard]] Rolling24h rolling_24h(const Instrument& ins, TimeMs t) const;
    /// `levels` levels a side around the price at `t` (the book changes every 100 ms).
    [[nodiscard]] OrderBook order_book(const Instrument& ins, TimeMs t, int levels) const;
    /// The liquidation printed during the second starting at `second_start`, if any.
    [[nodiscard]] std::optional<Liquidation> liquidation_in_second(const Instrument& ins, TimeMs second_start) const;
    [[nodiscard]] Company company(const Instrument& ins, TimeMs t) const;

    /// The trading day (of the instrument's calendar) that `t` belongs to, and the one before.
    [[nodiscard]] date::sys_days current_day(const Instrument& ins, TimeMs t) const;
    [[nodiscard]] date::sys_days previous_day(const Instrument& ins, date::sys_days day) const;
    /// Close of a trading day (of a finished day, or the day's final close for the day in progress).
    [[nodiscard]] double close_of(const Instrument& ins, date::sys_days day) const;

    /// The market's volatility regime multiplier on a day (about 0.75 calm, 1 normal, 1.9 stressed).
    [[nodiscard]] double regime(date::sys_days day) const;
    /// A deterministic uniform number in [0, 1) for any purpose named by `tag` and two keys.
    [[nodiscard]] double uniform(std::string_view tag, std::int64_t a, std::int64_t b = 0) const;
    /// The same, standard normal.
    [[nodiscard]] double normal(std::string_view tag, std::int64_t a, std::int64_t b = 0) const;

private:
    struct DayPath;
    struct CycleShape;
    struct DayReturns;
    [[nodiscard]] double log_close(const Instrument& ins, date::sys_days day) const;
    /// The day's return, from this thread's memo of the instrument's returns when `day` trades.
    [[nodiscard]] double day_return(const Instrument& ins, std::int64_t day) const;
    [[nodiscard]] double compute_day_return(const Instrument& ins, std::int64_t day) const;
    /// This thread's memo of the instrument's returns, covering days `from` to `to`.
    [[nodiscard]] const DayReturns& returns(const Instrument& ins, std::int64_t from, std::int64_t to) const;
    [[nodiscard]] double walk_return(const Instrument& ins, std::int64_t day) const;
    [[nodiscard]] double gap_of(const Instrument& ins, std::int64_t day) const;
    [[nodiscard]] double day_volume(const Instrument& ins, std::int64_t day) const;
    [[nodiscard]] const DayPath& path(const Instrument& ins, std::int64_t day) const;
    [[nodiscard]] double volume_fraction(const Instrument& ins, double elapsed) const;

    std::uint64_t seed_;
    /// Bitcoin's long history (see CycleShape); null when the universe has no BTCUSDT.
    std::shared_ptr<const CycleShape> cycle_;
};

}  // namespace zv::market
