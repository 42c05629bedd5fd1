// The four indicator panels of the stock and crypto workspaces. A full computation builds a
// PanelState from the candles once (two passes over the history, plus the 60 points each
// chart shows); every panel is then a function of that state and the live price, so a tick
// that changes only the price recomputes the live tail and never the history.
//
//   PanelState state = PanelState::build(candles);                 // when the candles change
//   Panels shown = compute_panels(state, {.price = p, .viewer = v, .symbol = "MSFT"}, now);
//   Panels again = compute_panels(state, {.price = p2, .viewer = v, .symbol = "MSFT"}, now);
#pragma once

#include "analytics/indicators/candle.hpp"
#include "analytics/panels/detail/panel_data.hpp"
#include "analytics/panels/readings.hpp"

#include <chrono>
#include <optional>
#include <span>

namespace zv::analytics {

/// A usable current price: present, finite and above 0 (0 counts as missing).
[[nodiscard]] std::optional<double> usable_price(std::optional<double> price);

/// The live price applies when it is usable and differs from the last close by more than 0.01.
[[nodiscard]] bool live_price_applies(const CandleSeries& series, std::optional<double> price);

/// Everything the panels keep from the last full computation of one candle series.
/// Cheap to move; a copy copies the history. Not for concurrent use from two threads.
class PanelState {
public:
    PanelState() : PanelState(CandleSeries{}) {}

    /// The full computation: sorts and filters the candles, then runs the history once.
    [[nodiscard]] static PanelState build(std::span<const Candle> delivered);
    [[nodiscard]] static PanelState build(CandleSeries series);

    [[nodiscard]] const CandleSeries& series() const { return data_.series; }

    /// Internal: the kept values, for the panel functions.
    [[nodiscard]] const detail::PanelData& data() const { return data_; }
    [[nodiscard]] detail::PanelData& data() { return data_; }

private:
    explicit PanelState(CandleSeries series);
    detail::PanelData data_;
};

/// Y reading: none below 14 candles. With a live price, a live candle is appended first.
[[nodiscard]] std::optional<YReading> y_reading(const PanelState& state, std::optional<double> price);
/// The Y signal table (first rule that holds) applied to rsi, wave trend and money flow.
[[nodiscard]] YReading y_reading_from(double rsi, WaveTrend wave_trend, double mfi);
[[nodiscard]] YPanel zorvane_y(const PanelState& state, const LiveInputs& inputs);

/// Band reading of the panel (current bands, signals against the current price, labels).
[[nodiscard]] BandReading band_reading(const PanelState& state, std::optional<double> price);
[[nodiscard]] XPanel zorvane_x(const PanelState& state, const LiveInputs& inputs);

/// Regime reading: none below 20 candles. Without a price it is the plain reading of the
/// candles. Takes the state mutably to keep the chart of a dynamic length once drawn.
[[nodiscard]] std::optional<RegimeReading> regime_reading(PanelState& state, std::optional<double> price);
[[nodiscard]] ZPanel zorvane_z(PanelState& state, const LiveInputs& inputs);

/// The sessions panel at `now` (only the UTC time of day matters).
[[nodiscard]] EPanel zorvane_e(const PanelState& state, const LiveInputs& inputs, std::chrono::sys_seconds now);
/// The session active at a UTC minute of the day (0..1439), first in table order.
[[nodiscard]] std::optional<Session> active_session(int utc_minute_of_day);
/// Session volume text: "1.23B", "4.56M", "7.89K", or no decimals below a thousand.
[[nodiscard]] std::string format_volume(double volume);

struct Panels {
    YPanel y;
    XPanel x;
    ZPanel z;
    EPanel e;
};

/// All four panels for one price.
[[nodiscard]] Panels compute_panels(PanelState& state, const LiveInputs& inputs, std::chrono::sys_seconds now);

}  // namespace zv::analytics
