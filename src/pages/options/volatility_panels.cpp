/*
 * Renders four volatility panels as Html cards: a put/call sentiment trend, an open-interest or
 * volume heatmap, an implied-volatility surface and a gamma-exposure dashboard, along with the
 * count and GEX number formats they use. Each render function reads a model whose optional record,
 * error and loading fields pick between an error card, a skeleton, an empty notice and the full
 * panel. Buttons come from post(), which adds htmx attributes that POST a named action to the URL
 * built by the action-URL callable, with extra fields JSON-encoded by vals(). Charts are
 * ECharts-style option objects passed to app::charts::chart_element. The surface is instead
 * serialized into a data attribute on its plot div.
 */
#include "pages/options/volatility_panels.hpp"

#include "analytics/options/gamma_exposure.hpp"
#include "app/ui/charts.hpp"
#include "base/format.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

namespace zv::pages::options {

namespace json = boost::json;
namespace vol = analytics::volatility;
namespace ao = app::options;
namespace actions = volatility_actions;
using app::el;
using app::Html;
using app::text;

namespace {

// Shared palette. The same constant colours a chart series and its legend swatch, so the two
// match.
constexpr std::string_view green = "hsl(142, 76%, 45%)";
constexpr std::string_view red = "hsl(0, 70%, 60%)";
constexpr std::string_view amber = "hsl(38, 92%, 50%)";
constexpr std::string_view orange = "hsl(25, 95%, 55%)";
constexpr std::string_view teal = "hsl(173, 70%, 45%)";
constexpr std::string_view cyan = "hsl(190, 90%, 50%)";
constexpr std::string_view purple = "hsl(280, 65%, 60%)";
constexpr std::string_view yellow = "hsl(50, 90%, 50%)";

// Fixed decimals with no thousands separators, so 1234.5 at one decimal stays ungrouped.
// count_format and gex_format depend on this when they append K, M or B to the scaled value.
std::string fixed(double v, int decimals) { return format::number(v, {.decimals = decimals, .grouping = false}); }
// Up to two decimals with no minimum, for prices, strikes and small counts. The strike labels and
// category names below are built with this same function, so text built with it for the same
// strike comes out identical.
std::string plain(double v) { return format::number(v, {.decimals = 2, .min_decimals = 0, .grouping = false}); }
std::string dollars(double v, int decimals) { return "$" + fixed(v, decimals); }

// "Mar 04" (and ", 2026") from "2026-03-04"; the text itself when it is no date.
std::string month_day(std::string_view iso, bool two_digit_day) {
    // Indexed by month minus one after the month has been checked to lie in 1..12.
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Only the dash positions are checked. Anything shorter than ten characters, or with no dashes
    // at positions 4 and 7, is returned unchanged.
    if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return std::string(iso);
    // Two characters are turned into a number by subtracting '0'. For "2026-03-04" this gives
    // month 3 and day 4.
    const int m = (iso[5] - '0') * 10 + (iso[6] - '0');
    const int d = (iso[8] - '0') * 10 + (iso[9] - '0');
    // Out-of-range months or days also fall back to the raw text. A day of 31 passes for any
    // month, because only the bounds are tested.
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::string(iso);
    // "2026-03-04" becomes "Mar 04" with two_digit_day set, and "Mar 4" without it. The year is
    // never included. Callers that want it append it themselves.
    return two_digit_day ? fmt::format("{} {:02}", months[m - 1], d) : fmt::format("{} {}", months[m - 1], d);
}

// Every action button starts here. type=button keeps it from submitting an enclosing form. hx-post
// sends the request to url(action). hx-swap none means the response body is not swapped into the
// page.
app::Attrs post(const VolatilityActionUrl& url, std::string_view action, std::string vals = {}) {
    app::Attrs a{{"type", "button"}, {"hx-post", url(action)}, {"hx-swap", "none"}};
    // An hx-vals attribute is added only when there is a payload, so buttons with no extra fields
    // carry none.
    if (!vals.empty()) a.push_back({"hx-vals", std::move(vals)});
    return a;
}

// Builds the JSON text for hx-vals from key/value pairs. All values are stored as JSON strings, so
// a strike goes out as "150", not 150.
std::string vals(std::initializer_list<std::pair<std::string_view, std::string>> kv) {
    json::object o;
    // json::object's operator[] overwrites, so when a key is repeated its last value wins.
    for (const auto& [k, v] : kv) o[k] = v;
    return json::serialize(o);
}

// The tone becomes a modifier class, for example "badge--amber". data-testid is added only when a
// test id is given.
Html badge(std::string_view tone, Html content, std::string_view testid = {}) {
    app::Attrs a{{"class", "badge badge--" + std::string(tone)}};
    if (!testid.empty()) a.push_back({"data-testid", testid});
    return el("span", a, content);
}

// Every panel is wrapped in this section. The testid names the whole card, and the header row
// wraps and spreads its items apart.
Html card(std::string_view testid, Html header, Html body) {
    return el("section", {{"class", "card vol-card"}, {"data-testid", testid}},
              el("div", {{"class", "card__header row row--between row--wrap"}}, header),
              el("div", {{"class", "card__body stack"}}, body));
}

Html title(std::string_view t) { return el("h3", {{"class", "card__title"}}, t); }

Html skeleton(std::string_view style) { return el("div", {{"class", "skeleton"}, {"style", style}}); }

// A labelled on/off switch that posts `action` when pressed.
Html switch_control(const VolatilityActionUrl& url, std::string_view action, bool on, std::string_view label,
                    std::string_view testid) {
    // The switch is itself a post() button, so toggling it sends the action. It does not flip any
    // state on the client. aria-checked shows the value the server passed in.
    app::Attrs a = post(url, action);
    a.push_back({"class", "vol-switch"});
    a.push_back({"role", "switch"});
    // The attribute takes the strings "true" and "false", not a boolean.
    a.push_back({"aria-checked", on ? "true" : "false"});
    a.push_back({"data-testid", testid});
    return el("button", a, el("span", {{"class", "vol-switch__track"}, {"aria-hidden", "true"}}),
              el("span", {{"class", "vol-switch__label"}}, label));
}

// Where the figures came from: the demo market, or the local model after a failed call.
Html source_badge(bool demo, bool model, std::string_view testid) {
    // The model flag is checked first. A record marked both model and demo therefore shows
    // "Model". When neither flag is set, nothing is rendered.
    if (model) return badge("amber", text("Model"), testid);
    if (demo) return badge("neutral", text("Demo data"), testid);
    return Html();
}

// Up is an arrow pointing to the top right and down one pointing to the bottom right. Both use
// currentColor, so the arrow takes the text colour of the badge or row around it.
Html arrow(bool up) {
    return up ? Html::trusted_literal(
                    "<svg class=\"icon icon--small\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
                    "stroke-width=\"2\" aria-hidden=\"true\"><path d=\"M7 17 17 7M7 7h10v10\"/></svg>")
              : Html::trusted_literal(
                    "<svg class=\"icon icon--small\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
                    "stroke-width=\"2\" aria-hidden=\"true\"><path d=\"M7 7l10 10M17 7v10H7\"/></svg>");
}

// The swatch colour is handed over as the CSS custom property --swatch. The dashed flag only
// switches the class, so a legend entry can mirror a dashed series.
Html legend_item(std::string_view colour, std::string_view label, bool dashed = false) {
    return el("span", {{"class", "vol-legend__item"}},
              el("span", {{"class", dashed ? "vol-legend__swatch vol-legend__swatch--dashed" : "vol-legend__swatch"},
                          {"style", "--swatch: " + std::string(colour)}}),
              label);
}

// A dashed line style 1.5 wide. It is used for the threshold lines in the put/call chart and for
// the wall lines in the GEX charts.
json::object dashed_line(std::string_view colour) {
    return {{"color", colour}, {"type", "dashed"}, {"width", 1.5}};
}

}  // namespace

// --- Number formats ---

std::string count_format(double v) {
    // NaN and infinities print as "0", not as an em dash the way gex_format does.
    if (!std::isfinite(v)) return "0";
    // Only positive values are abbreviated. 1,234,567 gives "1.2M" and 1,500 gives "1.5K". A
    // negative value is below both thresholds and goes to plain() without a suffix.
    if (v >= 1'000'000) return fixed(v / 1'000'000, 1) + "M";
    if (v >= 1'000) return fixed(v / 1'000, 1) + "K";
    return plain(v);
}

// Unlike count_format, a non-finite value shows format::em_dash.
std::string gex_format(double v) {
    if (!std::isfinite(v)) return std::string(format::em_dash);
    // The thresholds are compared against the magnitude, so negative exposure is abbreviated too
    // and keeps its sign. For example, -2.5e9 gives "-2.5B" and -4,200 gives "-4.2K".
    const double a = std::abs(v);
    if (a >= 1e9) return fixed(v / 1e9, 1) + "B";
    if (a >= 1e6) return fixed(v / 1e6, 1) + "M";
    if (a >= 1e3) return fixed(v / 1e3, 1) + "K";
    return plain(v);
}

// --- Market Sentiment & Put/Call Trend ---

json::object put_call_chart(const ao::PutCallTrend& trend) {
    // One category per chart point. Missing prices and averages go in through app::charts::figure,
    // so all three series stay aligned with the dates.
    json::array dates, prices, sma10, sma21, buys;
    // Start at +/- infinity so the first real price sets both bounds. If no point has a price, lo
    // stays infinite.
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& p : trend.chart) {
        dates.push_back(json::string(p.date));
        prices.push_back(app::charts::figure(p.price));
        sma10.push_back(app::charts::figure(p.sma10));
        sma21.push_back(app::charts::figure(p.sma21));
        // The comma operator updates both bounds, and only when a price exists.
        if (p.price) lo = std::min(lo, *p.price), hi = std::max(hi, *p.price);
        // A buy signal sits on the price of the chart point of its date.
        if (p.price && std::find(trend.buy_signals.begin(), trend.buy_signals.end(), p.date) != trend.buy_signals.end())
            buys.push_back(json::array{json::string(p.date), app::charts::figure(*p.price)});
    }
    // Without prices the axis runs from 0 to 100.
    const bool priced = std::isfinite(lo);
    // Two y-axes. The left one is price. The right one is the P/C ratio, fixed at 0.5 to 1.3 and
    // drawn inverted, so a rising ratio (fear) plots lower. When prices exist the price axis is
    // padded 2% on each side: lows of 100 and highs of 120 give an axis from 98 to 122.4.
    json::object option{
        {"animation", false},
        {"grid", {{"left", 56}, {"right", 56}, {"top", 24}, {"bottom", 28}}},
        {"tooltip", {{"trigger", "axis"}, {"formatter", "@pctrend"}}},
        {"xAxis",
         {{"type", "category"}, {"data", std::move(dates)}, {"boundaryGap", false},
          {"axisLabel", {{"formatter", "@monthday"}}}}},
        {"yAxis",
         json::array{
             {{"type", "value"},
              {"name", "Price ($)"},
              {"position", "left"},
              {"min", priced ? app::charts::figure(lo * 0.98) : json::value(0)},
              {"max", priced ? app::charts::figure(hi * 1.02) : json::value(100)},
              {"axisLabel", {{"formatter", "@usd0"}}}},
             {{"type", "value"},
              {"name", "P/C Ratio"},
              {"position", "right"},
              {"min", 0.5},
              {"max", 1.3},
              {"inverse", true},
              {"splitLine", {{"show", false}}},
              {"axisLabel", {{"formatter", "@fixed2"}}}}}}};
    // Series order matters here. Index 0 is price on axis 0, indices 1 and 2 are the averages on
    // axis 1, and index 3 holds the buy markers.
    json::object price_line = app::charts::line_series("Price", std::move(prices), {.colour = teal, .width = 2});
    json::object avg10 = app::charts::line_series("10 SMA P/C", std::move(sma10), {.colour = cyan, .width = 1.5});
    // Moves this series to the right-hand P/C axis. connectNulls draws across the early points
    // that have no average yet.
    avg10["yAxisIndex"] = 1;
    // The shaded bands and threshold lines are attached to the 10-day average series, so they are
    // measured on its P/C axis and not in price.
    avg10["connectNulls"] = true;
    // The fear band (1.0 to 1.3) and the greed band (0.5 to 0.7), and their lines.
    avg10["markArea"] = {{"silent", true},
                         {"data", json::array{json::array{{{"yAxis", 1.0}, {"itemStyle", {{"color", "rgba(239, 68, 68, 0.08)"}}}},
                                                          {{"yAxis", 1.3}}},
                                              json::array{{{"yAxis", 0.5}, {"itemStyle", {{"color", "rgba(34, 197, 94, 0.08)"}}}},
                                                          {{"yAxis", 0.7}}}}}};
    // Dashed guides at 0.95 in orange and 0.7 in green. Their labels are hidden, and silent stops
    // them from reacting to the mouse.
    avg10["markLine"] = {{"silent", true},
                         {"symbol", "none"},
                         {"label", {{"show", false}}},
                         {"data", json::array{{{"yAxis", 0.95}, {"lineStyle", dashed_line(orange)}},
                                              {{"yAxis", 0.7}, {"lineStyle", dashed_line(green)}}}}};
    // The 21-day average is dashed and drawn in purple. The legend marks its swatch as dashed to
    // match.
    json::object avg21 =
        app::charts::line_series("21 SMA P/C", std::move(sma21), {.colour = purple, .dashed = true, .width = 1.5});
    avg21["yAxisIndex"] = 1;
    avg21["connectNulls"] = true;
    // This assumes line_series has already put an object under "lineStyle". as_object() throws
    // when the value there is of another kind.
    avg21["lineStyle"].as_object()["opacity"] = 0.7;
    // Each buy is a [date, price] pair from the loop above. It is drawn as a green circle of size
    // 10, on the default price axis.
    json::object signals = app::charts::marker_series("Buy Signal", std::move(buys), "circle", green, 10);
    // The order here must match the yAxisIndex settings above.
    option["series"] = json::array{std::move(price_line), std::move(avg10), std::move(avg21), std::move(signals)};
    return option;
}

// The mode switch and the refresh button are built first. Only the full panel shows them. The
// error and loading cards have just the title.
Html render_put_call_panel(const PutCallPanelModel& m, const VolatilityActionUrl& url) {
    // In ticker mode the switch is labelled with the active symbol, for example "SPY P/C".
    // Otherwise it reads "Equity P/C".
    const bool ticker = m.mode == ao::PutCallMode::ticker;
    const std::string switch_label = ticker ? m.active_symbol + " P/C" : "Equity P/C";
    // The immediately invoked lambda builds the attribute list inline, so post()'s defaults can be
    // extended before el() takes them.
    Html refresh = el("button", [&] {
        app::Attrs a = post(url, actions::pc_refresh);
        a.push_back({"class", "btn btn--ghost btn--icon"});
        a.push_back({"aria-label", "Refresh"});
        a.push_back({"data-testid", "vol-pc-refresh"});
        return a;
    }(), Html::trusted_literal("<svg class=\"icon\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
                              "stroke-width=\"2\" aria-hidden=\"true\"><path d=\"M21 12a9 9 0 1 1-3-6.7L21 8\"/>"
                              "<path d=\"M21 3v5h-5\"/></svg>"));
    Html controls = el("div", {{"class", "row"}},
                       switch_control(url, actions::pc_mode, ticker, switch_label, "vol-pc-mode"), refresh);

    // An error replaces the panel only when there is no trend yet. If an earlier trend exists, it
    // is still drawn and the error text is not shown. Retry posts the same action as refresh.
    if (m.error && !m.trend)
        return card("vol-pc-trend", el("div", {{"class", "row"}}, title("Market Sentiment & Put/Call Trend")),
                    el("div", {{"class", "error-state stack"}, {"data-testid", "vol-pc-error"}},
                       el("p", {}, *m.error),
                       el("button", [&] {
                           app::Attrs a = post(url, actions::pc_refresh);
                           a.push_back({"class", "btn btn--outline btn--sm"});
                           return a;
                       }(), "Retry")));
    // With no trend and no error, the panel is still loading, so it shows a title-width bar and a
    // skeleton as tall as the chart.
    if (!m.trend)
        return card("vol-pc-trend", el("div", {{"class", "row"}}, title("Market Sentiment & Put/Call Trend")),
                    el("div", {{"class", "stack"}}, skeleton("height: 1.25rem; width: 50%"), skeleton("height: 350px")));

    // From here on the trend is known to be present.
    const ao::PutCallTrend& t = *m.trend;
    // The sentiment badge: fear red or orange with a down arrow, greed green with an up arrow.
    const std::string& s = t.sentiment;
    // Only the four named labels count as fear or greed. Any other text leaves the badge neutral
    // with no arrow.
    const bool fear = s == "Extreme Fear" || s == "Fear", greed = s == "Greed" || s == "Extreme Greed";
    // For example, "Fear" gives an orange badge with a down arrow, and "Extreme Greed" gives a
    // bright-green one with an up arrow.
    const std::string_view tone = s == "Extreme Fear" ? "red"
                                  : s == "Fear"       ? "orange"
                                  : s == "Greed"      ? "green"
                                  : s == "Extreme Greed" ? "bright-green"
                                                         : "neutral";
    // An empty sentiment string is shown as "Neutral". Any other unrecognised text is shown as it
    // is.
    Html sentiment = badge(tone, (fear || greed ? arrow(greed) : Html()) + text(s.empty() ? "Neutral" : s),
                           "vol-pc-sentiment");
    Html header = el("div", {{"class", "row row--wrap"}}, title("Market Sentiment & Put/Call Trend"), sentiment,
                     source_badge(t.demo, false, "vol-pc-source"));

    // The last three divergences, and how many of them are bullish.
    const std::size_t from = t.divergences.size() > 3 ? t.divergences.size() - 3 : 0;
    // Counts bullish items only within the last three divergences. With five divergences, from is
    // 2, so entries 2, 3 and 4 are checked. The badge reports this count even when it is zero.
    int bullish = 0;
    // The bool comparison adds 0 or 1.
    for (std::size_t i = from; i < t.divergences.size(); ++i) bullish += t.divergences[i].type == "bullish";
    Html figures = el(
        "div", {{"class", "row row--wrap small"}},
        el("span", {{"class", "muted"}}, "Current P/C Ratio:"),
        el("strong", {{"data-testid", "vol-pc-latest"}}, t.latest_ratio ? fixed(*t.latest_ratio, 3) : "N/A"),
        el("span", {{"class", "muted"}}, "Buy Signals (90d):"),
        el("strong", {{"class", "up"}, {"data-testid", "vol-pc-buys"}}, std::to_string(t.buy_signals.size())),
        t.divergences.empty() ? Html() : badge("amber", text(std::to_string(bullish) + " Bullish Divergence")));
    Html legend = el("div", {{"class", "vol-legend small"}}, legend_item(teal, "Price"), legend_item(cyan, "10 SMA P/C"),
                     legend_item(purple, "21 SMA P/C", true), legend_item(green, "Buy Signal"),
                     legend_item("rgba(239, 68, 68, 0.5)", "Extreme Fear Zone"),
                     legend_item("rgba(34, 197, 94, 0.5)", "Extreme Greed Zone"));
    // This stays empty, and so adds nothing to the card, when no divergences were detected.
    Html divergences;
    if (!t.divergences.empty()) {
        std::vector<Html> items;
        for (std::size_t i = from; i < t.divergences.size(); ++i) {
            const auto& d = t.divergences[i];
            const bool bull = d.type == "bullish";
            std::string kind = d.type;
            // Upper-cases an ASCII first letter, so "bearish" is shown as "Bearish". Other text is
            // left as it is.
            if (!kind.empty() && kind[0] >= 'a' && kind[0] <= 'z') kind[0] = static_cast<char>(kind[0] - 'a' + 'A');
            // Only the exact type "bullish" gets green and an up arrow. Every other type is shown
            // red with a down arrow.
            items.push_back(badge(bull ? "green" : "red", arrow(bull) + text(kind + " on " + month_day(d.date, true))));
        }
        divergences = el("div", {{"class", "vol-note vol-note--amber stack"}, {"data-testid", "vol-pc-divergences"}},
                         el("strong", {}, "Recent Divergences Detected"),
                         el("div", {{"class", "row row--wrap"}}, app::join(items)));
    }
    Html notes = el("div", {{"class", "grid grid--2 small"}},
                    el("p", {}, el("strong", {}, "Contrarian Buy Signal:"), " ",
                       "When P/C ratio spikes above 0.95 (fear) and hooks down, it often signals a market bottom."),
                    el("p", {}, el("strong", {}, "Bullish Divergence:"), " ",
                       "Price makes lower low while P/C ratio makes lower high — suggests selling pressure is "
                       "exhausting."));
    // The header row and the controls share the card header. The body stacks the figures, legend,
    // chart, divergences and notes in that order.
    return card("vol-pc-trend", header + controls,
                figures + legend + app::charts::chart_element("vol-pc-chart", 350, put_call_chart(t)) + divergences +
                    notes);
}

// --- Options Open Interest Heatmap ---

namespace {

// CSS rgb() text from the heat colour's three channels.
std::string rgb_text(const vol::Rgb& c) { return fmt::format("rgb({}, {}, {})", c.r, c.g, c.b); }

// A label and value row. The optional class colours the value, for example "up" for calls and
// "down" for puts.
Html detail_row(std::string_view label, std::string value, std::string_view cls = {}) {
    return el("div", {{"class", "row row--between"}}, el("span", {{"class", "muted"}}, label),
              el("span", {{"class", std::string(cls)}}, value));
}

// The strike detail dialog for one cell. It draws only what the cell already holds and makes no
// further request.
Html strike_sheet(const ao::HeatCell& c, const VolatilityActionUrl& url) {
    // ATM takes precedence over OTM. A cell that is neither is labelled in the money.
    Html status = c.atm   ? badge("amber", text("At The Money"))
                  : c.otm ? badge("green", text("Out of The Money"))
                          : badge("neutral", text("In The Money"));
    // Closing posts heat_close, so the dialog goes away only when the server stops marking a cell
    // as selected.
    Html close = el("button", [&] {
        app::Attrs a = post(url, actions::heat_close);
        a.push_back({"class", "btn btn--ghost btn--icon vol-sheet__close"});
        a.push_back({"aria-label", "Close"});
        a.push_back({"data-testid", "vol-sheet-close"});
        return a;
    }(), "×");
    // The year is appended from the first four characters of the expiration. For "2026-03-04" that
    // gives "Mar 4, 2026".
    return el("div", {{"class", "vol-sheet-backdrop"}},
              el("aside", {{"class", "vol-sheet stack"}, {"role", "dialog"}, {"aria-label", "Strike Details"},
                           {"data-testid", "vol-sheet"}},
                 close, el("h3", {{"class", "dialog__title"}}, "Strike Details"),
                 detail_row("Strike Price", dollars(c.strike, 2)),
                 detail_row("Expiration", month_day(c.expiration, false) + ", " + c.expiration.substr(0, 4)),
                 el("h4", {}, "Open Interest"), detail_row("Call OI", count_format(c.call_oi), "up"),
                 detail_row("Put OI", count_format(c.put_oi), "down"), el("h4", {}, "Today's Volume"),
                 detail_row("Call Volume", count_format(c.call_volume)), detail_row("Put Volume", count_format(c.put_volume)),
                 el("h4", {}, "Call Greeks"), detail_row("Delta", fixed(c.call_delta, 2), "up"),
                 detail_row("Gamma", fixed(c.call_gamma, 4), "up"), el("h4", {}, "Put Greeks"),
                 detail_row("Delta", fixed(c.put_delta, 2), "down"),
                 detail_row("Gamma", fixed(c.put_gamma, 4), "down"), el("div", {}, status)));
}

}  // namespace

// Draws the strike-by-expiration grid for the current view and data kind. Clicking a cell posts
// its expiration and strike, and the detail sheet appears once the model names a selected cell.
Html render_heatmap_panel(const HeatmapPanelModel& m, const VolatilityActionUrl& url) {
    // A single flag picks between volume and open interest. It changes the switch label, the units
    // and the empty message.
    const bool volume = m.kind == ao::HeatmapData::volume;
    std::vector<Html> tabs;
    // One tab per view. Each posts heat_view with its key, and the tab for the current view is
    // marked selected.
    for (auto [v, label] : {std::pair{ao::HeatmapView::calls, "Calls"}, std::pair{ao::HeatmapView::puts, "Puts"},
                            std::pair{ao::HeatmapView::total, "Total"}}) {
        // Sends, for example, {"view":"puts"}, using the key that ao::heatmap_view_key gives for
        // that view.
        app::Attrs a = post(url, actions::heat_view, vals({{"view", std::string(ao::heatmap_view_key(v))}}));
        a.push_back({"class", "tabs__tab"});
        a.push_back({"role", "tab"});
        a.push_back({"aria-selected", v == m.view ? "true" : "false"});
        a.push_back({"data-testid", "vol-heat-view-" + std::string(ao::heatmap_view_key(v))});
        tabs.push_back(el("button", a, label));
    }
    Html controls = el("div", {{"class", "row row--wrap"}},
                       el("div", {{"class", "tabs__list"}, {"role", "tablist"}}, app::join(tabs)),
                       switch_control(url, actions::heat_kind, volume, volume ? "Volume" : "Open Interest", "vol-heat-kind"),
                       switch_control(url, actions::heat_otm, m.otm_only, "OTM Only", "vol-heat-otm"));
    // The source badge appears only once a record exists.
    Html header = el("div", {{"class", "row"}}, title("Options Open Interest Heatmap"),
                     m.record ? source_badge(m.record->demo, false, "vol-heat-source") : Html());

    // An error replaces the grid only when there is no record. A record loaded earlier still
    // renders despite a later error.
    if (!m.record && m.error)
        return card("vol-heatmap", header + controls,
                    el("div", {{"class", "error-state stack"}, {"data-testid", "vol-heat-error"}},
                       el("strong", {}, "Failed to load heatmap data"), el("p", {}, *m.error)));
    // No record and no error means the data is still loading.
    if (!m.record)
        return card("vol-heatmap", header + controls,
                    el("div", {{"class", "stack"}}, skeleton("height: 1rem; width: 40%"), skeleton("height: 320px")));

    const ao::HeatmapRecord& r = *m.record;
    // A record with no strikes, no expirations or no cells shows a "No ... data for SYMBOL" notice
    // and no grid.
    if (r.strikes.empty() || r.expirations.empty() || r.cells.empty())
        return card("vol-heatmap", header + controls,
                    el("p", {{"class", "empty-state"}, {"data-testid", "vol-heat-empty"}},
                       "No " + std::string(volume ? "volume" : "open interest") + " data for " + m.symbol));

    // The short unit goes into each cell's hover label. The longer wording is used in the legend.
    const std::string unit = volume ? "Vol" : "OI";
    // Every cell value is divided by this scale to get its colour. The legend also prints it as
    // the top of the range.
    const double scale = r.scale();
    Html info = el("div", {{"class", "row row--wrap small"}, {"data-testid", "vol-heat-info"}},
                   el("span", {}, "Spot: $" + (r.spot > 0 ? fixed(r.spot, 2) : std::string(format::em_dash))),
                   el("span", {{"class", "muted"}}, "|"), el("span", {}, "ATM Strike: $" + plain(r.atm_strike)),
                   el("span", {{"class", "vol-heat-hover"}, {"data-heat-hover", ""}}));

    std::vector<Html> head{el("th", {{"class", "vol-heat__strike"}}, "Strike")};
    for (std::size_t j = 0; j < r.expirations.size(); ++j)
        head.push_back(el("th", {{"data-heat-col", std::to_string(j)}}, month_day(r.expirations[j], false)));
    std::vector<Html> rows;
    for (std::size_t i = 0; i < r.strikes.size(); ++i) {
        const double k = r.strikes[i];
        // Exact double equality. Only a row whose strike equals atm_strike exactly gets the ATM
        // marker.
        const bool atm = k == r.atm_strike;
        std::vector<Html> cells{
            el("th", {{"class", app::cls({{"vol-heat__strike", true}, {"vol-heat__strike--atm", atm}})},
                      {"data-heat-row", std::to_string(i)}},
               "$" + plain(k), atm ? el("span", {{"class", "vol-heat__atm"}}, " ATM") : Html())};
        for (std::size_t j = 0; j < r.expirations.size(); ++j) {
            // A missing expiration and strike pair leaves an empty cell, so every row keeps one
            // column per expiration.
            const ao::HeatCell* c = r.find(r.expirations[j], k);
            if (!c) {
                cells.push_back(el("td", {}));
                continue;
            }
            // The value as a fraction of the scale. If scale is 1,000 and the value is 600, share
            // is 0.6, so the cell gets dark text (above 0.5) on the brighter end of the ramp.
            const double share = c->value / scale;
            const std::string value = count_format(c->value);
            app::Attrs a = post(url, actions::heat_cell, vals({{"expiration", c->expiration}, {"strike", plain(k)}}));
            a.push_back({"class", app::cls({{"vol-heat__cell", true}, {"vol-heat__cell--atm", c->atm}})});
            // Background and text colour are set inline per cell. Light text is used up to a share
            // of 0.5, and dark text above it.
            a.push_back({"style", "background: " + rgb_text(vol::heat_colour(share)) + "; color: " +
                                      (share > 0.5 ? "hsl(220, 30%, 10%)" : "hsl(210, 20%, 95%)")});
            a.push_back({"data-heat-row", std::to_string(i)});
            a.push_back({"data-heat-col", std::to_string(j)});
            // The row and column indices match the data-heat-row and data-heat-col on the headers.
            // This label is the text meant for the data-heat-hover span in the info row, for
            // example "Mar 4 @ $150 - 1.2K OI".
            a.push_back({"data-heat-label",
                         month_day(c->expiration, false) + " @ $" + plain(k) + " - " + value + " " + unit});
            a.push_back({"data-testid", "vol-heat-cell"});
            cells.push_back(el("td", {}, el("button", a, value)));
        }
        rows.push_back(el("tr", {}, app::join(cells)));
    }
    Html grid = el("div", {{"class", "vol-heat"}, {"data-testid", "vol-heat-grid"}},
                   el("table", {{"class", "vol-heat__table"}}, el("thead", {}, el("tr", {}, app::join(head))),
                      el("tbody", {}, app::join(rows))));
    std::vector<Html> steps;
    for (const auto& stop : vol::heat_stops())
        steps.push_back(el("span", {{"class", "vol-heat__step"}, {"style", "background: " + rgb_text(stop)}}));
    Html legend = el("div", {{"class", "row small muted"}}, "Low", el("span", {{"class", "vol-heat__bar"}}, app::join(steps)),
                     "High", el("span", {}, "(0 — " + count_format(scale) + " " + (volume ? "volume" : "contracts") + ")"));
    Html hint = el("p", {{"class", "small muted"}}, "Click any cell to view Greeks details for that strike/expiration");
    Html sheet;
    // The selection is looked up again in the current record. A selection that no longer matches a
    // cell simply shows no sheet.
    if (m.selected)
        if (const ao::HeatCell* c = r.find(m.selected->first, m.selected->second)) sheet = strike_sheet(*c, url);
    // The dialog is appended last in the body, after the hint.
    return card("vol-heatmap", header + controls, info + grid + legend + hint + sheet);
}

// --- Implied Volatility Surface ---

json::object surface_figures(const vol::VolSurface& s, bool puts) {
    // Picks the put or call IV grid. Its rows are laid out to match tenors and strikes.
    const auto& rows = puts ? s.put_iv : s.call_iv;
    json::array tenors, strikes, iv;
    for (double t : s.tenors) tenors.push_back(t);
    for (double k : s.strikes) strikes.push_back(k);
    for (const auto& row : rows) {
        json::array r;
        // IV fractions are turned into percent with one decimal: 0.2371 becomes 237.1, rounds to
        // 237, and is stored as 23.7. NaN or infinite entries become JSON null.
        for (double v : row) r.push_back(std::isfinite(v) ? app::charts::figure(std::round(v * 1000) / 10) : nullptr);
        iv.push_back(std::move(r));
    }
    // The ATM value is sent only when it is one of the listed strikes. Otherwise it is null, so
    // the receiver never gets a strike that is off the axis.
    const bool atm_listed = std::find(s.strikes.begin(), s.strikes.end(), s.atm_strike) != s.strikes.end();
    return {{"tenors", std::move(tenors)},
            {"strikes", std::move(strikes)},
            {"iv", std::move(iv)},
            {"atm", atm_listed ? json::value(s.atm_strike) : json::value(nullptr)},
            {"side", puts ? "Puts" : "Calls"}};
}

// The header shows spot and ATM once a record exists. The Calls/Puts switch is always shown.
Html render_surface_panel(const SurfacePanelModel& m, const VolatilityActionUrl& url) {
    const ao::SurfaceRecord* r = m.record;
    // Zero or negative prices print as an em dash.
    const auto money = [](double v) { return v > 0 ? fixed(v, 2) : std::string(format::em_dash); };
    Html header = el("div", {{"class", "row row--wrap"}}, title("Implied Volatility Surface"),
                     badge("outline", text(m.symbol)),
                     r ? el("span", {{"class", "small muted"}, {"data-testid", "vol-surface-spot"}},
                            "Spot: $" + money(r->surface.spot) + " | ATM: $" + money(r->surface.atm_strike))
                       : Html(),
                     r ? source_badge(r->demo, r->model, "vol-surface-source") : Html());
    Html side = switch_control(url, actions::surface_side, m.puts, m.puts ? "Puts" : "Calls", "vol-surface-side");
    Html plot;
    // Without a record, the waiting box shows text only while loading is set. Otherwise it is
    // blank.
    if (!r) {
        plot = el("div", {{"class", "vol-surface vol-surface--waiting"}}, m.loading ? "Calculating volatility surface..." : "");
    } else {
        const auto& rows = m.puts ? r->surface.put_iv : r->surface.call_iv;
        // Empty tenors, strikes or rows for the chosen side count as "no surface" rather than an
        // empty plot.
        if (r->surface.tenors.empty() || r->surface.strikes.empty() || rows.empty())
            plot = el("div", {{"class", "vol-surface vol-surface--waiting"}, {"data-testid", "vol-surface-empty"}},
                      "No volatility surface for " + m.symbol);
        else
            plot = el("div", {{"class", "vol-surface"}, {"data-testid", "vol-surface-plot"},
                              {"data-surface3d", json::serialize(surface_figures(r->surface, m.puts))}},
                      el("span", {{"class", "muted"}}, "Loading 3-D plot..."));
    }
    // The legend names the IV colour ends and the ATM line. These colours are not passed into the
    // JSON above.
    Html footer = el("div", {{"class", "vol-legend small"}}, legend_item(red, "High IV"), legend_item(yellow, "Medium IV"),
                     legend_item(green, "Low IV"),
                     el("span", {{"class", "muted"}}, "White line = ATM strikes across expiries"));
    return card("vol-surface", header + side, plot + footer);
}

// --- Gamma Exposure Dashboard ---

Html render_gamma_panel(const GammaPanelModel& m) {
    // Without a record the panel is either nothing at all (not loading) or two 550px skeletons
    // (loading). It never shows an error state.
    if (!m.record) {
        // An empty Html means the gamma card is left out of the page.
        if (!m.loading) return Html();
        return card("vol-gex", title("Gamma Exposure Dashboard"),
                    el("div", {{"class", "grid grid--2"}}, skeleton("height: 550px"), skeleton("height: 550px")));
    }
    const ao::GammaRecord& g = *m.record;
    // The total's sign is not used for colour here. The regime chooses up or down for the total,
    // and dealer_flow(total) chooses buy or sell below.
    const double total = g.levels.total_gex;
    const bool long_gamma = g.levels.regime == vol::GammaRegime::long_gamma;
    Html header = el(
        "div", {{"class", "row row--wrap"}}, title("Gamma Exposure Dashboard"), badge("outline", text(m.symbol)),
        el("span", {{"class", "small muted"}}, "Spot:"),
        el("strong", {}, g.spot > 0 ? dollars(g.spot, 2) : std::string(format::em_dash)),
        el("span", {{"class", "small muted"}}, "Total GEX:"),
        el("strong", {{"class", long_gamma ? "up" : "down"}, {"data-testid", "vol-gex-total"}},
           gex_format(total)),
        source_badge(g.demo, g.model, "vol-gex-source"));

    // Net GEX by strike: highest strike at the top, walls marked.
    json::array labels, bars;
    // One category label and one bar per strike, in the record's order.
    for (const auto& s : g.strikes) {
        labels.push_back(json::string("$" + plain(s.strike)));
        // Zero or positive net GEX is green, and negative net GEX is teal.
        bars.push_back({{"value", app::charts::figure(s.net_gex)},
                        {"itemStyle", {{"color", s.net_gex >= 0 ? green : teal}, {"opacity", 0.8}}}});
    }
    // The first mark is a vertical dashed line at zero net GEX. Both walls are added after it.
    json::array marks{{{"xAxis", 0}, {"lineStyle", dashed_line("hsl(215, 10%, 65%)")}, {"label", {{"show", false}}}}};
    // A wall line is placed by category name, built with the same "$" + plain() text as the
    // labels, so it lands on that strike's row only when the wall strike is in g.strikes.
    if (g.levels.call_wall)
        marks.push_back({{"yAxis", "$" + plain(g.levels.call_wall->strike)},
                         {"lineStyle", {{"color", green}, {"width", 1.5}}},
                         {"label", {{"formatter", "Call Wall"}, {"color", green}}}});
    if (g.levels.put_wall)
        marks.push_back({{"yAxis", "$" + plain(g.levels.put_wall->strike)},
                         {"lineStyle", {{"color", teal}, {"width", 1.5}}},
                         {"label", {{"formatter", "Put Wall"}, {"color", teal}}}});
    // A horizontal bar chart: the x axis is a value in GEX and the y axis lists strikes as
    // categories. The tooltip and axis formatters are named by "@" strings in the option.
    json::object bar_chart{
        {"animation", false},
        {"grid", {{"left", 64}, {"right", 72}, {"top", 16}, {"bottom", 28}}},
        {"tooltip", {{"trigger", "axis"}, {"axisPointer", {{"type", "shadow"}}}, {"formatter", "@gexstrike"}}},
        {"xAxis", {{"type", "value"}, {"axisLabel", {{"formatter", "@gex"}}}}},
        {"yAxis", {{"type", "category"}, {"data", std::move(labels)}}},
        {"series", json::array{{{"name", "Net GEX"}, {"type", "bar"}, {"data", std::move(bars)},
                                {"markLine", {{"silent", true}, {"symbol", "none"}, {"data", std::move(marks)}}}}}}};

    // The regime dial: the needle turned by the total, fully over at ten million.
    const double needle = vol::needle_degrees(total);
    // A half-circle gauge from -90 on the left to 90 on the right. The needle value comes from
    // needle_degrees. The line colour is split into thirds: red from -90 to -30, yellow from -30
    // to 30 and green from 30 to 90. These match the Volatile, Neutral and Stable labels under it.
    json::object dial{
        {"animation", false},
        {"series",
         json::array{{{"type", "gauge"},
                      {"startAngle", 180},
                      {"endAngle", 0},
                      {"min", -90},
                      {"max", 90},
                      {"radius", "100%"},
                      {"center", json::array{"50%", "85%"}},
                      {"splitNumber", 3},
                      {"axisLine", {{"lineStyle", {{"width", 14},
                                                   {"color", json::array{json::array{1.0 / 3, red},
                                                                         json::array{2.0 / 3, yellow},
                                                                         json::array{1, green}}}}}}},
                      {"axisTick", {{"show", false}}},
                      {"splitLine", {{"show", false}}},
                      {"axisLabel", {{"show", false}}},
                      {"pointer", {{"width", 5}, {"length", "75%"}, {"itemStyle", {{"color", "hsl(210, 20%, 95%)"}}}}},
                      {"detail", {{"show", false}}},
                      {"data", json::array{{{"value", app::charts::figure(needle)}}}}}}}};
    // The hedging direction comes from the total alone, through dealer_flow. It does not come from
    // the regime.
    const bool buy = vol::dealer_flow(total) == vol::DealerFlow::buy;
    Html regime = el("div", {{"class", "card vol-card__inner stack"}},
                     el("h4", {}, "Volatility Regime"),
                     el("div", {{"data-testid", "vol-gex-dial"}, {"data-needle", fixed(needle, 1)}},
                        app::charts::chart_element("vol-gex-gauge", 120, dial)),
                     el("div", {{"class", "row row--between small muted"}}, el("span", {}, "Volatile"),
                        el("span", {}, "Neutral"), el("span", {}, "Stable")),
                     badge(long_gamma ? "green" : "red", text(long_gamma ? "Long Gamma" : "Short Gamma"),
                           "vol-gex-regime"));
    // Shows the direction as an arrow and BUY or SELL, plus hedging_pressure in the GEX format,
    // followed by "shares".
    Html hedging = el("div", {{"class", "card vol-card__inner stack"}}, el("h4", {}, "Hedging Pressure"),
                      el("span", {{"class", "small muted"}}, "Per 1% move, dealers must:"),
                      el("div", {{"class", std::string("row ") + (buy ? "up" : "down")},
                                 {"data-testid", "vol-gex-hedging"}},
                         arrow(buy), el("strong", {}, buy ? "BUY" : "SELL"),
                         el("span", {}, gex_format(g.levels.hedging_pressure)), el("span", {{"class", "muted"}}, "shares")));
    // A missing wall shows an em dash. A missing zero-gamma level shows "N/A" instead.
    const auto wall_text = [](const std::optional<vol::Wall>& w) {
        return w ? "$" + plain(w->strike) : std::string(format::em_dash);
    };
    Html levels = el("div", {{"class", "card vol-card__inner stack small"}, {"data-testid", "vol-gex-levels"}},
                     el("h4", {}, "Key GEX Levels"), detail_row("Call Wall", wall_text(g.levels.call_wall), "up"),
                     detail_row("Zero Gamma", g.zero_gamma ? dollars(*g.zero_gamma, 2) : std::string("N/A")),
                     detail_row("Put Wall", wall_text(g.levels.put_wall), "down"));

    // Times and prices, one entry per history point.
    json::array times, prices;
    // The axis spans the prices and both walls, so the walls' lines are always in sight.
    double lo = INFINITY, hi = -INFINITY;
    // Unlike the put/call chart, every point here has a price, so each one updates both bounds.
    for (const auto& p : g.price_history) {
        times.push_back(json::string(p.time));
        prices.push_back(app::charts::figure(p.price));
        lo = std::min(lo, p.price), hi = std::max(hi, p.price);
    }
    // Each wall that exists widens the range too.
    for (const auto& w : {g.levels.call_wall, g.levels.put_wall})
        if (w) lo = std::min(lo, w->strike), hi = std::max(hi, w->strike);
    // A compact sparkline: the x axis is hidden, the legend is off and the margins are small.
    json::object line = app::charts::category_chart(std::move(times), {.grid = {.left = 8, .right = 8, .top = 8, .bottom = 8}, .legend = false});
    line["xAxis"].as_object()["show"] = false;
    // The y axis is replaced as a whole and hidden. scale lets it leave out zero when no explicit
    // bounds are set.
    line["yAxis"] = {{"type", "value"}, {"scale", true}, {"show", false}};
    // Bounds are set only when the range is real and not flat. With no history and no walls, lo
    // stays infinite. A single price and no walls gives hi == lo. In both cases scale alone
    // decides the axis.
    if (std::isfinite(lo) && hi > lo) {
        // A 5% pad on each side. A range from 95 to 105 gives pad 0.5 and an axis from 94.5 to
        // 105.5.
        const double pad = (hi - lo) * 0.05;
        line["yAxis"].as_object()["min"] = app::charts::figure(lo - pad);
        line["yAxis"].as_object()["max"] = app::charts::figure(hi + pad);
    }
    // Tooltip values use the shared two-decimal dollar format.
    app::charts::set_tooltip_format(line, app::charts::usd2_format);
    json::array wall_marks;
    // The wall lines here use numeric yAxis values, because this axis is a value axis and not the
    // category axis of the bar chart.
    if (g.levels.call_wall) wall_marks.push_back({{"yAxis", g.levels.call_wall->strike}, {"lineStyle", dashed_line(green)}});
    if (g.levels.put_wall) wall_marks.push_back({{"yAxis", g.levels.put_wall->strike}, {"lineStyle", dashed_line(teal)}});
    json::object price = app::charts::line_series("Price", std::move(prices), {.colour = amber, .width = 1.5});
    price["markLine"] = {{"silent", true}, {"symbol", "none"}, {"label", {{"show", false}}}, {"data", std::move(wall_marks)}};
    line["series"] = json::array{std::move(price)};
    Html price_card = el("div", {{"class", "card vol-card__inner stack"}}, el("h4", {}, "Price with GEX Levels"),
                         app::charts::chart_element("vol-gex-price", 100, line),
                         el("div", {{"class", "row small"}}, el("span", {{"class", "up"}}, "— Call Wall"),
                            el("span", {{"class", "down"}}, "— Put Wall")));

    // With no strikes, the bar chart is replaced by a notice. The regime, hedging, levels and
    // price cards still render.
    Html chart = el("div", {{"class", "stack"}},
                    el("div", {{"class", "row row--between"}}, el("h4", {}, "Net GEX by Strike"),
                       el("div", {{"class", "vol-legend small"}}, legend_item(green, "Call Dominant"),
                          legend_item(red, "Put Dominant"))),
                    g.strikes.empty() ? el("p", {{"class", "empty-state"}}, "No strikes to show")
                                      : app::charts::chart_element("vol-gex-bars", 550, bar_chart));
    return card("vol-gex", header,
                el("div", {{"class", "vol-gex"}}, chart,
                   el("div", {{"class", "stack"}}, regime, hedging, levels, price_card)));
}

}  // namespace zv::pages::options
