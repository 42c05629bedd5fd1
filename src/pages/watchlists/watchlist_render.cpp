/*
 * Renders each part of the watchlist page as Html from a WatchlistModel: the sidebar, the toolbar,
 * the paged table, the comparison bar, the detail sheet, the news drawer and the dialogs. Each
 * render function reads only the model, and the optional parts return an empty Html when there is
 * nothing to show, so a caller can place them all without checking first. Every control posts an
 * action name to the view's own action URL with hx-swap "none", and carries its arguments as a
 * JSON object in hx-vals. The helpers in the anonymous namespaces format numbers, choose colour
 * bands and build the score ring, trend line, news pulse and analysis dots that the table and
 * sheet share.
 */
#include "pages/watchlists/watchlist_render.hpp"

#include "analytics/watchlists/watchlist_figures.hpp"
#include "app/ui/document.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "pages/watchlists/watchlist_page.hpp"
#include "wire/watchlists/watchlist_wire.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zv::pages::watchlists {

namespace json = boost::json;
namespace actions = watchlist_actions;
namespace fig = analytics::watchlists;
namespace ww = wire::watchlists;
using app::el;
using app::Html;
using app::text;

namespace {

// Shown in place of a missing score, price or change, and in tooltips that join a band word to its
// description.
constexpr std::string_view dash = "\u2014";

// Every control posts to the URL for m.view_id, so an action reaches the view instance that
// rendered it.
std::string action(const WatchlistModel& m, std::string_view name) {
    return app::view_action_url(m.view_id, name).str();
}

// Builds the JSON text for an hx-vals attribute; the JSON serializer escapes quotes in values, and
// a repeated key keeps its last value because object assignment overwrites. Example:
// {{"symbol","AB"}} gives {"symbol":"AB"}.
std::string vals(std::initializer_list<std::pair<std::string_view, std::string_view>> kv) {
    json::object o;
    for (const auto& [k, v] : kv) o[k] = v;
    return json::serialize(o);
}

// A button posting `name` with fixed values.
Html action_button(const WatchlistModel& m, std::string_view name, std::string values, std::string_view cls,
                   Html content, app::Attrs extra = {}) {
    // hx-swap "none" means the response to the post is never placed into the button itself.
    app::Attrs attrs{{"type", "button"}, {"class", cls}, {"hx-post", action(m, name)}, {"hx-swap", "none"}};
    // Callers pass "" for actions that take no arguments, and then no hx-vals attribute is
    // written.
    if (!values.empty()) attrs.push_back({"hx-vals", std::move(values)});
    // Extra attributes are appended after the defaults and are not merged with them, so a caller
    // should not pass type, class or hx-post again.
    for (auto& a : extra) attrs.push_back(std::move(a));
    return el("button", attrs, content);
}

// Shared number formats: signed2 and signed1 always show a sign, money keeps between two and three
// decimals, money2 keeps two, and whole rounds to no decimals without digit grouping so it reads
// cleanly in texts such as "72/100".
std::string signed2(double v) { return format::number(v, {.decimals = 2, .sign = format::Sign::always}); }
std::string signed1(double v) { return format::number(v, {.decimals = 1, .sign = format::Sign::always}); }
std::string money(double v) { return "$" + format::number(v, {.decimals = 3, .min_decimals = 2}); }
std::string money2(double v) { return "$" + format::number(v, {.decimals = 2}); }
std::string whole(double v) { return format::number(v, {.decimals = 0, .grouping = false}); }

// The badge text is the first two bytes of the symbol; a one-character symbol is kept whole and an
// empty one gives an empty badge.
std::string initials(std::string_view symbol) { return std::string(symbol.substr(0, 2)); }

// Picks a fixed inline icon by category value; any other value, including an empty one, gets the
// generic lines icon. The markup holds no model data.
Html category_icon(std::string_view category) {
    if (category == "sector")
        return Html::trusted_literal(R"(<svg class="wl-icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3v9h9A9 9 0 1 1 12 3z"/></svg>)");
    if (category == "us_market")
        return Html::trusted_literal(R"(<svg class="wl-icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M3 17l6-6 4 4 8-8"/></svg>)");
    if (category == "canadian_market")
        return Html::trusted_literal(R"(<svg class="wl-icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3l2 5 4-1-2 5 3 2-6 1v6h-2v-6l-6-1 3-2-2-5 4 1z"/></svg>)");
    if (category == "high_alert")
        return Html::trusted_literal(R"(<svg class="wl-icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3l10 18H2z"/><path d="M12 10v5M12 18v.5"/></svg>)");
    if (category == "favorites")
        return Html::trusted_literal(R"(<svg class="wl-icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3l2.8 5.7 6.2.9-4.5 4.4 1 6.2L12 17.3 6.5 20.2l1-6.2L3 9.6l6.2-.9z"/></svg>)");
    return Html::trusted_literal(R"(<svg class="wl-icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M4 6h16M4 12h16M4 18h10"/></svg>)");
}

// Drawn beside a category's heat only when that category is hot.
Html flame_icon() {
    return Html::trusted_literal(R"(<svg class="wl-icon wl-icon--flame" viewBox="0 0 24 24" aria-hidden="true"><path d="M12 2c1 4 5 6 5 11a5 5 0 0 1-10 0c0-3 2-4 2-7 2 1 3 3 3 5 1-2 1-5 0-9z"/></svg>)");
}

// Linear scan over the loaded items for an exact, case-sensitive symbol match; gives null when no
// data is loaded or the symbol is not in the list.
const Item* find_item(const WatchlistModel& m, std::string_view symbol) {
    if (!m.data) return nullptr;
    for (const auto& i : m.data->items)
        if (i.symbol == symbol) return &i;
    return nullptr;
}

// Gives null when the pulse map has not loaded or has no entry for the symbol; the key is copied
// into a std::string for the lookup.
const NewsPulse* pulse_of(const WatchlistModel& m, std::string_view symbol) {
    if (!m.pulse) return nullptr;
    auto it = m.pulse->find(std::string(symbol));
    return it == m.pulse->end() ? nullptr : &it->second;
}

// The shown price and change: the quote's, else the analysis pulse's, else 0.
double price_of(const Item& i) {
    // A price of 0 is what the table treats as missing, so it shows a dash for both price and
    // change.
    if (i.price) return *i.price;
    if (i.analysis && i.analysis->daily_pulse) return i.analysis->daily_pulse->price;
    return 0;
}
// Same fallback order as price_of; a real 0% change and missing data both give 0, and both count
// as rising.
double change_of(const Item& i) {
    if (i.change_percent) return *i.change_percent;
    if (i.analysis && i.analysis->daily_pulse) return i.analysis->daily_pulse->change;
    return 0;
}

// Any state not listed here, including an empty one, is shown as "Ignore".
std::string_view action_label(std::string_view state) {
    if (state == "observe") return "Observe";
    if (state == "building") return "Building";
    if (state == "actionable") return "Actionable";
    if (state == "risk") return "Risk";
    return "Ignore";
}

// The polyline's points come from the figures library given only the symbol and the direction, so
// the line's shape does not follow the price. A change of exactly 0 counts as rising and gets the
// "up" class.
Html sparkline(std::string_view symbol, double change, std::string_view cls = "wl-spark") {
    const bool rising = change >= 0;
    return el("svg",
              {{"class", std::string(cls) + (rising ? " up" : " down")},
               {"viewBox", "0 0 64 24"},
               {"width", "64"},
               {"height", "24"},
               {"aria-hidden", "true"}},
              el("polyline", {{"points", fig::sparkline_path(fig::sparkline_points(symbol, rising))},
                              {"fill", "none"},
                              {"stroke", "currentColor"},
                              {"stroke-width", "1.5"}}));
}

// --- Score ring ---

std::string_view band_word(double s) { return s >= 70 ? "Strong" : (s >= 40 ? "Fair" : "Weak"); }
// Bands shared by the score ring: 70 and above is green, 40 up to 70 is amber, and below 40 is
// red. Example: 55 gives "Fair" in amber.
std::string_view band_colour(double s) {
    return s >= 70 ? "hsl(142, 71%, 45%)" : (s >= 40 ? "hsl(38, 92%, 50%)" : "hsl(0, 84%, 60%)");
}

Html score_ring(const std::optional<double>& score) {
    // With no score there is no ring, only a dash, under its own test id.
    if (!score) return el("span", {{"class", "muted"}, {"data-testid", "wl-score-none"}}, dash);
    // Clamping keeps the ring from overfilling or running backwards; the label and tooltip then
    // show the clamped value, so a score of 130 reads "100".
    const double s = std::clamp(*score, 0.0, 100.0);
    // Circumference of the r=12 circle, about 75.40. The dash offset hides the unscored part of
    // the stroke: s=75 gives 75.40 × 0.25 = 18.85, so three quarters of the ring is drawn.
    constexpr double circumference = 2 * 3.14159265358979 * 12;
    const std::string tip = "Fundamental Score: " + whole(s) + "/100\n" + std::string(band_word(s)) +
                            " \u2014 Based on profitability, leverage, valuation & growth metrics";
    return el("span", {{"class", "wl-ring"}, {"data-tooltip", tip}, {"data-testid", "wl-score"}},
              el("svg", {{"viewBox", "0 0 32 32"}, {"width", "32"}, {"height", "32"}, {"aria-hidden", "true"}},
                 el("circle", {{"cx", "16"}, {"cy", "16"}, {"r", "12"}, {"class", "wl-ring__track"}}),
                 el("circle", {{"cx", "16"},
                               {"cy", "16"},
                               {"r", "12"},
                               {"class", "wl-ring__fill"},
                               {"stroke", std::string(band_colour(s))},
                               {"stroke-dasharray", fmt::format("{:.2f}", circumference)},
                               {"stroke-dashoffset", fmt::format("{:.2f}", circumference * (1 - s / 100))},
                               {"style", fmt::format("--wl-ring-empty: {:.2f}", circumference)}})),
              el("span", {{"class", "wl-ring__value"}}, whole(s)));
}

// --- Pulse and analysis icons ---

Html pulse_icon(const WatchlistModel& m, const Item& i) {
    // No pulse entry or zero articles gives a faint span that is not a button; otherwise the icon
    // is a button that opens the news drawer for this symbol.
    const NewsPulse* p = pulse_of(m, i.symbol);
    if (!p || p->article_count == 0)
        return el("span", {{"class", "wl-pulse wl-faint"}, {"data-testid", "wl-pulse-none"}, {"aria-hidden", "true"}});
    std::string cls = "wl-pulse";
    // Recent news wins over sentiment; a sentiment other than bullish or bearish is drawn faint,
    // even when there are articles.
    if (p->has_recent)
        cls += " wl-pulse--recent";
    else if (p->sentiment == "bullish")
        cls += " wl-pulse--bullish";
    else if (p->sentiment == "bearish")
        cls += " wl-pulse--bearish";
    else
        cls += " wl-faint";
    // Example tooltip: "3 articles • bullish", with a second line added when there is breaking
    // news.
    std::string tip = std::to_string(p->article_count) + " articles \u2022 " + p->sentiment;
    if (p->has_recent) tip += "\nBreaking news in last hour";
    return action_button(m, actions::drawer_open, vals({{"symbol", i.symbol}}), "btn btn--ghost btn--icon btn--sm",
                         el("span", {{"class", cls}}),
                         {{"data-tooltip", tip}, {"aria-label", "News for " + i.symbol}, {"data-testid", "wl-pulse"}});
}

// Keeps the reasons in their given order and lists at most `limit` of them; the sheet passes the
// full size to list them all.
Html reasons_list(const std::vector<std::string>& reasons, std::size_t limit) {
    std::vector<Html> items;
    for (std::size_t k = 0; k < reasons.size() && k < limit; ++k) items.push_back(el("li", {}, reasons[k]));
    return el("ul", {{"class", "wl-reasons"}}, app::join(items));
}

// Each reason goes on its own line after a bullet, ready to be appended to a tooltip; no reasons
// gives an empty string, so the tooltip is unchanged.
std::string bullet_reasons(const std::vector<std::string>& reasons) {
    std::string out;
    for (const auto& r : reasons) out += "\n\u2022 " + r;
    return out;
}

// The card sits inside the wrapper next to its trigger, and tabindex 0 makes the wrapper reachable
// by keyboard focus as well as by pointer.
Html hover_card(Html trigger, Html card) {
    return el("span", {{"class", "wl-hover"}, {"tabindex", "0"}}, trigger, el("span", {{"class", "wl-card"}}, card));
}

// Always gives exactly four cells, in the order of the four advanced headers (Action, SMC, Safety,
// FMP). Without an analysis it gives four faint dots so that the columns still line up.
std::vector<Html> analysis_cells(const Item& i) {
    std::vector<Html> cells;
    if (!i.analysis) {
        for (int k = 0; k < 4; ++k)
            cells.push_back(el("td", {}, el("span", {{"class", "wl-dot wl-faint"}, {"data-testid", "wl-analysis-none"}})));
        return cells;
    }
    const auto& a = *i.analysis;
    // An empty state is read as "ignore" for both the label and the CSS class suffix, so the class
    // is never left as a bare "wl-action--".
    const std::string state = a.action_state.empty() ? "ignore" : a.action_state;
    Html action_card =
        el("span", {{"class", "stack wl-card__body"}},
           el("strong", {}, std::string(action_label(state)) + " State"), el("span", {{"class", "small muted"}}, "AI Evidence"),
           a.action_reasons.empty() ? el("span", {{"class", "small"}}, "No evidence available")
                                    : reasons_list(a.action_reasons, 3));
    cells.push_back(el("td", {}, hover_card(el("span", {{"class", "wl-dot wl-action--" + state}, {"data-testid", "wl-action"}}),
                                            action_card)));
    // A missing SMC index counts as 0. Opacity has a floor of 0.2 so a low reading still shows: 50
    // gives 0.50 and 10 gives 0.20. Only values strictly above 70 get the pulsing class.
    const double smc = a.smc_index.value_or(0);
    Html smc_card = el("span", {{"class", "stack wl-card__body"}}, el("strong", {}, "SMC Index: " + whole(smc)),
                       el("span", {{"class", "small muted"}}, "AI Evidence"), reasons_list(a.smc_reasons, 3));
    cells.push_back(el(
        "td", {},
        hover_card(el("span", {{"class", std::string("wl-dot wl-smc") + (smc > 70 ? " wl-pulsing" : "")},
                               {"style", fmt::format("opacity: {:.2f}", std::max(0.2, smc / 100))}}),
                   smc_card)));
    // Missing safety counts as 0 and falls in the red band; the thresholds are 65 and 40.
    const double safety = a.safety_score.value_or(0);
    const std::string safety_cls = safety >= 65 ? "wl-safety--green" : (safety >= 40 ? "wl-safety--yellow" : "wl-safety--red");
    cells.push_back(el("td", {},
                       el("span", {{"class", "wl-dot wl-safety " + safety_cls},
                                   {"data-tooltip", "Safety: " + whole(safety) + "/100" + bullet_reasons(a.safety_reasons)}})));
    // Rank uses the same 65 and 40 thresholds; below 40 reads "Cracked" and is drawn faint.
    const double rank = a.fmp_rank.value_or(0);
    const std::string rank_word = rank >= 65 ? "Flawless" : (rank >= 40 ? "Fair" : "Cracked");
    const std::string rank_cls = rank >= 65 ? "wl-fmp--cyan" : (rank >= 40 ? "wl-fmp--grey" : "wl-faint");
    cells.push_back(el("td", {},
                       el("span", {{"class", "wl-dot wl-fmp " + rank_cls},
                                   {"data-tooltip", "FMP Rank: " + rank_word + " (" + whole(rank) + ")" +
                                                        bullet_reasons(a.fmp_rank_reasons)}})));
    return cells;
}

}  // namespace

// Keeps the items whose symbol contains the filter, ignoring ASCII case, in list order. An empty
// filter keeps them all. The pointers point into m.data->items and stay valid only while that data
// is unchanged.
std::vector<const Item*> filtered_items(const WatchlistModel& m) {
    std::vector<const Item*> out;
    if (!m.data) return out;
    const std::string needle = base::upper_ascii(m.filter);
    for (const auto& i : m.data->items)
        if (needle.empty() || base::upper_ascii(i.symbol).find(needle) != std::string::npos) out.push_back(&i);
    return out;
}

// --- Sidebar ---

Html render_sidebar(const WatchlistModel& m) {
    std::vector<Html> groups;
    // With no active id, the default list is treated as the active one.
    const std::string active = m.active_id.value_or("");
    if (m.data) {
        // Groups follow the order of ww::categories; a list whose category is not in that table is
        // never shown.
        for (const auto& c : ww::categories) {
            std::vector<Html> rows;
            for (const auto& w : m.data->watchlists) {
                if (w.category != c.value) continue;
                const bool is_active = active.empty() ? w.is_default : w.id == active;
                // The default list posts an empty id, the same empty value that marks the default
                // as active above.
                Html select = action_button(
                    m, actions::select_list, vals({{"id", w.is_default ? "" : w.id}}),
                    app::cls({{"btn btn--ghost btn--sm wl-list", true}, {"wl-list--active", is_active}}),
                    category_icon(w.category) + el("span", {{"class", "wl-list__name"}}, w.name),
                    {{"aria-current", is_active ? "true" : "false"}, {"data-testid", "wl-list"}});
                // Only lists that are not the default get the Edit and Delete menu, so the default
                // list cannot be changed from here.
                Html menu;
                if (!w.is_default)
                    menu = el("details", {{"class", "wl-menu"}},
                              el("summary", {{"class", "btn btn--ghost btn--icon btn--sm"}, {"aria-label", "List actions"},
                                             {"data-testid", "wl-list-menu"}},
                                 "\u22ef"),
                              el("div", {{"class", "wl-menu__items"}},
                                 action_button(m, actions::edit_open, vals({{"id", w.id}}), "btn btn--ghost btn--sm", text("Edit"),
                                               {{"data-testid", "wl-list-edit"}}),
                                 action_button(m, actions::delete_ask, vals({{"id", w.id}}), "btn btn--ghost btn--sm down",
                                               text("Delete"), {{"data-testid", "wl-list-delete"}})));
                rows.push_back(el("li", {{"class", "row wl-list-row"}}, select, menu));
            }
            // A category with no lists is skipped completely, heat included.
            if (rows.empty()) continue;
            Html heat;
            // Heat is shown only when heat data is loaded and the category has at least one
            // ticker. A relative strength of exactly 0 gets the "down" class.
            if (m.heat)
                if (auto it = m.heat->find(std::string(c.value)); it != m.heat->end() && it->second.ticker_count > 0) {
                    const SectorHeat& h = it->second;
                    std::string tip = "Avg Change: " + signed2(h.avg_change) + "%\nvs SPY: " + signed2(h.relative_strength) + "%";
                    if (h.is_hot) tip += "\n\U0001F525 Outperforming by >2%";
                    heat = el("span",
                              {{"class", std::string("small wl-heat ") + (h.relative_strength > 0 ? "up" : "down")},
                               {"data-tooltip", tip},
                               {"data-testid", "wl-heat"}},
                              h.is_hot ? flame_icon() : Html(), signed1(h.relative_strength) + "%");
                }
            groups.push_back(el("section", {{"class", "stack wl-group"}},
                                el("div", {{"class", "row row--between small muted"}}, el("span", {}, c.label), heat),
                                el("ul", {{"class", "wl-lists"}}, app::join(rows))));
        }
    }
    // The "+" button posts no values and opens an empty New Watchlist dialog.
    return el("aside", {{"class", "stack wl-sidebar"}, {"data-testid", "wl-sidebar"}},
              el("div", {{"class", "row row--between"}}, el("h2", {{"class", "wl-sidebar__title"}}, "Watchlists"),
                 action_button(m, actions::new_open, "", "btn btn--ghost btn--icon btn--sm", text("+"),
                               {{"aria-label", "New Watchlist"}, {"data-testid", "wl-new"}})),
              app::join(groups));
}

// --- Toolbar ---

Html render_toolbar(const WatchlistModel& m) {
    // Posts after typing has paused for 250 ms, and on the search event when the field is cleared.
    // The value comes from the model, so the text stays in place when the page is drawn again.
    Html filter = el("input", {{"class", "input wl-filter"},
                               {"type", "search"},
                               {"name", "filter"},
                               {"placeholder", "Filter..."},
                               {"value", m.filter},
                               {"autocomplete", "off"},
                               {"hx-post", action(m, actions::filter)},
                               {"hx-trigger", "input changed delay:250ms, search"},
                               {"hx-swap", "none"},
                               {"data-testid", "wl-filter"}});
    // Adding is blocked while an add is in progress or when the text is only whitespace.
    const bool add_disabled = m.adding || base::trim(m.add_text).empty();
    Html add = el("form", {{"class", "row"}, {"hx-post", action(m, actions::add)}, {"hx-swap", "none"}, {"data-testid", "wl-add-form"}},
                  el("input", {{"class", "input wl-add"},
                               {"name", "symbol"},
                               {"placeholder", "Add symbol"},
                               {"value", m.add_text},
                               {"autocomplete", "off"},
                               {"aria-label", "Add symbol"},
                               {"data-wl-add-input", true},
                               {"data-wl-added", std::to_string(m.added)},
                               {"data-testid", "wl-add-input"}}),
                  el("button", {{"type", "submit"},
                                {"class", "btn btn--primary btn--icon btn--sm"},
                                {"aria-label", "Add"},
                                {"disabled", add_disabled},
                                {"data-wl-add-button", true},
                                {"data-testid", "wl-add"}},
                     "+"));
    // The file input has no hx-post of its own; the import URL travels in data-wl-import-url, and
    // the input is hidden visually behind the label that acts as the button.
    Html csv = el("label", {{"class", "btn btn--outline btn--sm"}, {"data-testid", "wl-csv"}}, "CSV Import",
                  el("input", {{"type", "file"},
                               {"accept", ".csv,.txt"},
                               {"class", "sr-only"},
                               {"data-wl-import-url", action(m, actions::import_file)},
                               {"data-testid", "wl-csv-input"}}));
    Html link_row;
    // The link form appears only while link_open is set. Its close button posts the same toggle
    // action as the toolbar's link button.
    if (m.link_open)
        link_row = el("form", {{"class", "row wl-link-row"}, {"hx-post", action(m, actions::link_import)}, {"hx-swap", "none"}},
                      el("input", {{"class", "input"},
                                   {"name", "url"},
                                   {"type", "url"},
                                   {"placeholder", "Paste TradingView watchlist URL..."},
                                   {"value", m.link_text},
                                   {"data-testid", "wl-link-input"}}),
                      el("button", {{"type", "submit"}, {"class", "btn btn--primary btn--sm"}, {"disabled", m.link_importing},
                                    {"data-testid", "wl-link-import"}},
                         m.link_importing ? "Importing..." : "Import"),
                      action_button(m, actions::link_toggle, "", "btn btn--ghost btn--icon btn--sm", text("\u00d7"),
                                    {{"aria-label", "Close"}}));
    // The switch posts no value. Its label and aria-checked follow m.advanced, and so does the set
    // of table columns.
    Html mode = action_button(m, actions::mode, "", app::cls({{"btn btn--outline btn--sm wl-switch", true}, {"wl-switch--on", m.advanced}}),
                              el("span", {{"class", "wl-switch__knob"}, {"aria-hidden", "true"}}) + text(m.advanced ? "Advanced" : "Simple"),
                              {{"role", "switch"}, {"aria-checked", m.advanced ? "true" : "false"}, {"data-testid", "wl-mode"}});
    // The Analyze button is disabled and relabelled while an analysis runs; the demo badge appears
    // only for demo market data.
    return el("div", {{"class", "stack wl-toolbar"}},
              el("div", {{"class", "row row--wrap"}}, filter, add, csv,
                 action_button(m, actions::link_toggle, "", "btn btn--outline btn--sm", text("TV Link"), {{"data-testid", "wl-link-toggle"}}),
                 action_button(m, actions::analyze, "", "btn btn--outline btn--sm", text(m.analyzing ? "Analyzing..." : "Analyze"),
                               {{"disabled", m.analyzing}, {"data-testid", "wl-analyze"}}),
                 mode,
                 m.demo_market ? el("span", {{"class", "badge badge--amber"}, {"data-testid", "wl-demo"}}, "Demo data") : Html()),
              link_row);
}

// --- Table ---

Html render_table(const WatchlistModel& m) {
    // Column headers. The header count sets the colspan of message rows, so those rows span the
    // whole table: 8 columns in simple mode and 12 in advanced mode.
    std::vector<Html> head{el("th", {}, el("span", {{"class", "sr-only"}}, "Select")), el("th", {}, "Symbol"), el("th", {}, "Trend"),
                           el("th", {{"class", "num"}}, "Price"), el("th", {{"class", "num"}}, "Change"), el("th", {}, "Fund."),
                           el("th", {}, "Pulse")};
    if (m.advanced)
        for (std::string_view h : {"Action", "SMC", "Safety", "FMP"}) head.push_back(el("th", {}, h));
    head.push_back(el("th", {}, el("span", {{"class", "sr-only"}}, "Remove")));
    const std::size_t columns = head.size();
    std::vector<Html> rows;
    const auto items = filtered_items(m);
    // These stay at one page and page 0 whenever no item rows are drawn, so the pager stays
    // hidden.
    std::size_t pages = 1, page = 0;
    // Order of precedence: a load error with no data, then loading with no data, then an empty
    // result. Once data exists, neither the error nor loading replaces the rows.
    if (!m.data && !m.load_error.empty()) {
        rows.push_back(el("tr", {},
                          el("td", {{"colspan", std::to_string(columns)}, {"class", "wl-empty down"}, {"data-testid", "wl-load-error"}},
                             "Could not load your watchlists: " + m.load_error)));
    } else if (!m.data && m.loading) {
        // Eight skeleton rows stand in for the table while the first load runs.
        for (int k = 0; k < 8; ++k)
            rows.push_back(el("tr", {{"data-testid", "wl-placeholder"}},
                              el("td", {{"colspan", std::to_string(columns)}}, el("span", {{"class", "skeleton skeleton--text"}}))));
    } else if (items.empty()) {
        // The message tells an empty list apart from a filter that matches nothing.
        rows.push_back(el("tr", {},
                          el("td", {{"colspan", std::to_string(columns)}, {"class", "muted wl-empty"}, {"data-testid", "wl-empty"}},
                             m.filter.empty() ? "Your watchlist is empty. Add symbols above." : "No matching symbols")));
    } else {
        // One page of rows: a list of hundreds of symbols renders only what is shown.
        pages = (items.size() + table_page_rows - 1) / table_page_rows;
        // The page count is a ceiling division: 120 items at 50 rows gives 3 pages. m.page is
        // clamped to the last page, so a page left over after a filter shrinks the list shows the
        // last page instead of nothing. Page 2 then covers items 100 to 119.
        page = std::min(m.page, pages - 1);
        const std::size_t first = page * table_page_rows;
        const std::size_t last = std::min(items.size(), first + table_page_rows);
        for (std::size_t k = first; k < last; ++k) {
            const Item& i = *items[k];
            const double price = price_of(i);
            const double change = change_of(i);
            // Linear search of the selection for this symbol, to set the checkbox.
            const bool selected = std::find(m.selected.begin(), m.selected.end(), i.symbol) != m.selected.end();
            // A click on the row opens the sheet; the controls in it do only their own work.
            const app::Attrs open{{"hx-post", action(m, actions::sheet_open)}, {"hx-vals", vals({{"symbol", i.symbol}})},
                                  {"hx-swap", "none"}, {"class", "wl-cell-open"}};
            // Cells must be pushed in header order.
            std::vector<Html> cells;
            cells.push_back(el("td", {},
                               el("input", {{"type", "checkbox"},
                                            {"checked", selected},
                                            {"aria-label", "Select " + i.symbol},
                                            {"hx-post", action(m, actions::select)},
                                            {"hx-vals", vals({{"symbol", i.symbol}})},
                                            {"hx-trigger", "change"},
                                            {"hx-swap", "none"},
                                            {"data-testid", "wl-select"}})));
            // The symbol is the row's button for keyboard users.
            cells.push_back(el("td", {},
                               action_button(m, actions::sheet_open, vals({{"symbol", i.symbol}}), "btn btn--ghost btn--sm row",
                                             el("span", {{"class", "wl-badge"}}, initials(i.symbol)) +
                                                 el("strong", {{"data-testid", "wl-symbol"}}, i.symbol),
                                             {{"aria-label", "Details of " + i.symbol}})));
            // The trend, price and change cells carry the sheet-open post, so a click on them
            // opens the detail sheet.
            cells.push_back(el("td", open, sparkline(i.symbol, change)));
            cells.push_back(el("td", {{"class", "num wl-cell-open"}, {"hx-post", action(m, actions::sheet_open)},
                                      {"hx-vals", vals({{"symbol", i.symbol}})}, {"hx-swap", "none"}, {"data-testid", "wl-price"}},
                               price == 0 ? std::string(dash) : money(price)));
            // A missing price gives the muted class; otherwise the colour follows the sign of the
            // change, and 0 counts as up.
            cells.push_back(el("td", {{"class", std::string("num wl-cell-open ") + (price == 0 ? "muted" : (change >= 0 ? "up" : "down"))},
                                      {"hx-post", action(m, actions::sheet_open)}, {"hx-vals", vals({{"symbol", i.symbol}})},
                                      {"hx-swap", "none"}, {"data-testid", "wl-change"}},
                               price == 0 ? std::string(dash) : signed2(change) + "%"));
            cells.push_back(el("td", {}, score_ring(i.fundamental_score)));
            cells.push_back(el("td", {}, pulse_icon(m, i)));
            // The four analysis cells go after Pulse, which matches where the advanced headers
            // were inserted.
            if (m.advanced)
                for (auto& c : analysis_cells(i)) cells.push_back(std::move(c));
            cells.push_back(el("td", {},
                               action_button(m, actions::remove, vals({{"symbol", i.symbol}}), "btn btn--ghost btn--icon btn--sm",
                                             text("\u00d7"), {{"aria-label", "Remove " + i.symbol}, {"data-testid", "wl-remove"}})));
            // data-symbol names the row by its symbol.
            rows.push_back(el("tr", {{"data-testid", "wl-row"}, {"data-symbol", i.symbol}}, app::join(cells)));
        }
    }
    Html pager;
    // The pager appears only with more than one page. Its range text for page index 1 of 120 items
    // reads "51-100 of 120", and the last page reads "101-120 of 120". Previous posts 0 on the
    // first page and is disabled there; Next is disabled on the last page, and any page past the
    // end is clamped by the table.
    if (pages > 1)
        pager = el("div", {{"class", "row row--between small muted"}, {"data-testid", "wl-pager"}},
                   el("span", {}, fmt::format("{}-{} of {}", page * table_page_rows + 1,
                                             std::min(items.size(), (page + 1) * table_page_rows), items.size())),
                   el("span", {{"class", "row"}},
                      action_button(m, actions::table_page, vals({{"page", std::to_string(page == 0 ? 0 : page - 1)}}),
                                    "btn btn--outline btn--sm", text("Previous"), {{"disabled", page == 0}}),
                      el("span", {}, fmt::format("Page {} of {}", page + 1, pages)),
                      action_button(m, actions::table_page, vals({{"page", std::to_string(page + 1)}}), "btn btn--outline btn--sm",
                                    text("Next"), {{"disabled", page + 1 >= pages}, {"data-testid", "wl-next"}})));
    return el("div", {{"class", "stack"}},
              el("div", {{"class", "table-wrap wl-table-wrap"}},
                 el("table", {{"class", "table wl-table"}, {"data-testid", "wl-table"}},
                    el("thead", {}, el("tr", {}, app::join(head))), el("tbody", {}, app::join(rows)))),
              pager);
}

// --- Comparison bar ---

Html render_compare_bar(const WatchlistModel& m) {
    // Hidden when fewer than two symbols are selected and there is no verdict; a verdict, once
    // present, replaces the selection chips.
    if (m.selected.size() < 2 && !m.verdict) return {};
    if (m.verdict) {
        Html mark;
        // This note appears only when the verdict's source is exactly "built-in".
        if (m.verdict_source == "built-in")
            mark = el("p", {{"class", "small muted"}, {"data-testid", "wl-verdict-builtin"}},
                      "Built-in analyst: written by fixed rules from the demo market's readings, not by a language model.");
        return el("div", {{"class", "wl-compare card"}, {"data-testid", "wl-compare"}},
                  el("div", {{"class", "row row--between"}}, el("strong", {}, "AI Verdict"),
                     action_button(m, actions::verdict_close, "", "btn btn--ghost btn--icon btn--sm", text("\u00d7"),
                                   {{"aria-label", "Close"}, {"data-testid", "wl-verdict-close"}})),
                  el("p", {{"class", "wl-verdict"}, {"data-testid", "wl-verdict"}}, *m.verdict), mark);
    }
    std::vector<Html> chips;
    // One chip per selected symbol, in selection order.
    for (const auto& s : m.selected) chips.push_back(el("span", {{"class", "badge badge--outline"}}, s));
    return el("div", {{"class", "wl-compare card row row--wrap"}, {"data-testid", "wl-compare"}},
              el("span", {}, std::to_string(m.selected.size()) + " selected:"), app::join(chips),
              action_button(m, actions::selection_clear, "", "btn btn--ghost btn--sm", text("Clear")),
              action_button(m, actions::compare, "", "btn btn--primary btn--sm", text(m.comparing ? "Analyzing..." : "Compare with AI"),
                            {{"disabled", m.comparing || m.selected.size() < 2}, {"data-testid", "wl-compare-run"}}));
}

// --- Detail sheet ---

namespace {

// The marker's left offset comes from the figures library given the price and the range, and is
// written with one decimal.
Html range_bar(std::string_view label, double low, double high, double price) {
    const double left = fig::range_marker_percent(price, low, high);
    return el("div", {{"class", "stack wl-range"}},
              el("div", {{"class", "row row--between small"}}, el("span", {{"class", "muted"}}, label),
                 el("span", {}, money2(low) + " \u2013 " + money2(high))),
              el("div", {{"class", "wl-range__bar"}},
                 el("span", {{"class", "wl-range__marker"}, {"style", fmt::format("left: {:.1f}%", left)}})));
}

// Unlike the table's hover cards, the sheet lists every reason.
Html analysis_card(std::string_view title, Html value, std::string_view cls, const std::vector<std::string>& reasons) {
    return el("div", {{"class", "card wl-analysis-card " + std::string(cls)}},
              el("div", {{"class", "small muted"}}, title), el("strong", {}, value), reasons_list(reasons, reasons.size()));
}

}  // namespace

Html render_sheet(const WatchlistModel& m) {
    // The sheet shows only when a symbol is set and that symbol is still among the loaded items.
    if (m.sheet_symbol.empty()) return {};
    const Item* i = find_item(m, m.sheet_symbol);
    if (!i) return {};
    // The analysis is optional: the action badge and the AI section appear only when it exists,
    // and the head's badge takes the state label as given.
    const auto& a = i->analysis;
    Html head = el("div", {{"class", "row"}}, el("span", {{"class", "wl-badge"}}, initials(i->symbol)),
                   el("h2", {{"class", "dialog__title"}}, i->symbol),
                   a ? el("span", {{"class", "badge badge--outline"}}, action_label(a->action_state)) : Html(),
                   score_ring(i->fundamental_score));
    std::vector<Html> body;
    // Price, ranges and technical readings come only from the analysis pulse, so an item with a
    // quote but no pulse shows none of them here.
    if (a && a->daily_pulse) {
        const auto& p = *a->daily_pulse;
        body.push_back(el("div", {{"class", "row"}}, el("strong", {{"class", "wl-sheet__price"}}, money(p.price)),
                          el("span", {{"class", p.change >= 0 ? "up" : "down"}}, std::string(p.change >= 0 ? "\u2191 " : "\u2193 ") + signed2(p.change) + "%"),
                          sparkline(i->symbol, p.change)));
        if (!p.summary.empty()) body.push_back(el("p", {{"data-testid", "wl-sheet-summary"}}, p.summary));
        body.push_back(el("h3", {{"class", "small"}}, "Key Levels"));
        body.push_back(range_bar("Day Range", p.day_low, p.day_high, p.price));
        body.push_back(range_bar("52-Week Range", p.low_52w, p.high_52w, p.price));
        body.push_back(el("h3", {{"class", "small"}}, "Technical"));
        if (p.rsi) {
            // RSI is clamped to 0 to 100. 70 and above is Overbought in the "down" tone, 30 and
            // below is Oversold in the "up" tone, and anything else is Neutral in amber. Example:
            // 28.4 gives Oversold and a bar 28.4% wide.
            const double rsi = std::clamp(*p.rsi, 0.0, 100.0);
            const std::string_view word = rsi >= 70 ? "Overbought" : (rsi <= 30 ? "Oversold" : "Neutral");
            const std::string_view tone = rsi >= 70 ? "down" : (rsi <= 30 ? "up" : "wl-amber");
            body.push_back(el("div", {{"class", "stack wl-rsi"}},
                              el("div", {{"class", "row row--between small"}}, el("span", {{"class", "muted"}}, "RSI"),
                                 el("span", {{"class", std::string(tone)}}, format::number(rsi, {.decimals = 1}) + " " + std::string(word))),
                              el("div", {{"class", "wl-range__bar"}},
                                 el("span", {{"class", "wl-range__fill " + std::string(tone)}, {"style", fmt::format("width: {:.1f}%", rsi)}})),
                              el("div", {{"class", "row row--between small muted"}}, el("span", {}, "0"), el("span", {}, "30"),
                                 el("span", {}, "50"), el("span", {}, "70"), el("span", {}, "100"))));
        }
        // A relative volume strictly above 2 is marked amber; exactly 2 is not.
        if (p.relative_volume)
            body.push_back(el("div", {{"class", "row row--between small"}}, el("span", {{"class", "muted"}}, "Rel. Volume"),
                              el("span", {{"class", *p.relative_volume > 2 ? "wl-amber" : ""}},
                                 format::number(*p.relative_volume, {.decimals = 2}) + "x")));
        // Only "Breakout" and "Breakdown" get a colour; any other structure text is shown plain.
        if (!p.structure.empty())
            body.push_back(el("div", {{"class", "row row--between small"}}, el("span", {{"class", "muted"}}, "Structure"),
                              el("span", {{"class", p.structure == "Breakout" ? "up" : (p.structure == "Breakdown" ? "down" : "")}},
                                 p.structure)));
    }
    if (a) {
        // Missing scores count as 0. The safety card uses the table's 65 and 40 bands, while SMC
        // and FMP rank are highlighted only at 70 and at 65 or above.
        const double smc = a->smc_index.value_or(0), safety = a->safety_score.value_or(0), rank = a->fmp_rank.value_or(0);
        body.push_back(el("h3", {{"class", "small"}}, "AI Analysis"));
        // The action card's class suffix uses the raw state, so an empty state gives a bare
        // "wl-action-card--" class.
        body.push_back(el("div", {{"class", "wl-analysis-grid"}},
                          analysis_card("Action State", text(action_label(a->action_state)), "wl-action-card--" + a->action_state,
                                        a->action_reasons),
                          analysis_card("SMC Index", text(whole(smc) + "/100"), smc >= 70 ? "wl-blue" : "", a->smc_reasons),
                          analysis_card("Safety Score", text(whole(safety) + "/100"),
                                        safety >= 65 ? "up" : (safety >= 40 ? "wl-yellow" : "down"), a->safety_reasons),
                          analysis_card("FMP Rank", text(whole(rank) + "/100"), rank >= 65 ? "wl-cyan" : "", a->fmp_rank_reasons)));
        // The built-in note is tied to the analysis's own source, apart from the comparison
        // verdict's source.
        if (a->source == "built-in")
            body.push_back(el("p", {{"class", "small muted"}},
                              "Built-in analyst: written by fixed rules from the demo market's readings, not by a language model."));
    } else {
        // Shown when the item has no analysis at all, even if a quote price exists.
        body.push_back(el("div", {{"class", "stack muted"}, {"data-testid", "wl-sheet-empty"}}, el("p", {}, "Analysis not yet available."),
                          el("p", {{"class", "small"}}, "Click \"Analyze\" in the toolbar to generate AI insights.")));
    }
    // The overlay wraps the sheet, which is marked as a dialog labelled by its symbol.
    return el("div", {{"class", "wl-overlay"}},
              el("aside", {{"class", "wl-sheet stack"}, {"role", "dialog"}, {"aria-label", i->symbol}, {"data-testid", "wl-sheet"}},
                 el("div", {{"class", "row row--between"}}, head,
                    action_button(m, actions::sheet_close, "", "btn btn--ghost btn--icon btn--sm", text("\u00d7"),
                                  {{"aria-label", "Close"}, {"data-testid", "wl-sheet-close"}})),
                 app::join(body)));
}

// --- News drawer ---

Html render_drawer(const WatchlistModel& m) {
    // Hidden when there is no drawer or its symbol is empty.
    if (!m.drawer || m.drawer->symbol.empty()) return {};
    const NewsDrawer& d = *m.drawer;
    std::vector<Html> body;
    // Loading shows five skeleton lines; after loading, no articles gives a message naming the
    // symbol.
    if (d.loading) {
        for (int k = 0; k < 5; ++k) body.push_back(el("span", {{"class", "skeleton skeleton--text"}}));
    } else if (d.articles.empty()) {
        body.push_back(el("p", {{"class", "muted"}, {"data-testid", "wl-news-empty"}}, "No recent news for " + d.symbol));
    } else {
        for (const auto& a : d.articles) {
            // Bullish is green, bearish is red, and any other sentiment is grey.
            const std::string dot = a.sentiment == "bullish" ? "wl-dot--green" : (a.sentiment == "bearish" ? "wl-dot--red" : "wl-dot--grey");
            std::string age;
            // The age is now_ms minus the publish time in milliseconds; a date that does not parse
            // leaves the age empty, so the line ends after the source and bullet.
            if (auto t = base::parse_iso8601(a.published_date))
                age = fig::article_age(m.now_ms - std::chrono::duration_cast<base::Millis>(t->time_since_epoch()).count());
            Html content = el("span", {{"class", "row wl-article"}}, el("span", {{"class", "wl-dot wl-dot--small " + dot}}),
                              el("span", {{"class", "stack wl-article__text"}}, el("span", {{"class", "wl-article__title"}}, a.title),
                                 el("span", {{"class", "small muted"}}, a.source + " \u2022 " + age)));
            // Only web addresses open; anything else stays plain text.
            if (auto url = app::Url::checked(a.url); url && !a.url.empty() && (a.url.starts_with("http://") || a.url.starts_with("https://")))
                body.push_back(el("a", {{"href", *url}, {"target", "_blank"}, {"rel", "noopener noreferrer"}, {"data-testid", "wl-article"}},
                                  content));
            else
                body.push_back(el("div", {{"data-testid", "wl-article"}}, content));
        }
    }
    return el("aside", {{"class", "wl-drawer stack"}, {"data-testid", "wl-drawer"}},
              el("div", {{"class", "row row--between"}}, el("h2", {{"class", "dialog__title"}}, d.symbol + " News Feed"),
                 action_button(m, actions::drawer_close, "", "btn btn--ghost btn--icon btn--sm", text("\u00d7"),
                               {{"aria-label", "Close"}, {"data-testid", "wl-drawer-close"}})),
              app::join(body));
}

// --- Dialogs ---

Html render_dialogs(const WatchlistModel& m) {
    // The delete confirmation takes precedence over the list dialog and needs loaded data to show.
    if (m.delete_id && m.data) {
        std::string name;
        // The name comes from the last list with a matching id; if none matches, the question
        // quotes an empty name.
        for (const auto& w : m.data->watchlists)
            if (w.id == *m.delete_id) name = w.name;
        return el("div", {{"class", "dialog-backdrop"}, {"data-testid", "wl-delete-dialog"}},
                  el("div", {{"class", "dialog"}, {"role", "alertdialog"}, {"aria-modal", "true"}},
                     el("h2", {{"class", "dialog__title"}}, "Delete Watchlist"),
                     el("p", {{"class", "dialog__description"}},
                        "Delete \"" + name + "\" and every symbol in it? This cannot be undone."),
                     el("div", {{"class", "dialog__footer row"}},
                        action_button(m, actions::delete_cancel, "", "btn btn--outline", text("Cancel"), {{"disabled", m.deleting}}),
                        action_button(m, actions::delete_confirm, "", "btn btn--destructive", text(m.deleting ? "Deleting..." : "Delete"),
                                      {{"disabled", m.deleting}, {"data-testid", "wl-delete-confirm"}}))));
    }
    // The list dialog shows only while it is open.
    if (!m.dialog || !m.dialog->open) return {};
    const ListDialog& d = *m.dialog;
    // Edit mode is chosen by the presence of edit_id, and it changes the title, the name label,
    // the placeholder and the button text.
    const bool editing = d.edit_id.has_value();
    std::vector<Html> options;
    // Options follow ww::categories; the one equal to d.category is marked selected, and if none
    // matches, the browser selects the first option.
    for (const auto& c : ww::categories)
        options.push_back(el("option", {{"value", std::string(c.value)}, {"selected", c.value == d.category}}, c.label));
    // Save is blocked while busy or while the name is blank after trimming. "Creating..." appears
    // only in create mode; in edit mode the button keeps "Save" while busy.
    const bool no_name = base::trim(d.name).empty();
    return el("div", {{"class", "dialog-backdrop"}},
              el("form", {{"class", "dialog stack"}, {"role", "dialog"}, {"aria-modal", "true"}, {"hx-post", action(m, actions::dialog_save)},
                          {"hx-swap", "none"}, {"data-testid", "wl-dialog"}},
                 el("h2", {{"class", "dialog__title"}}, editing ? "Edit Watchlist" : "New Watchlist"),
                 el("label", {{"class", "stack"}}, editing ? el("span", {{"class", "small"}}, "Name") : Html(),
                    el("input", {{"class", "input"}, {"name", "name"}, {"value", d.name}, {"maxlength", "100"},
                                 {"placeholder", editing ? "" : "Watchlist name"}, {"aria-label", editing ? "Name" : "Watchlist name"},
                                 {"autofocus", true}, {"data-wl-name", true}, {"data-testid", "wl-dialog-name"}})),
                 el("select", {{"class", "input"}, {"name", "category"}, {"aria-label", "Category"}, {"data-testid", "wl-dialog-category"}},
                    app::join(options)),
                 el("input", {{"class", "input"}, {"name", "description"}, {"value", d.description}, {"maxlength", "500"},
                              {"placeholder", "Description (optional)"}, {"aria-label", "Description (optional)"}}),
                 el("div", {{"class", "dialog__footer row"}},
                    action_button(m, actions::dialog_close, "", "btn btn--outline", text("Cancel")),
                    el("button", {{"type", "submit"}, {"class", "btn btn--primary"}, {"disabled", d.busy || no_name},
                                  {"data-wl-name-required", true}, {"data-testid", "wl-dialog-save"}},
                       editing ? "Save" : (d.busy ? "Creating..." : "Create")))));
}

}  // namespace zv::pages::watchlists
