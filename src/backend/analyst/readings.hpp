// Market readings the built-in analyst (and a model) works from, taken from the demo
// market's world: the same prices the pages show, turned into the figures a trader reads
// first (trend against the moving averages, momentum, range, volatility).
//
//   auto r = read_instrument(world, "BTC", now);       // BTC resolves to BTCUSDT
//   if (r) text += fmt::format("RSI {:.0f}", r->rsi14);
#pragma once

#include "market/world/world.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::backend::analyst {

/// Daily readings of one instrument at an instant. Averages that lack history read 0.
struct InstrumentReading {
    std::string symbol;  ///< as listed ("BTCUSDT")
    std::string name;
    std::string asset_class;  ///< "stock", "etf", "index", "crypto", "forex", "commodity"
    std::string sector;
    double price = 0;
    double change_percent = 0;  ///< against the previous close
    double day_high = 0, day_low = 0;
    double sma20 = 0, sma50 = 0, sma200 = 0;
    double rsi14 = 50;
    double return_5d = 0, return_20d = 0, return_60d = 0;  ///< percent
    double atr_percent = 0;                                ///< 14-day average true range, percent of price
    double volatility_20d = 0;                             ///< annualised, percent
    double high_20d = 0, low_20d = 0, high_52w = 0, low_52w = 0;
    double volume_ratio = 1;  ///< today's volume so far against the 20-day mean
    std::string trend;        ///< "uptrend", "downtrend" or "range"
    std::string momentum;     ///< "overbought", "strong", "neutral", "weak" or "oversold"
    std::string as_of;        ///< ISO time of the readings
};

/// The instrument a user's symbol names: exact ("AAPL", "^GSPC"), a crypto name or pair
/// ("BTC", "BTCUSD", "btcusdt" -> BTCUSDT) or a class share with a dot ("BRK.B" -> BRK-B).
[[nodiscard]] const market::Instrument* resolve_instrument(const market::World& world, std::string_view symbol);

[[nodiscard]] std::optional<InstrumentReading> read_instrument(const market::World& world, std::string_view symbol,
                                                               market::TimeMs now);

/// The readings as the JSON figures given to a model (rounded for reading).
[[nodiscard]] boost::json::object reading_json(const InstrumentReading& r);

/// One sector fund's last month.
struct SectorMove {
    std::string sector;
    std::string symbol;
    double return_20d = 0;
};
/// The sector funds of the world, best 20-day return first.
[[nodiscard]] std::vector<SectorMove> sector_moves(const market::World& world, market::TimeMs now);

/// How one textbook signal fared on the broad market's (SPY's) own history: how often it
/// fired and how often the move that followed went against it.
struct SignalTest {
    std::string id;
    std::string signal;        ///< "Breakout above the 20-day high"
    std::string failure_rule;  ///< what counts as a failure
    int occurrences = 0;
    int failures = 0;
    std::string since;               ///< ISO date of the first day examined
    std::string last_date;           ///< the last time it fired
    double last_forward_return = 0;  ///< percent, over the signal's horizon
    [[nodiscard]] double failure_rate() const { return occurrences > 0 ? failures * 100.0 / occurrences : 0; }
};
/// The signals tested over about two years of finished trading days before `now`.
[[nodiscard]] std::vector<SignalTest> signal_tests(const market::World& world, market::TimeMs now);

/// One finished trading day of the broad market, for the market journal.
struct DayRecap {
    std::string date;                                                       ///< ISO date
    double spy_change = 0, tlt_change = 0, gld_change = 0, btc_change = 0;  ///< percent, close to close
    double vix = 0;
    std::string best_sector, worst_sector;  ///< fund symbols
    double best_sector_change = 0, worst_sector_change = 0;
};
/// The last `days` finished trading days before `now`, newest first.
[[nodiscard]] std::vector<DayRecap> recent_days(const market::World& world, market::TimeMs now, int days);

}  // namespace zv::backend::analyst
