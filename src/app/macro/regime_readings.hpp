// The eight readings behind the regime signals, as a page holds them: its own copies of the
// seven macro series loaders and the market psychology query, whether any is still loading,
// the signal engine's inputs read from their data, and where those figures come from.
//
//   auto readings = use_regime_readings(view, [&] { view.refresh("regime"); });
//   if (!readings->loading())
//       render(read_regime(readings->inputs(), daily_brief_texts()), readings->source());
#pragma once

#include "analytics/macro/regime_signals.hpp"
#include "app/frame/figure_source.hpp"

#include <array>
#include <functional>
#include <memory>

namespace zv::app {

class MacroSeriesLoader;
class QueryObserver;
class View;

class RegimeReadings {
public:
    /// Loading while any loader or the query is (or while they are still being made).
    [[nodiscard]] bool loading() const;
    /// The readings; absent ones take the engine's defaults.
    [[nodiscard]] analytics::macro::RegimeInputs inputs() const;
    /// Demo when any answer is the demo market's, defaults when none arrived.
    [[nodiscard]] FigureSource source() const;

private:
    friend std::shared_ptr<RegimeReadings> use_regime_readings(View&, std::function<void()>);
    explicit RegimeReadings(View& view) : view_(view) {}

    View& view_;
    std::array<std::shared_ptr<MacroSeriesLoader>, 7> loaders_;
    std::shared_ptr<QueryObserver> psychology_;
};

/// Starts the loaders and the query for the view's life. `on_change` runs on every change of
/// any of them, possibly before this returns (a cached answer): the caller's renderer must
/// then treat its not-yet-assigned handle as loading.
[[nodiscard]] std::shared_ptr<RegimeReadings> use_regime_readings(View& view, std::function<void()> on_change);

}  // namespace zv::app
