// What the lessons panel reads besides the journal: the VIX and its change (volatility
// loader), the breadth score (breadth loader), the liquidity score (liquidity loader) and the
// fear and greed index (market psychology query), each taking its default when missing.
// Copies held next to the daily brief's regime readings share their requests.
//
//   auto inputs = use_lesson_inputs(view, [&] { view.refresh("lessons"); });
//   if (!inputs->loading()) render(inputs->inputs());
#pragma once

#include "analytics/overview/lessons.hpp"
#include "app/frame/figure_source.hpp"

#include <boost/json/value.hpp>

#include <array>
#include <functional>
#include <memory>

namespace zv::app {

class MacroSeriesLoader;
class QueryObserver;
class View;

/// The inputs read from the answers (null answers: absent, so the defaults).
[[nodiscard]] analytics::overview::MarketInputs lesson_inputs_of(const boost::json::value& volatility,
                                                                 const boost::json::value& breadth,
                                                                 const boost::json::value& liquidity,
                                                                 const boost::json::value& psychology);

class LessonInputs {
public:
    [[nodiscard]] bool loading() const;
    [[nodiscard]] analytics::overview::MarketInputs inputs() const;
    [[nodiscard]] FigureSource source() const;

private:
    friend std::shared_ptr<LessonInputs> use_lesson_inputs(View&, std::function<void()>);
    explicit LessonInputs(View& view) : view_(view) {}

    View& view_;
    std::array<std::shared_ptr<MacroSeriesLoader>, 3> loaders_;  ///< volatility, breadth, liquidity
    std::shared_ptr<QueryObserver> psychology_;
};

/// Starts the loaders and the query for the view's life; `on_change` may run before this returns.
[[nodiscard]] std::shared_ptr<LessonInputs> use_lesson_inputs(View& view, std::function<void()> on_change);

}  // namespace zv::app
