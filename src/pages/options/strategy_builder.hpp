// The options strategy builder on the "Trading Tools" tab: the legs the user assembles
// (by hand or from a preset) and the panel that shows their payoff at expiration. The legs
// live as long as the page.
//
//   StrategyBuilder b(150.0, random);                 // one leg: buy call 153 for 3.50
//   b.apply_preset(Preset::iron_condor, 150.0, random);
//   Html panel = render_strategy_builder({.symbol = "SPY", .spot = 150.0, .builder = &b}, url);
#pragma once

#include "analytics/options/strategy.hpp"
#include "app/ui/html.hpp"
#include "app/ui/view.hpp"
#include "pages/options/options_render.hpp"

#include <string>
#include <vector>

namespace zv::base {
class Random;
}

namespace zv::pages::options {

struct BuilderLeg {
    std::string id;  ///< nine random base-36 characters
    analytics::options::Leg leg;
};

class StrategyBuilder {
public:
    /// The single default leg at `spot`.
    StrategyBuilder(double spot, base::Random& random);

    [[nodiscard]] const std::vector<BuilderLeg>& legs() const { return legs_; }
    /// Replaces every leg by the preset's (new ids).
    void apply_preset(analytics::options::Preset preset, double spot, base::Random& random);
    /// Appends the "Add Leg" leg while fewer than four exist.
    void add_leg(double spot, base::Random& random);
    /// Removes a leg unless it is the last one.
    void remove_leg(std::string_view id);
    /// Takes the leg's fields as typed (fields left out keep their value).
    void edit_leg(std::string_view id, const app::Form& form);

private:
    std::vector<BuilderLeg> legs_;
};

/// Nine random base-36 characters.
[[nodiscard]] std::string new_leg_id(base::Random& random);

struct BuilderModel {
    std::string symbol;
    double spot = 150;
    const StrategyBuilder* builder = nullptr;
};
[[nodiscard]] app::Html render_strategy_builder(const BuilderModel& m, const ActionUrl& url);

}  // namespace zv::pages::options
