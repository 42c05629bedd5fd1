#include "analytics/options/black_scholes.hpp"

#include <cmath>
#include <numbers>

namespace zv::analytics::volatility {

namespace {

constexpr double days_per_year = 365.0;

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

double normal_pdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2 * std::numbers::pi); }

bool positive(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

std::optional<Greeks> black_scholes(const OptionInputs& in, OptionSide side) {
    if (!positive(in.spot) || !positive(in.strike) || !positive(in.years) || !positive(in.volatility) ||
        !std::isfinite(in.rate) || !std::isfinite(in.dividend_yield))
        return std::nullopt;
    // 1. The standardised distances d1 and d2 of the strike from the forward.
    const double root_t = std::sqrt(in.years);
    const double vol_t = in.volatility * root_t;
    const double d1 =
        (std::log(in.spot / in.strike) + (in.rate - in.dividend_yield + 0.5 * in.volatility * in.volatility) * in.years) /
        vol_t;
    const double d2 = d1 - vol_t;
    // 2. Discount factors of the strike and of the dividends.
    const double df_rate = std::exp(-in.rate * in.years);
    const double df_div = std::exp(-in.dividend_yield * in.years);
    const double pdf = normal_pdf(d1);

    Greeks g;
    // 3. Gamma and vega are the same for a call and a put.
    g.gamma = df_div * pdf / (in.spot * vol_t);
    g.vega = in.spot * df_div * pdf * root_t / 100;
    // 4. Price, delta and theta by side; theta per calendar day.
    const double decay = -in.spot * df_div * pdf * in.volatility / (2 * root_t);
    if (side == OptionSide::call) {
        const double nd1 = normal_cdf(d1), nd2 = normal_cdf(d2);
        g.price = in.spot * df_div * nd1 - in.strike * df_rate * nd2;
        g.delta = df_div * nd1;
        g.theta = (decay - in.rate * in.strike * df_rate * nd2 + in.dividend_yield * in.spot * df_div * nd1) /
                  days_per_year;
    } else {
        const double nd1 = normal_cdf(-d1), nd2 = normal_cdf(-d2);
        g.price = in.strike * df_rate * nd2 - in.spot * df_div * nd1;
        g.delta = -df_div * nd1;
        g.theta = (decay + in.rate * in.strike * df_rate * nd2 - in.dividend_yield * in.spot * df_div * nd1) /
                  days_per_year;
    }
    return g;
}

}  // namespace zv::analytics::volatility
