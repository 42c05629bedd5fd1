/*
 * Drives the options page end to end through a View on the test page context. Each page test opens
 * /options, renders the HTML, sends named actions with form fields, and checks both the markup and
 * the shared query cache, then tears its view down. The helpers scan the rendered HTML with
 * substring counts and regexes keyed on data-testid attributes, so the tests depend on those
 * attribute spellings and their order within a tag, not on layout. The render tests at the end
 * call the render functions directly with hand-built inputs to pin number formats, row order, and
 * the loading and refused states.
 */
#include "pages/options/options_page.hpp"

#include "app/context.hpp"
#include "app/data/data_services.hpp"
#include "app/ui/view.hpp"
#include "base/clock.hpp"
#include "pages/options/options_render.hpp"
#include "pages/options/strategy_builder.hpp"
#include "base/random.hpp"
#include "support/page_context.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <regex>

using namespace zv;
using namespace zv::app;
using namespace zv::pages::options;
using namespace std::chrono_literals;

namespace {

bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

// Counts non-overlapping occurrences, because each search resumes after the whole previous match;
// "aa" in "aaa" counts once.
std::size_t count(const std::string& h, std::string_view n) {
    std::size_t found = 0;
    for (auto at = h.find(n); at != std::string::npos; at = h.find(n, at + n.size())) ++found;
    return found;
}

// The strikes of the chain rows shown, in order.
std::vector<std::string> chain_strikes(const std::string& h) {
    std::vector<std::string> out;
    // Compiled once and shared by all calls. It only matches when data-strike comes directly after
    // the row's test id.
    static const std::regex row(R"re(data-testid="options-chain-row" data-strike="([0-9.]+)")re");
    for (auto it = std::sregex_iterator(h.begin(), h.end(), row); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// The text of the element whose test id is `id` (its first text run).
std::string figure(const std::string& h, std::string_view id) {
    // Skips any tags that open right after the element and captures the text up to the next '<'.
    // The id is spliced into the pattern as is, so it must hold no regex metacharacters.
    const std::regex re("data-testid=\"" + std::string(id) + "\">(?:<[^>]*>)*([^<]*)<");
    std::smatch m;
    // "<missing>" makes a failed lookup show up plainly in the assertion message instead of
    // matching an expected empty string.
    return std::regex_search(h, m, re) ? m[1].str() : std::string("<missing>");
}

// The page over the real backend on loopback, with trade times shown in UTC.
struct Fixture : zv::testing::PageContext {
    // Builds a View for the /options route, installs the page and starts it before returning, so
    // each test begins with a page that is already running.
    std::shared_ptr<View> open() {
        RouteMatch m;
        m.path = "/options";
        m.pattern = "/options";
        auto view = std::make_shared<View>(ctx(), "v1", "0123456789abcdef", m);
        // The offset function maps any wall time to zero minutes, which pins the rendered trade
        // times to UTC.
        view->set_page(make_options_page_in(m, [](base::WallTime) { return std::chrono::minutes(0); }));
        view->page()->start(*view);
        return view;
    }
    // Renders the page again on every call, so each call reflects the latest state.
    std::string html(View& v) { return v.page()->render(v).str(); }
    void act(View& v, std::string_view name, Form form = {}) { v.page()->on_action(v, name, form); }
    // Returns null for a key that was never requested, which lets tests assert that a fetch did
    // not happen.
    const QueryState* query(const QueryKey& key) { return ctx().data.queries().find(key); }
};

}  // namespace

TEST(OptionsPage, FrameTabsAndGeneratedSetsInTheQueryCache) {
    Fixture f;
    auto view = f.open();
    const std::string page = f.html(*view);
    EXPECT_TRUE(contains(page, "Options Intelligence"));
    EXPECT_TRUE(contains(page, "Real-time options flow, chain analysis, and trading tools"));
    EXPECT_TRUE(contains(page, ">Static Data Mode<"));
    for (auto label : {"Options Flow", "Options Chain", "Trading Tools"}) EXPECT_TRUE(contains(page, label)) << label;
    EXPECT_TRUE(contains(page, "data-testid=\"options-flow-tab\""));
    EXPECT_TRUE(contains(page, "SPY Options Volume Flow"));
    // The count label and the number of rows drawn must agree: 50 each.
    EXPECT_EQ(figure(page, "options-uoa-count"), "50 trades");
    EXPECT_EQ(count(page, "data-testid=\"options-uoa-row\""), 50u);

    // Every set lives in the cache under its key; SPY's ATM strike is 350.
    for (const QueryKey& key : std::vector<QueryKey>{{"options-flow", "SPY", "QQQ"},
                                                     {"options-metrics", "SPY"},
                                                     {"options-volume-flow", "SPY"},
                                                     {"expirations", "SPY"},
                                                     {"max-pain", "SPY", "2026-01-17"},
                                                     {"options-chain", "SPY", "2026-01-17"}}) {
        // Each key must exist before its status is read.
        const QueryState* s = f.query(key);
        ASSERT_TRUE(s) << key[0];
        EXPECT_EQ(s->status, QueryStatus::success) << key[0];
    }
    // The cached data is JSON; atmStrike is the strike the chain tests centre on.
    EXPECT_EQ(f.query({"options-metrics", "SPY"})->data.at("atmStrike").to_number<double>(), 350);

    // The unusual activity is drawn again every 60 s while its tab is shown, not otherwise.
    const auto drawn_at = [&] { return f.query({"options-flow", "SPY", "QQQ"})->data_updated_at; };
    const auto first = drawn_at();
    // The virtual clock drives the 60 s refresh, so its update time must strictly advance.
    f.clock.advance(60s);
    const auto second = drawn_at();
    EXPECT_GT(second, first);
    // Showing the chain tab draws its set again: it is older than its 30 s.
    const auto chain_drawn_at = f.query({"options-chain", "SPY", "2026-01-17"})->data_updated_at;
    f.act(*view, options_actions::tab, {{"tab", "chain"}});
    EXPECT_TRUE(contains(f.html(*view), "data-testid=\"options-chain-tab\""));
    EXPECT_GT(f.query({"options-chain", "SPY", "2026-01-17"})->data_updated_at, chain_drawn_at);
    // With the chain tab shown, 180 s pass with no new draw of the flow set.
    f.clock.advance(180s);
    EXPECT_EQ(drawn_at(), second);
    view->teardown();
}

// The steps run in order on one view, so each step sees the range and expiration the previous one
// left.
TEST(OptionsPage, ChainExpirationAndRange) {
    Fixture f;
    auto view = f.open();
    f.act(*view, options_actions::tab, {{"tab", "chain"}});
    struct Step {
        const char* name;
        std::string_view action;
        Form form;
        std::string first, last;
        std::size_t rows;
    };
    // Around ATM 350 with 5-wide strikes, ±10% spans 315 to 385, which is 15 rows. ±5% spans 332.5
    // to 367.5, which clips to 335 to 365, or 7 rows. ±30% would reach 245 to 455, but the chain
    // only runs from 275 to 425, so all 31 rows show.
    const Step steps[] = {
        {"default ±10%", {}, {}, "315", "385", 15},
        {"±5%", options_actions::range, {{"range", "5"}}, "335", "365", 7},
        {"±30%: the whole chain", options_actions::range, {{"range", "30"}}, "275", "425", 31},
        {"a range off the slider's steps is ignored", options_actions::range, {{"range", "7"}}, "275", "425", 31},
        {"another expiration keeps the range", options_actions::expiration, {{"expiration", "2026-03-21"}}, "275", "425", 31},
        {"an expiration not in the list is ignored", options_actions::expiration, {{"expiration", "2031-01-01"}}, "275", "425", 31},
    };
    for (const Step& s : steps) {
        if (!s.action.empty()) f.act(*view, s.action, s.form);
        const std::string page = f.html(*view);
        const auto strikes = chain_strikes(page);
        ASSERT_EQ(strikes.size(), s.rows) << s.name;
        EXPECT_EQ(strikes.front(), s.first) << s.name;
        EXPECT_EQ(strikes.back(), s.last) << s.name;
        // Exactly one row is marked ATM in every state, and the 350 row is always within range.
        EXPECT_EQ(count(page, "options-row--atm"), 1u) << s.name;
        EXPECT_TRUE(contains(page, "data-strike=\"350\"")) << s.name;
    }
    // Choosing a listed expiration puts its chain in the cache; the unlisted one was never
    // requested.
    EXPECT_TRUE(f.query({"options-chain", "SPY", "2026-03-21"}));
    EXPECT_FALSE(f.query({"options-chain", "SPY", "2031-01-01"}));
    EXPECT_TRUE(contains(f.html(*view), "<option value=\"2026-03-21\" selected>Mar 21, 26</option>"));
    // Another symbol: its own chain for the same expiration and range (QQQ's ATM strike is 345).
    f.act(*view, options_actions::ticker_select, {{"symbol", "QQQ"}});
    const auto strikes = chain_strikes(f.html(*view));
    // The ±30% range carries over to QQQ, so all 31 rows show, starting at 345 - 75 = 270.
    ASSERT_EQ(strikes.size(), 31u);
    EXPECT_EQ(strikes.front(), "270");
    EXPECT_TRUE(f.query({"options-chain", "QQQ", "2026-03-21"}));
    view->teardown();
}

// Each case gets its own Fixture, so the bar starts as SPY (active) and QQQ every time.
TEST(OptionsPage, TickerBar) {
    struct Case {
        const char* name;
        std::string_view action;
        Form form;
        std::vector<std::string> bar;  // "*" marks the active symbol
        bool error_toast = false;
    };
    // Typed text is trimmed and upper-cased before the check: "spy " matches the existing SPY and
    // adds nothing, " nvda" is appended as NVDA and made active, and "<b>x" is refused with a
    // toast. Selecting AMD, which is not in the bar, changes nothing.
    const Case cases[] = {
        {"spy in lower case with a trailing blank adds nothing", options_actions::add, {{"text", "spy "}}, {"*SPY", "QQQ"}},
        {"blank text adds nothing", options_actions::add, {{"text", "  "}}, {"*SPY", "QQQ"}},
        {"typed text that is no symbol is refused", options_actions::add, {{"text", "<b>x"}}, {"*SPY", "QQQ"}, true},
        {"a new symbol is appended and active", options_actions::add, {{"text", " nvda"}}, {"SPY", "QQQ", "*NVDA"}},
        {"selecting a card", options_actions::ticker_select, {{"symbol", "QQQ"}}, {"SPY", "*QQQ"}},
        {"selecting a symbol not in the bar", options_actions::ticker_select, {{"symbol", "AMD"}}, {"*SPY", "QQQ"}},
        {"removing the active one selects the first", options_actions::ticker_remove, {{"symbol", "SPY"}}, {"*QQQ"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        auto view = f.open();
        // Only the removal case selects SPY first, so the removal is made on the active card.
        if (std::string_view(c.name).starts_with("removing")) f.act(*view, options_actions::ticker_select, {{"symbol", "SPY"}});
        (void)f.html(*view);  // the page as shown: later pushes of the same HTML are not sent
        // The error toast is detected as events queued after this count.
        const auto events_before = view->pending_events();
        f.act(*view, c.action, c.form);
        const std::string page = f.html(*view);
        std::vector<std::string> bar;
        // The character class covers the symbol characters the bar may show; a card whose symbol
        // falls outside it would be skipped.
        static const std::regex card(R"re(data-testid="options-ticker-([A-Z0-9.^=/:_-]+)")re");
        for (auto it = std::sregex_iterator(page.begin(), page.end(), card); it != std::sregex_iterator(); ++it) {
            const std::string symbol = (*it)[1];
            // A card counts as active only when the active class comes directly before its test id
            // in the same tag.
            const bool active = contains(page, "options-ticker options-ticker--active\" data-testid=\"options-ticker-" + symbol + "\"");
            bar.push_back((active ? "*" : "") + symbol);
        }
        EXPECT_EQ(bar, c.bar) << c.name;
        if (c.error_toast) {
            EXPECT_GT(view->pending_events(), events_before) << c.name;
        }
        view->teardown();
    }
}

TEST(OptionsPage, LastTickerStaysAndSparklinesAreDrawnOnce) {
    Fixture f;
    auto view = f.open();
    // Slices the HTML from the ticker container up to the add-ticker control, so only the bar is
    // compared.
    const auto bar = [&] {
        const std::string page = f.html(*view);
        const auto from = page.find("data-testid=\"options-tickers\"");
        return page.substr(from, page.find("options-add-ticker", from) - from);
    };
    const std::string once = bar();
    EXPECT_EQ(bar(), once) << "redrawing the bar keeps each card's sparkline";
    f.act(*view, options_actions::ticker_remove, {{"symbol", "QQQ"}});
    // With QQQ gone, SPY is the last card and this removal has no effect.
    f.act(*view, options_actions::ticker_remove, {{"symbol", "SPY"}});
    const std::string left = bar();
    EXPECT_TRUE(contains(left, "options-ticker-SPY"));
    EXPECT_FALSE(contains(left, "Remove SPY")) << "no remove cross on the last card";
    view->teardown();
}

TEST(OptionsPage, AddDialogSuggestsPopularSymbolsAsText) {
    Fixture f;
    auto view = f.open();
    f.act(*view, options_actions::add_open);
    EXPECT_TRUE(contains(f.html(*view), "placeholder=\"Search ticker symbol...\""));
    // With no text and no symbols to exclude, all 8 popular suggestions are offered.
    EXPECT_EQ(popular_suggestions("", {}).size(), 8u);
    f.act(*view, options_actions::add_type, {{"text", "a"}});
    std::string page = f.html(*view);
    // AAPL, TSLA, NVDA, AMD, AMZN, META contain "A"; GOOGL and MSFT don't.
    for (auto s : {"AAPL", "TSLA", "NVDA", "AMD", "AMZN", "META"})
        EXPECT_TRUE(contains(page, std::string("options-popular-") + s)) << s;
    EXPECT_EQ(count(page, "options-popular-"), 6u);
    // The typed text is upper-cased and HTML-escaped in the Add button's label.
    EXPECT_TRUE(contains(page, "Add &quot;A&quot;"));
    f.act(*view, options_actions::add_type, {{"text", "<img src=x>"}});
    page = f.html(*view);
    EXPECT_TRUE(contains(page, "Add &quot;&lt;IMG SRC=X&gt;&quot;"));
    // The injected tag never appears as markup, only as escaped text.
    EXPECT_FALSE(contains(page, "<IMG"));
    f.act(*view, options_actions::add, {{"text", "amd"}});
    page = f.html(*view);
    // Adding a symbol closes the dialog and puts the new card in the bar.
    EXPECT_FALSE(contains(page, "options-add-dialog"));
    EXPECT_TRUE(contains(page, "options-ticker-AMD"));
    view->teardown();
}

TEST(OptionsPage, StrategyBuilderOnTradingTools) {
    Fixture f;
    auto view = f.open();
    f.act(*view, options_actions::tab, {{"tab", "tools"}});
    std::string page = f.html(*view);
    // The spot is SPY's bar price; the first leg buys a call at 478.32 x 1.02 = 487.89 -> 488.
    EXPECT_EQ(figure(page, "options-builder-spot"), "$478.32");
    EXPECT_TRUE(contains(page, "CALL @ $488 for $3.5"));
    // A net premium of -350 is the 3.50 paid for the first leg x 100.
    EXPECT_EQ(figure(page, "options-net-premium-value"), "-350");

    f.act(*view, options_actions::preset, {{"preset", "iron-condor"}});
    page = f.html(*view);
    EXPECT_EQ(count(page, "data-testid=\"options-leg\""), 4u);
    EXPECT_EQ(figure(page, "options-max-profit-value"), "$250");
    // Worked risk/reward: the 250 credit against a 2150 maximum loss is 250 / 2150 ≈ 0.116, shown
    // as 0.12:1.
    EXPECT_EQ(figure(page, "options-max-loss-value"), "$-2,150");
    EXPECT_EQ(figure(page, "options-net-premium-value"), "+250");
    EXPECT_EQ(figure(page, "options-risk-reward-value"), "0.12:1");
    // Four legs is the cap, which is why the add below changes nothing.
    EXPECT_TRUE(contains(page, "Option Legs (4/4)"));

    // A fifth leg can't be added.
    f.act(*view, options_actions::leg_add);
    EXPECT_EQ(count(f.html(*view), "data-testid=\"options-leg\""), 4u);

    // Typed fields: letters in a strike read 0, a quantity of 0 reads 1.
    const std::regex leg_id(R"re(data-leg="([0-9a-z]{9})")re");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, leg_id));
    const std::string first = m[1];
    // The first leg on the condor page is the short put. Its strike "abc" reads 0 and its quantity
    // "0" reads 1, while its 2.00 premium is left untouched.
    f.act(*view, options_actions::leg_edit, {{"id", first}, {"strike", "abc"}, {"quantity", "0"}});
    page = f.html(*view);
    EXPECT_TRUE(contains(page, "PUT @ $0 for $2"));

    // Deleting down to one leg; the last one stays.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(std::regex_search(page, m, leg_id));
        f.act(*view, options_actions::leg_remove, {{"id", m[1].str()}});
        page = f.html(*view);
    }
    EXPECT_EQ(count(page, "data-testid=\"options-leg\""), 1u);
    EXPECT_TRUE(contains(page, "Option Legs (1/4)"));
    view->teardown();
}

TEST(OptionsRender, UnusualActivityOrderTimeAndVolumeOverOpenInterest) {
    using app::options::FlowTrade;
    // A trade is bullish when its size exceeds its open interest, and only "b" is a sweep.
    const auto trade = [](std::string id, double premium, std::int64_t size, std::int64_t oi) {
        return FlowTrade{.id = id, .ticker = "SPY", .expiration = "2026-01-24", .strike = 350, .type = "call",
                         .side = "ask", .size = size, .open_interest = oi, .premium = premium,
                         .sentiment = size > oi ? "bullish" : "neutral", .is_sweep = id == "b",
                         .timestamp = "2026-01-05T14:45:00.000Z"};
    };
    // Premiums: "b" 2.3M, "a" and "c" tie at 1,500, and "d" is 950. Only "b" has size above its
    // open interest.
    const std::vector<FlowTrade> trades{trade("a", 1'500, 100, 500), trade("b", 2'300'000, 2'300, 1'000),
                                        trade("c", 1'500, 200, 500), trade("d", 950, 100, 500)};
    // New York in winter: five hours behind UTC.
    const std::string h = render_unusual_activity(&trades, [](base::WallTime) { return std::chrono::minutes(-300); }).str();
    // Largest premium first; "a" and "c" tie and keep their order.
    const auto at = [&](std::string_view premium) { return h.find(std::string(">") + std::string(premium) + "<"); };
    EXPECT_LT(at("$2.30M"), at("$1.5K"));
    // The tied premiums are told apart by their size/open-interest labels: "a" (100/500) before
    // "c" (200/500).
    EXPECT_LT(h.find("100/500"), h.find("200/500"));
    EXPECT_LT(at("$1.5K"), at("$950"));
    // 14:45 UTC minus 300 minutes is 09:45 AM.
    EXPECT_TRUE(contains(h, "09:45 AM"));
    EXPECT_TRUE(contains(h, "Jan 24"));
    EXPECT_TRUE(contains(h, "2,300/1,000"));
    // 2,300 / 1,000 gives the 2.3x ratio.
    EXPECT_TRUE(contains(h, "(2.3x)"));
    EXPECT_TRUE(contains(h, ">SWEEP<"));
    EXPECT_EQ(count(h, "options-row--unusual"), 1u);
    EXPECT_EQ(figure(h, "options-uoa-count"), "4 trades");
}

TEST(OptionsRender, NumberFormats) {
    struct Case {
        double v;
        const char* volume;
        const char* a;
        const char* b;
    };
    // volume_text rounds thousands to whole k (1,500 gives 2k). money_a keeps two decimals in
    // millions and has no billions tier (3.2e9 gives $3200.00M). money_b switches to B there. For
    // -5e6 only money_b abbreviates.
    const Case cases[] = {
        {950, "950", "$950", "$950"},
        {1'500, "2k", "$1.5K", "$2K"},
        {2'345'678, "2.3M", "$2.35M", "$2.3M"},
        {3.2e9, "3200.0M", "$3200.00M", "$3.20B"},
        {-5e6, "-5000000", "$-5000000", "$-5.0M"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(volume_text(c.v), c.volume) << c.v;
        EXPECT_EQ(money_a(c.v), c.a) << c.v;
        EXPECT_EQ(money_b(c.v), c.b) << c.v;
    }
}

TEST(OptionsRender, MaxPainLineFollowsTheAtmStrikeWithinHalfAStep) {
    std::vector<app::options::MaxPainRow> rows;
    // Strikes 340 to 360 in steps of 5; pain is 1M at 345 and 355 and 5M elsewhere.
    for (int i = 0; i < 5; ++i) rows.push_back({.strike = 340.0 + 5 * i, .total_pain = i == 3 ? 1e6 : (i == 1 ? 1e6 : 5e6)});
    // Only the ATM strike is set in these metrics.
    app::options::OptionsMetrics metrics{.atm_strike = 352.4};
    const std::string h = render_metric_cards({.metrics = &metrics, .max_pain = &rows}).str();
    // The line sits on 350 (352.4 is within 2.5 of it); the tie at 1M goes to the lower strike 345.
    EXPECT_TRUE(contains(h, "&quot;xAxis&quot;:&quot;350&quot;"));
    EXPECT_EQ(figure(h, "options-max-pain"), "$345");
    // Without metrics: no ATM line, and the ratio reads 1 ("Neutral").
    const std::string none = render_metric_cards({.max_pain = &rows}).str();
    EXPECT_FALSE(contains(none, "markLine"));
    EXPECT_EQ(figure(none, "options-pc-ratio"), "1.00");
    EXPECT_EQ(figure(none, "options-pc-label"), "Neutral");
    EXPECT_FALSE(contains(none, "Expected Move"));
}

TEST(OptionsRender, ChainWithoutMetricsShowsEveryRowAndNoAtm) {
    // A fixed seed makes the generated chain the same on every run.
    base::SeededRandom random(19);
    const auto rows = app::options::generate_chain("SPY", random);
    const ActionUrl url = [](std::string_view a) { return "/_view/v/action/" + std::string(a); };
    // Without metrics there is no ATM to centre on, so all 31 rows show and none is marked.
    const std::string h = render_chain({.rows = &rows, .expirations = app::options::expirations(), .expiration = "2026-01-17"}, url).str();
    EXPECT_EQ(chain_strikes(h).size(), 31u);
    EXPECT_FALSE(contains(h, "options-row--atm"));
    EXPECT_FALSE(contains(h, "IV Rank"));
    EXPECT_TRUE(contains(h, "<option value=\"2026-01-17\" selected>Jan 17, 26</option>"));
    // Loading: ten placeholder rows.
    const std::string loading = render_chain({}, url).str();
    EXPECT_EQ(count(loading, "skeleton--text"), 10u);
    // With no expiration chosen, the select shows its placeholder as the selected option.
    EXPECT_TRUE(contains(loading, "<option value=\"\" selected>Expiration</option>"));
}

TEST(OptionsRender, BuilderRefusesASpotPriceOfZero) {
    base::SeededRandom random(23);
    const StrategyBuilder builder(150, random);
    const ActionUrl url = [](std::string_view a) { return "/_view/v/action/" + std::string(a); };
    // A zero spot renders an error block in place of the payoff chart.
    const std::string refused = render_strategy_builder({.symbol = "SPY", .spot = 0, .builder = &builder}, url).str();
    EXPECT_TRUE(contains(refused, "options-builder-error"));
    EXPECT_FALSE(contains(refused, "options-payoff-chart"));
    // At spot 150 the default leg gives the same figures as the strategy test: a 156.50
    // break-even, 3,850 maximum profit, -350 maximum loss and 11.00:1.
    const std::string shown = render_strategy_builder({.symbol = "SPY", .spot = 150, .builder = &builder}, url).str();
    EXPECT_EQ(figure(shown, "options-break-even-value"), "$156.50");
    EXPECT_EQ(figure(shown, "options-max-profit-value"), "$3,850");
    EXPECT_EQ(figure(shown, "options-max-loss-value"), "$-350");
    EXPECT_EQ(figure(shown, "options-risk-reward-value"), "11.00:1");
    EXPECT_TRUE(contains(shown, "Current: $150"));
    EXPECT_TRUE(contains(shown, "BE: $156.50"));

    // A free leg struck above the whole grid: flat zero, no break-even, risk/reward infinite.
    StrategyBuilder flat(150, random);
    // Editing goes through the same string fields a form would send, so "1000" and "0" are read as
    // typed values.
    flat.edit_leg(flat.legs()[0].id, {{"strike", "1000"}, {"premium", "0"}});
    const std::string zero = render_strategy_builder({.symbol = "SPY", .spot = 150, .builder = &flat}, url).str();
    EXPECT_EQ(figure(zero, "options-break-even-value"), "N/A");
    // An undefined risk/reward renders as the infinity sign.
    EXPECT_EQ(figure(zero, "options-risk-reward-value"), "\u221e");
    EXPECT_EQ(figure(zero, "options-net-premium-value"), "+0");
}
