/*
 * Maps the regime engine's enums to the tone class names, arrows and icon names that the views
 * use, and builds small HTML spans from them. Each switch returns for its named cases and
 * otherwise falls through to a return after the switch. So a value outside the listed enumerators
 * still yields a text and not undefined behaviour. toned_icon and figure_source_badge build spans
 * with el, using the tone--name and badge--colour class patterns.
 */
#include "app/macro/regime_view.hpp"

#include "app/frame/layout.hpp"

namespace zv::app {

namespace am = analytics::macro;

std::string_view regime_tone(am::Regime r) {
    switch (r) {
        case am::Regime::risk_on:
            return "green";
        case am::Regime::risk_off:
            return "red";
        case am::Regime::high_volatility:
            return "orange";
        case am::Regime::trend_dominant:
            return "blue";
        case am::Regime::range_bound:
            return "purple";
        case am::Regime::neutral_selective:
            // Neutral / Selective breaks out to the amber return below. Any enum value not listed
            // here gets amber too.
            break;
    }
    return "amber";
}

std::string_view status_tone(am::SignalStatus s) {
    switch (s) {
        case am::SignalStatus::bullish:
            return "green";
        case am::SignalStatus::bearish:
            return "red";
        case am::SignalStatus::neutral:
            // Neutral, and any value outside the enumerators, falls to the muted tone.
            break;
    }
    return "muted";
}

std::string_view status_arrow(am::SignalStatus s) {
    switch (s) {
        case am::SignalStatus::bullish:
            return "↑";
        case am::SignalStatus::bearish:
            return "↓";
        case am::SignalStatus::neutral:
            // Neutral, and any unlisted value, falls to the em dash.
            break;
    }
    return "—";
}

std::string_view signal_icon(am::SignalId id) {
    switch (id) {
        case am::SignalId::liquidity:
            return "layers";
        case am::SignalId::rates_stress:
            return "chart";
        case am::SignalId::dollar_pressure:
            return "dollar";
        case am::SignalId::energy_inflation:
            return "flask";
        case am::SignalId::credit_stress:
            return "building";
        case am::SignalId::market_breadth:
            return "users";
        case am::SignalId::volatility:
            return "activity";
        case am::SignalId::sentiment:
            return "brain";
    }
    // Reached only by a value outside the enumerators. It reuses the volatility pictogram.
    return "activity";
}

Html toned_icon(std::string_view icon, std::string_view tone) {
    // The tone is appended to the tone-- prefix to form the class, e.g. "red" gives "macro-icon
    // tone--red". aria-hidden keeps the pictogram out of the accessibility tree, so the text next
    // to it carries the meaning.
    return el("span", {{"class", "macro-icon tone--" + std::string(tone)}, {"aria-hidden", "true"}},
              render_icon(icon));
}

Html figure_source_badge(FigureSource s, std::string_view live_label, std::string_view testid) {
    switch (s) {
        case FigureSource::live:
            return el("span", {{"class", "badge badge--green"}, {"data-testid", testid}}, live_label);
        case FigureSource::demo:
            return el("span",
                      {{"class", "badge badge--amber"},
                       {"data-testid", testid},
                       {"title", "Simulated macro series of the demo market"}},
                      "Demo data");
        case FigureSource::defaults:
            break;
    }
    // Defaults, and any value outside the enum, get the neutral badge whose tooltip says that
    // neutral defaults are shown.
    return el("span",
              {{"class", "badge badge--neutral"},
               {"data-testid", testid},
               {"title", "No macro series answered: neutral defaults are shown"}},
              "Defaults");
}

}  // namespace zv::app
