/*
 * Builds a CandleSeries by copying only fully finite candles, recording how many were left out,
 * and sorting by date only when the kept candles are out of order; stable_sort keeps the delivered
 * order for equal dates.
 */
#include "analytics/indicators/candle.hpp"

#include <algorithm>
#include <cmath>

namespace zv::analytics {

bool is_finite(const Candle& c) {
    return std::isfinite(c.open_price) && std::isfinite(c.high_price) && std::isfinite(c.low_price) &&
           std::isfinite(c.close_price) && std::isfinite(c.volume);
}

CandleSeries CandleSeries::from(std::span<const Candle> delivered) {
    CandleSeries series;
    series.candles_.reserve(delivered.size());
    for (const Candle& c : delivered) {
        if (is_finite(c)) series.candles_.push_back(c);
    }
    // The count is the difference: 10 delivered and 8 kept gives dropped 2.
    series.dropped_ = delivered.size() - series.candles_.size();
    const auto by_date = [](const Candle& a, const Candle& b) { return a.date < b.date; };
    if (!std::is_sorted(series.candles_.begin(), series.candles_.end(), by_date))
        std::stable_sort(series.candles_.begin(), series.candles_.end(), by_date);
    return series;
}

}  // namespace zv::analytics
