// The daily brief ("/"): "Today's Regime" across the top (eight macro and sentiment readings
// turned into one plain-language regime, an alignment score and a triage of what matters now,
// later or not at all), and below it two columns for the trading day's panels.
//
//   add_frame_routes(router, {{"/", pages::overview::make_daily_brief_page}});
#pragma once

#include "analytics/macro/regime_signals.hpp"
#include "app/frame/figure_source.hpp"
#include "app/ui/html.hpp"
#include "app/ui/router.hpp"
#include "app/ui/view.hpp"

#include <memory>

namespace zv::pages::overview {

struct RegimeModel {
    bool loading = true;  ///< any of the eight readings still loading
    analytics::macro::RegimeReading reading;
    app::FigureSource source = app::FigureSource::demo;
};

/// The "Today's Regime" panel (no I/O: it renders the model).
[[nodiscard]] app::Html render_regime_panel(const RegimeModel& model);

/// The daily brief, for the frame's route table.
[[nodiscard]] std::unique_ptr<app::Page> make_daily_brief_page(const app::RouteMatch& match);

}  // namespace zv::pages::overview
