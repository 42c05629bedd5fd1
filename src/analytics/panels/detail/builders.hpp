// The history part of each panel, run once by PanelState::build, and small helpers the
// panels share. Only the panels' own .cpp files include this.
#pragma once

#include "analytics/panels/detail/panel_data.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace zv::analytics::detail {

void build_wave(PanelData& data);
void build_bands(PanelData& data);
void build_regime(PanelData& data);

/// Zorvane Z's base EMA (length 30) seeded with the first close: e = e + k x (close - e).
/// Only its last step is read.
struct BaseEma {
    static constexpr double k = 2.0 / 31;
    explicit BaseEma(double first) : last(first), prev(first) {}
    void push(double close) {
        prev = last;
        last = last + k * (close - last);
    }
    double last;
    double prev;
};

/// Simple RSI(14) over the closes of candles[0, end), with `appended` as one more close.
[[nodiscard]] double rsi_ending(std::span<const Candle> candles, std::size_t end, std::optional<double> appended);

/// The last candle with its close replaced by `price` and its high and low widened to it.
[[nodiscard]] Candle widened(const Candle& last, double price);

/// The last `count` points of `history`, followed by `live` when there is one, at most
/// chart_points in all.
template <class Point>
[[nodiscard]] std::vector<Point> chart_tail(const std::vector<Point>& history, const std::optional<Point>& live) {
    const std::size_t keep = live ? chart_points - 1 : chart_points;
    const std::size_t from = history.size() > keep ? history.size() - keep : 0;
    std::vector<Point> out;
    out.reserve(history.size() - from + (live ? 1 : 0));
    out.insert(out.end(), history.begin() + static_cast<std::ptrdiff_t>(from), history.end());
    if (live) out.push_back(*live);
    return out;
}

[[nodiscard]] inline LiveBadge badge_if(bool live) { return live ? LiveBadge::live : LiveBadge::delayed; }

/// The badge of Zorvane X and Z: a live quote, or a crypto symbol whose price always streams.
[[nodiscard]] inline LiveBadge band_and_regime_badge(const LiveInputs& inputs) {
    const std::string_view s = inputs.symbol;
    const bool crypto = s == "BTC" || s == "ETH" || s == "BTCUSD" || s == "ETHUSD";
    return badge_if(inputs.viewer.signed_in && (inputs.viewer.quote_live || crypto));
}

}  // namespace zv::analytics::detail
