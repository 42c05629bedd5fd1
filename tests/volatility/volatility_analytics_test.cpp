/*
 * Checks the option analytics against fixed numbers: Black-Scholes prices and Greeks, per-contract
 * gamma exposure, the needle angle and regime by total exposure, the strike levels and zero-gamma
 * search, the seeded surface and gamma model for one symbol, and the heat colour scale. Each test
 * calls free functions with literal inputs and compares the results to worked values. A shared NaN
 * constant checks that every function turns unusable input into a refusal or a neutral result
 * instead of spreading NaN.
 */
#include "analytics/options/volatility_model.hpp"

#include "analytics/options/black_scholes.hpp"
#include "analytics/options/gamma_exposure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace zv::analytics::volatility;

namespace {
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
}

// Textbook values (S 100, K 100, one year, 20% volatility, 5% rate) and put-call parity.
TEST(BlackScholes, MatchesTheTextbookAndParity) {
    // With these inputs d1 = (0 + (0.05 + 0.02)·1)/0.2 = 0.35 and d2 = 0.15. The call delta is
    // N(0.35) = 0.6368 and the put delta is that minus 1. Gamma is φ(0.35)/(100·0.2) ≈ 0.018762.
    const OptionInputs in{.spot = 100, .strike = 100, .years = 1, .volatility = 0.2, .rate = 0.05};
    const auto call = black_scholes(in, OptionSide::call);
    const auto put = black_scholes(in, OptionSide::put);
    ASSERT_TRUE(call && put);
    EXPECT_NEAR(call->price, 10.4506, 1e-4);
    EXPECT_NEAR(put->price, 5.5735, 1e-4);
    EXPECT_NEAR(call->delta, 0.6368, 1e-4);
    EXPECT_NEAR(put->delta, -0.3632, 1e-4);
    EXPECT_NEAR(call->gamma, 0.018762, 1e-6);
    EXPECT_DOUBLE_EQ(call->gamma, put->gamma);
    // 100·φ(0.35) is about 37.52, so vega is given per volatility point. Theta is multiplied by
    // 365 because it is given per day.
    EXPECT_NEAR(call->vega, 0.3752, 1e-4);
    EXPECT_NEAR(call->theta * 365, -6.4140, 1e-3);
    EXPECT_NEAR(put->theta * 365, -1.6579, 1e-3);
    // C - P = S - K e^(-rT)
    EXPECT_NEAR(call->price - put->price, 100 - 100 * std::exp(-0.05), 1e-9);
}

TEST(BlackScholes, RefusesInputsItCannotPrice) {
    const OptionInputs good{.spot = 100, .strike = 90, .years = 0.1, .volatility = 0.3};
    const std::vector<OptionInputs> bad = {
        {.spot = 0, .strike = 90, .years = 0.1, .volatility = 0.3},
        {.spot = 100, .strike = -5, .years = 0.1, .volatility = 0.3},
        {.spot = 100, .strike = 90, .years = 0, .volatility = 0.3},
        {.spot = 100, .strike = 90, .years = 0.1, .volatility = 0},
        {.spot = nan_value, .strike = 90, .years = 0.1, .volatility = 0.3},
        {.spot = 100, .strike = 90, .years = 0.1, .volatility = 0.3, .rate = nan_value},
    };
    EXPECT_TRUE(black_scholes(good, OptionSide::call));
    // Each bad case changes one field of the good case to zero, a negative, or NaN, so each
    // refusal comes from that field alone.
    for (const auto& in : bad) EXPECT_FALSE(black_scholes(in, OptionSide::put)) << in.spot << " " << in.strike;
}

TEST(GammaExposure, ContractExposureBySide) {
    // 0.02 × 1000 × 100 = 2000, times a further 100 makes 200,000. The put gets the same size with
    // a negative sign, and a NaN input gives 0 rather than NaN.
    EXPECT_DOUBLE_EQ(contract_gex(0.02, 1000, 100, OptionSide::call), 200'000);
    EXPECT_DOUBLE_EQ(contract_gex(0.02, 1000, 100, OptionSide::put), -200'000);
    EXPECT_DOUBLE_EQ(contract_gex(nan_value, 1000, 100, OptionSide::call), 0);
}

// The dial and the hedging direction by total: -20,000,000 puts the needle fully left and sells.
TEST(GammaExposure, NeedleRegimeAndFlowByTotal) {
    struct Case {
        double total;
        double degrees;
        GammaRegime regime;
        DealerFlow flow;
    };
    // The angle is linear at 9 degrees per million and is held to ±90: -2,500,000 gives -22.5,
    // 5,000,000 gives 45, and anything at or past ±10,000,000 gives ±90. A total of 0 counts as
    // long gamma and buying, while NaN gives 0 degrees but short gamma and selling.
    const Case cases[] = {
        {-20'000'000, -90, GammaRegime::short_gamma, DealerFlow::sell},
        {-10'000'000, -90, GammaRegime::short_gamma, DealerFlow::sell},
        {-2'500'000, -22.5, GammaRegime::short_gamma, DealerFlow::sell},
        {0, 0, GammaRegime::long_gamma, DealerFlow::buy},
        {5'000'000, 45, GammaRegime::long_gamma, DealerFlow::buy},
        {7'303'328, 65.729952, GammaRegime::long_gamma, DealerFlow::buy},
        {30'000'000, 90, GammaRegime::long_gamma, DealerFlow::buy},
        {nan_value, 0, GammaRegime::short_gamma, DealerFlow::sell},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(needle_degrees(c.total), c.degrees, 1e-6) << c.total;
        EXPECT_EQ(regime_of(c.total), c.regime) << c.total;
        EXPECT_EQ(dealer_flow(c.total), c.flow) << c.total;
    }
}

TEST(GammaExposure, LevelsGuardEmptyStrikesZeroSpotAndTies) {
    const GexLevels none = gex_levels({}, 100);
    EXPECT_EQ(none.total_gex, 0);
    EXPECT_FALSE(none.call_wall);
    EXPECT_FALSE(none.put_wall);
    EXPECT_EQ(none.hedging_pressure, 0);

    // Total is -300 + 500 + 500 - 300 = 400, with the NaN strike left out. Among tied strikes the
    // first in the list, here also the lower, becomes the wall. Hedging pressure is total / spot ×
    // 100, so 400 / 100 × 100 = 400.
    const std::vector<StrikeExposure> tied = {
        {.strike = 95, .net_gex = -300}, {.strike = 100, .net_gex = 500}, {.strike = 105, .net_gex = 500},
        {.strike = 110, .net_gex = -300}, {.strike = 115, .net_gex = nan_value}};
    const GexLevels levels = gex_levels(tied, 100);
    ASSERT_TRUE(levels.call_wall && levels.put_wall);
    EXPECT_EQ(levels.call_wall->strike, 100);
    EXPECT_EQ(levels.put_wall->strike, 95);
    EXPECT_EQ(levels.total_gex, 400);
    EXPECT_EQ(levels.hedging_pressure, 400);
    EXPECT_EQ(gex_levels(tied, 0).hedging_pressure, 0);
    EXPECT_EQ(gex_levels(tied, nan_value).hedging_pressure, 0);
}

TEST(GammaExposure, ZeroGammaLevelIsTheCrossingNearestTheSpot) {
    const auto line = [](double p) { return (p - 103) * 1e6; };
    // The line is negative below 103 and positive above it, so the single crossing is at 103.
    EXPECT_NEAR(*zero_gamma_level(line, 100, 80, 120, 40), 103, 1e-9);
    // Two flips (at 90 and 110): the one nearer the spot.
    const auto bowl = [](double p) { return (p - 90) * (p - 110); };
    EXPECT_NEAR(*zero_gamma_level(bowl, 107, 80, 120, 80), 110, 1e-9);
    EXPECT_NEAR(*zero_gamma_level(bowl, 93, 80, 120, 80), 90, 1e-9);
    EXPECT_FALSE(zero_gamma_level([](double) { return 5.0; }, 100, 80, 120, 40));
    // A level that never changes sign gives nothing, and so does a range whose low end lies above
    // its high end.
    EXPECT_FALSE(zero_gamma_level(line, 100, 120, 80, 40));
}

// SPY (seed 252): spot 312, base volatility 0.32, ATM call IV 40.5% at 7 days and 32.0% at 365.
TEST(LocalVolatilityModel, SpyWorkedExample) {
    EXPECT_EQ(symbol_seed("SPY"), 252);
    EXPECT_EQ(symbol_seed("spy"), 252);
    // Strikes run from 0.7 × 312 = 218.4 to 1.3 × 312 = 405.6 in 25 steps, so index 12 is the
    // at-the-money strike.
    const VolSurface s = local_volatility_surface("SPY");
    EXPECT_EQ(s.spot, 312);
    EXPECT_EQ(s.atm_strike, 312);
    ASSERT_EQ(s.tenors.size(), 10u);
    ASSERT_EQ(s.strikes.size(), 25u);
    EXPECT_EQ(s.strikes.front(), 218.4);
    EXPECT_EQ(s.strikes.back(), 405.6);
    ASSERT_EQ(s.call_iv.size(), 10u);
    const std::size_t atm = 12;
    EXPECT_EQ(s.strikes[atm], 312);
    EXPECT_NEAR(s.call_iv.front()[atm] * 100, 40.5, 0.05);
    EXPECT_NEAR(s.call_iv.back()[atm] * 100, 32.0, 0.05);
    // The smile rises away from the money, puts carry the skew, and the term falls.
    EXPECT_GT(s.call_iv[0][0], s.call_iv[0][atm]);
    EXPECT_GT(s.call_iv[0][24], s.call_iv[0][atm]);
    EXPECT_GT(s.put_iv[0][0], s.call_iv[0][0]);
    EXPECT_EQ(s.put_iv[0][atm], s.call_iv[0][atm]);
    EXPECT_GT(s.call_iv[0][atm], s.call_iv[5][atm]);
}

// SPY: strikes 265..359, total 7,303,328 (long gamma), walls 343 and 265, zero gamma 305.76,
// hedging 2.3M shares.
TEST(LocalGammaModel, SpyWorkedExample) {
    int draws = 0;
    // The stub draw alternates 0.0 and 0.999, giving both extremes of the price path. The count of
    // 24 shows one draw per history point.
    const GammaModel g = local_gamma_exposure("SPY", [&] { return (draws++ % 2) ? 0.999 : 0.0; });
    EXPECT_EQ(g.spot, 312);
    ASSERT_EQ(g.strikes.size(), 13u);
    EXPECT_EQ(g.strikes.front().strike, 265);
    EXPECT_EQ(g.strikes.back().strike, 359);
    EXPECT_EQ(g.levels.total_gex, 7'303'328);
    EXPECT_EQ(g.levels.regime, GammaRegime::long_gamma);
    ASSERT_TRUE(g.levels.call_wall && g.levels.put_wall);
    EXPECT_EQ(g.levels.call_wall->strike, 343);
    EXPECT_EQ(g.levels.put_wall->strike, 265);
    EXPECT_NEAR(g.zero_gamma_level, 305.76, 1e-9);
    // Hedging is the total over the spot times 100: 7,303,328 / 312 × 100 ≈ 2,340,810.26, which is
    // held as 2,340,810.
    EXPECT_EQ(g.levels.hedging_pressure, 2'340'810);
    EXPECT_NEAR(needle_degrees(g.levels.total_gex), 65.7, 0.05);
    ASSERT_EQ(g.price_history.size(), 24u);
    EXPECT_EQ(g.price_history[0].time, "9:00");
    EXPECT_EQ(g.price_history[5].time, "10:15");
    // The points are 15 minutes apart: 9:00 plus 23 × 15 minutes is 14:45.
    EXPECT_EQ(g.price_history[23].time, "14:45");
    EXPECT_EQ(draws, 24);
    for (const auto& p : g.price_history) {
        EXPECT_GE(p.price, 312 * 0.99);
        EXPECT_LT(p.price, 312 * 1.01);
    }
}

TEST(HeatColour, InterpolatesBetweenTheStops) {
    struct Case {
        double share;
        Rgb colour;
    };
    // There are five stops at shares 0, 0.25, 0.5, 0.75 and 1. Share 0.125 is halfway between the
    // first two: (0 + 81)/2 = 40.5 rounds to 41, and (4 + 124)/2 gives 64. Shares below 0 or NaN
    // take the first stop, and shares above 1 take the last.
    const Case cases[] = {
        {0, {0, 0, 4}},          {0.125, {41, 9, 64}},   {0.25, {81, 18, 124}},  {0.5, {183, 55, 121}},
        {0.75, {252, 137, 97}},  {1, {252, 253, 191}},   {1.7, {252, 253, 191}}, {-0.3, {0, 0, 4}},
        {nan_value, {0, 0, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(heat_colour(c.share), c.colour) << c.share;
    EXPECT_EQ(heat_stops().size(), 5u);
}
