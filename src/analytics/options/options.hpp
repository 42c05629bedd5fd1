// Figures of the options page's sample data that need no random source: the prices a
// symbol's samples are built around, the chain's strike window and at-the-money row, the
// max-pain strike, the put/call reading and the volume flow's summary.
//
//   const SymbolPrices p = symbol_prices("SPY");          // seed 252, base 352, ATM 350
//   bool shown = strike_in_range(115, 100, 15);             // true: compared in cents
//   auto row = atm_index(strikes, 350.0);                   // the row within half a step
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zv::analytics::options {

/// Distance between neighbouring strikes of the sample chain, dollars.
inline constexpr double strike_step = 5;

struct SymbolPrices {
    std::int64_t seed = 0;        ///< sum of the symbol's character codes
    std::int64_t base_price = 0;  ///< 100 + seed mod 400
    std::int64_t atm_strike = 0;  ///< the base price rounded to the nearest multiple of 5
};

/// The prices a symbol's samples derive from ("SPY": 252, 352, 350).
[[nodiscard]] SymbolPrices symbol_prices(std::string_view symbol);

/// Whether `strike` lies within `percent` % of `atm` on either side, ends included. Compared
/// in whole cents and percent points, so 115 is inside 15 % of 100 (in binary fractions
/// 100 x 1.15 falls just below 115).
[[nodiscard]] bool strike_in_range(double strike, double atm, int percent);

/// The index of the strike at the money: the nearest to `atm` within half a strike step.
[[nodiscard]] std::optional<std::size_t> atm_index(std::span<const double> strikes, double atm,
                                                   double step = strike_step);

/// The max-pain row: the smallest total pain, the lowest strike among equal totals.
struct PainRow {
    double strike = 0;
    double total_pain = 0;
};
[[nodiscard]] std::optional<std::size_t> max_pain_index(std::span<const PainRow> rows);

/// The put/call ratio's reading.
enum class PutCallReading { bullish, slightly_bullish, neutral, slightly_bearish, bearish };
[[nodiscard]] PutCallReading put_call_reading(double ratio);
[[nodiscard]] std::string_view put_call_label(PutCallReading reading);
/// Where the ratio's marker sits on the gauge's track, 0-100 percent (0.3 at the left, 2.5
/// at the right).
[[nodiscard]] double put_call_marker_percent(double ratio);

/// One point of the day's volume flow, as the summary reads it.
struct FlowVolumes {
    double call_volume = 0;
    double put_volume = 0;
    double call_premium = 0;
    double put_premium = 0;
};
struct FlowSummary {
    double total_volume = 0;
    double total_premium = 0;
    double net_premium = 0;  ///< call premium minus put premium
    bool bullish = false;    ///< calls outnumber puts (equal reads bearish)
};
/// The summary; nothing for an empty flow.
[[nodiscard]] std::optional<FlowSummary> summarize_flow(std::span<const FlowVolumes> points);

}  // namespace zv::analytics::options
