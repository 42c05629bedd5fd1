// The watchlist page's figures, computed from plain values: the synthetic trend line drawn
// from a symbol and the sign of its change only (not from prices), the position of a
// price's marker on a range bar, the selection of at most ten symbols, and an article's age.
//
//   auto points = sparkline_points("AAPL", /*rising=*/true);   // 20 values in 10..90
//   std::string path = sparkline_path(points);                 // "2.0,12.3 5.2,..." in a 64 x 24 box
//   double left = range_marker_percent(price, low, high);      // 0..100
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics::watchlists {

inline constexpr int sparkline_steps = 20;
inline constexpr std::size_t max_selected = 10;

/// The seed of a symbol: from 5381, seed = seed x 33 + code of each character, kept as a
/// signed 32-bit integer, then its absolute value.
[[nodiscard]] std::int64_t sparkline_seed(std::string_view symbol);

/// The twenty values of the trend line: m from 50, for each step v, g = u / 2^32 where u is
/// seed x (v + 1) x 2654435761 in double precision, truncated and taken modulo 2^32; m moves
/// by (g - 0.5 + b) x 8 with b = 0.3 when rising (change at or above 0), else -0.3, held to 10..90.
[[nodiscard]] std::vector<double> sparkline_points(std::string_view symbol, bool rising);

/// The points as "x,y" pairs (1 decimal, space separated) in a 64 x 24 box with 2 pixels of
/// padding: x = 2 + v / 19 x 60, y = 2 + 20 - (m - min) / (max - min) x 20 (a zero range counts as 1).
[[nodiscard]] std::string sparkline_path(const std::vector<double>& points);

/// Where a price sits on a range bar: clamp((price - low) / (high - low) x 100, 0, 100), with a
/// zero range counted as 1.
[[nodiscard]] double range_marker_percent(double price, double low, double high);

/// The selection after toggling `symbol`: removed when selected, else appended unless ten
/// are selected already.
[[nodiscard]] std::vector<std::string> toggle_selection(std::vector<std::string> selected, const std::string& symbol);

/// An article's age: minutes + "m ago" under an hour, hours + "h ago" under a day, else days + "d ago".
[[nodiscard]] std::string article_age(std::int64_t age_ms);

}  // namespace zv::analytics::watchlists
