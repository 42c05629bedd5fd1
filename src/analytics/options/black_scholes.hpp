// Black-Scholes prices and sensitivities of European options, the volatility views' one
// source of greeks: the demo market prices its chain with it and the gamma exposure sums
// its gammas.
//
//   auto g = volatility::black_scholes({.spot = 100, .strike = 105, .years = 30 / 365.0,
//                                       .volatility = 0.25}, volatility::OptionSide::call);
//   if (g) use(g->delta, g->gamma);
#pragma once

#include <optional>

namespace zv::analytics::volatility {

enum class OptionSide { call, put };

/// What one option is priced from. Rates are continuous and annual; time is in years.
struct OptionInputs {
    double spot = 0;
    double strike = 0;
    double years = 0;
    double volatility = 0;  ///< annual, as a fraction (0.25 = 25%)
    double rate = 0;
    double dividend_yield = 0;
};

/// Price and sensitivities of one option (one share of underlying, not a contract).
struct Greeks {
    double price = 0;
    double delta = 0;
    double gamma = 0;  ///< change of delta per dollar of the underlying
    double theta = 0;  ///< change of price per calendar day
    double vega = 0;   ///< change of price per volatility point (0.01)
};

/// The option's price and greeks; none when an input is not a positive finite number
/// (spot, strike, time, volatility) or a rate is not finite.
[[nodiscard]] std::optional<Greeks> black_scholes(const OptionInputs& in, OptionSide side);

}  // namespace zv::analytics::volatility
