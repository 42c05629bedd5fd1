/*
 * Builds the HTML of the stock workspace from readings already computed by analytics and from the
 * financial snapshot: the indicator panel cards, the trade probability card, the header row with
 * tab bar and quote, the company card, the news ticker and the price chart. Every renderer is a
 * function of its inputs and a CardContext and returns an Html tree built with el. Charts are JSON
 * option objects built here and wrapped by charts::chart_element. Controls post to URLs from an
 * ActionUrl with hx-post and hx-swap "none", so no response is swapped into the page.
 * CardContext.demo turns live badges into DEMO, adds the demo marker and suppresses the vendor
 * chart frame.
 */
#include "pages/equities/stock_panels.hpp"

#include "app/frame/layout.hpp"
#include "app/ui/charts.hpp"
#include "base/clock.hpp"
#include "base/format.hpp"
#include "net/http.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace zv::pages::equities {

using analytics::Tone;
using app::el;
namespace charts = app::charts;
using app::Html;
namespace json = boost::json;

namespace {

// Gives the suffix of the "tone--" CSS classes. Tone::none and any value outside the listed cases
// fall through to "none", so every tone yields a class.
std::string_view tone_name(Tone t) {
    switch (t) {
        case Tone::strong_green:
            return "strong-green";
        case Tone::green:
            return "green";
        case Tone::light_green:
            return "light-green";
        case Tone::yellow:
            return "yellow";
        case Tone::light_red:
            return "light-red";
        case Tone::red:
            return "red";
        case Tone::strong_red:
            return "strong-red";
        case Tone::dark_red:
            return "dark-red";
        case Tone::bright_green:
            return "bright-green";
        case Tone::blue:
            return "blue";
        case Tone::orange:
            return "orange";
        case Tone::muted:
            return "muted";
        case Tone::primary:
            return "primary";
        case Tone::cyan:
            return "cyan";
        case Tone::purple:
            return "purple";
        case Tone::pink:
            return "pink";
        case Tone::none:
            break;
    }
    return "none";
}

// Example: ("stock-chip", Tone::red) gives "stock-chip tone--red"; an empty base gives a leading
// space, as for the ADX label.
std::string tone_class(std::string_view base, Tone t) {
    return std::string(base) + " tone--" + std::string(tone_name(t));
}

// Chart colours in the comma form of hsl() that the chart library reads.
constexpr const char* green = "hsl(142, 76%, 45%)";
constexpr const char* red = "hsl(0, 70%, 60%)";
constexpr const char* blue = "hsl(210, 80%, 60%)";
constexpr const char* grey = "hsl(215, 10%, 60%)";
constexpr const char* primary = "hsl(173, 70%, 45%)";
constexpr const char* yellow = "hsl(50, 90%, 55%)";
constexpr const char* pink = "hsl(330, 80%, 65%)";
constexpr const char* cyan = "hsl(185, 90%, 55%)";
constexpr const char* orange = "hsl(25, 90%, 55%)";

// Colour of a trading session for the E panel's glyphs, bars, tile names and footer. A value
// outside the three cases gets the same grey as neutral chart lines.
std::string_view session_colour(analytics::Session s) {
    switch (s) {
        case analytics::Session::asia:
            return "hsl(180, 100%, 50%)";
        case analytics::Session::europe:
            return "hsl(142, 76%, 36%)";
        case analytics::Session::north_america:
            return "hsl(280, 100%, 50%)";
    }
    return grey;
}

// fixed prints exactly `decimals` places without thousands grouping, so axis-like figures such as
// 1234.5 stay unbroken.
std::string money2(double v) { return format::money(v); }
std::string fixed(double v, int decimals) { return format::number(v, {.decimals = decimals, .grouping = false}); }

// Points flagged as "now" read "Now". Other days are turned from days since the epoch into
// milliseconds for the short month-day formatter, i.e. that day's midnight.
std::string date_label(std::chrono::sys_days d, bool now) {
    if (now) return "Now";
    return format::short_month_day(base::WallTime(std::chrono::duration_cast<base::Millis>(d.time_since_epoch())));
}

// Gives empty Html for real data, so callers can always splice it in. The news ticker uses the
// same testid for simulated headlines.
Html demo_marker(const CardContext& c) {
    if (!c.demo) return {};
    return el("span",
              {{"class", "badge badge--amber stock-demo"},
               {"data-testid", "demo-marker"},
               {"title", "Simulated market data"}},
              "Demo data");
}

// Shown only when the context carries an update time. The visible text is characters 11 to 18 of
// the ISO 8601 stamp, the hours through seconds after the 'T', while the full stamp goes into
// datetime.
Html updated_badge(const CardContext& c) {
    if (!c.updated) return {};
    const std::string iso = base::to_iso8601(*c.updated);
    return el("time",
              {{"class", "badge badge--neutral mono"},
               {"data-testid", "updated-badge"},
               {"title", "Inputs last changed"},
               {"datetime", iso},
               {"data-local-time", "time"}},
              iso.substr(11, 8) + " UTC");
}

// A refresh button that only spins (the panels recompute on every input change anyway).
Html spin_button(bool pulse = false) {
    // Has no hx-post, so pressing it sends nothing. The pulse variant is the one used on the trade
    // probability card.
    return el("button",
              {{"type", "button"},
               {"class", pulse ? "btn btn--ghost btn--icon btn--sm stock-spin stock-spin--pulse"
                               : "btn btn--ghost btn--icon btn--sm stock-spin"},
               {"aria-label", "Refresh"}},
              el("span", {{"aria-hidden", "true"}}, "↻"));
}

// Header shared by the panel cards: no description paragraph when the subtitle is empty. The
// badges are symbol, status, demo marker, then `extra` (an update badge and/or a spin button).
Html card_header(std::string_view title, std::string_view subtitle, const CardContext& c, bool live, Html extra = {}) {
    return el(
        "div", {{"class", "card__header stock-card__header"}},
        el("div", {}, el("h3", {{"class", "card__title"}}, title),
           subtitle.empty() ? Html() : el("p", {{"class", "card__description"}}, subtitle)),
        el("div", {{"class", "stock-card__badges"}}, el("span", {{"class", "badge badge--outline mono"}}, c.symbol),
           render_status_badge(live, c.demo), demo_marker(c), extra));
}

// Placeholder used while a panel has no reading. It keeps the full card's data-testid but sets
// data-state "loading" instead of "ready", so the two states differ only by that attribute.
Html skeleton_card(std::string_view title, std::string_view testid, const CardContext& c, bool live) {
    return el("section", {{"class", "card stock-card"}, {"data-testid", testid}, {"data-state", "loading"}},
              card_header(title, "", c, live),
              el("div", {{"class", "card__body"}}, el("div", {{"class", "skeleton skeleton--title"}}),
                 el("div", {{"class", "skeleton skeleton--chart"}})));
}

Html bar(double width, Tone tone) {
    // Example: a width of 130 renders "width: 100.0%", and NaN or infinity renders "width: 0.0%".
    const double w = std::isfinite(width) ? std::clamp(width, 0.0, 100.0) : 0.0;
    return el("div", {{"class", "stock-bar"}},
              el("div", {{"class", tone_class("stock-bar__fill", tone)}, {"style", fmt::format("width: {:.1f}%", w)}}));
}

Html collapsible(std::string_view summary, std::string_view testid, Html body) {
    // No open attribute is set, so each section starts collapsed.
    return el("details", {{"class", "stock-collapsible"}, {"data-testid", testid}}, el("summary", {}, summary), body);
}

Html chip(std::string_view label, Tone tone, bool pulsing = false) {
    // The pulse modifier is added to the base classes, and the tone class always follows.
    return el("span", {{"class", tone_class(pulsing ? "stock-chip stock-chip--pulse" : "stock-chip", tone)}}, label);
}

// Key written to data-signal on the recommendations list; a value outside the five cases maps to
// "neutral".
std::string_view y_signal_key(analytics::YSignal s) {
    switch (s) {
        case analytics::YSignal::strong_buy:
            return "strong_buy";
        case analytics::YSignal::buy:
            return "buy";
        case analytics::YSignal::neutral:
            return "neutral";
        case analytics::YSignal::sell:
            return "sell";
        case analytics::YSignal::strong_sell:
            return "strong_sell";
    }
    return "neutral";
}

// A metric tile: label plus an optional tag, the value coloured by value_tone, optional extra
// content, a bar from the tile's width and tone, and a note. An empty tag text or note emits
// nothing.
Html tile(std::string_view label, std::string value, const analytics::Tile& t, Html extra = {}) {
    return el(
        "div", {{"class", "stock-tile"}},
        el("div", {{"class", "stock-tile__head"}}, el("span", {{"class", "muted"}}, label),
           t.tag.text.empty() ? Html() : el("span", {{"class", tone_class("stock-tag", t.tag.tone)}}, t.tag.text)),
        el("div", {{"class", tone_class("stock-tile__value mono", t.value_tone)}}, value), extra,
        bar(t.bar_width, t.bar_tone),
        t.note.empty() ? Html() : el("div", {{"class", "muted stock-tile__note"}}, t.note));
}

}  // namespace

// Demo takes precedence: a demo context shows DEMO even when live is true. Otherwise the app's
// live badge decides from `live` alone.
Html render_status_badge(bool live, bool demo) {
    if (demo)
        return el("span",
                  {{"class", "live-badge live-badge--delayed stock-demo-badge"}, {"data-testid", "status-badge"}},
                  "DEMO");
    return app::render_live_badge({.is_live = live});
}

// --- Zorvane Y ---------------------------------------------------------------------------

Html render_y_panel(const analytics::YPanel& y, const CardContext& c) {
    const bool live = y.badge == analytics::LiveBadge::live;
    // Without a reading the card is a skeleton with the same title and testid, and the live badge
    // still comes from the panel.
    if (!y.reading) return skeleton_card("Zorvane Y", "panel-zorvane-y", c, live);
    const analytics::YReading& r = *y.reading;
    const auto& wt = r.wave_trend;

    std::vector<Html> chips;
    for (const analytics::Chip& ch : y.active_signals) chips.push_back(chip(ch.label, ch.tone, ch.pulsing));

    Html chart;
    // When the panel says the chart data is not ready, the analytics text replaces the chart
    // inside the collapsible section.
    if (!y.chart_ready) {
        chart = el("p", {{"class", "muted"}}, analytics::y_insufficient_chart_text);
    } else {
        // Six value arrays run parallel to the labels, one entry per chart point, so index i
        // refers to the same day in every series; each value goes through charts::figure.
        json::array labels, wt1, wt2, rsi, mfi, buys, sells;
        for (const auto& p : y.chart) {
            labels.emplace_back(date_label(p.date, p.now));
            wt1.push_back(charts::figure(p.wt1));
            wt2.push_back(charts::figure(p.wt2));
            rsi.push_back(charts::figure(p.rsi));
            mfi.push_back(charts::figure(p.mfi));
            buys.push_back(charts::figure(p.buy_signal));
            sells.push_back(charts::figure(p.sell_signal));
        }
        json::object option = charts::category_chart(labels);
        // A fixed range of -100..100 keeps the lines on the same scale as the gauge labels below
        // them.
        option["yAxis"] = {{"type", "value"}, {"min", -100}, {"max", 100}};
        charts::set_tooltip_format(option, charts::fixed1_format);
        json::object wt1_line = charts::line_series("WT1", wt1, {.colour = cyan, .width = 2});
        // The latest-point mark, added only when the last WT1 value is finite, sits at category
        // index size()-1 with that value as y.
        wt1_line["areaStyle"] = {{"opacity", 0.15}};
        // The latest reading, blinked by the page script when it first appears.
        if (!y.chart.empty() && std::isfinite(y.chart.back().wt1))
            wt1_line["markPoint"] = {
                {"symbol", "circle"},
                {"symbolSize", 10},
                {"silent", true},
                {"animation", false},
                {"label", {{"show", false}}},
                {"itemStyle",
                 {{"color", cyan}, {"borderColor", "hsl(0, 0%, 100%)"}, {"borderWidth", 2}, {"opacity", 1}}},
                {"data",
                 json::array{{{"coord", json::array{y.chart.size() - 1, charts::figure(y.chart.back().wt1)}}}}}};
        // Reference lines at +60 (red, dashed), -60 (green, dashed) and 0 (grey), drawn on the WT1
        // series with labels hidden.
        wt1_line["markLine"] = {
            {"symbol", "none"},
            {"silent", true},
            {"label", {{"show", false}}},
            {"data", json::array{{{"yAxis", 60}, {"lineStyle", {{"color", red}, {"type", "dashed"}}}},
                                 {{"yAxis", -60}, {"lineStyle", {{"color", green}, {"type", "dashed"}}}},
                                 {{"yAxis", 0}, {"lineStyle", {{"color", grey}}}}}}};
        // MFI is drawn as muted bars with its own tooltip formatter, unlike the other lines, which
        // use the chart-wide one-decimal format.
        json::object mfi_bars{{"type", "bar"},
                              {"name", "MFI"},
                              {"data", mfi},
                              {"itemStyle", {{"color", "hsl(215, 15%, 40%)"}}},
                              {"tooltip", {{"valueFormatter", charts::mfi_format}}}};
        // MFI comes first in the series array.
        option["series"] = json::array{mfi_bars,
                                       wt1_line,
                                       charts::line_series("WT2", wt2, {.colour = pink}),
                                       charts::line_series("RSI", rsi, {.colour = yellow}),
                                       charts::marker_series("Buy Signal", buys, "diamond", green),
                                       charts::marker_series("Sell Signal", sells, "circle", red)};
        // The bars are drawn first (underneath); the legend still lists the lines first.
        option["legend"].as_object()["data"] = json::array{"WT1", "WT2", "RSI", "MFI", "Buy Signal", "Sell Signal"};
        chart = charts::chart_element("chart-zorvane-y", 300, option, "WT1");
    }

    std::vector<Html> recs;
    for (std::string_view line_text : y.recommendations) recs.push_back(el("li", {}, line_text));

    // A "+" is added only for a strictly positive delta: 3.456 gives "+3.46", zero gives "0.00",
    // and negatives keep their own minus sign.
    const std::string delta_text = (wt.delta > 0 ? "+" : "") + fixed(wt.delta, 2);
    // The card body holds the signal round with strength percent, four tiles, the active-signal
    // chips, and the gauge with its marker clamped to 0..100% left, then collapsible chart and
    // recommendations.
    return el("section", {{"class", "card stock-card"}, {"data-testid", "panel-zorvane-y"}, {"data-state", "ready"}},
              card_header("Zorvane Y", "Wave Trend, RSI & Money Flow Analysis", c, live, updated_badge(c)),
              el("div", {{"class", "card__body stock-card__body"}},
                 el("div", {{"class", tone_class("stock-round", y.signal_tone)}, {"data-testid", "y-signal"}},
                    el("strong", {}, y.signal_label), el("span", {}, std::to_string(r.strength) + "%"),
                    el("small", {}, "Strength")),
                 el("div", {{"class", "grid grid--2 stock-tiles"}}, tile("RSI (14)", fixed(r.rsi, 1), y.rsi_tile),
                    tile("Wave Trend", fixed(wt.wt1, 1), y.wave_trend_tile),
                    tile("Money Flow", fixed(r.mfi, 1), y.money_flow_tile), tile("WT Delta", delta_text, y.delta_tile)),
                 el("div", {{"class", "stock-section"}}, el("h4", {}, "Active Signals"),
                    el("div", {{"class", "stock-chips"}}, app::join(chips))),
                 el("div", {{"class", "stock-gauge"}},
                    el("div", {{"class", "stock-gauge__track"}},
                       el("span",
                          {{"class", "stock-gauge__marker"},
                           {"style", fmt::format("left: {:.1f}%", std::clamp(y.gauge_position, 0.0, 100.0))}},
                          y.gauge_label)),
                    el("div", {{"class", "stock-gauge__labels muted"}}, el("span", {}, "Oversold (-100)"),
                       el("span", {}, "Neutral (0)"), el("span", {}, "Overbought (+100)"))),
                 collapsible("Wave Trend Chart", "y-chart", chart),
                 collapsible("AI Recommendations", "y-recommendations",
                             el("ul", {{"class", "stock-lines"}, {"data-signal", std::string(y_signal_key(r.signal))}},
                                app::join(recs)))));
}

// --- Zorvane X ---------------------------------------------------------------------------

Html render_x_panel(const analytics::XPanel& x, const CardContext& c) {
    const bool live = x.badge == analytics::LiveBadge::live;
    // Readiness comes from a flag rather than an empty reading, so the skeleton shows until the
    // panel says ready.
    if (!x.ready) return skeleton_card("Zorvane X", "panel-zorvane-x", c, live);
    const analytics::BandReading& r = x.reading;

    std::vector<Html> signals;
    // Each signal tile carries its own tone and pulse; with no signals, the panel's
    // no_signals_text paragraph is shown instead of an empty grid.
    for (const analytics::SignalTile& s : x.signals)
        signals.push_back(
            el("div", {{"class", tone_class(s.pulsing ? "stock-signal stock-chip--pulse" : "stock-signal", s.tone)}},
               el("strong", {}, s.title), el("span", {{"class", "muted"}}, s.detail)));
    Html signal_block = signals.empty() ? el("p", {{"class", "muted"}}, x.no_signals_text)
                                        : el("div", {{"class", "grid grid--2"}}, app::join(signals));

    // Ten value arrays run parallel to the labels; index i of each series is the same day.
    json::array labels, price, upper, middle, lower, buy, sell, hbuy, hsell, cabove, cbelow;
    for (const auto& p : x.chart) {
        labels.emplace_back(date_label(p.date, p.now));
        price.push_back(charts::figure(p.price));
        upper.push_back(charts::figure(p.upper));
        middle.push_back(charts::figure(p.middle));
        lower.push_back(charts::figure(p.lower));
        buy.push_back(charts::figure(p.buy_signal));
        sell.push_back(charts::figure(p.sell_signal));
        hbuy.push_back(charts::figure(p.heavy_buy_signal));
        hsell.push_back(charts::figure(p.heavy_sell_signal));
        cabove.push_back(charts::figure(p.cross_above_signal));
        cbelow.push_back(charts::figure(p.cross_below_signal));
    }
    json::object option = charts::category_chart(labels);
    // scale lets the price axis start near the data instead of at zero; axis labels use whole
    // dollars and tooltips use two decimals.
    option["yAxis"] = {{"type", "value"}, {"scale", true}, {"axisLabel", {{"formatter", charts::usd0_format}}}};
    charts::set_tooltip_format(option, charts::usd2_format);
    // Four lines (bands and price) are followed by six marker series. Sell uses a
    // downward-pointing triangle path, the heavy markers are larger diamonds, and both cross
    // markers share a plus-shaped path that only colour tells apart.
    option["series"] = json::array{
        charts::line_series("Upper", upper, {.colour = blue}),
        charts::line_series("Middle", middle, {.colour = grey, .dashed = true}),
        charts::line_series("Lower", lower, {.colour = red}),
        charts::line_series("Price", price, {.colour = primary, .width = 2.5}),
        charts::marker_series("Buy", buy, "triangle", green),
        charts::marker_series("Sell", sell, "path://M0,0 L10,0 L5,10 Z", red),
        charts::marker_series("Heavy Buy", hbuy, "diamond", "hsl(120, 100%, 50%)", 12),
        charts::marker_series("Heavy Sell", hsell, "diamond", "hsl(0, 80%, 35%)", 12),
        charts::marker_series("Cross Above", cabove,
                              "path://M4,0 L6,0 L6,4 L10,4 L10,6 L6,6 L6,10 L4,10 L4,6 L0,6 L0,4 L4,4 Z", blue),
        charts::marker_series("Cross Below", cbelow,
                              "path://M4,0 L6,0 L6,4 L10,4 L10,6 L6,6 L6,10 L4,10 L4,6 L0,6 L0,4 L4,4 Z", orange)};

    // The price label reads "Price" when the panel's price is not live, "Price (Demo)" when live
    // in a demo context, and "Price (Live)" otherwise. A missing price prints as $0.00, and the
    // band position is shown with no decimals.
    return el("section", {{"class", "card stock-card"}, {"data-testid", "panel-zorvane-x"}, {"data-state", "ready"}},
              card_header("Zorvane X", "Bollinger Bands Analysis & Volatility Signals", c, live, updated_badge(c)),
              el("div", {{"class", "card__body stock-card__body"}},
                 el("div", {{"class", tone_class("stock-round", r.band_position_tone)}, {"data-testid", "x-position"}},
                    el("strong", {}, fixed(r.band_position, 0) + "%"), el("small", {}, "Band Position")),
                 el("div", {{"class", "grid grid--3 stock-tiles"}},
                    el("div", {{"class", "stock-tile"}}, el("span", {{"class", "muted"}}, "Upper Band"),
                       el("div", {{"class", "mono"}}, money2(r.upper_band))),
                    el("div", {{"class", "stock-tile"}}, el("span", {{"class", "muted"}}, "Middle Band"),
                       el("div", {{"class", "mono"}}, money2(r.basis))),
                    el("div", {{"class", "stock-tile"}}, el("span", {{"class", "muted"}}, "Lower Band"),
                       el("div", {{"class", "mono"}}, money2(r.lower_band)))),
                 el("div", {{"class", "stock-section"}},
                    el("div", {{"class", "stock-row"}}, el("span", {}, "Band Width (Volatility)"),
                       el("strong", {{"class", "mono"}}, r.band_width_text + "%")),
                    bar(x.volatility_bar, Tone::primary),
                    el("div", {{"class", "stock-row muted"}}, el("small", {}, "Low Volatility"),
                       el("small", {}, "High Volatility"))),
                 el("div", {{"class", "stock-section stock-row"}},
                    el("span", {}, "Current Position ",
                       el("span", {{"class", tone_class("stock-chip", r.position_tone)}}, r.position_label)),
                    el("span", {},
                       !x.price_live ? "Price "
                       : c.demo      ? "Price (Demo) "
                                     : "Price (Live) ",
                       el("strong", {{"class", "mono"}}, money2(x.price.value_or(0))))),
                 el("div", {{"class", "stock-section"}}, el("h4", {}, "Active Signals"), signal_block),
                 collapsible("View Bollinger Bands Chart", "x-chart",
                             charts::chart_element("chart-zorvane-x", 350, option))));
}

// --- Zorvane Z ---------------------------------------------------------------------------

Html render_z_panel(const analytics::ZPanel& z, const CardContext& c) {
    const bool live = z.badge == analytics::LiveBadge::live;
    // Without a reading the card is a skeleton, keeping the panel's live badge.
    if (!z.reading) return skeleton_card("Zorvane Z", "panel-zorvane-z", c, live);
    const analytics::RegimeReading& r = *z.reading;

    // The chart comes from the reading's own chart_data, not from the panel, with four series
    // parallel to the labels.
    json::array labels, price, ema, buys, sells;
    for (const auto& p : r.chart_data) {
        labels.emplace_back(date_label(p.date, p.now));
        price.push_back(charts::figure(p.price));
        ema.push_back(charts::figure(p.ema));
        buys.push_back(charts::figure(p.buy_signal));
        sells.push_back(charts::figure(p.sell_signal));
    }
    json::object option = charts::category_chart(labels);
    option["yAxis"] = {{"type", "value"}, {"scale", true}};
    charts::set_tooltip_format(option, charts::usd2_format);
    // The tooltip calls the line "Dynamic EMA", the legend "Adaptive EMA".
    option["series"] = json::array{charts::line_series("Price", price, {.colour = primary, .width = 2}),
                                   charts::line_series("Dynamic EMA", ema, {.colour = yellow, .dashed = true}),
                                   charts::marker_series("Buy Signal", buys, "circle", green),
                                   charts::marker_series("Sell Signal", sells, "circle", red)};
    // The legend renaming is carried as the formatter "@names" plus a map from series name to the
    // text shown.
    option["legend"].as_object()["formatter"] = "@names";
    option["legend"].as_object()["names"] = {{"Dynamic EMA", "Adaptive EMA"}};

    std::vector<Html> chips;
    for (const analytics::Chip& ch : z.chips) chips.push_back(chip(ch.label, ch.tone, ch.pulsing));
    // Four lines; the first opens with the regime in bold ("Bullish regime: Price ...").
    std::vector<Html> lines;
    // Empty lines are skipped. The bold lead goes only with index 0, so if the first line is empty
    // the lead is not shown at all.
    for (std::size_t i = 0; i < z.interpretation.size(); ++i) {
        if (z.interpretation[i].empty()) continue;
        lines.push_back(i == 0 ? el("li", {}, el("strong", {}, z.interpretation_lead), z.interpretation[i])
                               : el("li", {}, z.interpretation[i]));
    }

    // The header's extras are the update badge plus a spin button. The regime line paragraph is
    // left out when empty. The slope tile shows slope_arrow for direction and fixed(|slope|, 2)
    // for size, so -0.034 shows as "0.03" after the arrow.
    return el(
        "section", {{"class", "card stock-card"}, {"data-testid", "panel-zorvane-z"}, {"data-state", "ready"}},
        card_header("Zorvane Z", "Dynamic Adaptive EMA Trend Detection", c, live, updated_badge(c) + spin_button()),
        el("div", {{"class", "card__body stock-card__body"}},
           el("div", {{"class", tone_class("stock-round", z.regime_tone)}, {"data-testid", "z-regime"}},
              el("strong", {}, z.regime_label), el("span", {}, std::to_string(r.strength) + "%"),
              el("small", {}, "Strength")),
           z.regime_line.empty() ? Html() : el("p", {{"class", "stock-center"}}, z.regime_line),
           el("h4", {}, "Adaptive EMA Metrics"),
           el("div", {{"class", "grid grid--2 stock-tiles"}},
              el("div", {{"class", "stock-tile"}}, el("span", {{"class", "muted"}}, "Dynamic Length"),
                 el("div", {{"class", "mono"}}, std::to_string(r.dyn_len)),
                 el("small", {{"class", "muted"}}, "periods (20-45 range)"), bar(z.dyn_len_bar, Tone::primary)),
              el("div", {{"class", "stock-tile"}}, el("span", {{"class", "muted"}}, "Adaptive EMA"),
                 el("div", {{"class", "mono"}}, money2(r.current_ema)),
                 el("small", {{"class", "muted"}}, "current value")),
              el("div", {{"class", "stock-tile"}}, el("span", {{"class", "muted"}}, "ADX"),
                 el("div", {{"class", tone_class("mono", z.adx_tone)}}, fixed(r.adx, 1)),
                 el("small", {{"class", tone_class("", z.adx_tone)}}, z.adx_label), bar(z.adx_bar, z.adx_tone)),
              el("div", {{"class", "stock-tile"}}, el("span", {{"class", "muted"}}, "EMA Slope"),
                 el("div", {{"class", "mono"}}, std::string(z.slope_arrow) + " " + fixed(std::abs(r.slope_dyn), 2)),
                 el("small", {{"class", "muted"}}, z.slope_label))),
           el("h4", {}, "Price & Dynamic EMA"), charts::chart_element("chart-zorvane-z", 288, option),
           el("div", {{"class", "stock-chips"}}, app::join(chips)),
           collapsible("AI Interpretation", "z-interpretation",
                       el("ul", {{"class", "stock-lines"}}, app::join(lines)))));
}

// --- Zorvane E ---------------------------------------------------------------------------

Html render_e_panel(const analytics::EPanel& e, const CardContext& c) {
    // There is no skeleton state here: with no rows, the card renders with empty markers, chart
    // and tiles.
    const bool live = e.badge == analytics::LiveBadge::live;
    std::vector<Html> markers_html, tiles;
    json::array names, bars;
    // Each row adds one marker, one bar and one tile in the same order, so chart category i and
    // tile i are the same session.
    for (const analytics::SessionRow& row : e.rows) {
        const std::string colour(session_colour(row.session));
        markers_html.push_back(
            el("div", {{"class", row.active ? "stock-session stock-session--active" : "stock-session"}},
               el("span", {{"style", "color: " + colour}}, row.glyph), " ", el("strong", {}, row.name), " ",
               el("span", {{"class", "muted mono"}}, std::string(row.start) + "-" + std::string(row.end)),
               row.active ? el("span", {{"class", "badge badge--green"}}, "ACTIVE") : Html()));
        names.emplace_back(row.name);
        // Each bar is an object carrying its own colour: inactive sessions at 0.6 opacity, the
        // active one fully opaque, with rounded top corners.
        bars.push_back(json::object{
            {"value", charts::figure(row.volume)},
            {"itemStyle",
             {{"color", colour}, {"opacity", row.active ? 1.0 : 0.6}, {"borderRadius", json::array{4, 4, 0, 0}}}}});
        // The arrow follows direction while the "+" follows change > 0, so the two are set
        // independently; any other direction shows a dash.
        const std::string_view arrow = row.direction == analytics::ChangeDirection::up     ? "▲"
                                       : row.direction == analytics::ChangeDirection::down ? "▼"
                                                                                           : "–";
        tiles.push_back(el("div", {{"class", "stock-tile"}}, el("strong", {{"style", "color: " + colour}}, row.name),
                           el("div", {{"class", "mono"}},
                              std::string(arrow) + " " + (row.change > 0 ? "+" : "") + fixed(row.change, 1) + "%"),
                           el("div", {{"class", "mono"}}, analytics::format_volume(row.volume)),
                           el("small", {{"class", "muted"}}, "Avg: " + analytics::format_volume(row.avg_volume)),
                           bar(row.bar_width, Tone::primary)));
    }
    // Built by hand rather than with category_chart, so it has no legend; tooltip and y axis both
    // use the volume formatter.
    json::object option{{"animation", false},
                        {"grid", {{"left", 56}, {"right", 16}, {"top", 16}, {"bottom", 24}}},
                        {"tooltip", {{"trigger", "axis"}, {"valueFormatter", charts::volume_format}}},
                        {"xAxis", {{"type", "category"}, {"data", names}}},
                        {"yAxis", {{"type", "value"}, {"axisLabel", {{"formatter", charts::volume_format}}}}},
                        {"series", json::array{{{"type", "bar"}, {"name", "Volume"}, {"data", bars}}}}};
    // The footer status takes the active session's colour, or grey when no session is active.
    std::string footer_colour = e.active ? std::string(session_colour(*e.active)) : std::string(grey);
    // The subtitle is prefixed with the symbol, and this header carries no update badge.
    return el(
        "section", {{"class", "card stock-card"}, {"data-testid", "panel-zorvane-e"}, {"data-state", "ready"}},
        card_header("Zorvane E", c.symbol + " • Global Market Sessions & Volume Analysis", c, live),
        el("div", {{"class", "card__body stock-card__body"}},
           el("div", {{"class", "stock-sessions"}}, app::join(markers_html)),
           charts::chart_element("chart-zorvane-e", 224, option),
           el("div", {{"class", "grid grid--3 stock-tiles"}}, app::join(tiles)),
           el("p", {{"class", "muted stock-footer"}, {"data-testid", "e-footer"}}, el("strong", {}, e.footer_lead),
              e.footer_intro, " ", el("span", {{"style", "color: " + footer_colour}}, e.footer_status))));
}

// --- Trade Probability Engine ------------------------------------------------------------

Html render_engine_card(const analytics::TradeProbability& t, const CardContext& c) {
    const bool live = t.badge == analytics::LiveBadge::live;
    // Bullish maps to green, bearish to red, and anything else to blue, matching the colours of
    // the three figures in the probability round.
    auto bias_tone = [](analytics::Bias b) {
        return b == analytics::Bias::bullish ? Tone::green : b == analytics::Bias::bearish ? Tone::red : Tone::blue;
    };
    std::vector<Html> factors;
    for (const analytics::Factor& f : t.factors)
        factors.push_back(el("div", {{"class", "stock-factor"}},
                             el("div", {{"class", "stock-row"}}, el("strong", {}, f.name),
                                el("span", {{"class", "muted"}}, std::to_string(f.influence) + "% Influence")),
                             bar(f.value, bias_tone(f.bias))));
    std::vector<Html> regimes;
    // Every class in regime_class_order is listed. Only the one equal to t.regime_class gets the
    // current styling and aria-current "true", so the chips show the whole scale with one marked.
    for (analytics::RegimeClass rc : analytics::regime_class_order)
        regimes.push_back(el("span",
                             {{"class", rc == t.regime_class ? "stock-chip stock-chip--current tone--primary"
                                                             : "stock-chip stock-chip--dim"},
                              {"aria-current", rc == t.regime_class ? "true" : "false"}},
                             analytics::regime_class_label(rc)));
    std::vector<Html> opps;
    // Each opportunity tile gets a testid built from its id. Confirmations become muted chips
    // prefixed with a check mark, and risk is coloured by risk_tone.
    for (const analytics::Opportunity& o : t.opportunities) {
        std::vector<Html> conf;
        for (std::string_view s : o.confirmations) conf.push_back(chip("✓ " + std::string(s), Tone::muted));
        opps.push_back(
            el("div", {{"class", "stock-tile stock-opportunity"}, {"data-testid", "opportunity-" + std::string(o.id)}},
               el("div", {{"class", "stock-row"}},
                  el("span", {{"class", tone_class("stock-chip", o.trend_tone)}}, o.trend),
                  el("strong", {{"class", "mono"}}, std::to_string(o.probability) + "%")),
               el("p", {}, o.summary), el("div", {{"class", "stock-chips"}}, app::join(conf)),
               el("div", {}, "Risk: ", el("strong", {{"class", tone_class("", o.risk_tone)}}, o.risk_label))));
    }
    std::vector<Html> lists;
    // The breakdown lists come from analytics::model_breakdown, not from t, so they are the same
    // for every symbol.
    for (const auto& l : analytics::model_breakdown) {
        std::vector<Html> items;
        for (std::string_view s : l.lines) items.push_back(el("li", {}, s));
        lists.push_back(el("div", {}, el("h5", {}, l.title), el("ul", {{"class", "stock-lines"}}, app::join(items))));
    }
    // The header gets only a pulsing spin button and no update badge. The round shows bullish,
    // bearish and consolidation percentages as given, without rescaling.
    return el("section", {{"class", "card stock-card"}, {"data-testid", "panel-engine"}, {"data-state", "ready"}},
              card_header("Trade Probability Engine", "", c, live, spin_button(true)),
              el("div", {{"class", "card__body stock-card__body"}},
                 el("div", {{"class", "stock-round stock-round--engine"}, {"data-testid", "engine-probabilities"}},
                    el("span", {{"class", "tone--green"}}, "▲ " + std::to_string(t.bullish) + "%"),
                    el("span", {{"class", "tone--red"}}, "▼ " + std::to_string(t.bearish) + "%"),
                    el("small", {{"class", "tone--blue"}}, std::to_string(t.consolidation) + "%")),
                 el("p", {{"class", "stock-center"}, {"data-testid", "engine-dominant"}}, t.dominant_label),
                 el("h4", {}, "Signal Anatomy"), el("div", {{"class", "stock-factors"}}, app::join(factors)),
                 el("h4", {}, "Market Regime"), el("div", {{"class", "stock-chips"}}, app::join(regimes)),
                 el("h4", {}, "AI Market Summary"), el("p", {{"data-testid", "engine-summary"}}, t.summary),
                 el("h4", {}, "Trade Opportunities"), el("div", {{"class", "grid grid--2"}}, app::join(opps)),
                 collapsible("Model & Data Breakdown", "engine-breakdown",
                             el("div", {{"class", "grid grid--3"}}, app::join(lists)))));
}

// --- Header row, company card, news ticker, chart ----------------------------------------

std::string sparkline_points(std::span<const analytics::Candle> candles) {
    // Uses the last 20 closes at most. Fewer than two candles give an empty string, which callers
    // read as "no sparkline".
    const std::size_t n = std::min<std::size_t>(20, candles.size());
    if (n < 2) return {};
    const auto tail = candles.subspan(candles.size() - n);
    double lo = tail[0].close_price, hi = lo;
    for (const auto& c : tail) lo = std::min(lo, c.close_price), hi = std::max(hi, c.close_price);
    const double spread = hi - lo;
    // Pads the range by 10%, or by 1 when all closes are equal, so hi - lo is never zero. Example:
    // closes 90..110 give spread 20, pad 2, range 88..112.
    const double pad = spread > 0 ? spread * 0.1 : 1;
    lo -= pad, hi += pad;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // x runs evenly from 0 to 48. y is inverted because SVG y grows downward: a close of 110
        // in 88..112 gives y = 18 - 22/24*18 = 1.5, near the top.
        const double x = 48.0 * static_cast<double>(i) / static_cast<double>(n - 1);
        const double y = 18.0 - (tail[i].close_price - lo) / (hi - lo) * 18.0;
        if (!out.empty()) out.push_back(' ');
        out += fmt::format("{:.1f},{:.1f}", x, y);
    }
    return out;
}

std::string change_text(double change, double change_percent) {
    // The sign is always printed on the change, e.g. "+1.50" or "-0.75", with two decimals; the
    // percent goes through format::percent.
    const format::NumberOptions n{.decimals = 2, .sign = format::Sign::always};
    return format::number(change, n) + " (" + format::percent(change_percent) + ")";
}

std::string market_cap_text(std::optional<double> cap) {
    // Missing, zero and non-finite caps read "N/A". Examples: 2.34e12 gives "$2.3T", 8.5e8 gives
    // "$850.0M", and 500000 falls through to whole-dollar money.
    if (!cap || *cap == 0 || !std::isfinite(*cap)) return "N/A";
    const double v = *cap;
    if (v >= 1e12) return "$" + fixed(v / 1e12, 1) + "T";
    if (v >= 1e9) return "$" + fixed(v / 1e9, 1) + "B";
    if (v >= 1e6) return "$" + fixed(v / 1e6, 1) + "M";
    return format::money(v, {.decimals = 0});
}

Html render_tab_bar(const TabSet& set, const TabBarSpec& spec, const ActionUrl& action) {
    std::vector<Html> tabs;
    // With a single tab the close button is not rendered and "Close Other Tabs" is disabled.
    const bool many = set.tabs().size() > 1;
    for (std::size_t i = 0; i < set.tabs().size(); ++i) {
        const Tab& t = set.tabs()[i];
        const std::string label = set.label(t);
        const bool active = t.id == set.active_id();
        // Every action button of this tab posts the same {"id": ...} body, so the server
        // identifies the tab by id rather than by position.
        const std::string vals = json::serialize(json::object{{"id", t.id}});
        // The count of tabs to the right of this one appears in the menu label, and the item is
        // disabled when it is zero.
        const std::size_t right = set.tabs_to_right(t.id);
        tabs.push_back(
            el("div",
               {{"class", active ? "stock-tab stock-tab--active" : "stock-tab"},
                {"data-testid", spec.tab_testid},
                {"data-symbol", t.symbol},
                {"data-index", std::to_string(i)},
                {"draggable", "true"},
                {"aria-selected", active ? "true" : "false"}},
               el("span", {{"class", "stock-tab__handle"}, {"aria-hidden", "true"}}, "⋮⋮"),
               el("button",
                  {{"type", "button"},
                   {"class", "stock-tab__symbol mono"},
                   {"hx-post", action(spec.actions.activate)},
                   {"hx-vals", vals},
                   {"hx-swap", "none"}},
                  label),
               many ? el("button",
                         {{"type", "button"},
                          {"class", "stock-tab__close"},
                          {"title", "Close " + label},
                          {"aria-label", "Close " + label},
                          {"hx-post", action(spec.actions.close)},
                          {"hx-vals", vals},
                          {"hx-swap", "none"}},
                         "×")
                    : Html(),
               el("details", {{"class", "stock-tab__menu"}}, el("summary", {{"aria-label", "Tab menu"}}, "▾"),
                  el("div", {{"class", "stock-menu"}, {"role", "menu"}},
                     el("button",
                        {{"type", "button"},
                         {"role", "menuitem"},
                         {"hx-post", action(spec.actions.duplicate)},
                         {"hx-vals", vals},
                         {"hx-swap", "none"}},
                        "Duplicate Tab"),
                     el("hr", {}),
                     el("button",
                        {{"type", "button"},
                         {"role", "menuitem"},
                         {"disabled", !many},
                         {"hx-post", action(spec.actions.close_others)},
                         {"hx-vals", vals},
                         {"hx-swap", "none"}},
                        "Close Other Tabs"),
                     el("button",
                        {{"type", "button"},
                         {"role", "menuitem"},
                         {"disabled", right == 0},
                         {"hx-post", action(spec.actions.close_right)},
                         {"hx-vals", vals},
                         {"hx-swap", "none"}},
                        "Close Tabs to Right (" + std::to_string(right) + ")")))));
    }
    // Tabs are draggable and carry data-index, and the container exposes the reorder URL for them.
    // The add button posts with no values.
    return el("div",
              {{"class", "stock-tabs"},
               {"role", "tablist"},
               {"data-testid", spec.bar_testid},
               {"data-reorder-url", action(spec.actions.reorder)}},
              app::join(tabs),
              el("button",
                 {{"type", "button"},
                  {"class", "btn btn--ghost btn--icon btn--sm"},
                  {"title", spec.new_title},
                  {"aria-label", spec.new_title},
                  {"data-testid", spec.new_testid},
                  {"hx-post", action(spec.actions.add)},
                  {"hx-swap", "none"}},
                 "+"));
}

Html render_header_row(const FinancialSnapshot& d, const StockTabSet& set, const CardContext& c,
                       const ActionUrl& action) {
    // Live needs a live quote and a signed-in user; render_status_badge still shows DEMO over it
    // in a demo context.
    const bool live = d.stock_price && d.stock_price->is_live && c.signed_in;
    const auto candles = d.historical_data.candles();
    const std::string points = sparkline_points(candles);
    // Compares the last close with the first close of the same 20-candle window the sparkline
    // draws; an equal close counts as up. With 5 candles it compares against candles[0].
    const bool up =
        candles.size() >= 2 &&
        candles.back().close_price >= candles[candles.size() - std::min<std::size_t>(20, candles.size())].close_price;
    Html spark =
        points.empty()
            ? Html()
            : el("svg",
                 {{"class", "stock-spark"},
                  {"width", "48"},
                  {"height", "18"},
                  {"viewBox", "0 0 48 18"},
                  {"aria-hidden", "true"}},
                 el("polyline",
                    {{"fill", "none"}, {"stroke", up ? green : red}, {"stroke-width", "1.5"}, {"points", points}}));
    // With no quote, change is 0, so the change shows in green and the price as $0.00.
    const double change = d.stock_price ? d.stock_price->change : 0,
                 pct = d.stock_price ? d.stock_price->change_percent : 0;
    return el(
        "div", {{"class", "stock-header"}},
        render_tab_bar(set, stock_tab_bar, action),
        el("div", {{"class", "stock-quote"}},
           el("span", {{"class", "badge badge--teal mono"}, {"data-testid", "stock-symbol"}}, d.symbol),
           render_status_badge(live, c.demo), demo_marker(c), spark,
           el("span", {{"class", "stock-quote__price mono"}, {"data-testid", "stock-price"}},
              money2(d.stock_price ? d.stock_price->price : 0)),
           el("span",
              {{"class", change >= 0 ? "stock-quote__change mono tone--green" : "stock-quote__change mono tone--red"},
               {"data-testid", "stock-change"}},
              change_text(change, pct))));
}

Html render_company_card(const FinancialSnapshot& d, bool open, const CardContext& c, const ActionUrl& action) {
    Html body;
    // The skeleton shows only while loading with neither company data nor a quote; once either
    // arrives, the card renders, filling gaps with defaults.
    if (d.loading && !d.company_data && !d.stock_price) {
        body = el("div", {}, el("div", {{"class", "skeleton skeleton--title"}}),
                  el("div", {{"class", "skeleton skeleton--text"}}));
    } else {
        // A missing record gives an empty one. An empty name shows "<symbol> Inc.", an empty
        // sector "Technology" and an empty industry "Software".
        const app::equities::CompanyRecord co = d.company_data.value_or(app::equities::CompanyRecord{});
        const std::string name = co.name.value_or(""), sector = co.sector.value_or(""),
                          industry = co.industry.value_or("");
        auto row = [](std::string_view label, std::string value, std::string_view cls = "") {
            return el("div", {{"class", "stock-row"}}, el("span", {{"class", "muted"}}, label),
                      el("span", {{"class", "mono " + std::string(cls)}}, value));
        };
        auto num2 = [](const std::optional<double>& v) { return v ? fixed(*v, 2) : std::string("N/A"); };
        auto dollars = [](const std::optional<double>& v) { return v ? money2(*v) : std::string("N/A"); };
        // The company's market cap is used unless it is missing or zero, in which case the quote's
        // cap is used.
        const std::optional<double> cap = co.market_cap && *co.market_cap != 0
                                              ? co.market_cap
                                              : (d.stock_price ? d.stock_price->market_cap : std::nullopt);
        // Demo data is never called live: its marker stands in for "Live".
        Html status = !d.stock_price ? Html()
                      : d.stock_price->is_live
                          ? (c.demo ? Html() : el("span", {{"class", "badge badge--green"}}, "Live"))
                          : el("span", {{"class", "badge badge--neutral"}}, "Previous Close");
        // The status badge shows "Live" for a live quote outside demo, nothing for a live demo
        // quote, and "Previous Close" otherwise. A zero or missing dividend reads "N/A", and
        // volume is shown in millions, e.g. 12,345,678 gives "12.3M".
        body = el(
            "div", {}, status, demo_marker(c),
            el("h4", {{"data-testid", "company-name"}}, name.empty() ? d.symbol + " Inc." : name),
            el("div", {{"class", "stock-chips"}}, chip(sector.empty() ? "Technology" : sector, Tone::primary),
               chip(industry.empty() ? "Software" : industry, Tone::muted)),
            row("Market Cap", market_cap_text(cap)), row("P/E Ratio", num2(co.pe_ratio)), row("Beta", num2(co.beta)),
            row("Dividend", co.dividend_yield && *co.dividend_yield != 0 ? fixed(*co.dividend_yield, 2) + "%" : "N/A"),
            row("52W High", dollars(co.fifty_two_week_high), "tone--green"),
            row("52W Low", dollars(co.fifty_two_week_low), "tone--red"),
            row("Volume", d.stock_price ? fixed(d.stock_price->volume / 1e6, 1) + "M" : "N/A"));
    }
    // The body is emitted only when open. The toggle posts {"card":"company-info"}, and the arrow
    // follows the same flag.
    return el("section",
              {{"class", "card stock-card stock-info-card"},
               {"data-testid", "company-info"},
               {"data-open", open ? "true" : "false"}},
              el("button",
                 {{"type", "button"},
                  {"class", "stock-info-card__toggle"},
                  {"aria-expanded", open ? "true" : "false"},
                  {"hx-post", action(stock_actions::toggle_card)},
                  {"hx-vals", R"({"card":"company-info"})"},
                  {"hx-swap", "none"}},
                 el("span", {{"class", "card__title"}}, "Company Info"),
                 el("span", {{"aria-hidden", "true"}}, open ? "▾" : "▸")),
              open ? el("div", {{"class", "card__body"}}, body) : Html());
}

std::string news_age(std::chrono::minutes age) {
    // Negative ages clamp to 0 and division truncates: 45 gives "45m ago", 90 gives "1h ago", and
    // 1500 gives "1d ago".
    const auto m = std::max<std::int64_t>(0, age.count());
    if (m < 60) return std::to_string(m) + "m ago";
    if (m / 60 < 24) return std::to_string(m / 60) + "h ago";
    return std::to_string(m / 60 / 24) + "d ago";
}

Html render_news_ticker(std::span<const NewsItem> items, bool loading, std::string_view symbol, std::size_t shown,
                        std::chrono::sys_seconds now, const ActionUrl& action) {
    // At most the first four items rotate. With none, loading gives a skeleton line and otherwise
    // nothing at all.
    const std::size_t n = std::min<std::size_t>(4, items.size());
    if (n == 0 && loading)
        return el("div", {{"class", "skeleton skeleton--text"}, {"data-testid", "news-ticker-loading"}});
    if (n == 0) return {};
    // shown wraps by modulo, so shown = 6 with four items shows item 2.
    const NewsItem& item = items[shown % n];
    // Sentiment above 0.1 is Bullish and below -0.1 is Bearish. Anything between, such as 0.05, or
    // a missing value is Neutral.
    const std::string_view label = !item.sentiment          ? "Neutral"
                                   : *item.sentiment > 0.1  ? "Bullish"
                                   : *item.sentiment < -0.1 ? "Bearish"
                                                            : "Neutral";
    const Tone tone = label == "Bullish" ? Tone::green : label == "Bearish" ? Tone::red : Tone::muted;
    std::string age;
    // When published_at does not parse, the age text stays empty but the title and data-time still
    // carry the raw string.
    if (const auto at = base::parse_iso8601(item.published_at))
        age = news_age(std::chrono::duration_cast<std::chrono::minutes>(now - *at));
    const auto url = app::Url::checked(item.url);  // http(s) only; anything else is shown as text
    const bool outside = url && (item.url.starts_with("http://") || item.url.starts_with("https://"));
    Html headline =
        outside ? el("a",
                     {{"href", *url},
                      {"target", "_blank"},
                      {"rel", "noopener noreferrer"},
                      {"title", item.title + "\n" + item.summary + "\n" + item.source + " · " + std::string(label)}},
                     item.title)
                : el("span", {}, item.title);
    std::vector<Html> dots;
    // One dot per rotating item, each posting its index; the dot for shown % n is marked on.
    for (std::size_t i = 0; i < n; ++i)
        dots.push_back(el("button", {{"type", "button"},
                                     {"class", i == shown % n ? "stock-dot stock-dot--on" : "stock-dot"},
                                     {"aria-label", "News " + std::to_string(i + 1)},
                                     {"hx-post", action(stock_actions::news_show)},
                                     {"hx-vals", json::serialize(json::object{{"index", i}})},
                                     {"hx-swap", "none"}}));
    // stocks.js: hovering the headline holds the rotation, a swipe steps through the items.
    return el(
        "div",
        {{"class", "stock-news"},
         {"data-testid", "news-ticker"},
         {"data-swipe-next-url", action(stock_actions::news_next)},
         {"data-swipe-prev-url", action(stock_actions::news_prev)}},
        el("span", {{"class", "badge badge--red"}}, "Breaking"),
        el("button",
           {{"type", "button"},
            {"class", "btn btn--ghost btn--sm"},
            {"aria-label", "Previous"},
            {"hx-post", action(stock_actions::news_prev)},
            {"hx-swap", "none"}},
           "‹"),
        el("span", {{"class", tone_class("stock-news__sentiment", tone)}, {"title", std::string(label) + " Sentiment"}},
           label == "Bullish"   ? "▲"
           : label == "Bearish" ? "▼"
                                : "●"),
        el("span", {{"class", "stock-news__headline"}, {"data-hover-url", action(stock_actions::news_hover)}},
           headline),
        // The page script puts the reader's local date and time into the tooltip.
        el("span",
           {{"class", "muted"},
            {"data-testid", "news-age"},
            {"title", "Published: " + item.published_at},
            {"data-local-title", "Published: "},
            {"data-time", item.published_at}},
           age),
        outside
            ? el("a",
                 {{"href", *url}, {"target", "_blank"}, {"rel", "noopener noreferrer"}, {"aria-label", "Open article"}},
                 "↗")
            : Html(),
        el("button",
           {{"type", "button"},
            {"class", "btn btn--ghost btn--sm"},
            {"aria-label", "Next"},
            {"hx-post", action(stock_actions::news_next)},
            {"hx-swap", "none"}},
           "›"),
        el("span", {{"class", "stock-dots"}}, app::join(dots)),
        el("span", {{"class", "badge badge--outline mono"}}, symbol),
        item.demo ? el("span",
                       {{"class", "badge badge--amber stock-demo"},
                        {"data-testid", "demo-marker"},
                        {"title", "Simulated headlines"}},
                       "Demo data")
                  : Html());
}

Html vendor_chart_frame(const VendorChart& vendor, const std::string& symbol, std::string_view title_symbol) {
    // The embedded chart is configured for daily bars in UTC with the dark theme and symbol
    // changes allowed.
    json::object cfg{{"autosize", true},
                     {"symbol", symbol},
                     {"interval", "D"},
                     {"timezone", "Etc/UTC"},
                     {"theme", "dark"},
                     {"style", "1"},
                     {"locale", "en"},
                     {"enable_publishing", false},
                     {"allow_symbol_change", true},
                     {"calendar", false},
                     {"support_host", vendor.support_host}};
    // The whole config is serialized to JSON and URL-encoded into the fragment after '#'.
    const std::string src = vendor.page + "?locale=en#" + net::url_encode(json::serialize(cfg));
    // The frame is keyed by the provider symbol, so a new symbol rebuilds it.
    const auto url = app::Url::checked(src);
    // A source URL that fails the check yields empty Html, which render_chart_card treats as "no
    // frame" and replaces with the local chart.
    if (!url) return {};
    return el("iframe", {{"src", *url},
                         {"title", std::string(title_symbol) + " TradingView chart"},
                         {"loading", "lazy"},
                         {"referrerpolicy", "no-referrer-when-downgrade"},
                         {"allowfullscreen", true},
                         {"id", "vendor-chart-" + symbol},
                         {"data-testid", "vendor-chart"},
                         {"style", "width: 100%; height: 500px; border: 0"}});
}

Html candle_chart(std::span<const analytics::Candle> cs, std::optional<double> live_price, std::string_view name) {
    // No candles give empty Html; callers decide whether to show a skeleton or a message.
    if (cs.empty()) return {};
    // The volume bars of rising and of falling days are two series of one colour each, every bar
    // at its own day ([index, volume]) and the two drawn over each other, so the library draws
    // each series as a single shape rather than a styled object per bar, and the tooltip still
    // lists one "Volume" per day.
    json::array labels, ohlc, rising, falling;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        // Each candle is copied, so the live-price adjustment never changes the caller's data.
        analytics::Candle k = cs[i];
        const bool last = i + 1 == cs.size();
        // The live price is the last bar's close.
        if (last && live_price && *live_price > 0 && std::isfinite(*live_price)) {
            // A live price of 0 or below or non-finite is ignored. Example: high 101, low 99, live
            // 103 gives close 103 and high 103, with low unchanged.
            k.close_price = *live_price;
            k.high_price = std::max(k.high_price, k.close_price);
            k.low_price = std::min(k.low_price, k.close_price);
        }
        labels.emplace_back(date_label(k.date, false));
        // Each candlestick entry is ordered open, close, low, high.
        ohlc.push_back(json::array{charts::figure(k.open_price), charts::figure(k.close_price),
                                   charts::figure(k.low_price), charts::figure(k.high_price)});
        (k.close_price >= k.open_price ? rising : falling).push_back(json::array{i, charts::figure(k.volume)});
    }
    // Axis index 1 places the bars in the lower grid. barGap -100% lays the rising and falling
    // series on the same slots, and a large threshold of 1 applies large mode to any series with
    // data.
    auto volume_series = [](json::array data, std::string_view colour) {
        return json::object{{"type", "bar"},           {"name", "Volume"},
                            {"xAxisIndex", 1},         {"yAxisIndex", 1},
                            {"barGap", "-100%"},       {"large", true},
                            {"largeThreshold", 1},     {"itemStyle", {{"color", colour}}},
                            {"data", std::move(data)}, {"tooltip", {{"valueFormatter", charts::volume_format}}}};
    };
    // There are two grids: prices in the top 62% and volume from 78% down, 14% tall. The linked
    // axis pointer moves across both category axes, which share the same labels.
    json::object option{
        {"animation", false},
        {"tooltip",
         {{"trigger", "axis"}, {"axisPointer", {{"type", "cross"}}}, {"valueFormatter", charts::usd2_format}}},
        {"axisPointer", {{"link", json::array{{{"xAxisIndex", "all"}}}}}},
        {"grid", json::array{{{"left", 56}, {"right", 16}, {"top", 16}, {"height", "62%"}},
                             {{"left", 56}, {"right", 16}, {"top", "78%"}, {"height", "14%"}}}},
        {"xAxis",
         json::array{{{"type", "category"}, {"data", labels}, {"boundaryGap", true}},
                     {{"type", "category"}, {"gridIndex", 1}, {"data", labels}, {"axisLabel", {{"show", false}}}}}},
        {"yAxis",
         json::array{{{"type", "value"}, {"scale", true}, {"axisLabel", {{"formatter", charts::usd2_format}}}},
                     {{"type", "value"}, {"gridIndex", 1}, {"splitNumber", 2}, {"axisLabel", {{"show", false}}}}}},
        {"series", json::array{{{"type", "candlestick"}, {"name", name}, {"data", ohlc}},
                               volume_series(std::move(rising), "hsla(142, 76%, 45%, 0.5)"),
                               volume_series(std::move(falling), "hsla(0, 70%, 60%, 0.5)")}},
    };
    return charts::chart_element("chart-candles", 500, option);
}

Html render_chart_card(const FinancialSnapshot& d, const CardContext& c, const VendorChart* vendor) {
    Html body;
    // The vendor frame is used only when a vendor is configured and the data is not demo. The
    // provider symbol is built from the symbol and the company's exchange, or an empty exchange.
    if (vendor && !c.demo)
        body = vendor_chart_frame(
            *vendor, provider_symbol(d.symbol, d.company_data ? d.company_data->exchange.value_or("") : ""), d.symbol);
    // Body is still empty with no vendor, in demo, or when the frame's URL was rejected. The local
    // chart is then used, with a skeleton while loading and a message once loaded without candles.
    if (body.empty()) {
        const auto cs = d.historical_data.candles();
        std::optional<double> live;
        if (d.stock_price) live = d.stock_price->price;
        // Still loading: a skeleton; loaded without any candles (an unknown ticker): say so.
        body = !cs.empty() ? candle_chart(cs, live, d.symbol)
               : d.loading ? el("div", {{"class", "skeleton skeleton--chart"}})
                           : el("p", {{"class", "muted stock-empty"}, {"data-testid", "chart-empty"}},
                                "No price history for " + d.symbol + ".");
    }
    // The card's badges hold only the demo marker, with no status badge.
    return el("section", {{"class", "card stock-card"}, {"data-testid", "chart-card"}},
              el("div", {{"class", "card__header stock-card__header"}},
                 el("h3", {{"class", "card__title"}}, d.symbol + " - Advanced Chart"),
                 el("div", {{"class", "stock-card__badges"}}, demo_marker(c))),
              el("div", {{"class", "card__body"}}, body));
}

}  // namespace zv::pages::equities
