// The options functions of the demo market through the real backend on loopback.
#include "market/demo/demo_market.hpp"

#include "market_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace zv;
using namespace zv::testing;
namespace json = boost::json;

namespace {

// Calls the function as the signed-in user and checks the status, 200 unless given. It parses the
// body even on an error status, so refusal cases can read the "error" field.
json::value answer(MarketFixture& f, const std::string& name, const std::string& body, int status = 200) {
    const auto r = f.call(name, body);
    EXPECT_EQ(r.status, status) << name << " " << body << ": " << r.body;
    return BackendFixture::json(r);
}

}  // namespace

// The four views read one model: the same spot and ATM strike, and the stock page's price.
TEST(OptionsFunctions, FourViewsAgreeWithEachOtherAndTheStockPage) {
    MarketFixture f;
    // The stock page's price from api-financial-data is the reference that each options view must
    // report exactly.
    for (const std::string symbol : {"SPY", "AAPL"}) {
        const std::string body = R"({"symbol":")" + symbol + R"("})";
        const json::value stock = answer(f, "api-financial-data", body);
        const double price = number_at(stock, "stockPrice.price");
        const json::value surface = answer(f, "fetch-vol-surface", body);
        const json::value gex = answer(f, "fetch-gamma-exposure", body);
        const json::value heat = answer(f, "fetch-oi-heatmap", R"({"symbol":")" + symbol +
                                                                   R"(","viewType":"total","dataType":"oi","otmOnly":false})");
        const json::value trend = answer(f, "fetch-pc-ratio-trend", R"({"symbol":")" + symbol +
                                                                        R"(","mode":"ticker","days":90})");
        for (const auto* a : {&surface, &gex, &heat, &trend}) EXPECT_EQ(a->at("source"), "demo") << symbol;
        // Spot prices must be equal, not merely close, which means the views read one model price.
        EXPECT_EQ(number_at(surface, "data.spotPrice"), price) << symbol;
        EXPECT_EQ(number_at(gex, "data.spotPrice"), price) << symbol;
        EXPECT_EQ(number_at(heat, "spotPrice"), price) << symbol;
        const auto& chart = trend.at("chartData").as_array();
        ASSERT_EQ(chart.size(), 90u) << symbol;
        // The trend's last point is today, so its price is the current spot.
        EXPECT_EQ(number_at(chart.back(), "price"), price) << symbol;
        EXPECT_EQ(number_at(surface, "data.atmStrike"), number_at(heat, "atmStrike")) << symbol;
        // The ATM strike is the listed strike nearest the spot.
        for (const auto& k : surface.at("data").at("strikes").as_array())
            EXPECT_GE(std::abs(k.to_number<double>() - price), std::abs(number_at(surface, "data.atmStrike") - price));
    }
}

// Smile with a downside skew, a term structure, puts at least as dear as calls.
TEST(OptionsFunctions, SurfaceHasSmileSkewAndTerm) {
    MarketFixture f;
    const json::value s = answer(f, "fetch-vol-surface", R"({"symbol":"AAPL"})").at("data");
    const auto& strikes = s.at("strikes").as_array();
    const auto& tenors = s.at("tenors").as_array();
    ASSERT_GE(strikes.size(), 20u);
    ASSERT_GE(tenors.size(), 8u);
    // Tenors must rise strictly, from the nearest expiry to the farthest.
    for (std::size_t i = 1; i < tenors.size(); ++i) EXPECT_GT(tenors[i].as_int64(), tenors[i - 1].as_int64());
    const auto& calls = s.at("callIV").as_array();
    const auto& puts = s.at("putIV").as_array();
    ASSERT_EQ(calls.size(), tenors.size());
    // The ATM index is found by exact match with atmStrike. The last match wins, and the index
    // stays 0 if none matches.
    std::size_t atm = 0;
    for (std::size_t i = 0; i < strikes.size(); ++i)
        if (strikes[i].to_number<double>() == s.at("atmStrike").to_number<double>()) atm = i;
    for (std::size_t t = 0; t < tenors.size(); ++t) {
        const auto& row = calls[t].as_array();
        ASSERT_EQ(row.size(), strikes.size());
        // The lowest strike's IV must exceed both the ATM IV (the downside wing) and the highest
        // strike's IV (the skew), at every tenor.
        EXPECT_GT(row.front().to_number<double>(), row[atm].to_number<double>()) << "downside wing, tenor " << t;
        EXPECT_GT(row.front().to_number<double>(), row.back().to_number<double>()) << "skew, tenor " << t;
        for (std::size_t k = 0; k < row.size(); ++k) {
            // At every strike, the put IV must be at least the call IV, and every call IV must lie
            // between 0.04 and 3.01.
            EXPECT_GE(puts[t].as_array()[k].to_number<double>(), row[k].to_number<double>());
            EXPECT_GT(row[k].to_number<double>(), 0.04);
            EXPECT_LT(row[k].to_number<double>(), 3.01);
        }
    }
}

TEST(OptionsFunctions, GammaExposureLevelsFollowTheStrikes) {
    MarketFixture f;
    const json::value g = answer(f, "fetch-gamma-exposure", R"({"symbol":"SPY"})").at("data");
    const double spot = g.at("spotPrice").to_number<double>();
    // The sentinels of ±1e300 let the first strike set the largest and smallest net GEX.
    double total = 0, top = -1e300, bottom = 1e300, top_strike = 0, bottom_strike = 0, previous = 0;
    for (const auto& s : g.at("strikes").as_array()) {
        const double k = number_at(s, "strike"), net = number_at(s, "netGEX");
        // Strikes rise strictly. The check starts from zero, which assumes positive strikes.
        EXPECT_GT(k, previous);
        previous = k;
        // Net GEX is exactly the call part plus the put part. Calls are never negative, and puts
        // are never positive.
        EXPECT_EQ(net, number_at(s, "callGEX") + number_at(s, "putGEX"));
        EXPECT_GE(number_at(s, "callGEX"), 0);
        EXPECT_LE(number_at(s, "putGEX"), 0);
        total += net;
        // The strict comparisons keep the first strike on a tie, so each wall is the lowest strike
        // with the extreme net GEX.
        if (net > top) top = net, top_strike = k;
        if (net < bottom) bottom = net, bottom_strike = k;
    }
    // The reported total may differ from this sum by up to 1.
    EXPECT_NEAR(number_at(g, "totalGEX"), total, 1);
    // A total of zero counts as long gamma.
    EXPECT_EQ(g.at("regime"), total >= 0 ? "long_gamma" : "short_gamma");
    EXPECT_EQ(number_at(g, "callWall.strike"), top_strike);
    EXPECT_EQ(number_at(g, "putWall.strike"), bottom_strike);
    // The answer's spot is rounded to cents; the pressure was worked from the exact one.
    EXPECT_NEAR(number_at(g, "hedgingPressure") / std::abs(number_at(g, "totalGEX") / (0.01 * spot)), 1, 1e-4);
    // The zero-gamma level may be null. When present, it lies within 15% of the spot on either
    // side.
    if (!g.at("zeroGammaLevel").is_null()) {
        EXPECT_GT(number_at(g, "zeroGammaLevel"), spot * 0.85);
        EXPECT_LT(number_at(g, "zeroGammaLevel"), spot * 1.15);
    }
    // 11:00 in New York: the session so far, quarter-hourly from the opening bell to now.
    const auto& history = g.at("priceHistory").as_array();
    // The points run quarter-hourly: 9:30, 9:45, 10:00, 10:15, 10:30, 10:45 and 11:00, which makes
    // seven. The last point's price is the spot.
    ASSERT_EQ(history.size(), 7u);
    EXPECT_EQ(history.front().at("time"), "9:30");
    EXPECT_EQ(history.back().at("time"), "11:00");
    EXPECT_EQ(number_at(history.back(), "price"), spot);
}

// Each view of the heatmap: its values, its out-of-the-money filter and its greeks.
TEST(OptionsFunctions, HeatmapViewsAndFilters) {
    MarketFixture f;
    // Builds a QQQ heatmap request from a view, a data kind and the out-of-the-money flag.
    const auto heat = [&](const std::string& view, const std::string& kind, bool otm) {
        return answer(f, "fetch-oi-heatmap",
                      R"({"symbol":"QQQ","viewType":")" + view + R"(","dataType":")" + kind +
                          R"(","otmOnly":)" + (otm ? "true" : "false") + "}");
    };
    struct Case {
        std::string view, kind;
        bool otm;
    };
    // Five combinations cover each view, both data kinds, and the filter both on and off.
    const Case cases[] = {{"total", "oi", false}, {"calls", "oi", true}, {"puts", "volume", true},
                          {"total", "volume", true}, {"calls", "volume", false}};
    for (const auto& c : cases) {
        const json::value h = heat(c.view, c.kind, c.otm);
        const double spot = number_at(h, "spotPrice"), atm = number_at(h, "atmStrike");
        const auto& cells = h.at("heatmapData").as_array();
        ASSERT_FALSE(cells.empty()) << c.view;
        EXPECT_LE(h.at("expirations").as_array().size(), 8u);
        std::set<std::string> expirations;
        for (const auto& e : h.at("expirations").as_array()) expirations.insert(std::string(e.as_string()));
        // The data kind picks which fields are read: callOI and putOI, or callVolume and
        // putVolume.
        const std::string suffix = c.kind == "oi" ? "OI" : "Volume";
        for (const auto& cell : cells) {
            const double k = number_at(cell, "strike"), value = number_at(cell, "value");
            const double calls = number_at(cell, "call" + suffix), puts = number_at(cell, "put" + suffix);
            EXPECT_TRUE(expirations.count(std::string(cell.at("expiration").as_string())));
            // A cell is marked ATM exactly when its strike equals atmStrike.
            EXPECT_EQ(cell.at("isATM").as_bool(), k == atm);
            if (c.view == "calls") EXPECT_EQ(value, calls);
            if (c.view == "puts") EXPECT_EQ(value, puts);
            if (c.view == "total" && !c.otm) EXPECT_EQ(value, calls + puts);
            // With the filter on, every non-ATM cell is out of the money. Calls lie above the
            // spot, puts below it, and "total" takes the call side above the spot and the put side
            // below.
            if (c.otm && k != atm) {
                EXPECT_TRUE(cell.at("isOTM").as_bool());
                if (c.view == "calls") EXPECT_GT(k, spot);
                if (c.view == "puts") EXPECT_LT(k, spot);
                if (c.view == "total") EXPECT_EQ(value, k > spot ? calls : puts);
            }
            // Black-Scholes: call delta minus put delta is about one; gamma is positive on both sides.
            EXPECT_NEAR(number_at(cell, "callDelta") - number_at(cell, "putDelta"), 1, 0.03);
            EXPECT_GT(number_at(cell, "callGamma"), 0);
            EXPECT_GT(number_at(cell, "putGamma"), 0);
        }
    }
}

TEST(OptionsFunctions, PutCallTrendReadsTheModelsVolumes) {
    MarketFixture f;
    // Asks for 90 days in equity mode, and the answer must report that mode.
    const json::value t = answer(f, "fetch-pc-ratio-trend", R"({"symbol":"SPY","mode":"equity","days":90})");
    EXPECT_EQ(t.at("mode"), "equity");
    const auto& chart = t.at("chartData").as_array();
    ASSERT_EQ(chart.size(), 90u);
    std::string previous;
    for (const auto& p : chart) {
        const std::string date(p.at("date").as_string());
        // The empty starting string sorts before any date, and dates must then rise strictly.
        EXPECT_GT(date, previous);
        previous = date;
        EXPECT_TRUE(finite_at(p, "pcRatioSMA10"));
        EXPECT_TRUE(finite_at(p, "pcRatioSMA21"));
        // The 10-day average of the ratio must stay between 0.3 and 2.0.
        EXPECT_GT(number_at(p, "pcRatioSMA10"), 0.3);
        EXPECT_LT(number_at(p, "pcRatioSMA10"), 2.0);
    }
    const std::set<std::string> sentiments{"Extreme Fear", "Fear", "Neutral", "Greed", "Extreme Greed"};
    EXPECT_TRUE(sentiments.count(std::string(t.at("currentSentiment").as_string())));
    EXPECT_TRUE(finite_at(t, "latestPCRatio"));
    std::set<std::string> dates;
    for (const auto& p : chart) dates.insert(std::string(p.at("date").as_string()));
    // Every buy signal and divergence must fall on a date in the chart.
    for (const auto& b : t.at("buySignals").as_array()) EXPECT_TRUE(dates.count(std::string(b.at("date").as_string())));
    for (const auto& d : t.at("divergences").as_array()) {
        EXPECT_TRUE(dates.count(std::string(d.at("date").as_string())));
        EXPECT_TRUE(d.at("type") == "bullish" || d.at("type") == "bearish");
    }
}

TEST(OptionsFunctions, RefusesWhatItCannotAnswer) {
    MarketFixture f;
    struct Case {
        const char* name;
        const char* body;
        int status;
        const char* error;
    };
    // Each bad request must give its status and exact error text, and errors still carry source
    // "demo".
    const Case cases[] = {
        {"fetch-vol-surface", "{}", 400, "symbol is required"},
        {"fetch-gamma-exposure", R"({"symbol":"ZZZZQ"})", 404, "No options are listed for ZZZZQ"},
        {"fetch-gamma-exposure", R"({"symbol":"BTCUSDT"})", 404, "No options are listed for BTCUSDT"},
        {"fetch-oi-heatmap", R"({"symbol":"SPY","viewType":"straddles"})", 400, "viewType must be calls, puts or total"},
        {"fetch-oi-heatmap", R"({"symbol":"SPY","dataType":"gamma"})", 400, "dataType must be oi or volume"},
        {"fetch-pc-ratio-trend", R"({"symbol":"<script>"})", 400, "Invalid symbol"},
    };
    for (const auto& c : cases) {
        const json::value a = answer(f, c.name, c.body, c.status);
        EXPECT_EQ(a.at("error"), c.error) << c.name << " " << c.body;
        EXPECT_EQ(a.at("source"), "demo");
    }
}
