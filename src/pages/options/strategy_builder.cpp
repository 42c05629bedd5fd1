/*
 * Holds an options strategy's legs and renders the builder card that edits them. StrategyBuilder
 * keeps an ordered list of legs, each tagged with a random nine-character id that every leg form
 * and delete button posts back to name its leg. It starts with one default leg, can be replaced
 * wholesale by a preset, grows up to ao::max_legs and never drops below one leg by removal.
 * render_strategy_builder reads the builder from a BuilderModel and evaluates the legs at the
 * model's spot price. It then lays out the preset picker, one form per leg, the figure cards, a
 * payoff chart and a summary list.
 */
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

// Nine characters, each drawn from the 36 digits and lowercase letters; remove_leg and edit_leg
// compare ids as plain strings.
std::string new_leg_id(base::Random& random) {
    static constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string id;
    for (int i = 0; i < 9; ++i) id += digits[static_cast<std::size_t>(random.between(0, 35))];
    return id;
}

// Starting with one leg means a new builder never renders with an empty list.
StrategyBuilder::StrategyBuilder(double spot, base::Random& random) {
    legs_.push_back({new_leg_id(random), ao::default_leg(spot)});
}

// Every leg is replaced and gets a fresh id, so an edit still posted with an old id matches no leg
// and is ignored.
void StrategyBuilder::apply_preset(ao::Preset preset, double spot, base::Random& random) {
    legs_.clear();
    for (const auto& leg : ao::preset_legs(preset, spot)) legs_.push_back({new_leg_id(random), leg});
}

void StrategyBuilder::add_leg(double spot, base::Random& random) {
    // At the limit the call is ignored; render disables the Add Leg button at the same count.
    if (legs_.size() >= ao::max_legs) return;
    legs_.push_back({new_leg_id(random), ao::added_leg(spot)});
}

void StrategyBuilder::remove_leg(std::string_view id) {
    // The only remaining leg cannot be removed, matching its disabled delete button; an unknown id
    // removes nothing.
    if (legs_.size() <= 1) return;
    std::erase_if(legs_, [&](const BuilderLeg& l) { return l.id == id; });
}

void StrategyBuilder::edit_leg(std::string_view id, const app::Form& form) {
    // An id that no leg has, such as one from before a preset replaced the legs, leaves everything
    // unchanged.
    auto it = std::find_if(legs_.begin(), legs_.end(), [&](const BuilderLeg& l) { return l.id == id; });
    if (it == legs_.end()) return;
    ao::Leg& leg = it->leg;
    // Each field is applied only when the form carries it. Action or type values other than the
    // two known words keep the leg's current setting. A row's form posts all of its fields
    // together.
    if (auto v = net::field(form, "action")) {
        if (*v == "buy") leg.action = ao::LegAction::buy;
        if (*v == "sell") leg.action = ao::LegAction::sell;
    }
    if (auto v = net::field(form, "type")) {
        if (*v == "call") leg.type = ao::OptionType::call;
        if (*v == "put") leg.type = ao::OptionType::put;
    }
    // The read_*_field parsers decide what an empty or malformed entry becomes.
    if (auto v = net::field(form, "strike")) leg.strike = ao::read_decimal_field(*v);
    if (auto v = net::field(form, "premium")) leg.premium = ao::read_decimal_field(*v);
    if (auto v = net::field(form, "quantity")) leg.quantity = ao::read_quantity_field(*v);
    if (auto v = net::field(form, "days")) leg.days_to_expiry = ao::read_days_field(*v);
}

namespace {

constexpr std::string_view accent = "hsl(173, 70%, 45%)";

// Builds the JSON for an hx-vals attribute: for example, {{"id", "abc"}} becomes {"id":"abc"}.
// Serializing escapes any quotes in the values.
std::string vals(std::initializer_list<std::pair<std::string_view, std::string_view>> kv) {
    json::object o;
    for (const auto& [k, v] : kv) o[k] = v;
    return json::serialize(o);
}

// Fixed decimals without thousands separators, used for prices and break-evens shown to two
// places.
std::string fixed(double v, int decimals) { return format::number(v, {.decimals = decimals, .grouping = false}); }

// A number as a reader's locale writes it: grouped, up to three decimals.
std::string grouped(double v) { return format::number(v, {.decimals = 3, .min_decimals = 0}); }

// A field's value as it was typed back into the field.
std::string field_text(double v) { return format::number(v, {.decimals = 6, .min_decimals = 0, .grouping = false}); }

// One figure card: the tone ("up", "down" or empty) is added as a class on the figure, whose test
// id is the card's with "-value" appended.
Html metric(std::string_view testid, std::string_view label, std::string value, std::string_view tone) {
    return el("div", {{"class", "card options-metric"}, {"data-testid", testid}},
              el("div", {{"class", "small muted"}}, label),
              el("div", {{"class", "options-figure num " + std::string(tone)}, {"data-testid", std::string(testid) + "-value"}},
                 value));
}

// One leg as its own form. Every select and number input posts the whole row on change, and the
// hidden id field tells edit_leg which leg it is. With hx-swap none, the post's response is not
// swapped into the page.
Html leg_row(const BuilderLeg& l, std::size_t index, bool can_delete, const ActionUrl& url) {
    const ao::Leg& leg = l.leg;
    const app::Attrs post{{"hx-post", url(actions::leg_edit)}, {"hx-trigger", "change"}, {"hx-include", "closest form"},
                          {"hx-swap", "none"}};
    const auto with = [&](app::Attrs attrs) {
        for (const auto& a : post) attrs.push_back(a);
        return attrs;
    };
    const auto option = [](std::string_view value, std::string_view label, bool selected) {
        return el("option", {{"value", value}, {"selected", selected}}, label);
    };
    // Quantity and days step by whole numbers; strike accepts any step and premium steps by cents.
    const auto number = [&](std::string_view name, std::string_view label, std::string value, std::string_view step) {
        return el("label", {{"class", "field options-leg__field"}}, el("span", {{"class", "small muted"}}, label),
                  el("input", with({{"class", "input"},
                                    {"type", "number"},
                                    {"name", name},
                                    {"step", step},
                                    {"value", value},
                                    {"data-testid", "options-leg-" + std::string(name)}})));
    };
    return el(
        // Enter in a field sends the row too (and keeps the browser from submitting it itself).
        "form",
        {{"class", "row row--wrap options-leg"},
         {"data-testid", "options-leg"},
         {"data-leg", l.id},
         {"hx-post", url(actions::leg_edit)},
         {"hx-swap", "none"}},
        el("input", {{"type", "hidden"}, {"name", "id"}, {"value", l.id}}),
        el("span", {{"class", "options-strong"}}, "#" + std::to_string(index + 1)),
        el("select", with({{"class", "input"}, {"name", "action"}, {"aria-label", "Action"}, {"data-testid", "options-leg-action"}}),
           option("buy", "Buy", leg.action == ao::LegAction::buy), option("sell", "Sell", leg.action == ao::LegAction::sell)),
        el("select", with({{"class", "input"}, {"name", "type"}, {"aria-label", "Type"}, {"data-testid", "options-leg-type"}}),
           option("call", "Call", leg.type == ao::OptionType::call), option("put", "Put", leg.type == ao::OptionType::put)),
        number("strike", "Strike", field_text(leg.strike), "any"),
        number("premium", "Premium", field_text(leg.premium), "0.01"),
        number("quantity", "Qty", std::to_string(leg.quantity), "1"),
        number("days", "DTE", std::to_string(leg.days_to_expiry), "1"),
        el("button", {{"type", "button"},
                      {"class", "btn btn--ghost btn--icon btn--sm"},
                      {"hx-post", url(actions::leg_remove)},
                      {"hx-vals", vals({{"id", l.id}})},
                      {"hx-swap", "none"},
                      {"disabled", !can_delete},
                      {"aria-label", "Delete leg " + std::to_string(index + 1)}},
           "\u00d7"));
}

// Reads r.points.front() and back() for the x-axis range, so it expects at least one point. Each
// point feeds three series: profit, loss and P&L at expiration.
json::object payoff_chart(const ao::StrategyResult& r, double spot) {
    json::array profit, loss, pnl;
    for (const auto& p : r.points) {
        profit.push_back(json::array{p.price, p.profit});
        loss.push_back(json::array{p.price, p.loss});
        pnl.push_back(json::array{p.price, p.exp_pnl});
    }
    const auto area = [](std::string_view name, json::array data, std::string_view hsl) {
        // Strips "hsl(" and ")" to get the colour's components: "hsl(142, 76%, 45%)" gives "142,
        // 76%, 45%". The gradient then runs from hsla(142, 76%, 45%, 0.8) at the top to alpha 0.1
        // at the bottom.
        const std::string base(hsl.substr(4, hsl.size() - 5));
        // The line has zero width and its tooltip is off, so each zone shows only as a shaded
        // fill.
        return json::object{
            {"name", name},
            {"type", "line"},
            {"showSymbol", false},
            {"data", std::move(data)},
            {"lineStyle", {{"width", 0}}},
            {"itemStyle", {{"color", hsl}}},
            {"areaStyle",
             {{"color",
               {{"type", "linear"},
                {"x", 0},
                {"y", 0},
                {"x2", 0},
                {"y2", 1},
                {"colorStops", json::array{json::object{{"offset", 0}, {"color", fmt::format("hsla({}, 0.8)", base)}},
                                           json::object{{"offset", 1}, {"color", fmt::format("hsla({}, 0.1)", base)}}}}}}}},
            {"tooltip", {{"show", false}}}};
    };
    // Reference lines: zero, the current price above the plot, each break-even below it.
    json::array marks{json::object{{"yAxis", 0}, {"lineStyle", {{"type", "solid"}, {"color", "hsl(215, 10%, 65%)"}}},
                                   {"label", {{"show", false}}}},
                      json::object{{"xAxis", spot},
                                   {"lineStyle", {{"type", "dashed"}, {"color", accent}}},
                                   {"label", {{"formatter", "Current: $" + format::number(spot, {.decimals = 6, .min_decimals = 0, .grouping = false})},
                                              {"position", "end"}}}}};
    // Break-even labels sit at their line's start, 22 off, while the current price's label sits at
    // its end. This keeps the two labels apart when the prices are close.
    for (double be : r.break_evens)
        marks.push_back(json::object{{"xAxis", be},
                                     {"lineStyle", {{"type", "dashed"}, {"color", "hsl(215, 10%, 65%)"}}},
                                     {"label", {{"formatter", "BE: $" + fixed(be, 2)}, {"position", "start"}, {"distance", 22}}}});
    // Smoothed lightly, so the payoff's corners stay where they are.
    json::object line{{"name", "P&L at Expiration"},
                      {"type", "line"},
                      {"smooth", 0.2},
                      {"showSymbol", false},
                      {"data", std::move(pnl)},
                      {"lineStyle", {{"color", accent}, {"width", 2}}},
                      {"itemStyle", {{"color", accent}}},
                      {"markLine", {{"symbol", "none"}, {"silent", true}, {"data", std::move(marks)}}}};
    // Animation is off, so each redraw of the chart appears at once.
    json::object option{
        {"animation", false},
        {"grid", {{"left", 64}, {"right", 24}, {"top", 40}, {"bottom", 56}}},
        // The legend names the zones by their meaning: profit green, loss red.
        {"legend",
         {{"top", 0},
          {"data", json::array{json::object{{"name", "Profit Zone"}, {"itemStyle", {{"color", "hsl(142, 76%, 45%)"}}}},
                               json::object{{"name", "Loss Zone"}, {"itemStyle", {{"color", "hsl(0, 70%, 60%)"}}}}}}}},
        {"tooltip", {{"trigger", "axis"}, {"formatter", "@payoff"}}},
        {"xAxis",
         {{"type", "value"},
          {"min", r.points.front().price},
          {"max", r.points.back().price},
          {"axisLabel", {{"formatter", "${value}"}}}}},
        {"yAxis",
         {{"type", "value"},
          {"name", "Profit / Loss ($)"},
          {"nameLocation", "middle"},
          {"nameGap", 52},
          {"axisLabel", {{"formatter", "${value}"}}}}},
        {"series", json::array{area("Profit Zone", std::move(profit), "hsl(142, 76%, 45%)"),
                               area("Loss Zone", std::move(loss), "hsl(173, 70%, 45%)"), std::move(line)}}};
    return option;
}

}  // namespace

// Builds the whole card on each call; the figures and chart are recomputed from the current legs
// every time.
Html render_strategy_builder(const BuilderModel& m, const ActionUrl& url) {
    Html header = el("div", {{"class", "card__header row row--between"}},
                     el("div", {{"class", "row"}}, el("h3", {{"class", "card__title"}}, "Options Strategy Builder"),
                        el("span", {{"class", "badge badge--outline"}, {"data-testid", "options-builder-symbol"}}, m.symbol)),
                     el("div", {{"class", "small"}}, el("span", {{"class", "muted"}}, "Current Price: "),
                        el("span", {{"class", "num options-strong"}, {"data-testid", "options-builder-spot"}}, "$" + fixed(m.spot, 2))));
    // Without a builder, only the header with the symbol and price is shown.
    if (!m.builder) return el("section", {{"class", "card"}, {"data-testid", "options-builder"}}, header);
    const auto& legs = m.builder->legs();

    // The placeholder is selected and disabled, so picking any preset is a change that posts, and
    // each render shows the placeholder again.
    std::vector<Html> preset_options{el("option", {{"value", ""}, {"selected", true}, {"disabled", true}}, "Select preset...")};
    for (const auto& p : ao::presets()) preset_options.push_back(el("option", {{"value", p.key}}, p.label));
    Html presets = el("div", {{"class", "row"}}, el("span", {{"class", "small muted"}}, "Quick Strategies:"),
                      el("select", {{"class", "input options-inline"},
                                    {"name", "preset"},
                                    {"aria-label", "Preset strategy"},
                                    {"hx-post", url(actions::preset)},
                                    {"hx-trigger", "change"},
                                    {"hx-swap", "none"},
                                    {"data-testid", "options-preset"}},
                         app::join(preset_options)));

    std::vector<Html> rows;
    // A row's delete button is enabled only while there are two or more legs.
    for (std::size_t i = 0; i < legs.size(); ++i) rows.push_back(leg_row(legs[i], i, legs.size() > 1, url));
    Html legs_head = el("div", {{"class", "row row--between"}},
                        el("span", {{"class", "options-strong"}}, "Option Legs (" + std::to_string(legs.size()) + "/4)"),
                        el("button", {{"type", "button"},
                                      {"class", "btn btn--outline btn--sm"},
                                      {"hx-post", url(actions::leg_add)},
                                      {"hx-swap", "none"},
                                      {"disabled", legs.size() >= ao::max_legs},
                                      {"data-testid", "options-leg-add"}},
                           "Add Leg"));

    std::vector<ao::Leg> plain;
    for (const auto& l : legs) plain.push_back(l.leg);
    // Evaluation takes the plain legs, without ids. With no result, the error block replaces the
    // figures, and the chart stays empty.
    const auto result = ao::evaluate_strategy(plain, m.spot);
    Html figures, chart;
    if (!result) {
        figures = el("div", {{"class", "error-state"}, {"data-testid", "options-builder-error"}},
                     "The payoff needs a current price above zero.");
    } else {
        const auto& r = *result;
        std::string break_evens;
        // Each break-even gets its own dollar sign: 95 and 105 give "$95.00, $105.00", and none
        // gives "N/A" below.
        for (double be : r.break_evens) break_evens += (break_evens.empty() ? "$" : ", $") + fixed(be, 2);
        // A net premium of exactly zero counts as a credit, so it is shown with a "+" in the "up"
        // tone.
        const bool credit = r.net_premium >= 0;
        // A result with no risk/reward value shows the infinity sign instead of a ratio.
        figures = el("div", {{"class", "grid grid--5 options-metrics"}},
                     metric("options-max-profit", "Max Profit", "$" + grouped(r.max_profit), "up"),
                     metric("options-max-loss", "Max Loss", "$" + grouped(r.max_loss), "down"),
                     metric("options-break-even", "Break-Even", break_evens.empty() ? "N/A" : break_evens, ""),
                     metric("options-net-premium", "Net Premium", (credit ? "+" : "") + grouped(r.net_premium),
                            credit ? "up" : "down"),
                     metric("options-risk-reward", "Risk/Reward",
                            r.risk_reward ? fixed(*r.risk_reward, 2) + ":1" : "\u221e", ""));
        chart = el("div", {{"class", "stack"}}, el("h4", {{"class", "options-strong"}}, "P&L at Expiration"),
                   app::charts::chart_element("options-payoff-chart", 300, payoff_chart(r, m.spot)));
    }

    std::vector<Html> summary;
    for (const auto& l : legs) {
        // Buys show "+quantity" in green and sells "-quantity" in red: selling 2 shows "-2".
        const bool buy = l.leg.action == ao::LegAction::buy;
        summary.push_back(el(
            "li", {{"class", "row small"}},
            el("span", {{"class", buy ? "badge badge--green" : "badge badge--red"}},
               (buy ? "+" : "-") + std::to_string(l.leg.quantity)),
            el("span", {}, std::string(l.leg.type == ao::OptionType::call ? "CALL" : "PUT") + " @ $" +
                               field_text(l.leg.strike) + " for $" + field_text(l.leg.premium)),
            el("span", {{"class", "muted"}}, "(" + std::to_string(l.leg.days_to_expiry) + " DTE)")));
    }
    return el("section", {{"class", "card"}, {"data-testid", "options-builder"}}, header,
              el("div", {{"class", "card__body stack"}}, presets, legs_head, app::join(rows), figures, chart,
                 el("div", {{"class", "stack"}}, el("h4", {{"class", "options-strong"}}, "Strategy Summary"),
                    el("ul", {{"class", "stack options-summary"}, {"data-testid", "options-summary"}}, app::join(summary)))));
}

}  // namespace zv::pages::options
