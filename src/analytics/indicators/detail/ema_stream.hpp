// One value at a time, the entries ema_series would produce for a list of at least `period`
// values: running means up to the seed, then e = (v - e) x k + e. The arithmetic is the
// same as ema_series, so a series fed through it matches bit for bit.
#pragma once

#include <cstddef>

namespace zv::analytics::detail {

class EmaStream {
public:
    explicit EmaStream(int period) : period_(static_cast<std::size_t>(period)), k_(2.0 / (period + 1)) {}

    double push(double v) {
        if (count_ < period_) {
            sum_ += v;
            ++count_;
            value_ = sum_ / static_cast<double>(count_);
        } else {
            value_ = (v - value_) * k_ + value_;
        }
        return value_;
    }

    /// The entry that one more value would produce, without taking it.
    [[nodiscard]] double peek(double v) const {
        if (count_ < period_) return (sum_ + v) / static_cast<double>(count_ + 1);
        return (v - value_) * k_ + value_;
    }

    [[nodiscard]] double value() const { return value_; }

private:
    std::size_t period_;
    double k_;
    std::size_t count_ = 0;
    double sum_ = 0;
    double value_ = 0;
};

}  // namespace zv::analytics::detail
