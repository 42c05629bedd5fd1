// Daily candles and the one series every price indicator reads: sorted by date, oldest
// first, with every candle that carries a non-finite number left out at the door.
//
//   auto series = CandleSeries::from(loader_candles);     // any order, NaNs allowed
//   for (const Candle& c : series.candles()) use(c.close_price);
//   if (series.dropped() > 0) log_skipped(series.dropped());
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

namespace zv::analytics {

/// One daily bar as the data feed delivers it.
struct Candle {
    std::chrono::sys_days date{};
    double open_price = 0;
    double high_price = 0;
    double low_price = 0;
    double close_price = 0;
    double volume = 0;
};

/// (high + low + close) / 3.
[[nodiscard]] inline double typical_price(const Candle& c) { return (c.high_price + c.low_price + c.close_price) / 3; }

/// True when every number of the candle is finite.
[[nodiscard]] bool is_finite(const Candle& c);

/// Candles sorted by date ascending (equal dates keep their delivered order), without the
/// candles that hold a NaN or an infinity. The only way to build one is `from`, so a
/// holder of a series never has to ask whether it was sorted.
class CandleSeries {
public:
    CandleSeries() = default;

    /// Copies, filters and sorts; already sorted input costs one pass.
    [[nodiscard]] static CandleSeries from(std::span<const Candle> delivered);

    [[nodiscard]] std::span<const Candle> candles() const { return candles_; }
    [[nodiscard]] std::size_t size() const { return candles_.size(); }
    [[nodiscard]] bool empty() const { return candles_.empty(); }
    [[nodiscard]] const Candle& back() const { return candles_.back(); }
    /// How many delivered candles were left out for holding a non-finite number.
    [[nodiscard]] std::size_t dropped() const { return dropped_; }

private:
    std::vector<Candle> candles_;
    std::size_t dropped_ = 0;
};

}  // namespace zv::analytics
