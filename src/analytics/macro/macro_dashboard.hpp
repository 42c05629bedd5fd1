// The macro page's composite panel: the colour band of a 0-100 score, the posture a score
// suggests, the asset-class positioning it implies, the fixed crisis overlay, and the modelled
// 60-day history drawn towards today's score (nothing is fetched for it; it is labelled as
// modelled wherever it is shown).
//
//   Posture p = suggested_posture(62);                 // "Balanced / Selective", yellow
//   auto rows = asset_positioning(62);                 // US Equities Overweight 67, ...
//   auto days = modelled_score_history(62, today);     // 61 points, the last one 62
#pragma once

#include <array>
#include <chrono>
#include <span>
#include <string_view>
#include <vector>

namespace zv::analytics::macro {

/// 70 and above green, 50 and above yellow, 30 and above amber, below red.
enum class ScoreBand { green, yellow, amber, red };
[[nodiscard]] ScoreBand score_band(double score);
/// "green", "yellow", "amber", "red" (class names).
[[nodiscard]] std::string_view score_band_name(ScoreBand band);

struct Posture {
    std::string_view name;
    std::string_view description;
    ScoreBand band;
};
[[nodiscard]] Posture suggested_posture(double score);

enum class Positioning { overweight, neutral, underweight };
/// "Overweight", "Neutral", "Underweight".
[[nodiscard]] std::string_view positioning_name(Positioning p);

struct PositioningRow {
    std::string_view asset;
    Positioning signal;
    double score;
};
/// US Equities, Bonds, Gold, Commodities, Crypto, Cash, in that order.
[[nodiscard]] std::array<PositioningRow, 6> asset_positioning(double score);

struct CrisisRow {
    int year;
    std::string_view event;
    double drawdown;  ///< percent, negative
    double macro_score;
};
/// GFC, COVID, Rate Shock, SVB.
[[nodiscard]] std::span<const CrisisRow> crisis_overlay();

struct HistoryPoint {
    std::chrono::sys_days day;
    int score;  ///< 0-100
};
/// 61 days ending `today`: a deterministic wave (seeded by each day of the year) drawn from
/// around 50 sixty days ago towards `score`; the last point is today's score itself.
[[nodiscard]] std::vector<HistoryPoint> modelled_score_history(double score, std::chrono::sys_days today);

}  // namespace zv::analytics::macro
