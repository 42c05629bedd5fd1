// The macro page's seven series panels as one part of the page: each panel with its own copy
// of its loader (the dollar panel with its own risk reader) and its seeded sample series. The
// page places the panels.
//
//   section_.start(view);
//   Html left = view.render_panel(series_panels::liquidity, {.class_name = "panel"});
#pragma once

#include "analytics/macro/series_panels.hpp"
#include "app/data/macro_loaders.hpp"
#include "base/clock.hpp"
#include "pages/macro/macro_risk_score.hpp"
#include "pages/macro/series_panels.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace zv::app {
class View;
}

namespace zv::pages::macro {

namespace series_panels {
inline constexpr std::string_view liquidity = "macro-liquidity";
inline constexpr std::string_view rates = "macro-rates";
inline constexpr std::string_view dollar = "macro-dollar";
inline constexpr std::string_view energy = "macro-energy";
inline constexpr std::string_view credit = "macro-credit";
inline constexpr std::string_view breadth = "macro-breadth";
inline constexpr std::string_view volatility = "macro-volatility";
}  // namespace series_panels

class SeriesSection {
public:
    /// Registers the panels with `view` and starts their loaders; `view` outlives the section's
    /// use. `changed` runs after every change of a loader (its panel refreshed).
    void start(app::View& view, std::function<void()> changed = {});
    /// Whether a panel waits for a first answer that is on its way (it shows placeholders).
    [[nodiscard]] bool awaiting_answers() const;

private:
    LiquidityModel liquidity() const;
    RatesModel rates() const;
    DollarModel dollar() const;
    EnergyModel energy() const;
    CreditModel credit() const;
    BreadthModel breadth() const;
    VolatilityModel volatility() const;
    [[nodiscard]] app::MarketSource backend() const;
    [[nodiscard]] std::chrono::sys_days today() const;

    app::View* view_ = nullptr;
    SampleSeeds seeds_;
    std::shared_ptr<app::MacroSeriesLoader> liquidity_, rates_, energy_, credit_, breadth_, volatility_;
    std::shared_ptr<MacroRiskScore> dollar_;
    std::function<void()> changed_;
};

}  // namespace zv::pages::macro
