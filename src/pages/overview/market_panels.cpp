/*
 * Builds the HTML of four market panels from models the page has already filled: hot stocks,
 * sector rotation, news and insider trades. It also holds the number formats they share and the
 * parser that turns an insider feed answer into table rows. Each public render function picks a
 * loading, error, empty or filled layout from its model's flags, and builds it from small private
 * helpers for headers, badges, skeleton placeholders and per-item cards. Tab and refresh buttons
 * post to URLs taken from the model with hx-swap none, so their response is not swapped into the
 * page and new content must reach it by another path.
 */
#include "pages/overview/market_panels.hpp"

#include "app/frame/layout.hpp"
#include "base/format.hpp"
#include "base/json_fields.hpp"

#include <boost/json.hpp>

#include <array>
#include <cmath>

namespace zv::pages::overview {

using app::el;
using app::Html;
using app::Url;
namespace ao = analytics::overview;
namespace json = boost::json;

namespace {

// Wraps a named icon in an aria-hidden span. With a tone the class gains "tone--" plus the tone,
// so a tone of "red" gives "home-icon tone--red"; an empty tone leaves just "home-icon".
Html icon(std::string_view name, std::string_view tone = {}) {
    return el("span",
              {{"class", tone.empty() ? std::string("home-icon") : "home-icon tone--" + std::string(tone)},
               {"aria-hidden", "true"}},
              app::render_icon(name));
}

// Optional attributes are added only when non-empty, so an empty testid or title leaves no empty
// attribute on the span.
Html badge(std::string_view tone, Html content, std::string_view testid = {}, std::string_view title = {}) {
    app::Attrs a{{"class", "badge badge--" + std::string(tone)}};
    if (!testid.empty()) a.push_back({"data-testid", testid});
    if (!title.empty()) a.push_back({"title", title});
    return el("span", a, content);
}

// Amber badge whose tooltip names what is simulated: a `what` of "quotes" gives "Simulated quotes
// of the demo market".
Html demo_badge(std::string_view testid, std::string_view what) {
    return badge("amber", app::text("Demo data"), testid, "Simulated " + std::string(what) + " of the demo market");
}

Html live_badge(std::string_view testid) {
    return el("span", {{"class", "badge badge--green badge--pulse"}, {"data-testid", testid}}, "LIVE");
}

// Icon button that posts to url and swaps nothing. spinning only adds the home-spin class to the
// icon, so the button stays clickable while a load runs. The label serves as both aria-label and
// tooltip because the button has no text.
Html refresh_button(const std::string& url, bool spinning, std::string_view testid, std::string_view label) {
    return el("button",
              {{"type", "button"},
               {"class", "btn btn--ghost btn--icon"},
               {"hx-post", url},
               {"hx-swap", "none"},
               {"aria-label", label},
               {"title", label},
               {"data-testid", testid}},
              el("span", {{"class", spinning ? "home-spin" : ""}}, app::render_icon("refresh")));
}

// Card header with the title and badges on one row and the subtitle under them on the left, plus
// an optional right-hand block. An empty right Html renders nothing there.
Html header(std::string_view title, std::string_view subtitle, Html badges, Html right = {}) {
    return el("div", {{"class", "card__header row row--between"}},
              el("div", {}, el("div", {{"class", "row"}}, el("h2", {{"class", "card__title"}}, title), badges),
                 el("p", {{"class", "card__description"}}, subtitle)),
              right);
}

// Returns n placeholder divs with the class "skeleton " plus cls; an n of zero or less yields an
// empty join.
Html skeletons(int n, std::string_view cls) {
    std::vector<Html> out;
    for (int i = 0; i < n; ++i) out.push_back(el("div", {{"class", "skeleton " + std::string(cls)}}));
    return app::join(out);
}

// --- Hot Stocks ---

Html hot_card(const app::HotStock& s, bool actives) {
    // Only a strictly positive change counts as up, so a change of exactly 0 gets the red tone and
    // ▼. The volume line appears only on the most-active tab.
    const bool up = s.change_percent > 0;
    const std::string tone = up ? "green" : "red";
    Html volume = actives ? el("div", {{"class", "muted small mono"}}, "Vol: " + volume_text(s.volume)) : Html();
    // tabindex -1 keeps this duplicate link out of the tab order; keyboard users reach the same
    // page through the View button.
    return el("div", {{"class", "home-hot-card"}, {"data-testid", "hot-card"}, {"data-symbol", s.symbol}},
              // The whole card opens the stock, as "View" does; the buttons sit above this link.
              el("a", {{"class", "home-hot-card__link"},
                       {"href", Url::path("/stocks", {{"symbol", s.symbol}})},
                       {"aria-label", "View " + s.symbol},
                       {"tabindex", "-1"}}),
              el("div", {{"class", "row row--between"}}, el("span", {{"class", "badge badge--outline mono"}}, s.symbol),
                 el("span", {{"class", "mono nowrap tone--" + tone}, {"data-testid", "hot-change"}},
                    (up ? "▲ " : "▼ ") + signed_percent(s.change_percent))),
              el("div", {{"class", "truncate muted small"}, {"title", s.name}}, s.name),
              el("div", {{"class", "mono home-hot-card__price"}}, format::money(s.price)), volume,
              el("div", {{"class", "row home-hot-card__buttons"}},
                 el("a",
                    {{"class", "btn btn--outline btn--sm"},
                     {"href", Url::path("/stocks", {{"symbol", s.symbol}})},
                     {"data-testid", "hot-view"}},
                    "View"),
                 el("a",
                    {{"class", "btn btn--primary btn--sm"},
                     {"href", Url::path("/journal", {{"symbol", s.symbol}})},
                     {"data-testid", "hot-log-trade"}},
                    "Log Trade")));
}

// The button's hx-vals sends {"tab": id} as JSON to the model's tab_url. It is marked active only
// when m.tab equals id exactly, so an unknown tab value leaves both tabs inactive.
Html hot_tab_button(const HotStocksModel& m, std::string_view id, std::string_view label) {
    const bool active = m.tab == id;
    return el("button",
              {{"type", "button"},
               {"role", "tab"},
               {"class", app::cls({{"tabs__tab", true}, {"tabs__tab--active", active}})},
               {"aria-selected", active ? "true" : "false"},
               {"hx-post", m.tab_url},
               {"hx-vals", json::serialize(json::object{{"tab", id}})},
               {"hx-swap", "none"},
               {"data-testid", "hot-tab-" + std::string(id)}},
              label);
}

// --- Sector Rotation ---

std::string tile_name(const std::string& name) { return name.size() > 12 ? ao::first_word(name) : name; }

Html sector_tile(const ao::SectorMetric& s) {
    // The band's sign picks the m or p class prefix and its magnitude the digit. Band -3 gives
    // home-heat--m3, band 2 gives home-heat--p2, and band 0 gives home-heat--p0.
    const int band = ao::heat_band(s.avg_change);
    const double a = std::abs(s.avg_change);
    // Text turns white from an absolute change of 1 upward; below that it is light green or light
    // red by sign. For example, -0.4 gives light red.
    const std::string text_tone =
        a >= 1 ? "home-heat-text--white" : (s.avg_change >= 0 ? "tone--light-green" : "tone--light-red");
    std::string leaders, laggards;
    // Names are joined with ", ". An empty list leaves nothing after "Leaders: " or "Laggards: "
    // in the tooltip.
    for (const auto& l : s.leaders) leaders += (leaders.empty() ? "" : ", ") + l;
    for (const auto& l : s.laggards) laggards += (laggards.empty() ? "" : ", ") + l;
    // The tooltip is multi-line: each part sits on its own line of the title attribute, split by
    // "\n".
    const std::string tip = s.sector + "\nAvg Change: " + signed_percent(s.avg_change) + "\nLeaders: " + leaders +
                            "\nLaggards: " + laggards;
    // Every tile links to the same fixed stock page, whatever its sector.
    return el("a",
              {{"class", "home-sector-tile home-heat--" + std::string(band < 0 ? "m" : "p") +
                             std::to_string(std::abs(band)) + " " + text_tone},
               {"href", Url::path("/stocks", {{"symbol", "SPY"}})},
               {"title", tip},
               {"data-testid", "sector-tile"},
               {"data-sector", s.sector}},
              el("div", {{"class", "row"}}, icon(ao::sector_icon(s.sector)),
                 el("span", {{"class", "truncate small"}}, tile_name(s.sector))),
              el("div", {{"class", "mono home-sector-tile__value"}}, signed_percent(s.avg_change)),
              el("div", {{"class", "small"}}, std::to_string(s.stock_count) + " stocks"));
}

// --- News ---

std::string_view category_tone(std::string_view c) {
    // category_tone and category_icon map the same four categories. Any other value, including an
    // empty one, gets the last default: green here and the activity icon there.
    if (c == "fed") return "teal";
    if (c == "geopolitical") return "red";
    if (c == "earnings") return "purple";
    if (c == "stock") return "blue";
    return "green";
}

std::string_view category_icon(std::string_view c) {
    if (c == "fed") return "dollar";
    if (c == "geopolitical") return "globe";
    if (c == "earnings") return "chart";
    if (c == "stock") return "trending-up";
    return "activity";
}

std::optional<Url> outside_link(const std::string& url) {
    // Only absolute http or https URLs get past the prefix test. Relative paths, other schemes and
    // empty strings give nullopt before Url::checked is asked; otherwise its result is returned as
    // it is.
    if (!url.starts_with("http://") && !url.starts_with("https://")) return std::nullopt;  // http(s) only
    return Url::checked(url);
}

// Any value other than high or medium, including one outside the enum, leaves the switch and
// renders Low.
Html impact_badge(ao::Impact i) {
    switch (i) {
        case ao::Impact::high:
            return el("span", {{"class", "badge badge--red"}, {"data-testid", "news-impact"}}, "⚠ High");
        case ao::Impact::medium:
            return el("span", {{"class", "badge badge--amber"}, {"data-testid", "news-impact"}}, "Medium");
        case ao::Impact::low:
            break;
    }
    return el("span", {{"class", "badge badge--neutral"}, {"data-testid", "news-impact"}}, "Low");
}

Html news_card(const ao::NewsItem& n, const NewsModel& m, bool mark_new) {
    // Freshness is judged against m.now from the model rather than a clock read here. NEW shows
    // only when the caller asks with mark_new and the item is fresh.
    const bool fresh = ao::is_fresh(n.published_at, m.now);
    const bool high = n.impact == ao::Impact::high;
    Html link;
    // The open link appears only when outside_link accepts the URL. It opens in a new tab with
    // noopener noreferrer, so the article page gets no handle to this window and no referrer.
    if (const auto url = outside_link(n.url))
        link = el("a",
                  {{"class", "btn btn--ghost btn--sm home-news__open"},
                   {"href", *url},
                   {"target", "_blank"},
                   {"rel", "noopener noreferrer"},
                   {"aria-label", "Open article"},
                   {"data-testid", "news-open"}},
                  "↗");
    return el("div",
              {{"class",
                app::cls({{"home-news-card", true}, {"home-news-card--high", high}, {"home-news-card--fresh", fresh}})},
               {"data-testid", "news-card"}},
              el("div", {{"class", "row row--wrap"}},
                 el("span",
                    {{"class", "badge badge--" + std::string(category_tone(n.category))},
                     {"title", n.category},
                     {"aria-label", n.category}},
                    app::render_icon(category_icon(n.category))),
                 impact_badge(n.impact),
                 n.symbol.empty() ? Html() : el("span", {{"class", "badge badge--outline mono"}}, n.symbol),
                 mark_new && fresh ? el("span", {{"class", "badge badge--green badge--pulse"}}, "NEW") : Html()),
              el("div", {{"class", "home-news-card__title"}}, n.title),
              el("div", {{"class", "row row--between"}},
                 el("span", {{"class", "muted small"}, {"data-testid", "news-age"}},
                    ao::news_age(n.published_at, m.now, m.utc_offset)),
                 link));
}

// Loading wins over content: with loading true the column shows three text skeletons and
// aria-busy, even if items is non-empty. Otherwise an empty list shows the `empty` message.
Html news_column(std::string_view title, Html badges, const std::vector<ao::NewsItem>& items, const NewsModel& m,
                 std::string_view empty, bool mark_new, std::string_view testid, bool loading = false) {
    std::vector<Html> cards;
    for (const auto& n : items) cards.push_back(news_card(n, m, mark_new));
    Html body = loading ? skeletons(3, "skeleton--text")
                        : (cards.empty() ? el("p", {{"class", "muted"}}, empty) : app::join(cards));
    app::Attrs attrs{{"class", "home-news__column"}, {"data-testid", testid}};
    if (loading) attrs.push_back({"aria-busy", "true"});
    return el("div", attrs,
              el("div", {{"class", "row row--between"}}, el("span", {{"class", "brief-heading"}}, title), badges),
              el("div", {{"class", "home-scroll home-scroll--280"}}, body));
}

}  // namespace

// Uses two decimals, and Sign::except_zero signs only non-zero values. That gives the header's
// "+1.23%", "-0.85%" and "0.00%".
std::string signed_percent(double value) {
    return format::percent(value, {.decimals = 2, .sign = format::Sign::except_zero});
}

// No decimals below a million, one decimal from millions on, and million is the largest band used.
std::string volume_text(double volume) {
    return format::compact(volume,
                           {.decimals = {.plain = 0, .thousand = 0, .million = 1}, .largest = format::Band::million});
}

std::string insider_money(double dollars) {
    return format::compact(
        dollars,
        {.decimals = {.plain = 0, .thousand = 0, .million = 1}, .largest = format::Band::million, .symbol = "$"});
}

// Share counts reuse the volume format, so they read like volume figures with no currency sign.
std::string insider_shares(double shares) { return volume_text(shares); }

Html render_hot_stocks(const HotStocksModel& m) {
    const auto& s = m.state;
    // Badge precedence is demo, then live, then none.
    Html badges = s.demo ? demo_badge("hot-source", "quotes") : (s.live ? live_badge("hot-source") : Html());
    Html head = header("Hot Stocks", "Top gainers & most active - updates hourly", badges,
                       refresh_button(m.refresh_url, s.loading, "hot-refresh", "Refresh hot stocks"));
    // The skeleton layout appears only while the first load runs (loading and not yet loaded). A
    // later reload keeps the current cards and only spins the refresh icon.
    if (s.loading && !s.loaded)
        return el("section", {{"class", "card"}, {"data-testid", "hot-stocks"}, {"aria-busy", "true"}},
                  el("div", {{"class", "card__body"}}, el("div", {{"class", "skeleton skeleton--title"}}),
                     el("div", {{"class", "home-hot-grid"}}, skeletons(8, "home-skeleton-card"))));
    // Any tab value other than "actives" shows the gainers list.
    const bool actives = m.tab == "actives";
    const auto& list = actives ? s.actives : s.gainers;
    std::vector<Html> cards;
    for (const auto& stock : list) cards.push_back(hot_card(stock, actives));
    Html body = cards.empty() ? el("p", {{"class", "muted"}},
                                   actives ? "No active stocks data available" : "No gainers data available")
                              : el("div", {{"class", "home-hot-grid"}}, app::join(cards));
    // An error message sits above the tabs while the cards below still render, so the last data
    // stays visible alongside the error.
    return el("section", {{"class", "card"}, {"data-testid", "hot-stocks"}}, head,
              el("div", {{"class", "card__body stack"}},
                 s.error ? el("div", {{"class", "error-state"}, {"data-testid", "hot-error"}}, *s.error) : Html(),
                 el("div", {{"class", "tabs__list"}, {"role", "tablist"}}, hot_tab_button(m, "gainers", "Top Gainers"),
                    hot_tab_button(m, "actives", "Most Active")),
                 el("div", {{"class", "row row--between"}},
                    el("span", {{"class", "brief-heading"}}, actives ? "Top 8 Most Active" : "Top 8 Biggest Gainers"),
                    m.updated.empty() ? Html() : el("span", {{"class", "muted small"}}, "Updated: " + m.updated)),
                 body));
}

Html render_sector_rotation(const SectorRotationModel& m) {
    Html badges;
    // The demo badge wins over LIVE, and LIVE also needs a connection.
    if (m.demo)
        badges = demo_badge("sector-source", "sector figures");
    else if (m.connected && m.is_live)
        badges = live_badge("sector-source");
    // The Previous Close badge is appended whenever data is not live, even next to the demo badge.
    if (!m.is_live) badges = app::join({badges, badge("neutral", app::text("Previous Close"), "sector-previous")});
    // Data that is not live names its date, or "previous session" when data_date is empty.
    const std::string subtitle =
        m.is_live ? "Today's sector performance heatmap"
                  : "Data from " + (m.data_date.empty() ? std::string("previous session") : m.data_date);
    // While loading, the header still shows and twelve skeleton tiles fill the grid. The leading
    // and lagging lists are left out.
    if (m.loading)
        return el("section", {{"class", "card"}, {"data-testid", "sector-rotation"}, {"aria-busy", "true"}},
                  header("Sector Rotation", subtitle, badges),
                  el("div", {{"class", "card__body home-sector-grid"}}, skeletons(12, "home-skeleton-tile")));
    // leading_lagging returns indices into m.sectors, which are used directly to look up names, so
    // they have to stay below its size.
    const auto ll = ao::leading_lagging(m.sectors);
    std::vector<Html> leading, lagging, tiles;
    for (auto i : ll.leading)
        leading.push_back(badge("green", app::text(ao::first_word(m.sectors[i].sector)), "sector-leading"));
    for (auto i : ll.lagging)
        lagging.push_back(badge("red", app::text(ao::first_word(m.sectors[i].sector)), "sector-lagging"));
    for (const auto& s : m.sectors) tiles.push_back(sector_tile(s));
    Html right =
        el("div", {{"class", "stack small"}},
           el("div", {{"class", "row row--wrap"}}, el("span", {{"class", "muted"}}, "Leading:"), app::join(leading)),
           el("div", {{"class", "row row--wrap"}}, el("span", {{"class", "muted"}}, "Lagging:"), app::join(lagging)));
    // The legend runs from band m4 to p4, weak to strong, as eight swatches with no zero band.
    std::vector<Html> swatches;
    for (const char* c : {"m4", "m3", "m2", "m1", "p1", "p2", "p3", "p4"})
        swatches.push_back(el("span", {{"class", "home-swatch home-heat--" + std::string(c)}}));
    return el(
        "section", {{"class", "card"}, {"data-testid", "sector-rotation"}},
        header("Sector Rotation", subtitle, badges, right),
        el("div", {{"class", "card__body stack"}},
           m.error ? el("div", {{"class", "error-state small"}, {"data-testid", "sector-error"}}, *m.error) : Html(),
           tiles.empty() ? el("p", {{"class", "muted"}}, "Unable to load sector data")
                         : el("div", {{"class", "home-sector-grid"}}, app::join(tiles)),
           el("div", {{"class", "row home-legend small"}}, el("span", {{"class", "muted"}}, "Weak"),
              app::join(swatches), el("span", {{"class", "muted"}}, "Strong"))));
}

// Only the demo source gets a badge here. After the loading check, the card shows a breaking box
// when ranked items qualify, then two columns: macro headlines without NEW marks and stock news
// with them.
Html render_news_narrative(const NewsModel& m) {
    Html source = m.source == app::FigureSource::demo ? demo_badge("news-source", "headlines") : Html();
    Html full = el(
        "a", {{"class", "btn btn--outline btn--sm"}, {"href", Url::path("/news")}, {"data-testid", "news-full-feed"}},
        "Full News Feed");
    Html head = header("News & Narrative", "Context without noise — one-line summaries", source, full);
    if (m.loading)
        return el("section", {{"class", "card"}, {"data-testid", "news-narrative"}, {"aria-busy", "true"}}, head,
                  el("div", {{"class", "card__body"}}, skeletons(4, "skeleton--text")));
    // breaking_news picks from the ranked list as of m.now. The box is left out entirely when it
    // returns nothing.
    const auto breaking = ao::breaking_news(m.lists.ranked, m.now);
    Html breaking_box;
    if (!breaking.empty()) {
        std::vector<Html> rows;
        for (const auto& n : breaking)
            rows.push_back(
                el("div", {{"class", "row"}},
                   n.symbol.empty() ? Html() : el("span", {{"class", "badge badge--outline mono"}}, n.symbol),
                   el("span", {{"class", "truncate"}}, n.title),
                   el("span", {{"class", "muted small nowrap"}}, ao::news_age(n.published_at, m.now, m.utc_offset))));
        breaking_box = el("div", {{"class", "home-breaking"}, {"data-testid", "news-breaking"}},
                          el("div", {{"class", "row row--between"}},
                             el("span", {{"class", "brief-heading tone--red"}}, "Breaking: High-Impact News"),
                             badge("red", app::text("Last 2 hours"))),
                          app::join(rows));
    }
    std::size_t critical = 0;
    // Each high-impact stock item adds one, since the bool converts to 0 or 1. The Critical badge
    // appears only when the count is above zero.
    for (const auto& n : m.lists.stock) critical += n.impact == ao::Impact::high;
    Html stock_badges =
        el("span", {{"class", "row"}}, badge("neutral", app::text("Last 24 Hours")),
           critical ? badge("red", app::text(std::to_string(critical) + " Critical"), "news-critical") : Html());
    // The macro column shows its skeleton only while macro news is loading and nothing has arrived
    // yet; the stock column never shows one.
    return el(
        "section", {{"class", "card"}, {"data-testid", "news-narrative"}}, head,
        el("div", {{"class", "card__body stack"}}, breaking_box,
           el("div", {{"class", "grid grid--2"}},
              news_column("Macro Headlines", badge("teal", app::text("Fed • Rates • Global")), m.lists.macro, m,
                          "No major macro events today", false, "news-macro", m.macro_loading && m.lists.macro.empty()),
              news_column("High-Impact Stock News", stock_badges, m.lists.stock, m, "No news in last 24 hours", true,
                          "news-stock"))));
}

std::vector<InsiderTradeRow> read_insider_rows(const json::value& answer,
                                               std::chrono::sys_time<std::chrono::milliseconds> now) {
    std::vector<InsiderTradeRow> out;
    // A missing or non-array "trades" member yields no rows. Entries without a symbol are skipped,
    // missing texts become empty and missing numbers become 0.
    const auto* trades = base::json_member(answer, "trades");
    if (!trades || !trades->is_array()) return out;
    for (const auto& t : trades->get_array()) {
        InsiderTradeRow r;
        r.symbol = base::json_text(t, "symbol").value_or("");
        if (r.symbol.empty()) continue;
        r.insider_name = base::json_text(t, "insiderName").value_or("");
        r.relationship = base::json_text(t, "relationship").value_or("");
        // Only the exact text "buy" makes a purchase. Any other type, a different letter case or a
        // missing field counts as a sell.
        r.buy = base::json_text(t, "transactionType").value_or("") == "buy";
        r.shares = base::json_number(t, "shares").value_or(0);
        r.total_value = base::json_number(t, "totalValue").value_or(0);
        // when stays "-" if the date is missing or fails to parse.
        r.when = "-";
        if (auto date = base::json_text(t, "transactionDate")) {
            std::string text = *date;
            // A ten-character value is taken as a bare date and gets midnight UTC appended, so
            // parse_iso8601 sees a full timestamp. Longer values are parsed as they are.
            if (text.size() == 10) text += "T00:00:00Z";
            if (const auto at = base::parse_iso8601(text))
                r.when = format::age(*at, base::WallTime(now.time_since_epoch()), {.style = format::AgeStyle::words});
        }
        out.push_back(std::move(r));
    }
    return out;
}

Html render_insider_trades(const InsiderModel& m) {
    Html refresh = refresh_button(m.refresh_url, m.loading, "insider-refresh", "Refresh insider trades");
    // An error replaces the whole card only when there are no rows; with rows present the table
    // renders and the error text is not shown.
    if (m.error && m.trades.empty()) {
        // The premium layout is chosen when the error text contains either of the two marker
        // strings. Any other error gets the generic layout that shows the message itself.
        const bool premium =
            m.error->find("tier_limit") != std::string::npos || m.error->find("Ultimate Plan") != std::string::npos;
        Html retry = el("button",
                        {{"type", "button"},
                         {"class", "btn btn--outline btn--sm"},
                         {"hx-post", m.refresh_url},
                         {"hx-swap", "none"},
                         {"data-testid", "insider-retry"}},
                        "Retry");
        Html body = premium ? el("div", {{"class", "empty-state"}}, el("strong", {}, "Premium Feature"),
                                 el("p", {}, "This feature requires an FMP Ultimate subscription."),
                                 el("p", {{"class", "muted"}}, "Contact support to upgrade your data access."), retry)
                            : el("div", {{"class", "error-state"}}, el("strong", {}, "Unable to load data"),
                                 el("p", {}, *m.error), retry);
        return el("section", {{"class", "card"}, {"data-testid", "insider-trades"}},
                  el("div", {{"class", "card__header"}}, el("h2", {{"class", "card__title"}}, "Latest Insider Trades")),
                  el("div", {{"class", "card__body"}}, body));
    }
    // The ternaries pick which counter and which total each trade adds to, so buys plus sells
    // equals the number of rows.
    int buys = 0, sells = 0;
    double buy_total = 0, sell_total = 0;
    for (const auto& t : m.trades) {
        (t.buy ? buys : sells) += 1;
        (t.buy ? buy_total : sell_total) += t.total_value;
    }
    Html badges =
        el("span", {{"class", "row row--wrap"}},
           badge("green", app::text(std::to_string(buys) + " Buys · " + insider_money(buy_total)), "insider-buys"),
           badge("red", app::text(std::to_string(sells) + " Sells · " + insider_money(sell_total)), "insider-sells"),
           m.cached ? badge("neutral", app::text("Cached")) : Html(),
           m.source == app::FigureSource::demo ? demo_badge("insider-source", "filings") : Html());
    // While the first load runs with no rows, the header leaves out the buy and sell badges
    // instead of showing zero counts.
    Html head = el("div", {{"class", "card__header"}},
                   el("div", {{"class", "row row--between"}},
                      el("div", {}, el("h2", {{"class", "card__title"}}, "Latest Insider Trades"),
                         el("p", {{"class", "card__description"}}, "Real-time SEC Form 4 filings")),
                      refresh),
                   m.loading && m.trades.empty() ? Html() : badges);
    Html body;
    if (m.loading && m.trades.empty()) {
        body = skeletons(8, "skeleton--text");
    } else if (m.trades.empty()) {
        body = el("p", {{"class", "muted"}}, "No insider trades found");
    } else {
        std::vector<Html> rows;
        for (const auto& t : m.trades) {
            // Rows at 10,000,000 or more get only the strong class; from 1,000,000 up to that they
            // get the light class. For example, 2,500,000 is light and 12,000,000 is strong.
            const bool strong = t.total_value >= 10'000'000, light = t.total_value >= 1'000'000;
            rows.push_back(
                el("tr",
                   {{"class", app::cls({{"home-insider-row", true},
                                        {"home-insider-row--strong", strong},
                                        {"home-insider-row--light", light && !strong}})},
                    {"data-testid", "insider-row"}},
                   el("td", {},
                      el("a", {{"class", "mono"}, {"href", Url::path("/stocks", {{"symbol", t.symbol}})}}, t.symbol)),
                   el("td", {}, el("div", {{"class", "truncate"}}, t.insider_name),
                      el("div", {{"class", "muted small"}}, t.relationship)),
                   el("td", {{"class", t.buy ? "tone--green" : "tone--red"}}, t.buy ? "▲ Buy" : "▼ Sell"),
                   el("td", {{"class", "num"}}, insider_shares(t.shares)),
                   el("td",
                      {{"class", std::string("num ") + (t.buy ? "tone--green" : "tone--red")},
                       {"data-testid", "insider-value"}},
                      insider_money(t.total_value)),
                   el("td", {{"class", "num muted small"}}, t.when)));
        }
        body = el("div", {{"class", "home-scroll home-scroll--400"}},
                  el("table", {{"class", "table"}},
                     el("thead", {},
                        el("tr", {}, el("th", {}, "Symbol"), el("th", {}, "Insider"), el("th", {}, "Type"),
                           el("th", {{"class", "num"}}, "Shares"), el("th", {{"class", "num"}}, "Value"),
                           el("th", {{"class", "num"}}, "When"))),
                     el("tbody", {}, app::join(rows))));
    }
    // The result of Url::checked on this fixed literal is dereferenced without a check, so the
    // literal must stay a URL that it accepts.
    const auto edgar = Url::checked(
        "https://www.sec.gov/cgi-bin/browse-edgar?action=getcurrent&type=4&company=&dateb=&owner=include&count=40");
    // m.updated is printed as it is; an empty value leaves an empty span at the left of the
    // footer.
    return el("section", {{"class", "card"}, {"data-testid", "insider-trades"}}, head,
              el("div", {{"class", "card__body"}}, body),
              el("div", {{"class", "card__footer row row--between small muted"}}, el("span", {}, m.updated),
                 el("a", {{"href", *edgar}, {"target", "_blank"}, {"rel", "noopener noreferrer"}}, "SEC EDGAR")));
}

}  // namespace zv::pages::overview
