/*
 * Turns the indexes page's models into HTML. Small shared helpers map tones to CSS classes, format
 * numbers, wrap a body in the standard card, draw skeleton placeholders and draw the SVG
 * sparklines. Each card renderer tests the same cases in the same order: skeletons while loading,
 * then a muted message when the data is empty or failed, then the full card. Clickable rows and
 * the refresh button carry `hx-post` to an action URL taken from their model, `hx-vals` with the
 * symbol, and `hx-swap` "none", so the page answers by refreshing panels rather than through the
 * response. The renderers read only their model arguments; the sparkline uses no randomness here.
 */
#include "pages/markets/indexes_panels.hpp"

#include "app/frame/layout.hpp"
#include "app/ui/charts.hpp"
#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/json_fields.hpp"
#include "net/http.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zv::pages::markets {

using app::el;
using app::Html;
using app::text;
namespace am = analytics::markets;
namespace json = boost::json;
namespace charts = app::charts;

namespace {

// `grey` has no case of its own and reads "neutral", as does any value not listed.
std::string_view tone_name(am::Tone t) {
    switch (t) {
        case am::Tone::green:
            return "green";
        case am::Tone::teal:
            return "teal";
        case am::Tone::amber:
            return "amber";
        case am::Tone::yellow:
            return "yellow";
        case am::Tone::red:
            return "red";
        case am::Tone::primary:
            return "primary";
        case am::Tone::grey:
            break;
    }
    return "neutral";
}

// Badges use the plain tone name, so teal becomes "badge--teal" here while `tone_class` turns it
// into primary.
std::string badge_class(am::Tone t) { return "badge badge--" + std::string(tone_name(t)); }
// Text colours differ from badges in two places: grey text is "tone--muted" and teal text shares
// "tone--primary".
std::string tone_class(am::Tone t) {
    return t == am::Tone::grey   ? "tone--muted"
           : t == am::Tone::teal ? "tone--primary"
                                 : "tone--" + std::string(tone_name(t));
}

// Prices always show two decimals and no forced sign.
std::string price_text(double v) { return format::number(v, {.decimals = 2}); }
// Signs come from the value: "+0.45%", "-0.85%".
std::string signed_percent(double v, int decimals = 2) { return format::percent(v, {.decimals = decimals}); }
// `Sign::always` puts a sign on positive values too, as the chart's change figure needs.
std::string signed_number(double v) { return format::number(v, {.decimals = 2, .sign = format::Sign::always}); }

// Builds the JSON object for `hx-vals`; serialising through Boost.JSON escapes quotes in the
// value.
std::string vals(std::string_view key, std::string_view value) { return json::serialize(json::object{{key, value}}); }

// The extra class is appended after "card idx-card", so callers add to the base classes rather
// than replace them.
Html card(std::string_view testid, std::string_view title, Html badges, Html body, std::string_view extra_class = {}) {
    return el(
        "section",
        {{"class", extra_class.empty() ? std::string("card idx-card") : "card idx-card " + std::string(extra_class)},
         {"data-testid", testid}},
        el("div", {{"class", "card__header idx-card__header"}}, el("h3", {{"class", "card__title"}}, title),
           el("div", {{"class", "idx-card__badges"}}, badges)),
        el("div", {{"class", "card__body idx-card__body"}}, body));
}

// Each skeleton group carries data-testid "placeholder", which the loading states of every card
// share.
Html skeletons(int n, std::string_view cls = "skeleton skeleton--text") {
    std::vector<Html> out;
    for (int i = 0; i < n; ++i) out.push_back(el("div", {{"class", cls}}));
    return el("div", {{"class", "idx-skeletons"}, {"data-testid", "placeholder"}}, app::join(out));
}

// Maps the values into an SVG box with the minimum at the bottom and the maximum at the top. For
// {1, 3, 2} in 64 by 32 with pad 2, x runs 2, 32, 62 and the range is 2 over an inner height of
// 28, so the points are "2.0,30.0 32.0,2.0 62.0,16.0".
std::string points_of(std::span<const double> values, double width, double height, double pad) {
    if (values.empty()) return {};
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    // A flat series would divide by zero, so its range reads 1 and every point sits on the bottom
    // line.
    const double range = *hi - *lo > 0 ? *hi - *lo : 1;
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x =
            values.size() > 1 ? pad + static_cast<double>(i) / (values.size() - 1) * (width - 2 * pad) : width / 2;
        const double y = pad + (height - 2 * pad) - (values[i] - *lo) / range * (height - 2 * pad);
        out += fmt::format("{}{:.1f},{:.1f}", i ? " " : "", x, y);
    }
    return out;
}

Html sparkline(std::span<const double> values, bool up) {
    constexpr double w = 64, h = 32;
    const std::string line = points_of(values, w, h, 2);
    // The filled area closes the line down to the bottom edge at x 2 and x 62, the padded ends. An
    // empty series leaves both the line and the area empty, so the SVG draws nothing.
    const std::string area =
        line.empty() ? std::string() : fmt::format("2.0,{:.1f} {} {:.1f},{:.1f}", h, line, w - 2, h);
    // Only the direction picks the colour: green when `up`, red otherwise.
    const std::string colour = up ? "hsl(142, 76%, 45%)" : "hsl(0, 70%, 60%)";
    return el(
        "svg",
        {{"class", "idx-spark"}, {"viewBox", "0 0 64 32"}, {"width", "64"}, {"height", "32"}, {"aria-hidden", "true"}},
        el("polygon", {{"points", area}, {"fill", colour}, {"fill-opacity", "0.15"}, {"stroke", "none"}}),
        el("polyline", {{"points", line}, {"fill", "none"}, {"stroke", colour}, {"stroke-width", "1.5"}}));
}

// Hidden from screen readers, because the signed percent beside it already says the direction.
Html arrow(bool up) { return el("span", {{"aria-hidden", "true"}}, up ? "\u25b2" : "\u25bc"); }

}  // namespace

// Live data gets no marker at all, so callers can always append the result to their badges.
Html source_marker(Source source) {
    if (source == Source::demo)
        return el("span",
                  {{"class", "badge badge--amber"},
                   {"data-testid", "demo-marker"},
                   {"title", "Simulated by the demo market"}},
                  "Demo data");
    if (source == Source::sample)
        return el("span",
                  {{"class", "badge badge--amber"},
                   {"data-testid", "sample-marker"},
                   {"title", "The data could not be loaded: a fixed sample is shown"}},
                  "Sample data");
    return {};
}

// --- Header ------------------------------------------------------------------------------

Html render_indexes_header(const HeaderModel& m) {
    // Connected: "Live" for the vendors' prices; demo prices say so instead.
    Html channel =
        !m.connected ? el("span", {{"class", "badge badge--neutral"}, {"data-testid", "channel-badge"}}, "Disconnected")
        : m.source == Source::live
            ? el("span", {{"class", "badge badge--green"}, {"data-testid", "channel-badge"}}, "Live")
            : el("span", {{"class", "badge badge--teal"}, {"data-testid", "channel-badge"}}, "Connected");
    // The error line is drawn below the header row only when the header model carries an error,
    // with role "alert".
    return el(
        "div", {{"class", "idx-header"}},
        el("div", {{"class", "idx-header__row"}},
           el("div", {}, el("h1", {{"class", "idx-header__title"}}, "Global Indexes"),
              el("p", {{"class", "muted"}}, "Real-time global market indices with advanced analytics")),
           el("div", {{"class", "idx-header__badges"}}, channel, source_marker(m.source),
              el("span", {{"class", "badge badge--outline"}, {"data-testid", "updated-badge"}},
                 "Updated: " + am::update_age(m.age_ms)),
              el("button",
                 {{"type", "button"},
                  {"class", "btn btn--outline btn--sm"},
                  {"data-testid", "indexes-refresh"},
                  {"hx-post", m.refresh_url},
                  {"hx-swap", "none"},
                  {"aria-busy", m.loading ? "true" : "false"}},
                 el("span", {{"class", m.loading ? "idx-spin idx-spin--on" : "idx-spin"}, {"aria-hidden", "true"}},
                    "\u21bb"),
                 " Refresh"))),
        m.error ? el("div", {{"class", "idx-error"}, {"role", "alert"}, {"data-testid", "indexes-error"}}, *m.error)
                : Html());
}

// --- Left panel --------------------------------------------------------------------------

Html render_index_list(const IndexListModel& m) {
    Html body;
    // Eight row-sized skeletons stand in for the list while it loads.
    if (m.loading) {
        body = skeletons(8, "skeleton idx-row-skeleton");
    } else {
        std::vector<Html> rows;
        for (const IndexRow& r : m.rows) {
            const auto& q = r.quote;
            // A change of exactly zero counts as up, so it is drawn green with the up arrow.
            const bool up = q.change_percent >= 0;
            // Rows compare symbols with `same_symbol` and show the bare form, but each row posts
            // its full symbol, so the selection keeps the form the board uses.
            const bool selected = am::same_symbol(q.symbol, m.selected);
            const std::string bare(am::bare_symbol(q.symbol));
            rows.push_back(
                el("button",
                   {{"type", "button"},
                    {"class", selected ? "idx-row idx-row--selected" : "idx-row"},
                    {"aria-pressed", selected ? "true" : "false"},
                    {"data-testid", "index-row"},
                    {"data-symbol", bare},
                    {"hx-post", m.select_url},
                    {"hx-vals", vals("symbol", q.symbol)},
                    {"hx-swap", "none"}},
                   el("span", {{"class", "idx-row__region"}}, q.region),
                   el("span", {{"class", "idx-row__names"}}, el("span", {{"class", "idx-row__name"}}, q.name),
                      el("span", {{"class", "muted small mono"}}, bare)),
                   sparkline(r.sparkline, up),
                   el("span", {{"class", "idx-row__figures"}},
                      el("span", {{"class", "mono"}, {"data-testid", "index-price"}}, price_text(q.price)),
                      el("span", {{"class", up ? "up small" : "down small"}, {"data-testid", "index-change"}},
                         arrow(up), " ", signed_percent(q.change_percent)))));
        }
        // A loaded board with no quotes shows "No index data" rather than an empty list.
        body = rows.empty() ? el("p", {{"class", "muted"}}, "No index data")
                            : el("div", {{"class", "idx-list"}}, app::join(rows));
    }
    return card("index-list", "Major Indices", source_marker(m.source), body);
}

Html render_vix_card(const VixModel& m) {
    // While loading, the card carries no source marker.
    if (m.loading) return card("vix-card", "VIX Volatility Index", Html(), skeletons(3));
    // An absent or non-finite price is replaced by `vix_when_absent` for the shown value and the
    // zone, but the needle angle gets the raw optional.
    const double v = m.price && std::isfinite(*m.price) ? *m.price : am::vix_when_absent;
    const am::VixZone zone = am::vix_zone(v);
    const double degrees = am::vix_needle_degrees(m.price);
    // An absent change reads 0 and is therefore drawn red, by the rule in the comment below.
    const double change = m.change_percent.value_or(0);
    // The needle points left at 0 and right at 80+: rotate a needle drawn to the left.
    Html gauge = el("svg", {{"class", "idx-gauge"}, {"viewBox", "0 0 120 70"}, {"aria-hidden", "true"}},
                    el("path", {{"d", "M10,60 A50,50 0 0 1 110,60"},
                                {"fill", "none"},
                                {"stroke", "hsl(var(--border))"},
                                {"stroke-width", "10"}}),
                    el("line", {{"x1", "60"},
                                {"y1", "60"},
                                {"x2", "18"},
                                {"y2", "60"},
                                {"stroke", "currentColor"},
                                {"stroke-width", "3"},
                                {"data-testid", "vix-needle"},
                                {"data-angle", fmt::format("{:.1f}", degrees)},
                                {"transform", fmt::format("rotate({:.1f} 60 60)", degrees)}}),
                    el("circle", {{"cx", "60"}, {"cy", "60"}, {"r", "4"}, {"fill", "currentColor"}}));
    // The zone's tone colours the badge, and its name and description come from the same
    // `vix_zone` result.
    return card("vix-card", "VIX Volatility Index", source_marker(m.source),
                el("div", {{"class", "idx-vix"}}, gauge,
                   el("div", {{"class", "idx-vix__value mono"}, {"data-testid", "vix-value"}}, price_text(v)),
                   el("span", {{"class", badge_class(zone.tone)}, {"data-testid", "vix-zone"}}, zone.name),
                   el("div", {{"class", "small"}}, "Daily Change: ",
                      // A rising VIX is bad news: red at or above 0, green below.
                      el("span", {{"class", change >= 0 ? "down" : "up"}, {"data-testid", "vix-change"}},
                         signed_percent(change))),
                   el("p", {{"class", "muted small"}}, zone.description),
                   el("div", {{"class", "idx-vix__scale muted small"}}, el("span", {}, "0"), el("span", {}, "Low"),
                      el("span", {}, "Normal"), el("span", {}, "High"), el("span", {}, "80+"))));
}

namespace {

Html mover_rows(const std::vector<am::IndexQuote>& list, const std::string& select_url, bool laggards) {
    std::vector<Html> rows;
    // At most `movers_shown` rows; a shorter list shows all of its entries.
    for (std::size_t i = 0; i < std::min(am::movers_shown, list.size()); ++i) {
        const auto& q = list[i];
        // Laggards mark only their first row red; movers give the first three gold, silver and
        // bronze. Ranks shown start at 1.
        const std::string rank_class = laggards ? (i == 0 ? "idx-rank idx-rank--red" : "idx-rank")
                                       : i == 0 ? "idx-rank idx-rank--gold"
                                       : i == 1 ? "idx-rank idx-rank--silver"
                                       : i == 2 ? "idx-rank idx-rank--bronze"
                                                : "idx-rank";
        rows.push_back(
            el("button",
               {{"type", "button"},
                {"class",
                 i == 0 ? (laggards ? "idx-mover idx-mover--first-down" : "idx-mover idx-mover--first") : "idx-mover"},
                {"data-testid", laggards ? "laggard-row" : "mover-row"},
                {"hx-post", select_url},
                {"hx-vals", vals("symbol", q.symbol)},
                {"hx-swap", "none"}},
               el("span", {{"class", rank_class}}, std::to_string(i + 1)),
               el("span", {{"class", "idx-mover__name"}}, q.name),
               el("span", {{"class", q.change_percent >= 0 ? "up mono" : "down mono"}},
                  signed_percent(q.change_percent))));
    }
    // An empty list gives an empty container, not a message.
    return el("div", {{"class", "idx-movers"}}, app::join(rows));
}

}  // namespace

// Both movers cards take the same `MoversModel`; the last argument chooses the laggard styling.
Html render_movers_card(const MoversModel& m) {
    return card("top-movers", "Top Movers", source_marker(m.source),
                m.loading ? skeletons(5) : mover_rows(m.top, m.select_url, false));
}

Html render_laggards_card(const MoversModel& m) {
    return card("laggards", "Laggards", source_marker(m.source),
                m.loading ? skeletons(5) : mover_rows(m.laggards, m.select_url, true));
}

// --- Centre panel ------------------------------------------------------------------------

std::string widget_address(const VendorFrame& vendor, std::string_view widget_symbol) {
    // Keys and order are fixed; only `widget_symbol` varies between calls.
    const std::pair<std::string_view, std::string_view> query[] = {
        {"frameElementId", "tradingview_chart"},
        {"symbol", widget_symbol},
        {"interval", "15"},
        {"hidesidetoolbar", "0"},
        {"symboledit", "0"},
        {"saveimage", "0"},
        {"toolbarbg", "f1f3f6"},
        {"studies", "[]"},
        {"theme", "dark"},
        {"style", "1"},
        {"timezone", "Etc/UTC"},
        {"withdateranges", "1"},
        {"showpopupbutton", "0"},
        {"studies_overrides", "{}"},
        {"overrides", "{}"},
        {"enabled_features", "[]"},
        {"disabled_features", "[]"},
        {"locale", "en"},
        {"utm_source", "localhost"},
        {"utm_medium", "widget"},
        {"utm_campaign", "chart"},
    };
    // Values are URL-encoded, so JSON such as "[]" and "{}" arrives as literal text; keys are used
    // as written.
    std::string out = vendor.host + "/widgetembed/?";
    for (std::size_t i = 0; i < std::size(query); ++i)
        out += (i ? "&" : "") + std::string(query[i].first) + "=" + net::url_encode(query[i].second);
    return out;
}

Html render_chart_card(const ChartModel& m) {
    // A raw pointer into the optional, null when no index is selected, lets the branches below
    // test `q` alone.
    const am::IndexQuote* q = m.selected ? &*m.selected : nullptr;
    const std::string title = q ? q->name : "Index Chart";
    Html head_figures;
    if (q) {
        // The colour follows the absolute change here, while the list colours by the percentage;
        // both share the same sign.
        const bool up = q->change >= 0;
        head_figures =
            el("div", {{"class", "idx-chart__figures"}},
               el("span", {{"class", "muted mono"}, {"data-testid", "chart-symbol"}},
                  std::string(am::bare_symbol(q->symbol))),
               el("span", {{"class", "idx-chart__price mono"}, {"data-testid", "chart-price"}}, price_text(q->price)),
               el("span", {{"class", up ? "up mono" : "down mono"}, {"data-testid", "chart-change"}},
                  signed_number(q->change) + "(" + signed_percent(q->change_percent) + ")"));
    }
    Html body, source_line;
    // The cases are checked in this order: loading, then the vendor frame, then the page's own
    // candles, then a message.
    if (m.loading) {
        body = el("div", {{"class", "skeleton"}, {"style", "height: 600px"}, {"data-testid", "placeholder"}});
    } else if (q && m.vendor) {
        // The vendor's chart: say which instrument it is of when it stands in for the index.
        const am::WidgetChart chart = am::widget_chart(q->symbol);
        // When `widget_chart` substitutes another instrument, the source line names what is shown
        // and says that the index has no chart.
        source_line = chart.stands_in ? text("Chart: " + std::string(chart.shown) + " (no chart for " + q->name + ")")
                                      : text("Chart: TradingView " + chart.symbol);
        // If `Url::checked` rejects the built address, no iframe is made and the body stays empty,
        // while the source line still shows.
        if (const auto url = app::Url::checked(widget_address(*m.vendor, chart.symbol)))
            body = el("iframe", {{"src", *url},
                                 {"title", "TradingView Chart - " + (q->name.empty() ? q->symbol : q->name)},
                                 {"loading", "lazy"},
                                 {"sandbox", "allow-scripts allow-same-origin allow-popups"},
                                 {"id", "tradingview-" + chart.symbol},
                                 {"data-testid", "vendor-chart"},
                                 {"style", "width: 100%; height: 600px; border: 0"}});
    } else if (q && !q->history.empty()) {
        // Our own chart of the index's daily candles.
        json::array labels, ohlc;
        // The labels run in the reverse of `history`'s order.
        for (auto it = q->history.rbegin(); it != q->history.rend(); ++it) {
            labels.emplace_back(it->date);
            // Each candle is [open, close, low, high], the order an ECharts candlestick series
            // reads.
            ohlc.push_back(json::array{charts::figure(it->open), charts::figure(it->close), charts::figure(it->low),
                                       charts::figure(it->high)});
        }
        json::object option = charts::category_chart(std::move(labels), {.grid = {.left = 64}, .legend = false});
        // `scale` lets the axis fit the prices rather than start at zero.
        option["yAxis"] = {{"type", "value"}, {"scale", true}};
        option["series"] =
            json::array{{{"type", "candlestick"}, {"name", std::string(am::bare_symbol(q->symbol))}, {"data", ohlc}}};
        body = charts::chart_element("index-candles", 420, option);
        source_line = text("Chart: " + q->name + " daily candles" +
                           (m.source == Source::live ? std::string() : std::string(" (demo prices)")));
    } else {
        // One message covers both empty cases: a selected index with no history, or no selection
        // at all.
        body = el("p", {{"class", "muted"}, {"data-testid", "chart-empty"}},
                  q ? "No price history for " + q->name + "." : std::string("No index selected."));
    }
    return el(
        "section", {{"class", "card idx-card"}, {"data-testid", "chart-card"}},
        el("div", {{"class", "card__header idx-card__header"}},
           el("div", {}, el("h3", {{"class", "card__title"}, {"data-testid", "chart-title"}}, title), head_figures),
           el("div", {{"class", "idx-card__badges"}}, source_marker(m.source))),
        el("div", {{"class", "card__body"}},
           source_line.empty() ? Html()
                               : el("p", {{"class", "muted small"}, {"data-testid", "chart-source"}}, source_line),
           body));
}

Html render_board_breadth(const BreadthModel& m) {
    if (m.loading) return card("board-breadth", "Market Breadth", Html(), skeletons(4));
    // `breadth_shares` turns the three counts into percentages, a ratio, a tone and a label; the
    // renderer only formats them.
    const am::BreadthShares b = am::breadth_shares(m.advancers, m.decliners, m.unchanged);
    // An absent count shows as "0".
    const auto count = [](std::optional<double> v) { return format::number(v.value_or(0), {.decimals = 0}); };
    const auto share = [](double v) { return format::number(v, {.decimals = 1}) + "%"; };
    Html bar =
        el("div", {{"class", "idx-breadth-bar"}, {"data-testid", "breadth-bar"}},
           el("div", {{"class", "idx-breadth-bar__up"}, {"style", fmt::format("width: {:.1f}%", b.advancing)}}),
           el("div", {{"class", "idx-breadth-bar__down"}, {"style", fmt::format("width: {:.1f}%", b.declining)}}),
           el("div", {{"class", "idx-breadth-bar__centre"}}));
    // Each column shows the raw count above its share; only the count takes the colour class.
    const auto column = [&](std::string_view label, std::optional<double> n, double s, std::string_view cls,
                            std::string_view testid) {
        return el("div", {{"class", "idx-breadth-col"}, {"data-testid", testid}},
                  el("div", {{"class", "muted small"}}, label),
                  el("div", {{"class", std::string(cls) + " mono"}}, count(n)),
                  el("div", {{"class", "muted small mono"}}, share(s)));
    };
    // The label badge and the source marker are joined with `+` into one badges fragment.
    return card("board-breadth", "Market Breadth",
                el("span", {{"class", badge_class(b.tone)}, {"data-testid", "breadth-label"}}, b.label) +
                    source_marker(m.source),
                el("div", {{"class", "idx-breadth"}}, bar,
                   el("div", {{"class", "idx-breadth-cols"}},
                      column("Advancing", m.advancers, b.advancing, "up", "breadth-advancing"),
                      column("Unchanged", m.unchanged, b.unchanged, "muted", "breadth-unchanged"),
                      column("Declining", m.decliners, b.declining, "down", "breadth-declining")),
                   el("div", {{"class", "small"}}, "A/D Ratio ",
                      el("span", {{"class", "mono"}, {"data-testid", "breadth-ratio"}},
                         format::number(b.ratio, {.decimals = 2})))));
}

namespace {

// The tile's colours by heat band: green for rises, red for falls, fuller as the move grows;
// white text from a 1% move, pale green or red below.
std::string tile_class(int heat, double avg_change) {
    // A heat of zero or more picks an up band, so a flat sector is drawn as up. For heat -2 and a
    // change of -1.4 the classes are "idx-tile idx-heat--down2 idx-tile--white"; for heat 0 and a
    // change of 0.3 they are "idx-tile idx-heat--up0 idx-tile--pale-up".
    const std::string band =
        heat >= 0 ? "idx-heat--up" + std::to_string(heat) : "idx-heat--down" + std::to_string(-heat);
    const std::string text = std::abs(avg_change) >= 1 ? "idx-tile--white"
                             : heat >= 0               ? "idx-tile--pale-up"
                                                       : "idx-tile--pale-down";
    return "idx-tile " + band + " " + text;
}

}  // namespace

Html render_sector_card(const SectorsModel& m) {
    // Twelve tile skeletons match the maximum number of tiles drawn.
    if (m.loading) return card("sector-card", "Sector Rotation", Html(), skeletons(12, "skeleton idx-tile-skeleton"));
    if (m.sectors.empty())
        return card("sector-card", "Sector Rotation", Html(),
                    el("p", {{"class", "muted"}}, "Unable to load sector data"));
    // The flow tone is chosen by matching the label text, so only "Risk-On" and "Defensive" get
    // colour; any other label is grey.
    const am::Tone flow_tone = m.flow == "Risk-On"     ? am::Tone::green
                               : m.flow == "Defensive" ? am::Tone::amber
                                                       : am::Tone::grey;
    std::vector<Html> tiles;
    // At most twelve tiles, and at most two leaders each in the tooltip.
    for (std::size_t i = 0; i < std::min<std::size_t>(12, m.sectors.size()); ++i) {
        const SectorTile& s = m.sectors[i];
        std::string leaders;
        for (std::size_t k = 0; k < std::min<std::size_t>(2, s.leaders.size()); ++k)
            leaders += (k ? ", " : "") + s.leaders[k];
        // The tooltip shows the change to two decimals and the tile to one.
        tiles.push_back(
            el("div",
               {{"class", tile_class(s.heat, s.avg_change)},
                {"data-testid", "sector-tile"},
                {"title",
                 s.sector + "\nChange: " + format::percent(s.avg_change, {.decimals = 2}) + "\nLeaders: " + leaders}},
               app::render_icon(s.icon), el("span", {{"class", "idx-tile__name"}}, am::short_sector_name(s.sector)),
               el("span", {{"class", "idx-tile__change mono"}}, format::percent(s.avg_change, {.decimals = 1}))));
    }
    return card("sector-card", "Sector Rotation",
                el("span", {{"class", badge_class(flow_tone)}, {"data-testid", "sector-flow"}}, m.flow + " Flow") +
                    source_marker(m.source),
                el("div", {}, el("div", {{"class", "idx-tiles"}}, app::join(tiles)),
                   el("div", {{"class", "idx-legend muted small"}}, el("span", {}, "\u2212"),
                      el("span", {{"class", "idx-legend__bar"}}), el("span", {}, "+"))));
}

// --- Right panel -------------------------------------------------------------------------

Html render_participation_card(const LoaderCardModel& m) {
    // While loading, the card has no badge and no source marker.
    if (m.loading) return card("participation-card", "Market Breadth", Html(), skeletons(4));
    const auto above50 = base::json_number(m.data, "above50MA");
    const auto above200 = base::json_number(m.data, "above200MA");
    const auto ad = base::json_number(m.data, "advanceDecline");
    const auto score = base::json_number(m.data, "breadthScore");
    // An error, a non-object answer, or an answer with none of the four figures all give the same
    // message. Any single figure present is enough to draw the card, with the others at their
    // defaults.
    if (m.error || !m.data.is_object() || (!above50 && !above200 && !ad && !score))
        return card("participation-card", "Market Breadth", Html(),
                    el("p", {{"class", "muted"}}, "Unable to load breadth data"));
    const std::string confidence = base::json_text(m.data, "bullConfidence").value_or("");
    // The meter width is clamped to 0 to 100, while the number above it shows the unclamped value.
    const auto ma_card = [](std::string_view title, std::string_view line, double v, std::string_view testid) {
        const am::Tone t = am::above_average_tone(v);
        return el("div", {{"class", "idx-ma"}, {"data-testid", testid}}, el("div", {{"class", "small"}}, title),
                  el("div", {{"class", "muted small"}}, line),
                  el("div", {{"class", tone_class(t) + " mono"}}, format::number(v, {.decimals = 1}) + "%"),
                  el("div", {{"class", "idx-meter"}},
                     el("div", {{"class", "idx-meter__fill idx-meter__fill--" + std::string(tone_name(t))},
                                {"style", fmt::format("width: {:.1f}%", std::clamp(v, 0.0, 100.0))}})));
    };
    // A missing ratio reads 1, both for the reading chosen here and for the number shown below.
    const am::AdvanceDecline adr = am::advance_decline(ad.value_or(1));
    // A missing score reads 0 and is shown as "0/100".
    const double s = score.value_or(0);
    const am::Tone st = am::breadth_score_tone(s);
    return card(
        "participation-card", "Market Breadth",
        el("span", {{"class", badge_class(am::participation_tone(confidence))}, {"data-testid", "participation"}},
           confidence + " Participation") +
            source_marker(m.source),
        el("div", {{"class", "idx-stack"}},
           ma_card("Above 50-Day MA", "Short-term trend health", above50.value_or(0), "above-50"),
           ma_card("Above 200-Day MA", "Long-term trend health", above200.value_or(0), "above-200"),
           el("div", {{"class", "idx-ma"}}, el("div", {{"class", "small"}}, "Advance/Decline Ratio"),
              el("div", {{"class", tone_class(adr.tone) + " mono"}, {"data-testid", "ad-ratio"}},
                 format::number(ad.value_or(1), {.decimals = 2})),
              el("div", {{"class", "muted small"}}, adr.reading)),
           el("div", {{"class", "idx-ma"}}, el("div", {{"class", "small"}}, "Overall Breadth Score"),
              el("div", {{"class", tone_class(st) + " mono"}, {"data-testid", "breadth-score"}},
                 format::number(s, {.decimals = 0}) + "/100"),
              el("div", {{"class", "idx-meter"}},
                 el("div", {{"class", "idx-meter__fill idx-meter__fill--" + std::string(tone_name(st))},
                            {"style", fmt::format("width: {:.0f}%", std::clamp(s, 0.0, 100.0))}})))));
}

// Gives the distance in whole UTC days between an event date and now. A 10-character date-only
// string is retried as midnight UTC, and text that still does not parse is returned unchanged.
std::string event_when(std::string_view date, std::int64_t now_ms) {
    const std::string text(date);
    std::optional<base::WallTime> t = base::parse_iso8601(text);
    if (!t && text.size() == 10) t = base::parse_iso8601(text + "T00:00:00Z");
    if (!t) return text;
    // Floors rather than truncates, so instants before the epoch fall into the earlier day: -1 ms
    // gives (-1 - 86399999) / 86400000 = -1.
    const auto day_of = [](std::int64_t ms) { return ms >= 0 ? ms / 86'400'000 : (ms - 86'399'999) / 86'400'000; };
    // The parsed time's count is used as milliseconds, the same unit as `now_ms`.
    const std::int64_t ms = t->time_since_epoch().count();
    const std::int64_t days = day_of(ms) - day_of(now_ms);
    if (days == 0) return "Today";
    if (days == 1) return "Tomorrow";
    // Whole calendar days, so that the day after tomorrow never reads "in 1 day".
    const std::int64_t n = days < 0 ? -days : days;
    // For example, a `days` of 3 reads "in 3 days" and a `days` of -1 reads "1 day ago".
    const std::string count = std::to_string(n) + (n == 1 ? " day" : " days");
    return days > 0 ? "in " + count : count + " ago";
}

Html render_pulse_card(const PulseModel& m) {
    const LoaderCardModel& c = m.card;
    // While loading, the card has no badges and no source marker.
    if (c.loading) return card("pulse-card", "Economic Pulse", Html(), skeletons(3));
    const auto* events = base::json_member(c.data, "events");
    // An error, a missing or non-array "events", and an empty array all read "No upcoming events".
    if (c.error || !events || !events->is_array() || events->get_array().empty())
        return card("pulse-card", "Economic Pulse", Html(), el("p", {{"class", "muted"}}, "No upcoming events"));
    std::vector<Html> rows;
    for (const auto& v : events->get_array()) {
        // At most three rows; events that are not objects, or whose risk level is not listed, are
        // skipped without using up a slot.
        if (rows.size() >= 3) break;
        if (!v.is_object()) continue;
        const std::string risk = base::json_text(v, "riskLevel").value_or("");
        // If every event is filtered out, the card still draws its header and counts, with no
        // rows.
        if (!am::event_listed(risk)) continue;
        const am::Tone t = am::event_risk_tone(risk);
        std::vector<Html> assets;
        if (const auto* list = base::json_member(v, "sensitiveAssets"); list && list->is_array())
            for (const auto& a : list->get_array()) {
                // At most three asset chips; entries that are not strings are skipped.
                if (assets.size() >= 3) break;
                if (a.is_string())
                    assets.push_back(el("span", {{"class", "badge badge--outline"}}, std::string(a.get_string())));
            }
        const auto time = base::json_text(v, "time");
        // A missing probability shows as "0%".
        const double probability = base::json_number(v, "impactProbability").value_or(0);
        rows.push_back(
            el("div", {{"class", "idx-event idx-event--" + std::string(tone_name(t))}, {"data-testid", "pulse-event"}},
               el("div", {{"class", "idx-event__head"}},
                  el("span", {{"class", tone_class(t)}, {"aria-hidden", "true"}},
                     risk == "critical" ? "\u26a0" : "\u25cf"),
                  el("span", {{"class", "idx-event__name"}}, base::json_text(v, "name").value_or("")),
                  el("span", {{"class", "idx-event__impact mono"}}, format::number(probability, {.decimals = 0}) + "%",
                     el("span", {{"class", "muted small"}}, " impact"))),
               el("div", {{"class", "muted small"}}, event_when(base::json_text(v, "date").value_or(""), m.now_ms),
                  time && !time->empty() ? " \u2022 " + *time : std::string()),
               el("div", {{"class", "idx-chips"}}, app::join(assets))));
    }
    // Weekly and monthly counts that are missing read "0".
    const auto number = [&](std::string_view key) {
        return format::number(base::json_number(c.data, key).value_or(0), {.decimals = 0});
    };
    // The warning banner appears only when the text exists and is non-empty.
    const auto warning = base::json_text(c.data, "weeklyWarning");
    return card(
        "pulse-card", "Economic Pulse",
        el("span", {{"class", "badge badge--red"}, {"data-testid", "pulse-critical"}},
           number("criticalEventsThisWeek") + " Critical") +
            source_marker(c.source),
        el("div", {{"class", "idx-stack"}},
           warning && !warning->empty() ? el("div", {{"class", "idx-warning"}}, *warning) : Html(), app::join(rows),
           el("div", {{"class", "muted small"}},
              number("highEventsThisWeek") + " high-impact this week \u2022 " + number("totalEventsThisMonth") +
                  " events this month")));
}

Html render_cross_card(const CrossModel& m) {
    // Skeletons while loading, as in the other cards.
    if (m.loading) return card("cross-card", "Cross-Market", Html(), skeletons(4));
    // Data without markets counts as a failed load, whatever correlations it holds.
    if (!m.data || m.data->markets.empty())
        return card("cross-card", "Cross-Market", Html(),
                    el("p", {{"class", "muted"}}, "Unable to load correlation data"));
    const app::CrossMarket& d = *m.data;
    // A sample answer wins over a demo one, so a fixed sample is never badged as demo.
    const Source source = d.sample ? Source::sample : d.demo ? Source::demo : Source::live;
    std::vector<Html> tiles;
    for (const auto& a : d.markets) {
        // Only the exact strings "bullish" and "bearish" colour a tile; any other direction draws
        // a neutral arrow.
        const bool bull = a.direction == "bullish", bear = a.direction == "bearish";
        tiles.push_back(el("div",
                           {{"class", bull   ? "idx-market idx-market--up"
                                      : bear ? "idx-market idx-market--down"
                                             : "idx-market"},
                            {"data-testid", "cross-market-tile"}},
                           el("span", {{"class", "small"}}, a.asset.substr(0, 5)),
                           el("span",
                              {{"class", bull   ? "up"
                                         : bear ? "down"
                                                : "muted"},
                               {"aria-hidden", "true"}},
                              bull   ? "\u2197"
                              : bear ? "\u2198"
                                     : "\u2192"),
                           a.change ? el("span", {{"class", "mono small"}}, signed_percent(*a.change, 1)) : Html()));
    }
    Html matrix;
    // The matrix shows at most the first four assets, labelled by their first three characters;
    // with no assets the matrix is left out.
    const std::size_t n = std::min<std::size_t>(4, d.correlation_assets.size());
    if (n > 0) {
        std::vector<Html> head{el("th", {})}, rows;
        for (std::size_t j = 0; j < n; ++j) head.push_back(el("th", {}, d.correlation_assets[j].substr(0, 3)));
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<Html> cells{el("th", {}, d.correlation_assets[i].substr(0, 3))};
            for (std::size_t j = 0; j < n; ++j) {
                // A diagonal cell shows a dash instead of an asset's correlation with itself.
                if (i == j) {
                    cells.push_back(el("td", {{"class", "idx-corr"}}, "\u2014"));
                    continue;
                }
                // A row or column missing from `correlations` reads 0 rather than going out of
                // range.
                const double c = i < d.correlations.size() && j < d.correlations[i].size() ? d.correlations[i][j] : 0;
                const am::CorrelationBand band = am::correlation_band(c);
                // Any band not named in the first four arms falls to the strong-negative class.
                const std::string_view band_class = band == am::CorrelationBand::strong_positive ? "idx-corr--strong-up"
                                                    : band == am::CorrelationBand::positive      ? "idx-corr--up"
                                                    : band == am::CorrelationBand::neutral       ? "idx-corr--flat"
                                                    : band == am::CorrelationBand::negative      ? "idx-corr--down"
                                                                                            : "idx-corr--strong-down";
                cells.push_back(el("td",
                                   {{"class", "idx-corr " + std::string(band_class) +
                                                  (am::correlation_white_text(c) ? " idx-corr--white" : "")},
                                    {"data-testid", "corr-cell"}},
                                   format::number(c, {.decimals = 2})));
            }
            rows.push_back(el("tr", {}, app::join(cells)));
        }
        matrix = el("div", {}, el("div", {{"class", "small"}}, "20-Day Correlations"),
                    el("table", {{"class", "idx-corr-table"}}, el("thead", {}, el("tr", {}, app::join(head))),
                       el("tbody", {}, app::join(rows))));
    }
    std::vector<std::string> statuses;
    for (const auto& c : d.confirmations) statuses.push_back(c.status);
    Html highlight;
    // `highlighted_confirmation` picks an index into the statuses, which follow `confirmations`
    // one for one, so the index is valid in both. When none is picked, no highlight is drawn.
    if (const auto i = am::highlighted_confirmation(statuses)) {
        const auto& c = d.confirmations[*i];
        highlight =
            el("div",
               {{"class", c.status == "divergent" ? "idx-confirm idx-confirm--down" : "idx-confirm idx-confirm--up"},
                {"data-testid", "cross-highlight"}},
               el("strong", {}, c.pair), el("div", {{"class", "small"}}, c.message));
    }
    // The aligned badge shows the overall confirmation with no decimals, coloured by
    // `alignment_tone`.
    const am::Tone t = am::alignment_tone(d.overall_confirmation);
    return card("cross-card", "Cross-Market",
                el("span", {{"class", badge_class(t)}, {"data-testid", "cross-aligned"}},
                   format::number(d.overall_confirmation, {.decimals = 0}) + "% Aligned") +
                    source_marker(source),
                el("div", {{"class", "idx-stack"}}, el("div", {{"class", "idx-markets"}}, app::join(tiles)), matrix,
                   highlight));
}

}  // namespace zv::pages::markets
