// The demo market's options: one model over the world's own prices, so the put/call trend,
// the open-interest heatmap, the volatility surface and the gamma exposure agree with each
// other and with the stock page's price. Implied volatility starts from the underlying's
// realised volatility and gets a term structure (recent stress weighs on the front) and a
// smile with a downside skew; greeks are Black-Scholes; open interest sits where the
// options are near the money (standardised by their volatility) and on round strikes, and
// the day's volume follows it, turning over faster near expiry and leaning to puts after a
// fall. Nothing is stored: every figure comes from (seed, instrument, time).
//
//   market::OptionsModel options(world);
//   if (options.lists_options(*spy)) {
//       market::OptionChain chain = options.chain(*spy, now_ms, 0.2);
//       for (const auto& cell : chain.cells) use(cell.strike, cell.call.gamma, cell.put.open_interest);
//   }
#pragma once

#include "market/world/world.hpp"

#include <date/date.h>

#include <vector>

namespace zv::market {

/// One option of the chain.
struct OptionQuote {
    double iv = 0;  ///< implied volatility, a fraction
    double price = 0;
    double delta = 0, gamma = 0, theta = 0, vega = 0;
    double open_interest = 0;  ///< contracts, as of the day's start
    double volume = 0;         ///< contracts traded so far in the day
};

/// A strike of one expiration, with its call and its put.
struct OptionCell {
    date::sys_days expiration;
    int days = 0;  ///< calendar days to expiration
    double strike = 0;
    OptionQuote call, put;
};

struct OptionChain {
    double spot = 0;
    date::sys_days day;                       ///< the trading day the chain is for
    std::vector<date::sys_days> expirations;  ///< ascending
    std::vector<int> tenor_days;              ///< calendar days to each expiration
    std::vector<double> strikes;              ///< ascending
    double strike_step = 0;
    double atm_strike = 0;            ///< the strike nearest the spot
    std::vector<OptionCell> cells;    ///< expiration by expiration, strikes ascending in each
};

/// One trading day's put/call volume ratio at the close (or so far today).
struct PutCallDay {
    date::sys_days day;
    double close = 0;
    double ratio = 0;
};

class OptionsModel {
public:
    explicit OptionsModel(const World& world) : world_(world) {}

    /// Stocks, funds and indexes list options; crypto, currencies and commodities here do not.
    [[nodiscard]] bool lists_options(const Instrument& ins) const;
    /// The chain at instant `t`: strikes within `range` (0.2 = 20%) of the spot, every listed
    /// expiration (weeklies for a month, monthlies for six, quarterlies to a year).
    [[nodiscard]] OptionChain chain(const Instrument& ins, TimeMs t, double range) const;
    /// Put volume over call volume of the whole chain for the last `days` trading days up to
    /// `t`, oldest first; today's entry is the day so far and agrees with chain(ins, t, ...).
    [[nodiscard]] std::vector<PutCallDay> put_call_history(const Instrument& ins, TimeMs t, int days) const;

private:
    struct DayState;
    [[nodiscard]] OptionChain chain_for(const Instrument& ins, const DayState& state, double range) const;
    [[nodiscard]] DayState state_at(const Instrument& ins, date::sys_days day, double spot,
                                    const std::vector<double>& closes_before, double activity) const;

    const World& world_;
};

}  // namespace zv::market
