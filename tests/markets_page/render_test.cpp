// The indexes and news panels rendered from fixed models.
#include "pages/markets/indexes_panels.hpp"
#include "pages/markets/news_panels.hpp"
#include "analytics/overview/sectors.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zv;
using namespace zv::pages::markets;
namespace am = zv::analytics::markets;

namespace {

// Plain substring test; an empty needle always matches because std::string::find returns 0 for it.
bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

// Builds a quote with a fixed price of 1234.5 and an absolute change ten times the percentage. For
// example, -0.85 gives change -8.5, which the chart card shows as "-8.50(-0.85%)".
am::IndexQuote quote(std::string symbol, std::string name, double change_percent) {
    am::IndexQuote q;
    q.symbol = std::move(symbol);
    q.name = std::move(name);
    q.price = 1234.5;
    q.change = change_percent * 10;
    q.change_percent = change_percent;
    return q;
}

}  // namespace

// Each case pairs a quote with the chart line and the URL-encoded widget symbol the card should
// name. The colon appears as %3A and the ampersand as &amp;, because both pass through URL or HTML
// escaping.
TEST(IndexesPanels, ChartSaysWhichChartItShows) {
    struct Case {
        const char* symbol;
        const char* name;
        const char* line;
        const char* widget;
    };
    // ^N225 falls back to the S&P 500 chart and ^VIX to UVXY, and each line names the index with
    // no chart. SPY is charted under its own AMEX symbol.
    const Case cases[] = {
        {"^N225", "Nikkei 225", "Chart: S&amp;P 500 (no chart for Nikkei 225)", "symbol=SP%3ASPX"},
        {"^VIX", "CBOE Volatility Index", "Chart: UVXY (no chart for CBOE Volatility Index)", "symbol=AMEX%3AUVXY"},
        {"SPY", "SPDR S&P 500 ETF Trust", "Chart: TradingView AMEX:SPY", "symbol=AMEX%3ASPY"},
    };
    // SCOPED_TRACE tags any failure inside the loop with the symbol of the case being checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        // A live source with a vendor frame renders the vendor's iframe. That iframe must be
        // sandboxed, lazily loaded and free of any demo label.
        const std::string h = render_chart_card({.loading = false,
                                                 .selected = quote(c.symbol, c.name, 0.2),
                                                 .vendor = VendorFrame{"https://s.tradingview.com"},
                                                 .source = Source::live})
                                  .str();
        EXPECT_TRUE(contains(h, c.line)) << h;
        EXPECT_TRUE(contains(h, c.widget));
        // The &amp; in the expected src is the query separator after HTML attribute escaping.
        EXPECT_TRUE(contains(h, "src=\"https://s.tradingview.com/widgetembed/?frameElementId=tradingview_chart&amp;"));
        EXPECT_TRUE(contains(h, "sandbox=\"allow-scripts allow-same-origin allow-popups\""));
        EXPECT_TRUE(contains(h, "loading=\"lazy\""));
        EXPECT_FALSE(contains(h, "Demo data"));
    }
    // Demo prices never get the vendor's chart: our own candles, and the line says so.
    am::IndexQuote q = quote("^N225", "Nikkei 225", 0.2);
    // One candle of history is enough for the demo card to draw its own chart in place of the
    // iframe.
    q.history = {{.date = "2026-12-11", .open = 1, .high = 2, .low = 0.5, .close = 1.5}};
    const std::string demo = render_chart_card({.loading = false, .selected = q, .source = Source::demo}).str();
    EXPECT_FALSE(contains(demo, "iframe"));
    EXPECT_TRUE(contains(demo, "Chart: Nikkei 225 daily candles (demo prices)"));
    EXPECT_TRUE(contains(demo, "data-testid=\"demo-marker\""));
}

// The sign is printed from the number itself, so a negative change reads "-0.85%" and never
// "+-0.85%". Percentages keep two decimals, so -1.5 becomes "-1.50%".
TEST(IndexesPanels, SignsComeFromTheValue) {
    MoversModel m{.loading = false,
                  .top = {quote("SPY", "S&P", -0.85)},
                  .laggards = {quote("IWM", "Russell", -1.5)},
                  .select_url = "/x"};
    const std::string top = render_movers_card(m).str(), lag = render_laggards_card(m).str();
    EXPECT_TRUE(contains(top, ">-0.85%<"));
    EXPECT_TRUE(contains(lag, ">-1.50%<"));
    EXPECT_FALSE(contains(top + lag, "+-"));
    // The chart header combines the change and the percentage: -0.85 gives "-8.50(-0.85%)", and
    // +0.45 gives "+4.50(+0.45%)" with an explicit plus.
    const std::string chart = render_chart_card({.loading = false, .selected = quote("SPY", "S&P", -0.85)}).str();
    EXPECT_TRUE(contains(chart, "-8.50(-0.85%)"));
    const std::string up = render_chart_card({.loading = false, .selected = quote("SPY", "S&P", 0.45)}).str();
    EXPECT_TRUE(contains(up, "+4.50(+0.45%)"));
}

// A VIX price of 95 puts the gauge at angle 180.0 under "High Fear". A rising VIX gets the "down"
// class, so it reads red.
TEST(IndexesPanels, VixAndBreadthCards) {
    const std::string vix = render_vix_card({.loading = false, .price = 95.0, .change_percent = 12.0}).str();
    EXPECT_TRUE(contains(vix, "data-angle=\"180.0\""));
    EXPECT_TRUE(contains(vix, ">High Fear<"));
    EXPECT_TRUE(contains(vix, "class=\"down\" data-testid=\"vix-change\">+12.00%"));  // a rising VIX reads red
    // With no price given, the card renders 15.00 and angle 33.8, so a missing VIX shows as 15.
    const std::string absent = render_vix_card({.loading = false}).str();
    EXPECT_TRUE(contains(absent, "data-angle=\"33.8\""));
    EXPECT_TRUE(contains(absent, ">15.00<"));

    // The breadth numbers are traced from a total of 3000. Advancers give 1500/3000 = 50.0%,
    // unchanged give 500/3000 = 16.7%, and decliners give 1000/3000 = 33.3%. The advance/decline
    // ratio is 1500/1000 = 1.50, and counts use thousands separators.
    const std::string b =
        render_board_breadth({.loading = false, .advancers = 1500, .decliners = 1000, .unchanged = 500}).str();
    EXPECT_TRUE(contains(b, ">Bullish<"));
    EXPECT_TRUE(contains(b, ">1,500<"));
    EXPECT_TRUE(contains(b, ">50.0%<"));
    EXPECT_TRUE(contains(b, ">16.7%<"));
    EXPECT_TRUE(contains(b, ">33.3%<"));
    EXPECT_TRUE(contains(b, ">1.50<"));
}

// The built-in sample is flagged with a marker and "Sample data". Its 42% alignment is drawn with
// the amber badge.
TEST(IndexesPanels, TheCrossMarketSampleIsMarkedAsSample) {
    const std::string sample =
        render_cross_card({.loading = false, .data = app::sample_cross_market("2026-12-11T15:00:00Z")}).str();
    EXPECT_TRUE(contains(sample, "data-testid=\"sample-marker\""));
    EXPECT_TRUE(contains(sample, ">Sample data<"));
    EXPECT_TRUE(contains(sample, ">42% Aligned<"));
    EXPECT_TRUE(contains(sample, "badge badge--amber\" data-testid=\"cross-aligned\""));  // 42: amber
    // The first divergent confirmation is the one highlighted.
    EXPECT_TRUE(contains(sample, "Equity rally not confirmed by credit or bonds"));
    EXPECT_TRUE(contains(sample, "idx-confirm--down"));

    // Clearing the sample flag and supplying a 3×3 matrix tests the live rendering. Column headers
    // shorten asset names to three letters, such as "Equ".
    app::CrossMarket live = app::sample_cross_market("t");
    live.sample = false;
    live.correlation_assets = {"Equities", "Bonds", "Dollar"};
    live.correlations = {{1, -0.75, 0.5}, {-0.75, 1, 0.1}, {0.5, 0.1, 1}};
    const std::string h = render_cross_card({.loading = false, .data = live}).str();
    EXPECT_FALSE(contains(h, "sample-marker"));
    EXPECT_TRUE(contains(h, "<th>Equ</th>"));
    // The cell class follows the value: -0.75 is strong-down with white text, 0.50 is up with
    // white text, and 0.10 is flat. Diagonal cells show an em dash instead of 1.
    EXPECT_TRUE(contains(h, "idx-corr idx-corr--strong-down idx-corr--white\" data-testid=\"corr-cell\">-0.75<"));
    EXPECT_TRUE(contains(h, "idx-corr idx-corr--up idx-corr--white\" data-testid=\"corr-cell\">0.50<"));
    EXPECT_TRUE(contains(h, "idx-corr idx-corr--flat\" data-testid=\"corr-cell\">0.10<"));
    EXPECT_TRUE(contains(h, ">\u2014<"));  // the diagonal
    // A card with no data at all shows the load-failure text.
    EXPECT_TRUE(contains(render_cross_card({.loading = false}).str(), "Unable to load correlation data"));
}

// Dates are compared by calendar day against the fixed UTC instant. The same day reads "Today",
// the next "Tomorrow", and two ahead "in 2 days". A full timestamp on the previous day reads "1
// day ago", and unparseable text is returned unchanged.
TEST(IndexesPanels, EventDates) {
    const std::int64_t now = 1'765'465'200'000;  // 2025-12-11T15:00:00Z
    EXPECT_EQ(event_when("2025-12-11", now), "Today");
    EXPECT_EQ(event_when("2025-12-12", now), "Tomorrow");
    EXPECT_EQ(event_when("2025-12-13", now), "in 2 days");
    EXPECT_EQ(event_when("2025-12-10T13:30:00Z", now), "1 day ago");
    EXPECT_EQ(event_when("next week", now), "next week");
}

// The first headline checks escaping of <, > and &, and that a javascript: URL never becomes a
// link. Its four keywords render with one left over as "+1 more".
TEST(NewsPanels, HeadlineCards) {
    MarketMoversModel m{
        .loading = false, .loaded = true, .loaded_iso = "2026-12-11T15:04:00.000Z", .refresh_url = "/r"};
    m.headlines.push_back({.title = "Fed <signals> & cuts",
                           .url = "javascript:alert(1)",
                           .published_at = "2026-12-11T14:00:00Z",
                           .category = "Monetary Policy",
                           .impact_score = 2.5,
                           .matched_keywords = {"fed", "rate", "cut", "powell"}});
    m.headlines.push_back(
        {.title = "Tariffs", .url = "https://example.com/a", .category = "Geopolitical", .impact_score = 3.1});
    const std::string h = render_market_movers(m).str();
    EXPECT_TRUE(contains(h, "Fed &lt;signals&gt; &amp; cuts"));
    // An impact of 2.5 reads "High" and 3.1 reads "Critical". The Critical count and the
    // per-category tally each count one headline.
    EXPECT_TRUE(contains(h, "data-testid=\"impact-badge\">High<"));
    EXPECT_TRUE(contains(h, "data-testid=\"impact-badge\">Critical<"));
    EXPECT_TRUE(contains(h, ">+1 more<"));
    EXPECT_TRUE(contains(h, "data-testid=\"critical-count\">1 Critical<"));
    EXPECT_TRUE(contains(h, ">Monetary Policy: 1<"));
    // The load time renders as a time element carrying the ISO value for local conversion, with
    // "15:04 UTC" as its text.
    EXPECT_TRUE(contains(h, "datetime=\"2026-12-11T15:04:00.000Z\" data-local-time=\"hm-us\">15:04 UTC"));
    // Only the http(s) link opens.
    EXPECT_TRUE(contains(h, "href=\"https://example.com/a\""));
    EXPECT_FALSE(contains(h, "javascript:"));
    // An empty, finished model shows the no-news message.
    EXPECT_TRUE(contains(render_market_movers({.loading = false}).str(), "No high-impact news detected"));
    // outside_link accepts only http and https URLs; relative paths and other schemes are
    // rejected.
    EXPECT_FALSE(outside_link("/local/path"));
    EXPECT_FALSE(outside_link("ftp://x"));
    EXPECT_TRUE(outside_link("http://example.com"));
}

// now_ms is 15:00Z. Row 1 lies an hour in the future, and row 3 lies three hours in the past.
TEST(NewsPanels, TabsSortTheStoredRows) {
    NewsIntelModel m{.loading = false, .tab_url = "/t", .now_ms = 1'765'465'200'000};  // 2025-12-11T15:00:00Z
    m.rows = {
        {.id = "1",
         .title = "Bitcoin climbs",
         .published_at = "2025-12-11T16:00:00Z",
         .sentiment = 0.5,
         .source = "BTCUSDT"},
        {.id = "2",
         .title = "Maker slips",
         .url = "https://n.example/2",
         .published_at = "2025-12-11T13:00:00Z",
         .sentiment = -0.1,
         .source = "Market News"},
        {.id = "3", .title = "Bitcoin flat", .published_at = "2025-12-11T12:00:00Z", .sentiment = -0.1, .source = "X"}};
    // The crypto tab takes both Bitcoin rows, giving a mean sentiment of (0.5 - 0.1) / 2 = 0.2,
    // which gets the amber badge. A future time shows as "just now" instead of a negative age.
    m.tab = am::NewsTab::crypto;
    const std::string crypto = render_news_intel(m).str();
    EXPECT_TRUE(contains(crypto, "(2 articles)"));
    EXPECT_TRUE(contains(crypto, "badge badge--amber\" data-testid=\"tab-sentiment\""));  // mean 0.2
    EXPECT_TRUE(contains(crypto, "just now"));                                            // a future time
    EXPECT_TRUE(contains(crypto, "3h ago"));
    // Only row 1, at sentiment 0.5, counts as trending. The count text stays "articles" even for
    // one.
    m.tab = am::NewsTab::trending;
    const std::string trending = render_news_intel(m).str();
    EXPECT_TRUE(contains(trending, "(1 articles)"));
    // No row matches the macro tab, so its empty message appears. The stocks tab includes row 2
    // and links its http URL.
    m.tab = am::NewsTab::macro;
    EXPECT_TRUE(contains(render_news_intel(m).str(), "No macro news available"));
    m.tab = am::NewsTab::stocks;
    EXPECT_TRUE(contains(render_news_intel(m).str(), "href=\"https://n.example/2\""));
}

TEST(IndexesPanels, SectorTilesAndFlow) {
    namespace ov = zv::analytics::overview;
    // Technology +1.2 and Utilities -0.3 alone: averages 0.30 and -0.10, so "Risk-On".
    const std::vector<ov::SectorMetric> sectors = {
        {.sector = "Technology", .avg_change = 1.2, .leaders = {"NVDA", "MSFT", "AAPL"}},
        {.sector = "Utilities", .avg_change = -0.3}};
    // The flow label is derived from the same sector metrics the tiles show, so the badge and the
    // tiles agree.
    SectorsModel m{.loading = false, .flow = std::string(ov::sector_flow_label(ov::sector_flow(sectors).flow))};
    // Each metric is copied into the view model along with its heat band and icon, both computed
    // from the analytics helpers.
    for (const auto& s : sectors)
        m.sectors.push_back({.sector = s.sector,
                             .avg_change = s.avg_change,
                             .leaders = s.leaders,
                             .heat = ov::heat_band(s.avg_change),
                             .icon = ov::sector_icon(s.sector)});
    const std::string h = render_sector_card(m).str();
    EXPECT_TRUE(contains(h, "data-testid=\"sector-flow\">Risk-On Flow<"));
    EXPECT_TRUE(contains(h, "badge badge--green\" data-testid=\"sector-flow\""));
    // The heat band sets the tile class: +1.2 is the third green step with white text, and -0.3 is
    // the first red step with pale text.
    EXPECT_TRUE(contains(h, "idx-tile idx-heat--up3 idx-tile--white"));        // +1.2: 70 % green, white text
    EXPECT_TRUE(contains(h, "idx-tile idx-heat--down1 idx-tile--pale-down"));  // -0.3: the faintest red
    // Sector names are cut to six characters, and the leaders attribute lists only the first two
    // symbols.
    EXPECT_TRUE(contains(h, ">Techno<"));
    EXPECT_TRUE(contains(h, ">+1.2%<"));
    EXPECT_TRUE(contains(h, ">-0.3%<"));
    EXPECT_TRUE(contains(h, "Leaders: NVDA, MSFT\""));  // the first two
    // A finished model without sectors shows the load-failure text.
    EXPECT_TRUE(contains(render_sector_card({.loading = false}).str(), "Unable to load sector data"));
}
