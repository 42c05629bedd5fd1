/*
 * Derives sector readings from a span of SectorMetric. sector_flow sums the mean changes of two
 * fixed name lists and compares their averages. leading_lagging returns indexes into the caller's
 * span, so they stay valid only for that same sequence. heat_band, sector_icon and first_word map
 * one value each to a tile's band, icon and short name.
 */
#include "analytics/overview/sectors.hpp"

#include <array>
#include <cmath>

namespace zv::analytics::overview {

namespace {

// Both spellings of the financial sector sit in one list.
constexpr std::array<std::string_view, 4> risk_on_sectors = {"Technology", "Consumer Cyclical", "Financial Services",
                                                             "Financials"};
constexpr std::array<std::string_view, 3> defensive_sectors = {"Utilities", "Healthcare", "Consumer Defensive"};
// In percentage points, the unit of avg_change.
constexpr double flow_margin = 0.3;

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

template <std::size_t N>
double listed_sum(std::span<const SectorMetric> sectors, const std::array<std::string_view, N>& names) {
    double sum = 0;
    for (const auto& s : sectors)
        for (auto name : names)
            if (s.sector == name) sum += finite_or_zero(s.avg_change);
    return sum;
}

}  // namespace

SectorFlowReading sector_flow(std::span<const SectorMetric> sectors) {
    SectorFlowReading r;
    // The sum is divided by the full list size whether or not each sector is present, so absent
    // ones act as 0. For example, Technology 1.2 alone gives 0.3 and Utilities -0.3 alone gives
    // -0.1; since 0.3 > -0.1 + 0.3, the flow is risk-on.
    r.risk_on_average = listed_sum(sectors, risk_on_sectors) / static_cast<double>(risk_on_sectors.size());
    r.defensive_average = listed_sum(sectors, defensive_sectors) / static_cast<double>(defensive_sectors.size());
    if (r.risk_on_average > r.defensive_average + flow_margin)
        r.flow = SectorFlow::risk_on;
    else if (r.defensive_average > r.risk_on_average + flow_margin)
        r.flow = SectorFlow::defensive;
    return r;
}

std::string_view sector_flow_label(SectorFlow flow) {
    switch (flow) {
        case SectorFlow::risk_on:
            return "Risk-On";
        case SectorFlow::defensive:
            return "Defensive";
        case SectorFlow::mixed:
            break;
    }
    return "Mixed";
}

LeadingLagging leading_lagging(std::span<const SectorMetric> sectors) {
    LeadingLagging r;
    // Scans front to back and stops after three; a change of exactly 0 joins neither list.
    for (std::size_t i = 0; i < sectors.size() && r.leading.size() < 3; ++i)
        if (sectors[i].avg_change > 0) r.leading.push_back(i);
    // `i-- > 0` counts down from size-1 to 0 without unsigned wrap-around; a NaN change fails both
    // tests and is skipped.
    for (std::size_t i = sectors.size(); i-- > 0 && r.lagging.size() < 3;)
        if (sectors[i].avg_change < 0) r.lagging.push_back(i);
    return r;
}

int heat_band(double a) {
    a = finite_or_zero(a);
    // A change of 0 lands in band 1, so no input yields band 0.
    if (a >= 2) return 4;
    if (a >= 1) return 3;
    if (a >= 0.5) return 2;
    if (a >= 0) return 1;
    if (a >= -0.5) return -1;
    if (a >= -1) return -2;
    if (a >= -2) return -3;
    return -4;
}

std::string_view sector_icon(std::string_view s) {
    // Names match exactly and case-sensitively.
    if (s == "Technology") return "layers";
    if (s == "Healthcare") return "activity";
    if (s == "Financial Services" || s == "Financials") return "dollar";
    if (s == "Industrials") return "building";
    if (s == "Consumer Cyclical") return "star";
    if (s == "Energy") return "trending-up";
    if (s == "Basic Materials") return "gem";
    if (s == "Real Estate") return "home";
    if (s == "Communication Services") return "radio";
    if (s == "Utilities") return "clock";
    if (s == "Cannabis") return "eye";
    return "chart";
}

std::string first_word(std::string_view name) {
    const auto space = name.find(' ');
    // With no space the whole name is returned; a name that starts with a space yields an empty
    // string.
    return std::string(space == std::string_view::npos ? name : name.substr(0, space));
}

}  // namespace zv::analytics::overview
