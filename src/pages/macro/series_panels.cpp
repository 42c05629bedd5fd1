/*
 * Turns each macro series model into a finished HTML card for the macro page: Global Liquidity
 * Pulse, Rates & Yield Curve Stress, Dollar Risk Barometer, Energy & Inflation Shock Monitor,
 * Credit Stress & Systemic Risk, Global Equity Risk Breadth, and Volatility Regime & Tail-Risk.
 * Each panel function follows the same path. While the model is still loading sample figures it
 * returns a loading card and stops. Otherwise it builds its badges through source_badges, lays out
 * tiles and bars, and hands chart options as JSON objects to charts::chart_element. It ends by
 * wrapping everything in card(), which marks sample panels. The liquidity and dollar rings are
 * rendered by their own functions and passed back in as ring_html, so a caller renders the ring
 * first and then the panel. The helpers in the anonymous namespace hold no state; their only
 * shared data is constants.
 */
#include "pages/macro/series_panels.hpp"

#include "app/frame/layout.hpp"
#include "app/ui/charts.hpp"
#include "base/format.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zv::pages::macro {

using app::el;
using app::Html;
namespace charts = app::charts;
namespace json = boost::json;
namespace am = analytics::macro;
using am::Tone;

namespace {

// --- Colours, badges, figures ---

constexpr const char* hex(Tone t) {
    // Each named tone maps to a fixed colour string. Tone::grey breaks out of the switch, and so
    // does any value outside the enum, so both end at the grey fallback below and the function
    // never returns null.
    switch (t) {
        case Tone::green:
            return "#22c55e";
        case Tone::blue:
            return "#3b82f6";
        case Tone::yellow:
            return "#eab308";
        case Tone::amber:
            return "#f59e0b";
        case Tone::orange:
            return "#f97316";
        case Tone::red:
            return "#ef4444";
        case Tone::violet:
            return "#8b5cf6";
        case Tone::grey:
            break;
    }
    // Fallback colour, shared by Tone::grey and by any tone the switch does not list.
    return "#9ca3af";
}
// These colours have no Tone of their own. Teal draws the liquidity impulse line and its legend
// chip; purple and pink draw the VIX and VVIX lines and their chips.
constexpr const char* teal = "hsl(173, 70%, 45%)";
constexpr const char* purple = "#a855f7";
constexpr const char* pink = "#ec4899";

// Builds the tone's CSS class from its name, so text and icons take their colour from the
// stylesheet rather than from an inline style.
std::string tone_cls(Tone t) { return "ms-tone--" + std::string(am::tone_name(t)); }

// The badge's class carries the tone name, and `pulse` adds the animated badge--pulse class. The
// data-testid attribute is added only for a non-empty testid, so an empty one leaves no attribute
// behind at all.
Html badge(std::string_view label, Tone tone, std::string_view testid = {}, bool pulse = false) {
    app::Attrs attrs{{"class", "badge ms-badge ms-badge--" + std::string(am::tone_name(tone)) +
                                   (pulse ? " badge--pulse" : "")}};
    if (!testid.empty()) attrs.push_back({"data-testid", testid});
    return el("span", attrs, label);
}

// The marker of figures the panel made itself (a sample record or a generated series).
Html sample_marker(std::string_view label, std::string_view why) {
    // The sample marker is always grey and always carries the testid "sample-marker". Its `why`
    // text goes into the title attribute, so the reason appears on hover without taking up room in
    // the layout.
    return el("span", {{"class", "badge ms-badge ms-badge--grey"}, {"data-testid", "sample-marker"}, {"title", why}},
              label);
}

// A bare spinner with an aria-label, so screen readers announce the loading state even though the
// element has no visible text.
Html spinner() { return el("span", {{"class", "spinner"}, {"aria-label", "Loading"}}); }

// The badges every series panel carries: where its figures come from, and the cache mark.
// "Live" is said only of the vendors' figures, and only when the last fetch worked (and, for
// the panels that ask, when the figures were not served from the backend's cache).
enum class LiveWhenCached { yes, no };
// The Cached badge comes first, in `cached_tone`. The source badge follows. A live source gets
// `live_label` only when there is no error and the figures were either fresh or the caller allows
// Live on cached data. For example, with from_cache set and no error, the rates panel (default
// yes) shows "Cached" plus "FRED Live", while the energy panel (no) shows only "Cached". A live
// source that has an error shows no source badge at all.
Html source_badges(const SeriesStatus& s, std::string_view live_label, Tone cached_tone = Tone::grey,
                   LiveWhenCached cached = LiveWhenCached::yes) {
    Html out;
    if (s.from_cache) out += badge("Cached", cached_tone);
    switch (s.source) {
        case SeriesSource::live:
            if (!s.error && (!s.from_cache || cached == LiveWhenCached::yes))
                out += badge(live_label, Tone::green, "series-source");
            break;
        // The demo and sample badges do not depend on the error or cache state. They use the same
        // "series-source" testid as the live badge, so tests find exactly one source badge
        // whichever branch runs.
        case SeriesSource::demo:
            out += el("span",
                      {{"class", "badge ms-badge ms-badge--amber"},
                       {"data-testid", "series-source"},
                       {"title", "Simulated macro series of the demo market"}},
                      "Demo data");
            break;
        case SeriesSource::sample:
            out += el("span",
                      {{"class", "badge ms-badge ms-badge--grey"},
                       {"data-testid", "series-source"},
                       {"title", "No reading arrived: the panel's sample figures are shown, not market data"}},
                      "Sample data");
            break;
    }
    return out;
}

// Whether the panel is showing its own sample figures. This choice drives the loading placeholder,
// the sample styling of the card, and the suppression of alerts.
bool is_sample(const SeriesStatus& s) { return s.source == SeriesSource::sample; }

// A missing value renders as an em dash. Otherwise the value is formatted with a fixed number of
// decimals, and thousands grouping is off unless asked for (the BDI tile is the only caller here
// that asks).
std::string num(std::optional<double> v, int decimals, bool grouping = false) {
    if (!v) return std::string(format::em_dash);
    return format::number(*v, {.decimals = decimals, .grouping = grouping});
}

// "+" before a positive figure (or before zero too, with `plus_at_zero`).
std::string signed_num(std::optional<double> v, int decimals, bool plus_at_zero = false) {
    // A missing value is an em dash, the same as num. The sign rule is chosen from `plus_at_zero`:
    // always for callers that want "+0.00", except_zero for the rest.
    if (!v) return std::string(format::em_dash);
    return format::number(*v, {.decimals = decimals,
                               .grouping = false,
                               .sign = plus_at_zero ? format::Sign::always : format::Sign::except_zero});
}

// The value is checked before "%" is appended, so a missing figure renders as a bare em dash and
// not as a dash followed by a percent sign.
std::string pct(std::optional<double> v, int decimals) {
    return v ? num(v, decimals) + "%" : std::string(format::em_dash);
}
// The same guard as pct, so the signed form of a missing figure is also a bare dash.
std::string signed_pct(std::optional<double> v, int decimals, bool plus_at_zero = false) {
    return v ? signed_num(v, decimals, plus_at_zero) + "%" : std::string(format::em_dash);
}

// A score as shown at the end of its count-up: whole when it is whole, else one decimal.
std::string score_text(double v) { return format::number(v, {.decimals = 1, .min_decimals = 0, .grouping = false}); }

// The pictogram is marked aria-hidden because it is decorative; the title next to it carries the
// meaning.
Html icon(std::string_view name, Tone tone) {
    return el("span", {{"class", "macro-icon " + tone_cls(tone)}, {"aria-hidden", "true"}}, app::render_icon(name));
}

// The width is clamped to 0–100 and printed with one decimal. A value of 130 draws a full bar at
// "100.0%" and -5 draws "0.0%", while the number shown beside the bar keeps the unclamped value.
Html bar(double width, Tone tone, std::string_view testid = {}) {
    app::Attrs attrs{{"class", "ms-bar__fill"},
                     {"style", fmt::format("width: {:.1f}%; background: {}", std::clamp(width, 0.0, 100.0), hex(tone))}};
    if (!testid.empty()) attrs.push_back({"data-testid", testid});
    return el("div", {{"class", "ms-bar"}}, el("div", attrs));
}

// A tile is a muted title over a monospaced value, with an optional caption. When the caption is
// empty nothing extra is emitted.
Html tile(std::string_view title, Html value, Html caption = {}) {
    return el("div", {{"class", "ms-tile"}}, el("div", {{"class", "ms-tile__title muted"}}, title),
              el("div", {{"class", "ms-tile__value mono"}}, value), caption);
}

// A caption coloured by tone class. Callers often pass Tone::grey here even when the value above
// it is toned.
Html caption(std::string_view text, Tone tone) {
    return el("div", {{"class", "ms-tile__caption " + tone_cls(tone)}}, text);
}

// A section heading, with optional extra content such as legends, values or sample markers on the
// same row.
Html heading(std::string_view text, Html extra = {}) {
    return el("div", {{"class", "ms-heading"}}, el("h3", {{"class", "macro-group__title"}}, text), extra);
}

// The ms-panel--sample class is added only when `sample` is set, so the stylesheet can set sample
// panels apart. The header and the body each get their own wrapper div.
Html card(std::string_view testid, Html header, Html body, bool sample) {
    return el("section",
              {{"class", app::cls({{"card macro-card ms-panel", true}, {"ms-panel--sample", sample}})},
               {"data-testid", testid}},
              el("div", {{"class", "card__header ms-head"}}, header), el("div", {{"class", "card__body"}}, body));
}

// Puts the icon and title on the left and the badges on the right. The row wraps, so the badges
// drop below the title on narrow cards.
Html title_row(Html pictogram, std::string_view title, Html badges) {
    return el("div", {{"class", "row row--between row--wrap"}},
              el("div", {{"class", "row"}}, pictogram, el("h2", {{"class", "card__title"}}, title)),
              el("div", {{"class", "row row--wrap ms-badges"}}, badges));
}

// A loading card made of skeleton blocks under the panel's real title and a spinner. It keeps the
// panel's testid, so tests find the panel before its data arrives. Its sample flag is false, so a
// loading card never takes the sample styling.
Html placeholder(std::string_view testid, std::string_view title) {
    return card(testid, title_row({}, title, spinner()),
                el("div", {{"class", "macro-loading"}, {"aria-busy", "true"}},
                   el("div", {{"class", "skeleton skeleton--title"}}), el("div", {{"class", "skeleton skeleton--text"}}),
                   el("div", {{"class", "skeleton skeleton--chart macro-skeleton"}})),
                false);
}

// The alert's tone sets its class. An empty body leaves just the bold title, with no empty
// paragraph.
Html alert_box(std::string_view testid, Tone tone, std::string_view title, std::string_view body = {}) {
    return el("div", {{"class", "ms-alert ms-alert--" + std::string(am::tone_name(tone))}, {"data-testid", testid}},
              el("strong", {}, title), body.empty() ? Html() : el("p", {}, body));
}

// Zero counts as "up". The arrow is green when the direction matches `up_is_good`, and red
// otherwise. For example, a VIX change of +2.0 with up_is_good false renders as a red "↑ +2.0%",
// and an oil change of -1.5 renders as a red "↓ -1.5%". Because plus_at_zero defaults to true, a
// zero change shows a plus sign.
Html change_arrow(std::optional<double> v, bool up_is_good, int decimals, bool plus_at_zero = true) {
    if (!v) return el("span", {{"class", "muted"}}, format::em_dash);
    const bool up = *v >= 0;
    const Tone tone = up == up_is_good ? Tone::green : Tone::red;
    return el("span", {{"class", tone_cls(tone)}}, std::string(up ? "↑ " : "↓ ") + signed_pct(v, decimals, plus_at_zero));
}

// A ring's score, which the page counts up from 0 to its final text (data-count-up) when the
// score first shows or changes: 60 steps of 25 ms, each rounded as `rounding` says. It starts at 0, as the count does; a score of 0 or less has nothing to count.
Html count_up_score(double score, am::CountRounding rounding, std::string cls, std::string_view testid) {
    // Only a finite, positive score starts from "0" for the page's count-up to animate. Its final
    // text always sits in data-count-up. Any other score shows that final text right away, since
    // counting up from 0 to it would have nothing to show.
    const bool counts = std::isfinite(score) && score > 0;
    return el("span",
              {{"class", std::move(cls)},
               {"data-testid", testid},
               {"data-count-up", score_text(score)},
               {"data-count-round", rounding == am::CountRounding::down ? "down" : "nearest"}},
              counts ? std::string("0") : score_text(score));
}

// A ring of radius r with its stroke over `arc` of `circumference`, and `centre` inside.
Html ring(double r, double circumference, double arc, Tone tone, Html centre, std::string_view caption_text,
          std::string_view testid) {
    // The viewBox adds 10 units on each side of the diameter for the stroke. With r = 45 the box
    // is 110 × 110 and both circles are centred at 55.
    const double size = 2 * r + 20;
    // The first circle is the full track. In the second, the dash array "arc circumference" draws
    // `arc` units of stroke followed by a gap at least as long as the ring, so only the score's
    // share of the ring is stroked. data-arc repeats the length for the page's script.
    return el("div", {{"class", "ms-ring"}, {"data-testid", testid}},
              el("svg", {{"viewBox", fmt::format("0 0 {0:.0f} {0:.0f}", size)}, {"class", "ms-ring__svg"}, {"aria-hidden", "true"}},
                 el("circle", {{"cx", fmt::format("{:.0f}", size / 2)}, {"cy", fmt::format("{:.0f}", size / 2)},
                               {"r", fmt::format("{:.0f}", r)}, {"class", "ms-ring__track"}}),
                 el("circle", {{"cx", fmt::format("{:.0f}", size / 2)},
                               {"cy", fmt::format("{:.0f}", size / 2)},
                               {"r", fmt::format("{:.0f}", r)},
                               {"stroke", hex(tone)},
                               {"class", "ms-ring__arc"},
                               {"stroke-dasharray", fmt::format("{:.1f} {:.1f}", arc, circumference)},
                               {"data-arc", fmt::format("{:.1f}", arc)}})),
              el("div", {{"class", "ms-ring__centre"}}, centre),
              caption_text.empty() ? Html() : el("div", {{"class", "muted ms-ring__caption"}}, caption_text));
}

// --- Charts ---

json::array labels_of(const std::vector<ChartPoint>& points) {
    // The x-axis categories, taken in the points' own order.
    json::array out;
    for (const auto& p : points) out.emplace_back(p.label);
    return out;
}

// Takes the first series value, or the second when `second` is set. charts::figure does the
// per-point conversion, so missing points stay in place rather than shifting later points.
json::array values_of(const std::vector<ChartPoint>& points, bool second = false) {
    json::array out;
    for (const auto& p : points) out.push_back(charts::figure(second ? p.second : p.first));
    return out;
}

// Fills under a line series at the given opacity and returns the modified copy.
json::object area(json::object series, double opacity = 0.25) {
    series["areaStyle"] = json::object{{"opacity", opacity}};
    return series;
}

// One horizontal reference line at y, dashed, in the given colour.
json::object dashed_line(double y, const char* colour) {
    return json::object{{"yAxis", y}, {"lineStyle", json::object{{"color", colour}, {"type", "dashed"}}}};
}

// The mark lines are silent, with no end symbols and no labels, so they draw only a reference rule
// and never take hover or click events.
void mark_lines(json::object& series, json::array lines) {
    series["markLine"] = json::object{{"silent", true},
                                      {"symbol", "none"},
                                      {"label", json::object{{"show", false}}},
                                      {"data", std::move(lines)}};
}

// The axis is a value axis with scale true and no split lines. Its bounds are set only when given,
// so a nullopt leaves the bound to the chart. `label_template` such as "{value}%" formats the tick
// labels.
json::object value_axis(std::optional<double> min, std::optional<double> max, std::string_view label_template = {}) {
    json::object axis{{"type", "value"}, {"scale", true}, {"splitLine", json::object{{"show", false}}}};
    if (min) axis["min"] = *min;
    if (max) axis["max"] = *max;
    if (!label_template.empty()) axis["axisLabel"] = json::object{{"formatter", label_template}};
    return axis;
}

// Finds the smallest and largest values present, skipping missing points. When no value is present
// at all (an empty list or all gaps), lo is still infinity, so it returns {0, 1}. That gives
// callers who pad these bounds a finite axis.
std::pair<double, double> range_of(const std::vector<ChartPoint>& points, bool second = false) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& p : points) {
        const auto& v = second ? p.second : p.first;
        if (!v) continue;
        lo = std::min(lo, *v);
        hi = std::max(hi, *v);
    }
    if (!std::isfinite(lo)) return {0, 1};
    return {lo, hi};
}

// Returns a bare tone word for the ms-metric--* class. Only "positive" and "negative" map to green
// and red; any other impact, including an empty one, is amber.
const char* impact_tone(std::string_view impact) {
    if (impact == "positive") return "green";
    if (impact == "negative") return "red";
    return "amber";
}

// Maps the model's icon names onto this app's icon set. PiggyBank and Banknote share "dollar", and
// any unknown name falls back to "activity".
std::string_view metric_icon(std::string_view icon) {
    if (icon == "Landmark") return "building";
    if (icon == "Globe") return "globe";
    if (icon == "PiggyBank" || icon == "Banknote") return "dollar";
    return "activity";
}

// The hover text for one liquidity metric card, found by its `key`.
struct Explainer {
    std::string_view key, title, description, up, down;
};
// Looked up by card key in render_liquidity_panel. A card whose key is not listed gets no tooltip
// and is taken out of the tab order.
constexpr Explainer explainers[] = {
    {"fed_balance_sheet", "Fed Balance Sheet (WALCL)",
     "Total assets held by the Federal Reserve, including Treasuries and MBS. When the Fed buys assets (QE), it injects "
     "liquidity into the system. When it sells (QT), it drains liquidity.",
     "📈 Expansion = More liquidity → Risk-on", "📉 Contraction = Less liquidity → Risk-off"},
    {"rrp", "Reverse Repo (RRP) Usage",
     "Money parked overnight at the Fed by money market funds. High RRP means excess cash is sitting idle at the Fed "
     "instead of flowing into markets.",
     "📉 Declining RRP = Cash leaving Fed → More market liquidity",
     "📈 Rising RRP = Cash hoarded at Fed → Less market liquidity"},
    {"tga", "Treasury General Account (TGA)",
     "The US Treasury's checking account at the Fed. When Treasury spends down TGA, money flows into the economy. When "
     "it rebuilds TGA (via debt issuance), it drains liquidity.",
     "📉 TGA drawdown = Treasury spending → Liquidity injection", "📈 TGA buildup = Debt issuance → Liquidity drain"},
    {"m2", "M2 Money Supply",
     "Broad measure of money in circulation including cash, checking deposits, savings, and money market funds. Tracks "
     "overall monetary conditions in the economy.",
     "📈 M2 growth = More money circulating → Inflationary/Risk-on",
     "📉 M2 contraction = Less money → Deflationary/Risk-off"},
    {"m2_growth", "M2 Year-over-Year Growth",
     "Annual growth rate of M2 money supply. Negative growth is rare and historically associated with recessions and "
     "financial stress.",
     "📈 Positive growth = Expanding money supply", "📉 Negative growth = Monetary contraction (rare, bearish)"},
};

}  // namespace

// --- Global Liquidity Pulse ---

Html render_liquidity_ring(const LiquidityModel& m) {
    // The ring is 45 units in radius, with its arc and colour taken from the score. The count-up
    // rounds to the nearest step, unlike the dollar ring, which rounds down.
    const Tone tone = am::liquidity_score_tone(m.score);
    return ring(45, am::liquidity_ring_circumference, am::ring_arc(m.score, am::liquidity_ring_circumference), tone,
                count_up_score(m.score, am::CountRounding::nearest, "ms-ring__score " + tone_cls(tone), "liquidity-score"),
                "Liquidity Score", "liquidity-ring");
}

// Takes the ring already rendered by render_liquidity_ring. The panel itself never renders the
// ring.
Html render_liquidity_panel(const LiquidityModel& m, Html ring_html) {
    const bool sample = is_sample(m.status);
    // The skeleton appears only while sample figures are loading. A loading model that already
    // holds live or demo figures keeps its panel and just gains a spinner badge.
    if (m.status.loading && sample) return placeholder("macro-liquidity", "Global Liquidity Pulse");
    // The regime colours the title icon: "expansion" is green, "contraction" is red, and any other
    // regime string, including an empty one, is amber.
    const Tone regime_tone = m.regime == "expansion" ? Tone::green : m.regime == "contraction" ? Tone::red : Tone::amber;
    Html regime = m.regime == "expansion"     ? badge("↑ Expansion", Tone::green, "liquidity-regime")
                  : m.regime == "contraction" ? badge("↓ Contraction", Tone::red, "liquidity-regime")
                                              : badge("Neutral", Tone::amber, "liquidity-regime");
    // The badge order is fixed: spinner, then Cached, then the source, then the regime.
    Html badges = (m.status.loading ? spinner() : Html()) + source_badges(m.status, "FRED") + regime;
    // The "Updated" time is left out for samples and for an empty timestamp. The
    // data-local-time="date" attribute lets the page rewrite the raw timestamp as a local date.
    Html line = el("p", {{"class", "card__description"}}, "Net flow of liquidity entering or leaving global markets",
                   m.last_updated.empty() || sample
                       ? Html()
                       : el("span", {}, " • Updated ",
                            el("time", {{"datetime", m.last_updated}, {"data-local-time", "date"}}, m.last_updated)));
    // A fetch error is shown as a note and the panel goes on rendering whatever figures the model
    // holds.
    Html error = m.status.error ? el("p", {{"class", "ms-tone--amber ms-note"}}, "Using fallback data - " + *m.status.error)
                                : Html();

    // One metric card per model card, each holding the value, the signed change, and any explainer
    // tooltip.
    std::vector<Html> cards;
    for (const auto& c : m.cards) {
        Html hover;
        // Scans every explainer, and any later entry with the same key replaces an earlier one.
        // With no match, `hover` stays empty, which sets tabindex -1 and leaves out the
        // ms-has-explainer class.
        for (const auto& e : explainers) {
            if (e.key != c.key) continue;
            hover = el("div", {{"class", "ms-explainer"}, {"role", "tooltip"}}, el("strong", {}, e.title),
                       el("p", {}, e.description), el("p", {}, e.up), el("p", {}, e.down));
        }
        // The sample's changes are percentages; a reading's change is in the series' own unit.
        const std::string change =
            c.change ? std::string(*c.change >= 0 ? "↑ " : "↓ ") +
                           (m.sample_cards ? num(std::abs(*c.change), 1) + "%" : num(std::abs(*c.change), 3))
                     : std::string(format::em_dash);
        // The impact word picks the card's accent colour. Only cards with an explainer are
        // focusable (tabindex 0), so keyboard users can reach the tooltip.
        cards.push_back(el(
            "div",
            {{"class", std::string("ms-metric ms-metric--") + impact_tone(c.impact) + (hover.empty() ? "" : " ms-has-explainer")},
             {"data-key", c.key},
             {"tabindex", hover.empty() ? "-1" : "0"}},
            el("div", {{"class", "row"}}, icon(metric_icon(c.icon), Tone::grey), el("span", {}, c.label)),
            el("div", {{"class", "ms-metric__value mono"}}, signed_pct(c.value, 1)),
            el("div", {{"class", "mono " + tone_cls(c.change && *c.change < 0 ? Tone::red : Tone::green)}}, change),
            hover));
    }

    // The impulse points are passed straight to JSON, in order, as month labels and two series.
    json::array labels, liquidity, equities;
    for (const auto& p : m.impulse) {
        labels.emplace_back(p.month);
        liquidity.emplace_back(p.liquidity);
        equities.emplace_back(p.equities);
    }
    // The y axis is fixed at 0–100, so the dashed line at 50 always sits at mid height.
    json::object option = charts::category_chart(std::move(labels), {.grid = {.left = 32, .top = 12}, .legend = false});
    option["yAxis"] = value_axis(0, 100);
    // The liquidity series is filled more heavily (0.2) than the equities line (0.1), so it reads
    // as the main series.
    json::object liq = area(charts::line_series("Liquidity Impulse", std::move(liquidity), {.colour = teal}), 0.2);
    mark_lines(liq, json::array{dashed_line(50, "#9ca3af")});
    option["series"] = json::array{
        std::move(liq), area(charts::line_series("Equities (Lagged)", std::move(equities), {.colour = hex(Tone::green)}), 0.1)};

    // The impulse chart always carries the "Sample series" marker, because its series are drawn
    // for illustration whatever the source of the rest of the panel.
    Html body = el(
        "div", {{"class", "ms-body"}}, error,
        el("div", {{"class", "ms-split"}}, ring_html,
           el("div", {{"class", "ms-metrics"}},
              m.sample_cards ? el("div", {{"class", "ms-heading"}},
                                  sample_marker("Sample figures", "The reading has no metrics: sample cards are shown"))
                             : Html(),
              el("div", {{"class", "grid ms-metric-grid"}}, app::join(cards)))),
        el("div", {{"class", "macro-box"}},
           heading("Liquidity Impulse vs Equities (Lagged)",
                   el("span", {{"class", "row"}}, el("span", {{"class", "ms-legend"}, {"style", std::string("--c: ") + teal}}, "Liquidity"),
                      el("span", {{"class", "ms-legend"}, {"style", std::string("--c: ") + hex(Tone::green)}}, "Equities"),
                      sample_marker("Sample series", "Drawn for illustration; no impulse series is fetched"))),
           charts::chart_element("liquidity-impulse-chart", 160, option)),
        el("div", {{"class", "ms-insight"}}, el("strong", {}, "Liquidity Regime Insight"),
           el("p", {}, am::liquidity_insight(m.regime))));
    // The description line is appended after the title row inside the header, so it sits under the
    // badges.
    return card("macro-liquidity", title_row(icon("layers", regime_tone), "Global Liquidity Pulse", badges) + line, body,
                sample);
}

// --- Rates & Yield Curve Stress ---

Html render_rates_panel(const RatesModel& m) {
    // The rates panel has the same loading rule as the other panels: a skeleton only while sample
    // figures load.
    const bool sample = is_sample(m.status);
    if (m.status.loading && sample) return placeholder("macro-rates", "Rates & Yield Curve Stress");
    // The curve shape is classified only when a spread exists. Without one there is no shape badge
    // and no shape text, and the chart stays green.
    const std::optional<am::CurveShape> shape = m.spread ? std::optional(am::curve_shape(*m.spread)) : std::nullopt;
    Html badges = (m.status.loading ? spinner() : Html()) + source_badges(m.status, "FRED Live");
    // On an error, source_badges drops the "FRED Live" label, and this badge says the figures
    // shown are older ones.
    if (m.status.error) badges += badge("Using cached data", Tone::yellow, "rates-cached");
    // The sample record's warning is part of the sample, not news about the bond market.
    if (m.warning && !m.sample_metrics) badges += badge("Bond Market Warning", Tone::red, "bond-warning", true);
    // The shape badge takes its name and tone from am::curve_shape.
    if (shape) badges += badge(shape->name, shape->tone, "curve-shape");

    // A missing stress level counts as 0 for the bar and its colours, while the number shown (pct
    // of the optional) stays an em dash.
    const double stress = m.stress_level.value_or(0);
    // The three scale markers at 30%, 50% and 70% split the bar into the four words listed below
    // it.
    Html stress_box = el(
        "div", {{"class", "macro-box"}},
        heading("Rate Stress Level",
                el("span", {{"class", "row"}},
                   m.sample_metrics ? sample_marker("Sample figures", "No rates reading: the sample record is shown")
                                    : Html(),
                   el("span", {{"class", "mono ms-big " + tone_cls(stress >= 50 ? Tone::orange : Tone::green)},
                               {"data-testid", "rate-stress"}},
                      pct(m.stress_level, 0)))),
        el("div", {{"class", "ms-scale"}}, bar(stress, am::rate_stress_tone(stress), "rate-stress-bar"),
           el("span", {{"class", "ms-scale__marker"}, {"style", "left: 30%"}}),
           el("span", {{"class", "ms-scale__marker"}, {"style", "left: 50%"}}),
           el("span", {{"class", "ms-scale__marker"}, {"style", "left: 70%"}})),
        el("div", {{"class", "ms-words muted"}}, el("span", {}, "Low"), el("span", {}, "Moderate"),
           el("span", {}, "Elevated"), el("span", {}, "Extreme")));

    // The spread counts as inverted only when it is present and below zero.
    const bool inverted = m.spread && *m.spread < 0;
    // Missing readings are banded as 0. Each tile's number still shows an em dash for them,
    // because the tiles format the optional values.
    const am::Band real = am::real_yield_band(m.real_yield.value_or(0));
    const am::Band move = am::move_index_band(m.move_index.value_or(0));
    // The MOVE Index uses score_text (whole or one decimal), while the other tiles use fixed
    // decimals.
    Html tiles = el(
        "div", {{"class", "grid grid--4 ms-tiles"}},
        tile("2Y/10Y Spread",
             el("span", {{"class", tone_cls(inverted ? Tone::red : Tone::green)}, {"data-testid", "spread-2y10y"}},
                std::string(inverted ? "↓ " : "↑ ") + signed_pct(m.spread, 2)),
             caption(inverted ? "Inverted" : "Normal", inverted ? Tone::red : Tone::green)),
        tile("Real Yield (10Y)", el("span", {{"class", tone_cls(real.tone)}}, pct(m.real_yield, 2)),
             caption(real.caption, real.tone)),
        tile("Term Premium", el("span", {}, signed_pct(m.term_premium, 2)), caption("Duration Risk", Tone::grey)),
        tile("MOVE Index", el("span", {{"class", tone_cls(move.tone)}}, (m.move_index ? score_text(*m.move_index) : std::string(format::em_dash))),
             caption(move.caption, move.tone)));

    // The curve, by each point's own maturity label.
    const bool hot = shape && (shape->severity == am::CurveSeverity::critical || shape->severity == am::CurveSeverity::warning);
    // A critical shape draws the curve in red and a warning shape in orange. Anything else,
    // including no shape at all, draws it in green.
    const char* line_colour = shape && shape->severity == am::CurveSeverity::critical  ? hex(Tone::red)
                              : shape && shape->severity == am::CurveSeverity::warning ? hex(Tone::orange)
                                                                                       : hex(Tone::green);
    // The curve's x axis uses each point's own maturity label, and the y ticks are formatted as
    // percentages.
    json::object curve = charts::category_chart(labels_of(m.curve), {.grid = {.left = 44, .top = 12}, .legend = false});
    curve["yAxis"] = value_axis(std::nullopt, std::nullopt, "{value}%");
    json::object curve_series = charts::line_series("Yield", values_of(m.curve), {.colour = line_colour, .width = 2});
    // The fill is orange for both the warning and the critical shape. Only the line colour tells
    // the two apart.
    curve_series["areaStyle"] = json::object{{"opacity", 0.2}, {"color", hot ? hex(Tone::orange) : hex(Tone::green)}};
    curve["series"] = json::array{std::move(curve_series)};

    // The spread history gets a dashed line at 0, so the points below it are the inverted
    // stretches.
    json::object trend = charts::category_chart(labels_of(m.history), {.grid = {.left = 44, .top = 8}, .legend = false});
    trend["yAxis"] = value_axis(std::nullopt, std::nullopt, "{value}%");
    json::object trend_series = charts::line_series("2Y/10Y Spread", values_of(m.history), {.colour = hex(Tone::orange), .width = 2});
    mark_lines(trend_series, json::array{dashed_line(0, "#9ca3af")});
    trend["series"] = json::array{std::move(trend_series)};

    // At a stress level of 50 or more, both the title icon and the insight bell turn orange; below
    // 50 they are yellow.
    const Tone insight_tone = stress >= 50 ? Tone::orange : Tone::yellow;
    Html body = el(
        "div", {{"class", "ms-body"}}, stress_box, tiles,
        el("div", {{"class", "macro-box"}},
           heading("Yield Curve Shape",
                   el("span", {{"class", "row"}},
                      shape ? el("span", {{"class", tone_cls(shape->tone)}}, shape->name) : Html(),
                      m.sample_curve ? sample_marker("Sample curve", "The reading has no yield curve: a sample curve is drawn")
                                     : Html())),
           charts::chart_element("yield-curve-chart", 160, curve)),
        el("div", {{"class", "macro-box"}},
           heading("2Y/10Y Spread Trend",
                   m.sample_history ? sample_marker("Sample series", "The reading has no spread history: a sample is drawn")
                                    : Html()),
           charts::chart_element("spread-trend-chart", 96, trend)),
        el("div", {{"class", "ms-insight"}}, el("div", {{"class", "row"}}, icon("bell", insight_tone), el("strong", {}, "Trader Insight")),
           el("p", {}, am::rates_insight(m.real_yield.value_or(0), m.spread.value_or(0), m.move_index.value_or(0)))));
    // The card's sample styling follows the status source, not the per-part sample flags.
    return card("macro-rates", title_row(icon("chart", insight_tone), "Rates & Yield Curve Stress", badges), body, sample);
}

// --- Dollar Risk Barometer ---

Html render_dollar_ring(const DollarModel& m) {
    // The dollar ring reuses the liquidity ring's circumference, and the radius is 45 in both, so
    // the two rings match. The count-up rounds down.
    const Tone tone = am::dollar_risk_tone(m.risk_score);
    return ring(45, am::liquidity_ring_circumference, am::ring_arc(m.risk_score, am::liquidity_ring_circumference), tone,
                count_up_score(m.risk_score, am::CountRounding::down, "ms-ring__score " + tone_cls(tone), "dollar-score"),
                "Risk Score", "dollar-ring");
}

// Takes the ring already rendered by render_dollar_ring.
Html render_dollar_panel(const DollarModel& m, Html ring_html) {
    const bool sample = is_sample(m.status);
    // Unlike the other panels, the loading card here has an empty body and no skeleton, but it
    // keeps the "macro-dollar" testid.
    if (m.status.loading && sample)
        return card("macro-dollar", title_row({}, "Dollar Risk Barometer", spinner()), Html(), false);
    // "stress" is red, "growth" is green, and any other regime is amber. The regime badge follows
    // the same mapping.
    const Tone regime_tone = m.regime == "stress" ? Tone::red : m.regime == "growth" ? Tone::green : Tone::amber;
    Html regime = m.regime == "stress"   ? badge("↓ Stress", Tone::red, "dollar-regime")
                  : m.regime == "growth" ? badge("↑ Growth", Tone::green, "dollar-regime")
                                         : badge("Neutral", Tone::amber, "dollar-regime");
    // The label is "FMP Live" and cached figures get a blue Cached badge. This panel keeps the
    // default LiveWhenCached::yes.
    Html badges = (m.status.loading ? spinner() : Html()) + source_badges(m.status, "FMP Live", Tone::blue) + regime;
    // data-local-time="datetime" lets the page localise the timestamp with its time, where the
    // liquidity panel shows only the date.
    Html line = el("p", {{"class", "card__description"}}, "Aggregate dollar strength & macro stress indicator",
                   m.last_updated.empty() || sample
                       ? Html()
                       : el("span", {}, " • Updated ",
                            el("time", {{"datetime", m.last_updated}, {"data-local-time", "datetime"}}, m.last_updated)));

    // The interval setting thins out the day labels on the 30-day axis so they do not crowd.
    json::object option = charts::category_chart(labels_of(m.trend), {.grid = {.left = 40, .top = 8}, .legend = false});
    option["xAxis"].as_object()["axisLabel"] = json::object{{"interval", 6}};
    const auto [lo, hi] = range_of(m.trend);
    // The y bounds are padded by 0.01 and rounded to four decimals. For example, lo 0.9123 and hi
    // 0.9345 give an axis of 0.9023 to 0.9445. With no values at all, range_of's {0, 1} gives
    // -0.01 to 1.01.
    option["yAxis"] = value_axis(std::round((lo - 0.01) * 10000) / 10000, std::round((hi + 0.01) * 10000) / 10000);
    // The tooltip shows the category as a day, followed by the series name and its value.
    option["tooltip"].as_object()["formatter"] = "Day {b0}<br/>{a0}: {c0}";
    option["series"] = json::array{area(charts::line_series("DXY Proxy", values_of(m.trend), {.colour = hex(Tone::blue)}), 0.2)};

    // A rising dollar proxy is coloured as risk (red) and a falling one as green. A change of zero
    // counts as rising.
    const Tone dxy_tone = m.dxy_change >= 0 ? Tone::red : Tone::green;
    Html dxy = el("div", {{"class", "macro-box"}},
                  heading("DXY Proxy (1/EUR-USD) 30-Day",
                          el("span", {{"class", "row"}},
                             el("span", {{"class", "badge ms-badge mono"}, {"data-testid", "dxy-proxy"}}, num(m.dxy_proxy, 4),
                                el("span", {{"class", tone_cls(dxy_tone)}}, " (" + signed_pct(m.dxy_change, 2, true) + ")")),
                             m.sample_trend ? sample_marker("Sample series", "No trend arrived: a sample trend is drawn")
                                            : Html())),
                  charts::chart_element("dxy-trend-chart", 112, option));

    std::vector<Html> stats;
    for (const auto& s : m.stats) {
        // Known keys get their display titles. Any other key, including an unknown one, is titled
        // "USD/JPY".
        std::string_view title = s.key == "audjpy" ? "AUD/JPY" : s.key == "basisSwap" ? "Basis" : s.key == "emBasket" ? "EM Basket" : "USD/JPY";
        // The basis swap is shown in basis points with one decimal; the other stats use two
        // decimals and no unit.
        const std::string value = s.key == "basisSwap" ? num(s.value, 1) + "bp" : num(s.value, 2);
        // The tone follows the sign of the change: a rise is red, a fall is green, and no change
        // is grey.
        const Tone t = s.change > 0 ? Tone::red : s.change < 0 ? Tone::green : Tone::grey;
        stats.push_back(tile(title, el("span", {}, value), el("div", {{"class", "ms-tile__caption mono " + tone_cls(t)}}, signed_pct(s.change, 2))));
    }
    std::vector<Html> components;
    for (const auto& c : m.components) {
        // Each component's bar and score share the risk tone of that component's own score. The
        // weight is shown after it in parentheses, as a percentage.
        const Tone t = am::dollar_risk_tone(c.score);
        components.push_back(el("div", {{"class", "macro-component ms-component"}},
                                el("span", {{"class", "macro-component__name"}}, c.label), bar(c.score, t),
                                el("span", {{"class", "mono " + tone_cls(t)}}, score_text(c.score)),
                                el("span", {{"class", "muted mono"}}, "(" + score_text(c.weight) + "%)")));
    }
    // When `patched` is set, a note says that some figures are sample values standing in for
    // missing ones. The card does not take the sample styling in that case.
    Html body = el(
        "div", {{"class", "ms-body"}},
        m.patched ? el("p", {{"class", "ms-note"}},
                       sample_marker("Partly sample", "Some figures were missing from the answer"),
                       " Some figures were missing from the answer; sample values stand in for them.")
                  : Html(),
        el("div", {{"class", "ms-split"}},
           el("div", {{"class", "ms-ring-box"}}, ring_html,
              el("div", {{"class", "ms-ring-legend"}}, el("span", {{"class", tone_cls(Tone::green)}}, "Growth (0-30)"),
                 el("span", {{"class", tone_cls(Tone::amber)}}, "Neutral (31-70)"),
                 el("span", {{"class", tone_cls(Tone::red)}}, "Stress (71-100)"))),
           dxy),
        el("div", {{"class", "grid grid--4 ms-tiles"}}, app::join(stats)),
        el("div", {{"class", "macro-box"}}, heading("Risk Score Components"), app::join(components)),
        el("div", {{"class", "ms-insight"}}, el("strong", {}, "Macro Risk Insight"), el("p", {}, am::dollar_insight(m.regime))));
    // The regime tone colours the dollar icon.
    return card("macro-dollar", title_row(icon("dollar", regime_tone), "Dollar Risk Barometer", badges) + line, body, sample);
}

// --- Energy & Inflation Shock Monitor ---

Html render_energy_panel(const EnergyModel& m) {
    // The energy panel follows the same loading rule as the other panels.
    const bool sample = is_sample(m.status);
    if (m.status.loading && sample) return placeholder("macro-energy", "Energy & Inflation Shock Monitor");
    // A sample record never raises the alert: it says nothing about the energy market.
    const bool alert = !sample && am::energy_alert(m.impulse, m.shock);
    // LiveWhenCached::no means cached figures show "Cached" but never "FRED Live".
    Html badges = (m.status.loading ? spinner() : Html()) +
                  source_badges(m.status, "FRED Live", Tone::grey, LiveWhenCached::no);
    if (alert) badges += badge("Energy Risk Alert", Tone::red, "energy-alert", true);

    // Missing impulse or shock counts as 0 for the bars and bands, while their numbers still show
    // em dashes.
    const double impulse = m.impulse.value_or(0), shock = m.shock.value_or(0);
    // The supply shock number takes its colour from its own value-tone function, while its bar and
    // caption use the band. The two can differ.
    const am::Band ib = am::inflation_impulse_band(impulse), sb = am::supply_shock_band(shock);
    Html gauges = el(
        "div", {{"class", "grid grid--2 ms-tiles"}},
        el("div", {{"class", "macro-box"}},
           heading("Inflation Impulse", el("span", {{"class", "mono ms-big " + tone_cls(ib.tone)}}, pct(m.impulse, 0))),
           bar(impulse, ib.tone), caption(ib.caption, ib.tone)),
        el("div", {{"class", "macro-box"}},
           heading("Supply Shock Probability",
                   el("span", {{"class", "mono ms-big " + tone_cls(am::supply_shock_value_tone(shock))}}, pct(m.shock, 0))),
           bar(shock, sb.tone), caption(sb.caption, sb.tone)));
    // The supply risk tone comes from the level string. An empty level shows an em dash in the
    // badge.
    const Tone level_tone = am::supply_risk_tone(m.supply_level);
    // Prices get a "$" only when present. Shipping is a whole number with grouping, and all three
    // changes treat a rise as good (green).
    Html tiles = el(
        "div", {{"class", "grid grid--4 ms-tiles"}},
        tile("Crude Oil", el("span", {}, m.oil_price ? "$" + num(m.oil_price, 2) : std::string(format::em_dash)),
             el("div", {{"class", "ms-tile__caption mono"}}, change_arrow(m.oil_change, true, 1),
                el("span", {{"class", "muted"}}, " Vol: " + pct(m.oil_volatility, 1)))),
        tile("Natural Gas", el("span", {}, m.gas_price ? "$" + num(m.gas_price, 2) : std::string(format::em_dash)),
             el("div", {{"class", "ms-tile__caption mono"}}, change_arrow(m.gas_change, true, 1))),
        tile("Shipping (BDI)", el("span", {}, num(m.shipping, 0, true)),
             el("div", {{"class", "ms-tile__caption mono"}}, change_arrow(m.shipping_change, true, 1))),
        tile("Supply Risk", badge(m.supply_level.empty() ? std::string(format::em_dash) : m.supply_level, level_tone),
             caption(std::to_string(m.flags.size()) + " active flags", Tone::grey)));

    // There are two y axes. Price goes on axis 0, with its bounds padded by 5 and widened to whole
    // numbers: lo 71.3 and hi 84.6 give 66 to 90. Volatility goes on axis 1, whose bounds are left
    // open.
    json::object option = charts::category_chart(labels_of(m.history), {.grid = {.left = 40, .right = 36, .top = 12}, .legend = false});
    const auto [lo, hi] = range_of(m.history);
    option["yAxis"] = json::array{value_axis(std::floor(lo - 5), std::ceil(hi + 5)), value_axis(std::nullopt, std::nullopt)};
    // The volatility line is dashed and tied to the second axis through yAxisIndex 1.
    json::object vol = charts::line_series("Volatility", values_of(m.history, true), {.colour = hex(Tone::red), .dashed = true});
    vol["yAxisIndex"] = 1;
    option["series"] = json::array{area(charts::line_series("Price", values_of(m.history), {.colour = hex(Tone::amber)}), 0.2),
                                   std::move(vol)};

    std::vector<Html> flags;
    // Each active flag becomes a red badge. With no flags, the whole flags box is left out, while
    // the Supply Risk tile still counts "0 active flags".
    for (const auto& f : m.flags) flags.push_back(badge(f, Tone::red));
    Html body = el(
        "div", {{"class", "ms-body"}}, gauges, tiles,
        el("div", {{"class", "macro-box"}},
           heading("Oil Price & Volatility Trend",
                   el("span", {{"class", "row"}}, el("span", {{"class", "ms-legend"}, {"style", std::string("--c: ") + hex(Tone::amber)}}, "Price"),
                      el("span", {{"class", "ms-legend"}, {"style", std::string("--c: ") + hex(Tone::red)}}, "Volatility"),
                      m.sample_history ? sample_marker("Sample series", "The reading has no oil history: a sample is drawn")
                                       : Html())),
           charts::chart_element("oil-trend-chart", 128, option)),
        flags.empty() ? Html()
                      : el("div", {{"class", "macro-box"}}, heading("Active Supply Risk Flags"),
                           el("div", {{"class", "row row--wrap"}}, app::join(flags))),
        alert ? alert_box("energy-alert-box", Tone::red,
                          "Energy-Driven Macro Risk: Inflation surprise & rate repricing probability elevated")
              : Html());
    // The title icon turns red while the alert is up and is amber otherwise.
    return card("macro-energy", title_row(icon("flask", alert ? Tone::red : Tone::amber), "Energy & Inflation Shock Monitor", badges),
                body, sample);
}

// --- Credit Stress & Systemic Risk ---

Html render_credit_panel(const CreditModel& m) {
    // The credit panel follows the same loading rule as the other panels.
    const bool sample = is_sample(m.status);
    if (m.status.loading && sample) return placeholder("macro-credit", "Credit Stress & Systemic Risk");
    // The warning box needs non-sample figures. The ⚠ prefix on the systemic badge below calls
    // systemic_warning directly, so it can appear on a sample.
    const bool warn = !sample && am::systemic_warning(m.systemic);
    const Tone systemic_tone = am::systemic_risk_tone(m.systemic);
    Html badges = (m.status.loading ? spinner() : Html()) +
                  source_badges(m.status, "FRED Live", Tone::grey, LiveWhenCached::no);
    // The systemic badge appears only when there is a systemic level string.
    if (!m.systemic.empty())
        badges += badge(std::string(am::systemic_warning(m.systemic) ? "⚠ " : "") + "Systemic Risk: " + m.systemic,
                        systemic_tone, "systemic-risk");

    // A missing stress index counts as 0 for the zone and the bar, while the large number shows an
    // em dash.
    const double fsi = m.stress_index.value_or(0);
    const am::Band zone = am::stress_index_band(fsi);
    // The four zone widths add up to 100%, so they run underneath the bar, which uses the same
    // 0–100 scale.
    Html index = el(
        "div", {{"class", "macro-box"}},
        heading("Financial Stress Index", el("span", {{"class", tone_cls(zone.tone)}}, zone.caption)),
        el("div", {{"class", "ms-split ms-split--wide"}},
           el("div", {{"class", "ms-zones-box"}},
              el("div", {{"class", "ms-zones"}}, el("span", {{"style", "width: 30%; --c: #22c55e"}}, "Safe"),
                 el("span", {{"style", "width: 20%; --c: #eab308"}}, "Watch"),
                 el("span", {{"style", "width: 20%; --c: #f59e0b"}}, "Caution"),
                 el("span", {{"style", "width: 30%; --c: #ef4444"}}, "Crisis")),
              bar(fsi, zone.tone, "stress-index-bar")),
           el("div", {{"class", "ms-fsi"}},
              el("span", {{"class", "mono ms-huge " + tone_cls(zone.tone)}, {"data-testid", "stress-index"}}, num(m.stress_index, 0)),
              el("div", {{"class", "muted ms-refs"}}, el("span", {}, "GFC Peak: 95"), el("span", {}, "COVID: 88"),
                 el("span", {}, "SVB: 65")))));

    // The HY/IG ratio is optional. The tile title below says there is no ratio without an IG
    // spread, and the ratio band is computed from the optional as well.
    const auto ratio = am::spread_ratio(m.hy, m.ig);
    const am::Band ratio_band = am::spread_ratio_band(ratio);
    const am::Band repo = am::repo_stress_band(m.repo.value_or(0));
    // All spreads are shown as whole basis points except SOFR-OIS, which has one decimal. Only the
    // IG and Repo tiles carry captions.
    Html tiles = el(
        "div", {{"class", "grid grid--auto ms-tiles ms-tiles--five"}},
        tile("HY Spread", el("span", {}, num(m.hy, 0), el("small", {{"class", "muted"}}, " bps"))),
        tile("IG Spread", el("span", {}, num(m.ig, 0), el("small", {{"class", "muted"}}, " bps")),
             el("div", {{"class", "ms-tile__caption " + tone_cls(ratio_band.tone)},
                        {"data-testid", "spread-ratio"},
                        {"title", ratio ? "HY/IG " + num(*ratio, 2) : "No ratio without an IG spread"}},
                ratio_band.caption)),
        tile("SOFR-OIS", el("span", {}, num(m.sofr_ois, 1), el("small", {{"class", "muted"}}, " bps"))),
        tile("Bank CDS", el("span", {}, num(m.bank_cds, 0), el("small", {{"class", "muted"}}, " avg bps"))),
        tile("Repo Stress", el("span", {}, num(m.repo, 0)), caption(repo.caption, repo.tone)));

    // The SVB Low reference is fixed text and does not depend on the model.
    Html kre = el("div", {{"class", "macro-box row row--between"}},
                  el("div", {}, el("div", {{"class", "muted"}}, "Regional Bank Equity Index (KRE)"),
                     el("span", {{"class", "mono ms-big"}}, num(m.bank_index, 2)), " ",
                     el("span", {{"class", "mono"}}, change_arrow(m.bank_change, true, 2))),
                  el("div", {{"class", "ms-tone--red"}}, el("div", {{"class", "muted"}}, "SVB Low"),
                     el("span", {{"class", "mono"}}, "72.4")));

    // The y axis is fixed at 0–100. Above 70 a shaded, silent band marks the crisis zone, with
    // dashed rules at 70 (red) and 50 (amber).
    json::object option = charts::category_chart(labels_of(m.history), {.grid = {.left = 32, .top = 12}, .legend = false});
    option["yAxis"] = value_axis(0, 100);
    json::object stress = area(charts::line_series("Stress Index", values_of(m.history), {.colour = hex(Tone::violet)}), 0.25);
    stress["markArea"] = json::object{
        {"silent", true},
        {"data", json::array{json::array{json::object{{"yAxis", 70}, {"itemStyle", json::object{{"color", "rgba(239,68,68,0.1)"}}}},
                                         json::object{{"yAxis", 100}}}}}};
    mark_lines(stress, json::array{dashed_line(70, hex(Tone::red)), dashed_line(50, hex(Tone::amber))});
    option["series"] = json::array{std::move(stress)};

    // One entry per crisis reference. Each dot is coloured by that reference's own stress value.
    std::vector<Html> refs;
    for (const auto& r : am::credit_crisis_references())
        refs.push_back(el("span", {{"class", "ms-ref"}},
                          el("span", {{"class", "ms-dot"}, {"style", std::string("--c: ") + hex(am::crisis_reference_tone(r.stress))}}),
                          r.name, el("span", {{"class", "muted"}}, " (" + std::to_string(r.year) + ") "),
                          el("span", {{"class", "mono"}}, score_text(r.stress))));
    // The alert box appears only when `warn` holds, which already excludes sample figures.
    Html body = el(
        "div", {{"class", "ms-body"}}, index, tiles, kre,
        el("div", {{"class", "macro-box"}},
           heading("Stress Index History",
                   el("span", {{"class", "row"}},
                      el("span", {{"class", "ms-legend"}, {"style", std::string("--c: ") + hex(Tone::violet)}}, "Stress Index"),
                      el("span", {{"class", "ms-legend"}, {"style", std::string("--c: ") + hex(Tone::red)}}, "Crisis Zone"),
                      m.sample_history ? sample_marker("Sample series", "The reading has no stress history: a sample is drawn")
                                       : Html())),
           charts::chart_element("stress-history-chart", 144, option), el("div", {{"class", "row row--wrap"}}, app::join(refs))),
        warn ? alert_box("credit-warning", Tone::red, "Credit Stress Warning Active",
                         "Markets don't crash from bad news — they crash when credit stops flowing. Monitor funding "
                         "markets closely.")
             : Html());
    // The title icon takes the systemic risk tone.
    return card("macro-credit", title_row(icon("building", systemic_tone), "Credit Stress & Systemic Risk", badges), body,
                sample);
}

// --- Global Equity Risk Breadth ---

Html render_breadth_panel(const BreadthModel& m) {
    // The breadth panel follows the same loading rule as the other panels.
    const bool sample = is_sample(m.status);
    if (m.status.loading && sample) return placeholder("macro-breadth", "Global Equity Risk Breadth");
    // The healthy-sector count is taken from the participation values alone, in sector order.
    std::vector<double> participation;
    for (const auto& s : m.sectors) participation.push_back(s.participation);
    const int healthy = am::healthy_sectors(participation);
    // Narrow leadership needs non-sample figures. It then depends on the score together with the
    // healthy count.
    const bool narrow = !sample && am::narrow_leadership(m.score, healthy);
    Html badges = (m.status.loading ? spinner() : Html()) +
                  source_badges(m.status, "FMP Live", Tone::grey, LiveWhenCached::no);
    if (narrow) badges += badge("⚠ Narrow Leadership", Tone::amber, "narrow-leadership");
    // The bull-strength badge appears only when a confidence string exists, and it takes its tone
    // from that string.
    if (!m.confidence.empty()) badges += badge("Bull Strength: " + m.confidence, am::bull_confidence_tone(m.confidence));

    // A missing score counts as 0 for the ring's arc and tone, while the centre text uses num and
    // so shows an em dash.
    const double score = m.score.value_or(0);
    const Tone score_tone = am::breadth_score_tone(score);
    // The breadth ring is built here, not passed in. It is smaller (radius 40), uses its own
    // circumference, has no count-up and no caption, and shows the score as "N / 100".
    Html ring_html = ring(40, am::breadth_ring_circumference, am::ring_arc(score, am::breadth_ring_circumference), score_tone,
                          el("span", {}, el("span", {{"class", "ms-ring__score " + tone_cls(score_tone)}, {"data-testid", "breadth-score"}},
                                            num(m.score, 0)),
                             el("span", {{"class", "muted"}}, " / 100")),
                          {}, "breadth-ring");
    // Missing readings count as 0 for the thresholds below, while the tiles still format the
    // optional values.
    const double a50 = m.above50.value_or(0), a200 = m.above200.value_or(0), ad = m.advance_decline.value_or(0);
    const am::Band adb = am::advance_decline_band(ad), ewb = am::equal_weight_band(m.ew_divergence.value_or(0));
    Html tiles = el(
        "div", {{"class", "grid grid--2 ms-tiles"}},
        tile("Above 50 MA", el("span", {{"class", tone_cls(a50 >= 50 ? Tone::blue : Tone::amber)}}, pct(m.above50, 1)),
             bar(a50, Tone::blue) + caption("of S&P 500", Tone::grey)),
        tile("Above 200 MA", el("span", {{"class", tone_cls(a200 >= 50 ? Tone::green : Tone::amber)}}, pct(m.above200, 1)),
             bar(a200, Tone::green) + caption("of S&P 500", Tone::grey)),
        tile("Adv/Dec Ratio",
             el("span", {{"class", tone_cls(ad >= 1 ? Tone::green : Tone::red)}}, std::string(ad >= 1 ? "↑ " : "↓ ") + num(m.advance_decline, 2)),
             caption(adb.caption, Tone::grey)),
        tile("EW vs Cap-Wt", el("span", {{"class", tone_cls(ewb.tone)}}, signed_pct(m.ew_divergence, 1, true)),
             caption(ewb.caption, Tone::grey)));

    // Each sector bar is coloured by its own participation through per-item itemStyle.
    json::array sector_labels, bars;
    for (const auto& s : m.sectors) {
        sector_labels.emplace_back(s.sector);
        bars.push_back(json::object{{"value", charts::figure(s.participation)},
                                    {"itemStyle", json::object{{"color", hex(am::sector_tone(s.participation))}}}});
    }
    json::object sectors_chart = charts::category_chart(std::move(sector_labels), {.grid = {.left = 32, .top = 8}, .legend = false});
    // boundaryGap true keeps the bars between the category ticks instead of on them.
    sectors_chart["xAxis"].as_object()["boundaryGap"] = true;
    sectors_chart["yAxis"] = value_axis(0, 100);
    sectors_chart["tooltip"].as_object()["formatter"] = "{b0}<br/>{a0}: {c0}%";
    sectors_chart["series"] = json::array{json::object{{"type", "bar"}, {"name", "Participation"}, {"data", std::move(bars)}}};

    // Both lines share the 0–100 axis. The second series is the share of stocks above the 50-day
    // average.
    json::object trend = charts::category_chart(labels_of(m.history), {.grid = {.left = 32, .top = 12}, .legend = false});
    trend["yAxis"] = value_axis(0, 100);
    trend["series"] = json::array{area(charts::line_series("Breadth", values_of(m.history), {.colour = hex(Tone::blue)}), 0.25),
                                  charts::line_series("% >50 MA", values_of(m.history, true), {.colour = hex(Tone::green)})};

    // The header shows "healthy/total". The total is the number of sectors, so it is 0/0 when
    // there are none.
    Html body = el(
        "div", {{"class", "ms-body"}},
        el("div", {{"class", "ms-split"}}, el("div", {{"class", "ms-ring-box"}}, el("div", {{"class", "muted"}}, "Breadth Health Score"), ring_html),
           tiles),
        el("div", {{"class", "macro-box"}},
           heading("Sector Participation (% above 50 MA)",
                   el("span", {{"class", "muted"}, {"data-testid", "sectors-healthy"}},
                      std::to_string(healthy) + "/" + std::to_string(m.sectors.size()) + " sectors healthy")),
           charts::chart_element("sector-participation-chart", 112, sectors_chart)),
        el("div", {{"class", "macro-box"}},
           heading("Breadth Score Trend",
                   el("span", {{"class", "row"}}, el("span", {{"class", "ms-legend"}, {"style", std::string("--c: ") + hex(Tone::blue)}}, "Breadth"),
                      el("span", {{"class", "ms-legend"}, {"style", std::string("--c: ") + hex(Tone::green)}}, "% >50 MA"),
                      m.sample_history ? sample_marker("Sample series", "The reading has no breadth history: a sample is drawn")
                                       : Html())),
           charts::chart_element("breadth-trend-chart", 128, trend)),
        narrow ? alert_box("narrow-box", Tone::amber, "Narrow market leadership detected — fragile rally structure") : Html());
    // The score tone colours the title icon.
    return card("macro-breadth", title_row(icon("users", score_tone), "Global Equity Risk Breadth", badges), body, sample);
}

// --- Volatility Regime & Tail-Risk ---

Html render_volatility_panel(const VolatilityModel& m) {
    // The volatility panel follows the same loading rule as the other panels.
    const bool sample = is_sample(m.status);
    if (m.status.loading && sample) return placeholder("macro-volatility", "Volatility Regime & Tail-Risk");
    // The alert needs non-sample figures. It then depends on VIX, tail risk, VVIX and correlation
    // together.
    const bool alert = !sample && am::volatility_alert(m.vix, m.tail_risk, m.vvix, m.correlation);
    Html badges = (m.status.loading ? spinner() : Html()) +
                  source_badges(m.status, "FRED Live", Tone::grey, LiveWhenCached::no);
    if (alert) badges += badge("Event Risk Elevated", Tone::red, "event-risk", true);
    if (!m.regime.empty()) badges += badge("Regime: " + m.regime, am::volatility_regime_tone(m.regime), "volatility-regime");

    // A missing VIX or tail risk counts as 0 for tones and bands, but the VIX marker and the
    // condition text check the optional itself.
    const double vix = m.vix.value_or(0), tail = m.tail_risk.value_or(0);
    // The marker is drawn only when VIX exists, at the position vix_marker_percent gives across
    // the four zones.
    Html regime = el(
        "div", {{"class", "macro-box"}}, heading("Volatility Regime"),
        el("div", {{"class", "ms-vol-zones"}}, el("span", {{"style", "--c: #22c55e"}}, "Low"),
           el("span", {{"style", "--c: #3b82f6"}}, "Normal"), el("span", {{"style", "--c: #f59e0b"}}, "Elevated"),
           el("span", {{"style", "--c: #ef4444"}}, "Crisis"),
           m.vix ? el("span", {{"class", "ms-vol-marker"},
                               {"data-testid", "vix-marker"},
                               {"style", fmt::format("left: {:.1f}%", am::vix_marker_percent(vix))}})
                 : Html()),
        el("div", {{"class", "ms-words muted"}}, el("span", {}, "VIX: 10"), el("span", {}, "20"), el("span", {}, "30"),
           el("span", {}, "40+")));
    // The tail-risk bar and caption use the band, while its number uses a separate value tone.
    const am::Band tb = am::tail_risk_band(tail);
    Html tail_box = el("div", {{"class", "macro-box"}},
                       heading("Tail-Risk Probability",
                               el("span", {{"class", "mono ms-big " + tone_cls(am::tail_risk_value_tone(tail))}}, pct(m.tail_risk, 0))),
                       bar(tail, tb.tone), caption(tb.caption, tb.tone));
    // Missing VVIX, SKEW or correlation values are banded as 0.
    const am::Band vvix = am::vvix_band(m.vvix.value_or(0)), skew = am::skew_band(m.skew.value_or(0)),
                   corr = am::correlation_band(m.correlation.value_or(0));
    // For the VIX tile, a rise is bad, so a rising VIX shows a red arrow.
    Html tiles = el(
        "div", {{"class", "grid grid--4 ms-tiles"}},
        tile("VIX", el("span", {{"class", tone_cls(am::vix_tone(vix))}, {"data-testid", "vix"}}, num(m.vix, 1)),
             el("div", {{"class", "ms-tile__caption mono"}}, change_arrow(m.vix_change, false, 1))),
        tile("VVIX", el("span", {{"class", tone_cls(vvix.tone)}}, num(m.vvix, 0)), caption(vvix.caption, Tone::grey)),
        tile("SKEW", el("span", {{"class", tone_cls(skew.tone)}}, num(m.skew, 0)), caption(skew.caption, Tone::grey)),
        tile("Correlation", el("span", {{"class", tone_cls(corr.tone)}}, num(m.correlation, 2)), caption(corr.caption, Tone::grey)));

    // Both axes have fixed ranges, VIX at 10–35 and VVIX at 70–130, with dashed rules at VIX 20
    // (amber) and 30 (red).
    json::object option = charts::category_chart(labels_of(m.history), {.grid = {.left = 32, .right = 36, .top = 12}, .legend = false});
    option["yAxis"] = json::array{value_axis(10, 35), value_axis(70, 130)};
    json::object vix_series = area(charts::line_series("VIX", values_of(m.history), {.colour = purple}), 0.25);
    mark_lines(vix_series, json::array{dashed_line(20, hex(Tone::amber)), dashed_line(30, hex(Tone::red))});
    json::object vvix_series = charts::line_series("VVIX", values_of(m.history, true), {.colour = pink});
    // VVIX is drawn against the second axis.
    vvix_series["yAxisIndex"] = 1;
    option["series"] = json::array{std::move(vix_series), std::move(vvix_series)};

    // The condition and correlation texts are produced only when their reading exists; otherwise
    // each shows an em dash.
    Html body = el(
        "div", {{"class", "ms-body"}}, el("div", {{"class", "grid grid--2 ms-tiles"}}, regime, tail_box), tiles,
        el("div", {{"class", "macro-box"}},
           heading("VIX & VVIX Trend",
                   el("span", {{"class", "row"}}, el("span", {{"class", "ms-legend"}, {"style", std::string("--c: ") + purple}}, "VIX"),
                      el("span", {{"class", "ms-legend"}, {"style", std::string("--c: ") + pink}}, "VVIX"),
                      m.sample_history ? sample_marker("Sample series", "The reading has no VIX history: a sample is drawn")
                                       : Html())),
           charts::chart_element("vix-trend-chart", 128, option)),
        el("div", {{"class", "grid grid--2 ms-tiles"}},
           el("div", {{"class", "ms-insight"}}, el("strong", {}, "Current Condition"),
              el("p", {}, m.vix ? am::vix_condition(vix) : format::em_dash)),
           el("div", {{"class", "ms-insight"}}, el("strong", {}, "Correlation Signal"),
              el("p", {}, m.correlation ? am::correlation_signal(*m.correlation) : format::em_dash))),
        alert ? alert_box("event-risk-box", Tone::red, "Event Risk Warning Active",
                          "Rising volatility + rising correlations = liquidity vacuum risk. Consider reducing position "
                          "sizes and hedging tail exposure.")
              : Html());
    // The title icon takes its tone from VIX, which counts as 0 when missing.
    return card("macro-volatility", title_row(icon("activity", am::vix_tone(vix)), "Volatility Regime & Tail-Risk", badges),
                body, sample);
}

}  // namespace zv::pages::macro
