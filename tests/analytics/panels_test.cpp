/*
 * Tests the panel layer. PanelState::build takes the candles once; zorvane_y, zorvane_x, zorvane_z
 * and zorvane_e (or compute_panels for all four) then read that state with LiveInputs, and E also
 * takes a time. A live price more than 0.01 from the last close acts as an extra "Now" candle,
 * while a nearer one adds no chart point. The tables pin the candle counts at which each reading
 * appears, along with labels, signals, sessions and badges. LiveTail compares every reading and
 * chart point with the reference recomputation from raw candles, and Properties checks ranges,
 * finiteness and order independence on shuffled input with bad rows.
 */
#include "analytics/panels/panels.hpp"

#include "analytics/reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics {
namespace {

using namespace std::chrono;

const sys_days day0 = sys_days{year{2024} / 3 / 1};
// Noon on day0 as a system-clock time point for the session panel; noon + 8 hours falls between
// sessions.
const sys_seconds noon = sys_seconds{day0} + hours{12};
// A signed-in viewer with a live quote gets live badges on every panel, as LiveBadges shows.
const Viewer signed_in_live{.signed_in = true, .quote_live = true};

// Candles with the given closes; open = previous close, high/low one above/below.
std::vector<Candle> from_closes(const std::vector<double>& closes, double volume = 1000) {
    std::vector<Candle> out;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        // The first candle opens at its own close. Every candle spans at least 2, so true range is
        // never zero.
        const double open = i == 0 ? closes[i] : closes[i - 1];
        out.push_back({day0 + days{static_cast<int>(i)}, open, std::max(open, closes[i]) + 1,
                       std::min(open, closes[i]) - 1, closes[i], volume});
    }
    return out;
}

std::vector<Candle> flat(std::size_t n, double price = 50) {
    std::vector<Candle> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({day0 + days{static_cast<int>(i)}, price, price + 1, price - 1, price, 1000});
    return out;
}

// A near-exact comparison within a few ULPs, because the kept state and the reference should
// produce the same numbers.
void expect_same(double a, double b, const std::string& what) { EXPECT_DOUBLE_EQ(a, b) << what; }

void expect_same(const std::optional<double>& a, const std::optional<double>& b, const std::string& what) {
    // Presence must match first. The ASSERT returns only from this helper, so the calling test
    // carries on.
    ASSERT_EQ(a.has_value(), b.has_value()) << what;
    if (a) {
        EXPECT_DOUBLE_EQ(*a, *b) << what;
    }
}

TEST(PanelThresholds, ByNumberOfCandles) {
    // A zig-zag that is never flat, so every reading that exists has non-zero inputs.
    std::vector<double> closes;
    // Closes climb 0.5 a bar with a 0, 2, 4 cycle on top, so consecutive closes always differ.
    for (int i = 0; i < 21; ++i) closes.push_back(100 + (i % 3) * 2 + i * 0.5);
    struct Case {
        std::size_t candles;
        std::optional<double> price;
        bool y_reading;
        bool wave_trend_zero;
        bool y_chart;
        std::size_t y_chart_points;
        bool x_ready;
        bool band_values;
        bool z_reading;
    };
    // Far above every close here (the highest is 114), so the live price always counts as a new
    // candle.
    const double far = 200;
    // Read across: the Y reading needs 14 stored candles, and the live price does not count toward
    // them. A non-zero wave trend needs 17 including the live candle. The Y chart, X readiness and
    // the Z reading need 20 stored. From there the chart holds one point per stored candle from
    // the twentieth on, plus one for a live price. Band values first appear at 21 stored with a
    // live price.
    const std::vector<Case> cases{
        {13, far, false, true, false, 0, false, false, false},
        {14, std::nullopt, true, true, false, 0, false, false, false},
        {15, far, true, true, false, 0, false, false, false},
        {16, std::nullopt, true, true, false, 0, false, false, false},
        {16, far, true, false, false, 0, false, false, false},  // the live candle makes 17
        {17, std::nullopt, true, false, false, 0, false, false, false},
        {19, far, true, false, false, 0, false, false, false},
        {20, std::nullopt, true, false, true, 1, true, false, true},
        {20, far, true, false, true, 2, true, false, true},
        {21, far, true, false, true, 3, true, true, true},
    };
    for (const Case& c : cases) {
        // The first c.candles closes of the zig-zag.
        const std::vector<double> head(closes.begin(), closes.begin() + static_cast<std::ptrdiff_t>(c.candles));
        PanelState state = PanelState::build(from_closes(head));
        const LiveInputs in{.price = c.price, .viewer = signed_in_live, .symbol = "MSFT"};
        const YPanel y = zorvane_y(state, in);
        const XPanel x = zorvane_x(state, in);
        const ZPanel z = zorvane_z(state, in);
        const std::string name = std::to_string(c.candles) + (c.price ? " with a live price" : "");
        ASSERT_EQ(y.reading.has_value(), c.y_reading) << name;
        if (y.reading) {
            const WaveTrend& wt = y.reading->wave_trend;
            EXPECT_EQ(wt.wt1 == 0 && wt.wt2 == 0 && wt.delta == 0, c.wave_trend_zero) << name;
        }
        EXPECT_EQ(y.chart_ready, c.y_chart) << name;
        EXPECT_EQ(y.chart.size(), c.y_chart_points) << name;
        EXPECT_EQ(x.ready, c.x_ready) << name;
        // A non-zero upper band stands in for the bands having values; ExactlyTwentyCandles shows
        // them held at zero one candle earlier.
        EXPECT_EQ(x.reading.upper_band != 0, c.band_values) << name;
        EXPECT_EQ(z.reading.has_value(), c.z_reading) << name;
    }
}

TEST(ZorvaneX, ExactlyTwentyCandlesShowZeroBands) {
    // Twenty equal closes with a live 31: the panel is ready but the bands stay at zero, and the
    // width reads "0" rather than the "0.00" of EqualClosesCollapseTheBands.
    PanelState state = PanelState::build(from_closes(std::vector<double>(20, 30.0)));
    const XPanel x = zorvane_x(state, {.price = 31, .viewer = signed_in_live});
    ASSERT_TRUE(x.ready);
    EXPECT_EQ(x.reading.upper_band, 0);
    EXPECT_EQ(x.reading.basis, 0);
    EXPECT_EQ(x.reading.lower_band, 0);
    EXPECT_EQ(x.reading.band_width_text, "0");
    EXPECT_EQ(x.reading.band_position, 50);
    EXPECT_EQ(x.no_signals_text, "No active signals - price within normal bands");
}

TEST(ZorvaneX, EqualClosesCollapseTheBands) {
    // Bands of equal closes coincide: width 0.00, and the position reads the middle, not NaN.
    PanelState state = PanelState::build(flat(30, 40));
    // 40.005 is within 0.01 of the last close and so is not live, while 45 and 35 are live.
    for (double price : {40.0, 40.005, 45.0, 35.0}) {
        const BandReading r = band_reading(state, price);
        const bool live = std::abs(price - 40) > 0.01;
        if (!live) {
            EXPECT_EQ(r.upper_band, 40);
            EXPECT_EQ(r.lower_band, 40);
            EXPECT_EQ(r.band_width_text, "0.00");
            EXPECT_EQ(r.band_position, 50);
            // At 40.005 the price is above an upper band of 40, hence its label, though the
            // position still reads 50.
            EXPECT_EQ(r.position_label, price > 40 ? "Above Upper Band" : "At Middle Band");
        }
        // A zero band width must not produce a NaN position, and live prices still keep the
        // position within 0 to 100.
        EXPECT_TRUE(std::isfinite(r.band_position)) << price;
        EXPECT_GE(r.band_position, 0);
        EXPECT_LE(r.band_position, 100);
    }
}

TEST(ZorvaneX, BuySignalBelowTheLowerBand) {
    // Last close 100, price 97: the bands with the price included have their lower band
    // between the two, so the price fell through it.
    std::vector<double> closes(25, 100.0);
    PanelState state = PanelState::build(from_closes(closes));
    const XPanel x = zorvane_x(state, {.price = 97, .viewer = signed_in_live});
    const BandReading& r = x.reading;
    EXPECT_GT(r.lower_band, 97);
    EXPECT_LT(r.lower_band, 100);
    EXPECT_TRUE(r.buy_signal);
    EXPECT_FALSE(r.heavy_buy_signal);
    EXPECT_FALSE(r.sell_signal);
    EXPECT_FALSE(r.heavy_sell_signal);
    EXPECT_EQ(r.position_label, "Below Lower Band");
    EXPECT_EQ(r.position_tone, Tone::green);
    // Below the lower band, the position clamps to 0.
    EXPECT_EQ(r.band_position, 0);
    const auto buy =
        std::find_if(x.signals.begin(), x.signals.end(), [](const SignalTile& t) { return t.title == "Buy Signal"; });
    ASSERT_NE(buy, x.signals.end());
    EXPECT_EQ(buy->detail, "Below lower band");
    // Any signal leaves the no-signals text empty.
    EXPECT_TRUE(x.no_signals_text.empty());
}

TEST(ZorvaneX, PositionLabels) {
    PanelState state = PanelState::build(
        from_closes({10, 12, 11, 13, 12, 14, 13, 15, 14, 16, 15, 17, 16, 18, 17, 19, 18, 20, 19, 21, 20, 22}));
    // Without a price there is nothing to place, so the label reads No Data.
    const BandReading at = band_reading(state, std::nullopt);
    EXPECT_EQ(at.position_label, "No Data");
    struct Case {
        double price;
        std::string_view label;
    };
    // 21.9 sits above the basis but not above the upper band, and 15.5 below the basis but not
    // below the lower band; 40 and 1 lie outside the bands.
    for (const Case& c : std::vector<Case>{{40, "Above Upper Band"},
                                           {1, "Below Lower Band"},
                                           {21.9, "Above Middle Band"},
                                           {15.5, "Below Middle Band"}}) {
        const BandReading r = band_reading(state, c.price);
        EXPECT_EQ(r.position_label, c.label) << c.price;
    }
}

TEST(ZorvaneZ, DynamicLengthFollowsTrendStrength) {
    // Flat candles: no directional movement and a flat base EMA: the longest EMA.
    PanelState calm = PanelState::build(flat(40));
    const auto slow = regime_reading(calm, std::nullopt);
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->adx, 0);
    // 45 is the longest length, given here with ADX and base slope both at zero.
    EXPECT_EQ(slow->dyn_len, 45);
    EXPECT_EQ(slow->strength, 0);

    // Closes rising by 10 a bar: ADX 100 and a base slope of several ATRs: the shortest.
    std::vector<double> closes;
    // Each candle spans 12, from the previous close minus 1 to the close plus 1.
    for (int i = 0; i < 80; ++i) closes.push_back(100 + 10 * i);
    PanelState trend = PanelState::build(from_closes(closes));
    const auto fast = regime_reading(trend, std::nullopt);
    ASSERT_TRUE(fast);
    EXPECT_GE(fast->adx, 50);
    // 20 is the shortest length; Properties holds every reading within 20 to 45.
    EXPECT_EQ(fast->dyn_len, 20);
    EXPECT_EQ(fast->strength, 100);
    EXPECT_EQ(fast->regime, Regime::bull);

    const ZPanel z = zorvane_z(trend, {.viewer = signed_in_live, .symbol = "MSFT"});
    EXPECT_EQ(z.regime_label, "BULL");
    EXPECT_EQ(z.regime_line, "🟢 Bull Regime");
    // interpretation[1] states the chosen length in words.
    EXPECT_EQ(z.interpretation[1], "EMA length adapted to 20 periods based on trend strength");
    EXPECT_EQ(z.adx_label, "Very Strong");
    EXPECT_EQ(z.slope_label, "Rising");
    ASSERT_FALSE(z.chips.empty());
    EXPECT_EQ(z.chips.front().label, "⚡ Strong Trend Detected");
}

TEST(ZorvaneZ, LiveStepRunsEvenWithinOneCent) {
    // A price within 0.01 of the last close adds no "Now" point, but still moves the EMA.
    std::vector<Candle> candles = reference::random_candles(50, 7);
    PanelState state = PanelState::build(candles);
    // series() is the sorted series with bad rows removed, so back() is the latest candle.
    const double last = state.series().back().close_price;
    const auto plain = regime_reading(state, std::nullopt);
    const auto near = regime_reading(state, last + 0.005);
    ASSERT_TRUE(plain && near);
    EXPECT_EQ(near->chart_data.size(), plain->chart_data.size());
    EXPECT_FALSE(near->chart_data.back().now);
    EXPECT_NE(near->current_ema, plain->current_ema);
    const auto far = regime_reading(state, last + 5);
    // Five above the last close is live, so the chart ends with a Now point.
    EXPECT_TRUE(far->chart_data.back().now);
}

TEST(ZorvaneY, SignalTable) {
    struct Case {
        double rsi, wt1, mfi;
        YSignal signal;
        int strength;
        std::string_view label;
    };
    // Strength ranks the outcomes: 85 for the strong signals, 70 or 60 for a buy or sell depending
    // on the wave's strength, and 50 for neutral. A wt1 of -70 outweighs an oversold RSI, and one
    // of 70 outweighs an overbought RSI.
    const std::vector<Case> cases{
        {25, 10, 55, YSignal::strong_buy, 85, "STRONG BUY"},     // oversold by RSI, not bearish
        {35, -70, 35, YSignal::sell, 70, "SELL"},                // oversold but bearish: strong bearish
        {45, -70, 45, YSignal::sell, 60, "SELL"},                // oversold but bearish: bearish
        {45, -20, 45, YSignal::sell, 60, "SELL"},                // bearish only
        {65, 45, 65, YSignal::buy, 70, "BUY"},                   // strong bullish
        {55, 10, 55, YSignal::buy, 60, "BUY"},                   // bullish
        {75, -10, 55, YSignal::strong_sell, 85, "STRONG SELL"},  // overbought, not bullish
        {75, 70, 80, YSignal::buy, 70, "BUY"},                   // overbought but strongly bullish
        {50, 0, 50, YSignal::neutral, 50, "NEUTRAL"},
    };
    for (const Case& c : cases) {
        // wt2 is set equal to wt1 and delta to 0, so only the level of wt1 matters.
        const YReading r = y_reading_from(c.rsi, {c.wt1, c.wt1, 0}, c.mfi);
        EXPECT_EQ(r.signal, c.signal) << c.rsi << " " << c.wt1 << " " << c.mfi;
        EXPECT_EQ(r.strength, c.strength) << c.rsi << " " << c.wt1 << " " << c.mfi;
    }
}

TEST(ZorvaneY, FlatSeriesReadsRsi100) {
    // No losses at all reads RSI 100, even without gains; overbought without a bullish wave.
    PanelState state = PanelState::build(flat(30));
    // With no live price, the reading comes from the thirty stored candles alone.
    const YPanel y = zorvane_y(state, {.viewer = signed_in_live});
    ASSERT_TRUE(y.reading);
    EXPECT_EQ(y.reading->rsi, 100);
    EXPECT_EQ(y.reading->mfi, 0);  // no typical-price change: all flow counts as selling
    EXPECT_EQ(y.reading->signal, YSignal::strong_sell);
    EXPECT_EQ(y.signal_label, "STRONG SELL");
    EXPECT_EQ(y.rsi_tile.tag.text, "OB");
    EXPECT_EQ(y.money_flow_tile.tag.text, "Selling");
    // A flat series has a zero wave trend, and the gauge shows it this way.
    EXPECT_EQ(y.gauge_label, "WT: 0");
    EXPECT_EQ(y.recommendations[0], " Multiple indicators showing overbought conditions");
}

TEST(ZorvaneE, SessionTable) {
    struct Case {
        int hour, minute;
        std::optional<Session> active;
    };
    // In minutes since midnight: Asia runs until 5:00 and again from 23:30, Europe from 5:01 to
    // 16:30, and North America from 16:31 to 18:00. From 18:01 to 23:29 there is no session.
    const std::vector<Case> cases{
        {12, 0, Session::europe},  // Europe wins the overlap with North America
        {20, 0, std::nullopt},
        {0, 0, Session::asia},
        {5, 0, Session::asia},
        {5, 1, Session::europe},
        {11, 30, Session::europe},
        {16, 30, Session::europe},
        {16, 31, Session::north_america},
        {18, 0, Session::north_america},
        {18, 1, std::nullopt},
        {23, 29, std::nullopt},
        {23, 30, Session::asia},
    };
    for (const Case& c : cases)
        EXPECT_EQ(active_session(c.hour * 60 + c.minute), c.active) << c.hour << ":" << c.minute;

    PanelState state = PanelState::build(from_closes(std::vector<double>(25, 10.0)));
    // Noon is 720 minutes, inside Europe, and rows[1] is the Europe row.
    const EPanel at_noon = zorvane_e(state, {.viewer = signed_in_live}, noon);
    EXPECT_EQ(at_noon.active, Session::europe);
    EXPECT_TRUE(at_noon.rows[1].active);
    EXPECT_EQ(at_noon.footer_status, "Currently in Europe Session trading hours.");
    // Eight hours later is 20:00, between sessions, so no row is active and the footer switches to
    // its closed text, leading space included.
    const EPanel evening = zorvane_e(state, {.viewer = signed_in_live}, noon + hours{8});
    EXPECT_FALSE(evening.active);
    EXPECT_EQ(evening.footer_status, " Markets are currently closed or in transition.");
}

TEST(ZorvaneE, SessionVolumes) {
    // Last 20 volumes: 19 of 100 and a last one of 300: mean 110.
    std::vector<Candle> candles = from_closes(std::vector<double>(30, 10.0), 100);
    candles.back().volume = 300;
    PanelState state = PanelState::build(candles);
    // A default viewer, so the badge checked below is delayed.
    const EPanel e = zorvane_e(state, {}, noon);
    struct Case {
        double weight;
    };
    // Each session row takes its weight's share of a third: the first row's average is 110 x 0.7 /
    // 3 and the last row's volume is 300 x 1.3 / 3.
    const std::array<double, 3> weights{0.7, 1.0, 1.3};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(e.rows[i].avg_volume, 110 * weights[i] / 3, 1e-9);
        EXPECT_NEAR(e.rows[i].volume, 300 * weights[i] / 3, 1e-9);
        // The weights cancel in the ratio, so every row shows (300 - 110) / 110, about 172.7
        // percent.
        EXPECT_NEAR(e.rows[i].change, (300.0 - 110) / 110 * 100, 1e-9);
        EXPECT_EQ(e.rows[i].direction, ChangeDirection::up);
        EXPECT_EQ(e.rows[i].bar_width, 100);
    }
    EXPECT_EQ(e.badge, LiveBadge::delayed);

    // A default PanelState has no candles, and every row reads zero rather than dividing by a zero
    // average.
    const EPanel empty = zorvane_e(PanelState{}, {}, noon);
    for (const SessionRow& row : empty.rows) {
        EXPECT_EQ(row.volume, 0);
        EXPECT_EQ(row.avg_volume, 0);
        EXPECT_EQ(row.change, 0);
    }
}

TEST(ZorvaneE, VolumeFormat) {
    struct Case {
        double volume;
        std::string_view text;
    };
    // From 1000 up, values get two decimals with a B, M or K suffix; below that they are rounded
    // to a whole number, so 999.4 reads 999.
    for (const Case& c :
         std::vector<Case>{{1.5e9, "1.50B"}, {2.345e6, "2.35M"}, {999.4, "999"}, {1000, "1.00K"}, {0, "0"}})
        EXPECT_EQ(format_volume(c.volume), c.text);
}

TEST(LiveBadges, ByViewer) {
    PanelState state = PanelState::build(flat(25));
    struct Case {
        Viewer viewer;
        std::string_view symbol;
        LiveBadge y, x, e;
    };
    // Signed out, every badge is delayed. Signed in without a live quote, E is live and X is live
    // for the third row's symbol but not the second's. With a live quote, all are live.
    const std::vector<Case> cases{
        {{.signed_in = false, .quote_live = true}, "BTC", LiveBadge::delayed, LiveBadge::delayed, LiveBadge::delayed},
        {{.signed_in = true, .quote_live = false}, "MSFT", LiveBadge::delayed, LiveBadge::delayed, LiveBadge::live},
        {{.signed_in = true, .quote_live = false}, "ETHUSD", LiveBadge::delayed, LiveBadge::live, LiveBadge::live},
        {{.signed_in = true, .quote_live = true}, "MSFT", LiveBadge::live, LiveBadge::live, LiveBadge::live},
    };
    for (const Case& c : cases) {
        const Panels p = compute_panels(state, {.price = 50, .viewer = c.viewer, .symbol = c.symbol}, noon);
        EXPECT_EQ(p.y.badge, c.y) << c.symbol;
        EXPECT_EQ(p.x.badge, c.x) << c.symbol;
        // The Z badge is held to the X column in every row.
        EXPECT_EQ(p.z.badge, c.x) << c.symbol;
        EXPECT_EQ(p.e.badge, c.e) << c.symbol;
    }
}

// Every tick on one kept state equals the literal recomputation from the candles.
TEST(LiveTail, EqualsFullRecomputation) {
    // The sizes cross each threshold from PanelThresholds (14, 16 to 17, 19 to 21), a band around
    // 60, and a full year.
    const std::vector<std::size_t> sizes{14, 16, 17, 19, 20, 21, 30, 59, 60, 61, 62, 63, 64, 90, 365};
    std::uint64_t seed = 1;
    // What the comparison went through, so it cannot pass by comparing empty charts.
    std::set<int> lengths;
    std::size_t y_signals = 0, band_signals = 0, regime_signals = 0;
    for (std::size_t n : sizes) {
        const std::vector<Candle> candles = reference::random_candles(n, seed++);
        PanelState state = PanelState::build(candles);
        // Live prices are set from the latest close by date, the order PanelState works in.
        const double last = reference::sorted(candles).back().close_price;
        // Prices cover none, zero, the last close itself, one within 0.01, moves of 3, 20 and 50
        // percent up or down, a negative price, and one just past 3 percent, so both the live and
        // the not-live paths run.
        const std::vector<std::optional<double>> prices{std::nullopt, 0.0,          last,       last + 0.004,
                                                        last * 1.03,  last * 0.97,  last * 1.2, last * 0.5,
                                                        -1.0,         last * 1.0301};
        for (const auto& price : prices) {
            const std::string name = std::to_string(n) + " candles, price " + (price ? std::to_string(*price) : "none");
            // Zorvane Y.
            const auto y = y_reading(state, price);
            const auto ry = reference::y_inputs(candles, price);
            ASSERT_EQ(y.has_value(), ry.has_value()) << name;
            if (y) {
                expect_same(y->rsi, ry->rsi, name + " rsi");
                expect_same(y->mfi, ry->mfi, name + " mfi");
                expect_same(y->wave_trend.wt1, ry->wave_trend.wt1, name + " wt1");
                expect_same(y->wave_trend.wt2, ry->wave_trend.wt2, name + " wt2");
                expect_same(y->wave_trend.delta, ry->wave_trend.delta, name + " delta");
            }
            const YPanel yp = zorvane_y(state, {.price = price});
            const auto ryc = reference::y_chart(candles, price);
            ASSERT_EQ(yp.chart.size(), ryc.size()) << name;
            for (std::size_t i = 0; i < ryc.size(); ++i) {
                const std::string at = name + " Y point " + std::to_string(i);
                EXPECT_EQ(yp.chart[i].date, ryc[i].date) << at;
                EXPECT_EQ(yp.chart[i].now, ryc[i].now) << at;
                expect_same(yp.chart[i].wt1, ryc[i].wt1, at);
                expect_same(yp.chart[i].wt2, ryc[i].wt2, at);
                expect_same(yp.chart[i].rsi, ryc[i].rsi, at);
                expect_same(yp.chart[i].mfi, ryc[i].mfi, at);
                expect_same(yp.chart[i].buy_signal, ryc[i].buy_signal, at);
                expect_same(yp.chart[i].sell_signal, ryc[i].sell_signal, at);
            }
            // Zorvane X.
            const BandReading b = band_reading(state, price);
            const auto rb = reference::band_values(candles, price);
            expect_same(b.upper_band, rb.bands.upper, name + " upper");
            expect_same(b.basis, rb.bands.basis, name + " basis");
            expect_same(b.lower_band, rb.bands.lower, name + " lower");
            EXPECT_EQ(b.buy_signal, rb.buy) << name;
            EXPECT_EQ(b.sell_signal, rb.sell) << name;
            EXPECT_EQ(b.heavy_buy_signal, rb.heavy_buy) << name;
            EXPECT_EQ(b.heavy_sell_signal, rb.heavy_sell) << name;
            EXPECT_EQ(b.cross_above_signal, rb.cross_above) << name;
            EXPECT_EQ(b.cross_below_signal, rb.cross_below) << name;
            const XPanel xp = zorvane_x(state, {.price = price});
            const auto rbc = reference::band_chart(candles, price);
            ASSERT_EQ(xp.chart.size(), rbc.size()) << name;
            for (std::size_t i = 0; i < rbc.size(); ++i) {
                const std::string at = name + " X point " + std::to_string(i);
                EXPECT_EQ(xp.chart[i].now, rbc[i].now) << at;
                expect_same(xp.chart[i].price, rbc[i].price, at);
                expect_same(xp.chart[i].upper, rbc[i].upper, at);
                expect_same(xp.chart[i].middle, rbc[i].middle, at);
                expect_same(xp.chart[i].lower, rbc[i].lower, at);
                expect_same(xp.chart[i].buy_signal, rbc[i].buy_signal, at);
                expect_same(xp.chart[i].sell_signal, rbc[i].sell_signal, at);
                expect_same(xp.chart[i].heavy_buy_signal, rbc[i].heavy_buy_signal, at);
                expect_same(xp.chart[i].heavy_sell_signal, rbc[i].heavy_sell_signal, at);
                expect_same(xp.chart[i].cross_above_signal, rbc[i].cross_above_signal, at);
                expect_same(xp.chart[i].cross_below_signal, rbc[i].cross_below_signal, at);
            }
            // Zorvane Z.
            const auto z = regime_reading(state, price);
            const auto rz = reference::regime(candles, price);
            ASSERT_EQ(z.has_value(), rz.has_value()) << name;
            // Without a Z reading the signal counts below are skipped, so they gather only from
            // runs that reach Z.
            if (!z) continue;
            EXPECT_EQ(z->dyn_len, rz->dyn_len) << name;
            lengths.insert(z->dyn_len);
            // These counts are checked at the end to be non-zero, proving the compared charts
            // actually held signals.
            for (const auto& p : ryc) y_signals += p.buy_signal.has_value() + p.sell_signal.has_value();
            for (const auto& p : rbc)
                band_signals +=
                    p.buy_signal.has_value() + p.heavy_sell_signal.has_value() + p.cross_above_signal.has_value();
            for (const auto& p : rz->chart_data) regime_signals += p.buy_signal.has_value() + p.sell_signal.has_value();
            EXPECT_EQ(z->strength, rz->strength) << name;
            EXPECT_EQ(z->regime, rz->regime) << name;
            EXPECT_EQ(z->ema_under_bar, rz->ema_under_bar) << name;
            EXPECT_EQ(z->ema_over_bar, rz->ema_over_bar) << name;
            EXPECT_EQ(z->ema_inside, rz->ema_inside) << name;
            expect_same(z->current_ema, rz->current_ema, name + " ema");
            expect_same(z->atr, rz->atr, name + " atr");
            expect_same(z->adx, rz->adx, name + " adx");
            expect_same(z->slope_dyn, rz->slope_dyn, name + " slope");
            ASSERT_EQ(z->chart_data.size(), rz->chart_data.size()) << name;
            for (std::size_t i = 0; i < rz->chart_data.size(); ++i) {
                const std::string at = name + " Z point " + std::to_string(i);
                EXPECT_EQ(z->chart_data[i].now, rz->chart_data[i].now) << at;
                expect_same(z->chart_data[i].price, rz->chart_data[i].price, at);
                expect_same(z->chart_data[i].ema, rz->chart_data[i].ema, at);
                expect_same(z->chart_data[i].buy_signal, rz->chart_data[i].buy_signal, at);
                expect_same(z->chart_data[i].sell_signal, rz->chart_data[i].sell_signal, at);
            }
        }
    }
    // More than three distinct EMA lengths, and at least one signal of each kind, must have gone
    // through the comparison.
    EXPECT_GT(lengths.size(), 3u);
    EXPECT_GT(y_signals, 0u);
    EXPECT_GT(band_signals, 0u);
    EXPECT_GT(regime_signals, 0u);
}

// Readings stay inside their ranges and finite, whatever the order and the bad rows.
TEST(Properties, RangesFinitenessAndOrder) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937_64 rng(99);
    for (std::uint64_t seed = 100; seed < 130; ++seed) {
        // n runs from 10 to 100 in steps of 15, picked by seed mod 7.
        const std::size_t n = 10 + seed % 7 * 15;
        std::vector<Candle> candles = reference::random_candles(n, seed, seed % 2 ? 100 : 0.8);
        const double last = candles.back().close_price;
        std::vector<Candle> shuffled = candles;
        // A fixed-seed shuffle, so order independence is tested the same way on every run.
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        // Rows with holes are left out at the door.
        Candle bad = candles.front();
        // Ten thousand days on, this row would be the newest, so it must be dropped rather than
        // read as the last candle.
        bad.date += days{10000};
        bad.close_price = nan;
        shuffled.push_back(bad);
        // bad was copied into shuffled before this change, so the two rows differ: one has a NaN
        // close and the other an infinite volume.
        bad.close_price = 1;
        bad.volume = std::numeric_limits<double>::infinity();
        shuffled.insert(shuffled.begin(), bad);

        PanelState a = PanelState::build(candles);
        PanelState b = PanelState::build(shuffled);
        // Both bad rows are counted as dropped, which leaves b with the same candles as a.
        EXPECT_EQ(b.series().dropped(), 2u);
        // No price, 5 percent above the last close, and a NaN price, which must not surface in any
        // reading as a non-finite value.
        for (const std::optional<double> price :
             {std::optional<double>{}, std::optional<double>{last * 1.05}, std::optional<double>{nan}}) {
            const LiveInputs in{.price = price, .viewer = signed_in_live, .symbol = "X"};
            const Panels pa = compute_panels(a, in, noon);
            const Panels pb = compute_panels(b, in, noon);
            if (pa.y.reading) {
                const YReading& r = *pa.y.reading;
                ASSERT_TRUE(pb.y.reading);
                // Exact equality: shuffled input must give the very same numbers.
                EXPECT_EQ(r.rsi, pb.y.reading->rsi);
                EXPECT_EQ(r.wave_trend.wt1, pb.y.reading->wave_trend.wt1);
                EXPECT_EQ(r.mfi, pb.y.reading->mfi);
                for (double v : {r.rsi, r.mfi}) {
                    EXPECT_GE(v, 0);
                    EXPECT_LE(v, 100);
                }
                for (double v : {r.wave_trend.wt1, r.wave_trend.wt2}) {
                    EXPECT_GE(v, -100);
                    EXPECT_LE(v, 100);
                }
                EXPECT_TRUE(std::isfinite(r.wave_trend.delta));
            }
            for (const YChartPoint& p : pa.y.chart) {
                for (double v : {p.wt1, p.wt2}) {
                    EXPECT_GE(v, -100);
                    EXPECT_LE(v, 100);
                }
                EXPECT_GE(p.rsi, 0);
                EXPECT_LE(p.rsi, 100);
                // Chart points hold MFI in -50 to 50, while the reading holds it in 0 to 100.
                EXPECT_GE(p.mfi, -50);
                EXPECT_LE(p.mfi, 50);
            }
            EXPECT_EQ(pa.x.reading.upper_band, pb.x.reading.upper_band);
            for (double v : {pa.x.reading.upper_band, pa.x.reading.lower_band, pa.x.reading.band_width,
                             pa.x.reading.band_position, pa.x.volatility_bar})
                EXPECT_TRUE(std::isfinite(v));
            ASSERT_EQ(pa.z.reading.has_value(), pb.z.reading.has_value());
            if (pa.z.reading) {
                EXPECT_EQ(pa.z.reading->current_ema, pb.z.reading->current_ema);
                EXPECT_EQ(pa.z.reading->regime, pb.z.reading->regime);
                for (double v :
                     {pa.z.reading->current_ema, pa.z.reading->atr, pa.z.reading->adx, pa.z.reading->slope_dyn})
                    EXPECT_TRUE(std::isfinite(v));
                // dyn_len stays within 20 to 45 for any input.
                EXPECT_GE(pa.z.reading->dyn_len, 20);
                EXPECT_LE(pa.z.reading->dyn_len, 45);
            }
            for (std::size_t i = 0; i < 3; ++i) {
                // Session volumes must also ignore input order and the bad rows.
                EXPECT_EQ(pa.e.rows[i].volume, pb.e.rows[i].volume);
                EXPECT_TRUE(std::isfinite(pa.e.rows[i].change));
            }
        }
    }
}

}  // namespace
}  // namespace zv::analytics
