#include "pages/options/strategy_builder.hpp"

#include "app/ui/charts.hpp"
#include "base/format.hpp"
#include "base/random.hpp"
#include "net/http.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace zv::pages::options {

namespace json = boost::json;
namespace ao = analytics::options;
namespace actions = options_actions;
using app::el;
using app::Html;
using app::text;

std::string new_leg_id(base::Random& random) {
    static constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string id;
    for (int i = 0; i < 9; ++i) id += digits[static_cast<std::size_t>(random.between(0, 35))];
    return id;
}

StrategyBuilder::StrategyBuilder(double spot, base::Random& random) {
    legs_.push_back({new_leg_id(random), ao::default_leg(spot)});
}

void StrategyBuilder::apply_preset(ao::Preset preset, double spot, base::Random& random) {
    legs_.clear();
    for (const auto& leg : ao::preset_legs(preset, spot)) legs_.push_back({new_leg_id(random), leg});
}

void StrategyBuilder::add_leg(double spot, base::Random& random) {
    if (legs_.size() >= ao::max_legs) return;
    legs_.push_back({new_leg_id(random), ao::added_leg(spot)});
}

void StrategyBuilder::remove_leg(std::string_view id) {
    if (legs_.size() <= 1) return;
    std::erase_if(legs_, [&](const BuilderLeg& l) { return l.id == id; });
}

void StrategyBuilder::edit_leg(std::string_view id, const app::Form& form) {
    auto it = std::find_if(legs_.begin(), legs_.end(), [&](const BuilderLeg& l) { return l.id == id; });
    if (it == legs_.end()) return;
    ao::Leg& leg = it->leg;
    if (auto v = net::field(form, "action")) {
        if (*v == "buy") leg.action = ao::LegAction::buy;
        if (*v == "sell") leg.action = ao::LegAction::sell;
    }
    if (auto v = net::field(form, "type")) {
        if (*v == "call") leg.type = ao::OptionType::call;
        if (*v == "put") leg.type = ao::OptionType::put;
    }
    if (auto v = net::field(form, "strike")) leg.strike = ao::read_decimal_field(*v);
    if (auto v = net::field(form, "premium")) leg.premium = ao::read_decimal_field(*v);
    if (auto v = net::field(form, "quantity")) leg.quantity = ao::read_quantity_field(*v);
    if (auto v = net::field(form, "days")) leg.days_to_expiry = ao::read_days_field(*v);
}

Html render_strategy_builder(const BuilderModel& m, const ActionUrl&) {
    return el("section", {{"class", "card"}, {"data-testid", "options-builder"}},
              el("div", {{"class", "card__header row row--between"}},
                 el("h3", {{"class", "card__title"}}, "Options Strategy Builder"),
                 el("span", {{"class", "badge badge--outline"}}, m.symbol)));
}

}  // namespace zv::pages::options
