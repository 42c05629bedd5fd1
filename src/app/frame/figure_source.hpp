// Where the figures of a panel that reads several answers come from, as its badges say it:
// live only when they are the vendors', demo when any of them is the demo market's, and
// "defaults" when none arrived and the panel shows its neutral stand-ins.
//
//   const json::value* answers[] = {&rates->state().data, &dollar->state().data};
//   FigureSource s = figure_source(answers, app.header_status.market_source());
#pragma once

#include "app/frame/header_status.hpp"

#include <boost/json/value.hpp>

#include <span>

namespace zv::app {

enum class FigureSource {
    live,      ///< the vendors' data
    demo,      ///< the demo market's simulated data
    defaults,  ///< nothing arrived: neutral defaults are shown
};

/// Null or absent answers are skipped; any answer marked demo makes the whole demo; answers
/// without a mark take what their backend stated for its market.
[[nodiscard]] FigureSource figure_source(std::span<const boost::json::value* const> answers, MarketSource backend);

}  // namespace zv::app
