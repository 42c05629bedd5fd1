// The macro page's panels, rendered from plain models (no I/O): the signal-alignment panel
// ("Zorvane Uniformity") and the composite macro risk score with its posture, modelled
// history, crisis overlay and asset-class positioning.
//
//   Html u = render_uniformity_panel({.loading = false, .reading = read_regime(in, macro_page_texts())});
//   Html c = render_composite_panel({.loading = false, .score = composite_macro_score(inputs)});
#pragma once

#include "analytics/macro/macro_dashboard.hpp"
#include "analytics/macro/regime_signals.hpp"
#include "app/data/macro_score.hpp"
#include "app/frame/figure_source.hpp"
#include "app/ui/html.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zv::pages::macro {

namespace macro_actions {
inline constexpr std::string_view toggle_uniformity = "toggle-uniformity";
}

using app::FigureSource;

struct UniformityModel {
    bool loading = true;  ///< any of the eight readings still loading
    analytics::macro::RegimeReading reading;
    bool folded = false;
    FigureSource source = FigureSource::demo;
    std::string toggle_url;  ///< the view action that folds or unfolds the body
};

[[nodiscard]] app::Html render_uniformity_panel(const UniformityModel& m);

struct CompositeModel {
    bool loading = true;
    /// The composite score; absent when none could be computed (50, "Caution" and
    /// components of 50 are shown).
    std::optional<app::CompositeScore> score;
    FigureSource source = FigureSource::demo;
    std::vector<analytics::macro::HistoryPoint> history;  ///< modelled, ends at the score
};

[[nodiscard]] app::Html render_composite_panel(const CompositeModel& m);

/// The score colour of the page (gauge, component bars, crisis scores) as a CSS colour.
[[nodiscard]] std::string_view score_colour(double score);

}  // namespace zv::pages::macro
