// The macro pulse, economic sentiment and narrative panels' rules: the pulse record read from
// the pulse table (gauges, cross-asset stress, yields, events), its sample record, the "AI Macro
// Intelligence" texts, event pictograms and impact, the reader's "Today"/"Tomorrow" labels,
// the economic indicators' names and formats, and the narrative summary's own composite.
//
//   PulseRecord r = sample_pulse_record();             // shown only while there is no record
//   double s = asset_stress(1.2);                      // 54
//   PulseTexts t = pulse_texts(r);                      // paragraph, four bullets, insight
//   auto label = relative_day(event_day, today);        // "Tomorrow" for the next calendar day
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics::macro {

using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

struct PulseSpoke {
    std::string id, label;
    double value = 50;
    std::string icon = "Activity", description;
};

struct PulseAsset {
    std::string symbol, name;
    double price = 0, change = 0;  ///< change in percent
    double stress = 30;
};

struct PulseYield {
    std::string tenor;
    std::optional<double> rate;    ///< percent; nothing when the tenor is missing ("—")
    std::optional<double> change;  ///< the tenor's own change in percentage points, when known
};

struct PulseEvent {
    std::string id, title;
    std::optional<Instant> at;  ///< nothing when the calendar's date was unreadable
    std::string raw_date;       ///< the calendar's date as given
    std::string icon;           ///< a pictogram character
    std::string impact;         ///< "high", "medium" or "low"
};

struct PulseRecord {
    double base_score = 50;
    std::vector<PulseSpoke> spokes;
    std::vector<PulseAsset> assets;
    std::vector<PulseYield> yields;
    std::vector<PulseEvent> events;
};

/// The sample record shown while no record has been read (always marked as a sample).
[[nodiscard]] PulseRecord sample_pulse_record();
/// The sample yields, shown when a record has none.
[[nodiscard]] std::vector<PulseYield> sample_yields();

/// |change| x 20 + 30 within [0, 100]: 1.2% gives 54, 3.5% or more 100, none 30.
[[nodiscard]] double asset_stress(double change_percent);
/// The asset's name by table key (oil "Crude Oil", dxy "DXY Proxy (1/EUR-USD)", ...); empty
/// for a key it does not know.
[[nodiscard]] std::string_view asset_name(std::string_view key);

/// The pictogram of an event by its name (first rule that matches; otherwise 📅).
[[nodiscard]] std::string_view event_icon(std::string_view name);
/// "high" for risk level "critical" or "high", "medium" for "medium", else "low".
[[nodiscard]] std::string_view event_impact(std::string_view risk_level);
/// The events still ahead of `now` (an unreadable date is kept: it cannot be known to have
/// passed), in the calendar's order, at most `limit`.
[[nodiscard]] std::vector<PulseEvent> upcoming_events(std::vector<PulseEvent> events, Instant now,
                                                      std::size_t limit = 6);

/// "Today" or "Tomorrow" when `day` is the reader's current or next calendar day (both days
/// in the reader's zone); nothing otherwise.
[[nodiscard]] std::optional<std::string_view> relative_day(std::chrono::sys_days day, std::chrono::sys_days today);

/// Colours of the pulse panel.
enum class PulseTone { green, amber, red };
/// Gauges and asset stress: red at 70 or more, amber at 40 or more, green below.
[[nodiscard]] PulseTone pressure_tone(double value);
/// The score's circle: green at 70 or more, amber at 40 or more, red below.
[[nodiscard]] PulseTone pulse_score_tone(double score);
/// The header badge: "Risk-On: Favorable Conditions" (70+), "Neutral: Mixed Signals" (50+),
/// else "Risk-Off: Elevated Volatility"; with its tone.
struct PulseBadge {
    std::string_view text;
    PulseTone tone;
};
[[nodiscard]] PulseBadge pulse_badge(double score);
/// The second yield's rate minus the first's; 0.14 with fewer than two yields; nothing when
/// either rate is missing.
[[nodiscard]] std::optional<double> two_ten_spread(const std::vector<PulseYield>& yields);

/// "AI Macro Intelligence": fixed texts chosen by the score and the VIX, DXY and geopolitical
/// readings of the record.
struct PulseTexts {
    std::string_view paragraph;
    std::array<std::string_view, 4> bullets;
    std::string_view insight;
};
[[nodiscard]] PulseTexts pulse_texts(const PulseRecord& record);

/// Economic sentiment indicators: the name by key, and the value in the key's format.
[[nodiscard]] std::string indicator_name(std::string_view key);
[[nodiscard]] std::string indicator_value(std::string_view key, double value);

/// The narrative summary's composite: the mean of liquidity, the inverted dollar score,
/// breadth and the inverted financial stress index, rounded. A figure of its own, not the
/// page's composite macro score (which weighs seven series) nor the pulse's score.
[[nodiscard]] int narrative_composite(double liquidity, double dollar_score, double breadth_score,
                                      double financial_stress);
/// 70+ "Risk-On", 50+ "Caution", 30+ "Defensive", else "Crisis".
[[nodiscard]] std::string_view narrative_regime(int composite);
/// The rates stress level (0-100) in words: above 70 "Elevated", above 40 "Moderate", else "Normal".
[[nodiscard]] std::string_view stress_words(double stress_level);

}  // namespace zv::analytics::macro
