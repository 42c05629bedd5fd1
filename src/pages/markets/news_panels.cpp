/*
 * Renders the news page's two panels as Html from plain models. render_market_movers builds one
 * card per scored headline, with category and impact badges, keyword chips and a link, and puts
 * critical, high and total figures above the cards. render_news_intel hands the stored rows to
 * sort_news, which splits them into four tabs. It draws tab buttons that post the tab's key to
 * tab_url, then shows the chosen tab's rows with a sentiment badge on each item and one for the
 * whole tab. Times are written in UTC inside time elements that the page script rewrites, and
 * links appear only for absolute http or https addresses.
 */
#include "pages/markets/news_panels.hpp"

#include "base/clock.hpp"
#include "base/format.hpp"

#include <date/date.h>

#include <boost/json.hpp>

#include <array>

namespace zv::pages::markets {

using app::el;
using app::Html;
namespace am = analytics::markets;
namespace json = boost::json;

namespace {

// The fixed order of the four tabs. It sets the order of the tab buttons and the search order of
// news_tab_of.
constexpr std::array<am::NewsTab, 4> tabs = {am::NewsTab::trending, am::NewsTab::stocks, am::NewsTab::crypto,
                                             am::NewsTab::macro};

// The macro case breaks out to the return after the switch, so every path returns a name. The same
// pattern in the other helpers below also covers a value outside the listed cases.
std::string_view tab_name(am::NewsTab t) {
    switch (t) {
        case am::NewsTab::trending:
            return "Trending";
        case am::NewsTab::stocks:
            return "Stocks";
        case am::NewsTab::crypto:
            return "Crypto";
        case am::NewsTab::macro:
            break;
    }
    return "Macro";
}

// The icon shown before each tab's label, both on the tab button and on the panel's heading line.
std::string_view tab_icon(am::NewsTab t) {
    switch (t) {
        case am::NewsTab::trending:
            return "\u2191";
        case am::NewsTab::stocks:
            return "$";
        case am::NewsTab::crypto:
            return "\u25C8";
        case am::NewsTab::macro:
            break;
    }
    return "\u25CE";
}

// The word becomes the badge--word class of a sentiment badge. Grey, and any value outside the
// listed cases, give "neutral".
std::string_view tone_word(am::Tone t) {
    switch (t) {
        case am::Tone::green:
            return "green";
        case am::Tone::red:
            return "red";
        case am::Tone::amber:
            return "amber";
        case am::Tone::teal:
            return "teal";
        case am::Tone::yellow:
            return "yellow";
        case am::Tone::primary:
            return "primary";
        case am::Tone::grey:
            break;
    }
    return "neutral";
}

Html sentiment_badge(const am::SentimentLabel& s, std::string_view testid) {
    // The trend picks the arrow: up gives a north-east arrow, down gives a south-east arrow, and
    // anything else gives a bullet. The arrow is hidden from screen readers, so the label alone
    // carries the meaning.
    const std::string_view icon = s.icon == am::Trend::up ? "\u2197" : s.icon == am::Trend::down ? "\u2198" : "\u2022";
    return el("span", {{"class", "badge badge--" + std::string(tone_word(s.tone))}, {"data-testid", testid}},
              el("span", {{"aria-hidden", "true"}}, icon), " ", s.label);
}

// A time the page script shows in the reader's zone (US English); UTC until then.
Html local_time(const std::string& iso, std::string_view kind, std::string_view utc_format) {
    const auto t = base::parse_iso8601(iso);
    // Text that does not parse is shown as it stands, with no time element, so the page script
    // leaves it alone.
    if (!t) return app::text(iso);
    // Flooring to whole seconds drops the milliseconds before formatting. For example,
    // 14:05:09.500 with "%H:%M" prints "14:05 UTC".
    const auto secs =
        std::chrono::floor<std::chrono::seconds>(std::chrono::sys_time<base::Millis>(t->time_since_epoch()));
    // datetime keeps the original ISO text for the script, and data-local-time names the format
    // the script should use.
    return el("time", {{"datetime", iso}, {"data-local-time", kind}},
              date::format(std::string(utc_format), secs) + " UTC");
}

Html open_button(std::string_view url, std::string_view testid) {
    const auto link = outside_link(url);
    // An address that is not an http or https link gives empty Html, so the card has no open
    // button.
    if (!link) return {};
    return el("a",
              {{"href", *link},
               {"target", "_blank"},
               {"rel", "noopener noreferrer"},
               {"class", "btn btn--ghost btn--sm"},
               {"data-testid", testid},
               {"aria-label", "Open article"}},
              "\u2197");
}

}  // namespace

std::optional<app::Url> outside_link(std::string_view url) {
    const bool web = url.starts_with("https://") || url.starts_with("http://");
    if (!web) return std::nullopt;
    return app::Url::checked(url);
}

std::string_view news_tab_key(am::NewsTab t) {
    switch (t) {
        case am::NewsTab::trending:
            return "trending";
        case am::NewsTab::stocks:
            return "stocks";
        case am::NewsTab::crypto:
            return "crypto";
        case am::NewsTab::macro:
            break;
    }
    return "macro";
}

// Exact, case-sensitive lookup over the four keys. For example, "crypto" gives NewsTab::crypto,
// while "Crypto" or an unknown key gives nullopt.
std::optional<am::NewsTab> news_tab_of(std::string_view key) {
    for (am::NewsTab t : tabs)
        if (news_tab_key(t) == key) return t;
    return std::nullopt;
}

Html render_market_movers(const MarketMoversModel& m) {
    std::vector<double> scores;
    std::vector<std::string> categories;
    // Scores and categories are collected in headline order, for the impact counts and the
    // category counts.
    for (const auto& h : m.headlines) {
        scores.push_back(h.impact_score);
        categories.push_back(h.category);
    }
    const am::ImpactCounts counts = am::impact_counts(scores);
    Html head =
        el("div", {{"class", "news-panel__head"}},
           el("h2", {{"class", "card__title"}}, el("span", {{"aria-hidden", "true"}}, "\u26A1 "), "Market Movers"),
           el("div", {{"class", "news-panel__badges"}},
              counts.critical > 0
                  ? el("span", {{"class", "badge badge--red badge--pulse"}, {"data-testid", "critical-count"}},
                       std::to_string(counts.critical) + " Critical")
                  : Html(),
              source_marker(m.source),
              el("button",
                 {{"type", "button"},
                  {"class", "btn btn--ghost btn--sm"},
                  {"data-testid", "movers-refresh"},
                  {"aria-label", "Refresh"},
                  {"hx-post", m.refresh_url},
                  {"hx-swap", "none"}},
                 el("span", {{"class", m.loading ? "idx-spin idx-spin--on" : "idx-spin"}}, "\u21bb"))));
    Html lines =
        el("p", {{"class", "muted small"}}, "Macro events that shift markets \u2022 Fed, CPI, geopolitics, policy",
           m.loaded && m.loaded_iso ? el("span", {{"data-testid", "movers-updated"}}, " \u2022 Updated ",
                                         local_time(*m.loaded_iso, "hm-us", "%H:%M"))
                                    : Html());
    Html body;
    // Skeletons show only while loading with no headlines. A reload that already has headlines
    // keeps drawing them through the last branch.
    if (m.loading && m.headlines.empty()) {
        std::vector<Html> ph;
        for (int i = 0; i < 4; ++i) ph.push_back(el("div", {{"class", "skeleton news-card-skeleton"}}));
        body = el("div", {{"data-testid", "placeholder"}}, app::join(ph));
    } else if (m.headlines.empty()) {
        body = el("div", {{"class", "news-empty"}, {"data-testid", "movers-empty"}},
                  el("p", {}, "No high-impact news detected"),
                  el("p", {{"class", "muted small"}}, "Market-moving events will appear here"));
    } else {
        // One figure box: the number, styled by cls, above its label.
        const auto figure = [](std::string_view label, int n, std::string_view cls, std::string_view testid) {
            return el("div", {{"class", "news-figure"}, {"data-testid", testid}},
                      el("div", {{"class", std::string(cls) + " news-figure__value"}}, std::to_string(n)),
                      el("div", {{"class", "muted small"}}, label));
        };
        std::vector<Html> category_badges;
        // One outline badge per category with its count, for example "Fed: 3", toned by
        // category_class.
        for (const auto& [name, n] : am::category_counts(categories))
            category_badges.push_back(
                el("span",
                   {{"class", "badge badge--outline tone--" + std::string(am::category_class(name))},
                    {"data-testid", "category-count"}},
                   name + ": " + std::to_string(n)));
        std::vector<Html> cards;
        for (const auto& h : m.headlines) {
            const am::Impact impact = am::impact_of(h.impact_score);
            // Critical impact is red and high is amber. Every other impact level is green.
            const std::string_view impact_tone = impact == am::Impact::critical ? "red"
                                                 : impact == am::Impact::high   ? "amber"
                                                                                : "green";
            const am::KeywordChips chips = am::keyword_chips(h.matched_keywords);
            std::vector<Html> chip_html;
            for (const auto& k : chips.shown)
                chip_html.push_back(
                    el("span", {{"class", "badge badge--outline news-chip"}, {"data-testid", "keyword-chip"}}, k));
            // keyword_chips caps the visible chips, and the rest are summed into one "+N more"
            // chip.
            if (chips.more > 0)
                chip_html.push_back(el("span",
                                       {{"class", "badge badge--outline news-chip"}, {"data-testid", "keyword-chip"}},
                                       "+" + std::to_string(chips.more) + " more"));
            cards.push_back(el(
                "article", {{"class", "news-card"}, {"data-testid", "headline-card"}},
                el("div", {{"class", "news-card__badges"}},
                   el("span", {{"class", "badge badge--outline tone--" + std::string(am::category_class(h.category))}},
                      h.category),
                   el("span", {{"class", "badge badge--" + std::string(impact_tone)}, {"data-testid", "impact-badge"}},
                      am::impact_label(impact))),
                el("h3", {{"class", "news-card__title"}}, h.title),
                el("p", {{"class", "news-card__summary muted small"}}, h.summary),
                el("div", {{"class", "news-chips"}}, app::join(chip_html)),
                el("div", {{"class", "news-card__foot muted small"}},
                   local_time(h.published_at, "stamp-us", "%b %d, %H:%M"), open_button(h.url, "headline-link"))));
        }
        // The figures come first, then the category badges, then the scrolling list of cards.
        body = el("div", {},
                  el("div", {{"class", "news-figures"}}, figure("Critical", counts.critical, "down", "critical-figure"),
                     figure("High Impact", counts.high, "amber", "high-figure"),
                     figure("Total", counts.total, "", "total-figure")),
                  el("div", {{"class", "news-chips"}}, app::join(category_badges)),
                  el("div", {{"class", "news-scroll"}, {"style", "max-height: 600px"}}, app::join(cards)));
    }
    return el("section", {{"class", "card news-panel"}, {"data-testid", "market-movers"}}, head, lines, body);
}

Html render_news_intel(const NewsIntelModel& m) {
    std::vector<am::NewsText> texts;
    // The texts are built in row order, so the indices that sort_news returns per tab point
    // straight into m.rows.
    for (const auto& r : m.rows) texts.push_back({r.title, r.summary, r.sentiment});
    const am::NewsTabs sorted = am::sort_news(texts);

    std::vector<Html> buttons;
    for (am::NewsTab t : tabs)
        buttons.push_back(el("button",
                             {{"type", "button"},
                              {"class", "tabs__tab"},
                              {"role", "tab"},
                              {"aria-selected", t == m.tab ? "true" : "false"},
                              {"data-testid", "news-tab-" + std::string(news_tab_key(t))},
                              {"hx-post", m.tab_url},
                              {"hx-vals", json::serialize(json::object{{"tab", news_tab_key(t)}})},
                              {"hx-swap", "none"}},
                             el("span", {{"aria-hidden", "true"}}, tab_icon(t)),
                             el("span", {{"class", "news-tab__label"}}, tab_name(t))));
    Html content;
    // While loading, five skeletons replace the content even when rows exist. This differs from
    // the movers panel.
    if (m.loading) {
        std::vector<Html> ph;
        for (int i = 0; i < 5; ++i) ph.push_back(el("div", {{"class", "skeleton news-card-skeleton"}}));
        content = el("div", {{"data-testid", "placeholder"}}, app::join(ph));
    } else {
        // picked holds indices into m.rows for the chosen tab, in the order sort_news gave.
        const auto& picked = sorted.of(m.tab);
        std::vector<std::optional<double>> sentiments;
        std::vector<Html> cards;
        for (std::size_t i : picked) {
            const auto& r = m.rows[i];
            sentiments.push_back(r.sentiment);
            // The parsed time counts milliseconds since the epoch, matching now_ms. For example,
            // now_ms 1,000,000 minus 940,000 passes 60,000 ms to news_age. An unparsable time
            // leaves the age empty.
            const auto published = base::parse_iso8601(r.published_at);
            const std::string age =
                published ? am::news_age(m.now_ms - published->time_since_epoch().count()) : std::string();
            cards.push_back(el("article", {{"class", "news-card"}, {"data-testid", "news-item"}},
                               el("div", {{"class", "news-card__badges"}},
                                  sentiment_badge(am::sentiment_label(r.sentiment), "item-sentiment"),
                                  el("span", {{"class", "muted small"}, {"data-testid", "news-age"}},
                                     el("span", {{"aria-hidden", "true"}}, "\u25F7 "), age, " \u2022 " + r.source)),
                               el("h3", {{"class", "news-card__title"}}, r.title),
                               el("p", {{"class", "news-card__summary muted small"}}, r.summary),
                               open_button(r.url, "news-link")));
        }
        const std::string name(tab_name(m.tab));
        std::string lower = name;
        // The cast to unsigned char keeps std::tolower defined for bytes above 127. "Crypto"
        // becomes "crypto" for the message "No crypto news available".
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        content =
            el("div", {{"role", "tabpanel"}, {"class", "tabs__panel"}, {"data-testid", "news-tab-panel"}},
               el("div", {{"class", "news-tab__line"}}, el("span", {{"aria-hidden", "true"}}, tab_icon(m.tab)),
                  el("strong", {}, name + " News"),
                  el("span", {{"class", "muted"}, {"data-testid", "news-count"}},
                     "(" + std::to_string(picked.size()) + " articles)"),
                  sentiment_badge(am::tab_sentiment(sentiments), "tab-sentiment")),
               cards.empty()
                   ? el("p", {{"class", "muted"}, {"data-testid", "news-empty"}}, "No " + lower + " news available")
                   : el("div", {{"class", "news-scroll"}, {"style", "max-height: 700px"}}, app::join(cards)));
    }
    return el(
        "section", {{"class", "card news-panel"}, {"data-testid", "news-intel"}},
        el("div", {{"class", "news-panel__head"}},
           el("h2", {{"class", "card__title"}}, el("span", {{"aria-hidden", "true"}}, "\u25A4 "),
              "Market News Intelligence"),
           el("div", {{"class", "news-panel__badges"}}, source_marker(m.source),
              m.loading ? el("span", {{"class", "muted small"}}, el("span", {{"class", "spinner"}}), " Loading...")
                        : Html())),
        el("div", {{"class", "tabs"}}, el("div", {{"class", "tabs__list"}, {"role", "tablist"}}, app::join(buttons)),
           content));
}

}  // namespace zv::pages::markets
