/*
 * Folds several answers into one source: any demo mark wins, no present answer gives defaults,
 * otherwise the backend's stated market decides.
 */
#include "app/frame/figure_source.hpp"

namespace zv::app {

FigureSource figure_source(std::span<const boost::json::value* const> answers, MarketSource backend) {
    bool any = false;
    for (const boost::json::value* a : answers) {
        if (!a || a->is_null()) continue;
        any = true;
        if (marked_demo(*a)) return FigureSource::demo;
    }
    if (!any) return FigureSource::defaults;
    return backend == MarketSource::demo ? FigureSource::demo : FigureSource::live;
}

}  // namespace zv::app
