/*
 * Builds the macro dashboard's derived views from a single score: the colour band, the suggested
 * posture, per-asset positioning, a fixed crisis table and a modelled history line. Every function
 * is pure and takes the score as an argument. score_band and suggested_posture share the 70, 50
 * and 30 thresholds, so a posture's band always matches score_band for the same score.
 */
#include "analytics/macro/macro_dashboard.hpp"

#include <algorithm>
#include <cmath>

namespace zv::analytics::macro {

namespace {

// Halves go up (2.5 -> 3), as the page's figures are rounded everywhere.
double round_half_up(double v) { return std::floor(v + 0.5); }

// Fixed rows that crisis_overlay hands out as a span, which stays valid for the whole program.
constexpr std::array<CrisisRow, 4> crises = {{
    {2008, "GFC", -57, 12},
    {2020, "COVID", -34, 18},
    {2022, "Rate Shock", -25, 28},
    {2023, "SVB", -8, 45},
}};

}  // namespace

ScoreBand score_band(double score) {
    if (score >= 70) return ScoreBand::green;
    if (score >= 50) return ScoreBand::yellow;
    if (score >= 30) return ScoreBand::amber;
    // Scores below 30 end up red, and so does a NaN score, since every comparison fails.
    return ScoreBand::red;
}

std::string_view score_band_name(ScoreBand band) {
    switch (band) {
        case ScoreBand::green:
            return "green";
        case ScoreBand::yellow:
            return "yellow";
        case ScoreBand::amber:
            return "amber";
        case ScoreBand::red:
            return "red";
    }
    return "red";
}

Posture suggested_posture(double p) {
    if (p >= 70)
        return {"Risk-On Positioning", "Favor growth assets, reduce hedges, consider leverage in high-conviction ideas",
                ScoreBand::green};
    if (p >= 50)
        return {"Balanced / Selective",
                "Maintain core positions, be selective on new entries, keep some dry powder", ScoreBand::yellow};
    if (p >= 30)
        return {"Defensive Lean", "Reduce risk exposure, favor quality over beta, increase cash allocation",
                ScoreBand::amber};
    return {"Capital Preservation", "Minimize exposure, prioritize liquidity, consider tail hedges", ScoreBand::red};
}

std::string_view positioning_name(Positioning p) {
    switch (p) {
        case Positioning::overweight:
            return "Overweight";
        case Positioning::neutral:
            return "Neutral";
        case Positioning::underweight:
            return "Underweight";
    }
    return "Neutral";
}

// At a score of 50: US Equities neutral 55, Bonds neutral 30, Gold overweight 40, Commodities
// underweight 45, Crypto underweight 30, Cash neutral 50. Each figure is clamped at one end only;
// the other end holds while the score stays within 0-100.
std::array<PositioningRow, 6> asset_positioning(double p) {
    using enum Positioning;
    return {{
        {"US Equities", p >= 60 ? overweight : (p >= 40 ? neutral : underweight), std::min(100.0, p + 5)},
        {"Bonds", p <= 40 ? overweight : neutral, std::max(0.0, 80 - p)},
        {"Gold", p <= 50 ? overweight : neutral, std::max(0.0, 90 - p)},
        {"Commodities", p >= 55 ? neutral : underweight, std::max(0.0, p - 5)},
        {"Crypto", p >= 65 ? neutral : underweight, std::max(0.0, p - 20)},
        {"Cash", p <= 45 ? overweight : neutral, std::max(0.0, 100 - p)},
    }};
}

std::span<const CrisisRow> crisis_overlay() { return crises; }

std::vector<HistoryPoint> modelled_score_history(double p, std::chrono::sys_days today) {
    using namespace std::chrono;
    std::vector<HistoryPoint> out;
    out.reserve(61);
    // Oldest first: 61 points from sixty days ago to today.
    for (int n = 60; n >= 0; --n) {
        const sys_days t = today - days{n};
        // Step 1: the day of the year (1 for 1 January).
        const year_month_day ymd{t};
        // Counted from the start of the point's own year, so the jitter sequence restarts each
        // January.
        const auto d = (t - sys_days{ymd.year() / January / 1}).count() + 1;
        // Step 2: a jitter in [0, 1) from the day.
        const double jitter = static_cast<double>((d * 9301 + 49297) % 233280) / 233280.0;
        // Step 3: from neutral sixty days ago towards today's score.
        const double w = (60.0 - n) / 60.0;
        // Sixty days ago the level is 50; with a score of 80 it is 65 at thirty days back.
        const double level = p * w + 50 * (1 - w);
        // Step 4: a wave around that level.
        const double wave = std::sin(0.12 * n) * 12 + (jitter - 0.5) * 8;
        // Step 5: rounded and kept within 0-100. Today is the gauge's own score, so the line
        // ends where the gauge stands.
        const double score = n == 0 ? round_half_up(p) : round_half_up(level + wave);
        // Clamping after rounding keeps each point within 0-100 even when the wave pushes past the
        // bounds.
        out.push_back({t, static_cast<int>(std::clamp(score, 0.0, 100.0))});
    }
    return out;
}

}  // namespace zv::analytics::macro
