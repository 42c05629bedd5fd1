// The news page's figures: which tab a stored headline goes to (by the words of its title
// and summary, as plain substrings), the trending list, sentiment labels of an item and of
// a tab, the impact of a scored macro headline, the keyword chips and the age of an article.
//
//   NewsTabs tabs = sort_news(rows);                 // indexes into `rows` per tab
//   SentimentLabel s = tab_sentiment(sentiments);    // mean 0.2 -> amber "Neutral"
//   std::string a = news_age(-5'000);                // a time in the future: "just now"
#pragma once

#include "analytics/markets/index_figures.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::analytics::markets {

enum class NewsTab { trending, stocks, crypto, macro };

/// What sorting reads of a stored row.
struct NewsText {
    std::string_view title;
    std::string_view summary;
    std::optional<double> sentiment;
};

inline constexpr std::size_t trending_limit = 10;
inline constexpr std::size_t tab_limit = 15;
inline constexpr double trending_sentiment = 0.3;

/// The tab of a row by its lower-cased title, a blank and its lower-cased summary, matched as
/// plain substrings, so a word inside another word counts ("fed" in "federal", "FedEx" and
/// "staffed", not in "feedback"): "bitcoin", "btc", "ethereum", "crypto" or "blockchain" -> crypto;
/// else "fed", "interest rate", "inflation", "gdp", "treasury", "economic", "central bank" or
/// "jobs report" -> macro; else stocks.
[[nodiscard]] NewsTab news_category(std::string_view title, std::string_view summary);

/// Row indexes per tab: crypto, macro and stocks in the rows' order, 15 each; trending the
/// rows with |sentiment| > 0.3 (missing counts as 0), largest magnitude first (ties keep
/// order), 10 at most.
struct NewsTabs {
    std::vector<std::size_t> trending, stocks, crypto, macro;
    [[nodiscard]] const std::vector<std::size_t>& of(NewsTab tab) const;
};
[[nodiscard]] NewsTabs sort_news(std::span<const NewsText> rows);

enum class Trend { up, down, flat };
struct SentimentLabel {
    std::string_view label;
    Tone tone = Tone::grey;
    Trend icon = Trend::flat;
};
/// None -> grey "Neutral"; s > 0.2 "Bullish" (green, up); s < -0.2 "Bearish" (red, down);
/// otherwise amber "Neutral".
[[nodiscard]] SentimentLabel sentiment_label(std::optional<double> s);
/// The label of the mean of the sentiments present; none present gives the grey "Neutral".
[[nodiscard]] SentimentLabel tab_sentiment(std::span<const std::optional<double>> sentiments);

/// A scored macro headline: "Critical" (red) at 3 or more, "High" (amber) at 2 or more,
/// else "Notable" (green). A score that is not a number counts as 0.
enum class Impact { critical, high, notable };
[[nodiscard]] Impact impact_of(double score);
[[nodiscard]] std::string_view impact_label(Impact impact);

/// The strip over the headlines: critical (>= 3), high (2 to 3) and all.
struct ImpactCounts {
    int critical = 0, high = 0, total = 0;
};
[[nodiscard]] ImpactCounts impact_counts(std::span<const double> scores);

/// One count per distinct category, in order of first appearance.
[[nodiscard]] std::vector<std::pair<std::string, int>> category_counts(std::span<const std::string> categories);
/// A category's colour: Monetary Policy teal, Economic Data green, Geopolitical red, Market
/// Events and Financial Stability amber, Regulation purple (primary here), Commodities pink
/// (primary here), others primary.
[[nodiscard]] std::string_view category_class(std::string_view category);

/// The keyword chips: the first three, and how many more.
struct KeywordChips {
    std::vector<std::string> shown;
    std::size_t more = 0;
};
inline constexpr std::size_t keyword_chips_shown = 3;
[[nodiscard]] KeywordChips keyword_chips(std::span<const std::string> keywords);

/// An article's age: minutes + "m ago" under an hour, hours + "h ago" under a day, else days +
/// "d ago"; a publication time in the future reads "just now".
[[nodiscard]] std::string news_age(std::int64_t age_ms);

}  // namespace zv::analytics::markets
