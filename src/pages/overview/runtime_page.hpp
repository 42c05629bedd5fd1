// The runtime check ("/runtime"): a small live page that shows the live-view machinery works
// end to end on this machine (support asks users to open it when pages stop updating): a
// clock panel that a timer refreshes every second, with a line chart that grows, an action
// that resets it, and a link to a missing page.
//
//   add_frame_routes(router, {{"/runtime", pages::overview::make_runtime_page}});
#pragma once

#include "app/ui/router.hpp"
#include "app/ui/view.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace zv::pages::overview {

/// What the clock panel shows.
struct ClockModel {
    std::int64_t now_ms = 0;
    int ticks = 0;
    std::vector<double> series;  ///< one point per tick, newest last, at most max_points
    static constexpr std::size_t max_points = 60;
};

/// The clock panel's content (no I/O, no clock: it renders the model).
[[nodiscard]] app::Html render_clock_panel(const ClockModel& model);

/// The runtime check, for the frame's route table.
[[nodiscard]] std::unique_ptr<app::Page> make_runtime_page(const app::RouteMatch& match);

}  // namespace zv::pages::overview
