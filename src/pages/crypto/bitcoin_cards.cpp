/*
 * Builds the HTML of the Bitcoin page's cards (liquidations, the Fear & Greed dial, news and
 * treasuries) and the chat's symbol, greeting and placeholder. Each card's render function takes a
 * model and assembles markup with el. For liquidations, liquidations_model first turns the market
 * feed into a LiquidationsModel, which render_liquidations then draws. Cards show a skeleton while
 * loading, an empty state when there is no data, and an amber badge when the data is simulated.
 * The sentiment refresh button and the treasury filters post through hx-post to URLs held in their
 * models, with hx-swap none, and the hourly chart is passed to chart_element as a JSON option
 * object.
 */
#include "pages/crypto/bitcoin_cards.hpp"

#include "app/ui/charts.hpp"
#include "base/clock.hpp"
#include "base/format.hpp"
#include "pages/crypto/bitcoin_section.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>

namespace zv::pages::crypto {

using app::el;
using app::Html;
using app::text;
namespace json = boost::json;
namespace ac = analytics::crypto;

namespace {

// Formats with the given number of decimals and no thousands grouping, so the result also works
// inside CSS values such as "width: 62.5%".
std::string fixed(double v, int decimals) {
    return format::number(v, {.decimals = decimals, .grouping = false});
}

// Upper-cases byte by byte. The cast to unsigned char keeps negative char values out of
// std::toupper, where they would be undefined.
std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Lower-cases byte by byte, like upper. filter_treasuries uses it to compare without regard to
// case.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Shared card header: the title on one side and a wrapping row of badges on the other.
Html card_header(std::string_view title, Html badges) {
    return el("div", {{"class", "card__header btc-card__header"}}, el("h3", {{"class", "card__title"}}, title),
              el("div", {{"class", "row row--wrap btc-badges"}}, badges));
}

// Amber "Demo data" badge. Its title is the hover text that says what is simulated.
Html demo_badge(std::string_view title) {
    return el("span", {{"class", "badge badge--amber"}, {"title", title}, {"data-testid", "btc-demo-badge"}},
              "Demo data");
}

// Placeholder card with one title bar and `lines` text bars. aria-busy marks it as loading, and
// the testid shows which card it stands in for.
Html skeleton(std::string_view testid, int lines = 3) {
    std::vector<Html> parts{el("div", {{"class", "skeleton skeleton--title"}})};
    for (int i = 0; i < lines; ++i) parts.push_back(el("div", {{"class", "skeleton skeleton--text"}}));
    return el("div", {{"class", "card btc-card"}, {"data-testid", testid}, {"aria-busy", "true"}}, app::join(parts));
}

// Maps a tone to its CSS class. muted, and any value not listed, falls through to tone--muted.
std::string_view tone_class(ac::Tone t) {
    switch (t) {
        case ac::Tone::green: return "tone--green";
        case ac::Tone::yellow: return "tone--yellow";
        case ac::Tone::red: return "tone--red";
        case ac::Tone::blue: return "tone--blue";
        case ac::Tone::cyan: return "tone--cyan";
        case ac::Tone::orange: return "tone--orange";
        case ac::Tone::muted: break;
    }
    return "tone--muted";
}

// Icon for the band's trend: a rising arrow for up, a falling arrow for down, and a flat line for
// level or any other value.
Html trend_icon(ac::FearGreedTrend t) {
    switch (t) {
        case ac::FearGreedTrend::up:
            return Html::trusted_literal(
                R"(<svg class="icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="m22 7-8.5 8.5-5-5L2 17"/><path d="M16 7h6v6"/></svg>)");
        case ac::FearGreedTrend::down:
            return Html::trusted_literal(
                R"(<svg class="icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="m22 17-8.5-8.5-5 5L2 7"/><path d="M16 17h6v-6"/></svg>)");
        case ac::FearGreedTrend::level: break;
    }
    return Html::trusted_literal(
        R"(<svg class="icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M5 12h14"/></svg>)");
}

// Circular-arrows icon for the sentiment card's refresh button.
Html refresh_icon() {
    return Html::trusted_literal(
        R"(<svg class="icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M3 12a9 9 0 0 1 9-9 9.75 9.75 0 0 1 6.74 2.74L21 8"/><path d="M21 3v5h-5"/><path d="M21 12a9 9 0 0 1-9 9 9.75 9.75 0 0 1-6.74-2.74L3 16"/><path d="M8 16H3v5"/></svg>)");
}

}  // namespace

// --- The chat's symbol ---

std::string chat_symbol(std::string_view pair) {
    // Upper-cases first, so "btcusdt" becomes "BTCUSDT". That ends with "USDT" and is longer than
    // it, so the result is "BTC".
    std::string s = upper(pair);
    // The quote comes off the end only: "USDCUSDT" is USDC, not "C".
    for (std::string_view quote : {std::string_view("USDT"), std::string_view("USD")})
        if (s.size() > quote.size() && s.ends_with(quote)) {
            // The size check above keeps a pair that is only a quote, such as "USD", whole instead
            // of emptying it.
            s.resize(s.size() - quote.size());
            // Strips one quote at most: after "USDT" comes off, "USD" is not tried again.
            break;
        }
    return s;
}

std::string chat_greeting(std::string_view sym) {
    const std::string s(sym);
    return "Hi! I'm your " + s + " AI analyst. Ask me about " + s +
           "'s market dynamics, on-chain metrics, technical indicators, or macro trends.";
}

// Input placeholder naming the symbol, e.g. "Ask about BTC market dynamics, technicals, or
// trends...".
std::string chat_placeholder(std::string_view sym) {
    return "Ask about " + std::string(sym) + " market dynamics, technicals, or trends...";
}

// --- Liquidations ---

LiquidationsModel liquidations_model(const MarketFeedView& feed, const ac::LocalHourOf& local_hour) {
    // Turns the feed into what render_liquidations needs: loading flag, feed chip, demo flag,
    // reading, 24h totals, hourly buckets and the latest records.
    LiquidationsModel m;
    // Skeleton only while neither liquidation stats nor a ticker have arrived. Once a ticker
    // exists, the card renders even without stats.
    m.skeleton = !feed.liquidations && !feed.has_ticker;
    // A connected socket always gives the WebSocket chip. Without one, signed-out users get
    // Delayed and signed-in users get REST Polling.
    m.chip = feed.connected ? FeedChip::websocket : !feed.signed_in ? FeedChip::delayed : FeedChip::rest_polling;
    m.demo = feed.demo_exchange;
    // feed.liquidations is a pointer. Null means no stats yet, and then reading stays empty and
    // the totals keep their defaults.
    if (const auto* s = feed.liquidations) {
        m.reading = ac::read_liquidations(*s);
        m.long_24h = s->long_24h;
        m.short_24h = s->short_24h;
        // Buckets the recent records by hour, using local_hour to place each record in the
        // reader's local hour.
        m.hourly = ac::hourly_liquidations(s->recent, local_hour);
        // Keeps at most the first 10 records. min handles shorter lists, so 3 records give 3
        // chips.
        m.recent.assign(s->recent.begin(), s->recent.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                                   10, s->recent.size())));
    } else {
        // Even without stats, the hourly buckets are built from an empty list, so the chart still
        // gets its hour labels.
        m.hourly = ac::hourly_liquidations({}, local_hour);
    }
    return m;
}

Html render_liquidations(const LiquidationsModel& m) {
    // Four text bars stand in for the ratio, tiles, chart and chips.
    if (m.skeleton) return skeleton("btc-liquidations-loading", 4);
    // 1. Header: the tag, the feed's chip and the risk badge.
    std::string_view chip = m.chip == FeedChip::websocket ? (m.demo ? "WebSocket Demo" : "WebSocket Live")
                            : m.chip == FeedChip::delayed ? "Delayed"
                                                          : "REST Polling";
    // Without a reading, this falls back to the reading of empty stats so the ratio and pressure
    // below still have values. The risk badge is left out in that case.
    const auto reading = m.reading.value_or(ac::read_liquidations({}));
    // high_risk maps to red, moderate to yellow, and any other regime to green.
    const std::string_view risk_tone = reading.regime == ac::LiquidationRegime::high_risk ? "btc-risk--red"
                                       : reading.regime == ac::LiquidationRegime::moderate ? "btc-risk--yellow"
                                                                                          : "btc-risk--green";
    // Demo feeds get the demo badge, others a green LIVE badge. The feed chip follows either way.
    Html badges = (m.demo ? demo_badge("Simulated liquidations of the demo exchange")
                          : el("span", {{"class", "badge badge--green"}}, "LIVE")) +
                  el("span", {{"class", "badge badge--outline"}, {"data-testid", "btc-liquidations-chip"}}, chip);
    // The risk badge is shown only with a real reading. std::lround rounds halves away from zero,
    // so a score of 67.5 shows 68. The hover title names the regime.
    Html risk = m.reading ? el("div",
                               {{"class", "btc-risk " + std::string(risk_tone)},
                                {"data-testid", "btc-risk"},
                                {"title", std::string(ac::regime_name(reading.regime))}},
                               el("span", {{"class", "btc-risk__value"}}, std::to_string(std::lround(reading.risk_score))),
                               el("span", {{"class", "btc-risk__label"}}, "Risk"))
                          : Html();
    // 2. The long/short split.
    const bool shorts = reading.pressure == ac::LiquidationPressure::short_pressure;
    // The two split bars take their widths from long_ratio and short_ratio as percentages, e.g.
    // 62.5 and 37.5. The pressure badge is red only for short pressure and green otherwise.
    Html ratio = el(
        "div", {{"class", "stack btc-ratio"}, {"data-testid", "btc-ratio"}},
        el("div", {{"class", "row row--between small"}}, el("span", {}, "Long/Short Ratio"),
           el("span", {{"class", shorts ? "badge badge--red" : "badge badge--green"}, {"data-testid", "btc-pressure"}},
              shorts ? " Short Pressure" : " Long Pressure")),
        el("div", {{"class", "row row--between small"}},
           el("span", {{"class", "tone--green"}}, "Long " + fixed(reading.long_ratio, 1) + "%"),
           el("span", {{"class", "tone--red"}}, fixed(reading.short_ratio, 1) + "% Short")),
        el("div", {{"class", "btc-split"}},
           el("div", {{"class", "btc-split__long"}, {"style", "width: " + fixed(reading.long_ratio, 1) + "%"}}),
           el("div", {{"class", "btc-split__short"}, {"style", "width: " + fixed(reading.short_ratio, 1) + "%"}})));
    // Dollars to millions with one decimal: 12,345,678 becomes "$12.3M".
    const auto millions = [](double usd) { return "$" + fixed(usd / 1e6, 1) + "M"; };
    Html tiles = el("div", {{"class", "grid grid--2 btc-tiles"}},
                    el("div", {{"class", "btc-tile"}}, el("div", {{"class", "small muted"}}, "24h Longs"),
                       el("div", {{"class", "btc-tile__value tone--green"}, {"data-testid", "btc-longs"}},
                          millions(m.long_24h))),
                    el("div", {{"class", "btc-tile"}}, el("div", {{"class", "small muted"}}, "24h Shorts"),
                       el("div", {{"class", "btc-tile__value tone--red"}, {"data-testid", "btc-shorts"}},
                          millions(m.short_24h))));
    // 3. The hourly chart: bars per hour and the running sums.
    json::array labels, longs, shorts_bars, cum_long, cum_short;
    // Pushes one label and four values per hourly row, so index i of every series belongs to label
    // i.
    for (const auto& r : m.hourly) {
        labels.emplace_back(r.time);
        longs.push_back(app::charts::figure(r.long_liq));
        shorts_bars.push_back(app::charts::figure(r.short_liq));
        cum_long.push_back(app::charts::figure(r.cum_long));
        cum_short.push_back(app::charts::figure(r.cum_short));
    }
    // Category x-axis over the hour labels. The grid's left and top margins leave room for the
    // axis labels and legend.
    json::object option = app::charts::category_chart(std::move(labels), {.grid = {.left = 40, .top = 32}});
    // The chart fills {value} with each tick, and the literal "$" and "M" wrap it, so a tick of 5
    // reads "$5M".
    option["yAxis"] = json::object{{"type", "value"}, {"axisLabel", {{"formatter", "${value}M"}}}};
    // Bar series helper. barGap 0% places an hour's long and short bars against each other.
    const auto bar = [](std::string_view name, json::array data, std::string_view colour) {
        return json::object{{"name", name}, {"type", "bar"}, {"data", std::move(data)},
                            {"itemStyle", {{"color", colour}}}, {"barGap", "0%"}};
    };
    // Longs and shorts per hour as bars, with their running sums as lines over them.
    option["series"] = json::array{
        bar("Long Liq", std::move(longs), "hsl(142, 76%, 45%)"),
        bar("Short Liq", std::move(shorts_bars), "hsl(0, 70%, 60%)"),
        app::charts::line_series("Cum Long", std::move(cum_long), {.colour = "hsl(142, 60%, 60%)", .width = 2}),
        app::charts::line_series("Cum Short", std::move(cum_short), {.colour = "hsl(0, 70%, 70%)", .width = 2}),
    };
    // Tooltip values use the chart helpers' fixed1_format.
    app::charts::set_tooltip_format(option, app::charts::fixed1_format);
    // 4. The latest records.
    std::vector<Html> chips;
    // One chip per kept record, in the model's order.
    for (const auto& r : m.recent) {
        // A record with side "SELL" is shown as a long liquidation; any other side is shown as a
        // short.
        const bool long_side = r.side == "SELL";
        // Value in thousands with no decimals: 15,600 USD shows "Long $16K" or "Short $16K".
        chips.push_back(el("span",
                           {{"class", long_side ? "badge badge--green" : "badge badge--red"},
                            {"data-testid", "btc-recent-chip"}},
                           std::string(long_side ? "Long $" : "Short $") + fixed(r.usd_value / 1000.0, 0) + "K"));
    }
    // With no records, a muted line replaces the chip row.
    Html recent = chips.empty() ? el("p", {{"class", "small muted"}}, "No liquidations yet")
                                : el("div", {{"class", "row row--wrap btc-chips"}}, app::join(chips));
    // Header badges come first and the risk badge last. The hourly chart is given a height of 256.
    return el("div", {{"class", "card btc-card"}, {"data-testid", "btc-liquidations"}},
              el("div", {{"class", "card__header btc-card__header"}},
                 el("h3", {{"class", "card__title"}}, "BTC Liquidations"),
                 el("div", {{"class", "row row--wrap btc-badges"}}, badges, risk)),
              el("div", {{"class", "card__body stack"}}, ratio, tiles,
                 el("div", {{"class", "small muted"}}, "Hourly Liquidations"),
                 app::charts::chart_element("btc-hourly-chart", 256, option),
                 el("div", {{"class", "small muted"}}, "Recent Liquidations"), recent));
}

// --- Sentiment dial ---

Html render_sentiment(const SentimentModel& m) {
    // m.state holds loading, refreshing, cached and the optional index value.
    const auto& s = m.state;
    // Skeleton only on a first load with no value yet. A reload that still has an old value keeps
    // showing the card.
    if (s.loading && !s.value) return skeleton("btc-sentiment-loading", 2);
    // One source badge: Cached takes precedence over demo, and demo over Live.
    Html source = s.cached ? el("span", {{"class", "badge badge--neutral"}, {"data-testid", "btc-sentiment-source"}},
                                "Cached")
                  : m.demo ? el("span",
                                {{"class", "badge badge--amber"},
                                 {"title", "Simulated Fear & Greed figure of the demo market"},
                                 {"data-testid", "btc-sentiment-source"}},
                                "Demo data")
                           : el("span", {{"class", "badge badge--green"}, {"data-testid", "btc-sentiment-source"}},
                                "Live");
    // A cached demo figure adds the demo badge, so it is marked both cached and simulated.
    if (s.cached && m.demo) source += demo_badge("Simulated Fear & Greed figure of the demo market");
    // While refreshing, the button is disabled and a spinner replaces the icon. With hx-swap none
    // the response replaces nothing, so any redraw comes from elsewhere.
    Html refresh = el("button",
                      {{"type", "button"},
                       {"class", "btn btn--ghost btn--icon btn--sm"},
                       {"title", "Refresh sentiment data"},
                       {"aria-label", "Refresh sentiment data"},
                       {"data-testid", "btc-sentiment-refresh"},
                       {"disabled", s.refreshing},
                       {"hx-post", m.refresh_url},
                       {"hx-swap", "none"}},
                      s.refreshing ? el("span", {{"class", "spinner"}, {"aria-hidden", "true"}}) : refresh_icon());
    // The header is built before the value check, so the empty state below keeps the title, source
    // badge and refresh button.
    Html header = el("div", {{"class", "card__header btc-card__header"}},
                     el("h3", {{"class", "card__title"}}, "Bitcoin Market Sentiment",
                        el("span", {{"class", "badge badge--outline"}}, "BTC")),
                     el("div", {{"class", "row row--wrap btc-badges"}}, source, refresh));
    // No value after loading: the header stays, and a message replaces the dial.
    if (!s.value)
        return el("div", {{"class", "card btc-card"}, {"data-testid", "btc-sentiment"}}, header,
                  el("p", {{"class", "empty-state"}}, "No sentiment data available"));
    // fear_greed_band gives the colour, label and trend for the value. The colour is shared by the
    // arc, number and band line.
    const int v = *s.value;
    // The same value drives the arc fill, the number, the aria-label and the marker position.
    const auto band = ac::fear_greed_band(v);
    // A half ring from 180° to 0°: the arc is drawn with a path length of 100, so the filled
    // part is the value itself.
    Html gauge = el(
        "svg",
        {{"class", "btc-dial__gauge"}, {"viewBox", "0 0 280 160"}, {"width", "280"}, {"height", "160"},
         {"role", "img"}, {"aria-label", "Fear & Greed Index " + std::to_string(v)}},
        el("path", {{"d", "M 20 145 A 120 120 0 0 1 260 145"}, {"pathLength", "100"}, {"class", "btc-dial__track"}}),
        el("path", {{"d", "M 20 145 A 120 120 0 0 1 260 145"},
                    {"pathLength", "100"},
                    {"class", "btc-dial__fill"},
                    {"stroke", std::string(band.colour)},
                    {"stroke-dasharray", std::to_string(v) + " 100"}}));
    // The marker's left offset is the value taken as a percent of the bar, so 72 sits at 72%,
    // under the same reading as the arc.
    return el(
        "div", {{"class", "card btc-card"}, {"data-testid", "btc-sentiment"}}, header,
        el("div", {{"class", "card__body btc-dial"}},
           el("div", {{"class", "btc-dial__wrap"}}, gauge,
              el("div", {{"class", "btc-dial__value"}, {"style", "color: " + std::string(band.colour)}, {"data-testid", "btc-fear-greed"}},
                 std::to_string(v))),
           el("div", {{"class", "small muted"}}, "Fear & Greed Index"),
           el("div", {{"class", "row btc-dial__band"}, {"style", "color: " + std::string(band.colour)}},
              trend_icon(band.trend), el("span", {{"data-testid", "btc-fear-greed-band"}}, band.label)),
           el("div", {{"class", "btc-dial__scale"}},
              el("div", {{"class", "btc-dial__bar"}},
                 el("span", {{"class", "btc-dial__marker"}, {"style", "left: " + std::to_string(v) + "%"}})),
              el("div", {{"class", "row row--between small muted"}}, el("span", {}, "Extreme Fear"),
                 el("span", {}, "Neutral"), el("span", {}, "Extreme Greed")))));
}

// --- News & Sentiment ---

Html render_news(const NewsModel& m) {
    // m.state holds loading and the item list.
    const auto& s = m.state;
    // Unlike sentiment, loading always shows the skeleton, even when older items are present.
    if (s.loading) return skeleton("btc-news-loading", 4);
    // The badge is passed only for demo headlines; otherwise the header carries an empty badge
    // row.
    Html header = card_header("News & Sentiment",
                              m.demo ? demo_badge("Headlines of the demo market") : Html());
    // With no items, the card keeps its header and shows a two-line empty state.
    if (s.items.empty())
        return el("div", {{"class", "card btc-card"}, {"data-testid", "btc-news"}}, header,
                  el("div", {{"class", "empty-state"}}, el("p", {}, "No recent Bitcoin news"),
                     el("p", {{"class", "small muted"}}, "News will appear once loaded")));
    // Gathers every item's optional sentiment score for the tally, including items past the tenth.
    std::vector<std::optional<double>> scores;
    for (const auto& i : s.items) scores.push_back(i.sentiment);
    const auto tally = ac::news_tally(scores);
    // Bullish maps to green, Bearish to red, and any other label to neutral.
    const auto badge_class = [](std::string_view label) {
        return label == "Bullish" ? "badge badge--green" : label == "Bearish" ? "badge badge--red" : "badge badge--neutral";
    };
    // The article count uses all items. The overall score appears only when nonzero, with two
    // decimals and a sign always shown, e.g. 0.35 becomes "+0.35".
    Html overall = el(
        "div", {{"class", "row row--between btc-news__overall"}},
        el("div", {}, el("div", {{"class", "small"}}, "Overall Sentiment"),
           el("div", {{"class", "small muted"}}, std::to_string(s.items.size()) + " articles analyzed")),
        el("div", {{"class", "row"}},
           el("span", {{"class", badge_class(tally.label)}, {"data-testid", "btc-news-overall"}}, tally.label),
           tally.score != 0 ? el("span", {{"class", "small"}}, format::number(tally.score, {.decimals = 2, .sign = format::Sign::always}))
                            : Html()));
    // Tile with a count in the given tone above its label.
    const auto count_tile = [](std::string_view label, int n, std::string_view tone) {
        return el("div", {{"class", "btc-tile"}},
                  el("div", {{"class", "btc-tile__value " + std::string(tone)}}, std::to_string(n)),
                  el("div", {{"class", "small muted"}}, label));
    };
    // Bullish, Neutral and Bearish counts from the tally, in that order.
    Html counts = el("div", {{"class", "grid grid--3 btc-tiles"}, {"data-testid", "btc-news-counts"}},
                     count_tile("Bullish", tally.bullish, "tone--green"),
                     count_tile("Neutral", tally.neutral, "tone--muted"),
                     count_tile("Bearish", tally.bearish, "tone--red"));
    std::vector<Html> items;
    // Lists at most the first 10 items, although the tally above covers all of them.
    for (std::size_t i = 0; i < s.items.size() && i < 10; ++i) {
        const auto& item = s.items[i];
        // Each item's badge label comes from its own score, through the same naming as the overall
        // label.
        const std::string_view label = ac::news_sentiment_name(ac::news_sentiment(item.sentiment));
        Html when;
        // An item whose timestamp does not parse gets no time element; the Read button still takes
        // its place.
        if (const auto at = base::parse_iso8601(item.published_at)) {
            // The page script writes the reader's local time; the core writes UTC until then.
            const std::string iso = base::to_iso8601(*at);
            // iso.substr(11, 5) is the HH:MM after the "T" of the ISO string. The datetime
            // attribute keeps the full stamp for the script's conversion.
            when = el("time", {{"datetime", iso}, {"data-local-time", "stamp-us"}, {"class", "small muted"}},
                      format::short_month_day(*at) + ", " + iso.substr(11, 5) + " UTC");
        }
        // Only web addresses open; anything else leaves the item without its button.
        const auto url = app::Url::checked(item.url);
        const bool web = url && (item.url.starts_with("http://") || item.url.starts_with("https://"));
        // Opens in a new tab. noopener keeps the new page away from this window, and noreferrer
        // withholds the referrer.
        Html read = web ? el("a",
                             {{"class", "btn btn--ghost btn--sm"},
                              {"href", *url},
                              {"target", "_blank"},
                              {"rel", "noopener noreferrer"},
                              {"data-testid", "btc-news-read"}},
                             "Read")
                        : Html();
        items.push_back(el("li", {{"class", "btc-news__item"}, {"data-testid", "btc-news-item"}},
                           el("div", {{"class", "row row--between"}},
                              el("span", {{"class", "btc-news__title"}}, item.title),
                              el("span", {{"class", badge_class(label)}}, label)),
                           el("p", {{"class", "small muted btc-news__summary"}}, item.summary),
                           el("div", {{"class", "row row--between"}}, when, read)));
    }
    return el("div", {{"class", "card btc-card"}, {"data-testid", "btc-news"}}, header,
              el("div", {{"class", "card__body stack"}}, overall, counts,
                 el("ul", {{"class", "btc-news__list"}}, app::join(items))));
}

// --- Treasuries ---

std::vector<app::TreasuryRow> filter_treasuries(const std::vector<app::TreasuryRow>& rows, std::string_view entity,
                                                std::string_view type) {
    // Case-insensitive substring filters. An empty filter matches every row; the entity text may
    // match either the name or the ticker; a row is kept only when both filters match. Rows keep
    // their input order.
    const std::string e = lower(entity), t = lower(type);
    std::vector<app::TreasuryRow> out;
    for (const auto& r : rows) {
        const bool entity_ok = e.empty() || lower(r.entity_name).find(e) != std::string::npos ||
                               lower(r.ticker).find(e) != std::string::npos;
        const bool type_ok = t.empty() || lower(r.entity_type).find(t) != std::string::npos;
        if (entity_ok && type_ok) out.push_back(r);
    }
    return out;
}

Html render_treasuries(const TreasuriesModel& m) {
    const auto& s = m.state;
    Html header = el("div", {{"class", "card__header btc-card__header"}},
                     el("div", {},
                        el("h3", {{"class", "card__title"}}, "Top 100 Bitcoin Treasuries",
                           el("span", {{"class", "badge badge--outline"}}, "BTC")),
                        el("p", {{"class", "card__description"}}, "Companies and governments holding Bitcoin")),
                     m.demo ? demo_badge("A sample list of holders, not the real holdings") : Html());
    // The totals cover all rows, not only those that pass the filters.
    double btc = 0, value = 0;
    for (const auto& r : s.rows) {
        btc += r.total_btc;
        value += r.current_value;
    }
    // BTC is rounded to a whole number. Value is in billions with one decimal, so 57,300,000,000
    // becomes "$57.3B".
    Html tiles = el("div", {{"class", "grid grid--2 btc-tiles"}},
                    el("div", {{"class", "btc-tile"}}, el("div", {{"class", "small muted"}}, "Total BTC Held"),
                       el("div", {{"class", "btc-tile__value"}, {"data-testid", "btc-treasuries-total-btc"}},
                          format::number(std::round(btc), {.decimals = 0}))),
                    el("div", {{"class", "btc-tile"}}, el("div", {{"class", "small muted"}}, "Total Value"),
                       el("div", {{"class", "btc-tile__value"}, {"data-testid", "btc-treasuries-total-value"}},
                          "$" + fixed(value / 1e9, 1) + "B")));
    // Each input carries data-treasury-filter, and hx-include gathers every such input, so a post
    // sends both filters together. The delayed trigger waits 200 ms after typing stops and fires
    // only when the value changed.
    const auto filter_input = [&](std::string_view name, const std::string& v, std::string_view label) {
        return el("input", {{"class", "input input--sm"},
                            {"name", name},
                            {"value", v},
                            {"placeholder", "Filter..."},
                            {"aria-label", label},
                            {"autocomplete", "off"},
                            {"data-treasury-filter", true},
                            {"data-testid", "btc-treasury-filter-" + std::string(name)},
                            {"hx-post", m.filter_url},
                            {"hx-trigger", "input changed delay:200ms"},
                            {"hx-include", "[data-treasury-filter]"},
                            {"hx-swap", "none"}});
    };
    // The second header row puts the filter inputs under Entity and Type, with empty cells so it
    // keeps all seven columns.
    Html head = el("thead", {},
                   el("tr", {}, el("th", {}, "#"), el("th", {}, "Entity"), el("th", {}, "Type"),
                      el("th", {}, "30d Activity"), el("th", {{"class", "num"}}, "BTC"),
                      el("th", {{"class", "num"}}, "Value (USD)"), el("th", {{"class", "num"}}, "% Supply")),
                   el("tr", {{"class", "btc-treasuries__filters"}}, el("th", {}),
                      el("th", {}, filter_input("entity", m.entity_filter, "Filter by entity")),
                      el("th", {}, filter_input("type", m.type_filter, "Filter by type")), el("th", {}), el("th", {}),
                      el("th", {}), el("th", {})));
    std::vector<Html> body;
    // Loading shows five skeleton rows, each spanning all seven columns.
    if (s.loading) {
        for (int i = 0; i < 5; ++i)
            body.push_back(el("tr", {}, el("td", {{"colspan", "7"}}, el("div", {{"class", "skeleton skeleton--text"}}))));
    } else if (s.rows.empty()) {
        body.push_back(el("tr", {},
                          el("td", {{"colspan", "7"}, {"class", "empty-state"}, {"data-testid", "btc-treasuries-empty"}},
                             el("p", {}, "No treasury data available"),
                             el("p", {{"class", "small muted"}}, "Use \"Refresh All Data\" in the header to load data"))));
    } else {
        // Filters with the model's current text. No matches gives a single message row, and the
        // loop below then adds nothing.
        const auto shown = filter_treasuries(s.rows, m.entity_filter, m.type_filter);
        if (shown.empty())
            body.push_back(el("tr", {}, el("td", {{"colspan", "7"}, {"class", "empty-state small muted"}},
                                           "No entities match the filters")));
        for (const auto& r : shown) {
            // "Company" gets a green type badge, and every other type a blue one.
            const bool company = r.entity_type == "Company";
            // An empty 30-day activity shows a dash. Text starting with "+" is green, and anything
            // else is red.
            Html activity = r.activity_30d.empty()
                                ? el("span", {{"class", "muted"}}, "-")
                                : el("span", {{"class", r.activity_30d.starts_with("+") ? "tone--green" : "tone--red"}},
                                     r.activity_30d);
            // One row per holder: rank, flag and name (ticker below when present), type, activity,
            // BTC, USD value and supply share to three decimals.
            body.push_back(el(
                "tr", {{"data-testid", "btc-treasury-row"}}, el("td", {}, std::to_string(r.rank)),
                el("td", {},
                   el("div", {{"class", "row"}}, el("span", {{"aria-hidden", "true"}}, r.flag),
                      el("div", {}, el("div", {{"class", "btc-treasuries__name"}}, r.entity_name),
                         r.ticker.empty() ? Html() : el("div", {{"class", "small muted"}}, r.ticker)))),
                el("td", {}, el("span", {{"class", company ? "badge badge--green" : "badge badge--blue"}}, r.entity_type)),
                el("td", {}, activity), el("td", {{"class", "num"}}, format::number(r.total_btc, {.decimals = 0})),
                el("td", {{"class", "num"}}, format::money(r.current_value, {.decimals = 0})),
                el("td", {{"class", "num"}}, fixed(r.percent_of_supply, 3) + "%")));
        }
    }
    // The table sits in a scroll wrapper, below the total tiles.
    return el("div", {{"class", "card btc-card"}, {"data-testid", "btc-treasuries"}}, header,
              el("div", {{"class", "card__body stack"}}, tiles,
                 el("div", {{"class", "btc-treasuries__scroll"}},
                    el("table", {{"class", "table btc-treasuries__table"}}, head, el("tbody", {}, app::join(body))))));
}

}  // namespace zv::pages::crypto
