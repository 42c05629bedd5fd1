// Daily candles for tests: a seeded walk (same symbol, same figures) of `days` days ending
// at `last_day`, oldest first. Test input only; the program never makes up prices.
//
//   auto candles = zv::testing::walk_candles("MSFT", std::chrono::year(2026) / 3 / 13, 90);
#pragma once

#include "analytics/indicators/candle.hpp"
#include "base/random.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zv::testing {

inline std::vector<analytics::Candle> walk_candles(std::string_view symbol, std::chrono::sys_days last_day,
                                                   int days = 90) {
    std::uint64_t seed = 1469598103934665603ull;
    for (char ch : symbol) seed = (seed ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
    base::SeededRandom rng(seed);
    std::vector<analytics::Candle> out;
    out.reserve(static_cast<std::size_t>(std::max(days, 0)));
    double close = 50 + rng.uniform() * 250;
    for (int i = days - 1; i >= 0; --i) {
        const double open = close;
        close = std::max(1.0, open * (1 + (rng.uniform() - 0.48) * 0.04));
        const double high = std::max(open, close) * (1 + rng.uniform() * 0.01);
        const double low = std::min(open, close) * (1 - rng.uniform() * 0.01);
        const double volume = std::round(5e6 + rng.uniform() * 2e7);
        out.push_back({.date = last_day - std::chrono::days(i),
                       .open_price = open,
                       .high_price = high,
                       .low_price = low,
                       .close_price = close,
                       .volume = volume});
    }
    return out;
}

}  // namespace zv::testing
