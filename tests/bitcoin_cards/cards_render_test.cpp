// The cycle and treasuries cards rendered from fixed models: what a reader finds on them.
#include "pages/crypto/bitcoin_cards.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace zv;
using namespace std::chrono;
namespace ac = zv::analytics::crypto;
namespace pc = zv::pages::crypto;

namespace {

// Substring test. Rendered text is escaped, so expected strings are written escaped too.
bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }
// Counts non-overlapping matches, resuming after the whole needle.
std::size_t count(std::string_view hay, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) ++n;
    return n;
}

// Builds a day-precision date from a civil year, month and day.
ac::Date ymd(int y, unsigned m, unsigned d) { return ac::Date{year{y} / month{m} / day{d}}; }

}  // namespace

TEST(BitcoinCards, CycleCardShowsStatusPredictionsAndDurations) {
    // Sixty weekly rows, enough to fill a 50-week mean, all closing at 100.
    std::vector<ac::WeeklyRow> rows;
    ac::Date d = ymd(2023, 1, 1);
    for (int i = 0; i < 60; ++i, d += days{7})
        rows.push_back({.date = d, .timestamp = duration_cast<milliseconds>(d.time_since_epoch()).count(), .close = 100});
    rows.back().close = 102;  // above its 50-week mean of about 100
    // A cache source renders Cached, demo renders the Demo data badge, and today is set 800 days
    // after the date the card counts from.
    pc::CycleCardModel m{.loading = false,
                         .rows = ac::enrich_weekly(rows),
                         .source = app::CycleSource::cache,
                         .updated_ms = 1'765'000'000'000,
                         .demo = true,
                         .today = ymd(2022, 11, 21) + days{800}};
    const std::string h = pc::render_cycle(m).str();
    EXPECT_TRUE(has(h, "Bitcoin 4-Year Cycle &amp; Macro Structure"));
    EXPECT_TRUE(has(h, ">Weekly (Since 2013)<"));
    EXPECT_TRUE(has(h, ">Cached<"));
    EXPECT_TRUE(has(h, ">Demo data<"));
    EXPECT_TRUE(has(h, "Updated: "));
    // 800 days on: 75.1 % of the mean run, Distribution with Medium confidence, above the mean.
    EXPECT_TRUE(has(h, "data-testid=\"btc-cycle-phase\">Distribution<"));
    EXPECT_TRUE(has(h, "data-testid=\"btc-cycle-confidence\">Medium<"));
    EXPECT_TRUE(has(h, "data-testid=\"btc-cycle-trend\">Above 50W MA<"));
    EXPECT_TRUE(has(h, "data-testid=\"btc-cycle-progress\">75.1%<"));
    EXPECT_TRUE(has(h, "800 days from bottom"));
    EXPECT_TRUE(has(h, "data-testid=\"btc-days-since-bottom\">800 days<"));
    // 800 days divided by 7 is 114.3, shown as ~114 weeks.
    EXPECT_TRUE(has(h, "(~114 weeks since cycle bottom)"));
    // The predictions.
    EXPECT_TRUE(has(h, ">Oct 6, 2025<"));
    EXPECT_TRUE(has(h, "~534 days after halving"));
    EXPECT_TRUE(has(h, "1426 days from 2021 top"));
    EXPECT_TRUE(has(h, "1050 days from 2022 bottom"));
    EXPECT_TRUE(has(h, ">Oct 24, 2026<"));
    EXPECT_TRUE(has(h, "~383 days after top"));
    EXPECT_TRUE(has(h, "Current: 800 days from 2022 bottom"));
    // Four grids; the long ones in years too.
    EXPECT_EQ(count(h, "data-testid=\"btc-durations\""), 4u);
    EXPECT_TRUE(has(h, ">409 days<"));
    EXPECT_TRUE(has(h, "~58 weeks<"));
    EXPECT_TRUE(has(h, "~211 weeks / ~4.0 years"));
    EXPECT_TRUE(has(h, "Historical Context:"));
    // The chart: a log price axis over the events' span, with the predicted lines.
    EXPECT_TRUE(has(h, "&quot;type&quot;:&quot;log&quot;"));
    EXPECT_TRUE(has(h, "Predicted Bottom ~Oct 2026"));
    EXPECT_TRUE(has(h, "Halving 2024"));

    // A default model renders the loading skeleton. Loading finished with no rows renders the
    // empty state instead.
    EXPECT_TRUE(has(pc::render_cycle({}).str(), "btc-cycle-loading"));
    EXPECT_TRUE(has(pc::render_cycle({.loading = false}).str(), "btc-cycle-empty"));
}

TEST(BitcoinCards, TreasuriesTableFiltersAndSaysWhenEmpty) {
    pc::TreasuriesModel m;
    m.state.loading = false;
    // Three rows: a name containing markup, positive, negative and missing 30-day activity, and
    // one row without a ticker.
    m.state.rows = {
        {.rank = 1, .flag = "🇺🇸", .entity_name = "Strategy <Inc>", .ticker = "MSTR", .entity_type = "Company",
         .activity_30d = "+1,200", .total_btc = 500000.4, .current_value = 45e9, .percent_of_supply = 2.381},
        {.rank = 2, .entity_name = "Kingdom Reserve", .entity_type = "Government", .activity_30d = "-50",
         .total_btc = 200000, .current_value = 18e9, .percent_of_supply = 0.952},
        {.rank = 3, .entity_name = "Miner Co", .ticker = "MINE", .entity_type = "Company", .total_btc = 10000,
         .current_value = 0.9e9, .percent_of_supply = 0.048},
    };
    m.demo = true;
    std::string h = pc::render_treasuries(m).str();
    EXPECT_TRUE(has(h, "Top 100 Bitcoin Treasuries"));
    EXPECT_TRUE(has(h, ">Demo data<"));
    // 500000.4 + 200000 + 10000 = 710000.4, shown rounded with thousands separators.
    EXPECT_TRUE(has(h, "data-testid=\"btc-treasuries-total-btc\">710,000<"));
    // 45e9 + 18e9 + 0.9e9 = 63.9e9, shown as $63.9B. Row values, unlike the total, are written out
    // in full.
    EXPECT_TRUE(has(h, "data-testid=\"btc-treasuries-total-value\">$63.9B<"));
    EXPECT_EQ(count(h, "data-testid=\"btc-treasury-row\""), 3u);
    EXPECT_TRUE(has(h, "Strategy &lt;Inc&gt;"));
    // Activity is coloured by its sign, and a missing value renders as a muted dash.
    EXPECT_TRUE(has(h, "<span class=\"tone--green\">+1,200</span>"));
    EXPECT_TRUE(has(h, "<span class=\"tone--red\">-50</span>"));
    EXPECT_TRUE(has(h, "<span class=\"muted\">-</span>"));
    EXPECT_TRUE(has(h, ">$45,000,000,000<"));
    EXPECT_TRUE(has(h, ">2.381%<"));
    EXPECT_TRUE(has(h, "badge badge--blue\">Government<"));
    // Two filter inputs, one for entity and one for type.
    EXPECT_EQ(count(h, "placeholder=\"Filter...\""), 2u);

    struct Case {
        const char* entity;
        const char* type;
        std::size_t rows;
    };
    // Matching ignores case and uses substrings. "mstr" hits a ticker, "KINGDOM" a name, and
    // "comp" both companies. "co" matches only Miner Co's name and type.
    for (const Case& c : {Case{"mstr", "", 1}, Case{"KINGDOM", "", 1}, Case{"", "comp", 2}, Case{"co", "company", 1},
                          Case{"zzz", "", 0}, Case{"", "", 3}}) {
        SCOPED_TRACE(std::string(c.entity) + "/" + c.type);
        // The filter function and the rendered table must agree on every case.
        EXPECT_EQ(pc::filter_treasuries(m.state.rows, c.entity, c.type).size(), c.rows);
        m.entity_filter = c.entity;
        m.type_filter = c.type;
        h = pc::render_treasuries(m).str();
        EXPECT_EQ(count(h, "data-testid=\"btc-treasury-row\""), c.rows);
        // The filters keep what was typed.
        EXPECT_TRUE(has(h, std::string("value=\"") + c.entity + "\""));
    }

    m.state.rows.clear();
    h = pc::render_treasuries(m).str();
    EXPECT_TRUE(has(h, "No treasury data available"));
    // Quotes in the empty-state hint are escaped as &quot;.
    EXPECT_TRUE(has(h, "Use &quot;Refresh All Data&quot; in the header to load data"));
}
