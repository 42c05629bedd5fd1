/*
 * Builds the fallback volatility surface and gamma-exposure record from a symbol's character-code
 * seed, and supplies the heatmap's colour ramp. Both models derive the same spot from the seed, so
 * a symbol's surface and gamma panel agree on price. The surface depends on the symbol alone. Only
 * the gamma record's intraday price line draws on the caller's random source. heat_colour
 * interpolates across the fixed stop table.
 */
#include "analytics/options/volatility_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace zv::analytics::volatility {

namespace {

constexpr int spot_base = 60;
constexpr int spot_span = 450;
constexpr std::array<double, 10> model_tenors{7, 14, 21, 30, 45, 60, 90, 120, 180, 365};
// The floor for every implied volatility on the surface.
constexpr double min_iv = 0.05;

constexpr std::array<Rgb, 5> stops{{{0, 0, 4}, {81, 18, 124}, {183, 55, 121}, {252, 137, 97}, {252, 253, 191}}};

double cents(double v) { return std::round(v * 100) / 100; }

}  // namespace

int symbol_seed(std::string_view symbol) {
    int seed = 0;
    // Only ASCII lower-case letters are folded to upper case; every other byte adds its unsigned
    // value unchanged.
    for (char c : symbol) seed += static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return seed;
}

std::optional<double> nearest_strike(std::span<const double> strikes, double spot) {
    std::optional<double> best;
    for (double k : strikes) {
        if (!std::isfinite(k)) continue;
        // Non-finite strikes are skipped, so a NaN never becomes the answer.
        if (!best || std::abs(k - spot) < std::abs(*best - spot)) best = k;
    }
    return best;
}

VolSurface local_volatility_surface(std::string_view symbol) {
    const int seed = symbol_seed(symbol);
    VolSurface out;
    // 1. Spot and base volatility from the seed.
    const double s = spot_base + seed % spot_span;
    // For SPY (seed 252): spot is 60 + 252 = 312 and base is 0.20 + 12 / 100 = 0.32.
    const double base = 0.20 + (seed % 30) / 100.0;
    out.spot = s;
    // 2. Tenors.
    out.tenors.assign(model_tenors.begin(), model_tenors.end());
    // 3. Strikes from 70% to 130% of spot in steps of 2.5%.
    for (int i = 0; i <= 24; ++i) out.strikes.push_back(cents(s * (70 + 2.5 * i) / 100));
    out.atm_strike = nearest_strike(out.strikes, s).value_or(s);
    // 4. Term structure, smile and put skew.
    for (double t : out.tenors) {
        // Decays toward 1 as the tenor grows: about 1.27 at 7 days and about 1.0007 at 365, so
        // short tenors carry more volatility.
        const double term = 1 + 0.3 * std::exp(-t / 60);
        std::vector<double> calls, puts;
        for (double k : out.strikes) {
            const double x = k / s;
            const double smile = 0.1 * (x - 1) * (x - 1);
            // At x = 0.8 the smile adds 0.004 and the put skew another 0.006; at x = 1.2 the skew
            // adds only 0.002.
            const double skew = x < 1 ? 0.15 * (1 - x) * (1 - x) : 0.05 * (x - 1) * (x - 1);
            calls.push_back(std::max(min_iv, base * term + smile));
            puts.push_back(std::max(min_iv, base * term + smile + skew));
        }
        out.call_iv.push_back(std::move(calls));
        out.put_iv.push_back(std::move(puts));
    }
    return out;
}

GammaModel local_gamma_exposure(std::string_view symbol, const std::function<double()>& uniform) {
    const int seed = symbol_seed(symbol);
    GammaModel out;
    out.symbol = std::string(symbol);
    // 1. Spot from the seed.
    const double spot = spot_base + seed % spot_span;
    out.spot = spot;
    // 2. Thirteen strikes from 85% to 115% of spot.
    for (int i = 0; i <= 12; ++i) {
        const double k = std::round(spot * (0.85 + 0.025 * i));
        const double m = k / spot;
        const double u = std::abs(1 - m);
        const double weight = std::exp(-8 * u);
        // At the money (m = 1) the call side is 5,000,000 and the put side -4,000,000, a net of
        // 1,000,000. m uses the rounded strike, not the exact multiple.
        const double call = std::round(5'000'000 * weight * (1 + 3 * (m - 1)));
        const double put = std::round(-4'000'000 * weight * (1 + 3 * (1 - m)));
        out.strikes.push_back({.strike = k, .net_gex = call + put, .call_gex = call, .put_gex = put});
    }
    // 3. The levels; the model puts the flip 2% under the spot.
    out.levels = gex_levels(out.strikes, spot);
    out.zero_gamma_level = 0.98 * spot;
    // 4. A quarter-hourly price line around the spot.
    for (int i = 0; i < 24; ++i) {
        char time[8];
        std::snprintf(time, sizeof time, "%d:%02d", 9 + i / 4, 15 * (i % 4));
        // Without a source, r is 0.5, so every price equals the spot.
        const double r = uniform ? uniform() : 0.5;
        out.price_history.push_back({time, spot * (0.99 + r * 0.02)});
    }
    return out;
}

Rgb heat_colour(double share) {
    const double v = std::isfinite(share) ? std::clamp(share, 0.0, 1.0) : 0.0;
    const double pos = v * (stops.size() - 1);
    // Clamped so that a share of exactly 1 uses the last pair with f = 1. It lands on the last
    // stop instead of reading past the table.
    const std::size_t i = std::min(static_cast<std::size_t>(pos), stops.size() - 2);
    const double f = pos - static_cast<double>(i);
    const auto mix = [f](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
    // Share 0.6 gives pos 2.4, i = 2 and f = 0.4, so the colour is (211, 88, 111).
    return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g), mix(stops[i].b, stops[i + 1].b)};
}

std::span<const Rgb> heat_stops() { return stops; }

}  // namespace zv::analytics::volatility
