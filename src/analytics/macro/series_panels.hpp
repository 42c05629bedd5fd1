// The figure rules of the macro page's series panels (liquidity, rates, dollar, energy,
// credit, breadth, volatility): colour bands and captions at their thresholds, the curve
// shape, the alerts, the spread ratio, and the sample series drawn when a
// reading has no history (seeded, so a panel draws the same series for as long as it keeps
// its seed; the pages label them as samples).
//
//   CurveShape s = curve_shape(-0.42);                      // "Inverted", orange, warning
//   auto q = spread_ratio(385, 112);                        // 3.44 ("Normal"); nullopt for IG 0
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zv::analytics::macro {

/// Colours the panels use for meaning.
enum class Tone { green, blue, yellow, amber, orange, red, violet, grey };
/// "green", "blue", ... (class names).
[[nodiscard]] std::string_view tone_name(Tone tone);

/// A colour with the word shown beside it.
struct Band {
    Tone tone;
    std::string_view caption;
};

// --- Score rings ---------------------------------------------------------------------------

/// How a ring's score is rounded while the page counts it up from 0 (the page does the count).
enum class CountRounding { nearest, down };
/// The stroke length of a ring drawn over `score` percent of `circumference`.
[[nodiscard]] double ring_arc(double score, double circumference);
inline constexpr double liquidity_ring_circumference = 283;
inline constexpr double breadth_ring_circumference = 251.2;

/// Liquidity score: green at 60 or more, red at 40 or less, amber between.
[[nodiscard]] Tone liquidity_score_tone(double score);
/// Dollar risk score: red at 71 or more, amber at 31 or more, green below.
[[nodiscard]] Tone dollar_risk_tone(double score);

[[nodiscard]] std::string_view liquidity_insight(std::string_view regime);
[[nodiscard]] std::string_view dollar_insight(std::string_view regime);

// --- Rates -------------------------------------------------------------------------------

enum class CurveSeverity { critical, warning, caution, healthy };
struct CurveShape {
    std::string_view name;
    Tone tone;
    CurveSeverity severity;
};
/// From the 2Y/10Y spread x: x < -0.5 "Deeply Inverted", x < 0 "Inverted", x < 0.5 "Flat",
/// else "Normal".
[[nodiscard]] CurveShape curve_shape(double spread);
/// The stress bar: red at 70 or more, orange at 50 or more, yellow at 30 or more, green below.
[[nodiscard]] Tone rate_stress_tone(double stress);
/// Above 2 "Restrictive" (orange), else "Accommodative" (green).
[[nodiscard]] Band real_yield_band(double real_yield);
/// Above 120 "High Vol" (red), above 100 "Elevated" (orange), else "Normal" (green).
[[nodiscard]] Band move_index_band(double move);
[[nodiscard]] std::string_view rates_insight(double real_yield, double spread, double move);

// --- Energy ------------------------------------------------------------------------------

/// 70 or more "High Pressure" (red), 50 or more "Moderate" (amber), else "Contained" (green).
[[nodiscard]] Band inflation_impulse_band(double impulse);
/// Bar: 60 or more "High Risk" (red), 40 or more "Elevated" (amber), else "Low" (green).
[[nodiscard]] Band supply_shock_band(double probability);
/// The figure beside the bar: red at 50 or more, amber below.
[[nodiscard]] Tone supply_shock_value_tone(double probability);
/// "Critical" red, "Elevated" amber, "Moderate" yellow, anything else green.
[[nodiscard]] Tone supply_risk_tone(std::string_view level);
/// Inflation impulse of 65 or more, or a supply shock probability of 50 or more.
[[nodiscard]] bool energy_alert(std::optional<double> impulse, std::optional<double> shock_probability);

// --- Credit ------------------------------------------------------------------------------

/// High-yield over investment-grade spread; none when the IG spread is not above zero.
[[nodiscard]] std::optional<double> spread_ratio(std::optional<double> hy, std::optional<double> ig);
/// Above 4 "Wide" (red), above 3.5 "Elevated" (amber), else "Normal" (green); no ratio "—" (grey).
[[nodiscard]] Band spread_ratio_band(std::optional<double> ratio);
/// 70 or more "Crisis Zone" (red), 50 or more "Caution" (amber), 30 or more "Elevated" (yellow),
/// else "Normal" (green).
[[nodiscard]] Band stress_index_band(double index);
/// "Critical" red, "Elevated" orange, "Rising" amber, anything else green.
[[nodiscard]] Tone systemic_risk_tone(std::string_view level);
/// "Critical" and "Elevated" raise the warning.
[[nodiscard]] bool systemic_warning(std::string_view level);
/// Above 30 "Tight" (amber), else "Normal" (green).
[[nodiscard]] Band repo_stress_band(double repo);

struct CrisisReference {
    std::string_view name;
    int year;
    double stress;
};
/// GFC (2008) 95, COVID (2020) 88, SVB (2023) 65.
[[nodiscard]] std::span<const CrisisReference> credit_crisis_references();
/// The reference's dot: red at 80 or more, amber at 60 or more, yellow below.
[[nodiscard]] Tone crisis_reference_tone(double stress);

// --- Breadth -----------------------------------------------------------------------------

/// Sectors with participation of 50 or more.
[[nodiscard]] int healthy_sectors(std::span<const double> participation);
/// A score below 50, or fewer than four healthy sectors.
[[nodiscard]] bool narrow_leadership(std::optional<double> breadth_score, int healthy);
/// Ring: green at 70 or more, blue at 50 or more, amber at 30 or more, red below.
[[nodiscard]] Tone breadth_score_tone(double score);
/// Bars: green at 60 or more, blue at 45 or more, amber at 30 or more, red below.
[[nodiscard]] Tone sector_tone(double participation);
/// "Strong" green, "Moderate" blue, "Weak" amber, anything else red.
[[nodiscard]] Tone bull_confidence_tone(std::string_view confidence);
/// 1.5 or more "Strong", 1 or more "Healthy" (both green), else "Weak" (red).
[[nodiscard]] Band advance_decline_band(double ratio);
/// Below -5 "Top-Heavy", above 2 "Broad", else "Neutral"; green at zero or more, amber below.
[[nodiscard]] Band equal_weight_band(double divergence);

// --- Volatility --------------------------------------------------------------------------

/// VIX 25 or more, tail risk 40 or more, or VVIX 100 or more with correlation 0.5 or more.
[[nodiscard]] bool volatility_alert(std::optional<double> vix, std::optional<double> tail_risk,
                                    std::optional<double> vvix, std::optional<double> correlation);
/// 30 or more red, 20 or more amber, 15 or more blue, else green.
[[nodiscard]] Tone vix_tone(double vix);
/// Where the regime marker stands, in percent: min(95, max(5, vix / 40 × 100)).
[[nodiscard]] double vix_marker_percent(double vix);
/// Bar: red at 50 or more, amber at 30 or more, yellow at 15 or more, green below, with
/// "High Risk", "Elevated", "Moderate", "Low".
[[nodiscard]] Band tail_risk_band(double probability);
/// The figure: red at 50 or more, amber at 30 or more, green below.
[[nodiscard]] Tone tail_risk_value_tone(double probability);
/// 120 or more "Very High", 100 or more "Elevated" (both amber), else "Normal" (grey).
[[nodiscard]] Band vvix_band(double vvix);
/// 150 or more "Tail Fear" (red), 130 or more "Cautious" (amber), else "Complacent" (grey).
[[nodiscard]] Band skew_band(double skew);
/// 0.6 or more "Risk-Off" (red), 0.4 or more "Rising" (amber), else "Normal" (grey).
[[nodiscard]] Band correlation_band(double correlation);
/// "Crisis" red, "Elevated" amber, "Normal" blue, anything else green.
[[nodiscard]] Tone volatility_regime_tone(std::string_view regime);
[[nodiscard]] std::string_view vix_condition(double vix);
[[nodiscard]] std::string_view correlation_signal(double correlation);

// --- Sample series (drawn from a seed; the same seed and day give the same series) --------

struct ImpulsePoint {
    std::string_view month;  ///< "Jan" to "Dec"
    int liquidity;
    int equities;
};
/// Twelve months of the liquidity impulse and lagged equities, both within 20-80.
[[nodiscard]] std::vector<ImpulsePoint> liquidity_impulse_series(std::uint64_t seed);

/// One day of a generated series: the first and (where the panel has one) second value.
struct SamplePoint {
    std::chrono::sys_days day;
    double first = 0;
    double second = 0;
};
/// 30 days before `today`: oil price (first) and volatility (second).
[[nodiscard]] std::vector<SamplePoint> energy_sample_series(std::uint64_t seed, std::chrono::sys_days today);
/// 60 days before `today`: the stress index (first), with its bump in days 11-14.
[[nodiscard]] std::vector<SamplePoint> credit_sample_series(std::uint64_t seed, std::chrono::sys_days today);
/// 30 days before `today`: breadth score (first, within 0-100) and its 50-day line (second).
[[nodiscard]] std::vector<SamplePoint> breadth_sample_series(std::uint64_t seed, std::chrono::sys_days today);
/// 30 days before `today`: VIX (first, at least 10) and VVIX (second).
[[nodiscard]] std::vector<SamplePoint> volatility_sample_series(std::uint64_t seed, std::chrono::sys_days today);
/// 30 days "1" to "30" of the dollar proxy, each 0.95 + r × 0.05.
[[nodiscard]] std::vector<double> dollar_sample_trend(std::uint64_t seed);

}  // namespace zv::analytics::macro
