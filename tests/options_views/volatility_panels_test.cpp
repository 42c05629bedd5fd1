// The volatility and positioning panels rendered from fixed answers: number formats, the
// dial and hedging direction, and the guards for empty strikes, a missing total, a zero
// spot price and heatmap values that are no numbers.
#include "pages/options/volatility_panels.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <limits>

using namespace zv;
using namespace zv::pages::options;
namespace ao = zv::app::options;
namespace json = boost::json;

namespace {

// Looks for the text anywhere in the rendered HTML, so each check proves presence only, not
// position or how many times it appears.
bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

// Builds each action link by appending the action name to a fixed prefix; the heatmap, surface and
// put/call panels take it for their links.
const VolatilityActionUrl url = [](std::string_view action) { return "/_view/v1/action/" + std::string(action); };

// Parses an answer, then renders the gamma panel for SPY. If parsing failed, the record pointer is
// null and the test still runs to its own checks.
std::string gamma_html(const json::value& answer) {
    const auto record = ao::gamma_from_json(answer);
    // EXPECT rather than ASSERT because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(record);
    return render_gamma_panel({.symbol = "SPY", .record = record ? &*record : nullptr}).str();
}

}  // namespace

// The two formats agree for values of zero and above, up to the millions, rounding to one decimal
// (1,250,000 reads 1.3M). They differ on negatives, where count_format prints the raw integer, and
// past a billion, where count_format stays in millions (4200.0M) and gex_format switches to B.
TEST(VolatilityFormats, CountAndGex) {
    struct Case {
        double v;
        std::string count, gex;
    };
    const Case cases[] = {
        {0, "0", "0"},
        {950, "950", "950"},
        {1'000, "1.0K", "1.0K"},
        {26'500, "26.5K", "26.5K"},
        {1'250'000, "1.3M", "1.3M"},
        {7'303'328, "7.3M", "7.3M"},
        {2'340'810, "2.3M", "2.3M"},
        {-1'300'000, "-1300000", "-1.3M"},
        {-20'000'000, "-20000000", "-20.0M"},
        {4'200'000'000, "4200.0M", "4.2B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_format(c.v), c.count) << c.v;
        EXPECT_EQ(gex_format(c.v), c.gex) << c.v;
    }
}

// A total of -20,000,000 turns the needle fully left and tells dealers to sell.
TEST(GammaPanel, ShortGammaTotalSellsWithTheNeedleFullyLeft) {
    // The answer gives every field the panel reads: the total, the regime, a zero gamma level,
    // both walls, the hedging pressure and a demo source. Each assertion below checks one of them.
    const json::value answer = json::parse(R"({"symbol":"SPY","spotPrice":500,
        "strikes":[{"strike":490,"netGEX":-25000000,"callGEX":1000000,"putGEX":-26000000},
                   {"strike":510,"netGEX":5000000,"callGEX":6000000,"putGEX":-1000000}],
        "totalGEX":-20000000,"regime":"short_gamma","zeroGammaLevel":512.5,
        "callWall":{"strike":510,"gex":5000000},"putWall":{"strike":490,"gex":-25000000},
        "hedgingPressure":4000000,"priceHistory":[{"time":"9:30","price":501}],"source":"demo"})");
    const std::string h = gamma_html(answer);
    // The needle angle is written into a data attribute with one decimal.
    EXPECT_TRUE(contains(h, R"(data-needle="-90.0")")) << h;
    // The answer's hedgingPressure of 4,000,000 passes through the GEX format as 4.0M, beside the
    // SELL direction.
    EXPECT_TRUE(contains(h, "<strong>SELL</strong><span>4.0M</span>")) << h;
    EXPECT_TRUE(contains(h, ">Short Gamma<"));
    // A negative total takes the "down" class and is shown in the GEX format.
    EXPECT_TRUE(contains(h, R"(class="down" data-testid="vol-gex-total">-20.0M<)")) << h;
    // A zeroGammaLevel of 512.5 is printed as dollars with two decimals.
    EXPECT_TRUE(contains(h, "$512.50"));
    EXPECT_TRUE(contains(h, "Demo data"));
}

// No total: the strikes' sum, with its regime and pressure; no spot: no pressure and a dash.
TEST(GammaPanel, MissingTotalZeroSpotAndEmptyStrikes) {
    // Without totalGEX, the total is the sum of net GEX: -300,000 + 800,000 = 500,000, shown as
    // 500.0K. With no walls in the answer, the call wall is strike 105 (positive net) and the put
    // wall is strike 95 (negative net).
    const std::string summed = gamma_html(json::parse(R"({"spotPrice":100,
        "strikes":[{"strike":95,"netGEX":-300000},{"strike":105,"netGEX":800000}]})"));
    EXPECT_TRUE(contains(summed, R"(data-testid="vol-gex-total">500.0K<)")) << summed;
    EXPECT_TRUE(contains(summed, "<strong>BUY</strong><span>500.0K</span>")) << summed;  // 500,000 / (0.01 x 100)
    EXPECT_TRUE(contains(summed, R"(Call Wall</span><span class="up">$105<)"));
    EXPECT_TRUE(contains(summed, R"(Put Wall</span><span class="down">$95<)"));
    // With no zeroGammaLevel, the level reads N/A with an empty class.
    EXPECT_TRUE(contains(summed, "Zero Gamma</span><span class=\"\">N/A<"));

    // A spot price of 0 gives a pressure of 0 where the formula would divide by zero, and the spot
    // line shows a dash instead of $0.
    const std::string no_spot = gamma_html(json::parse(R"({"spotPrice":0,"totalGEX":3000000,
        "strikes":[{"strike":95,"netGEX":3000000}]})"));
    EXPECT_TRUE(contains(no_spot, "<strong>BUY</strong><span>0</span>")) << no_spot;
    EXPECT_TRUE(contains(no_spot, "Spot:</span><strong>\u2014<"));

    // An empty strike list shows the placeholder text, and each wall shows a dash.
    const std::string empty = gamma_html(json::parse(R"({"spotPrice":100,"strikes":[],"totalGEX":0})"));
    EXPECT_TRUE(contains(empty, "No strikes to show"));
    EXPECT_TRUE(contains(empty, "Call Wall</span><span class=\"up\">\u2014<"));

    // Nothing without data; placeholders while loading.
    EXPECT_TRUE(render_gamma_panel({.symbol = "SPY"}).empty());
    // With no record but the loading flag set, the panel renders skeleton placeholders instead of
    // nothing.
    EXPECT_TRUE(contains(render_gamma_panel({.symbol = "SPY", .loading = true}).str(), "skeleton"));
}

// Values that are no numbers, or below zero, read 0; a largest value of 0 divides by 1, so
// every cell takes the darkest colour; text from the answer is escaped.
TEST(HeatmapPanel, GuardsValuesAndScale) {
    // Four cells: "NaN" as a string, null, -40, and one whose strike is the string "x". The first
    // three read 0; the last is not kept at all.
    const json::value answer = json::parse(R"({"spotPrice":100,"atmStrike":100,
        "expirations":["2026-01-17","2026-02-21"],"strikes":[95,100,105],
        "heatmapData":[{"expiration":"2026-01-17","strike":95,"value":"NaN","isATM":false,"isOTM":true},
                       {"expiration":"2026-01-17","strike":100,"value":null,"isATM":true},
                       {"expiration":"2026-02-21","strike":105,"value":-40,"isOTM":false},
                       {"expiration":"2026-02-21","strike":"x","value":9}]})");
    const auto record = ao::heatmap_from_json(answer);
    ASSERT_TRUE(record);
    // Three cells, because the cell with the non-numeric strike is dropped rather than zeroed.
    EXPECT_EQ(record->cells.size(), 3u);
    // scale() is the divisor for colouring: the largest value, or 1 when the largest is 0.
    EXPECT_EQ(record->scale(), 1);
    const std::string h = render_heatmap_panel({.symbol = "SPY", .record = &*record}, url).str();
    std::size_t dark = 0;
    // Counts the darkest background; every one of the three zero-valued cells should carry it.
    for (auto at = h.find("background: rgb(0, 0, 4); color"); at != std::string::npos; at = h.find("background: rgb(0, 0, 4); color", at + 1)) ++dark;
    EXPECT_EQ(dark, 3u);
    EXPECT_FALSE(contains(h, "NaN"));
    // The legend shows the range from 0 to the scale.
    EXPECT_TRUE(contains(h, "(0 — 1 contracts)")) << h;
    // The row matching atmStrike 100 gets an ATM marker after its dollar label.
    EXPECT_TRUE(contains(h, "$100<span class=\"vol-heat__atm\"> ATM</span>"));

    // With no strikes and no expirations, the panel shows an empty-state message that names the
    // symbol.
    const auto none = ao::heatmap_from_json(json::parse(R"({"spotPrice":0,"strikes":[]})"));
    ASSERT_TRUE(none);
    const std::string empty = render_heatmap_panel({.symbol = "SPY", .record = &*none}, url).str();
    EXPECT_TRUE(contains(empty, "No open interest data for SPY"));
}

TEST(HeatmapPanel, ColoursTextAndSheet) {
    // Values 2000 and 500 make 2000 the scale. Selecting (2026-01-17, 100) opens the strike sheet
    // for the ATM cell, whose open interest, volume and greeks are all given.
    const json::value answer = json::parse(R"({"spotPrice":101.5,"atmStrike":100,"source":"demo",
        "expirations":["2026-01-17"],"strikes":[100,105],
        "heatmapData":[{"expiration":"2026-01-17","strike":100,"value":2000,"isATM":true,"isOTM":false,
                        "callOI":1200,"putOI":800,"callVolume":300,"putVolume":150,
                        "callDelta":0.5512,"callGamma":0.04321,"putDelta":-0.4488,"putGamma":0.04321},
                       {"expiration":"2026-01-17","strike":105,"value":500,"isOTM":true}]})");
    const auto record = ao::heatmap_from_json(answer);
    ASSERT_TRUE(record);
    const std::string h =
        render_heatmap_panel({.symbol = "SPY", .record = &*record, .selected = std::pair{std::string("2026-01-17"), 100.0}},
                             url)
            .str();
    // 2000 of 2000: the brightest colour and dark text; 500 of 2000 (0.25): the second stop, light text.
    EXPECT_TRUE(contains(h, "background: rgb(252, 253, 191); color: hsl(220, 30%, 10%)")) << h;
    EXPECT_TRUE(contains(h, "background: rgb(81, 18, 124); color: hsl(210, 20%, 95%)"));
    // A cell label joins the short date, the strike and the value: "Jan 17 @ $105 - 500 OI".
    EXPECT_TRUE(contains(h, R"(data-heat-label="Jan 17 @ $105 - 500 OI")"));
    // Spot 101.5 is printed with two decimals.
    EXPECT_TRUE(contains(h, "Spot: $101.50"));
    EXPECT_TRUE(contains(h, "Strike Details"));
    // Inside the sheet, callOI 1200 reads 1.2K, callDelta 0.5512 is cut to two decimals, callGamma
    // 0.04321 to four, and isATM gives the "At The Money" text.
    EXPECT_TRUE(contains(h, "1.2K"));
    EXPECT_TRUE(contains(h, "0.55"));
    EXPECT_TRUE(contains(h, "0.0432"));
    EXPECT_TRUE(contains(h, ">At The Money<"));
}

// Uses the generated SPY surface, whose ATM strike 312 is one of its strikes, so the figures carry
// an ATM value. Passing false selects the call side, and the IV grid holds 40.5 at row 0, column
// 12.
TEST(SurfacePanel, FiguresAtmLineAndGuards) {
    ao::SurfaceRecord r;
    r.symbol = "SPY";
    r.surface = analytics::volatility::local_volatility_surface("SPY");
    const json::object figures = surface_figures(r.surface, false);
    EXPECT_EQ(figures.at("atm").to_number<double>(), 312);
    EXPECT_EQ(figures.at("side"), "Calls");
    EXPECT_NEAR(figures.at("iv").as_array()[0].as_array()[12].to_number<double>(), 40.5, 1e-9);
    r.surface.atm_strike = 313;  // not one of the strikes: no line
    EXPECT_TRUE(surface_figures(r.surface, true).at("atm").is_null());

    // One tenor with no strikes and a spot of 0: the panel shows the empty-state message, and both
    // Spot and ATM read a dash.
    const auto empty = ao::surface_from_json(json::parse(R"({"tenors":[7],"strikes":[],"callIV":[[]],"spotPrice":0})"));
    ASSERT_TRUE(empty);
    const std::string h = render_surface_panel({.symbol = "SPY", .record = &*empty}, url).str();
    EXPECT_TRUE(contains(h, "No volatility surface for SPY"));
    EXPECT_TRUE(contains(h, "Spot: $\u2014 | ATM: $\u2014"));
    EXPECT_TRUE(contains(render_surface_panel({.symbol = "SPY", .loading = true}, url).str(),
                         "Calculating volatility surface..."));
}

// With no chart points, the price axis falls back to 0–100, and the second y axis, the ratio axis,
// is inverted.
TEST(PutCallPanel, EmptyChartAxisAndEscapedText) {
    const ao::PutCallTrend empty = ao::put_call_from_json(json::parse(R"({"chartData":[],"currentSentiment":"Extreme Fear"})"));
    const json::object option = put_call_chart(empty);
    const auto& price_axis = option.at("yAxis").as_array()[0].as_object();
    EXPECT_EQ(price_axis.at("min").to_number<double>(), 0);
    EXPECT_EQ(price_axis.at("max").to_number<double>(), 100);
    EXPECT_TRUE(option.at("yAxis").as_array()[1].as_object().at("inverse").as_bool());
    // An "Extreme Fear" sentiment takes the red badge. With no latestPCRatio the ratio reads N/A,
    // and the default mode labels it "Equity P/C".
    const std::string h = render_put_call_panel({.active_symbol = "AAPL", .trend = &empty}, url).str();
    EXPECT_TRUE(contains(h, "badge--red"));
    EXPECT_TRUE(contains(h, ">N/A<"));
    EXPECT_TRUE(contains(h, "Equity P/C"));

    // Prices 100 and 110 set the axis to 100 × 0.98 = 98 and 110 × 1.02 = 112.2. One divergence
    // type is markup to check escaping, and only the "bullish" one counts toward the bullish
    // total.
    const ao::PutCallTrend t = ao::put_call_from_json(json::parse(R"({"chartData":[
        {"date":"2026-03-02","price":100,"pcRatioSMA10":1.0,"pcRatioSMA21":null},
        {"date":"2026-03-04","price":110,"pcRatioSMA10":0.9,"pcRatioSMA21":0.95}],
        "buySignals":[{"date":"2026-03-04"}],
        "divergences":[{"type":"<b>odd</b>","date":"2026-03-02"},{"type":"bullish","date":"2026-03-04"}],
        "currentSentiment":"Greed","latestPCRatio":0.81234})"));
    const json::object chart = put_call_chart(t);
    EXPECT_NEAR(chart.at("yAxis").as_array()[0].as_object().at("min").to_number<double>(), 98, 1e-9);
    EXPECT_NEAR(chart.at("yAxis").as_array()[0].as_object().at("max").to_number<double>(), 112.2, 1e-9);
    // The buy signal sits on its day's price.
    EXPECT_EQ(json::serialize(chart.at("series").as_array()[3].as_object().at("data")), R"([["2026-03-04",1.1E2]])");
    // Ticker mode labels the ratio with the active symbol. latestPCRatio 0.81234 is shown with
    // three decimals as 0.812.
    const std::string th = render_put_call_panel({.active_symbol = "AAPL", .mode = ao::PutCallMode::ticker, .trend = &t}, url).str();
    EXPECT_TRUE(contains(th, "AAPL P/C"));
    EXPECT_TRUE(contains(th, ">0.812<"));
    EXPECT_TRUE(contains(th, "1 Bullish Divergence"));
    EXPECT_TRUE(contains(th, "Bullish on Mar 04"));
    EXPECT_TRUE(contains(th, "&lt;b&gt;odd&lt;/b&gt; on Mar 02"));
    EXPECT_FALSE(contains(th, "<b>odd"));
}
