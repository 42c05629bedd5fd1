// The values the Zorvane Y, X, Z and E panels show: readings, chart points, tiles, chips and
// texts, as plain structs. Numbers stay numbers (the page picks decimals); texts that a
// reading chooses are given exactly as shown; colours are named tones the page maps to its
// theme. panels.hpp computes them.
//
//   YPanel y = zorvane_y(state, {.price = quote.price, .viewer = viewer});
//   if (!y.reading) render_skeleton(); else render_badge(y.signal_label, y.signal_tone);
//   for (const YChartPoint& p : y.chart) plot(p.now ? "Now" : short_date(p.date), p.wt1);
#pragma once

#include "analytics/indicators/indicators.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics {

/// Colours by meaning; the page maps them onto its theme.
enum class Tone {
    none,
    strong_green,
    green,
    light_green,
    yellow,
    light_red,
    red,
    strong_red,
    dark_red,
    bright_green,
    blue,
    orange,
    muted,
    primary,
    cyan,
    purple,
    pink,
};

/// A small label with its colour; an empty text means no tag.
struct Tag {
    std::string_view text;
    Tone tone = Tone::none;
};

/// A chip of an "Active Signals" style list.
struct Chip {
    std::string_view label;
    Tone tone = Tone::none;
    bool pulsing = false;
};

/// One metric tile: the value (formatted by the page), an optional tag, the value's colour,
/// a bar (width in percent, 0..100) and a line of text under it.
struct Tile {
    double value = 0;
    Tag tag;
    Tone value_tone = Tone::none;
    double bar_width = 0;
    Tone bar_tone = Tone::none;
    std::string_view note;
};

/// Which badge the card shows next to its symbol.
enum class LiveBadge { delayed, live };

/// What decides the live/delayed badge: nobody signed in always reads DELAYED.
struct Viewer {
    bool signed_in = false;
    bool quote_live = false;  ///< the data feed's quote is live
};

/// The inputs of a panel besides the candles.
struct LiveInputs {
    std::optional<double> price;  ///< the quote's price; absent, 0, negative or non-finite: none
    Viewer viewer;
    std::string_view symbol;
};

// ---------------------------------------------------------------------------------------
// Zorvane Y: wave trend, RSI and money flow.

enum class YSignal { strong_buy, buy, neutral, sell, strong_sell };

struct YReading {
    double rsi = 50;
    WaveTrend wave_trend;
    double mfi = 50;
    YSignal signal = YSignal::neutral;
    int strength = 50;  ///< percent
    Tone tone = Tone::yellow;
    bool positive_pressure = false;
    bool negative_pressure = false;
    bool wt_cross = false;
    bool wt_oversold = false;
    bool wt_overbought = false;
    bool rsi_oversold = false;
    bool rsi_overbought = false;
    bool mfi_bullish = false;
};

/// A point of the wave trend chart; `now` marks the live point (its date is the last
/// candle's). `mfi` is money flow minus 50.
struct YChartPoint {
    std::chrono::sys_days date{};
    bool now = false;
    double wt1 = 0;
    double wt2 = 0;
    double rsi = 0;
    double mfi = 0;
    std::optional<double> buy_signal;   ///< the point's wt1 at a bullish cross
    std::optional<double> sell_signal;  ///< the point's wt1 at a bearish cross
};

struct YPanel {
    LiveBadge badge = LiveBadge::delayed;
    std::optional<YReading> reading;  ///< none: title and skeleton only
    std::string_view signal_label;    ///< "STRONG BUY" .. "STRONG SELL"
    Tone signal_tone = Tone::none;
    Tile rsi_tile;         ///< "RSI (14)"
    Tile wave_trend_tile;  ///< "Wave Trend" (value wt1)
    Tile money_flow_tile;  ///< "Money Flow"
    Tile delta_tile;       ///< "WT Delta" (value delta; "+" when positive)
    std::vector<Chip> active_signals;
    double gauge_position = 50;  ///< percent from the oversold end
    std::string gauge_label;     ///< "WT: <wt1, no decimals>"
    bool chart_ready = false;    ///< false: "Insufficient data for chart"
    std::vector<YChartPoint> chart;
    std::array<std::string_view, 3> recommendations{};
};

inline constexpr std::string_view y_insufficient_chart_text = "Insufficient data for chart";

// ---------------------------------------------------------------------------------------
// Zorvane X: Bollinger bands.

struct BandReading {
    double upper_band = 0;
    double basis = 0;
    double lower_band = 0;
    bool buy_signal = false;
    bool sell_signal = false;
    bool heavy_buy_signal = false;
    bool heavy_sell_signal = false;
    bool cross_above_signal = false;
    bool cross_below_signal = false;
    std::string_view position_label;  ///< "No Data", "Above Upper Band", ...
    Tone position_tone = Tone::muted;
    double band_width = 0;        ///< percent of the basis
    std::string band_width_text;  ///< two decimals, "0" when a band is 0
    double band_position = 50;    ///< 0..100, 50 when the bands coincide
    Tone band_position_tone = Tone::primary;
};

/// A point of the band chart; a signal holds the point's price when it fires.
struct BandChartPoint {
    std::chrono::sys_days date{};
    bool now = false;
    double price = 0;
    double upper = 0;
    double middle = 0;
    double lower = 0;
    std::optional<double> buy_signal;
    std::optional<double> sell_signal;
    std::optional<double> heavy_buy_signal;
    std::optional<double> heavy_sell_signal;
    std::optional<double> cross_above_signal;
    std::optional<double> cross_below_signal;
};

/// An "Active Signals" tile of Zorvane X: title and the line under it.
struct SignalTile {
    std::string_view title;
    std::string_view detail;
    Tone tone = Tone::none;
    bool pulsing = false;
};

struct XPanel {
    LiveBadge badge = LiveBadge::delayed;
    bool ready = false;  ///< false (fewer than 20 candles): title and skeleton only
    BandReading reading;
    double volatility_bar = 0;  ///< min(100, band width x 3)
    std::optional<double> price;
    bool price_live = false;  ///< show "(Live)" next to "Price"
    std::vector<SignalTile> signals;
    std::string_view no_signals_text;  ///< set when no signal is active
    std::vector<BandChartPoint> chart;
};

// ---------------------------------------------------------------------------------------
// Zorvane Z: dynamic adaptive EMA.

enum class Regime { bull, bear, neutral };

/// A point of the price and dynamic EMA chart; a signal holds the close when it fires.
struct RegimeChartPoint {
    std::chrono::sys_days date{};
    bool now = false;
    double price = 0;
    double ema = 0;
    double high = 0;
    double low = 0;
    std::optional<double> buy_signal;
    std::optional<double> sell_signal;
};

struct RegimeReading {
    int dyn_len = 45;  ///< 20..45
    int strength = 0;  ///< percent
    Regime regime = Regime::neutral;
    double current_ema = 0;
    double atr = 0;
    double adx = 0;
    double slope_dyn = 0;
    std::vector<RegimeChartPoint> chart_data;
    bool ema_under_bar = false;
    bool ema_over_bar = false;
    bool ema_inside = false;
};

struct ZPanel {
    LiveBadge badge = LiveBadge::delayed;
    std::optional<RegimeReading> reading;  ///< none: title and skeleton only
    std::string_view regime_label;         ///< "BULL", "BEAR", "NEUTRAL"
    Tone regime_tone = Tone::none;
    std::string_view regime_line;  ///< "🟢 Bull Regime", ...; empty when none applies
    double dyn_len_bar = 0;        ///< (dynLen - 20) / 25 x 100
    std::string_view adx_label;    ///< "Very Strong", "Strong", "Moderate", "Weak"
    Tone adx_tone = Tone::none;
    double adx_bar = 0;
    std::string_view slope_arrow;  ///< "↗", "↘", "→"
    std::string_view slope_label;  ///< "Rising", "Falling", "Flat"
    std::vector<Chip> chips;
    std::string_view interpretation_lead;  ///< "Bullish regime:", ...
    std::array<std::string, 4> interpretation;
};

// ---------------------------------------------------------------------------------------
// Zorvane E: global sessions and volume.

enum class Session { asia, europe, north_america };
enum class SessionShape { square, triangle, circle };
enum class ChangeDirection { up, down, flat };

struct SessionRow {
    Session session = Session::asia;
    std::string_view name;   ///< "ASIA", "EUROPE", "NA"
    std::string_view label;  ///< "Asia Session", ...
    std::string_view start;  ///< "23:30" (UTC)
    std::string_view end;
    Tone tone = Tone::none;
    SessionShape shape = SessionShape::square;
    std::string_view glyph;  ///< "■", "▲", "●"
    double volume = 0;
    double avg_volume = 0;
    double change = 0;  ///< percent
    ChangeDirection direction = ChangeDirection::flat;
    double bar_width = 0;  ///< min(100, volume / avgVolume x 50)
    bool active = false;
};

struct EPanel {
    LiveBadge badge = LiveBadge::delayed;
    std::array<SessionRow, 3> rows{};
    std::optional<Session> active;
    std::string_view footer_lead;   ///< "Market Sessions:"
    std::string_view footer_intro;  ///< " Shows trading activity across global markets."
    std::string footer_status;      ///< "Currently in <label> trading hours." or the closed text
    Tone footer_tone = Tone::muted;
};

}  // namespace zv::analytics
