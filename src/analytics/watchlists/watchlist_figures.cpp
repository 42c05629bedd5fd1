/*
 * Computes the watchlist page's figures from plain values, keeping no state. A symbol's characters
 * seed a pseudo-random walk of sparkline_steps values, and sparkline_path turns those values into
 * an "x,y" point list. The marker percent, selection toggle and age label stand alone.
 */
#include "analytics/watchlists/watchlist_figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zv::analytics::watchlists {

namespace {

constexpr double two_to_32 = 4294967296.0;
constexpr double golden_multiplier = 2654435761.0;
constexpr double box_padding = 2, box_width = 60, box_height = 20;

// Formats one decimal, e.g. 62 gives "62.0".
std::string one_decimal(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

// For "A": 5381 x 33 + 65 = 177638. An empty symbol keeps 5381. Widening to int64 first lets llabs
// negate even the lowest int32.
std::int64_t sparkline_seed(std::string_view symbol) {
    // Wrapping unsigned arithmetic is the signed 32-bit result's bit pattern.
    std::uint32_t seed = 5381;
    for (char c : symbol) seed = seed * 33u + static_cast<std::uint32_t>(static_cast<unsigned char>(c));
    const auto signed_seed = static_cast<std::int32_t>(seed);
    return std::llabs(static_cast<std::int64_t>(signed_seed));
}

std::vector<double> sparkline_points(std::string_view symbol, bool rising) {
    const double seed = static_cast<double>(sparkline_seed(symbol));
    const double bias = rising ? 0.3 : -0.3;
    std::vector<double> out;
    out.reserve(sparkline_steps);
    // The walk starts mid-box. A rising step moves m by (g - 0.2) x 8, so g = 0.5 takes 50 to
    // 52.4. A falling step with g = 0 drops 6.4.
    double m = 50;
    for (int v = 0; v < sparkline_steps; ++v) {
        // 1. The product, left to right in double precision (it may pass 2^53 and round).
        const double product = seed * static_cast<double>(v + 1) * golden_multiplier;
        // 2. Truncated toward zero, modulo 2^32, as an unsigned 32-bit integer.
        const double u = std::fmod(std::trunc(product), two_to_32);
        const double g = u / two_to_32;
        // 3. The walk, held to 10..90.
        m = std::clamp(m + (g - 0.5 + bias) * 8, 10.0, 90.0);
        out.push_back(m);
    }
    return out;
}

std::string sparkline_path(const std::vector<double>& points) {
    if (points.empty()) return {};
    const auto [lo, hi] = std::minmax_element(points.begin(), points.end());
    // The lowest point lands at y = 22.0 and the highest at y = 2.0. A flat line sits at 22.0.
    // With 20 points the last x is 2 + 19 / 19 x 60 = 62.0, and a single point is "2.0,22.0".
    const double range = *hi - *lo == 0 ? 1 : *hi - *lo;
    const double last = points.size() > 1 ? static_cast<double>(points.size() - 1) : 1;
    std::string out;
    for (std::size_t v = 0; v < points.size(); ++v) {
        const double x = box_padding + static_cast<double>(v) / last * box_width;
        const double y = box_padding + box_height - (points[v] - *lo) / range * box_height;
        if (!out.empty()) out += ' ';
        out += one_decimal(x) + "," + one_decimal(y);
    }
    return out;
}

double range_marker_percent(double price, double low, double high) {
    const double range = high - low == 0 ? 1 : high - low;
    // Price 105 on 100..110 gives 50. Prices outside the range pin to 0 or 100.
    return std::clamp((price - low) / range * 100, 0.0, 100.0);
}

// Taken by value, so the caller's vector is untouched. A new symbol is dropped once max_selected
// are held.
std::vector<std::string> toggle_selection(std::vector<std::string> selected, const std::string& symbol) {
    if (auto it = std::find(selected.begin(), selected.end(), symbol); it != selected.end()) {
        selected.erase(it);
        return selected;
    }
    if (selected.size() < max_selected) selected.push_back(symbol);
    return selected;
}

std::string article_age(std::int64_t age_ms) {
    // Negative ages show as "0m ago". 5,400,000 ms is 90 minutes, which gives "1h ago", and 1500
    // minutes gives "1d ago".
    const std::int64_t minutes = std::max<std::int64_t>(0, age_ms / 60'000);
    if (minutes < 60) return std::to_string(minutes) + "m ago";
    if (minutes < 24 * 60) return std::to_string(minutes / 60) + "h ago";
    return std::to_string(minutes / (24 * 60)) + "d ago";
}

}  // namespace zv::analytics::watchlists
