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

constexpr std::array<std::string_view, 10> popular_symbols = {"AAPL", "TSLA", "NVDA", "SPY", "QQQ",
                                                               "AMD",  "AMZN", "META", "GOOGL", "MSFT"};
constexpr std::size_t popular_shown = 8;

std::string vals(std::initializer_list<std::pair<std::string_view, std::string_view>> kv) {
    json::object o;
    for (const auto& [k, v] : kv) o[k] = v;
    return json::serialize(o);
}

// A button posting `action` with fixed values.
Html action_button(const ActionUrl& url, std::string_view action, std::string values, std::string_view cls,
                   Html content, app::Attrs extra = {}) {
    app::Attrs attrs{{"type", "button"}, {"class", cls}, {"hx-post", url(action)}, {"hx-swap", "none"}};
    if (!values.empty()) attrs.push_back({"hx-vals", std::move(values)});
    for (auto& a : extra) attrs.push_back(std::move(a));
    return el("button", attrs, content);
}

Html badge(std::string_view tone, Html content, std::string_view testid = {}) {
    app::Attrs a{{"class", "badge badge--" + std::string(tone)}};
    if (!testid.empty()) a.push_back({"data-testid", testid});
    return el("span", a, content);
}

Html card(std::string_view testid, Html title, Html body) {
    return el("section", {{"class", "card"}, {"data-testid", testid}},
              el("div", {{"class", "card__header row row--between"}}, title), el("div", {{"class", "card__body"}}, body));
}

Html skeleton(std::string_view cls, std::string_view style = {}) {
    app::Attrs a{{"class", "skeleton " + std::string(cls)}};
    if (!style.empty()) a.push_back({"style", style});
    return el("div", a);
}

std::string fixed(double v, int decimals) { return format::number(v, {.decimals = decimals, .grouping = false}); }

Html flow_icon() {
    return Html::trusted_literal(
        "<svg class=\"icon\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
        "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\"><path d=\"M22 12h-4l-3 9L9 3l-3 "
        "9H2\"/></svg>");
}

// The sparkline: 12 points 4 apart in a 48 x 24 box.
Html sparkline(const std::vector<double>& ys, bool up) {
    std::string points;
    for (std::size_t n = 0; n < ys.size(); ++n) {
        if (!points.empty()) points += ' ';
        points += fmt::format("{},{:.2f}", 4 * n, ys[n]);
    }
    return el("svg", {{"class", "options-ticker__spark"}, {"width", "48"}, {"height", "24"}, {"viewBox", "0 0 48 24"},
                      {"aria-hidden", "true"}},
              el("polyline", {{"points", points},
                              {"fill", "none"},
                              {"stroke", up ? "hsl(142, 76%, 45%)" : "hsl(0, 70%, 60%)"},
                              {"stroke-width", "1.5"},
                              {"opacity", "0.6"}}));
}

}  // namespace

std::string_view tab_key(OptionsTab tab) {
    switch (tab) {
        case OptionsTab::flow: return "flow";
        case OptionsTab::chain: return "chain";
        case OptionsTab::tools: return "tools";
    }
    return "flow";
}

std::optional<OptionsTab> tab_from_key(std::string_view key) {
    for (auto t : {OptionsTab::flow, OptionsTab::chain, OptionsTab::tools})
        if (tab_key(t) == key) return t;
    return std::nullopt;
}

// --- Number formats ---

std::string volume_text(double v) {
    if (v >= 1'000'000) return fixed(v / 1'000'000, 1) + "M";
    if (v >= 1'000) return fixed(v / 1'000, 0) + "k";
    return fixed(v, 0);
}

std::string money_a(double v) {
    if (v >= 1'000'000) return "$" + fixed(v / 1'000'000, 2) + "M";
    if (v >= 1'000) return "$" + fixed(v / 1'000, 1) + "K";
    return "$" + fixed(v, 0);
}

std::string money_b(double v) {
    const double a = std::abs(v);
    if (a >= 1e9) return "$" + fixed(v / 1e9, 2) + "B";
    if (a >= 1e6) return "$" + fixed(v / 1e6, 1) + "M";
    if (a >= 1e3) return "$" + fixed(v / 1e3, 0) + "K";
    return "$" + fixed(v, 0);
}

std::string expiration_label(std::string_view iso_date, bool with_year) {
    static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto month = iso_date.size() >= 10 ? base::parse_integer<int>(iso_date.substr(5, 2)) : std::nullopt;
    const auto day = iso_date.size() >= 10 ? base::parse_integer<int>(iso_date.substr(8, 2)) : std::nullopt;
    if (!month || !day || *month < 1 || *month > 12) return std::string(iso_date);
    std::string out = fmt::format("{} {}", months[static_cast<std::size_t>(*month - 1)], *day);
    if (with_year) out += fmt::format(", {}", iso_date.substr(2, 2));
    return out;
}

// --- Header, bar, dialog, tabs ---

Html render_options_header() {
    return el("header", {{"class", "page__header options__header"}},
              el("div", {{"class", "row"}}, flow_icon(),
                 el("div", {},
                    el("h1", {{"class", "page__title"}}, "Options Intelligence"),
                    el("p", {{"class", "muted"}}, "Real-time options flow, chain analysis, and trading tools"))),
              badge("amber", text("Static Data Mode"), "options-static-badge"));
}

Html render_ticker_bar(const std::vector<app::options::TickerEntry>& tickers, std::string_view active,
                       const ActionUrl& url) {
    std::vector<Html> cards;
    for (const auto& t : tickers) {
        const bool is_active = t.symbol == active;
        const bool up = t.change >= 0;
        Html remove;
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
    cards.push_back(action_button(url, actions::add_open, "", "btn btn--outline options-ticker__add", text("+"),
                                  {{"aria-label", "Add Ticker"}, {"data-testid", "options-add-ticker"}}));
    return el("div", {{"class", "options-tickers"}, {"data-testid", "options-tickers"}}, app::join(cards));
}

std::vector<std::string> popular_suggestions(std::string_view typed,
                                             const std::vector<app::options::TickerEntry>& tickers) {
    const std::string needle = base::upper_ascii(typed);
    std::vector<std::string> out;
    for (std::string_view s : popular_symbols) {
        if (out.size() == popular_shown) break;
        if (s.find(needle) == std::string_view::npos) continue;
        if (std::any_of(tickers.begin(), tickers.end(), [&](const auto& t) { return t.symbol == s; })) continue;
        out.emplace_back(s);
    }
    return out;
}

Html render_add_dialog(const AddDialogModel& m, const ActionUrl& url) {
    if (!m.open || !m.tickers) return Html();
    const std::string shown = base::upper_ascii(base::trim(m.typed));
    Html add_button;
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
                         {{"aria-label", "Close"}}),
           el("form", {{"class", "stack"}, {"hx-post", url(actions::add)}, {"hx-swap", "none"}},
              el("input", {{"class", "input"},
                           {"name", "text"},
                           {"value", m.typed},
                           {"placeholder", "Search ticker symbol..."},
                           {"autocomplete", "off"},
                           {"autofocus", true},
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

Html render_volume_flow(std::string_view symbol, const std::vector<app::options::VolumeFlowPoint>* points) {
    const std::string title = std::string(symbol) + " Options Volume Flow";
    if (!points)
        return card("options-volume-flow", el("h3", {{"class", "card__title"}}, title),
                    el("div", {{"class", "empty-state"}}, "Loading volume flow..."));
    return card("options-volume-flow", el("h3", {{"class", "card__title"}}, title), Html());
}

Html render_metric_cards(const MetricsModel& m) {
    if (m.loading)
        return el("div", {{"class", "grid grid--3"}, {"data-testid", "options-metrics"}}, skeleton("skeleton--chart"),
                  skeleton("skeleton--chart"), skeleton("skeleton--chart"));
    return el("div", {{"class", "grid grid--3"}, {"data-testid", "options-metrics"}});
}

Html render_unusual_activity(const std::vector<app::options::FlowTrade>* trades, const ZoneOffset&) {
    Html title = el("h3", {{"class", "card__title"}}, "Unusual Options Activity (UOA)");
    if (!trades) return card("options-uoa", title, skeleton("skeleton--text"));
    return card("options-uoa", title, Html());
}

// --- Chain tab ---

Html render_chain(const ChainModel& m, const ActionUrl&) {
    Html title = el("h3", {{"class", "card__title"}}, "Options Chain");
    if (!m.rows) return card("options-chain", title, skeleton("skeleton--text"));
    return card("options-chain", title, Html());
}

}  // namespace zv::pages::options
