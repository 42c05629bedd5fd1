/*
 * Gathers the regime engine's inputs from seven macro series loaders and one market psychology
 * query that a page holds. use_regime_readings builds the object, fills loaders_ in MacroSeries
 * order and sends every change to the caller's callback. loading, inputs and source then read each
 * loader's state by index, so the array order must match the MacroSeries values. inputs passes
 * each series' raw JSON to macro_inputs and reads the fear-greed figure from the psychology
 * answer. source passes all eight answers to figure_source, with the psychology answer last.
 */
#include "app/macro/regime_readings.hpp"

#include "app/data/data_services.hpp"
#include "app/data/macro_loaders.hpp"
#include "app/data/market_psychology.hpp"
#include "app/frame/header_status.hpp"
#include "app/ui/view.hpp"

#include <boost/json.hpp>

namespace zv::app {

namespace json = boost::json;

namespace {

// Yields nothing when the value is not an object, or the key is missing or not a number, so the
// engine's default applies. An integer field comes back as a double.
std::optional<double> number_at(const json::value& v, std::string_view key) {
    const auto* o = v.if_object();
    if (!o) return std::nullopt;
    const auto* f = o->if_contains(key);
    if (!f || !f->is_number()) return std::nullopt;
    return f->to_number<double>();
}

}  // namespace

bool RegimeReadings::loading() const {
    // A null loader or query means use_regime_readings has not yet assigned the handles. A change
    // callback can run during that time, so this case reports loading.
    if (!psychology_ || psychology_->state().loading()) return true;
    for (const auto& l : loaders_)
        if (!l || l->state().loading) return true;
    return false;
}

analytics::macro::RegimeInputs RegimeReadings::inputs() const {
    // Indexes loaders_ by the MacroSeries value. A missing loader yields a static null JSON value,
    // so macro_inputs always gets a reference that outlives the call.
    const auto data = [&](MacroSeries s) -> const json::value& {
        static const json::value none;
        const auto& l = loaders_[static_cast<std::size_t>(s)];
        return l ? l->state().data : none;
    };
    using S = MacroSeries;
    const MacroInputs in = macro_inputs(data(S::liquidity), data(S::rates), data(S::dollar), data(S::energy),
                                        data(S::credit), data(S::breadth), data(S::volatility));
    return {.liquidity_score = in.liquidity_score,
            .stress_level = in.stress_level,
            .dollar_score = in.dollar_score,
            .inflation_impulse = in.inflation_impulse,
            .financial_stress_index = in.financial_stress_index,
            .breadth_score = in.breadth_score,
            .vix = in.vix,
            .fear_greed = psychology_ ? number_at(psychology_->state().data, "fearGreedIndex") : std::nullopt};
}

FigureSource RegimeReadings::source() const {
    // Slots 0 to 6 hold the seven loaders in MacroSeries order and slot 7 holds the psychology
    // answer. A null pointer marks a source that is not made yet.
    std::array<const json::value*, 8> answers{};
    for (std::size_t i = 0; i < loaders_.size(); ++i) answers[i] = loaders_[i] ? &loaders_[i]->state().data : nullptr;
    answers[7] = psychology_ ? &psychology_->state().data : nullptr;
    return figure_source(answers, view_.app().header_status.market_source());
}

std::shared_ptr<RegimeReadings> use_regime_readings(View& view, std::function<void()> on_change) {
    // Built with new because the constructor is private. This function is its friend, but
    // make_shared could not reach the constructor.
    std::shared_ptr<RegimeReadings> r(new RegimeReadings(view));
    // One wrapper is shared by every loader and the query, so an empty on_change is never called.
    auto changed = [on_change] {
        if (on_change) on_change();
    };
    // In MacroSeries order. The loaders and the query end with the view (their callbacks are
    // guarded by it).
    r->loaders_ = {use_fred_liquidity(view, changed), use_fred_rates(view, changed), use_fred_dollar(view, changed),
                   use_fred_energy(view, changed),    use_fred_credit(view, changed), use_fmp_breadth(view, changed),
                   use_fred_volatility(view, changed)};
    // The query's state argument is ignored. The readings are read back through state() when they
    // are needed.
    r->psychology_ = use_market_psychology(view, [changed](const QueryState&) { changed(); });
    return r;
}

}  // namespace zv::app
