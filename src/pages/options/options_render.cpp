/*
 * Builds the HTML for each part of the options page: the header, the ticker bar and add-ticker
 * dialog, the tab list, the flow tab (volume flow chart, metric cards, unusual activity table) and
 * the chain tab. Every control is a button, form, input or select carrying htmx attributes that
 * post to an action name through the caller's `url`, with `hx-swap` set to none, so no response is
 * swapped in where the control sits. Data arrives as pointers or flags, and a null pointer or a
 * loading flag means the data is not ready yet: the card shows skeleton bars or loading text
 * instead. Chart cards build a JSON option object and pass it to `app::charts::chart_element`. The
 * number-format helpers near the top are shared by every card below them.
 */
#include "pages/options/options_render.hpp"

#include "analytics/options/options.hpp"
#include "app/ui/charts.hpp"
#include "base/format.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace zv::pages::options {

namespace json = boost::json;
namespace ao = analytics::options;
namespace actions = options_actions;
using app::el;
using app::Html;
using app::text;

namespace {

// Order matters: suggestions take the first matches in this order, up to `popular_shown`, so
// earlier symbols win when more than eight match.
constexpr std::array<std::string_view, 10> popular_symbols = {"AAPL", "TSLA", "NVDA", "SPY", "QQQ",
                                                               "AMD",  "AMZN", "META", "GOOGL", "MSFT"};
// At most eight of the ten symbols are offered at once. With an empty search, all ten match and
// the last two are cut off unless some are already in the bar.
constexpr std::size_t popular_shown = 8;

// Builds the JSON text for an `hx-vals` attribute. A repeated key keeps only its last value,
// because `operator[]` assigns over the existing entry. Serialising through boost::json escapes
// quotes in values, so any symbol text still gives valid JSON.
std::string vals(std::initializer_list<std::pair<std::string_view, std::string_view>> kv) {
    json::object o;
    for (const auto& [k, v] : kv) o[k] = v;
    return json::serialize(o);
}

// A button posting `action` with fixed values.
Html action_button(const ActionUrl& url, std::string_view action, std::string values, std::string_view cls,
                   Html content, app::Attrs extra = {}) {
    // The four fixed attributes come first. `hx-swap` none means the button itself is never
    // replaced by the response.
    app::Attrs attrs{{"type", "button"}, {"class", cls}, {"hx-post", url(action)}, {"hx-swap", "none"}};
    // An empty `values` string leaves out `hx-vals` altogether, as the add-open and close buttons
    // do.
    if (!values.empty()) attrs.push_back({"hx-vals", std::move(values)});
    // Extra attributes (aria labels, test ids, data markers) are appended after the fixed ones, in
    // the order given.
    for (auto& a : extra) attrs.push_back(std::move(a));
    return el("button", attrs, content);
}

// `tone` becomes the modifier class, so "green" gives "badge badge--green". The test id is added
// only when one is passed.
Html badge(std::string_view tone, Html content, std::string_view testid = {}) {
    app::Attrs a{{"class", "badge badge--" + std::string(tone)}};
    if (!testid.empty()) a.push_back({"data-testid", testid});
    return el("span", a, content);
}

// Every card has the same shape: a section carrying the test id, a header row that spreads its
// children apart, and a body.
Html card(std::string_view testid, Html title, Html body) {
    return el("section", {{"class", "card"}, {"data-testid", testid}},
              el("div", {{"class", "card__header row row--between"}}, title), el("div", {{"class", "card__body"}}, body));
}

// Loading placeholder. The max pain card passes an empty `cls` and an inline height, which gives
// the class "skeleton " and a fixed 200px box.
Html skeleton(std::string_view cls, std::string_view style = {}) {
    app::Attrs a{{"class", "skeleton " + std::string(cls)}};
    if (!style.empty()) a.push_back({"style", style});
    return el("div", a);
}

// Digit grouping is off, so the result can take a unit suffix or a "$" prefix directly, e.g.
// 1234.5 with 1 decimal gives "1234.5" rather than a grouped form.
std::string fixed(double v, int decimals) { return format::number(v, {.decimals = decimals, .grouping = false}); }

Html flow_icon() {
    // A constant markup string, passed through unescaped as a literal. It is used both in the
    // header and, tinted amber, in the unusual activity title.
    return Html::trusted_literal(
        "<svg class=\"icon\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
        "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\"><path d=\"M22 12h-4l-3 9L9 3l-3 "
        "9H2\"/></svg>");
}

// The sparkline: 12 points 4 apart, drawn 48 x 24. The box is fitted to the points' heights
// so a falling line (drawn lower) shows as plainly as a rising one.
Html sparkline(const std::vector<double>& ys, bool up) {
    // Points are written as "x,y" pairs separated by spaces, with x advancing 4 per sample, so 12
    // samples span x from 0 to 44 inside the 48-wide box.
    std::string points;
    // These starting values matter only for an empty list. Otherwise the first sample overwrites
    // both, and with no samples the box becomes "0 -1.00 48 26.00".
    double low = 0, high = 24;
    for (std::size_t n = 0; n < ys.size(); ++n) {
        if (!points.empty()) points += ' ';
        points += fmt::format("{},{:.2f}", 4 * n, ys[n]);
        low = n == 0 ? ys[n] : std::min(low, ys[n]);
        high = n == 0 ? ys[n] : std::max(high, ys[n]);
    }
    const std::string box = fmt::format("0 {:.2f} 48 {:.2f}", low - 1, std::max(1.0, high - low) + 2);
    return el("svg", {{"class", "options-ticker__spark"}, {"width", "48"}, {"height", "24"}, {"viewBox", box},
                      {"preserveAspectRatio", "none"}, {"aria-hidden", "true"}},
              el("polyline", {{"points", points},
                              {"fill", "none"},
                              {"stroke", up ? "hsl(142, 76%, 45%)" : "hsl(0, 70%, 60%)"},
                              {"stroke-width", "1.5"},
                              {"vector-effect", "non-scaling-stroke"},
                              {"opacity", "0.6"}}));
}

}  // namespace

// These keys travel in `hx-vals` and make up the tab test ids, so changing one changes what the
// page's tab action receives.
std::string_view tab_key(OptionsTab tab) {
    switch (tab) {
        case OptionsTab::flow: return "flow";
        case OptionsTab::chain: return "chain";
        case OptionsTab::tools: return "tools";
    }
    // Reached only for a value outside the three enumerators; it falls back to the flow tab.
    return "flow";
}

// Inverse of `tab_key`, built by looping over it so the two cannot disagree. Any unknown key,
// including an empty one, gives nullopt.
std::optional<OptionsTab> tab_from_key(std::string_view key) {
    for (auto t : {OptionsTab::flow, OptionsTab::chain, OptionsTab::tools})
        if (tab_key(t) == key) return t;
    return std::nullopt;
}

// --- Number formats ---

std::string volume_text(double v) {
    // 1,500,000 gives "1.5M" and 25,400 gives "25k". Values below 1,000, including any negative
    // value, are shown as whole numbers with no suffix.
    if (v >= 1'000'000) return fixed(v / 1'000'000, 1) + "M";
    if (v >= 1'000) return fixed(v / 1'000, 0) + "k";
    return fixed(v, 0);
}

// Used for single-trade premiums. It checks the raw value, not its magnitude, so a negative amount
// always falls through to plain dollars. 2,340,000 gives "$2.34M" and 45,600 gives "$45.6K".
std::string money_a(double v) {
    if (v >= 1'000'000) return "$" + fixed(v / 1'000'000, 2) + "M";
    if (v >= 1'000) return "$" + fixed(v / 1'000, 1) + "K";
    return "$" + fixed(v, 0);
}

std::string money_b(double v) {
    // Chooses the unit by magnitude, so a negative net premium keeps its unit. -2,500,000 gives
    // "$-2.5M", because the minus sign comes from `fixed` after the "$".
    const double a = std::abs(v);
    if (a >= 1e9) return "$" + fixed(v / 1e9, 2) + "B";
    if (a >= 1e6) return "$" + fixed(v / 1e6, 1) + "M";
    if (a >= 1e3) return "$" + fixed(v / 1e3, 0) + "K";
    return "$" + fixed(v, 0);
}

std::string expiration_label(std::string_view iso_date, bool with_year) {
    static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Expects ISO "YYYY-MM-DD": the month comes from offsets 5–6 and the day from 8–9. Any input
    // shorter than ten characters skips parsing.
    const auto month = iso_date.size() >= 10 ? base::parse_integer<int>(iso_date.substr(5, 2)) : std::nullopt;
    const auto day = iso_date.size() >= 10 ? base::parse_integer<int>(iso_date.substr(8, 2)) : std::nullopt;
    // On an unparsable month or day, or a month outside 1–12, the input is shown unchanged. The
    // day is not range-checked beyond parsing.
    if (!month || !day || *month < 1 || *month > 12) return std::string(iso_date);
    // The day is printed as parsed, so a leading zero drops ("05" becomes 5).
    std::string out = fmt::format("{} {}", months[static_cast<std::size_t>(*month - 1)], *day);
    // The year is the two digits at offsets 2–3, after a comma. Only the chain's expiration picker
    // asks for it.
    if (with_year) out += fmt::format(", {}", iso_date.substr(2, 2));
    return out;
}

// --- Header, bar, dialog, tabs ---

Html render_options_header() {
    // The amber badge's title text explains the sample-data mode when the reader hovers over it.
    return el("header", {{"class", "page__header options__header"}},
              el("div", {{"class", "row"}}, flow_icon(),
                 el("div", {},
                    el("h1", {{"class", "page__title"}}, "Options Intelligence"),
                    el("p", {{"class", "muted"}}, "Real-time options flow, chain analysis, and trading tools"))),
              el("span", {{"class", "badge badge--amber"},
                          {"data-testid", "options-static-badge"},
                          {"title", "The flow and chain are sample figures generated on this device, not market data"}},
                 "Static Data Mode"));
}

// One card per ticker, in the given order. The active card is found by comparing symbols with
// `active`, so an `active` that matches no symbol leaves every card unhighlighted.
Html render_ticker_bar(const std::vector<app::options::TickerEntry>& tickers, std::string_view active,
                       const ActionUrl& url) {
    std::vector<Html> cards;
    for (const auto& t : tickers) {
        const bool is_active = t.symbol == active;
        // A change of exactly zero counts as up and shows green.
        const bool up = t.change >= 0;
        Html remove;
        // The remove button appears only while more than one ticker is listed, so the bar can
        // never be emptied from here.
        if (tickers.size() > 1)
            remove = action_button(url, actions::ticker_remove, vals({{"symbol", t.symbol}}),
                                   "btn btn--ghost btn--icon btn--sm options-ticker__remove", text("\u00d7"),
                                   {{"aria-label", "Remove " + t.symbol}});
        cards.push_back(el(
            "div",
            {{"class", app::cls({{"card options-ticker", true}, {"options-ticker--active", is_active}})},
             {"data-testid", "options-ticker-" + t.symbol}},
            el("div", {{"class", "row row--between"}},
               action_button(url, actions::ticker_select, vals({{"symbol", t.symbol}}), "options-ticker__select",
                             el("span", {{"class", is_active ? "options-ticker__symbol up-accent" : "options-ticker__symbol"}},
                                t.symbol),
                             {{"aria-pressed", is_active ? "true" : "false"}}),
               remove),
            el("div", {{"class", "row row--between"}},
               el("span", {{"class", "num"}}, "$" + fixed(t.price, 2)),
               badge(up ? "green" : "red",
                     text((up ? "\u25b2 +" : "\u25bc ") + fixed(t.change_percent, 2) + "%"))),
            sparkline(t.sparkline, up)));
    }
    // The add card always comes last and posts no values; it only opens the dialog.
    cards.push_back(action_button(url, actions::add_open, "", "btn btn--outline options-ticker__add", text("+"),
                                  {{"aria-label", "Add Ticker"}, {"data-testid", "options-add-ticker"}}));
    return el("div", {{"class", "options-tickers"}, {"data-testid", "options-tickers"}}, app::join(cards));
}

std::vector<std::string> popular_suggestions(std::string_view typed,
                                             const std::vector<app::options::TickerEntry>& tickers) {
    // The search is upper-cased (ASCII only) and matched as a substring anywhere in the symbol. An
    // empty search finds at 0 in every symbol, so it matches them all.
    const std::string needle = base::upper_ascii(typed);
    std::vector<std::string> out;
    for (std::string_view s : popular_symbols) {
        if (out.size() == popular_shown) break;
        if (s.find(needle) == std::string_view::npos) continue;
        // Symbols already in the bar are skipped, which lets later entries in the list move up
        // into the eight slots.
        if (std::any_of(tickers.begin(), tickers.end(), [&](const auto& t) { return t.symbol == s; })) continue;
        out.emplace_back(s);
    }
    return out;
}

Html render_add_dialog(const AddDialogModel& m, const ActionUrl& url) {
    // Nothing is drawn while the dialog is closed or before the ticker list exists. The
    // suggestions below dereference `m.tickers`, so this check must stay ahead of them.
    if (!m.open || !m.tickers) return Html();
    // Trimmed and upper-cased only for the button label. The input keeps `m.typed` as typed, so
    // the reader's spacing and case survive a re-render.
    const std::string shown = base::upper_ascii(base::trim(m.typed));
    Html add_button;
    // With nothing typed, no submit button appears; the form can still be sent with Enter.
    if (!shown.empty())
        add_button = el("button", {{"type", "submit"}, {"class", "btn btn--primary btn--sm"}, {"data-testid", "options-add-submit"}},
                        "Add \"" + shown + "\"");
    std::vector<Html> badges;
    for (const auto& s : popular_suggestions(m.typed, *m.tickers))
        badges.push_back(action_button(url, actions::add, vals({{"text", s}}), "badge badge--outline options-popular",
                                       text(s), {{"data-testid", "options-popular-" + s}}));
    return el(
        "div", {{"class", "dialog-backdrop"}, {"data-testid", "options-add-dialog"}},
        el("div", {{"class", "dialog"}, {"role", "dialog"}, {"aria-modal", "true"}, {"aria-labelledby", "options-add-title"}},
           el("h2", {{"class", "dialog__title"}, {"id", "options-add-title"}}, "Add Ticker"),
           action_button(url, actions::add_close, "", "btn btn--ghost btn--icon btn--sm dialog__close", text("\u00d7"),
                         {{"aria-label", "Close"}, {"data-options-escape", true}}),
           el("form", {{"class", "stack"}, {"hx-post", url(actions::add)}, {"hx-swap", "none"}},
              el("input", {{"class", "input"},
                           {"name", "text"},
                           {"value", m.typed},
                           {"placeholder", "Search ticker symbol..."},
                           {"autocomplete", "off"},
                           {"autofocus", true},
                           {"data-options-autofocus", true},
                           {"maxlength", "20"},
                           {"hx-post", url(actions::add_type)},
                           {"hx-trigger", "input changed delay:150ms"},
                           {"hx-swap", "none"},
                           {"data-testid", "options-add-input"}}),
              add_button),
           el("div", {{"class", "stack"}},
              el("div", {{"class", "small muted"}}, "Popular Options"),
              el("div", {{"class", "row row--wrap"}}, app::join(badges)))));
}

Html render_tab_list(OptionsTab tab, const ActionUrl& url) {
    // Each tab posts its own key. Only the tab equal to `tab` is marked aria-selected.
    const auto button = [&](OptionsTab t, std::string_view label) {
        return action_button(url, actions::tab, vals({{"tab", tab_key(t)}}), "tabs__tab", text(label),
                             {{"role", "tab"},
                              {"aria-selected", t == tab ? "true" : "false"},
                              {"data-testid", "options-tab-" + std::string(tab_key(t))}});
    };
    return el("div", {{"class", "tabs__list"}, {"role", "tablist"}}, button(OptionsTab::flow, "Options Flow"),
              button(OptionsTab::chain, "Options Chain"), button(OptionsTab::tools, "Trading Tools"));
}

// --- Flow tab ---

namespace {

// These must keep the "hsl(h, s%, l%)" shape, because `fading` slices the brackets off by
// position.
constexpr std::string_view green = "hsl(142, 76%, 45%)";
constexpr std::string_view red = "hsl(0, 70%, 60%)";
constexpr std::string_view amber = "hsl(38, 92%, 50%)";
constexpr std::string_view grey = "hsl(215, 10%, 65%)";

// A vertical gradient of `colour` (given as "hsl(h, s%, l%)") from 60 % to 10 % opacity.
json::object fading(std::string_view colour, double top, double bottom) {
    // Removes the leading "hsl(" (4 characters) and the closing ")", so "hsl(142, 76%, 45%)"
    // becomes "142, 76%, 45%". Adding an alpha value then gives "hsla(142, 76%, 45%, 0.6)". Any
    // colour written in another notation would be cut wrongly.
    const std::string base(colour.substr(4, colour.size() - 5));
    // The gradient runs from y 0 to y 1 in box-relative coordinates, i.e. from top to bottom, with
    // the `top` alpha at the top.
    return {{"type", "linear"},
            {"x", 0},
            {"y", 0},
            {"x2", 0},
            {"y2", 1},
            {"colorStops",
             json::array{json::object{{"offset", 0}, {"color", fmt::format("hsla({}, {})", base, top)}},
                         json::object{{"offset", 1}, {"color", fmt::format("hsla({}, {})", base, bottom)}}}}};
}

// A smoothed line without point markers and with a filled area that fades downward. Its tooltip
// uses the same "@optvolume" formatter as the left volume axis.
json::object area_series(std::string_view name, json::array data, std::string_view colour) {
    return {{"name", name},
            {"type", "line"},
            {"smooth", true},
            {"showSymbol", false},
            {"data", std::move(data)},
            {"lineStyle", {{"color", colour}, {"width", 1.5}}},
            {"itemStyle", {{"color", colour}}},
            {"areaStyle", {{"color", fading(colour, 0.6, 0.1)}}},
            {"tooltip", {{"valueFormatter", "@optvolume"}}}};
}

std::string strike_text(double strike) {
    // At most two decimals, and `min_decimals` 0 lets whole strikes drop the fraction. This text
    // is used for chart labels, tooltips, the max pain badge and the chain's `data-strike`.
    return format::number(strike, {.decimals = 2, .min_decimals = 0, .grouping = false});
}

std::string local_time_text(std::string_view iso, const ZoneOffset& zone) {
    const auto at = base::parse_iso8601(iso);
    // A timestamp that does not parse is shown raw, not dropped.
    if (!at) return std::string(iso);
    // With no zone function the time stays in UTC. Otherwise the reader's offset for that instant
    // is added, so daylight-saving changes follow each trade's own moment.
    const auto local = *at + (zone ? zone(*at) : std::chrono::minutes(0));
    const auto day = std::chrono::floor<std::chrono::days>(local);
    // Only the time of day is kept: flooring to whole days and subtracting leaves the minutes
    // since local midnight.
    const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::minutes>(local - day));
    const int h24 = static_cast<int>(hms.hours().count());
    // 12-hour clock: hour 0 gives 12 AM, 12 gives 12 PM and 13 gives 1 PM. For example, 14:05 UTC
    // with a -300 minute offset shows "09:05 AM".
    const int h12 = h24 % 12 == 0 ? 12 : h24 % 12;
    return fmt::format("{:02}:{:02} {}", h12, hms.minutes().count(), h24 < 12 ? "AM" : "PM");
}

}  // namespace

Html render_volume_flow(std::string_view symbol, const std::vector<app::options::VolumeFlowPoint>* points) {
    const std::string title = std::string(symbol) + " Options Volume Flow";
    // A null list means the flow has not arrived yet. An empty list is a loaded state and still
    // draws the chart.
    if (!points)
        return card("options-volume-flow", el("h3", {{"class", "card__title"}}, title),
                    el("div", {{"class", "empty-state"}}, "Loading volume flow..."));
    std::vector<ao::FlowVolumes> volumes;
    for (const auto& p : *points)
        volumes.push_back({static_cast<double>(p.call_volume), static_cast<double>(p.put_volume), p.call_premium,
                           p.put_premium});
    Html figures;
    // The summary row appears only when `summarize_flow` returns a value. A non-negative net
    // premium shows green with a "+" prefix, a negative one red.
    if (const auto s = ao::summarize_flow(volumes)) {
        const bool net_up = s->net_premium >= 0;
        figures = el(
            "div", {{"class", "row row--wrap small"}, {"data-testid", "options-flow-summary"}},
            badge(s->bullish ? "green" : "red", text(s->bullish ? "\u25b2 bullish" : "\u25bc bearish"),
                  "options-flow-sentiment"),
            el("span", {}, el("span", {{"class", "muted"}}, "Vol: "), el("span", {{"class", "num"}}, volume_text(s->total_volume))),
            el("span", {}, el("span", {{"class", "muted"}}, "Prem: "), el("span", {{"class", "num"}}, money_b(s->total_premium))),
            el("span", {}, el("span", {{"class", "muted"}}, "Net Prem: "),
               el("span", {{"class", net_up ? "num up" : "num down"}}, (net_up ? "+" : "") + money_b(s->net_premium))));
    }
    json::array labels, calls, puts, prices;
    // Like the sparkline, these are overwritten by the first point. With no points the price axis
    // ends up spanning -2 to 2.
    double low = 0, high = 0;
    for (std::size_t i = 0; i < points->size(); ++i) {
        const auto& p = (*points)[i];
        labels.emplace_back(p.time);
        calls.emplace_back(p.call_volume);
        puts.emplace_back(p.put_volume);
        prices.emplace_back(app::charts::figure(p.price));
        low = i == 0 ? p.price : std::min(low, p.price);
        high = i == 0 ? p.price : std::max(high, p.price);
    }
    // Time labels form the category axis. The wide left and right margins make room for the two
    // value axes.
    json::object option = app::charts::category_chart(std::move(labels), {.grid = {.left = 56, .right = 56, .top = 32}});
    option["legend"] = {{"top", 0}, {"data", json::array{"Calls", "Puts", "Price"}}};
    // Forces the first and last time labels to show even when the chart thins out the labels in
    // between.
    option["xAxis"].as_object()["axisLabel"] = {{"showMinLabel", true}, {"showMaxLabel", true}};
    // Two value axes: index 0 on the left for volumes, index 1 on the right for price. The price
    // axis is padded by 2 dollars beyond the lowest and highest price and has no grid lines of its
    // own.
    option["yAxis"] = json::array{
        json::object{{"type", "value"}, {"axisLabel", {{"formatter", "@optvolume"}}}},
        json::object{{"type", "value"},
                     {"position", "right"},
                     {"min", app::charts::figure(low - 2)},
                     {"max", app::charts::figure(high + 2)},
                     {"splitLine", {{"show", false}}},
                     {"axisLabel", {{"formatter", "@usd0"}, {"showMinLabel", false}, {"showMaxLabel", false}}}}};
    json::object price_line = app::charts::line_series("Price", std::move(prices), {.colour = amber, .width = 2, .smooth = true});
    // Ties the price line to the right-hand axis; without this it would be scaled against the
    // volumes.
    price_line["yAxisIndex"] = 1;
    price_line["tooltip"] = {{"valueFormatter", "@usd2"}};
    // Puts are listed before calls in the series array, while the legend order is set separately
    // above as Calls, Puts, Price.
    option["series"] = json::array{area_series("Puts", std::move(puts), red), area_series("Calls", std::move(calls), green),
                                   std::move(price_line)};
    return card("options-volume-flow",
                el("div", {{"class", "stack"}}, el("h3", {{"class", "card__title"}}, title), figures),
                app::charts::chart_element("options-volume-chart", 280, option));
}

namespace {

Html put_call_card(const app::options::OptionsMetrics* metrics) {
    // Without metrics the card still draws, using a ratio of 1.0 and the reading that ratio gives.
    const double ratio = metrics ? metrics->put_call_ratio : 1.0;
    const auto reading = ao::put_call_reading(ratio);
    // Indexed by the reading's integer value, so the reading enum must run 0 to 4 in the same
    // order as these tones.
    static constexpr std::string_view tones[] = {"green", "light-green", "neutral", "amber", "red"};
    const std::string_view tone = tones[static_cast<int>(reading)];
    // The marker's horizontal position is a percentage of the track. The scale labels beneath it
    // are fixed text.
    const double at = ao::put_call_marker_percent(ratio);
    return card("options-pc-card", el("h3", {{"class", "card__title"}}, "Put/Call Ratio"),
                el("div", {{"class", "stack"}},
                   el("div", {{"class", "options-pc__track"}},
                      el("span", {{"class", "options-pc__marker"}, {"style", fmt::format("left: {:.1f}%", at)}})),
                   el("div", {{"class", "row row--between small muted"}}, el("span", {}, "Bullish (0.3)"),
                      el("span", {}, "Neutral (1.0)"), el("span", {}, "Bearish (2.5)")),
                   el("div", {{"class", "row row--between"}},
                      el("span", {{"class", "options-figure num"}, {"data-testid", "options-pc-ratio"}}, fixed(ratio, 2)),
                      badge(tone, text(ao::put_call_label(reading)), "options-pc-label"))));
}

// The targets are the current price plus and minus the expected move: a price of 100 with a move
// of 5 gives $105.00 and $95.00. The caller draws this card only when metrics exist.
Html expected_move_card(const app::options::OptionsMetrics& m) {
    return card(
        "options-move-card",
        el("div", {{"class", "row row--between"}}, el("h3", {{"class", "card__title"}}, "Expected Move"),
           badge("outline", text(std::to_string(m.days_to_expiry) + " DTE"))),
        el("div", {{"class", "stack"}},
           el("div", {{"class", "options-figure num"}, {"data-testid", "options-expected-move"}},
              "\u00b1$" + fixed(m.expected_move, 2)),
           el("div", {{"class", "small muted"}}, "(" + fixed(m.expected_move_percent, 1) + "% move)"),
           el("div", {{"class", "row row--between small"}}, el("span", {{"class", "muted"}}, "Upper Target"),
              el("span", {{"class", "num up"}}, "$" + fixed(m.current_price + m.expected_move, 2))),
           el("div", {{"class", "options-move__bar"}}, el("span", {{"class", "options-move__band"}}),
              el("span", {{"class", "options-move__dot"}})),
           el("div", {{"class", "row row--between small"}}, el("span", {{"class", "muted"}}, "Lower Target"),
              el("span", {{"class", "num down"}}, "$" + fixed(m.current_price - m.expected_move, 2))),
           el("div", {{"class", "small muted"}}, "Current: $" + fixed(m.current_price, 2))));
}

Html max_pain_card(const std::vector<app::options::MaxPainRow>* rows, const app::options::OptionsMetrics* metrics) {
    Html title = el("h3", {{"class", "card__title"}}, "Max Pain Analysis");
    // A null row list shows a 200px skeleton in place of the chart.
    if (!rows) return card("options-pain-card", title, skeleton("", "height: 200px"));
    std::vector<ao::PainRow> pain;
    std::vector<double> strikes;
    for (const auto& r : *rows) {
        pain.push_back({r.strike, r.total_pain});
        strikes.push_back(r.strike);
    }
    const auto max_at = ao::max_pain_index(pain);
    // With no maximum found, the badge reads "$0".
    const double max_strike = max_at ? (*rows)[*max_at].strike : 0;
    json::array labels, bars;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        labels.emplace_back(strike_text((*rows)[i].strike));
        const bool is_max = max_at && *max_at == i;
        // Pain is charted in millions: 12,500,000 becomes a bar of 12.5 with the tooltip "Pain:
        // $12.50M".
        const double millions = (*rows)[i].total_pain / 1e6;
        bars.push_back(json::object{
            {"value", app::charts::figure(millions)},
            {"itemStyle", is_max ? json::object{{"color", amber}} : json::object{{"color", grey}, {"opacity", 0.3}}},
            // Our own text from numbers: "Strike: $350", then "Pain" in millions.
            {"tooltip",
             {{"formatter", fmt::format("Strike: ${}<br/>Pain: ${}M", strike_text((*rows)[i].strike), fixed(millions, 2))}}}});
    }
    // The legend is off because there is a single series.
    json::object option = app::charts::category_chart(labels, {.grid = {.left = 44, .right = 8, .top = 12}, .legend = false});
    // An interval of 2 shows every third strike label, and "${value}" puts a dollar sign before
    // each label.
    option["xAxis"].as_object()["axisLabel"] = {{"interval", 2}, {"formatter", "${value}"}};
    option["xAxis"].as_object()["boundaryGap"] = true;
    option["yAxis"] = {{"type", "value"}, {"minInterval", 1}, {"axisLabel", {{"formatter", "{value}M"}}}};
    // Item tooltips make each bar use the formatter attached to that bar above.
    option["tooltip"] = {{"trigger", "item"}};
    json::object series{{"name", "Pain"}, {"type", "bar"}, {"data", std::move(bars)}};
    // The ATM line sits on the strike within half a step of the metrics' ATM strike.
    if (metrics)
        if (const auto at = ao::atm_index(strikes, metrics->atm_strike))
            series["markLine"] = {{"symbol", "none"},
                                  {"silent", true},
                                  {"lineStyle", {{"type", "dashed"}, {"color", "hsl(173, 70%, 45%)"}}},
                                  {"label", {{"formatter", "ATM"}}},
                                  {"data", json::array{json::object{{"xAxis", labels.at(*at)}}}}};
    option["series"] = json::array{std::move(series)};
    return card("options-pain-card",
                el("div", {{"class", "row row--between"}}, title,
                   badge("amber", text("$" + strike_text(max_strike)), "options-max-pain")),
                el("div", {{"class", "stack"}}, app::charts::chart_element("options-pain-chart", 180, option),
                   el("div", {{"class", "small muted"}}, "Strike where most options expire worthless")));
}

}  // namespace

Html render_metric_cards(const MetricsModel& m) {
    // While loading, three skeletons fill the grid in place of the cards.
    if (m.loading)
        return el("div", {{"class", "grid grid--3"}, {"data-testid", "options-metrics"}}, skeleton("skeleton--chart"),
                  skeleton("skeleton--chart"), skeleton("skeleton--chart"));
    // The put/call card always draws (using its defaults), the expected move card only with
    // metrics, and the max pain card shows a skeleton until its rows come.
    return el("div", {{"class", "grid grid--3"}, {"data-testid", "options-metrics"}}, put_call_card(m.metrics),
              m.metrics ? expected_move_card(*m.metrics) : Html(), max_pain_card(m.max_pain, m.metrics));
}

Html render_unusual_activity(const std::vector<app::options::FlowTrade>* trades, const ZoneOffset& zone) {
    Html icon = el("span", {{"class", "amber"}}, flow_icon());
    Html title = el("h3", {{"class", "card__title row"}}, icon, "Unusual Options Activity (UOA)");
    static constexpr std::string_view columns[] = {"Time", "Ticker", "Exp",     "Strike", "Type",
                                                   "Side", "Vol/OI", "Premium", "Signal"};
    std::vector<Html> head;
    for (auto c : columns) head.push_back(el("th", {}, c));
    std::vector<Html> body;
    // Before trades arrive, eight skeleton rows each span all nine columns.
    if (!trades) {
        for (int i = 0; i < 8; ++i) body.push_back(el("tr", {}, el("td", {{"colspan", "9"}}, skeleton("skeleton--text"))));
    } else {
        // Largest premium first; equal premiums keep the generator's order (newest first).
        std::vector<const app::options::FlowTrade*> rows;
        // Sorts pointers, so the caller's vector keeps its order. The pointers are used only
        // within this call, while `trades` is alive.
        for (const auto& t : *trades) rows.push_back(&t);
        std::stable_sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return a->premium > b->premium; });
        for (const auto* t : rows) {
            // A trade counts as unusual when its size exceeds open interest; the whole row is then
            // tinted.
            const bool unusual = t->size > t->open_interest;
            Html vol_oi = el("span", {{"class", unusual ? "amber options-strong" : ""}},
                             format::number(static_cast<double>(t->size), {.decimals = 0}) + "/" +
                                 format::number(static_cast<double>(t->open_interest), {.decimals = 0}));
            // The multiple is shown only when open interest is positive, avoiding a division by
            // zero. With zero open interest any positive size is unusual but shows no ratio. Size
            // 1500 against 500 open interest shows "(3.0x)".
            if (unusual && t->open_interest > 0)
                vol_oi += el("span", {{"class", "small amber"}},
                             " (" + fixed(static_cast<double>(t->size) / static_cast<double>(t->open_interest), 1) + "x)");
            // Signals stack: a sweep badge, then an arrow for "bullish" or "bearish". Any other
            // sentiment text shows no arrow.
            Html signal;
            if (t->is_sweep) signal += badge("purple", text("SWEEP"));
            if (t->sentiment == "bullish") signal += el("span", {{"class", "up"}, {"aria-label", "bullish"}}, "\u25b2");
            if (t->sentiment == "bearish") signal += el("span", {{"class", "down"}, {"aria-label", "bearish"}}, "\u25bc");
            body.push_back(el(
                "tr", {{"class", unusual ? "options-row--unusual" : ""}, {"data-testid", "options-uoa-row"}},
                el("td", {{"class", "num"}}, local_time_text(t->timestamp, zone)),
                el("td", {{"class", "options-strong"}}, t->ticker), el("td", {}, expiration_label(t->expiration, false)),
                el("td", {{"class", "num"}}, "$" + strike_text(t->strike)),
                el("td", {}, badge(t->type == "call" ? "green" : "red", text(t->type == "call" ? "CALL" : "PUT"))),
                el("td", {}, base::upper_ascii(t->side)), el("td", {{"class", "num"}}, vol_oi),
                el("td", {{"class", "num"}}, money_a(t->premium)), el("td", {}, signal)));
        }
    }
    Html header = el("div", {{"class", "stack"}},
                     el("div", {{"class", "row"}}, title,
                        trades ? badge("outline", text(std::to_string(trades->size()) + " trades"), "options-uoa-count")
                               : Html()),
                     el("div", {{"class", "small muted"}}, "Smart money moves \u2022 Vol > OI highlighted"));
    return card("options-uoa", header,
                el("div", {{"class", "table-wrap options-scroll options-scroll--400"}},
                   el("table", {{"class", "table options-table"}}, el("thead", {}, el("tr", {}, app::join(head))),
                      el("tbody", {}, app::join(body)))));
}

// --- Chain tab ---

namespace {

// IV is stored as a fraction: 0.325 shows as "32.5%".
std::string iv_text(double iv) { return fixed(iv * 100, 1) + "%"; }
std::string dollars2(double v) { return "$" + fixed(v, 2); }

// The seven cells of one side: the call side reads IV, Delta, Gamma, Theta, Vol, Bid, Ask
// from the left, the put side mirrors it from the strike outwards.
std::vector<Html> quote_cells(const app::options::OptionQuote& q, bool call) {
    // In-the-money cells get a call- or put-specific tint.
    const std::string tint = q.itm ? (call ? "options-itm--call" : "options-itm--put") : "";
    const auto cell = [&](std::string content, std::string_view extra = {}) {
        return el("td", {{"class", "num " + tint + (extra.empty() ? "" : " " + std::string(extra))}}, content);
    };
    std::vector<Html> cells{cell(iv_text(q.iv)),
                            cell(fixed(q.delta, 2)),
                            cell(fixed(q.gamma, 3)),
                            cell(fixed(q.theta, 2), "down"),
                            cell(format::number(static_cast<double>(q.volume), {.decimals = 0})),
                            cell(dollars2(q.bid)),
                            cell(dollars2(q.ask))};
    // The put side reuses the same cells in the order given below. This order and the call order
    // must match the column headers in `render_chain`.
    if (!call) {
        // Bid, Ask, Vol, Delta, Gamma, Theta, IV.
        std::vector<Html> put{cells[5], cells[6], cells[4], cells[1], cells[2], cells[3], cells[0]};
        return put;
    }
    return cells;
}

}  // namespace

Html render_chain(const ChainModel& m, const ActionUrl& url) {
    Html title = el("div", {{"class", "row"}}, el("h3", {{"class", "card__title"}}, "Options Chain"),
                    m.metrics ? badge(m.metrics->iv_rank > 50 ? "amber" : "green",
                                      text("IV Rank: " + fixed(m.metrics->iv_rank, 0) + "%"), "options-iv-rank")
                              : Html());
    std::vector<Html> options;
    for (const auto& e : m.expirations)
        options.push_back(el("option", {{"value", e}, {"selected", e == m.expiration}}, expiration_label(e, true)));
    // With no expirations, a single placeholder option with an empty value keeps the select from
    // being empty.
    if (m.expirations.empty()) options.push_back(el("option", {{"value", ""}, {"selected", true}}, "Expiration"));
    Html controls = el(
        "div", {{"class", "row row--wrap"}},
        el("select", {{"class", "input options-inline"},
                      {"name", "expiration"},
                      {"aria-label", "Expiration"},
                      {"hx-post", url(actions::expiration)},
                      {"hx-trigger", "change"},
                      {"hx-swap", "none"},
                      {"data-testid", "options-expiration"}},
           app::join(options)),
        el("label", {{"class", "row small"}},
           el("span", {{"id", "options-range-label"}, {"data-testid", "options-range-label"}},
              "\u00b1" + std::to_string(m.range) + "%"),
           el("input", {{"type", "range"},
                        {"name", "range"},
                        {"min", "5"},
                        {"max", "30"},
                        {"step", "5"},
                        {"value", std::to_string(m.range)},
                        {"aria-label", "Strike range"},
                        {"data-options-range-label", "options-range-label"},
                        {"hx-post", url(actions::range)},
                        {"hx-trigger", "change"},
                        {"hx-swap", "none"},
                        {"data-testid", "options-range"}})));
    // Two header rows: 7 call columns, the strike, then 7 put columns, 15 in all, which the
    // skeleton colspan and `quote_cells` must match.
    Html head =
        el("thead", {},
           el("tr", {}, el("th", {{"colspan", "7"}, {"class", "up options-center"}}, "CALLS"),
              el("th", {{"class", "options-center"}}, "Strike"),
              el("th", {{"colspan", "7"}, {"class", "down options-center"}}, "PUTS")),
           el("tr", {}, el("th", {}, "IV"), el("th", {}, "Delta"), el("th", {}, "Gamma"), el("th", {}, "Theta"),
              el("th", {}, "Vol"), el("th", {}, "Bid"), el("th", {}, "Ask"), el("th", {{"class", "options-center"}}, "$"),
              el("th", {}, "Bid"), el("th", {}, "Ask"), el("th", {}, "Vol"), el("th", {}, "Delta"), el("th", {}, "Gamma"),
              el("th", {}, "Theta"), el("th", {}, "IV")));
    std::vector<Html> body;
    if (!m.rows) {
        // Ten skeleton rows stand in for the chain until its rows arrive.
        for (int i = 0; i < 10; ++i) body.push_back(el("tr", {}, el("td", {{"colspan", "15"}}, skeleton("skeleton--text"))));
    } else {
        std::vector<double> strikes;
        for (const auto& r : *m.rows) strikes.push_back(r.strike);
        // The highlighted row: within half a strike step of the metrics' ATM strike.
        const auto atm = m.metrics ? ao::atm_index(strikes, m.metrics->atm_strike) : std::nullopt;
        for (std::size_t i = 0; i < m.rows->size(); ++i) {
            const auto& r = (*m.rows)[i];
            // Without metrics every row shows.
            if (m.metrics && !ao::strike_in_range(r.strike, m.metrics->atm_strike, m.range)) continue;
            const bool is_atm = atm && *atm == i;
            auto call = quote_cells(r.call, true);
            auto put = quote_cells(r.put, false);
            Html strike = el("td", {{"class", "options-center options-strong"}}, "$" + strike_text(r.strike),
                             is_atm ? el("div", {{"class", "small"}}, "ATM") : Html());
            // `data-strike` carries the same text as the strike cell, without the dollar sign.
            body.push_back(el("tr",
                              {{"class", is_atm ? "options-row--atm" : ""},
                               {"data-testid", "options-chain-row"},
                               {"data-strike", strike_text(r.strike)}},
                              app::join(call), strike, app::join(put)));
        }
    }
    return card("options-chain", el("div", {{"class", "row row--between row--wrap"}}, title, controls),
                el("div", {{"class", "table-wrap options-scroll options-scroll--700"}},
                   el("table", {{"class", "table options-table"}}, head, el("tbody", {}, app::join(body)))));
}

}  // namespace zv::pages::options
