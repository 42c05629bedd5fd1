// The pre-market structure of one symbol: where the price trades against the overnight range,
// the prior day's range and VWAP; the opening gap and how likely it fills; the one line of
// context; and each level's position and distance. Levels the answer did not give are derived
// from the price and marked so; a level or prior close of 0 reads as unknown, never as a
// division by zero.
//
//   MarketStructure s = sample_structure();
//   auto line = context_line(s);                // "Price holding above VWAP — buyers defending"
//   auto gap = opening_gap(s.current_price, s.prior_close);
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zv::analytics::overview {

enum class Level { overnight_high, overnight_low, prior_day_high, prior_day_low, vwap };
/// The five level tiles, in their order on screen.
inline constexpr std::array<Level, 5> level_tiles = {Level::overnight_high, Level::overnight_low, Level::prior_day_high,
                                                     Level::prior_day_low, Level::vwap};
/// "Overnight High", "Overnight Low", "Prior Day High", "Prior Day Low", "VWAP".
[[nodiscard]] std::string_view level_label(Level level);

struct MarketStructure {
    std::string symbol;
    double current_price = 0;
    double overnight_high = 0;
    double overnight_low = 0;
    double prior_day_high = 0;
    double prior_day_low = 0;
    double prior_day_open = 0;
    double prior_close = 0;
    double vwap = 0;
    std::string last_update;  ///< local time, "09:05"
    bool is_live = false;
    bool sample = false;  ///< the fixed sample structure, not market data
    /// Which levels (and the prior close) were made from the price because the answer had none.
    std::array<bool, 5> derived{};
    bool prior_close_derived = false;

    [[nodiscard]] double level(Level l) const;
    [[nodiscard]] bool is_derived(Level l) const { return derived[static_cast<std::size_t>(l)]; }
    [[nodiscard]] bool any_derived() const;
};

/// SPY 594.25; overnight 597.8 / 591.4; prior day 598.5 / 588.75, open 592.15; prior close
/// 595.2; VWAP 593.5; not live; marked sample.
[[nodiscard]] MarketStructure sample_structure(std::string last_update);

/// The fields a function answer may leave out, filled from the price p as the loader does:
/// overnight high p x 1.002, low p x 0.998, prior-day high p x 1.01, low p x 0.99, prior-day
/// open, prior close and VWAP p. Each filled one is marked derived.
struct StructureFields {
    std::optional<double> overnight_high, overnight_low, prior_day_high, prior_day_low, prior_day_open, prior_close,
        vwap;
};
[[nodiscard]] MarketStructure fill_structure(std::string symbol, double current_price, const StructureFields& given,
                                             bool is_live, std::string last_update);

enum class Tone { bullish, bearish, neutral };

struct ContextLine {
    std::string_view text;
    Tone tone = Tone::neutral;
};
[[nodiscard]] ContextLine context_line(const MarketStructure& s);

enum class FillProbability { high, medium, low };
[[nodiscard]] std::string_view fill_probability_name(FillProbability f);  ///< "high", "medium", "low"

struct Gap {
    bool up = true;
    double change = 0;   ///< current - prior close, dollars
    double percent = 0;  ///< of the prior close
    FillProbability fill = FillProbability::medium;
};
/// None when |percent| < 0.1, or when the prior close is 0 or no number.
[[nodiscard]] std::optional<Gap> opening_gap(double current, double prior_close);

enum class Position { near, above, below };
/// "near" within level x 0.002, else above or below; none for a level of 0 or no number.
[[nodiscard]] std::optional<Position> position_against(double price, double level);
[[nodiscard]] std::string_view position_name(Position p);  ///< "near", "above", "below"
/// Near amber; above green; below grey for the two highs, red for the lows and VWAP.
[[nodiscard]] std::string_view position_tone(Level level, Position p);

/// "0.17% (+$1.00) from current", or "—" for a level of 0.
[[nodiscard]] std::string distance_text(double price, double level);
/// The change from the prior close, "+0.13%", or "—" when the prior close is 0.
[[nodiscard]] std::string change_from_close_text(double price, double prior_close);

}  // namespace zv::analytics::overview
