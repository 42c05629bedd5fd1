#include "pages/macro/series_section.hpp"

#include "app/data/data_services.hpp"
#include "app/frame/header_status.hpp"
#include "app/ui/view.hpp"
#include "base/random.hpp"

#include <cmath>

namespace zv::pages::macro {

namespace am = analytics::macro;
using app::Html;

namespace {
// A loader's state before the loader exists (it may answer while the page is being set up).
const app::LoaderState loading_state{};
}  // namespace

void SeriesSection::start(app::View& view, std::function<void()> changed) {
    view_ = &view;
    changed_ = std::move(changed);
    // Each panel draws its sample series from its own seed, fixed for this visit, so a
    // redraw shows the same series.
    auto& random = view.app().random;
    seeds_ = {.liquidity = random.next_u64(),
              .energy = random.next_u64(),
              .credit = random.next_u64(),
              .breadth = random.next_u64(),
              .volatility = random.next_u64(),
              .dollar = random.next_u64()};

    // The renderers and callbacks read this section, which lives as long as the page (and the
    // page as long as the view). A loader that answers at once (from the core's recent answer)
    // finds its pointer still empty: the renderers then treat it as loading, and the panels
    // are refreshed once all are made.
    // The rings carry their final scores; the page counts each up from 0 when it first shows
    // or changes, so a count-up costs no pushes.
    view.panel(std::string(series_panels::liquidity),
               [this] { const LiquidityModel m = liquidity(); return render_liquidity_panel(m, render_liquidity_ring(m)); });
    view.panel(std::string(series_panels::rates), [this] { return render_rates_panel(rates()); });
    view.panel(std::string(series_panels::dollar),
               [this] { const DollarModel m = dollar(); return render_dollar_panel(m, render_dollar_ring(m)); });
    view.panel(std::string(series_panels::energy), [this] { return render_energy_panel(energy()); });
    view.panel(std::string(series_panels::credit), [this] { return render_credit_panel(credit()); });
    view.panel(std::string(series_panels::breadth), [this] { return render_breadth_panel(breadth()); });
    view.panel(std::string(series_panels::volatility), [this] { return render_volatility_panel(volatility()); });

    const auto refresh = [this](std::string_view panel) {
        return [this, panel] {
            view_->refresh(panel);
            if (changed_) changed_();
        };
    };
    liquidity_ = app::use_fred_liquidity(view, refresh(series_panels::liquidity));
    rates_ = app::use_fred_rates(view, refresh(series_panels::rates));
    dollar_ = use_macro_risk_score(view, refresh(series_panels::dollar));
    energy_ = app::use_fred_energy(view, refresh(series_panels::energy));
    credit_ = app::use_fred_credit(view, refresh(series_panels::credit));
    breadth_ = app::use_fmp_breadth(view, refresh(series_panels::breadth));
    volatility_ = app::use_fred_volatility(view, refresh(series_panels::volatility));
    // Answers that came while the loaders were being made found no loader to read.
    for (auto panel : {series_panels::liquidity, series_panels::rates, series_panels::dollar, series_panels::energy,
                       series_panels::credit, series_panels::breadth, series_panels::volatility})
        view.refresh(panel);
}

bool SeriesSection::awaiting_answers() const {
    for (const auto* l : {&liquidity_, &rates_, &energy_, &credit_, &breadth_, &volatility_})
        if (*l && (*l)->awaiting_answer()) return true;
    return dollar_ && dollar_->state().loading;
}

app::MarketSource SeriesSection::backend() const { return view_->app().header_status.market_source(); }

std::chrono::sys_days SeriesSection::today() const {
    return std::chrono::floor<std::chrono::days>(view_->clock().now());
}

namespace {
const app::LoaderState& state_of(const std::shared_ptr<app::MacroSeriesLoader>& l) {
    return l ? l->state() : loading_state;
}
}  // namespace

LiquidityModel SeriesSection::liquidity() const { return read_liquidity(state_of(liquidity_), backend(), seeds_); }
RatesModel SeriesSection::rates() const { return read_rates(state_of(rates_), backend()); }
DollarModel SeriesSection::dollar() const {
    return read_dollar(dollar_ ? dollar_->state() : loading_state, backend(), seeds_);
}
EnergyModel SeriesSection::energy() const { return read_energy(state_of(energy_), backend(), seeds_, today()); }
CreditModel SeriesSection::credit() const { return read_credit(state_of(credit_), backend(), seeds_, today()); }
BreadthModel SeriesSection::breadth() const { return read_breadth(state_of(breadth_), backend(), seeds_, today()); }
VolatilityModel SeriesSection::volatility() const {
    return read_volatility(state_of(volatility_), backend(), seeds_, today());
}

}  // namespace zv::pages::macro
