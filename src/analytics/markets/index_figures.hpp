// The indexes page's figures, computed from plain values: symbols compared with or without
// their leading "^", the movers and laggards, a price update patched into the list, market
// breadth, the VIX zone and gauge, the sparkline points, which vendor chart stands for an
// index, the sector tiles' short names, correlation colours and the cards' colour bands.
//
//   auto ranked = rank_indices(std::move(indices));       // sorted, top five, last five
//   BreadthShares b = breadth_shares(1500, 1000, 500);     // 50.0 / 33.3 / 16.7, "Bullish"
//   VixZone z = vix_zone(95);                              // "High Fear"
//   WidgetChart c = widget_chart("^N225", "Nikkei 225");   // "SP:SPX", stands in
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics::markets {

/// The colours the pages give their figures.
enum class Tone { green, teal, amber, yellow, red, grey, primary };

// --- Symbols -----------------------------------------------------------------------------

/// The symbol without its leading "^": "^VIX" -> "VIX".
[[nodiscard]] std::string_view bare_symbol(std::string_view symbol);
/// The bare symbol upper-cased: how two index symbols are compared ("^vix" and "VIX" match).
[[nodiscard]] std::string symbol_key(std::string_view symbol);
[[nodiscard]] bool same_symbol(std::string_view a, std::string_view b);

// --- Index records -----------------------------------------------------------------------

/// One daily bar of an index's history.
struct HistoryBar {
    std::string date;  ///< ISO date as the answer gives it (empty when absent)
    double open = 0, high = 0, low = 0, close = 0;
};

struct IndexQuote {
    std::string symbol;  ///< as the answer spells it, possibly with "^"
    std::string name;
    std::string region;
    double price = 0;
    double change = 0;
    double change_percent = 0;
    double volume = 0;
    double day_high = 0;
    double day_low = 0;
    std::vector<HistoryBar> history;  ///< newest first
    std::int64_t timestamp = 0;       ///< seconds
};

/// A live price for one symbol; volume, high and low only when the update gives them.
struct PriceTick {
    std::string symbol;
    double price = 0;
    double change = 0;
    double change_percent = 0;
    std::optional<double> volume;
    std::optional<double> high;
    std::optional<double> low;
};

inline constexpr std::size_t movers_shown = 5;

struct RankedIndices {
    std::vector<IndexQuote> indices;     ///< by change percent, highest first
    std::vector<IndexQuote> top_movers;  ///< the first five
    std::vector<IndexQuote> laggards;    ///< the last five, lowest first
};

/// Sorts by change percent, highest first (a change that is not a number goes last; ties keep
/// their order); the movers are the first five, the laggards the last five in reverse order.
[[nodiscard]] RankedIndices rank_indices(std::vector<IndexQuote> indices);

/// Patches the index whose symbol matches the tick's (with or without "^", any case): price,
/// change and change percent; volume, day high and day low when given; timestamp `now_s`.
/// Returns false when no index matches.
[[nodiscard]] bool apply_tick(std::vector<IndexQuote>& indices, const PriceTick& tick, std::int64_t now_s);

/// The VIX record of the list (symbol "VIX" or "^VIX"), if any.
[[nodiscard]] const IndexQuote* find_vix(std::span<const IndexQuote> indices);

/// The index whose symbol is the selection, else the first; null for an empty list.
[[nodiscard]] const IndexQuote* selected_index(std::span<const IndexQuote> indices, std::string_view selection);

// --- Sparkline ---------------------------------------------------------------------------

inline constexpr std::size_t sparkline_bars = 24;
inline constexpr std::size_t random_sparkline_points = 12;

/// The closes of the newest 24 bars, oldest first.
[[nodiscard]] std::vector<double> history_sparkline(std::span<const HistoryBar> history_newest_first);
/// Without history: each point is price x (1 + (u - 0.5) x 0.02), one uniform u in [0, 1) a point.
[[nodiscard]] std::vector<double> random_sparkline(double price, std::span<const double> uniforms);

/// The sparklines of a list, by symbol: the history's closes when there is history; else
/// twelve random points, made again only when the price or the history changes.
class SparklineMemo {
public:
    [[nodiscard]] std::vector<double> points(const IndexQuote& quote, const std::function<double()>& uniform);

private:
    struct Drawn {
        double price = 0;
        std::size_t history = 0;
        std::vector<double> points;
    };
    std::map<std::string, Drawn> drawn_;
};

// --- Breadth -----------------------------------------------------------------------------

struct BreadthShares {
    double advancing = 50;  ///< percent of advancers + decliners + unchanged
    double unchanged = 0;
    double declining = 50;
    double ratio = 0;  ///< advancers / max(decliners, 1)
    std::string_view label;
    Tone tone = Tone::grey;
};

/// Ratio r = advancers / max(decliners, 1), a missing decliner count counting as 1:
/// r > 1.5 "Strong Bullish", r > 1.1 "Bullish", r > 0.9 "Neutral", r > 0.6 "Bearish", else
/// "Strong Bearish"; green above 1.1, grey above 0.9, red otherwise. Shares of the total
/// (missing counts are 0); a total of 0 gives 50, 0 and 50.
[[nodiscard]] BreadthShares breadth_shares(std::optional<double> advancers, std::optional<double> decliners,
                                           std::optional<double> unchanged);

// --- VIX ---------------------------------------------------------------------------------

inline constexpr double vix_when_absent = 15;
inline constexpr double vix_gauge_top = 80;

struct VixZone {
    std::string_view name;
    std::string_view description;
    Tone tone = Tone::grey;
};
/// v < 12 "Low Fear", v < 20 "Normal", v < 30 "Elevated", else "High Fear".
[[nodiscard]] VixZone vix_zone(double v);
/// The needle: min(max(v, 0), 80) / 80 x 180 degrees; 15 stands in for a missing VIX.
[[nodiscard]] double vix_needle_degrees(std::optional<double> v);

// --- Vendor chart ------------------------------------------------------------------------

struct WidgetChart {
    std::string symbol;      ///< the vendor's symbol, e.g. "AMEX:SPY"
    bool stands_in = false;  ///< the chart is of another instrument than the index
    std::string_view shown;  ///< what the chart is of, when it stands in ("S&P 500")
};
/// SPY "AMEX:SPY", QQQ "NASDAQ:QQQ", DIA "AMEX:DIA", IWM "AMEX:IWM", VIX and UVXY
/// "AMEX:UVXY", EWU, EWG, EWQ, EWJ, EWH, FEZ and EWA "AMEX:" plus the symbol, any other
/// "SP:SPX". The VIX chart stands in (UVXY), as does "SP:SPX" for anything but the S&P 500.
[[nodiscard]] WidgetChart widget_chart(std::string_view symbol);

// --- Cards -------------------------------------------------------------------------------

/// A sector's short name: longer than 8 characters, the first word cut to 6; else the name cut to 6.
[[nodiscard]] std::string short_sector_name(std::string_view name);

/// The age of the last update: "Never", seconds + "s ago" under a minute, else minutes + "m ago".
[[nodiscard]] std::string update_age(std::optional<std::int64_t> age_ms);

/// The correlation heat map: full green at 0.7 and above, pale green from 0.3, grey from
/// -0.3, pale red from -0.7, full red below; white text when |c| >= 0.5.
enum class CorrelationBand { strong_positive, positive, neutral, negative, strong_negative };
[[nodiscard]] CorrelationBand correlation_band(double c);
[[nodiscard]] bool correlation_white_text(double c);

/// "% Aligned": green above 60, amber above 40, else red.
[[nodiscard]] Tone alignment_tone(double overall_confirmation);

/// The confirmation to highlight: the first "divergent", else the first "confirmed".
[[nodiscard]] std::optional<std::size_t> highlighted_confirmation(std::span<const std::string> statuses);

/// The breadth loader's card: participation badge ("Strong" green, "Moderate" teal, "Weak"
/// amber, else red); a moving-average share (green at 50 and above); the A/D ratio (green
/// above 1, red below, grey at 1) with its reading; the score (green at 70, teal at 40, red).
[[nodiscard]] Tone participation_tone(std::string_view bull_confidence);
[[nodiscard]] Tone above_average_tone(double percent);
struct AdvanceDecline {
    Tone tone;
    std::string_view reading;  ///< "More stocks rising", "More stocks falling", "Balanced"
};
[[nodiscard]] AdvanceDecline advance_decline(double ratio);
[[nodiscard]] Tone breadth_score_tone(double score);

/// Economic events: risk tone (critical red, high amber, medium yellow, else green), and
/// whether the card lists the event (critical, high or medium).
[[nodiscard]] Tone event_risk_tone(std::string_view risk_level);
[[nodiscard]] bool event_listed(std::string_view risk_level);

}  // namespace zv::analytics::markets
