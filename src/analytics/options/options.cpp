/*
 * Computes the options page's sample figures that need no random source: a symbol's seed and
 * prices, whether a strike is inside the chain's window, the at-the-money and max-pain rows, the
 * put/call reading with its gauge position, and the flow summary. The functions keep no state and
 * can be called in any order; strike_in_range and atm_index take the at-the-money strike that
 * symbol_prices derives.
 */
#include "analytics/options/options.hpp"

#include <algorithm>
#include <cmath>

namespace zv::analytics::options {

// Bytes are added as unsigned values, so codes above 127 add positively; the base price stays
// within 100 to 499. An empty symbol gives seed 0, base 100, strike 100.
SymbolPrices symbol_prices(std::string_view symbol) {
    SymbolPrices p;
    for (char c : symbol) p.seed += static_cast<unsigned char>(c);
    p.base_price = 100 + p.seed % 400;
    // Nearest multiple of 5; a half (…2.5) cannot occur with whole prices.
    p.atm_strike = (p.base_price + 2) / 5 * 5;
    return p;
}

// Both sides are whole cents times percent points: strike 115, atm 100, 15 % gives 11,500 x 100 =
// 1,150,000 against 10,000 x 115 = 1,150,000, equal, so inside.
bool strike_in_range(double strike, double atm, int percent) {
    if (!std::isfinite(strike) || !std::isfinite(atm)) return false;
    const auto strike_cents = static_cast<std::int64_t>(std::llround(strike * 100));
    const auto atm_cents = static_cast<std::int64_t>(std::llround(atm * 100));
    // strike within atm x (1 - p/100) .. atm x (1 + p/100), both sides times 100.
    const std::int64_t scaled = strike_cents * 100;
    return scaled >= atm_cents * (100 - percent) && scaled <= atm_cents * (100 + percent);
}

// A strike exactly half a step away still qualifies, and the negated test also drops NaN
// distances; equal distances keep the lower index. At atm 352 the strikes 350 and 355 are 2 and 3
// away, so 350 wins.
std::optional<std::size_t> atm_index(std::span<const double> strikes, double atm, double step) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < strikes.size(); ++i) {
        const double d = std::abs(strikes[i] - atm);
        if (!(d <= step / 2)) continue;
        if (!best || d < std::abs(strikes[*best] - atm)) best = i;
    }
    return best;
}

// The first row seeds the choice; an empty span gives none.
std::optional<std::size_t> max_pain_index(std::span<const PainRow> rows) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!best) {
            best = i;
            continue;
        }
        const PainRow& r = rows[i];
        const PainRow& b = rows[*best];
        if (r.total_pain < b.total_pain || (r.total_pain == b.total_pain && r.strike < b.strike)) best = i;
    }
    return best;
}

// Each band includes its lower end: 0.7 reads Slightly Bullish and 1.1 Slightly Bearish.
PutCallReading put_call_reading(double ratio) {
    if (ratio < 0.7) return PutCallReading::bullish;
    if (ratio < 0.9) return PutCallReading::slightly_bullish;
    if (ratio < 1.1) return PutCallReading::neutral;
    if (ratio < 1.3) return PutCallReading::slightly_bearish;
    return PutCallReading::bearish;
}

std::string_view put_call_label(PutCallReading reading) {
    switch (reading) {
        case PutCallReading::bullish: return "Bullish";
        case PutCallReading::slightly_bullish: return "Slightly Bullish";
        case PutCallReading::neutral: return "Neutral";
        case PutCallReading::slightly_bearish: return "Slightly Bearish";
        case PutCallReading::bearish: return "Bearish";
    }
    // Reached only for a value outside the enum.
    return "Neutral";
}

// A ratio of 1.0 sits at 0.7 / 2.2 x 100, about 31.8 %; ratios below 0.3 pin at 0 and above 2.5 at
// 100; a non-finite ratio is placed as 1.0.
double put_call_marker_percent(double ratio) {
    constexpr double low = 0.3, high = 2.5;
    const double kept = std::isfinite(ratio) ? std::clamp(ratio, low, high) : 1.0;
    return (kept - low) / (high - low) * 100;
}

// Sums the points as given, with no finiteness checks; equal call and put volume leaves bullish
// false.
std::optional<FlowSummary> summarize_flow(std::span<const FlowVolumes> points) {
    if (points.empty()) return std::nullopt;
    FlowSummary s;
    double calls = 0, puts = 0;
    for (const FlowVolumes& p : points) {
        calls += p.call_volume;
        puts += p.put_volume;
        s.total_premium += p.call_premium + p.put_premium;
        s.net_premium += p.call_premium - p.put_premium;
    }
    s.total_volume = calls + puts;
    s.bullish = calls > puts;
    return s;
}

}  // namespace zv::analytics::options
