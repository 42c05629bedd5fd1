// The indexes and news pages' figures: breadth, VIX, movers, charts, sectors, correlations,
// news sorting, sentiment, impact, chips and ages.
#include "analytics/markets/index_figures.hpp"
#include "analytics/markets/news_figures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace zv::analytics::markets;

namespace {

// Builds a quote with the name copied from the symbol; every field not set here keeps IndexQuote's
// default.
IndexQuote quote(std::string symbol, double change_percent, double price = 100) {
    IndexQuote q;
    q.symbol = std::move(symbol);
    q.name = q.symbol;
    q.price = price;
    q.change_percent = change_percent;
    return q;
}

std::vector<std::string> symbols(const std::vector<IndexQuote>& list) {
    std::vector<std::string> out;
    for (const auto& q : list) out.push_back(q.symbol);
    return out;
}

}  // namespace

TEST(IndexFigures, BreadthSharesRatioAndLabel) {
    struct Case {
        std::optional<double> adv, dec, unch;
        double up, flat, down, ratio;
        const char* label;
        Tone tone;
    };
    // Shares are percentages of all three counts, and the ratio is advancers over decliners: 1500,
    // 1000 and 500 make 3000, so the shares are 50 / 16.7 / 33.3 and the ratio is 1.5. Across
    // these cases the label steps down through the ratios 1.6, 1.5, 1.0, 0.7 and 0.6.
    const Case cases[] = {
        // 1.50 is not above 1.5: "Bullish".
        {1500, 1000, 500, 50.0, 16.7, 33.3, 1.5, "Bullish", Tone::green},
        {1600, 1000, 0, 61.5, 0.0, 38.5, 1.6, "Strong Bullish", Tone::green},
        {1000, 1000, 0, 50.0, 0.0, 50.0, 1.0, "Neutral", Tone::grey},
        {700, 1000, 0, 41.2, 0.0, 58.8, 0.7, "Bearish", Tone::red},
        {600, 1000, 0, 37.5, 0.0, 62.5, 0.6, "Strong Bearish", Tone::red},
        // A missing decliner count is 1 in the ratio and 0 in the shares.
        {3, std::nullopt, 1, 75.0, 25.0, 0.0, 3.0, "Strong Bullish", Tone::green},
        // Nothing at all: 50 / 0 / 50.
        {0, 0, 0, 50.0, 0.0, 50.0, 0.0, "Strong Bearish", Tone::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const BreadthShares b = breadth_shares(c.adv, c.dec, c.unch);
        EXPECT_NEAR(b.advancing, c.up, 0.05);
        EXPECT_NEAR(b.unchanged, c.flat, 0.05);
        EXPECT_NEAR(b.declining, c.down, 0.05);
        EXPECT_DOUBLE_EQ(b.ratio, c.ratio);
        EXPECT_EQ(b.label, c.label);
        EXPECT_EQ(b.tone, c.tone);
    }
}

TEST(IndexFigures, VixZonesAndNeedle) {
    struct Case {
        std::optional<double> v;
        const char* zone;
        double degrees;
    };
    // The needle is value / 80 × 180 degrees, clamped to 0 and 180: 30 gives 67.5, 95 pins to 180
    // and -3 to 0. In these cases the zones change at 12, 20 and 30.
    const Case cases[] = {
        {11.99, "Low Fear", 11.99 / 80 * 180},
        {12, "Normal", 27},
        {19.9, "Normal", 19.9 / 80 * 180},
        {20, "Elevated", 45},
        {30, "High Fear", 67.5},
        {95, "High Fear", 180},  // the right end
        {-3, "Low Fear", 0},
        {std::nullopt, "Normal", 33.75},  // 15 stands in
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v.value_or(-1));
        // vix_zone takes a plain number, so the missing case passes vix_when_absent, while
        // vix_needle_degrees takes the optional itself.
        EXPECT_EQ(vix_zone(c.v.value_or(vix_when_absent)).name, c.zone);
        EXPECT_NEAR(vix_needle_degrees(c.v), c.degrees, 1e-9);
    }
    EXPECT_EQ(vix_zone(95).description, "Extreme fear - potential opportunity");
}

TEST(IndexFigures, APriceUpdateMatchesWithOrWithoutCaretAndReranks) {
    std::vector<IndexQuote> list;
    for (auto [s, c] : std::vector<std::pair<std::string, double>>{
             {"QQQ", 1.0}, {"SPY", 0.5}, {"^VIX", -2.0}, {"DIA", 0.2}, {"IWM", -0.4}, {"EWJ", 0.1}})
        list.push_back(quote(s, c));
    // "spy" patches SPY and moves it to the top.
    ASSERT_TRUE(apply_tick(list, {.symbol = "spy", .price = 690, .change = 9, .change_percent = 1.3, .high = 691}, 77));
    // apply_tick matched "spy" to "SPY" regardless of case. The row keeps the fields absent from
    // the tick and takes 77 as its timestamp.
    const IndexQuote* spy = selected_index(list, "SPY");
    EXPECT_EQ(spy->price, 690);
    EXPECT_EQ(spy->day_high, 691);
    EXPECT_EQ(spy->day_low, 0);  // not given: kept
    EXPECT_EQ(spy->timestamp, 77);
    // After the tick, the changes are SPY 1.3, QQQ 1.0, DIA 0.2, EWJ 0.1, IWM -0.4 and ^VIX -2.0.
    // The top movers are the five highest, largest first, and the laggards the five lowest,
    // smallest first, so ^VIX is left out of the movers and SPY out of the laggards.
    auto ranked = rank_indices(list);
    EXPECT_EQ(symbols(ranked.top_movers), (std::vector<std::string>{"SPY", "QQQ", "DIA", "EWJ", "IWM"}));
    EXPECT_EQ(symbols(ranked.laggards), (std::vector<std::string>{"^VIX", "IWM", "EWJ", "DIA", "QQQ"}));
    // "^VIX" and "VIX" are the same index, in any case.
    EXPECT_TRUE(apply_tick(ranked.indices, {.symbol = "VIX", .price = 18, .change_percent = 4}, 78));
    ASSERT_NE(find_vix(ranked.indices), nullptr);
    EXPECT_EQ(find_vix(ranked.indices)->price, 18);
    EXPECT_TRUE(same_symbol("^vix", "VIX"));
    EXPECT_FALSE(apply_tick(ranked.indices, {.symbol = "N225", .price = 1}, 79));
    // An unknown selection falls back to the first index.
    EXPECT_EQ(selected_index(ranked.indices, "XYZ")->symbol, ranked.indices.front().symbol);
}

TEST(IndexFigures, ARandomSparklineIsKeptUntilThePriceChanges) {
    SparklineMemo memo;
    double next = 0;
    // A deterministic uniform source: each call adds 0.37 and wraps into [0, 1), giving 0.37,
    // 0.74, 0.11 and so on.
    const auto uniform = [&] { return next = std::fmod(next + 0.37, 1.0); };
    IndexQuote q = quote("^N225", 0.2, 40'000);
    const auto first = memo.points(q, uniform);
    ASSERT_EQ(first.size(), random_sparkline_points);
    // With no history, the points are random, each within 1% of the price.
    for (double p : first) EXPECT_NEAR(p, 40'000, 40'000 * 0.01 + 1e-9);
    EXPECT_EQ(memo.points(q, uniform), first);  // same price: the same line
    q.change_percent = 0.9;
    EXPECT_EQ(memo.points(q, uniform), first);  // only the price counts
    q.price = 40'100;
    EXPECT_NE(memo.points(q, uniform), first);  // a new price: a new line
    // With history: the newest 24 closes, oldest first.
    for (int i = 0; i < 30; ++i) q.history.push_back({.close = 100.0 - i});
    // History is read newest first. Closes from 100 down to 71 are pushed, the first 24 run from
    // 100 to 77, and reversed they run from 77 to 100.
    const auto drawn = memo.points(q, uniform);
    ASSERT_EQ(drawn.size(), sparkline_bars);
    EXPECT_EQ(drawn.front(), 77);
    EXPECT_EQ(drawn.back(), 100);
}

TEST(IndexFigures, WidgetChartsSayWhenTheyStandIn) {
    struct Case {
        const char* symbol;
        const char* widget;
        bool stands_in;
        const char* shown;
    };
    // Listed funds map to an exchange-prefixed widget symbol, matched in any case. ^VIX is charted
    // through UVXY and says so, ^GSPC maps to SP:SPX as itself, and ^N225 and ^DJI fall back to
    // SP:SPX shown as "S&P 500".
    const Case cases[] = {
        {"SPY", "AMEX:SPY", false, ""},       {"qqq", "NASDAQ:QQQ", false, ""},    {"DIA", "AMEX:DIA", false, ""},
        {"IWM", "AMEX:IWM", false, ""},       {"EWJ", "AMEX:EWJ", false, ""},      {"FEZ", "AMEX:FEZ", false, ""},
        {"UVXY", "AMEX:UVXY", false, ""},     {"^VIX", "AMEX:UVXY", true, "UVXY"}, {"^GSPC", "SP:SPX", false, ""},
        {"^N225", "SP:SPX", true, "S&P 500"}, {"^DJI", "SP:SPX", true, "S&P 500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        const WidgetChart w = widget_chart(c.symbol);
        EXPECT_EQ(w.symbol, c.widget);
        EXPECT_EQ(w.stands_in, c.stands_in);
        EXPECT_EQ(w.shown, c.shown);
    }
}

TEST(IndexFigures, CardTextsAndBands) {
    // These cases agree with keeping the first word, cut to six characters: "Consumer Cyclical"
    // gives "Consum" and "Real Estate" gives "Real".
    const std::pair<const char*, const char*> names[] = {{"Technology", "Techno"},        {"Energy", "Energy"},
                                                         {"Consumer Cyclical", "Consum"}, {"Real Estate", "Real"},
                                                         {"Utilities", "Utilit"},         {"Industry", "Indust"}};
    for (const auto& [in, out] : names) EXPECT_EQ(short_sector_name(in), out) << in;

    // Ages in milliseconds are floored to whole seconds under a minute, then to whole minutes:
    // 5,900 reads 5s and 125,000 reads 2m. A negative age reads 0s, and no age reads Never.
    EXPECT_EQ(update_age(std::nullopt), "Never");
    EXPECT_EQ(update_age(5'900), "5s ago");
    EXPECT_EQ(update_age(59'999), "59s ago");
    EXPECT_EQ(update_age(125'000), "2m ago");
    EXPECT_EQ(update_age(-2'000), "0s ago");

    // Each pair sits at a band edge: 0.7 and above is strong positive, 0.3 up to 0.7 positive,
    // -0.3 up to 0.3 neutral, -0.7 up to -0.3 negative, and below -0.7 strong negative.
    const std::pair<double, CorrelationBand> bands[] = {
        {0.7, CorrelationBand::strong_positive}, {0.69, CorrelationBand::positive},
        {0.3, CorrelationBand::positive},        {0.29, CorrelationBand::neutral},
        {-0.3, CorrelationBand::neutral},        {-0.31, CorrelationBand::negative},
        {-0.7, CorrelationBand::negative},       {-0.71, CorrelationBand::strong_negative}};
    for (const auto& [c, band] : bands) EXPECT_EQ(correlation_band(c), band) << c;
    EXPECT_TRUE(correlation_white_text(-0.5));
    EXPECT_FALSE(correlation_white_text(0.49));

    // Above 60 is green and exactly 60 is amber, so the boundary belongs to the lower tone; 40 is
    // red.
    EXPECT_EQ(alignment_tone(61), Tone::green);
    EXPECT_EQ(alignment_tone(60), Tone::amber);
    EXPECT_EQ(alignment_tone(40), Tone::red);
    const std::vector<std::string> statuses = {"neutral", "confirmed", "divergent"};
    // The divergent entry at index 2 is chosen over the confirmed one. With no divergent entry,
    // the confirmed index comes back, and an all-neutral list gives none.
    EXPECT_EQ(highlighted_confirmation(statuses), 2u);
    EXPECT_EQ(highlighted_confirmation(std::vector<std::string>{"neutral", "confirmed"}), 1u);
    EXPECT_EQ(highlighted_confirmation(std::vector<std::string>{"neutral"}), std::nullopt);

    EXPECT_EQ(advance_decline(1).reading, "Balanced");
    EXPECT_EQ(advance_decline(1.2).tone, Tone::green);
    EXPECT_EQ(advance_decline(0.8).reading, "More stocks falling");
    // A breadth score of 40 is teal and 39.9 is red, so 40 is the lowest teal value; 70 is green.
    EXPECT_EQ(breadth_score_tone(70), Tone::green);
    EXPECT_EQ(breadth_score_tone(40), Tone::teal);
    EXPECT_EQ(breadth_score_tone(39.9), Tone::red);
    EXPECT_EQ(participation_tone("Very Weak"), Tone::red);
    EXPECT_TRUE(event_listed("medium"));
    EXPECT_FALSE(event_listed("low"));
}

TEST(NewsFigures, KeywordsMatchAsPlainSubstrings) {
    struct Case {
        const char* title;
        const char* summary;
        NewsTab tab;
    };
    // The rule matches substrings, not words; these cases pin what that means.
    const Case cases[] = {
        {"Bitcoin rallies as inflation cools", "", NewsTab::crypto},  // crypto words win over macro words
        {"Fed holds rates", "", NewsTab::macro},
        {"Federal judge blocks merger", "", NewsTab::macro},               // "fed" inside "federal"
        {"FedEx beats on earnings", "", NewsTab::macro},                   // and inside "FedEx"
        {"Retailer fully staffed for holidays", "", NewsTab::macro},       // and inside "staffed"
        {"Customer feedback lifts shares", "", NewsTab::stocks},           // "feedback" has no "fed"
        {"Cryptography start-up raises funds", "", NewsTab::crypto},       // "crypto" inside "cryptography"
        {"Chipmaker wins order", "socioeconomic trends", NewsTab::macro},  // the summary counts too
        {"Apple unveils a phone", "", NewsTab::stocks},
        {"JOBS REPORT beats", "", NewsTab::macro},  // case does not matter
    };
    // Anything that matches neither the crypto words nor the macro words lands in stocks, as the
    // Apple and feedback cases show.
    for (const auto& c : cases) EXPECT_EQ(news_category(c.title, c.summary), c.tab) << c.title;
}

TEST(NewsFigures, TabsAndTrending) {
    std::vector<NewsText> rows = {
        {"Bitcoin jumps", "inflation fears fade", 0.6},  // 0: crypto + trending
        {"Widget maker slips", "", -0.5},                // 1: stocks + trending
        {"Widget maker steady", "", 0.3},                // 2: stocks only (0.3 is not above 0.3)
        {"Treasury yields climb", "", std::nullopt},     // 3: macro, no sentiment
        {"Big miss", "", -0.9},                          // 4: stocks + trending, the strongest
    };
    // sort_news returns row indexes for each tab. Trending takes the rows whose sentiment
    // magnitude is above 0.3, strongest first: 0.9, 0.6 and then -0.5 give 4, 0, 1. Row 3's
    // missing sentiment keeps it out.
    const NewsTabs tabs = sort_news(rows);
    EXPECT_EQ(tabs.crypto, (std::vector<std::size_t>{0}));
    EXPECT_EQ(tabs.stocks, (std::vector<std::size_t>{1, 2, 4}));
    EXPECT_EQ(tabs.macro, (std::vector<std::size_t>{3}));
    EXPECT_EQ(tabs.trending, (std::vector<std::size_t>{4, 0, 1}));

    // Limits: 15 a tab, 10 trending.
    std::vector<NewsText> many(20, NewsText{"Widget maker", "", 0.8});
    // Twenty identical stocks rows, all trending at 0.8, are cut to tab_limit and trending_limit.
    const NewsTabs cut = sort_news(many);
    EXPECT_EQ(cut.stocks.size(), tab_limit);
    EXPECT_EQ(cut.trending.size(), trending_limit);
}

TEST(NewsFigures, SentimentLabels) {
    EXPECT_EQ(sentiment_label(std::nullopt).tone, Tone::grey);
    EXPECT_EQ(sentiment_label(0.21).label, "Bullish");
    EXPECT_EQ(sentiment_label(0.2).tone, Tone::amber);
    EXPECT_EQ(sentiment_label(-0.21).label, "Bearish");
    // A tab's mean: 0.5 and -0.1 make 0.2, the amber "Neutral"; 0.5 and 0 make 0.25, "Bullish".
    const std::vector<std::optional<double>> amber = {0.5, -0.1, std::nullopt};
    const std::vector<std::optional<double>> bull = {0.5, 0.0};
    // The mean skips missing values rather than counting them as zero. A tab holding only missing
    // values, or nothing at all, is grey.
    EXPECT_EQ(tab_sentiment(amber).label, "Neutral");
    EXPECT_EQ(tab_sentiment(amber).tone, Tone::amber);
    EXPECT_EQ(tab_sentiment(bull).label, "Bullish");
    EXPECT_EQ(tab_sentiment(std::vector<std::optional<double>>{std::nullopt}).tone, Tone::grey);
    EXPECT_EQ(tab_sentiment({}).tone, Tone::grey);
}

TEST(NewsFigures, ImpactChipsCategoriesAndAges) {
    // In these cases, 3 and above is Critical, 2.5 is High, and 1.99 and NaN read as Notable.
    EXPECT_EQ(impact_label(impact_of(2.5)), "High");
    EXPECT_EQ(impact_label(impact_of(3)), "Critical");
    EXPECT_EQ(impact_label(impact_of(1.99)), "Notable");
    EXPECT_EQ(impact_label(impact_of(NAN)), "Notable");
    const std::vector<double> scores = {2.5, 3.2, 1.0, 2.0};
    // 3.2 is critical, while 2.5 and 2.0 are high, so a score of exactly 2 counts as high; the
    // total counts every score.
    const ImpactCounts counts = impact_counts(scores);
    EXPECT_EQ(counts.critical, 1);
    EXPECT_EQ(counts.high, 2);
    EXPECT_EQ(counts.total, 4);

    const std::vector<std::string> four = {"fed", "cpi", "rates", "yields"};
    const KeywordChips chips = keyword_chips(four);
    // Three keywords are shown and the rest are counted, so four keywords give one more.
    EXPECT_EQ(chips.shown, (std::vector<std::string>{"fed", "cpi", "rates"}));
    EXPECT_EQ(chips.more, 1u);

    const std::vector<std::string> categories = {"Geopolitical", "Monetary Policy", "Geopolitical"};
    // Categories come back paired with their counts, Geopolitical 2 and then Monetary Policy 1; an
    // unknown category's class is primary.
    EXPECT_EQ(category_counts(categories),
              (std::vector<std::pair<std::string, int>>{{"Geopolitical", 2}, {"Monetary Policy", 1}}));
    EXPECT_EQ(category_class("Monetary Policy"), "teal");
    EXPECT_EQ(category_class("Something Else"), "primary");

    // Ages in milliseconds read in whole minutes under an hour, then in hours, then in floored
    // days, so 49 hours reads 2d; a negative age reads just now.
    EXPECT_EQ(news_age(-60'000), "just now");  // published in the future (clock skew)
    EXPECT_EQ(news_age(0), "0m ago");
    EXPECT_EQ(news_age(59 * 60'000), "59m ago");
    EXPECT_EQ(news_age(60 * 60'000), "1h ago");
    EXPECT_EQ(news_age(49 * 3'600'000LL), "2d ago");
}
