// What a PanelState keeps between ticks. Only the panels' own .cpp files include this.
#pragma once

#include "analytics/indicators/candle.hpp"
#include "analytics/indicators/detail/ema_stream.hpp"
#include "analytics/panels/readings.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace zv::analytics::detail {

inline constexpr int min_dynamic_length = 20;
inline constexpr int max_dynamic_length = 45;
inline constexpr std::size_t chart_points = 60;
inline constexpr std::size_t dynamic_lengths = max_dynamic_length - min_dynamic_length + 1;

/// The dynamic EMA of one length: its last two values and the chart points it draws.
struct DynamicEmaTail {
    double last = 0;
    double prev = 0;
    std::vector<RegimeChartPoint> chart;
};

struct PanelData {
    CandleSeries series;

    // Wave trend streams after the last candle; valid when wave_ready (12 or more candles,
    // so that every EMA of the chain has its seed and one more value only extends it).
    bool wave_ready = false;
    EmaStream esa{wave_trend_channel_period};
    EmaStream dev{wave_trend_channel_period};
    EmaStream tci{wave_trend_average_period};
    std::vector<double> tci_tail;    ///< tci of the last bars, oldest first
    std::size_t tci_tail_start = 0;  ///< bar index of tci_tail[0]

    std::optional<YReading> y_plain;   ///< the reading without a live candle
    std::vector<YChartPoint> y_chart;  ///< the last chart points from candles
    std::vector<BandChartPoint> band_chart;

    double base_ema_last = 0;
    double base_ema_prev = 0;
    std::vector<double> bar_atr;    ///< ATR(14) ending at each of the last bars
    std::size_t bar_atr_start = 0;  ///< bar index of bar_atr[0]
    // The dynamic EMA of every length 20..45 at each of the last bars the chart reads (one
    // row per bar), run in one pass over the history, so that no price can ask for a length
    // whose EMA would need the history again.
    std::vector<std::array<double, dynamic_lengths>> dynamic_rows;
    std::size_t dynamic_rows_start = 0;  ///< bar index of dynamic_rows[0]
    /// Per length, the chart and last values drawn from dynamic_rows on first use.
    std::array<std::optional<DynamicEmaTail>, dynamic_lengths> dynamic;

    [[nodiscard]] double tci_at(std::size_t bar) const { return tci_tail[bar - tci_tail_start]; }
};

}  // namespace zv::analytics::detail
