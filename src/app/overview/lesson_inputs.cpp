/*
 * Gathers the four market answers the lessons panel needs into one MarketInputs. use_lesson_inputs
 * starts three macro series loaders and the psychology query, and all of them report through one
 * shared change callback. loading() waits for all four, while inputs() and source() read whatever
 * answers are held at the moment of the call.
 */
#include "app/overview/lesson_inputs.hpp"

#include "app/data/macro_loaders.hpp"
#include "app/data/market_psychology.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"

#include <boost/json.hpp>

namespace zv::app {

namespace json = boost::json;

analytics::overview::MarketInputs lesson_inputs_of(const json::value& volatility, const json::value& breadth,
                                                   const json::value& liquidity, const json::value& psychology) {
    analytics::overview::MarketInputs m;
    // Each figure keeps its MarketInputs default when its key is missing or can't be read as a
    // number, so a null answer gives all defaults.
    m.vix = base::json_number(volatility, "vix").value_or(m.vix);
    m.vix_change = base::json_number(volatility, "vixChange").value_or(m.vix_change);
    m.breadth = base::json_number(breadth, "breadthScore").value_or(m.breadth);
    m.liquidity = base::json_number(liquidity, "liquidityScore").value_or(m.liquidity);
    m.fear_greed = base::json_number(psychology, "fearGreedIndex").value_or(m.fear_greed);
    return m;
}

bool LessonInputs::loading() const {
    if (!psychology_ || psychology_->state().loading()) return true;
    for (const auto& l : loaders_)
        if (!l || l->state().loading) return true;
    return false;
}

analytics::overview::MarketInputs LessonInputs::inputs() const {
    // An absent loader is read as this null value, so its figures take their defaults.
    static const json::value none;
    const auto data = [&](std::size_t i) -> const json::value& {
        return loaders_[i] ? loaders_[i]->state().data : none;
    };
    return lesson_inputs_of(data(0), data(1), data(2), psychology_ ? psychology_->state().data : none);
}

FigureSource LessonInputs::source() const {
    std::array<const json::value*, 4> answers{};
    for (std::size_t i = 0; i < loaders_.size(); ++i) answers[i] = loaders_[i] ? &loaders_[i]->state().data : nullptr;
    answers[3] = psychology_ ? &psychology_->state().data : nullptr;
    return figure_source(answers, view_.app().header_status.market_source());
}

std::shared_ptr<LessonInputs> use_lesson_inputs(View& view, std::function<void()> on_change) {
    // The constructor is private, so the friend builds the object with new rather than
    // make_shared.
    std::shared_ptr<LessonInputs> r(new LessonInputs(view));
    auto changed = [on_change] {
        if (on_change) on_change();
    };
    // This order fixes the indices that inputs() and source() read: 0 volatility, 1 breadth, 2
    // liquidity.
    r->loaders_ = {use_fred_volatility(view, changed), use_fmp_breadth(view, changed),
                   use_fred_liquidity(view, changed)};
    r->psychology_ = use_market_psychology(view, [changed](const QueryState&) { changed(); });
    return r;
}

}  // namespace zv::app
