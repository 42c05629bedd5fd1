/*
 * Maps the macro page's series readings for liquidity, dollar, rates, energy, credit, breadth and
 * volatility to colour tones, short labels and fixed insight texts, and builds seeded sample
 * series for its charts. The tone and band functions are independent threshold ladders tried from
 * the top, so the first bound met decides. String inputs are compared exactly and otherwise fall
 * to the last case. Each sample builder takes draws from one Draws instance in a fixed order per
 * point, so a given seed and day always reproduce the same series, and adding or moving a draw
 * shifts every later value.
 */
#include "analytics/macro/series_panels.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zv::analytics::macro {

namespace {

// Halves go up (2.5 -> 3), as the page rounds its figures everywhere.
double round_half_up(double v) { return std::floor(v + 0.5); }

// A small deterministic source of uniform numbers in [0, 1) (splitmix64), so a panel's
// sample series depends only on its seed.
class Draws {
public:
    // The seed is the whole state: two instances built from the same seed yield the same sequence.
    explicit Draws(std::uint64_t seed) : state_(seed) {}
    double next() {
        // Each call advances the state by a fixed step before mixing, so successive calls differ
        // even when the mixed output would not.
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        // Keeps the top 53 bits and scales them by 2^-53, giving a multiple of 2^-53 in [0, 1)
        // that never reaches 1.
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t state_;
};

// Name, year and score; the span returned by credit_crisis_references views this static array, so
// it stays valid for the life of the program.
constexpr std::array<CrisisReference, 3> crisis_references = {{
    {"GFC", 2008, 95},
    {"COVID", 2020, 88},
    {"SVB", 2023, 65},
}};

// Month labels for the liquidity impulse series, which has one point per entry, January to
// December.
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string_view tone_name(Tone tone) {
    switch (tone) {
        case Tone::green:
            return "green";
        case Tone::blue:
            return "blue";
        case Tone::yellow:
            return "yellow";
        case Tone::amber:
            return "amber";
        case Tone::orange:
            return "orange";
        case Tone::red:
            return "red";
        case Tone::violet:
            return "violet";
        case Tone::grey:
            // Grey, and any value outside the enumerators, fall through to the "grey" return
            // below.
            break;
    }
    return "grey";
}

// --- Score rings ---

double ring_arc(double score, double circumference) {
    if (!std::isfinite(score)) return 0;
    // A score of 75 with a circumference of 100 draws 75. A score of 130 draws the full circle,
    // and a NaN score draws nothing.
    return std::clamp(score, 0.0, 100.0) / 100 * circumference;
}

Tone liquidity_score_tone(double s) {
    // 60 and above is green, 40 and below is red, and 50 is amber.
    if (s >= 60) return Tone::green;
    if (s <= 40) return Tone::red;
    return Tone::amber;
}

Tone dollar_risk_tone(double s) {
    // Whole-number bounds: 70.5 is amber and 71 is red; 30.5 is green and 31 is amber.
    if (s >= 71) return Tone::red;
    if (s >= 31) return Tone::amber;
    return Tone::green;
}

std::string_view liquidity_insight(std::string_view regime) {
    // Matched exactly in lower case; any other regime, including "Expansion", gets the balanced
    // text.
    if (regime == "expansion")
        return "Global liquidity is expanding. Risk assets historically benefit with ~2-month lag. Fed/ECB easing "
               "and declining RRP usage are primary drivers.";
    if (regime == "contraction")
        return "Liquidity is contracting. Risk assets face headwinds. QT and rising RRP usage typically lead to "
               "correlation spikes and broad selloffs.";
    return "Liquidity conditions are balanced. Mixed signals from central banks. Monitor for directional shift in Fed "
           "balance sheet and RRP dynamics.";
}

std::string_view dollar_insight(std::string_view regime) {
    if (regime == "stress")
        return "Elevated macro stress detected. Strong dollar combined with falling AUD/JPY and rising EM spreads "
               "signal risk-off positioning. Consider defensive allocations and monitor carry trade unwind risk.";
    if (regime == "growth")
        return "Growth-friendly conditions prevail. Weak dollar, strong risk appetite (AUD/JPY elevated), and stable "
               "EM FX suggest favorable environment for risk assets and carry trades.";
    return "Macro conditions are balanced. Monitor DXY proxy for breakout signals and AUD/JPY for shifts in global "
           "risk appetite. EM stress indicators currently contained.";
}

// --- Rates ---

CurveShape curve_shape(double x) {
    // Only the lower bound of each step is inclusive: -0.5 is "Inverted", 0 is "Flat", and 0.5 is
    // "Normal".
    if (x < -0.5) return {"Deeply Inverted", Tone::red, CurveSeverity::critical};
    if (x < 0) return {"Inverted", Tone::orange, CurveSeverity::warning};
    if (x < 0.5) return {"Flat", Tone::yellow, CurveSeverity::caution};
    return {"Normal", Tone::green, CurveSeverity::healthy};
}

Tone rate_stress_tone(double s) {
    if (s >= 70) return Tone::red;
    if (s >= 50) return Tone::orange;
    if (s >= 30) return Tone::yellow;
    return Tone::green;
}

// Strictly above 2, so a real yield of exactly 2.0 reads "Accommodative".
Band real_yield_band(double r) { return r > 2 ? Band{Tone::orange, "Restrictive"} : Band{Tone::green, "Accommodative"}; }

Band move_index_band(double m) {
    if (m > 120) return {Tone::red, "High Vol"};
    if (m > 100) return {Tone::orange, "Elevated"};
    return {Tone::green, "Normal"};
}

std::string_view rates_insight(double real_yield, double spread, double move) {
    // The first rule needs both conditions and is checked before the MOVE index. A real yield of
    // 2.5 with a spread of -0.2 gets the compression text even when the MOVE index is above 120.
    if (real_yield > 2 && spread < 0)
        return "Rising real yields + curve inversion = equity valuation compression risk. Defensive positioning "
               "recommended.";
    if (move > 120)
        return "Elevated bond volatility signals uncertainty in rate path. Watch for credit spread widening.";
    return "Rate environment showing moderate stress. Monitor Fed commentary for direction.";
}

// --- Energy ---

Band inflation_impulse_band(double v) {
    if (v >= 70) return {Tone::red, "High Pressure"};
    if (v >= 50) return {Tone::amber, "Moderate"};
    return {Tone::green, "Contained"};
}

Band supply_shock_band(double p) {
    if (p >= 60) return {Tone::red, "High Risk"};
    if (p >= 40) return {Tone::amber, "Elevated"};
    return {Tone::green, "Low"};
}

// Uses its own threshold of 50 rather than the band's 40 and 60. At 45 the value is amber and the
// band "Elevated"; at 55 the value is red while the band still reads "Elevated".
Tone supply_shock_value_tone(double p) { return p >= 50 ? Tone::red : Tone::amber; }

Tone supply_risk_tone(std::string_view level) {
    if (level == "Critical") return Tone::red;
    if (level == "Elevated") return Tone::amber;
    if (level == "Moderate") return Tone::yellow;
    return Tone::green;
}

bool energy_alert(std::optional<double> impulse, std::optional<double> shock) {
    // A missing reading raises no alert on its own side. Either condition alone is enough: an
    // impulse of 65 with no shock reading still alerts.
    return (impulse && *impulse >= 65) || (shock && *shock >= 50);
}

// --- Credit ---

std::optional<double> spread_ratio(std::optional<double> hy, std::optional<double> ig) {
    // An investment-grade spread of zero (or a missing one) has no ratio to read.
    if (!hy || !ig || !std::isfinite(*hy) || !std::isfinite(*ig) || *ig <= 0) return std::nullopt;
    // Example: a high-yield spread of 4.2 over an investment-grade spread of 1.0 gives 4.2, which
    // reads "Wide"; exactly 4 reads "Elevated".
    return *hy / *ig;
}

Band spread_ratio_band(std::optional<double> q) {
    if (!q) return {Tone::grey, "—"};
    if (*q > 4) return {Tone::red, "Wide"};
    if (*q > 3.5) return {Tone::amber, "Elevated"};
    return {Tone::green, "Normal"};
}

Band stress_index_band(double v) {
    if (v >= 70) return {Tone::red, "Crisis Zone"};
    if (v >= 50) return {Tone::amber, "Caution"};
    if (v >= 30) return {Tone::yellow, "Elevated"};
    return {Tone::green, "Normal"};
}

Tone systemic_risk_tone(std::string_view level) {
    if (level == "Critical") return Tone::red;
    if (level == "Elevated") return Tone::orange;
    // "Rising" gets an amber tone, but systemic_warning below fires only for "Critical" and
    // "Elevated".
    if (level == "Rising") return Tone::amber;
    return Tone::green;
}

bool systemic_warning(std::string_view level) { return level == "Critical" || level == "Elevated"; }

// Strictly above 30, so exactly 30 reads "Normal".
Band repo_stress_band(double r) { return r > 30 ? Band{Tone::amber, "Tight"} : Band{Tone::green, "Normal"}; }

std::span<const CrisisReference> credit_crisis_references() { return crisis_references; }

Tone crisis_reference_tone(double s) {
    // Using the table above, GFC 95 and COVID 88 are red, and SVB 65 is amber.
    if (s >= 80) return Tone::red;
    if (s >= 60) return Tone::amber;
    return Tone::yellow;
}

// --- Breadth ---

int healthy_sectors(std::span<const double> participation) {
    // 50 counts as healthy, and an empty span gives 0.
    return static_cast<int>(std::count_if(participation.begin(), participation.end(), [](double p) { return p >= 50; }));
}

// A missing score leaves only the sector count to decide: a score of 60 with 3 healthy sectors is
// still narrow.
bool narrow_leadership(std::optional<double> score, int healthy) { return (score && *score < 50) || healthy < 4; }

Tone breadth_score_tone(double s) {
    if (s >= 70) return Tone::green;
    if (s >= 50) return Tone::blue;
    if (s >= 30) return Tone::amber;
    return Tone::red;
}

Tone sector_tone(double p) {
    if (p >= 60) return Tone::green;
    if (p >= 45) return Tone::blue;
    if (p >= 30) return Tone::amber;
    return Tone::red;
}

Tone bull_confidence_tone(std::string_view c) {
    if (c == "Strong") return Tone::green;
    if (c == "Moderate") return Tone::blue;
    if (c == "Weak") return Tone::amber;
    return Tone::red;
}

Band advance_decline_band(double r) {
    // Both upper steps are green and differ only in label; 0.99 is "Weak".
    if (r >= 1.5) return {Tone::green, "Strong"};
    if (r >= 1) return {Tone::green, "Healthy"};
    return {Tone::red, "Weak"};
}

Band equal_weight_band(double d) {
    // The tone comes from the sign and the label from the size: -3 is amber "Neutral", -6 is amber
    // "Top-Heavy", and 3 is green "Broad".
    const Tone tone = d >= 0 ? Tone::green : Tone::amber;
    if (d < -5) return {tone, "Top-Heavy"};
    if (d > 2) return {tone, "Broad"};
    return {tone, "Neutral"};
}

// --- Volatility ---

bool volatility_alert(std::optional<double> vix, std::optional<double> tail, std::optional<double> vvix,
                      std::optional<double> correlation) {
    // The VVIX counts only when a correlation is also present and both are high: a VVIX of 110
    // with a correlation of 0.4 raises no alert.
    return (vix && *vix >= 25) || (tail && *tail >= 40) || (vvix && correlation && *vvix >= 100 && *correlation >= 0.5);
}

Tone vix_tone(double v) {
    if (v >= 30) return Tone::red;
    if (v >= 20) return Tone::amber;
    if (v >= 15) return Tone::blue;
    return Tone::green;
}

// The VIX is placed on a 0-40 scale as a percentage and kept between 5 and 95: 20 gives 50, 1
// gives 5, and 45 gives 95.
double vix_marker_percent(double v) { return std::min(95.0, std::max(5.0, v / 40 * 100)); }

Band tail_risk_band(double p) {
    if (p >= 50) return {Tone::red, "High Risk"};
    if (p >= 30) return {Tone::amber, "Elevated"};
    if (p >= 15) return {Tone::yellow, "Moderate"};
    return {Tone::green, "Low"};
}

Tone tail_risk_value_tone(double p) {
    if (p >= 50) return Tone::red;
    if (p >= 30) return Tone::amber;
    return Tone::green;
}

Band vvix_band(double v) {
    // Both upper steps are amber, so only the label tells "Very High" from "Elevated".
    if (v >= 120) return {Tone::amber, "Very High"};
    if (v >= 100) return {Tone::amber, "Elevated"};
    return {Tone::grey, "Normal"};
}

Band skew_band(double s) {
    if (s >= 150) return {Tone::red, "Tail Fear"};
    if (s >= 130) return {Tone::amber, "Cautious"};
    return {Tone::grey, "Complacent"};
}

Band correlation_band(double c) {
    if (c >= 0.6) return {Tone::red, "Risk-Off"};
    if (c >= 0.4) return {Tone::amber, "Rising"};
    return {Tone::grey, "Normal"};
}

Tone volatility_regime_tone(std::string_view regime) {
    // Matched exactly; an unknown regime gets green.
    if (regime == "Crisis") return Tone::red;
    if (regime == "Elevated") return Tone::amber;
    if (regime == "Normal") return Tone::blue;
    return Tone::green;
}

std::string_view vix_condition(double v) {
    // Each bound is exclusive on its own step: 15 reads "Normal" and 25 reads "Fear regime".
    if (v < 15) return "Complacency - low hedging demand";
    if (v < 20) return "Normal volatility environment";
    if (v < 25) return "Heightened uncertainty";
    return "Fear regime - active de-risking";
}

std::string_view correlation_signal(double c) {
    if (c >= 0.6) return "Liquidity vacuum risk - correlations spiking";
    if (c >= 0.4) return "Rising correlations - diversification failing";
    return "Normal dispersion - healthy market";
}

// --- Sample series ---

std::vector<ImpulsePoint> liquidity_impulse_series(std::uint64_t seed) {
    Draws r(seed);
    std::vector<ImpulsePoint> out;
    double level = 45;
    for (std::string_view month : months) {
        // Step 1: the impulse drifts upwards a little each month, within 20-80.
        level = std::clamp(level + (r.next() - 0.4) * 8, 20.0, 80.0);
        // Step 2: equities follow it with noise, within 20-80.
        const double equities = std::clamp(level + (r.next() - 0.5) * 10, 20.0, 80.0);
        // Both figures are rounded half up to whole numbers, so a level of 47.5 is shown as 48.
        out.push_back({month, static_cast<int>(round_half_up(level)), static_cast<int>(round_half_up(equities))});
    }
    return out;
}

namespace {

template <class F>
std::vector<SamplePoint> daily_sample(std::uint64_t seed, std::chrono::sys_days today, int count, F values) {
    Draws r(seed);
    std::vector<SamplePoint> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // The designated initialiser sets only the day; the other fields start at their defaults
        // until `values` fills them.
        SamplePoint p{.day = today - std::chrono::days{count - i}};
        values(i, r, p);
        out.push_back(p);
    }
    return out;
}

}  // namespace

std::vector<SamplePoint> energy_sample_series(std::uint64_t seed, std::chrono::sys_days today) {
    return daily_sample(seed, today, 30, [](int i, Draws& r, SamplePoint& p) {
        // Adds 0.15 per day, so by i = 29 the first value is lifted by 4.35 and lies in [76.35,
        // 88.35).
        p.first = 72 + r.next() * 12 + 0.15 * i;
        p.second = 18 + r.next() * 12;
    });
}

std::vector<SamplePoint> credit_sample_series(std::uint64_t seed, std::chrono::sys_days today) {
    return daily_sample(seed, today, 60, [](int i, Draws& r, SamplePoint& p) {
        // Indices 11 to 14, which are 49 to 46 days before today, get a 15-point bump. Each point
        // takes one draw, and only `first` is set.
        const double bump = i > 10 && i < 15 ? 15 : 0;
        p.first = std::min(100.0, 35 + std::sin(0.1 * i) * 10 + bump + r.next() * 8);
    });
}

std::vector<SamplePoint> breadth_sample_series(std::uint64_t seed, std::chrono::sys_days today) {
    return daily_sample(seed, today, 30, [](int i, Draws& r, SamplePoint& p) {
        // The first value is 55 ± 12 plus a draw of up to 10, clamped to 0-100. The second is 50 ±
        // 15 plus a draw of up to 5 and is not clamped.
        p.first = std::clamp(55 + std::sin(0.15 * i) * 12 + r.next() * 10, 0.0, 100.0);
        p.second = 50 + std::sin(0.1 * i) * 15 + r.next() * 5;
    });
}

std::vector<SamplePoint> volatility_sample_series(std::uint64_t seed, std::chrono::sys_days today) {
    return daily_sample(seed, today, 30, [](int i, Draws& r, SamplePoint& p) {
        // The first value is floored at 10. The second is 85 plus a draw of up to 20, then ± 8
        // from the sine term.
        p.first = std::max(10.0, 16 + std::sin(0.2 * i) * 4 + r.next() * 5);
        p.second = 85 + r.next() * 20 + std::sin(0.15 * i) * 8;
    });
}

std::vector<double> dollar_sample_trend(std::uint64_t seed) {
    Draws r(seed);
    std::vector<double> out;
    // Thirty undated values, each in [0.95, 1.0).
    for (int i = 0; i < 30; ++i) out.push_back(0.95 + r.next() * 0.05);
    return out;
}

}  // namespace zv::analytics::macro
