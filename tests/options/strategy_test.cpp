/*
 * Checks the options strategy evaluator against fixed figures: the price grid built around a spot,
 * whole strategies reduced to net premium, maximum profit and loss, break-evens and risk/reward,
 * the preset and added legs, and the reading of typed form fields. The table-driven tests loop
 * over their cases and stream the case name or input into every expectation, so a failing row
 * names itself. The local leg helper builds a Leg with a quantity of one unless told otherwise, so
 * expected legs can be compared directly with the library's output.
 */
#include "analytics/options/strategy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zv::analytics::options;

namespace {

// Tolerance for money figures: half a cent either way, so results that agree to the cent pass and
// any larger slip fails.
constexpr double cent = 0.005;

// Designated initializers keep the field order explicit; the preset tests compare these legs whole
// with operator==.
Leg leg(LegAction a, OptionType t, double strike, double premium, int quantity = 1) {
    return {.action = a, .type = t, .strike = strike, .premium = premium, .quantity = quantity};
}

}  // namespace

// For spot 150 the grid has 51 points from 105 to 195, so each step is (195 - 105) / 50 = 1.8.
TEST(StrategyBuilder, GridAtSpot150RunsFrom105To195InStepsOf180) {
    const auto grid = price_grid(150);
    ASSERT_EQ(grid.size(), 51u);
    // Each point is checked against the linear formula, and the index is streamed so a bad step
    // identifies itself.
    for (std::size_t k = 0; k < grid.size(); ++k) EXPECT_NEAR(grid[k], 105.0 + 1.8 * static_cast<double>(k), 1e-9) << k;
    EXPECT_DOUBLE_EQ(grid.front(), 105.00);
    EXPECT_DOUBLE_EQ(grid.back(), 195.00);
}

// The worked examples: figures of whole strategies.
TEST(StrategyBuilder, WorkedExamples) {
    using enum LegAction;
    using enum OptionType;
    // An empty break_evens means no zero crossing is expected, and an empty risk_reward means the
    // ratio is undefined, as in the flat-zero case.
    struct Case {
        const char* name;
        std::vector<Leg> legs;
        double spot;
        double net, max_profit, max_loss;
        std::vector<double> break_evens;
        std::optional<double> risk_reward;
    };
    // Worked first row: buying the 153 call for 3.50 costs 3.50 x 100 = 350; at the grid top 195
    // it makes (195 - 153 - 3.50) x 100 = 3850; it breaks even at 153 + 3.50 = 156.50; and 3850 /
    // 350 = 11. The straddle at 100 has a grid from 70 to 130, so its best point gives (130 - 100
    // - 8) x 100 = 2200. The 150 call for 1.80 breaks even at 151.80, which is grid point 26 (105
    // + 26 x 1.8), and that single crossing must not be counted twice.
    const Case cases[] = {
        {"the default leg at 150: buy call 153 for 3.50", {default_leg(150)}, 150, -350, 3850, -350, {156.50}, 11.0},
        {"long straddle at 100", preset_legs(Preset::straddle, 100), 100, -800, 2200, -800, {92.0, 108.0}, 2200.0 / 800},
        {"iron condor at 150: the credit between the short strikes",
         preset_legs(Preset::iron_condor, 150),
         150,
         250,
         250,
         // Wings 8 and 7 wide: the wider (put) side loses 800 - 250.
         -550,
         {140.50, 160.50},
         250.0 / 550},
        {"premium 0, strike above the grid: flat zero", {leg(buy, call, 1000, 0)}, 150, 0, 0, 0, {}, std::nullopt},
        {"a zero on a grid price is listed once", {leg(buy, call, 150, 1.80)}, 150, -180, 4320, -180, {151.80}, 24.0},
        {"losing everywhere: the maximum profit is negative", {leg(buy, put, 50, 1)}, 150, -100, -100, -100, {}, 1.0},
    };
    // Every case expects a result, so a missing one is fatal for that case before any figure is
    // read.
    for (const Case& c : cases) {
        const auto r = evaluate_strategy(c.legs, c.spot);
        ASSERT_TRUE(r) << c.name;
        EXPECT_NEAR(r->net_premium, c.net, cent) << c.name;
        EXPECT_NEAR(r->max_profit, c.max_profit, cent) << c.name;
        EXPECT_NEAR(r->max_loss, c.max_loss, cent) << c.name;
        // The sizes are asserted before indexing, so the loop below never reads past the result's
        // list.
        ASSERT_EQ(r->break_evens.size(), c.break_evens.size()) << c.name;
        for (std::size_t i = 0; i < c.break_evens.size(); ++i)
            EXPECT_NEAR(r->break_evens[i], c.break_evens[i], cent) << c.name << " break-even " << i;
        // Presence is compared first so the dereference below only runs when both sides hold a
        // ratio.
        ASSERT_EQ(r->risk_reward.has_value(), c.risk_reward.has_value()) << c.name;
        if (c.risk_reward) {
            EXPECT_NEAR(*r->risk_reward, *c.risk_reward, 1e-9) << c.name;
        }
        // Each point splits into its profit and loss parts.
        for (const auto& p : r->points) EXPECT_DOUBLE_EQ(p.profit + p.loss, p.exp_pnl) << c.name;
    }
}

// At expiry at the strike both legs are worthless, so the loss equals the 800 paid. For spot 100,
// 100 is grid point 25 (70 + 25 x 1.2), so the minimum lands exactly there.
TEST(StrategyBuilder, StraddleLosesMostAtTheStrike) {
    const auto r = evaluate_strategy(preset_legs(Preset::straddle, 100), 100);
    ASSERT_TRUE(r);
    const auto lowest = std::min_element(r->points.begin(), r->points.end(),
                                         [](const auto& a, const auto& b) { return a.exp_pnl < b.exp_pnl; });
    EXPECT_DOUBLE_EQ(lowest->price, 100.0);
    EXPECT_DOUBLE_EQ(lowest->exp_pnl, -800.0);
}

// Zero, a negative spot, NaN and infinity all give an empty result, while a spot of 0.01 still
// evaluates.
TEST(StrategyBuilder, RefusesASpotPriceOfZeroOrLess) {
    const std::vector<Leg> legs{default_leg(150)};
    for (double spot : {0.0, -5.0, std::nan(""), double(INFINITY)}) EXPECT_FALSE(evaluate_strategy(legs, spot)) << spot;
    EXPECT_TRUE(evaluate_strategy(legs, 0.01));
}

// The menu order is fixed: entry i of presets() carries keys[i], and looking that key up returns
// the same entry's preset. An unknown key gives an empty result.
TEST(StrategyBuilder, PresetsInMenuOrderWithWholeDollarStrikes) {
    const char* keys[] = {"bull-call-spread", "bear-put-spread", "iron-condor", "straddle",
                          "strangle",         "covered-call",    "protective-put"};
    ASSERT_EQ(presets().size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(presets()[i].key, keys[i]);
        EXPECT_EQ(find_preset(keys[i]), presets()[i].preset);
    }
    EXPECT_EQ(presets()[3].label, "Long Straddle");
    EXPECT_FALSE(find_preset("butterfly"));
    // 150 x 0.95 = 142.5 rounds up to 143; 150 x 1.05 = 157.5 to 158.
    const auto condor = preset_legs(Preset::iron_condor, 150);
    ASSERT_EQ(condor.size(), 4u);
    // Condor legs come in this order: short put, long put, short call, long call.
    EXPECT_EQ(condor[0], leg(LegAction::sell, OptionType::put, 143, 2.00));
    EXPECT_EQ(condor[1], leg(LegAction::buy, OptionType::put, 135, 0.75));
    EXPECT_EQ(condor[2], leg(LegAction::sell, OptionType::call, 158, 2.00));
    EXPECT_EQ(condor[3], leg(LegAction::buy, OptionType::call, 165, 0.75));
    // The added leg is a bought call struck at the spot rounded to whole dollars (150.4 gives
    // 150), priced at 2.00.
    EXPECT_EQ(added_leg(150.4), leg(LegAction::buy, OptionType::call, 150, 2.00));
}

// Each typed string is read three ways. Unreadable text gives 0 as a decimal, 1 as a quantity and
// 30 days; "-2" passes through all three unchanged. Integer fields drop the fraction (12.7 gives
// 12); surrounding blanks and trailing letters are ignored (" 3.5abc " gives 3.5 and 3). "1e400"
// gives 0 as a decimal but 1 for both integer fields, and "0" reads as 1 for quantity and 30 for
// days.
TEST(StrategyBuilder, TypedFields) {
    struct Case {
        const char* typed;
        double decimal;
        int quantity;
        int days;
    };
    const Case cases[] = {
        {"0", 0, 1, 30},      {"abc", 0, 1, 30},        {"", 0, 1, 30},       {"-2", -2, -2, -2},
        {"12.7", 12.7, 12, 12}, {" 3.5abc ", 3.5, 3, 3}, {"1e400", 0, 1, 1},    {"45", 45, 45, 45},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(read_decimal_field(c.typed), c.decimal) << c.typed;
        EXPECT_EQ(read_quantity_field(c.typed), c.quantity) << c.typed;
        EXPECT_EQ(read_days_field(c.typed), c.days) << c.typed;
    }
}
