/*
 * Sorts stored news rows into tabs by keyword substrings, builds the trending list from sentiment
 * strength, and turns sentiments, impact scores, categories, keywords and ages into display
 * values. news_category decides each row's tab inside sort_news, which returns positions in the
 * given rows rather than copies, so the indexes only mean something against that same span.
 * sentiment_label serves both a single item and tab_sentiment's mean, and impact_of serves both
 * impact_label's callers and impact_counts. No function keeps state between calls.
 */
#include "analytics/markets/news_figures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace zv::analytics::markets {

namespace {

// Lowers ASCII capitals only; every other byte, including each byte of a multibyte UTF-8
// character, is copied unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// True as soon as one word occurs anywhere in the text, so a word inside a longer word matches
// too; the order of the words cannot change the result.
template <std::size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

// Absent, NaN or infinite sentiment counts as 0, so such a row never passes the trending threshold
// and sorts as the weakest; -0.45 gives 0.45.
double magnitude(std::optional<double> s) { return s && std::isfinite(*s) ? std::abs(*s) : 0.0; }

}  // namespace

// Crypto is tested before macro, so "bitcoin falls as the fed holds" goes to crypto; the blank
// between the two parts keeps a word from forming across the join, since title "fe" and summary
// "d" give "fe d".
NewsTab news_category(std::string_view title, std::string_view summary) {
    static constexpr std::array<std::string_view, 5> crypto = {"bitcoin", "btc", "ethereum", "crypto", "blockchain"};
    static constexpr std::array<std::string_view, 8> macro = {
        "fed", "interest rate", "inflation", "gdp", "treasury", "economic", "central bank", "jobs report"};
    // 1. The text: lower-cased title, a blank, lower-cased summary.
    const std::string text = lower(title) + " " + lower(summary);
    // 2. Crypto words first, then macro words; everything else is a stock story.
    if (contains_any(text, crypto)) return NewsTab::crypto;
    if (contains_any(text, macro)) return NewsTab::macro;
    return NewsTab::stocks;
}

// Stocks falls through to the return after the switch, which also answers for any value outside
// the enum.
const std::vector<std::size_t>& NewsTabs::of(NewsTab tab) const {
    switch (tab) {
        case NewsTab::trending:
            return trending;
        case NewsTab::crypto:
            return crypto;
        case NewsTab::macro:
            return macro;
        case NewsTab::stocks:
            break;
    }
    return stocks;
}

NewsTabs sort_news(std::span<const NewsText> rows) {
    NewsTabs out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Picks the tab list by reference; default takes stocks and also trending, which
        // news_category never returns.
        auto& list = [&]() -> std::vector<std::size_t>& {
            switch (news_category(rows[i].title, rows[i].summary)) {
                case NewsTab::crypto:
                    return out.crypto;
                case NewsTab::macro:
                    return out.macro;
                default:
                    return out.stocks;
            }
        }();
        // A full tab list only stops growing there; later rows are still checked for trending, so
        // a sixteenth crypto row with sentiment 0.5 can show only in trending.
        if (list.size() < tab_limit) list.push_back(i);
        // 3. Strong sentiment also puts the row in trending.
        if (magnitude(rows[i].sentiment) > trending_sentiment) out.trending.push_back(i);
    }
    // 4. Trending by magnitude, largest first, ten at most.
    std::stable_sort(out.trending.begin(), out.trending.end(), [&](std::size_t a, std::size_t b) {
        // Trending is gathered from every row before this sort and cut only afterwards, so the ten
        // strongest survive rather than the first ten; stable_sort keeps equal magnitudes in row
        // order, e.g. sentiments 0.4, -0.6, 0.4 give rows 1, 0, 2.
        return magnitude(rows[a].sentiment) > magnitude(rows[b].sentiment);
    });
    if (out.trending.size() > trending_limit) out.trending.resize(trending_limit);
    return out;
}

// Both bounds are strict, so exactly 0.2 reads amber Neutral; grey marks a missing value, apart
// from a real value near zero.
SentimentLabel sentiment_label(std::optional<double> s) {
    if (!s || !std::isfinite(*s)) return {"Neutral", Tone::grey, Trend::flat};
    if (*s > 0.2) return {"Bullish", Tone::green, Trend::up};
    if (*s < -0.2) return {"Bearish", Tone::red, Trend::down};
    return {"Neutral", Tone::amber, Trend::flat};
}

// Missing and non-finite values are left out of both sum and count rather than counted as 0: {0.5,
// none, 0.1} averages 0.3 and reads Bullish.
SentimentLabel tab_sentiment(std::span<const std::optional<double>> sentiments) {
    double sum = 0;
    int n = 0;
    for (const auto& s : sentiments)
        if (s && std::isfinite(*s)) {
            sum += *s;
            ++n;
        }
    if (n == 0) return sentiment_label(std::nullopt);
    return sentiment_label(sum / n);
}

// Thresholds include their ends: 2.0 is High and 3.0 Critical; NaN or infinity becomes 0 and reads
// Notable.
Impact impact_of(double score) {
    const double s = std::isfinite(score) ? score : 0;
    return s >= 3 ? Impact::critical : s >= 2 ? Impact::high : Impact::notable;
}

std::string_view impact_label(Impact impact) {
    return impact == Impact::critical ? "Critical" : impact == Impact::high ? "High" : "Notable";
}

// total counts every score, non-finite ones included; the notable count is total minus critical
// minus high.
ImpactCounts impact_counts(std::span<const double> scores) {
    ImpactCounts out;
    for (double s : scores) {
        const Impact i = impact_of(s);
        out.critical += i == Impact::critical;
        out.high += i == Impact::high;
        ++out.total;
    }
    return out;
}

// Exact, case-sensitive matching with a linear search per entry; {"A", "B", "A"} gives (A, 2), (B,
// 1).
std::vector<std::pair<std::string, int>> category_counts(std::span<const std::string> categories) {
    std::vector<std::pair<std::string, int>> out;
    for (const std::string& c : categories) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == c; });
        if (it == out.end())
            out.emplace_back(c, 1);
        else
            ++it->second;
    }
    return out;
}

// Exact, case-sensitive comparison; any other text, including an empty one, gets "primary".
std::string_view category_class(std::string_view c) {
    if (c == "Monetary Policy") return "teal";
    if (c == "Economic Data") return "green";
    if (c == "Geopolitical") return "red";
    if (c == "Market Events" || c == "Financial Stability") return "amber";
    if (c == "Regulation") return "purple";
    if (c == "Commodities") return "pink";
    return "primary";
}

KeywordChips keyword_chips(std::span<const std::string> keywords) {
    KeywordChips out;
    // With fewer than three keywords all are shown and more is 0; five keywords give three shown
    // and more 2.
    const std::size_t n = std::min(keyword_chips_shown, keywords.size());
    out.shown.assign(keywords.begin(), keywords.begin() + static_cast<std::ptrdiff_t>(n));
    out.more = keywords.size() - n;
    return out;
}

// Whole units by integer division: 59,999 ms reads "0m ago", 119,999 ms "1m ago", 90 minutes "1h
// ago", 47 hours "1d ago".
std::string news_age(std::int64_t age_ms) {
    if (age_ms < 0) return "just now";
    const std::int64_t minutes = age_ms / 60'000;
    if (minutes < 60) return std::to_string(minutes) + "m ago";
    if (minutes < 24 * 60) return std::to_string(minutes / 60) + "h ago";
    return std::to_string(minutes / (24 * 60)) + "d ago";
}

}  // namespace zv::analytics::markets
