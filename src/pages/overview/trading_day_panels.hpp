// The daily brief's trading-day panels: Pre-Market Structure (SPY against its overnight and
// prior-day levels and VWAP, the opening gap, one line of context) and Yesterday's Lessons ->
// Today's Adjustment (the user's trades closed yesterday, yesterday's market and whether its
// drivers persist). Both render models the page fills (no I/O here). The structure says where
// it comes from: "Live" only for live data with no derived level, "Demo data", "Sample".
//
//   Html pre = render_pre_market(model);
#pragma once

#include "analytics/overview/lessons.hpp"
#include "analytics/overview/pre_market.hpp"
#include "analytics/overview/sectors.hpp"
#include "app/frame/figure_source.hpp"
#include "app/ui/html.hpp"

#include <optional>
#include <string>

namespace zv::pages::overview {

namespace trading_day_actions {
inline constexpr std::string_view lessons_toggle = "lessons-toggle";
}

struct PreMarketModel {
    bool loading = true;
    std::optional<analytics::overview::MarketStructure> structure;
    bool demo = false;
};
[[nodiscard]] app::Html render_pre_market(const PreMarketModel& m);

struct LessonsModel {
    bool loading = true;  ///< the journal or any market input
    bool open = false;
    std::string toggle_url;
    analytics::overview::YesterdayReview review;
    analytics::overview::MarketInputs inputs;
    app::FigureSource source = app::FigureSource::live;
};
[[nodiscard]] app::Html render_lessons(const LessonsModel& m);

}  // namespace zv::pages::overview
