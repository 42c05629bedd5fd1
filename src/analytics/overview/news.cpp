/*
 * Rates headlines by impact and builds the News & Narrative lists. stock_headline_impact joins a
 * keyword-fragment match on the lower-cased title with the strength of the sentiment, and macro
 * items take their impact from a numeric score. news_lists orders stock items newest first and
 * builds a ranked list of the high- and medium-impact ones. breaking_news reads that ranked list,
 * so its order decides which three fresh high items are kept. news_age turns the gap between
 * publish time and now into short text; no state is shared between calls.
 */
#include "analytics/overview/news.hpp"

#include "base/format.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace zv::analytics::overview {

namespace {

// Matched as substrings of the lower-cased title, so every entry must itself be lower case;
// "restructur" covers both "restructure" and "restructuring".
constexpr std::array<std::string_view, 44> keywords = {
    "earnings", "beat",    "miss",     "guidance", "revenue", "profit",      "loss",    "upgrade",    "downgrade",
    "target",   "rating",  "buy",      "sell",     "hold",    "acquisition", "merger",  "buyout",     "deal",
    "takeover", "fda",     "approval", "reject",   "trial",   "drug",        "layoff",  "restructur", "ceo",
    "resign",   "appoint", "dividend", "buyback",  "split",   "offering",    "lawsuit", "sec",        "investigation",
    "fraud",    "record",  "surge",    "plunge",   "crash",   "soar",        "tumble",  "spike"};

constexpr double strong_sentiment = 0.4;
constexpr std::size_t stock_count = 8, ranked_count = 10, macro_count = 8, breaking_count = 3;
constexpr auto fresh_age = std::chrono::hours(2);

std::string lower(std::string_view s) {
    std::string out(s);
    // Each byte goes through unsigned char because passing a negative char to std::tolower is
    // undefined.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A strict ordering on publish time, descending; equal times compare false, so the stable sorts
// keep the input order for ties.
bool newer(const NewsItem& a, const NewsItem& b) { return a.published_at > b.published_at; }

}  // namespace

std::string_view impact_name(Impact i) {
    switch (i) {
        case Impact::high:
            return "high";
        case Impact::medium:
            return "medium";
        case Impact::low:
            break;
    }
    return "low";
}

bool has_impact_keyword(std::string_view title) {
    const std::string t = lower(title);
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](std::string_view k) { return t.find(k) != std::string::npos; });
}

Impact stock_headline_impact(std::string_view title, std::optional<double> sentiment) {
    const bool keyword = has_impact_keyword(title);
    // A missing, NaN or infinite sentiment counts as 0, so a keyword alone gives medium; 0.4
    // exactly is not strong because the test is strictly greater.
    const double s = sentiment && std::isfinite(*sentiment) ? *sentiment : 0.0;
    const bool strong = std::abs(s) > strong_sentiment;
    if (keyword && strong) return Impact::high;
    if (keyword || strong) return Impact::medium;
    return Impact::low;
}

std::string_view macro_category(std::string_view c) {
    if (c.find("Fed") != std::string_view::npos || c.find("Monetary") != std::string_view::npos) return "fed";
    if (c.find("Geo") != std::string_view::npos) return "geopolitical";
    return "macro";
}

Impact macro_impact(double score) {
    if (!std::isfinite(score)) return Impact::low;
    if (score >= 3) return Impact::high;
    if (score >= 2) return Impact::medium;
    return Impact::low;
}

NewsLists news_lists(std::vector<NewsItem> stock_items, std::vector<NewsItem> macro_items) {
    NewsLists out;
    std::stable_sort(stock_items.begin(), stock_items.end(), newer);
    for (const auto& n : stock_items) {
        if (out.stock.size() < stock_count) out.stock.push_back(n);
        // Ranked candidates come from every stock item, not only the first eight kept for the
        // stock list.
        if (n.impact != Impact::low) out.ranked.push_back(n);
    }
    // High sorts before medium, and ties fall back to newest first; an older high item still
    // outranks a newer medium one.
    std::stable_sort(out.ranked.begin(), out.ranked.end(), [](const NewsItem& a, const NewsItem& b) {
        const bool ah = a.impact == Impact::high, bh = b.impact == Impact::high;
        if (ah != bh) return ah;
        return newer(a, b);
    });
    // The list is cut only after sorting, so the ten kept are the top ten by rank.
    if (out.ranked.size() > ranked_count) out.ranked.resize(ranked_count);
    // Macro items are neither sorted nor filtered; the first eight in the given order are kept.
    if (macro_items.size() > macro_count) macro_items.resize(macro_count);
    out.macro = std::move(macro_items);
    return out;
}

// A publish time after now gives a negative difference, which is below two hours, so it counts as
// fresh.
bool is_fresh(NewsInstant published, NewsInstant now) { return now - published < fresh_age; }

std::vector<NewsItem> breaking_news(const std::vector<NewsItem>& ranked, NewsInstant now) {
    std::vector<NewsItem> out;
    for (const auto& n : ranked)
        if (n.impact == Impact::high && is_fresh(n.published_at, now) && out.size() < breaking_count) out.push_back(n);
    return out;
}

std::string news_age(NewsInstant published, NewsInstant now, std::chrono::minutes utc_offset) {
    using namespace std::chrono;
    const auto age = now - published;  // negative for a time ahead of this clock
    // A negative age also lands here. duration_cast truncates, so 59m59s reads "59m ago" and 90
    // minutes reads "1h ago".
    if (age < minutes(5)) return "Just now";
    if (age < minutes(60)) return std::to_string(duration_cast<minutes>(age).count()) + "m ago";
    if (age < hours(24)) return std::to_string(duration_cast<hours>(age).count()) + "h ago";
    return format::short_month_day(base::WallTime(published.time_since_epoch()), utc_offset);
}

}  // namespace zv::analytics::overview
