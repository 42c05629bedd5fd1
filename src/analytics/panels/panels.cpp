/*
 * Builds PanelState once from a candle series by running the wave, band and regime history
 * builders. compute_panels then passes that state, by non-const reference, and the tick's inputs
 * to the four panel functions. usable_price and live_price_applies decide whether a live price is
 * worth using, and rsi_ending and widened are shared helpers for the panels.
 */
#include "analytics/panels/panels.hpp"

#include "analytics/panels/detail/builders.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zv::analytics {

namespace {

constexpr double live_price_tolerance = 0.01;

}  // namespace

std::optional<double> usable_price(std::optional<double> price) {
    // Rejects an absent, NaN, infinite, zero or negative price.
    if (price && std::isfinite(*price) && *price > 0) return price;
    return std::nullopt;
}

bool live_price_applies(const CandleSeries& series, std::optional<double> price) {
    const auto p = usable_price(price);
    // The live price applies only when it moves more than 0.01 from the last close; a close of
    // 100.00 with a price of 100.005 leaves the candles as they are.
    return p && !series.empty() && std::abs(*p - series.back().close_price) > live_price_tolerance;
}

PanelState::PanelState(CandleSeries series) {
    // The builders read data_.series, so it has to be set before any of them runs.
    data_.series = std::move(series);
    detail::build_wave(data_);
    detail::build_bands(data_);
    detail::build_regime(data_);
}

PanelState PanelState::build(std::span<const Candle> delivered) { return PanelState(CandleSeries::from(delivered)); }

PanelState PanelState::build(CandleSeries series) { return PanelState(std::move(series)); }

Panels compute_panels(PanelState& state, const LiveInputs& inputs, std::chrono::sys_seconds now) {
    return {zorvane_y(state, inputs), zorvane_x(state, inputs), zorvane_z(state, inputs),
            zorvane_e(state, inputs, now)};
}

namespace detail {

double rsi_ending(std::span<const Candle> candles, std::size_t end, std::optional<double> appended) {
    constexpr std::size_t window = simple_rsi_warmup(rsi_period);
    std::array<double, window> closes{};
    std::size_t count = 0;
    const std::size_t wanted = appended ? window - 1 : window;
    // Starts far enough back to keep at most `wanted` closes, reserving one slot when a close is
    // appended; with fewer candles it starts at 0 and fills fewer slots.
    for (std::size_t i = end > wanted ? end - wanted : 0; i < end; ++i) closes[count++] = candles[i].close_price;
    if (appended) closes[count++] = *appended;
    return simple_rsi({closes.data(), count}, rsi_period);
}

Candle widened(const Candle& last, double price) {
    Candle c = last;
    c.close_price = price;
    // High and low widen so the candle still spans its replaced close.
    c.high_price = std::max(last.high_price, price);
    c.low_price = std::min(last.low_price, price);
    return c;
}

}  // namespace detail

}  // namespace zv::analytics
