/*
 * Builds the macro narrative panel. macro_summary condenses the seven series' answers into the
 * analyze-macro payload and fills defaults for missing figures. render_narrative_panel turns a
 * NarrativeModel into the card's HTML. MacroNarrative ties the two together: it owns seven loaders
 * whose changes call loaders_changed, which asks for the first analysis once the summary is live
 * and otherwise redraws the panel. request posts the summary, numbers the call and, when an answer
 * arrives, keeps only the newest one, storing the analysis, its source and a local time stamp;
 * model reads this state and the loaders' data each time the panel is drawn.
 */
#include "pages/macro/narrative_panel.hpp"

#include "analytics/macro/pulse.hpp"
#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/data/macro_pulse.hpp"
#include "app/frame/header_status.hpp"
#include "app/frame/layout.hpp"
#include "app/ui/document.hpp"
#include "base/clock.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <cmath>
#include <exception>

namespace zv::pages::macro {

using app::el;
using app::Html;
namespace am = analytics::macro;
namespace json = boost::json;
using base::json_member;

namespace {

// A figure of the series, or the default when it is missing, no number or 0.
double figure_or(const json::value& v, std::string_view key, double fallback) {
    const auto n = base::json_number(v, key, base::NumberText::accept);
    // A missing key, NaN, infinity or an exact 0 all yield the fallback: {"liquidityScore": 0}
    // with fallback 50 gives 50, so a real zero never reaches the summary.
    return n && std::isfinite(*n) && *n != 0 ? *n : fallback;
}

// The value of the first entry of `list` whose label contains one of `names`.
std::optional<double> labelled(const json::value* list, std::initializer_list<std::string_view> names) {
    // Anything but an array, including a null pointer from a missing member, means no value.
    if (!list || !list->is_array()) return std::nullopt;
    // Entries are tried in order, and each one against every name in turn, so the first matching
    // entry wins whichever name it matched. A matching entry without a numeric value is passed
    // over and the search goes on. A missing label reads as empty, which contains none of the
    // non-empty names.
    for (const auto& e : list->as_array()) {
        const std::string label = base::json_text_loose(e, "label").value_or("");
        for (auto name : names)
            if (label.find(name) != std::string::npos)
                if (auto v = base::json_number(e, "value", base::NumberText::accept)) return *v;
    }
    return std::nullopt;
}

// Returns the first element of liquidity.metrics whose "key" equals `key` exactly. The pointer
// points into `liquidity`, so it is valid only while that value lives. It is null when metrics is
// missing, is not an array or has no such entry.
const json::value* metric(const json::value& liquidity, std::string_view key) {
    const auto* metrics = json_member(liquidity, "metrics");
    if (!metrics || !metrics->is_array()) return nullptr;
    for (const auto& m : metrics->as_array())
        if (base::json_text(m, "key").value_or("") == key) return &m;
    return nullptr;
}

// The plus sign is added only when asked and v is above zero: (2.34, true) gives "+2.3%", (0,
// true) gives "0.0%", (-1.5, true) gives "-1.5%".
std::string one_decimal_percent(double v, bool plus) {
    return (plus && v > 0 ? "+" : "") + fmt::format("{:.1f}", v) + "%";
}

}  // namespace

json::object macro_summary(const json::value& liquidity, const json::value& rates, const json::value& dollar,
                           const json::value& energy, const json::value& credit, const json::value& breadth,
                           const json::value& volatility) {
    // Absent or zero scores become 50 (liquidity, dollar, breadth) or 30 (stress) before the
    // composite is computed, so a series with no data still feeds those defaults into it.
    const double l = figure_or(liquidity, "liquidityScore", 50), dsc = figure_or(dollar, "dollarScore", 50),
                 bsc = figure_or(breadth, "breadthScore", 50), fsi = figure_or(credit, "financialStressIndex", 30);
    // The narrative's composite is its own four-series mean, on purpose not the composite
    // macro risk score (seven weighted series) nor the pulse's score: the analyst is told
    // exactly which inputs it rests on.
    const int composite = am::narrative_composite(l, dsc, bsc, fsi);

    const auto* fed = metric(liquidity, "fed");
    const auto* m2 = metric(liquidity, "m2");
    // A missing fed or m2 metric, or one without the number, counts as 0. A fed change of 0
    // therefore reads "Expanding" below, since only a negative change reads "Contracting".
    const double fed_change = fed ? base::json_number(*fed, "change").value_or(0) : 0;
    const double m2_growth = m2 ? base::json_number(*m2, "percentChange").value_or(0) : 0;

    // The rates figures sit under `metrics` in the series' answer.
    const auto* rate_metrics = json_member(rates, "metrics");
    // When the answer has no metrics member, the rate figures are read from the top level of
    // `rates` instead.
    const json::value& rm = rate_metrics ? *rate_metrics : rates;
    // With fallback 0, a missing spread and an exact 0 look alike; negative spreads pass through
    // unchanged.
    const double spread = figure_or(rm, "spread2Y10Y", 0);

    // DXY comes from the first fxInputs entry labelled like the dollar index, else from the last
    // trendData point's dxy, else 100. A last point whose dxy is 0 or missing also gives 100
    // through figure_or, while an fxInputs value of 0 is kept.
    double dxy = 100;
    if (auto v = labelled(json_member(dollar, "fxInputs"), {"DXY Proxy", "DXY", "Dollar"})) {
        dxy = *v;
    } else if (const auto* trend = json_member(dollar, "trendData"); trend && trend->is_array() &&
                                                                     !trend->as_array().empty()) {
        dxy = figure_or(trend->as_array().back(), "dxy", 100);
    }
    // USD/JPY has no trend fallback: it is read from fxInputs only, else 145.
    const double usdjpy = labelled(json_member(dollar, "fxInputs"), {"USDJPY", "USD/JPY", "Yen"}).value_or(145);
    const auto* oil = json_member(energy, "oil");

    // This object is what request() sends as macroData. The spread is scaled by 100 and rounded
    // half up: 0.35 gives floor(35.5) = 35 and -0.42 gives floor(-41.5) = -42. dataSource only
    // checks that liquidity, rates and credit are non-null, so an empty object counts as data.
    return json::object{
        {"compositeScore", composite},
        {"regime", am::narrative_regime(composite)},
        {"liquidity",
         {{"score", l},
          {"fedTrend", fed_change < 0 ? "Contracting" : "Expanding"},
          {"m2Growth", one_decimal_percent(m2_growth, true)}}},
        {"rates",
         {{"spread2y10y", std::floor(spread * 100 + 0.5)},
          {"realYield", one_decimal_percent(figure_or(rm, "realYield10Y", 0), false)},
          {"moveIndex", std::floor(figure_or(rm, "moveIndex", 100) + 0.5)},
          {"stressLevel", am::stress_words(figure_or(rm, "stressLevel", 0))}}},
        {"dollar", {{"dxy", dxy}, {"riskScore", dsc}, {"usdjpy", usdjpy}}},
        {"energy",
         {{"oilPrice", oil ? figure_or(*oil, "price", 75) : 75.0},
          {"inflationImpulse", figure_or(energy, "inflationImpulse", 50)},
          {"supplyShockProb", figure_or(energy, "supplyShockProb", 30)}}},
        {"credit",
         {{"stressIndex", fsi},
          {"hySpread", figure_or(credit, "hySpread", 350)},
          {"bankCds", figure_or(credit, "bankCds", 70)},
          {"systemicRisk", base::json_text(credit, "systemicRisk").value_or("Low")}}},
        {"breadth",
         {{"score", bsc},
          {"above50MA", figure_or(breadth, "above50MA", 50)},
          {"above200MA", figure_or(breadth, "above200MA", 50)},
          {"advDecline", figure_or(breadth, "advanceDecline", 1)}}},
        {"volatility",
         {{"vix", figure_or(volatility, "vix", 18)},
          {"vvix", figure_or(volatility, "vvix", 90)},
          {"skew", figure_or(volatility, "skew", 130)},
          {"tailRisk", figure_or(volatility, "tailRiskProb", 25)},
          {"regime", base::json_text(volatility, "regime").value_or("Normal")}}},
        {"dataSource", !liquidity.is_null() && !rates.is_null() && !credit.is_null() ? "live" : "partial"},
    };
}

// --- Rendering ---------------------------------------------------------------------------

namespace {

// Missing or unreadable values become an empty string, so the markup always gets some text.
std::string text_at(const json::value& v, std::string_view key) { return base::json_text_loose(v, key).value_or(""); }

// Null for a missing member or a non-array; the pointer refers into `v`.
const json::array* list_at(const json::value& v, std::string_view key) {
    const auto* l = json_member(v, key);
    return l && l->is_array() ? &l->as_array() : nullptr;
}

// Upper-cases only the first byte, passed through unsigned char so that non-ASCII bytes don't
// reach toupper as negative values. "equities" becomes "Equities", and an empty name stays empty.
std::string capitalised(std::string s) {
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// Any other regime, an empty one included, gets the green badge.
std::string_view regime_badge(std::string_view r) {
    if (r == "Crisis") return "red";
    if (r == "Defensive") return "amber";
    if (r == "Caution") return "yellow";
    return "green";
}

// The data-testid attribute is added only when a test id is given.
Html section(std::string_view title, Html body, std::string_view testid = {}) {
    app::Attrs attrs{{"class", "macro-box narrative-section"}};
    if (!testid.empty()) attrs.push_back({"data-testid", testid});
    return el("div", attrs, el("h3", {{"class", "macro-group__title"}}, title), body);
}

// Shows at most `limit` items from the front of `list`; a null list gives an empty list element.
// Each element is wrapped in a one-key object so text_at can read a bare array element the same
// way it reads a member.
Html bullets(const json::array* list, std::size_t limit, std::string_view tone) {
    std::vector<Html> items;
    if (list)
        for (std::size_t i = 0; i < list->size() && i < limit; ++i)
            items.push_back(el("li", {}, el("span", {{"class", "tone--" + std::string(tone)}, {"aria-hidden", "true"}}, "• "),
                               text_at(json::object{{"t", (*list)[i]}}, "t")));
    return el("ul", {{"class", "narrative-list"}}, app::join(items));
}

// Works like bullets, but draws badges and is capped at four.
Html badges(const json::array* list, std::string_view tone) {
    std::vector<Html> items;
    if (list)
        for (std::size_t i = 0; i < list->size() && i < 4; ++i)
            items.push_back(el("span", {{"class", "badge badge--" + std::string(tone)}},
                               text_at(json::object{{"t", (*list)[i]}}, "t")));
    return el("div", {{"class", "row row--wrap"}}, app::join(items));
}

// Every field of the analysis is optional. A missing one renders as empty text or an empty list
// rather than stopping the render.
Html analysis_body(const json::value& a) {
    std::vector<Html> risks;
    if (const auto* list = list_at(a, "keyRisks"))
        for (std::size_t i = 0; i < list->size() && i < 4; ++i) {
            const auto& r = (*list)[i];
            const std::string impact = text_at(r, "impact");
            // Only "High" and "Medium" are told apart; any other or missing impact gets the green
            // tone.
            const std::string tone = impact == "High" ? "red" : impact == "Medium" ? "orange" : "green";
            risks.push_back(el("div", {{"class", "narrative-risk"}},
                               el("div", {{"class", "row row--between row--wrap"}}, el("strong", {}, text_at(r, "risk")),
                                  el("span", {{"class", "row"}},
                                     el("span", {{"class", "badge badge--outline"}}, "P: " + text_at(r, "probability")),
                                     el("span", {{"class", "badge badge--outline tone--" + tone}}, "I: " + impact))),
                               el("p", {{"class", "small muted"}}, "Trigger: " + text_at(r, "trigger"))));
        }
    const json::value* brk = json_member(a, "breakAnalysis");
    // The conditional mixes an lvalue with a temporary, so `b` binds to a lifetime-extended copy.
    // With no breakAnalysis it is null, and every lookup below yields empty text or no list.
    const json::value& b = brk ? *brk : json::value(nullptr);
    std::vector<Html> cards;
    if (const auto* assets = json_member(a, "assetImplications"); assets && assets->is_object())
        for (const auto& [name, v] : assets->as_object()) {
            const std::string stance = text_at(v, "stance");
            const bool ow = stance == "Overweight", uw = stance == "Underweight";
            cards.push_back(el("div", {{"class", "macro-asset narrative-asset"}},
                               el("div", {{"class", "row row--between"}},
                                  el("span", {{"class", "macro-asset__name"}}, capitalised(std::string(name))),
                                  el("span", {{"class", std::string("badge badge--") + (ow ? "green" : uw ? "red" : "teal")}},
                                     ow ? "OW" : uw ? "UW" : "N")),
                               el("p", {{"class", "small muted narrative-clamp"}}, text_at(v, "rationale"))));
        }
    const json::value* rot = json_member(a, "sectorRotation");
    // As with breakAnalysis, a missing sectorRotation becomes null, and its three badge rows come
    // out empty.
    const json::value& rotation = rot ? *rot : json::value(nullptr);
    std::vector<Html> momentum;
    if (const auto* list = list_at(a, "momentumSignals"))
        for (std::size_t i = 0; i < list->size() && i < 5; ++i)
            momentum.push_back(el("li", {}, el("span", {{"aria-hidden", "true"}}, "⚡ "),
                                  text_at(json::object{{"t", (*list)[i]}}, "t")));
    return el(
        "div", {{"class", "narrative"}, {"data-testid", "narrative-analysis"}},
        section("Daily Macro Summary", el("p", {{"data-testid", "narrative-summary"}}, text_at(a, "dailySummary"))),
        section("Key Risks Ranked", app::join(risks)),
        section("What Breaks If This Continues?",
                el("div", {}, el("p", {}, text_at(b, "scenario")),
                   el("div", {{"class", "grid grid--2"}},
                      el("div", {}, el("h4", {{"class", "small"}}, "Consequences"), bullets(list_at(b, "consequences"), 3, "red")),
                      el("div", {}, el("h4", {{"class", "small"}}, "Watch For"), bullets(list_at(b, "watchFor"), 3, "orange"))))),
        section("Asset Class Implications", el("div", {{"class", "grid grid--auto macro-assets"}}, app::join(cards))),
        el("div", {{"class", "grid grid--2"}},
           section("Sector Rotation",
                   el("div", {}, el("h4", {{"class", "small"}}, "Favored"), badges(list_at(rotation, "favored"), "green"),
                      el("h4", {{"class", "small"}}, "Avoid"), badges(list_at(rotation, "avoid"), "red"),
                      el("h4", {{"class", "small"}}, "Watchlist"), badges(list_at(rotation, "watchlist"), "amber"))),
           section("Momentum Signals", el("ul", {{"class", "narrative-list"}}, app::join(momentum)))),
        el("p", {{"class", "small muted"}},
           "AI-generated analysis for informational purposes only. Not financial advice. Always conduct your own "
           "research."));
}

}  // namespace

// Reads nothing but `m`, so what is drawn depends entirely on the snapshot model() builds.
Html render_narrative_panel(const NarrativeModel& m) {
    const bool has = m.analysis.is_object();
    const std::string refresh_url = app::view_action_url(m.view_id, narrative_actions::refresh).str();
    Html source;
    // Incompleteness wins over the source: a live source with an incomplete summary still shows
    // "Partial Data".
    if (!m.complete)
        source = el("span", {{"class", "badge badge--amber"}, {"data-testid", "narrative-source"}}, "Partial Data");
    else if (m.source == FigureSource::live)
        source = el("span", {{"class", "badge badge--green"}, {"data-testid", "narrative-source"}}, "FRED Live");
    else
        source = el("span",
                    {{"class", "badge badge--amber"},
                     {"data-testid", "narrative-source"},
                     {"title", "Simulated series of the demo market"}},
                    "Demo data");
    Html regime = has ? el("span", {{"class", "badge badge--" + std::string(regime_badge(text_at(m.analysis, "regime")))},
                                    {"data-testid", "narrative-regime"}},
                           text_at(m.analysis, "regime"))
                      : Html();
    // The built-in marker needs an analysis to sit beside; built_in alone shows nothing.
    Html marker = has && m.built_in
                      ? el("span",
                           {{"class", "badge badge--neutral"},
                            {"data-testid", "narrative-builtin"},
                            {"title", "Written by fixed rules from the figures, not by a language model"}},
                           "Built-in analyst")
                      : Html();
    app::Attrs button{{"type", "button"},
                      {"class", "btn btn--ghost btn--sm"},
                      {"hx-post", refresh_url},
                      {"hx-swap", "none"},
                      {"data-testid", "narrative-refresh"}};
    // While a request runs the button is disabled and shows a spinner instead of the history icon.
    if (m.running) button.push_back({"disabled", "disabled"});
    Html header = el(
        "div", {{"class", "macro-head"}},
        el("div", {{"class", "row row--between row--wrap"}},
           el("div", {}, el("h2", {{"class", "card__title row"}}, app::render_icon("brain"), "Macro Narrative AI"),
              el("p", {{"class", "card__description"}}, "Context Engine — Real-Time Intelligence Synthesis")),
           el("div", {{"class", "row row--wrap"}}, source, regime, marker,
              el("button", button,
                 m.running ? el("span", {{"class", "spinner"}, {"aria-hidden", "true"}}) : app::render_icon("history"),
                 "Refresh"))),
        m.last_updated.empty() ? Html()
                               : el("p", {{"class", "small muted"}, {"data-testid", "narrative-updated"}},
                                    "Last updated: " + m.last_updated));
    // An existing analysis is shown even while a new one runs or after a later request failed, so
    // that failure is seen only through the toast from request(). The spinner and error bodies
    // appear only when there is no analysis. With no analysis, no run and no error, the body stays
    // empty.
    Html body;
    if (has) {
        body = analysis_body(m.analysis);
    } else if (m.running) {
        body = el("div", {{"class", "macro-loading row"}, {"aria-busy", "true"}},
                  el("span", {{"class", "spinner"}, {"aria-hidden", "true"}}), "Generating macro intelligence...");
    } else if (m.error) {
        body = el("div", {{"class", "macro-error"}, {"role", "alert"}},
                  el("p", {{"class", "tone--red"}, {"data-testid", "narrative-error"}}, "⚠ " + *m.error),
                  el("button",
                     {{"type", "button"}, {"class", "btn btn--sm"}, {"hx-post", refresh_url}, {"hx-swap", "none"}},
                     "Try Again"));
    }
    return el("section", {{"class", "card macro-card"}, {"data-testid", "macro-narrative"}},
              el("div", {{"class", "card__header"}}, header), el("div", {{"class", "card__body"}}, body));
}

// --- State and requests ------------------------------------------------------------------

MacroNarrative::MacroNarrative(app::View& view, std::string name, ZoneOffset zone)
    : view_(view), name_(std::move(name)), zone_(std::move(zone)) {
    // The page (and this object) live as long as the view, so the callbacks may hold `this`.
    view.panel(name_, [this] { return render_narrative_panel(model()); });
    // Every loader reports through loaders_changed, which does nothing until all seven slots are
    // filled.
    auto changed = [this] { loaders_changed(); };
    // The array is assigned only after all seven loaders exist, so callbacks fired while they are
    // being made find empty slots and return early.
    loaders_ = {app::use_fred_liquidity(view, changed), app::use_fred_rates(view, changed),
                app::use_fred_dollar(view, changed),    app::use_fred_energy(view, changed),
                app::use_fred_credit(view, changed),    app::use_fmp_breadth(view, changed),
                app::use_fred_volatility(view, changed)};
    // Run once by hand because callbacks during construction returned early; with data already at
    // hand this may start the first request right away.
    loaders_changed();
}

// Slots are indexed by MacroSeries, so the loader order in the constructor must match that enum's
// order; an empty slot reads as null.
json::object MacroNarrative::summary() const {
    const auto data = [&](app::MacroSeries s) -> const json::value& {
        // The static null gives the lambda something lasting to return a reference to.
        static const json::value none = nullptr;
        const auto& l = loaders_[static_cast<std::size_t>(s)];
        return l ? l->state().data : none;
    };
    using S = app::MacroSeries;
    return macro_summary(data(S::liquidity), data(S::rates), data(S::dollar), data(S::energy), data(S::credit),
                         data(S::breadth), data(S::volatility));
}

void MacroNarrative::loaders_changed() {
    // Loaders may answer from cache while they are still being made: wait for all seven.
    for (const auto& l : loaders_)
        if (!l) return;
    // The first analysis is asked for by the panel itself once the summary is complete.
    if (!asked_by_itself_ && !analysis_.is_object() && !running_ &&
        base::json_text(summary(), "dataSource").value_or("") == "live") {
        asked_by_itself_ = true;
        // request() redraws the panel itself, so the refresh below isn't needed on this path.
        request();
        return;
    }
    view_.refresh(name_);
}

NarrativeModel MacroNarrative::model() const {
    // Rebuilt on every draw from current state; nothing here changes the object.
    NarrativeModel m;
    m.analysis = analysis_;
    m.running = running_;
    m.error = error_;
    m.last_updated = last_updated_;
    m.built_in = built_in_;
    m.view_id = view_.id();
    // Demo sticks once an analyze-macro answer was marked demo, and any single loader answer
    // marked demo makes the whole panel demo. Loaders whose data is null don't count.
    bool any = false, demo = demo_answer_;
    for (const auto& l : loaders_) {
        if (!l || l->state().data.is_null()) continue;
        any = true;
        demo = demo || app::answer_is_demo(l->state().data);
    }
    // Figures without a mark of their own are the demo market's when the backend says so.
    if (any && view_.app().header_status.market_source() == app::MarketSource::demo) demo = true;
    // With no loader data at all the source is defaults, even when demo_answer_ is set.
    m.source = !any ? FigureSource::defaults : demo ? FigureSource::demo : FigureSource::live;
    bool all = true;
    for (const auto& l : loaders_) all = all && l;
    // Complete needs all seven slots filled and non-null liquidity, rates and credit answers.
    m.complete = all && base::json_text(summary(), "dataSource").value_or("") == "live";
    return m;
}

void MacroNarrative::request() {
    // Each request gets the next number; the callback compares it with sequence_ so that answers
    // superseded by a later request are discarded.
    const std::uint64_t seq = ++sequence_;
    running_ = true;
    error_.reset();
    // Redrawn now so the spinner and the disabled button show before any answer.
    view_.refresh(name_);
    auto fail_with = [this](std::string message) {
        // An empty message is replaced so the panel and toast never show a blank error.
        if (message.empty()) message = "Failed to generate analysis";
        log::error("[MacroNarrative] Analysis failed: {}", message);
        running_ = false;
        error_ = message;
        view_.toast(app::TitledToast{.title = "Analysis Error",
                                     .description = message,
                                     .variant = app::TitledToast::Variant::destructive});
        view_.refresh(name_);
    };
    json::object body;
    // Building the payload can throw. That is reported like a failed call, no request is sent, and
    // fail_with clears running_.
    try {
        body = json::object{{"macroData", summary()}};
    } catch (const std::exception& e) {
        return fail_with(e.what());
    }
    app::invoke_with_auth(
        view_.app().data.backend(), "analyze-macro", {.body = std::move(body)},
        view_.guard([this, seq, fail_with](app::CallResult r) {
            if (seq != sequence_) {  // a newer request is on its way: its answer counts
                log::info("[MacroNarrative] Dropped the answer of an older request");
                return;
            }
            try {
                // Failures are checked in order: the call's own error, then a non-null "error"
                // member (its text, or its JSON when not a string), then a missing or non-object
                // analysis.
                if (r.error) return fail_with(*r.error);
                if (const auto* e = json_member(r.data, "error"); e && !e->is_null())
                    return fail_with(e->is_string() ? std::string(e->as_string()) : json::serialize(*e));
                const auto* analysis = json_member(r.data, "analysis");
                if (!analysis || !analysis->is_object()) return fail_with("The analysis came back empty");
                analysis_ = *analysis;
                // built_in_ follows the latest answer, while demo_answer_ can only turn on.
                built_in_ = base::json_text(r.data, "source").value_or("") == "built-in";
                demo_answer_ = demo_answer_ || app::answer_is_demo(r.data);
                const auto now = view_.clock().now();
                // The clock's time becomes milliseconds since the epoch. It is shifted by the
                // zone's offset (0 when no zone function was given), floored to whole seconds and
                // cut to the time since local midnight.
                const am::Instant at(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()));
                const auto offset = zone_ ? zone_(at) : std::chrono::minutes{0};
                const auto local = std::chrono::floor<std::chrono::seconds>(at + offset);
                const auto time = std::chrono::hh_mm_ss(local - std::chrono::floor<std::chrono::days>(local));
                const int h = static_cast<int>(time.hours().count());
                // 12-hour clock with an unpadded hour: 00:05:09 gives "12:05:09 AM", 12:30:00
                // gives "12:30:00 PM", 13:07:45 gives "1:07:45 PM".
                last_updated_ = fmt::format("{}:{:02}:{:02} {}", h % 12 == 0 ? 12 : h % 12, time.minutes().count(),
                                            time.seconds().count(), h < 12 ? "AM" : "PM");
                running_ = false;
                error_.reset();
                view_.refresh(name_);
            } catch (const std::exception& e) {
                fail_with(e.what());
            }
        }));
}

}  // namespace zv::pages::macro
