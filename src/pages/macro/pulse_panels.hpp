// The macro page's "Macro Pulse Trend" and "Economic Sentiment" panels, rendered from plain
// models (no I/O). Both say where their figures come from: "Demo data" for the demo market,
// a sample marker for the pulse's sample record, and "FRED Live" only for the vendors' data.
//
//   Html p = render_pulse_panel({.loading = false, .record = record, .source = FigureSource::demo});
//   Html s = render_sentiment_panel({.loading = false, .answer = answer, .source = FigureSource::demo});
#pragma once

#include "analytics/macro/pulse.hpp"
#include "app/ui/html.hpp"
#include "pages/macro/macro_panels.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace zv::pages::macro {

namespace pulse_actions {
inline constexpr std::string_view select_spoke = "pulse-spoke";      ///< form field "spoke"
inline constexpr std::string_view sentiment_refresh = "sentiment-refresh";
}  // namespace pulse_actions

/// The reader's zone: minutes ahead of UTC at an instant.
using ZoneOffset = std::function<std::chrono::minutes(analytics::macro::Instant)>;
/// The machine's time zone from its tz database (UTC when it has none).
[[nodiscard]] ZoneOffset reader_zone();

struct PulseModel {
    bool loading = true;
    /// The record; none: the sample record is shown, marked as a sample.
    std::optional<analytics::macro::PulseRecord> record;
    FigureSource source = FigureSource::demo;
    std::string selected;   ///< the selected gauge's id, empty for none
    std::string view_id;    ///< for the panel's action addresses
    analytics::macro::Instant now{};
    ZoneOffset zone;        ///< empty: UTC
};

[[nodiscard]] app::Html render_pulse_panel(const PulseModel& m);

struct SentimentModel {
    bool loading = true;
    boost::json::value answer = nullptr;  ///< the last answer with a score
    std::optional<std::string> error;
    FigureSource source = FigureSource::demo;
    std::string view_id;
    ZoneOffset zone;
};

[[nodiscard]] app::Html render_sentiment_panel(const SentimentModel& m);

}  // namespace zv::pages::macro
