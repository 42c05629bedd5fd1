// The instruments of the demo world, with their model parameters. Inside the world only.
#pragma once

#include "market/world/world.hpp"

#include <vector>

namespace zv::market::detail {

/// Annual volatility of the market factor, and of each sector (or commodity group) factor.
inline constexpr double market_factor_volatility = 0.15;
inline constexpr double sector_factor_volatility = 0.10;

/// Every instrument, in a fixed order (their `index`).
[[nodiscard]] const std::vector<Instrument>& universe();

}  // namespace zv::market::detail
