/*
 * Checks that CandleSeries::from sorts the delivered candles by date and keeps equal dates in
 * their delivered order. It also checks that rows with a non-finite field are dropped and counted,
 * and that typical_price averages high, low and close.
 */
#include "analytics/indicators/candle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

namespace zv::analytics {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
const sys_days day0 = sys_days{std::chrono::year{2024} / 3 / 1};

TEST(CandleSeries, SortsByDateAndDropsNonFinite) {
    // Fields run date, open, high, low, close, volume, so the day-1 row with a NaN close and the
    // day-3 row with an infinite high are the two that get dropped.
    const std::vector<Candle> delivered{
        {day0 + days{2}, 3, 3, 3, 3, 1},   {day0 + days{0}, 1, 1, 1, 1, 1}, {day0 + days{1}, 2, 2, 2, nan, 1},
        {day0 + days{3}, 4, inf, 4, 4, 1}, {day0 + days{1}, 5, 5, 5, 5, 1}, {day0 + days{1}, 6, 6, 6, 6, 1},
    };
    const CandleSeries s = CandleSeries::from(delivered);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s.dropped(), 2u);
    const std::vector<double> opens{s.candles()[0].open_price, s.candles()[1].open_price, s.candles()[2].open_price,
                                    s.candles()[3].open_price};
    // Equal dates keep their delivered order.
    EXPECT_EQ(opens, (std::vector<double>{1, 5, 6, 3}));
}

// (12 + 6 + 9) / 3 = 9, so open and volume take no part in it.
TEST(CandleSeries, TypicalPrice) { EXPECT_EQ(typical_price({day0, 1, 12, 6, 9, 0}), 9); }

}  // namespace
}  // namespace zv::analytics
