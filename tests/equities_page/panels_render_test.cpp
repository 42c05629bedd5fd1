/*
 * Checks the equities page's indicator panels, trade-probability card, price chart card, header
 * texts and news ticker by searching their HTML as text. The input is synthetic candle walks. Each
 * panel test goes through render(), which builds the analytics state from the candles, computes
 * the panels at a fixed noon-UTC instant and renders every result with the same card context.
 * Chart checks take the ECharts option out of an element's HTML-escaped data-chart attribute with
 * find_chart() and read it by JSON pointer. Expected strings carry the escaping the renderers
 * apply, such as &amp; for an ampersand.
 */
#include "pages/equities/stock_panels.hpp"

#include "app/ui/charts.hpp"
#include "support/walk_candles.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <regex>

using namespace zv;
using namespace zv::pages::equities;
namespace an = zv::analytics;

namespace {

// Fixed final candle day, so every walk ends on the same day and time-dependent texts repeat from
// run to run.
const std::chrono::sys_days last_day = std::chrono::sys_days(std::chrono::year(2026) / 3 / 13);
// Midday of last_day in UTC. It is passed as "now" to compute_panels and to the news ticker, so
// session state and headline ages depend only on this instant.
const std::chrono::sys_seconds noon_utc =
    std::chrono::sys_seconds(last_day.time_since_epoch()) + std::chrono::hours(12);

// Plain substring search, so the needle must match the rendered HTML byte for byte, entities
// included.
bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

/// Text a number can never render as: NaN or infinity in any spelling the formatters know.
bool has_non_finite(const std::string& html) {
    // The non-letter guards on both sides stop longer words from matching. For example,
    // "financial" contains "nan" but is preceded by 'a', so it is ignored. Only a standalone token
    // counts. The pattern is case-sensitive, so "NAN" or "INF" would not be caught. The regex is
    // static, so it is compiled once.
    static const std::regex bad(R"((^|[^a-zA-Z])(nan|NaN|inf|Infinity)([^a-zA-Z]|$))");
    return std::regex_search(html, bad);
}

// Reverses the five HTML entities listed below, so an escaped data-chart attribute can be parsed
// as JSON; everything else is copied through. It makes a single left-to-right pass and never
// rescans replaced text. So "&amp;lt;" becomes "&lt;", not "<".
std::string unescape(std::string_view s) {
    static const std::pair<std::string_view, char> entities[] = {
        {"&quot;", '"'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : entities) {
            // substr clamps at the end of s, so a partial entity near the end simply fails to
            // compare equal.
            if (s.substr(i, entity.size()) == entity) {
                // Consumes the whole entity and stops trying the other entities at this position.
                out.push_back(c), i += entity.size(), replaced = true;
                break;
            }
        }
        // No entity starts here, so one byte is copied unchanged and the scan advances by one.
        if (!replaced) out.push_back(s[i++]);
    }
    return out;
}

/// The opening tag of the chart element with `testid`, and its ECharts option.
struct Chart {
    // The whole opening tag from '<' to '>'. It is kept so tests can inspect other attributes of
    // the element, such as data-blink.
    std::string tag;
    // Parsed data-chart JSON. It stays null unless parsing succeeds, but find_chart only returns a
    // Chart once it has.
    boost::json::value option;
};

// Finds the first element with data-testid equal to testid and parses its data-chart option.
// Returns nullopt when the test id is absent, when the tag has no data-chart attribute, or when
// the unescaped value is not valid JSON.
std::optional<Chart> find_chart(const std::string& html, std::string_view testid) {
    const std::size_t at = html.find("data-testid=\"" + std::string(testid) + "\"");
    if (at == std::string::npos) return std::nullopt;
    // The tag is taken from the nearest '<' before the test id to the first '>' after it. This
    // relies on attribute values being escaped, with '>' written as &gt;.
    const std::size_t open = html.rfind('<', at), close = html.find('>', at);
    Chart c{html.substr(open, close - open + 1), {}};
    // Searched only inside this tag, so a data-chart attribute on a neighbouring element cannot be
    // picked up.
    const std::size_t from = c.tag.find("data-chart=\"");
    if (from == std::string::npos) return std::nullopt;
    const std::size_t start = from + std::string_view("data-chart=\"").size();
    boost::system::error_code ec;
    // The value ends at the next raw double quote; quotes inside the JSON are &quot; and don't end
    // it. The error_code overload of parse turns malformed JSON into a nullopt result instead of
    // an exception.
    c.option = boost::json::parse(unescape(std::string_view(c.tag).substr(start, c.tag.find('"', start) - start)), ec);
    if (ec) return std::nullopt;
    return c;
}

// HTML of the y, x, z and e panels plus the trade-probability engine card, in that order.
struct Rendered {
    std::string y, x, z, e, engine;
};

// Shared pipeline. It builds PanelState from the candles and passes the optional live price, the
// sign-in flag and a quote always marked live into compute_panels at noon_utc and into
// trade_probability. It then renders each result with the same CardContext. A nullopt price leaves
// the live price unset.
Rendered render(std::vector<an::Candle> candles, std::optional<double> price, const CardContext& c) {
    // candles is taken by value, so the span stays valid for the whole call.
    an::PanelState state = an::PanelState::build(std::span<const an::Candle>(candles));
    const an::LiveInputs in{
        .price = price, .viewer = {.signed_in = c.signed_in, .quote_live = true}, .symbol = c.symbol};
    an::Panels p = an::compute_panels(state, in, noon_utc);
    const an::TradeProbability t = an::trade_probability(state, in);
    return {render_y_panel(p.y, c).str(), render_x_panel(p.x, c).str(), render_z_panel(p.z, c).str(),
            render_e_panel(p.e, c).str(), render_engine_card(t, c).str()};
}

}  // namespace

// Ninety candles give every panel enough history to be ready. The live price is 1% above the last
// close. The context's update time is a noon UTC instant, which the Y, X and Z panels must render
// as a UTC clock time.
TEST(StockPanels, FilledPanelsShowTheirTitlesTextsAndCharts) {
    const auto candles = zv::testing::walk_candles("MSFT", last_day, 90);
    const Rendered r =
        render(candles, candles.back().close_price * 1.01,
               {.symbol = "MSFT",
                .demo = false,
                .signed_in = true,
                .updated = base::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 10).time_since_epoch() +
                                          std::chrono::hours(12))});
    // Only the Y, X and Z panels carry the last-update badge; the E panel and the engine card must
    // not.
    for (const std::string* html : {&r.y, &r.x, &r.z}) {
        // Written in UTC and marked for the page script to show in the reader's zone.
        EXPECT_TRUE(contains(*html, ">12:00:00 UTC<"));
        // The machine-readable datetime attribute holds the same instant in ISO 8601 with
        // milliseconds and a Z suffix.
        EXPECT_TRUE(contains(*html, R"(datetime="2026-03-10T12:00:00.000Z" data-local-time="time")"));
    }
    for (const std::string* html : {&r.e, &r.engine})
        EXPECT_FALSE(contains(*html, "12:00:00 UTC")) << "no last-update badge";
    struct Case {
        const std::string* html;
        std::vector<std::string_view> texts;
    };
    // Fixed titles and labels each card must contain. An ampersand in a title appears as &amp;
    // because titles are HTML-escaped.
    const Case cases[] = {
        {&r.y,
         {"Zorvane Y", "Wave Trend, RSI &amp; Money Flow Analysis", "RSI (14)", "Wave Trend", "Money Flow", "WT Delta",
          "Active Signals", "Oversold (-100)", "Neutral (0)", "Overbought (+100)", "WT: ", "Wave Trend Chart",
          "AI Recommendations", "data-chart", "Strength"}},
        {&r.x,
         {"Zorvane X", "Bollinger Bands Analysis &amp; Volatility Signals", "Band Position", "Upper Band",
          "Middle Band", "Lower Band", "Band Width (Volatility)", "Low Volatility", "High Volatility",
          "Current Position", "Price (Live)", "View Bollinger Bands Chart", "data-chart"}},
        {&r.z,
         {"Zorvane Z", "Dynamic Adaptive EMA Trend Detection", "Adaptive EMA Metrics", "Dynamic Length",
          "periods (20-45 range)", "ADX", "EMA Slope", "Price &amp; Dynamic EMA", "AI Interpretation", "data-chart"}},
        {&r.e,
         {"Zorvane E", "MSFT • Global Market Sessions &amp; Volume Analysis", "ASIA", "EUROPE", "NA", "23:30-05:00",
          "ACTIVE", "Market Sessions:", " Shows trading activity across global markets.",
          "Currently in Europe Session trading hours.", "Avg: "}},
        {&r.engine,
         {"Trade Probability Engine", "Signal Anatomy", "Market Regime", "Trending (Strong)", "Reversal Risk",
          "AI Market Summary", "Trade Opportunities", "Potential breakout setup forming", "Model &amp; Data Breakdown",
          "• Win Rate: 68%", "Risk: ", "Zorvane Y", "% Influence", "Sentiment Index"}},
    };
    // Besides its texts, every card must be in the ready state, contain no NaN or infinity token
    // and carry no demo marking. Each must also show the LIVE badge, since the context is signed
    // in and render() marks the quote live.
    for (const Case& c : cases) {
        for (std::string_view t : c.texts) EXPECT_TRUE(contains(*c.html, t)) << t;
        EXPECT_TRUE(contains(*c.html, "data-state=\"ready\""));
        EXPECT_FALSE(has_non_finite(*c.html));
        EXPECT_FALSE(contains(*c.html, "Demo data"));
        EXPECT_TRUE(contains(*c.html, ">LIVE<")) << "signed in and the quote is live";
    }
}

// The price chart card embeds the vendor frame only when a vendor is given and the data is not
// demo. Otherwise it draws its own candlestick chart. Without candles it shows a loading skeleton
// or a no-history message.
TEST(StockPanels, VendorChartFrameOnlyForRealPrices) {
    FinancialSnapshot d;
    d.symbol = "SHOP.TO";
    d.historical_data = an::CandleSeries::from(zv::testing::walk_candles("SHOP.TO", last_day, 30));
    // The vendor endpoints come from the caller. The card builds the frame's src from page plus a
    // locale query and a '#' fragment.
    const VendorChart vendor{.page = "https://charts.example/embed-widget/advanced-chart/",
                             .support_host = "https://charts.example"};
    const std::string real = render_chart_card(d, {.symbol = d.symbol}, &vendor).str();
    EXPECT_TRUE(contains(real, "SHOP.TO - Advanced Chart"));
    EXPECT_TRUE(contains(real, R"(src="https://charts.example/embed-widget/advanced-chart/?locale=en#)"));
    EXPECT_TRUE(contains(real, "title=\"SHOP.TO TradingView chart\""));
    // The settings travel URL-encoded after the '#'.
    EXPECT_TRUE(contains(real, "%22symbol%22%3A%22TSX%3ASHOP%22"));
    EXPECT_TRUE(contains(real, "%22support_host%22%3A%22https%3A%2F%2Fcharts.example%22"));
    // With real prices and a vendor, the card shows the frame alone, without its own candlestick
    // chart.
    EXPECT_FALSE(contains(real, "chart-candles"));
    // Two fallbacks: demo data with a vendor present, and real data with no vendor.
    for (const std::string& html : {render_chart_card(d, {.symbol = d.symbol, .demo = true}, &vendor).str(),
                                    render_chart_card(d, {.symbol = d.symbol}, nullptr).str()}) {
        EXPECT_FALSE(contains(html, "<iframe")) << "demo data and no vendor: our own chart";
        EXPECT_TRUE(contains(html, "chart-candles"));
    }
    // Without candles: a skeleton while loading, then a plain statement.
    d.historical_data = {};
    d.loading = true;
    EXPECT_TRUE(contains(render_chart_card(d, {.symbol = d.symbol}, nullptr).str(), "skeleton--chart"));
    d.loading = false;
    EXPECT_TRUE(contains(render_chart_card(d, {.symbol = d.symbol}, nullptr).str(), "No price history for SHOP.TO."));
}

// Reads, by JSON pointer into each chart's option, which named "@" formatter each axis label,
// tooltip and legend uses. It then checks the Z chart's legend renaming and the Y chart's blinking
// last-point marker.
TEST(StockPanels, ChartsNameTheFormattersOfTheirAxesAndTooltips) {
    const auto candles = zv::testing::walk_candles("MSFT", last_day, 90);
    const Rendered r = render(candles, candles.back().close_price, {.symbol = "MSFT", .signed_in = true});
    FinancialSnapshot d;
    d.symbol = "MSFT";
    d.historical_data = an::CandleSeries::from(candles);
    // The price chart is rendered without a vendor, so the page's own candlestick chart is present
    // to inspect.
    const std::string price_chart = render_chart_card(d, {.symbol = "MSFT"}, nullptr).str();
    struct Case {
        const std::string* html;
        std::string_view chart, pointer, format;
    };
    const Case cases[] = {
        {&r.y, "chart-zorvane-y", "/tooltip/valueFormatter", "@fixed1"},
        {&r.y, "chart-zorvane-y", "/series/0/tooltip/valueFormatter", "@mfi"},  // the MFI bars, read unshifted
        {&r.x, "chart-zorvane-x", "/yAxis/axisLabel/formatter", "@usd0"},
        {&r.x, "chart-zorvane-x", "/tooltip/valueFormatter", "@usd2"},
        {&r.z, "chart-zorvane-z", "/tooltip/valueFormatter", "@usd2"},
        {&r.z, "chart-zorvane-z", "/legend/formatter", "@names"},  // the legend says "Adaptive EMA"
        {&r.e, "chart-zorvane-e", "/yAxis/axisLabel/formatter", "@volume"},
        {&r.e, "chart-zorvane-e", "/tooltip/valueFormatter", "@volume"},
        {&price_chart, "chart-candles", "/yAxis/0/axisLabel/formatter", "@usd2"},
        {&price_chart, "chart-candles", "/tooltip/valueFormatter", "@usd2"},
        {&price_chart, "chart-candles", "/series/1/tooltip/valueFormatter", "@volume"},  // rising days' volume
        {&price_chart, "chart-candles", "/series/2/tooltip/valueFormatter", "@volume"},  // falling days' volume
    };
    // ASSERT stops at the first missing chart or pointer, so the later lookups never dereference
    // null.
    for (const Case& c : cases) {
        const auto chart = find_chart(*c.html, c.chart);
        ASSERT_TRUE(chart) << c.chart;
        boost::system::error_code ec;
        // find_pointer with an error code returns null instead of throwing when the path is
        // absent.
        const boost::json::value* v = chart->option.find_pointer(c.pointer, ec);
        ASSERT_TRUE(v && v->is_string()) << c.chart << " " << c.pointer;
        EXPECT_EQ(v->as_string(), c.format) << c.chart << " " << c.pointer;
    }

    const auto z = find_chart(r.z, "chart-zorvane-z");
    ASSERT_TRUE(z);
    // The series keeps its internal name. The legend maps that name to the displayed one through
    // legend.names, the map that goes with the @names formatter checked above.
    EXPECT_EQ(z->option.at_pointer("/series/1/name"), "Dynamic EMA");
    EXPECT_EQ(z->option.at_pointer("/legend/names/Dynamic EMA"), "Adaptive EMA");

    // The Wave Trend chart marks its last WT1 point and asks for it to blink.
    const auto y = find_chart(r.y, "chart-zorvane-y");
    ASSERT_TRUE(y);
    EXPECT_TRUE(contains(y->tag, "data-blink=\"WT1\""));
    // Series 1 of the Y chart is WT1, the series that the tag's data-blink attribute names.
    const boost::json::value& wt1 = y->option.at_pointer("/series/1");
    EXPECT_EQ(wt1.at("name").as_string(), "WT1");
    const auto& coord = wt1.at_pointer("/markPoint/data/0/coord").as_array();
    // The mark sits on the last category: its x index equals the xAxis data length minus one. For
    // example, 90 labels put it at index 89. Its y equals the last WT1 value.
    EXPECT_EQ(coord.at(0).to_number<std::int64_t>() + 1,
              static_cast<std::int64_t>(y->option.at_pointer("/xAxis/data").as_array().size()));
    EXPECT_EQ(coord.at(1), wt1.at("data").as_array().back());
    const auto x = find_chart(r.x, "chart-zorvane-x");
    ASSERT_TRUE(x);
    EXPECT_FALSE(contains(x->tag, "data-blink")) << "only where asked";
}

// Volume is split into two bar series by day direction and drawn over each other with barGap
// -100%. Each day must land in exactly one series, the one matching its candle's direction,
// carrying that candle's own volume.
TEST(StockPanels, PriceChartShowsEachDaysVolumeOnceInTheColourOfItsDirection) {
    const auto candles = zv::testing::walk_candles("MSFT", last_day, 90);
    // A live price under the last open turns the last day falling, whatever its close was.
    const double live = candles.back().open_price * 0.97;
    // candle_chart takes the live price, which becomes the last bar's close.
    const std::string html = candle_chart(candles, live, "MSFT").str();
    const auto chart = find_chart(html, "chart-candles");
    ASSERT_TRUE(chart);
    const auto& series = chart->option.at("series").as_array();
    ASSERT_EQ(series.size(), 3u);
    EXPECT_EQ(series[0].at("type"), "candlestick");
    const auto& ohlc = series[0].at("data").as_array();
    ASSERT_EQ(ohlc.size(), candles.size());
    // ECharts candlestick items are [open, close, low, high], so index 1 is the close. figure()
    // gives the same number form the chart writes.
    EXPECT_EQ(ohlc.back().as_array().at(1), zv::app::charts::figure(live)) << "the live price is the last close";

    struct Side {
        std::size_t series;
        std::string_view colour;
        bool rising;
    };
    const Side sides[] = {{1, "hsla(142, 76%, 45%, 0.5)", true}, {2, "hsla(0, 70%, 60%, 0.5)", false}};
    // Per-day counter that must end at exactly 1. A day missing from both series fails, and so
    // does a day present in both.
    std::vector<int> seen(candles.size(), 0);
    for (const Side& side : sides) {
        const auto& s = series[side.series].as_object();
        // Drawn in the volume grid, the two over each other as one bar per day, named alike.
        EXPECT_EQ(s.at("type"), "bar");
        EXPECT_EQ(s.at("name"), "Volume");
        EXPECT_EQ(s.at("xAxisIndex"), 1);
        EXPECT_EQ(s.at("yAxisIndex"), 1);
        EXPECT_EQ(s.at("barGap"), "-100%");
        EXPECT_EQ(s.at("itemStyle").at("color").as_string(), side.colour);
        for (const auto& item : s.at("data").as_array()) {
            const auto& pair = item.as_array();
            // Each bar item is [day index, volume]; the index points into the candle list.
            const auto day = static_cast<std::size_t>(pair.at(0).to_number<std::int64_t>());
            ASSERT_LT(day, candles.size());
            ++seen[day];
            const auto& bar = ohlc[day].as_array();
            // A day whose close equals its open counts as rising.
            const bool rising = bar.at(1).to_number<double>() >= bar.at(0).to_number<double>();
            EXPECT_EQ(rising, side.rising) << "day " << day;
            EXPECT_EQ(pair.at(1), zv::app::charts::figure(candles[day].volume)) << "day " << day;
        }
    }
    for (std::size_t day = 0; day < seen.size(); ++day) EXPECT_EQ(seen[day], 1) << "day " << day;
    // The forced last day guarantees the falling series has a bar. The rising series relies on the
    // walk having at least one up day.
    EXPECT_FALSE(series[1].at("data").as_array().empty());
    EXPECT_FALSE(series[2].at("data").as_array().empty());
}

// With demo set, every card carries the demo marking and the DEMO badge, and nothing says live.
// This holds even though the viewer is signed in and render() marks the quote live.
TEST(StockPanels, DemoDataIsMarkedAndNeverCalledLive) {
    const auto candles = zv::testing::walk_candles("AAPL", last_day, 60);
    const Rendered r = render(candles, candles.back().close_price, {.symbol = "AAPL", .demo = true, .signed_in = true});
    for (const std::string* html : {&r.y, &r.x, &r.z, &r.e, &r.engine}) {
        EXPECT_TRUE(contains(*html, "Demo data"));
        EXPECT_TRUE(contains(*html, ">DEMO<"));
        EXPECT_FALSE(contains(*html, ">LIVE<"));
        EXPECT_FALSE(contains(*html, "(Live)"));
    }
    // The X panel's price label uses a "(Demo)" suffix in place of "(Live)".
    EXPECT_TRUE(contains(r.x, "Price (Demo)"));
}

// The cases sit on the history thresholds. Thirteen candles make no panel ready. Fourteen to
// nineteen make only Y ready, without its chart. Twenty make Y, X and Z ready, with Y's chart.
// With no price and nobody signed in, DELAYED must appear somewhere in the three panels.
TEST(StockPanels, ShortSeriesShowSkeletonsOrTheInsufficientText) {
    struct Case {
        int candles;
        bool y_ready, x_ready, z_ready, y_chart;
    };
    const Case cases[] = {{13, false, false, false, false},
                          {14, true, false, false, false},
                          {19, true, false, false, false},
                          {20, true, true, true, true}};
    for (const Case& c : cases) {
        const Rendered r = render(zv::testing::walk_candles("T", last_day, c.candles), std::nullopt, {.symbol = "T"});
        EXPECT_EQ(contains(r.y, "data-state=\"ready\""), c.y_ready) << c.candles;
        EXPECT_EQ(contains(r.x, "data-state=\"ready\""), c.x_ready) << c.candles;
        EXPECT_EQ(contains(r.z, "data-state=\"ready\""), c.z_ready) << c.candles;
        // Chart presence is checked only for a ready Y panel. A ready panel without its chart
        // shows the insufficient-data text instead.
        if (c.y_ready) EXPECT_EQ(contains(r.y, "Insufficient data for chart"), !c.y_chart) << c.candles;
        // The five outputs are concatenated so one check covers them all, skeletons from short
        // series included.
        EXPECT_FALSE(has_non_finite(r.y + r.x + r.z + r.e + r.engine));
        EXPECT_TRUE(contains(r.y + r.x + r.z, ">DELAYED<")) << "nobody signed in";
    }
}

// Twenty-five identical candles make every price range zero. The X panel must still show 50% and
// 0.00%, and no output may contain a non-finite number.
TEST(StockPanels, EqualClosesReadBandPositionFiftyAndNoNonFiniteNumber) {
    std::vector<an::Candle> flat;
    for (int i = 0; i < 25; ++i)
        flat.push_back({.date = last_day - std::chrono::days(24 - i),
                        .open_price = 10,
                        .high_price = 10,
                        .low_price = 10,
                        .close_price = 10,
                        .volume = 1000});
    const Rendered r = render(flat, 10.0, {.symbol = "FLAT"});
    EXPECT_TRUE(contains(r.x, ">50%<"));
    EXPECT_TRUE(contains(r.x, "0.00%"));
    EXPECT_TRUE(contains(r.engine, "Volatility conditions suggest caution."));
    EXPECT_FALSE(has_non_finite(r.y + r.x + r.z + r.e + r.engine));
}

// With no candles and no price, the engine card still shows fixed fallback percentages and waiting
// texts. It names no panel in its breakdown.
TEST(StockPanels, EmptySeriesEngineReadsItsDefaults) {
    const Rendered r = render({}, std::nullopt, {.symbol = "NONE"});
    EXPECT_TRUE(contains(r.engine, "▲ 63%"));
    EXPECT_TRUE(contains(r.engine, "▼ 38%"));
    EXPECT_TRUE(contains(r.engine, "Awaiting Confirmations"));
    EXPECT_TRUE(contains(r.engine, "Awaiting Data"));
    EXPECT_TRUE(contains(r.engine, "🟢 Bullish Dominant"));
    EXPECT_FALSE(contains(r.engine, "Zorvane Y"));
}

// change_text rounds to two decimals and always prints a sign, '+' for zero. market_cap_text uses
// T, B or M with one decimal for the large cases shown and full digits with separators for the
// smaller one. It gives N/A for zero or a missing value. One candle gives no sparkline points.
TEST(StockHeader, QuoteTextsAndSparkline) {
    EXPECT_EQ(change_text(1.234, 0.449), "+1.23 (+0.45%)");
    EXPECT_EQ(change_text(0, 0), "+0.00 (+0.00%)");
    EXPECT_EQ(change_text(-2.5, -1.25), "-2.50 (-1.25%)");
    struct Cap {
        std::optional<double> cap;
        std::string text;
    };
    for (const Cap& c : {Cap{1.23e12, "$1.2T"}, Cap{4.56e9, "$4.6B"}, Cap{7.89e6, "$7.9M"}, Cap{123456, "$123,456"},
                         Cap{0.0, "N/A"}, Cap{std::nullopt, "N/A"}})
        EXPECT_EQ(market_cap_text(c.cap), c.text);
    EXPECT_EQ(sparkline_points(zv::testing::walk_candles("A", last_day, 1)), "");
    const auto pts = sparkline_points(zv::testing::walk_candles("A", last_day, 30));
    // Twenty points joined by single spaces give 19 spaces, so only the last 20 of 30 closes are
    // plotted.
    EXPECT_EQ(std::count(pts.begin(), pts.end(), ' '), 19) << "the last 20 closes";
}

// news_age floors to the largest whole unit: 90 minutes reads as 1h and 26 hours as 1d. The ticker
// shows one headline at a given index: titles are escaped, a javascript: URL is dropped, and an
// empty list renders nothing.
TEST(StockNews, AgeAndLinks) {
    EXPECT_EQ(news_age(std::chrono::minutes(5)), "5m ago");
    EXPECT_EQ(news_age(std::chrono::minutes(90)), "1h ago");
    EXPECT_EQ(news_age(std::chrono::hours(26)), "1d ago");

    FinancialSnapshot d;
    d.symbol = "MSFT";
    d.news = {{.title = "<b>Safe</b> headline",
               .url = "javascript:alert(1)",
               .source = "Financial News",
               .published_at = "2026-03-13T11:00:00Z"},
              {.title = "Second",
               .url = "https://news.example.com/a",
               .source = "Cached",
               .published_at = "2026-03-12T10:00:00Z",
               .sentiment = 0.5}};
    // Maps an action name to its URL. The ticker uses it for its hover and swipe attributes.
    const ActionUrl action = [](std::string_view a) { return "/x/" + std::string(a); };
    // Index 0 is the first headline. With noon_utc as now, its 11:00 publication time makes it one
    // hour old.
    const std::string first = render_news_ticker(d.news, false, d.symbol, 0, noon_utc, action).str();
    EXPECT_TRUE(contains(first, "&lt;b&gt;Safe&lt;/b&gt; headline"));
    EXPECT_FALSE(contains(first, "javascript:"));
    EXPECT_TRUE(contains(first, "1h ago"));
    EXPECT_TRUE(contains(first, "Breaking"));
    // The first headline has no sentiment value and reads as neutral.
    EXPECT_TRUE(contains(first, "Neutral Sentiment"));
    for (std::string_view a :
         {R"(data-hover-url="/x/stocks-news-hover")", R"(data-swipe-next-url="/x/stocks-news-next")",
          R"(data-swipe-prev-url="/x/stocks-news-prev")"})
        EXPECT_TRUE(contains(first, a)) << a;
    // Index 1 is the second headline, published at 10:00 the day before now, which is 26 hours and
    // floors to 1d. Its sentiment of 0.5 reads as bullish.
    const std::string second = render_news_ticker(d.news, false, d.symbol, 1, noon_utc, action).str();
    EXPECT_TRUE(contains(second, "href=\"https://news.example.com/a\""));
    EXPECT_TRUE(contains(second, "Bullish Sentiment"));
    EXPECT_TRUE(contains(second, "1d ago"));
    // The raw publication time is passed through for the page script to localise.
    EXPECT_TRUE(contains(second, R"(data-local-title="Published: " data-time="2026-03-12T10:00:00Z")"));
    EXPECT_FALSE(contains(second, "demo-marker"));
    d.news[1].demo = true;
    EXPECT_TRUE(contains(render_news_ticker(d.news, false, d.symbol, 1, noon_utc, action).str(), "demo-marker"))
        << "simulated headlines say so";
    d.news.clear();
    EXPECT_TRUE(render_news_ticker(d.news, false, d.symbol, 0, noon_utc, action).empty());
}
