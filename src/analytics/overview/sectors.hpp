// Sector readings shared by the daily brief's Sector Rotation panel and the indexes page: one
// record per sector (its stocks' mean, lowest and highest change today, leaders and laggards),
// the flow between risk-on and defensive sectors, the leading and lagging sectors, and the
// heat band of a tile.
//
//   auto f = sector_flow(sectors);              // f.flow == SectorFlow::risk_on
//   auto ll = leading_lagging(sectors);         // up to three each, indexes into `sectors`
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics::overview {

/// One sector of the market: changes in percent, rounded to 2 decimals, 0 when unknown.
struct SectorMetric {
    std::string sector;
    int stock_count = 0;
    double avg_change = 0;
    double min_change = 0;
    double max_change = 0;
    double total_volume = 0;
    std::vector<std::string> leaders;
    std::vector<std::string> laggards;
};

enum class SectorFlow { risk_on, defensive, mixed };

struct SectorFlowReading {
    double risk_on_average = 0;    ///< sum over the listed risk-on sectors present, over 4
    double defensive_average = 0;  ///< sum over the listed defensive sectors present, over 3
    SectorFlow flow = SectorFlow::mixed;
};

/// Risk-on sectors: "Technology", "Consumer Cyclical", "Financial Services", "Financials";
/// defensive: "Utilities", "Healthcare", "Consumer Defensive". A change that is not a number
/// counts as 0. Risk-On when the risk-on average leads by more than 0.3, Defensive when the
/// defensive one does, else Mixed.
[[nodiscard]] SectorFlowReading sector_flow(std::span<const SectorMetric> sectors);
/// "Risk-On", "Defensive", "Mixed".
[[nodiscard]] std::string_view sector_flow_label(SectorFlow flow);

/// Leading: the first three sectors (in the given order) with a positive mean change;
/// lagging: the last three with a negative one, last first.
struct LeadingLagging {
    std::vector<std::size_t> leading;
    std::vector<std::size_t> lagging;
};
[[nodiscard]] LeadingLagging leading_lagging(std::span<const SectorMetric> sectors);

/// A tile's heat band by mean change a: 4 (a >= 2), 3 (>= 1), 2 (>= 0.5), 1 (>= 0), -1 (>= -0.5),
/// -2 (>= -1), -3 (>= -2), -4 below. Not a number reads as 0 (band 1).
[[nodiscard]] int heat_band(double avg_change);

/// The icon of a sector by name (an icon of the frame's set; "chart" for any other name).
[[nodiscard]] std::string_view sector_icon(std::string_view sector);

/// The first word of a name ("Consumer" of "Consumer Cyclical").
[[nodiscard]] std::string first_word(std::string_view name);

}  // namespace zv::analytics::overview
