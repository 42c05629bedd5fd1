/*
 * Tests for the seeded sample-data generators: option chains, headline metrics, unusual-activity
 * trades, intraday volume flow, max pain, the ticker bar, and their JSON round trips. Each test
 * builds its own SeededRandom, so the draws are repeatable. Bounds are checked against the
 * symbol's base price, 352 for SPY and 343 for QQQ.
 */
#include "app/options/sample_data.hpp"

#include "base/clock.hpp"
#include "base/random.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace zv;
using namespace zv::app::options;

namespace {

// Trade timestamps are checked against this fixed virtual-clock start, so the results do not
// depend on the real time.
const base::WallTime now = base::VirtualClock::default_start();

}  // namespace

TEST(OptionsSampleData, SpyChainRunsFrom275To425AroundAtm350) {
    base::SeededRandom random(252);
    const auto rows = generate_chain("SPY", random);
    // 31 strikes at steps of 5 span 350 ± 75.
    ASSERT_EQ(rows.size(), 31u);
    EXPECT_DOUBLE_EQ(rows.front().strike, 275);
    EXPECT_DOUBLE_EQ(rows.back().strike, 425);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        EXPECT_DOUBLE_EQ(r.strike, 275 + 5.0 * static_cast<double>(i));
        // Base price 352: calls below it and puts above it are in the money.
        EXPECT_EQ(r.call.itm, r.strike < 352) << r.strike;
        EXPECT_EQ(r.put.itm, r.strike > 352) << r.strike;
        EXPECT_GE(r.call.delta, 0.01);
        EXPECT_LE(r.call.delta, 0.99);
        EXPECT_GE(r.put.delta, -0.99);
        EXPECT_LE(r.put.delta, -0.01);
        EXPECT_GE(r.call.gamma, 0.001);
        EXPECT_DOUBLE_EQ(r.call.gamma, r.put.gamma);
        EXPECT_LT(r.call.theta, -0.02 + 1e-12);
        EXPECT_LT(r.call.volume, 5000);
        EXPECT_LT(r.put.volume, 4000);
        // An in-the-money side carries its intrinsic value in the bid.
        if (r.call.itm) {
            EXPECT_GE(r.call.bid, 352 - r.strike);
        }
        if (r.put.itm) {
            EXPECT_GE(r.put.bid, r.strike - 352);
        }
        // The volatility skew: the in-the-money side's IV is below the other's by 2 x 0.005 per step.
        const double c = std::abs(r.strike - 350) / 5;
        if (r.call.itm) {
            EXPECT_NEAR(r.put.iv - r.call.iv, 0.01 * c, 1e-12) << r.strike;
        }
    }
}

TEST(OptionsSampleData, AskIsNeverBelowBid) {
    // Many draws over several symbols: every ask is its bid plus a spread of 0.05 to 0.50.
    base::SeededRandom random(1);
    // All five symbols and 40 rounds share one generator, so each round draws fresh values.
    for (const char* symbol : {"SPY", "QQQ", "A", "TSLA", "NVDA"})
        for (int round = 0; round < 40; ++round)
            for (const auto& r : generate_chain(symbol, random))
                for (const auto* q : {&r.call, &r.put}) {
                    // The 1e-9 slack absorbs floating-point error when a spread of exactly 0.05 is
                    // subtracted back out.
                    EXPECT_GE(q->ask - q->bid, 0.05 - 1e-9) << symbol << " " << r.strike;
                    EXPECT_LT(q->ask - q->bid, 0.50) << symbol << " " << r.strike;
                    EXPECT_GE(q->bid, 0.01);
                }
}

TEST(OptionsSampleData, BaseOnAStrikeLeavesThatStrikeOutOfTheMoneyBothSides) {
    base::SeededRandom random(3);
    // "A": base price 165, itself a strike.
    const auto rows = generate_chain("A", random);
    const auto atm = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.strike == 165; });
    ASSERT_NE(atm, rows.end());
    EXPECT_FALSE(atm->call.itm);
    EXPECT_FALSE(atm->put.itm);
    // The deltas at the exact ATM strike are checked for equality, not nearness.
    EXPECT_DOUBLE_EQ(atm->call.delta, 0.5);
    EXPECT_DOUBLE_EQ(atm->put.delta, -0.5);
}

TEST(OptionsSampleData, MetricsFollowTheBasePrice) {
    base::SeededRandom random(5);
    for (int i = 0; i < 50; ++i) {
        const auto m = generate_metrics("SPY", random);
        EXPECT_DOUBLE_EQ(m.atm_strike, 350);
        EXPECT_GE(m.days_to_expiry, 14);
        EXPECT_LE(m.days_to_expiry, 43);
        // With 14 days, for example: 352 × 0.03 × √(14/365) ≈ 10.56 × 0.1958 ≈ 2.07.
        EXPECT_DOUBLE_EQ(m.expected_move, 352 * 0.03 * std::sqrt(m.days_to_expiry / 365.0));
        EXPECT_GE(m.current_price, 351);
        EXPECT_LT(m.current_price, 353);
        EXPECT_GE(m.put_call_ratio, 0.5);
        EXPECT_LT(m.put_call_ratio, 2.0);
        EXPECT_GE(m.expected_move_percent, 3);
        EXPECT_LT(m.expected_move_percent, 8);
    }
}

TEST(OptionsSampleData, UnusualActivity) {
    base::SeededRandom random(7);
    const std::vector<std::string> symbols{"SPY", "QQQ"};
    // Fifty trades in total are drawn across both symbols.
    const auto trades = generate_flow(symbols, random, now);
    ASSERT_EQ(trades.size(), 50u);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const auto& t = trades[i];
        ids.insert(t.id);
        // rfind from position 0 returning 0 means the id starts with the ticker and a dash.
        EXPECT_EQ(t.id.rfind(t.ticker + "-", 0), 0u) << t.id;
        const double base = t.ticker == "SPY" ? 352 : 343;
        EXPECT_EQ(std::fmod(t.strike, 5.0), 0.0) << t.strike;
        // Strikes are multiples of 5 within base − 52.5 to base + 47.5.
        EXPECT_GE(t.strike, base - 50 - 2.5);
        EXPECT_LE(t.strike, base + 45 + 2.5);
        EXPECT_GE(t.size, 100);
        EXPECT_LE(t.size, 5099);
        EXPECT_GE(t.open_interest, 500);
        EXPECT_LE(t.open_interest, 10499);
        // Premium lies between 1× and 6× the size. The half-cent slack covers rounding to cents.
        EXPECT_GE(t.premium, static_cast<double>(t.size) - 0.005);
        EXPECT_LE(t.premium, static_cast<double>(t.size) * 6 + 0.005);
        // Only a trade larger than its open interest takes a direction, from its call or put type.
        // Any other trade is neutral.
        const std::string expected = t.size > t.open_interest ? (t.type == "call" ? "bullish" : "bearish") : "neutral";
        EXPECT_EQ(t.sentiment, expected);
        const auto at = base::parse_iso8601(t.timestamp);
        ASSERT_TRUE(at);
        EXPECT_LE(*at, now);
        EXPECT_GT(*at, now - std::chrono::hours(1));
        if (i > 0) {
            // Trades are newest first, and all fall within the hour before now.
            EXPECT_LE(*at, *base::parse_iso8601(trades[i - 1].timestamp)) << "newest first";
        }
    }
    EXPECT_EQ(ids.size(), 50u);
}

TEST(OptionsSampleData, VolumeFlowAndMaxPain) {
    base::SeededRandom random(11);
    const auto flow = generate_volume_flow("SPY", random);
    // 26 points at 15-minute steps cover 9:30 through 15:45.
    ASSERT_EQ(flow.size(), 26u);
    EXPECT_EQ(flow.front().time, "9:30");
    EXPECT_EQ(flow[1].time, "9:45");
    EXPECT_EQ(flow[2].time, "10:00");
    EXPECT_EQ(flow.back().time, "15:45");
    for (const auto& p : flow) {
        // Prices stay within ±5% of 352, with half-cent slack for rounding.
        EXPECT_GE(p.price, 352 * 0.95 - 0.005);
        EXPECT_LE(p.price, 352 * 1.05 + 0.005);
        EXPECT_GE(p.call_volume, 16'000);  // 20,000 x 0.8 at the least
        EXPECT_GT(p.put_volume, 0);
    }
    const auto pain = generate_max_pain("SPY", random);
    // 21 strikes at steps of 5 run from 300 to 400.
    ASSERT_EQ(pain.size(), 21u);
    EXPECT_DOUBLE_EQ(pain.front().strike, 300);
    EXPECT_DOUBLE_EQ(pain.back().strike, 400);
    for (const auto& r : pain) EXPECT_DOUBLE_EQ(r.total_pain, r.call_pain + r.put_pain);
}

TEST(OptionsSampleData, TickerEntries) {
    base::SeededRandom random(13);
    const auto bar = initial_tickers(random);
    // The first two entries are fixed symbols with fixed price and change figures.
    ASSERT_EQ(bar.size(), 2u);
    EXPECT_EQ(bar[0].symbol, "SPY");
    EXPECT_DOUBLE_EQ(bar[0].price, 478.32);
    EXPECT_EQ(bar[1].symbol, "QQQ");
    EXPECT_DOUBLE_EQ(bar[1].change_percent, -0.30);
    // A falling line starts near 30 and drops 0.8 per point (in screen terms, rises in y).
    for (std::size_t n = 0; n < 12; ++n) {
        EXPECT_GE(bar[1].sparkline[n], 30 + 0.8 * static_cast<double>(n) - 4);
        EXPECT_LT(bar[1].sparkline[n], 30 + 0.8 * static_cast<double>(n) + 4);
        EXPECT_GE(bar[0].sparkline[n], 20 - 0.8 * static_cast<double>(n) - 4);
        EXPECT_LT(bar[0].sparkline[n], 20 - 0.8 * static_cast<double>(n) + 4);
    }
    // NVDA: seed 297, base 50 + 297 mod 450 = 347, change 297 mod 10 - 5 + r x 2.
    const auto nvda = make_ticker_entry("NVDA", random);
    EXPECT_GE(nvda.price, 347);
    EXPECT_LT(nvda.price, 357);
    EXPECT_GE(nvda.change, 2);
    EXPECT_LT(nvda.change, 4);
    // The percentage is taken against the base 347, not against the drawn price.
    EXPECT_NEAR(nvda.change_percent, nvda.change / 347 * 100, 1e-12);
    EXPECT_EQ(nvda.sparkline.size(), 12u);
}

TEST(OptionsSampleData, CachedFormReadsBack) {
    base::SeededRandom random(17);
    const auto chain = generate_chain("SPY", random);
    // Round trip through JSON: chosen fields of row 3 must come back equal.
    const auto back = chain_from_json(to_json(chain));
    ASSERT_EQ(back.size(), chain.size());
    EXPECT_DOUBLE_EQ(back[3].call.ask, chain[3].call.ask);
    EXPECT_EQ(back[3].put.itm, chain[3].put.itm);
    const auto metrics = generate_metrics("QQQ", random);
    EXPECT_EQ(metrics_from_json(to_json(metrics))->days_to_expiry, metrics.days_to_expiry);
    const std::vector<std::string> symbols{"SPY"};
    const auto flow = generate_flow(symbols, random, now);
    EXPECT_EQ(flow_from_json(to_json(flow))[0].timestamp, flow[0].timestamp);
    const auto json = to_json(generate_volume_flow("SPY", random));
    // Serialized keys are camelCase, as "callVolume" shows.
    EXPECT_TRUE(json.as_array()[0].as_object().contains("callVolume"));
    EXPECT_EQ(expirations().size(), 8u);
    EXPECT_EQ(expirations().front(), "2026-01-17");
    EXPECT_EQ(expirations().back(), "2027-01-15");
    // A JSON value that is not an array reads back as an empty list rather than failing.
    EXPECT_TRUE(flow_from_json(boost::json::value("not a list")).empty());
}
