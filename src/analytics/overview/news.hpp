// The News & Narrative panel's readings: the impact of a stock headline (a keyword of the
// list in its lower-cased title, and a sentiment stronger than 0.4), the macro headlines'
// categories and impact by score, the stock, ranked and macro lists, and the age text.
// Keywords match as fragments anywhere in the title ("sec" in "second", "sell" in
// "bestseller", "deal" in "dealer"); this is the rule, kept on purpose.
//
//   Impact i = stock_headline_impact("Acme beats estimates", 0.5);   // Impact::high
//   NewsLists lists = news_lists(stock_items, macro_items);
//   std::string age = news_age(published, now);                       // "12m ago"
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics::overview {

using NewsInstant = std::chrono::sys_time<std::chrono::milliseconds>;

enum class Impact { high, medium, low };
/// "high", "medium", "low".
[[nodiscard]] std::string_view impact_name(Impact i);

/// The 44 fragments: earnings, beat, miss, ... spike.
[[nodiscard]] bool has_impact_keyword(std::string_view title);
/// Keyword and |sentiment| > 0.4: high; one of them: medium; neither: low. No sentiment counts as 0.
[[nodiscard]] Impact stock_headline_impact(std::string_view title, std::optional<double> sentiment);

/// "fed" when the source category contains "Fed" or "Monetary", else "geopolitical" when it
/// contains "Geo", else "macro".
[[nodiscard]] std::string_view macro_category(std::string_view source_category);
/// high at a score of 3 or more, medium at 2 or more, else low.
[[nodiscard]] Impact macro_impact(double impact_score);

struct NewsItem {
    std::string id;
    std::string title;
    std::string summary;
    std::string url;
    NewsInstant published_at{};
    std::string category;  ///< "stock", "fed", "geopolitical", "macro" ("earnings" has a look but no source)
    Impact impact = Impact::low;
    std::string symbol;
};

struct NewsLists {
    std::vector<NewsItem> stock;   ///< newest first, 8
    std::vector<NewsItem> ranked;  ///< high and medium only, high first, then newest; 10
    std::vector<NewsItem> macro;   ///< the first 8 of the macro function's answer
};
[[nodiscard]] NewsLists news_lists(std::vector<NewsItem> stock_items, std::vector<NewsItem> macro_items);

/// The breaking box: up to three ranked high-impact items younger than 2 hours.
[[nodiscard]] std::vector<NewsItem> breaking_news(const std::vector<NewsItem>& ranked, NewsInstant now);
/// Younger than 2 hours (a future time counts as new).
[[nodiscard]] bool is_fresh(NewsInstant published, NewsInstant now);

/// Under 5 minutes "Just now" (a future time too); under an hour "12m ago"; under a day
/// "3h ago"; else "Mar 5" in the zone `utc_offset` ahead of UTC.
[[nodiscard]] std::string news_age(NewsInstant published, NewsInstant now,
                                   std::chrono::minutes utc_offset = std::chrono::minutes{0});

}  // namespace zv::analytics::overview
