/*
 * Checks trade_probability and combine_probabilities against fixed expectations. Candle series
 * made by from_closes go through PanelState::build, and hand-made engine readings go straight to
 * combine_probabilities. Each test then reads the percentages, regime class, factor list,
 * opportunity cards, summary text and badge off the result. Table-driven tests loop over Case rows
 * and stream the row's name or inputs into any failure message, so a failing row can be found.
 * FactorsAndSummaryOfAKnownSeries compares the library's readings with the slow recomputations in
 * reference.hpp on the same candles.
 */
#include "analytics/probability/probability.hpp"

#include "analytics/reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics {
namespace {

using namespace std::chrono;

// A fixed start date, so candle dates are the same on every run and follow one another by day.
const sys_days day0 = sys_days{year{2024} / 3 / 1};

// Builds one candle per day from day0, each opening at the previous close, with high and low one
// unit outside the body; closes {10, 12} give open 10, high 11, low 9, then open 10, high 13, low
// 9.
std::vector<Candle> from_closes(const std::vector<double>& closes, double volume = 1000) {
    std::vector<Candle> out;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        // The first candle has no previous close, so it opens at its own close and has a flat
        // body.
        const double open = i == 0 ? closes[i] : closes[i - 1];
        out.push_back({day0 + days{static_cast<int>(i)}, open, std::max(open, closes[i]) + 1,
                       std::min(open, closes[i]) - 1, closes[i], volume});
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
    // The size check must come first: with a longer tail the unsigned subtraction would wrap and
    // substr would throw std::out_of_range.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A default PanelState holds no candles, so the expected result has no readings, a single
// Sentiment Index factor, and both cards filled with waiting texts.
TEST(TradeProbability, EmptySeries) {
    PanelState state;
    // A signed-in viewer and no price; this test expects the live badge, while
    // TenIdenticalClosesAreLowVolatility, which has no viewer, expects delayed.
    const TradeProbability t = trade_probability(state, {.viewer = {.signed_in = true}});
    EXPECT_FALSE(t.y);
    EXPECT_FALSE(t.x);
    EXPECT_FALSE(t.z);
    // bull 50 and bear 30: 62.5 rounds up to 63, 37.5 to 38; the rest is held at 5.
    EXPECT_EQ(t.bullish, 63);
    EXPECT_EQ(t.bearish, 38);
    EXPECT_EQ(t.consolidation, 5);
    // Bullish wins because 63 beats 38; the two shares are rounded separately, so they add to 101.
    EXPECT_EQ(t.dominant, Dominant::bullish);
    EXPECT_EQ(t.dominant_label, "🟢 Bullish Dominant");
    ASSERT_EQ(t.factors.size(), 1u);
    EXPECT_EQ(t.factors[0].name, "Sentiment Index");
    EXPECT_EQ(t.factors[0].influence, 5);
    EXPECT_EQ(t.factors[0].bias, Bias::bullish);
    EXPECT_EQ(t.factors[0].value, 75);
    EXPECT_EQ(t.regime_class, RegimeClass::rangebound);

    // The first card follows the larger share and carries its 63 %, and its summary quotes that
    // same figure.
    const Opportunity& first = t.opportunities[0];
    EXPECT_EQ(first.id, "1");
    EXPECT_EQ(first.trend, "Bullish");
    EXPECT_EQ(first.probability, 63);
    EXPECT_EQ(first.confirmations, std::vector<std::string_view>{"Awaiting Confirmations"});
    EXPECT_EQ(first.risk, Risk::low);
    EXPECT_EQ(first.risk_label, "LOW");
    EXPECT_EQ(first.summary, "Long opportunity with 63% confidence");
    // The breakout card expects 67 % and medium risk even with no data at all.
    const Opportunity& second = t.opportunities[1];
    EXPECT_EQ(second.trend, "Breakout");
    EXPECT_EQ(second.probability, 67);
    EXPECT_EQ(second.confirmations, std::vector<std::string_view>{"Awaiting Data"});
    EXPECT_EQ(second.risk, Risk::medium);
    EXPECT_EQ(second.summary, "Potential breakout setup forming");
    EXPECT_EQ(t.summary, "Strong probability of bullish continuation.");
    EXPECT_EQ(t.badge, LiveBadge::live);
}

// Each row gives optional readings and the shares expected from combine_probabilities. The row
// names keep the raw bull and bear tallies: 113 over a total of 143 is 79.0 % and 30 / 143 is
// 20.98 %, expected as 79 and 21.
TEST(TradeProbability, CombinedProbabilities) {
    const EngineYReading strong_buy_up{
        .rsi = 25, .wave_trend = {-70, -75, 5}, .mfi = 40, .signal = YSignal::strong_buy};
    EngineYReading strong_buy_down = strong_buy_up;
    // Zeroing only the wave-trend delta moves the tally from bull 113, bear 30 to bull 108, bear
    // 35: 108 / 143 is 75.52 % and 35 / 143 is 24.48 %, expected as 76 and 24.
    strong_buy_down.wave_trend.delta = 0;
    const EngineXReading heavy_buy{.heavy_buy_signal = true};
    RegimeReading bull;
    bull.regime = Regime::bull;
    bull.strength = 80;

    struct Case {
        std::string_view name;
        std::optional<EngineYReading> y;
        std::optional<EngineXReading> x;
        std::optional<RegimeReading> z;
        Probabilities expected;
    };
    // With no readings, the row expects the same 63, 38, 5 as the empty panel.
    const std::vector<Case> cases{
        {"bull 113, bear 30", strong_buy_up, heavy_buy, bull, {79, 21, 5}},
        {"bull 108, bear 35", strong_buy_down, heavy_buy, bull, {76, 24, 5}},
        {"nothing to read", std::nullopt, std::nullopt, std::nullopt, {63, 38, 5}},
        // bull 50 + 5, bear 30 + 20 + 15 + 8 + 15: 55 / 143 and 88 / 143.
        {"every bearish reading",
         EngineYReading{.rsi = 80, .wave_trend = {70, 60, 1}, .mfi = 40, .signal = YSignal::strong_sell},
         EngineXReading{.sell_signal = true, .heavy_sell_signal = true},
         [] {
             // An immediately invoked lambda builds the RegimeReading by assignment inside the
             // braced table.
             RegimeReading r;
             r.regime = Regime::bear;
             r.strength = 0;
             return r;
         }(),
         {38, 62, 5}},
        // bull 50 + 25 + 23 + 15 + 100 = 213, bear 30: 87.7 % is held at 85, 12.3 % gives 12.
        {"one-sided",
         strong_buy_up,
         EngineXReading{.buy_signal = true, .heavy_buy_signal = true},
         [] {
             RegimeReading r;
             r.regime = Regime::bull;
             r.strength = 1000;
             return r;
         }(),
         {85, 12, 5}},
    };
    // Each row runs on its own, and the row name tags any mismatch.
    for (const Case& c : cases) {
        const Probabilities p = combine_probabilities(c.y, c.x, c.z);
        EXPECT_EQ(p.bullish, c.expected.bullish) << c.name;
        EXPECT_EQ(p.bearish, c.expected.bearish) << c.name;
        EXPECT_EQ(p.consolidation, c.expected.consolidation) << c.name;
    }
}

// Each row passes one number as both wave-trend values with a zero delta, so only RSI, that level
// and MFI change from row to row. It lists the signal engine_y_reading must return.
TEST(TradeProbability, EngineSignalRuleHasNoStrengthTiers) {
    struct Case {
        double rsi, wt1, mfi;
        YSignal signal;
    };
    const std::vector<Case> cases{
        {25, 10, 55, YSignal::strong_buy}, {45, -70, 45, YSignal::sell},        {65, 45, 65, YSignal::buy},
        {55, 10, 55, YSignal::buy},        {75, -10, 55, YSignal::strong_sell}, {75, 70, 80, YSignal::buy},
        {50, 0, 50, YSignal::neutral},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine_y_reading(c.rsi, {c.wt1, c.wt1, 0}, c.mfi).signal, c.signal) << c.rsi << " " << c.wt1;
}

// Ten equal closes have no spread at all; the test expects this to read as low volatility, with a
// caution sentence closing the summary.
TEST(TradeProbability, TenIdenticalClosesAreLowVolatility) {
    PanelState state = PanelState::build(from_closes(std::vector<double>(10, 25.0)));
    // The price equals the last close and no viewer is given; the badge expected is delayed.
    const TradeProbability t = trade_probability(state, {.price = 25});
    EXPECT_EQ(t.regime_class, RegimeClass::low_volatility);
    EXPECT_TRUE(ends_with(t.summary, " Volatility conditions suggest caution.")) << t.summary;
    // Volume Delta reads with more than five candles: equal volumes, ratio 1.
    const auto volume =
        std::find_if(t.factors.begin(), t.factors.end(), [](const Factor& f) { return f.name == "Volume Delta"; });
    // ASSERT stops the test before the iterator is dereferenced if the factor is absent.
    ASSERT_NE(volume, t.factors.end());
    EXPECT_EQ(volume->bias, Bias::neutral);
    EXPECT_EQ(volume->value, 50);
    EXPECT_EQ(t.badge, LiveBadge::delayed);
}

// Nine closes are one short of the ten the other rows use, and they fall back to rangebound.
// Alternating 100 and 110 has mean 105 and population deviation 5, so 5 / 105 is about 4.8 %; the
// tenth-of-a-percent row has mean 100.05 and deviation 0.05, about 0.05 %.
TEST(TradeProbability, RegimeClassTable) {
    struct Case {
        std::string_view name;
        std::vector<double> closes;
        RegimeClass expected;
    };
    const std::vector<Case> cases{
        {"nine closes", std::vector<double>(9, 100.0), RegimeClass::rangebound},
        {"alternating 100 and 110: cv 4.8 %",
         {100, 110, 100, 110, 100, 110, 100, 110, 100, 110},
         RegimeClass::high_volatility},
        {"within a tenth of a percent",
         {100, 100.1, 100, 100.1, 100, 100.1, 100, 100.1, 100, 100.1},
         RegimeClass::low_volatility},
    };
    for (const Case& c : cases) {
        PanelState state = PanelState::build(from_closes(c.closes));
        // Default options: no price and no viewer.
        EXPECT_EQ(trade_probability(state, {}).regime_class, c.expected) << c.name;
    }
}

TEST(TradeProbability, FactorsAndSummaryOfAKnownSeries) {
    // Thirty closes, the last volume three times the others.
    std::vector<double> closes;
    // A sawtooth of period four on a rise of 0.2 per close: 100, 103.2, 106.4, 109.6, then back to
    // 100.8.
    for (int i = 0; i < 30; ++i) closes.push_back(100 + (i % 4) * 3 + i * 0.2);
    std::vector<Candle> candles = from_closes(closes, 100);
    candles.back().volume = 300;
    PanelState state = PanelState::build(candles);
    // A price of 1000 sits far above every close, so the price sentence must say above the middle
    // band; the checks below expect the readings to ignore it.
    const TradeProbability t = trade_probability(state, {.price = 1000});
    ASSERT_TRUE(t.y && t.x && t.z);

    // The readings are those of the candles without the price.
    const auto ry = reference::y_inputs(candles, std::nullopt);
    // Exact equality with the reference rather than a tolerance, so both must reach the same
    // doubles.
    EXPECT_EQ(t.y->rsi, ry->rsi);
    EXPECT_EQ(t.y->mfi, ry->mfi);
    EXPECT_EQ(t.y->signal, engine_y_reading(ry->rsi, ry->wave_trend, ry->mfi).signal);
    const auto rz = reference::regime(candles, std::nullopt);
    EXPECT_EQ(t.z->dyn_len, rz->dyn_len);
    EXPECT_EQ(t.z->strength, rz->strength);
    EXPECT_EQ(t.z->regime, rz->regime);
    // The X bands are expected from the last twenty closes alone.
    const Bands b = bollinger(std::span(closes).last(20));
    EXPECT_EQ(t.x->bands.basis, b.basis);

    std::vector<std::string_view> names;
    for (const Factor& f : t.factors) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"Zorvane Y", "Zorvane X", "Zorvane Z", "Volume Delta",
                                                    "Moving Trend Wave", "Momentum Pressure", "Sentiment Index"}));
    // Volume Delta: 300 against a mean of (4 x 100 + 300) / 5 = 140.
    EXPECT_EQ(t.factors[3].bias, Bias::bullish);
    EXPECT_EQ(t.factors[3].value, 100);
    EXPECT_EQ(t.factors[0].value, t.y->rsi);
    EXPECT_EQ(t.factors[2].value, t.z->strength);
    // Moving Trend Wave of a rising series: EMA 8 above EMA 21.
    const double ema21 = ema_last(closes, 21);
    const double spread = ema_last(closes, 8) - ema21;
    EXPECT_EQ(t.factors[4].bias, spread > 0 ? Bias::bullish : Bias::bearish);
    EXPECT_DOUBLE_EQ(t.factors[4].value, std::min(100.0, std::abs(spread / ema21 * 100) * 20));

    // The summary: the price sentence needs a price; the Z sentence names the regime.
    EXPECT_NE(t.summary.find(" Price is above the Bollinger middle band ($" + fixed_text(b.basis, 2) + ")."),
              std::string::npos)
        << t.summary;
    EXPECT_NE(t.summary.find("Zorvane Y shows RSI at " + fixed_text(t.y->rsi, 0)), std::string::npos) << t.summary;
    EXPECT_NE(t.summary.find(" Zorvane Z detects "), std::string::npos);
    // Dropping the price removes only the price sentence; the shares and the factor count stay the
    // same.
    const TradeProbability without_price = trade_probability(state, {});
    EXPECT_EQ(without_price.summary.find("Price is"), std::string::npos);
    EXPECT_EQ(without_price.bullish, t.bullish);
    EXPECT_EQ(without_price.factors.size(), t.factors.size());
}

TEST(TradeProbability, BearishCard) {
    // A steady fall: the first card turns bearish with a short summary.
    std::vector<double> closes;
    // Closes fall 4 per step, with an extra 2 off on odd steps: 300, 294, 292, 286, down to 62 at
    // the last of sixty.
    for (int i = 0; i < 60; ++i) closes.push_back(300 - 4 * i - (i % 2) * 2);
    PanelState state = PanelState::build(from_closes(closes));
    const TradeProbability t = trade_probability(state, {});
    // ASSERT stops here if the series fails to come out bearish, since the card checks below
    // depend on that.
    ASSERT_LE(t.bullish, 50) << t.summary;
    EXPECT_EQ(t.opportunities[0].trend, "Bearish");
    // The card carries the larger of the two shares.
    EXPECT_EQ(t.opportunities[0].probability, std::max(t.bullish, t.bearish));
    EXPECT_TRUE(t.opportunities[0].summary.starts_with("Short opportunity with ")) << t.opportunities[0].summary;
    // The second card expects these two confirmations for this falling series.
    EXPECT_EQ(t.opportunities[1].confirmations,
              (std::vector<std::string_view>{"Bollinger Compression Pattern", "Building Volume"}));
}

}  // namespace
}  // namespace zv::analytics
