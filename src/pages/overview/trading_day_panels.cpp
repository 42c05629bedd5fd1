/*
 * Turns the two trading-day models into HTML: render_pre_market draws the market structure card
 * and render_lessons draws the yesterday-to-today card. Each one returns a busy skeleton while its
 * model is loading. Every figure comes from the analytics::overview helpers (context line, level
 * positions, opening gap, regime, setups, driver check, adjustment), and the code here only maps
 * their enums and results to tones, icons, badges and test ids. In the small mapping helpers, the
 * last enumerator breaks out of its switch and shares the default return with any unlisted value.
 * Nothing is fetched or stored: each call builds markup only from the model it is given.
 */
#include "pages/overview/trading_day_panels.hpp"

#include "app/frame/layout.hpp"
#include "base/format.hpp"

#include <cmath>

namespace zv::pages::overview {

using app::el;
using app::Html;
using app::Url;
namespace ao = analytics::overview;

namespace {

// Wraps an icon in a span hidden from screen readers. With no tone the class is plain home-icon;
// otherwise a tone class is appended, so tone "red" gives "home-icon tone--red".
Html icon(std::string_view name, std::string_view tone = {}) {
    return el("span",
              {{"class", tone.empty() ? std::string("home-icon") : "home-icon tone--" + std::string(tone)},
               {"aria-hidden", "true"}},
              app::render_icon(name));
}

// Money text with two decimals, used for the level values, current price, prior close and gap size
// in the pre-market card.
std::string price(double v) { return format::money(v, {.decimals = 2}); }

// Bullish is green and bearish is red. Neutral, and any value the switch does not list, falls
// through to "muted".
std::string_view tone_of(ao::Tone t) {
    switch (t) {
        case ao::Tone::bullish:
            return "green";
        case ao::Tone::bearish:
            return "red";
        case ao::Tone::neutral:
            break;
    }
    return "muted";
}

// The icon follows the same split as tone_of, so the context line's colour and arrow always agree:
// up, down, or a flat "minus" for neutral.
std::string_view icon_of(ao::Tone t) {
    switch (t) {
        case ao::Tone::bullish:
            return "trending-up";
        case ao::Tone::bearish:
            return "trending-down";
        case ao::Tone::neutral:
            break;
    }
    return "minus";
}

// "near" shares the "minus" icon that level_tile also uses when there is no position at all.
std::string_view position_icon(ao::Position p) {
    switch (p) {
        case ao::Position::above:
            return "trending-up";
        case ao::Position::below:
            return "trending-down";
        case ao::Position::near:
            break;
    }
    return "minus";
}

// Where the structure comes from. "Live" only for a live answer none of whose levels were made up.
Html source_badges(const PreMarketModel& m, const ao::MarketStructure& s) {
    // At most one source badge is chosen, checked in the order sample, demo, live. A sample
    // structure therefore shows "Sample" even when the model is demo, and a live structure with
    // any derived level gets no source badge.
    std::vector<Html> out;
    if (s.sample)
        out.push_back(el("span",
                         {{"class", "badge badge--neutral"},
                          {"data-testid", "pre-market-source"},
                          {"title", "No market data has loaded yet: fixed sample figures"}},
                         "Sample"));
    else if (m.demo)
        out.push_back(el("span",
                         {{"class", "badge badge--amber"},
                          {"data-testid", "pre-market-source"},
                          {"title", "Simulated prices of the demo market"}},
                         "Demo data"));
    else if (s.is_live && !s.any_derived())
        out.push_back(el("span",
                         {{"class", "badge badge--green"},
                          {"data-testid", "pre-market-source"},
                          {"title", "Real-time data from live market feed"}},
                         "Live"));
    // This is checked apart from the source badge, so a structure that is a non-live sample shows
    // both "Sample" and "Delayed".
    if (!s.is_live)
        out.push_back(el("span", {{"class", "badge badge--amber"}, {"data-testid", "pre-market-delayed"}}, "Delayed"));
    // This is also independent of the others, so a live structure with an estimated level shows
    // "Derived levels" in place of "Live".
    if (s.any_derived())
        out.push_back(el("span",
                         {{"class", "badge badge--outline"},
                          {"data-testid", "pre-market-derived"},
                          {"title", "Levels the feed did not give are estimated from the price"}},
                         "Derived levels"));
    return app::join(out);
}

// One tile per level, showing: its position against the current price, the value (an em dash when
// the level is zero or below), the label, and an amber "derived" note when the feed did not supply
// it. The title joins the label and the distance text on two lines.
Html level_tile(const ao::MarketStructure& s, ao::Level l) {
    const double level = s.level(l);
    // position_against yields an optional. When it is empty, the tile is muted and shows a minus
    // icon with an em dash instead of a position name.
    const auto pos = ao::position_against(s.current_price, level);
    // The colour depends on both the level and the position, through position_tone, not on the
    // position alone.
    const std::string tone = pos ? std::string(ao::position_tone(l, *pos)) : "muted";
    const std::string label(ao::level_label(l));
    const bool derived = s.is_derived(l);
    return el(
        "div",
        {{"class", "home-level"},
         {"title", label + "\n" + ao::distance_text(s.current_price, level)},
         {"data-testid", "pre-market-level"},
         {"data-level", label}},
        el("div", {{"class", "row small tone--" + tone}, {"data-testid", "level-position"}},
           icon(pos ? position_icon(*pos) : "minus"), pos ? std::string(ao::position_name(*pos)) : "—"),
        el("div", {{"class", "mono home-level__value"}}, level > 0 ? price(level) : std::string(format::em_dash)),
        el("div", {{"class", "muted small"}}, label),
        derived ? el("div", {{"class", "small tone--amber"}, {"data-testid", "level-derived"}}, "derived") : Html());
}

// The regime is matched by its display name as text. Any name other than Trend, Range or Volatile,
// including an empty one, gets amber.
std::string_view regime_tone(std::string_view name) {
    if (name == "Trend") return "blue";
    if (name == "Range") return "purple";
    if (name == "Volatile") return "orange";
    return "amber";
}

// Persisting drivers are green and changed ones are amber. Shifted, and any unlisted status, is
// red.
std::string_view driver_tone(ao::DriverStatus s) {
    switch (s) {
        case ao::DriverStatus::persists:
            return "green";
        case ao::DriverStatus::changed:
            return "amber";
        case ao::DriverStatus::shifted:
            break;
    }
    return "red";
}

// A tip, like any unlisted kind, is blue.
std::string_view insight_tone(ao::InsightKind k) {
    switch (k) {
        case ao::InsightKind::success:
            return "green";
        case ao::InsightKind::warning:
            return "amber";
        case ao::InsightKind::tip:
            break;
    }
    return "blue";
}

// The sign is always written, with two decimals and an "R" suffix appended to the formatted
// number.
std::string signed_r(double r) { return format::number(r, {.decimals = 2, .sign = format::Sign::always}) + "R"; }

// Each card links to the journal with the trade's id as the tradeId query value. Lines with
// nothing to show are dropped instead of being left blank: empty right or wrong notes, an empty
// grade, and a missing future note. A missing R multiple shows an em dash, and an empty strategy
// tag reads "no tag".
Html trade_card(const ao::TradeLesson& t) {
    // If a trade has both win and loss set, the win tint takes precedence. If it has neither, no
    // tint class is added.
    const std::string tint = t.win ? "home-trade--win" : (t.loss ? "home-trade--loss" : "");
    return el(
        "a",
        {{"class", "home-trade " + tint},
         {"href", Url::path("/journal", {{"tradeId", t.id}})},
         {"data-testid", "lesson-trade"}},
        el("div", {{"class", "row row--between"}},
           el("span", {}, el("strong", {{"class", "mono"}}, t.ticker),
              el("span", {{"class", "muted small"}},
                 " " + t.direction + " • " + (t.strategy_tag.empty() ? std::string("no tag") : t.strategy_tag))),
           el("span", {{"class", "row"}},
              el("span", {{"class", "mono"}}, t.r_multiple ? signed_r(*t.r_multiple) : std::string(format::em_dash)),
              t.grade.empty() ? Html() : el("span", {{"class", "badge badge--outline"}}, t.grade))),
        t.what_went_right.empty() ? Html()
                                  : el("div", {{"class", "truncate small tone--green"}}, "✓ " + t.what_went_right),
        t.what_went_wrong.empty() ? Html()
                                  : el("div", {{"class", "truncate small tone--red"}}, "✗ " + t.what_went_wrong),
        el("div",
           {{"class", "home-insight home-insight--" + std::string(insight_tone(t.insight_kind))},
            {"data-testid", "lesson-insight"}},
           std::string(t.insight)),
        t.future_note ? el("div", {{"class", "small"}}, el("span", {{"class", "muted"}}, "Look for: "),
                           std::string(*t.future_note))
                      : Html());
}

}  // namespace

// Builds the structure card in four parts: the context line, the level tiles, the optional gap
// box, and a footer with the price and the change from the prior close.
Html render_pre_market(const PreMarketModel& m) {
    // Until a structure exists, the card is a busy placeholder of five skeleton tiles and one text
    // line, even when loading is false.
    if (m.loading || !m.structure)
        return el("section", {{"class", "card"}, {"data-testid", "pre-market"}, {"aria-busy", "true"}},
                  el("div", {{"class", "card__body stack"}},
                     el("div", {{"class", "home-levels"}}, el("div", {{"class", "skeleton home-skeleton-tile"}}),
                        el("div", {{"class", "skeleton home-skeleton-tile"}}),
                        el("div", {{"class", "skeleton home-skeleton-tile"}}),
                        el("div", {{"class", "skeleton home-skeleton-tile"}}),
                        el("div", {{"class", "skeleton home-skeleton-tile"}})),
                     el("div", {{"class", "skeleton skeleton--text"}})));
    const ao::MarketStructure& s = *m.structure;
    const auto line = ao::context_line(s);
    std::vector<Html> tiles;
    // Tiles are built in the order of level_tiles, one for each entry.
    for (auto l : ao::level_tiles) tiles.push_back(level_tile(s, l));
    Html gap_box;
    // opening_gap returns an optional. With no gap, gap_box stays an empty Html and adds nothing
    // to the card body.
    if (const auto gap = ao::opening_gap(s.current_price, s.prior_close)) {
        const std::string fill(ao::fill_probability_name(gap->fill));
        // High fill probability is green and low is red. Any other value, such as a medium one, is
        // amber.
        const std::string fill_tone = gap->fill == ao::FillProbability::high  ? "green"
                                      : gap->fill == ao::FillProbability::low ? "red"
                                                                              : "amber";
        // Size and percent are shown as absolute values, and direction comes only from up. For
        // example, change -1.20 with percent -0.25 renders "Gap Down", price(1.20) and "(0.25%)".
        gap_box = el(
            "div", {{"class", "home-gap row row--between"}, {"data-testid", "pre-market-gap"}},
            el("span", {{"class", "row"}}, icon(gap->up ? "trending-up" : "trending-down", gap->up ? "green" : "red"),
               el("strong", {}, std::string("Gap ") + (gap->up ? "Up" : "Down")),
               el("span", {{"class", "mono"}},
                  price(std::abs(gap->change)) + " (" + format::number(std::abs(gap->percent), {.decimals = 2}) +
                      "%)")),
            el("span", {{"class", "row"}}, el("span", {{"class", "muted small"}}, "Fill Probability"),
               el("span", {{"class", "badge badge--" + fill_tone}, {"data-testid", "gap-fill"}}, fill)));
    }
    // Without a positive prior close the change is taken as 0, which colours the change text
    // green. The prior-close label shows an em dash in that case.
    const double change = s.prior_close > 0 ? s.current_price - s.prior_close : 0;
    return el("section", {{"class", "card"}, {"data-testid", "pre-market"}},
              el("div", {{"class", "card__header row row--between"}},
                 el("div", {{"class", "row row--wrap"}}, el("h2", {{"class", "card__title"}}, "Pre-Market Structure"),
                    el("span", {{"class", "badge badge--outline mono"}}, s.symbol), source_badges(m, s)),
                 el("span", {{"class", "muted small"}}, "Updated " + s.last_update)),
              el("div", {{"class", "card__body stack"}},
                 el("div",
                    {{"class", "home-context home-context--" + std::string(tone_of(line.tone))},
                     {"data-testid", "pre-market-context"}},
                    icon(icon_of(line.tone), tone_of(line.tone)), el("span", {}, std::string(line.text))),
                 el("div", {{"class", "home-levels"}}, app::join(tiles)), gap_box,
                 el("div", {{"class", "row row--between"}},
                    el("span", {}, el("span", {{"class", "muted"}}, "Current Price "),
                       el("strong", {{"class", "mono"}, {"data-testid", "pre-market-price"}}, price(s.current_price))),
                    el("span", {{"class", "small"}},
                       el("span", {{"class", "muted"}},
                          "Prior Close: " + (s.prior_close > 0 ? price(s.prior_close) : std::string(format::em_dash))),
                       el("span",
                          {{"class", "mono tone--" + std::string(change >= 0 ? "green" : "red")},
                           {"data-testid", "pre-market-change"}},
                          " (" + ao::change_from_close_text(s.current_price, s.prior_close) + ")")))));
}

// Builds the lessons card, collapsed or open. Every analytic below is recomputed from inputs and
// review on each call.
Html render_lessons(const LessonsModel& m) {
    // Only the loading flag selects the skeleton. Empty inputs or an empty review still pass
    // through the analytics calls below.
    if (m.loading)
        return el("section", {{"class", "card"}, {"data-testid", "lessons"}, {"aria-busy", "true"}},
                  el("div", {{"class", "card__body stack"}}, el("div", {{"class", "skeleton skeleton--title"}}),
                     el("div", {{"class", "skeleton skeleton--text"}})));
    // The regime, setups and driver check come from the market inputs. The overall status
    // summarises the drivers, and the adjustment combines that status with yesterday's win rate.
    const auto regime = ao::yesterday_regime(m.inputs);
    const auto setups = ao::setup_results(m.inputs);
    const auto drivers = ao::condition_check(m.inputs);
    const auto overall = ao::overall_status(drivers);
    const auto label = ao::overall_label(overall);
    const auto adjust = ao::adjustment(overall, m.review.win_rate);
    const auto& r = m.review;

    std::vector<Html> head_badges;
    // At most two setups are shown in the header, each cut to the first word of its text. The open
    // body lists every setup in full.
    for (std::size_t i = 0; i < setups.size() && i < 2; ++i)
        head_badges.push_back(
            el("span", {{"class", std::string("badge home-wide-only badge--") + (setups[i].worked ? "green" : "red")}},
               std::string(setups[i].worked ? "✓ " : "✗ ") + ao::first_word(setups[i].text)));
    // Only a demo figure source adds a badge. Any other source leaves this empty.
    Html source = m.source == app::FigureSource::demo
                      ? el("span",
                           {{"class", "badge badge--amber"},
                            {"data-testid", "lessons-source"},
                            {"title", "Yesterday's market is read from the demo market's series"}},
                           "Demo data")
                      : Html();
    // The toggle posts to toggle_url with hx-swap none, so its response replaces nothing in the
    // page. aria-expanded and the arrow reflect m.open as it was when rendered.
    Html toggle =
        el("button",
           {{"type", "button"},
            {"class", "macro-fold"},
            {"hx-post", m.toggle_url},
            {"hx-swap", "none"},
            {"aria-expanded", m.open ? "true" : "false"},
            {"data-testid", "lessons-toggle"}},
           icon("book"),
           el("span", {{"class", "macro-fold__titles"}},
              el("h2", {{"class", "card__title"}}, "Yesterday's Lessons → Today's Adjustment"),
              el("span", {{"class", "muted small"}, {"data-testid", "lessons-status"}},
                 std::string(regime.name) + " regime • " + std::string(label.emoji) + " " + std::string(label.label))),
           el("span", {{"class", "macro-fold__right"}}, source, app::join(head_badges),
              el("span", {{"aria-hidden", "true"}}, m.open ? "▴" : "▾")));
    // When collapsed, the card holds only the toggle, and the summary, breakdown, condition check
    // and adjustment are never built.
    if (!m.open)
        return el("section", {{"class", "card"}, {"data-testid", "lessons"}},
                  el("div", {{"class", "card__body"}}, toggle));

    // Chips carry the full setup text, unlike the shortened header badges.
    std::vector<Html> chips;
    for (const auto& s : setups)
        chips.push_back(el(
            "span",
            {{"class", std::string("badge badge--") + (s.worked ? "green" : "red")}, {"data-testid", "lesson-setup"}},
            std::string(s.worked ? "✓ " : "✗ ") + std::string(s.text)));
    Html summary =
        el("div", {{"class", "macro-box"}, {"data-testid", "lessons-summary"}},
           el("div", {{"class", "brief-heading"}}, "Yesterday's Summary"),
           el("div", {{"class", "row"}},
              el("span",
                 {{"class", "badge tone--" + std::string(regime_tone(regime.name))}, {"data-testid", "lessons-regime"}},
                 std::string(regime.name)),
              el("span", {{"class", "muted small"}}, std::string(regime.description))),
           el("div", {{"class", "row row--wrap"}}, app::join(chips)));

    Html breakdown_body;
    // With no trades, a fixed market remark replaces the stats and trade cards.
    if (r.trades.empty()) {
        breakdown_body = el("div", {{"class", "stack"}},
                            el("p", {}, "Based on market behavior, traders who chased momentum underperformed."),
                            el("p", {{"class", "muted small"}, {"data-testid", "lessons-no-trades"}},
                               "No personal trades logged yesterday"));
    } else {
        // A missing win rate or average R is shown as 0. Green needs wr >= 50 and avg >= 1, so a
        // rate of 50 is green, and an average of 0.99 or a missing value is red.
        const double wr = r.win_rate.value_or(0), avg = r.average_r.value_or(0);
        std::vector<Html> cards;
        for (const auto& t : r.trades) cards.push_back(trade_card(t));
        // Only the first key lesson and the first repeated mistake are shown, each omitted when
        // its list is empty.
        breakdown_body = el(
            "div", {{"class", "stack"}},
            el("div", {{"class", "grid grid--3"}},
               el("div", {},
                  el("div",
                     {{"class", "mono brief-count tone--" + std::string(wr >= 50 ? "green" : "red")},
                      {"data-testid", "lessons-win-rate"}},
                     format::number(wr, {.decimals = 0}) + "%"),
                  el("div", {{"class", "muted small"}}, "Win Rate")),
               el("div", {},
                  el("div",
                     {{"class", "mono brief-count tone--" + std::string(avg >= 1 ? "green" : "red")},
                      {"data-testid", "lessons-avg-r"}},
                     format::number(avg, {.decimals = 2}) + "R"),
                  el("div", {{"class", "muted small"}}, "Avg R")),
               el("div", {},
                  el("div", {{"class", "mono brief-count"}, {"data-testid", "lessons-record"}},
                     std::to_string(r.wins) + "W / " + std::to_string(r.losses) + "L"),
                  el("div", {{"class", "muted small"}}, "Record"))),
            app::join(cards),
            r.key_lessons.empty() ? Html()
                                  : el("div", {{"class", "small"}, {"data-testid", "lessons-worked"}},
                                       el("strong", {{"class", "tone--green"}}, "What Worked "), r.key_lessons.front()),
            r.repeated_mistakes.empty()
                ? Html()
                : el("div", {{"class", "small"}, {"data-testid", "lessons-watch"}},
                     el("strong", {{"class", "tone--red"}}, "Watch Out For "), r.repeated_mistakes.front()));
    }
    // The recurring-pattern badge depends only on top_mistake, so it can appear even when no
    // trades were logged.
    Html breakdown = el(
        "div", {{"class", "macro-box"}, {"data-testid", "lessons-breakdown"}},
        el("div", {{"class", "brief-heading"}}, "Trade Breakdown"), breakdown_body,
        r.top_mistake
            ? el("div", {{"class", "row small"}}, el("span", {{"class", "muted"}}, "Recurring pattern:"),
                 el("span", {{"class", "badge badge--amber"}, {"data-testid", "lessons-top-mistake"}}, *r.top_mistake))
            : Html());
    // Each driver row exposes its status name as data-status, and the dot's colour comes from
    // driver_tone.
    std::vector<Html> driver_rows;
    for (const auto& d : drivers)
        driver_rows.push_back(el("div",
                                 {{"class", "row"},
                                  {"data-testid", "lessons-driver"},
                                  {"data-status", std::string(ao::driver_status_name(d.status))}},
                                 el("span", {{"class", "home-dot home-dot--" + std::string(driver_tone(d.status))}}),
                                 el("strong", {{"class", "small"}}, std::string(d.name)),
                                 el("span", {{"class", "muted small"}}, d.description)));
    // The overall badge uses the same label emoji and text as the collapsed header, plus the
    // label's own tone.
    Html check =
        el("div", {{"class", "macro-box"}, {"data-testid", "lessons-conditions"}},
           el("div", {{"class", "row row--between"}}, el("span", {{"class", "brief-heading"}}, "Condition Check"),
              el("span", {{"class", "badge tone--" + std::string(label.tone)}, {"data-testid", "lessons-overall"}},
                 std::string(label.emoji) + " " + std::string(label.label))),
           el("div", {{"class", "grid grid--2"}}, app::join(driver_rows)));
    // The adjustment's tone sets both the box modifier class and the activity icon's colour.
    Html adjustment =
        el("div",
           {{"class", "home-adjust home-adjust--" + std::string(adjust.tone)}, {"data-testid", "lessons-adjustment"}},
           el("div", {{"class", "row"}}, icon("activity", adjust.tone), el("strong", {}, std::string(adjust.title))),
           el("p", {{"class", "small"}}, std::string(adjust.text)));
    // Both buttons lead to the journal root with no query.
    return el(
        "section", {{"class", "card"}, {"data-testid", "lessons"}},
        el("div", {{"class", "card__body stack"}}, toggle, summary, breakdown, check, adjustment,
           el("div", {{"class", "row"}},
              el("a", {{"class", "btn btn--outline btn--sm"}, {"href", Url::path("/journal")}}, "Review Trades"),
              el("a", {{"class", "btn btn--primary btn--sm"}, {"href", Url::path("/journal")}}, "Log Adjustment"))));
}

}  // namespace zv::pages::overview
