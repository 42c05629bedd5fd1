// How the regime signals look wherever they are shown (the daily brief and the macro page):
// the tone class of a regime and of a signal's status, the status arrow, each signal's
// pictogram, and the badge that says where a panel's figures come from.
//
//   el("span", {{"class", "tone--" + std::string(regime_tone(r.regime))}}, r.regime_name);
//   Html badge = figure_source_badge(source, "Live", "source-badge");
#pragma once

#include "analytics/macro/regime_signals.hpp"
#include "app/frame/figure_source.hpp"
#include "app/ui/html.hpp"

#include <string_view>

namespace zv::app {

/// Risk-On green, Risk-Off red, High Volatility orange, Trend-Dominant blue, Range-Bound
/// purple, Neutral / Selective amber (tone class names).
[[nodiscard]] std::string_view regime_tone(analytics::macro::Regime regime);
/// Bullish green, bearish red, neutral muted.
[[nodiscard]] std::string_view status_tone(analytics::macro::SignalStatus status);
/// "↑" bullish, "↓" bearish, "—" neutral.
[[nodiscard]] std::string_view status_arrow(analytics::macro::SignalStatus status);
/// The icon name of a signal's pictogram.
[[nodiscard]] std::string_view signal_icon(analytics::macro::SignalId id);
/// A pictogram in a tone.
[[nodiscard]] Html toned_icon(std::string_view icon, std::string_view tone);

/// "Live" (`live_label`) only for the vendors' figures, "Demo data" for the demo market's,
/// "Defaults" when nothing answered.
[[nodiscard]] Html figure_source_badge(FigureSource source, std::string_view live_label, std::string_view testid);

}  // namespace zv::app
