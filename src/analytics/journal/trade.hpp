// The journal's trade record as plain data, and the rules that decide its derived figures:
// the money and percent result, the outcome, the R multiples, the execution tag, and the
// checks every stored trade passes. Parsing (wire rows, form fields) happens elsewhere; the
// maths of the journal's panels reads these records.
//
//   Trade t{.ticker = "AAPL", .entry_price = 150, .exit_price = 155, .position_size = 100, ...};
//   apply_results(t);                  // pnl_percent 3.33..., pnl_dollar 500, outcome win
//   auto problems = check_trade(t);    // empty: valid
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics::journal {

/// An instant in UTC, to the millisecond.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

enum class Direction { long_trade, short_trade };
enum class Outcome { win, loss, breakeven, open };

/// The plan written before entry.
struct PreTradePlan {
    std::string thesis;
    std::string market_regime;  ///< trend, range, high-volatility, low-volatility
    std::string entry_trigger;  ///< breakout, pullback, reversal, ...
    std::string entry_trigger_notes;
    std::optional<double> planned_stop;
    std::optional<double> planned_target1;
    std::optional<double> planned_target2;
    std::optional<double> planned_r_multiple;
    int confidence_level = 3;       ///< 1-5
    int probability_estimate = 50;  ///< 0-100
    friend bool operator==(const PreTradePlan&, const PreTradePlan&) = default;
};

/// The review after exit (stored by other means; read only).
struct PostTradeReview {
    std::string exit_reason;
    std::string execution_quality;  ///< A-F
    std::string followed_plan;      ///< yes, partial, no
    std::string emotional_state_during;
    std::string what_went_right;
    std::string what_went_wrong;
    std::string review_notes;
    friend bool operator==(const PostTradeReview&, const PostTradeReview&) = default;
};

/// One journal entry. Optional numbers are absent when not given; a stored 0 stays 0.
/// Empty market readings (`market_regime_at_entry`, `volatility_regime`) mean "unknown".
struct Trade {
    std::string id;
    std::string ticker;
    std::string asset_type = "stock";  ///< stock, crypto, options, futures
    Direction direction = Direction::long_trade;
    double entry_price = 0;
    std::optional<double> exit_price;
    Instant entry_date{};
    std::optional<Instant> exit_date;
    double position_size = 0;  ///< shares, units or (options) contracts; fractions kept
    std::optional<double> r_multiple;
    std::optional<double> pnl_percent;
    std::optional<double> pnl_dollar;
    std::string timeframe;
    std::string strategy_tag;
    Outcome outcome = Outcome::open;
    std::optional<PreTradePlan> pre_trade_plan;
    std::optional<PostTradeReview> post_trade_review;
    std::string execution_tag = "pending-review";
    std::size_t trade_screenshot_count = 0;  ///< the second image list, counted only
    std::string why_trade;
    std::string what_saw;
    std::string entry_rationale;
    std::string exit_rationale;
    std::string what_right;
    std::string what_wrong;
    std::string emotional_state = "neutral";
    int discipline_score = 3;  ///< 1-5
    std::vector<std::string> screenshots;  ///< data URLs; empty when only counted
    std::size_t screenshot_count = 0;      ///< how many images the trade has (list answers)
    std::optional<double> probability_at_entry;
    std::optional<double> risk_score_at_entry;
    std::string market_regime_at_entry;  ///< risk-on, risk-off, neutral; empty: unknown
    std::optional<double> sector_alignment;
    std::string volatility_regime;  ///< low, medium, high, extreme; empty: unknown
    std::optional<std::string> ai_summary;
    Instant created_at{};
    Instant updated_at{};

    [[nodiscard]] bool closed() const { return outcome != Outcome::open; }
    friend bool operator==(const Trade&, const Trade&) = default;
};

// --- Names on the wire ---
[[nodiscard]] std::string_view to_string(Direction d);
[[nodiscard]] std::string_view to_string(Outcome o);
[[nodiscard]] std::optional<Direction> parse_direction(std::string_view text);
[[nodiscard]] std::optional<Outcome> parse_outcome(std::string_view text);

// --- Results ---

/// Units per contract: 100 for options (the size is in contracts), else 1. Futures point
/// values are not modelled.
[[nodiscard]] double contract_multiplier(std::string_view asset_type);

/// The result in percent of the entry price: (exit - entry) / entry x 100 for a long,
/// (entry - exit) / entry x 100 for a short. None without an entry price above 0.
[[nodiscard]] std::optional<double> pnl_percent(Direction d, double entry, double exit);
/// The result in money: (exit - entry) x size for a long, (entry - exit) x size for a short,
/// times the contract multiplier.
[[nodiscard]] double pnl_money(Direction d, double entry, double exit, double size, std::string_view asset_type);
/// Win above +1 %, loss below -1 %, else breakeven, judged on the percent rounded to two
/// decimals (as the log shows it), so 100 -> 101 and 3 -> 3.03 are both exactly +1 %.
[[nodiscard]] Outcome classify(double pnl_percent);

/// The actual R multiple of a closed trade and how it was measured.
struct RMultiple {
    std::optional<double> value;
    /// True when no usable planned stop exists and the risk was taken as 5 % of the entry.
    bool assumed_risk = false;
};
/// With a planned stop on the losing side of the entry: P&L per unit / planned risk per unit.
/// Otherwise pnl_percent / 5 (a risk of 5 % of the entry price assumed).
[[nodiscard]] RMultiple actual_r_multiple(const Trade& t);
/// The risk percent assumed when a trade has no planned stop.
inline constexpr double assumed_risk_percent = 5.0;

/// Planned reward-to-risk from the plan's stop and target: reward / risk when stop, target
/// and entry are present and not zero, stop differs from entry and risk is above 0.
[[nodiscard]] std::optional<double> planned_r_multiple(Direction d, double entry, std::optional<double> stop,
                                                       std::optional<double> target);

/// The execution tag from the review and the outcome.
[[nodiscard]] std::string execution_tag(const std::optional<PostTradeReview>& review, Outcome outcome);

/// Sets the derived figures from what the user gave: outcome, pnl_percent, pnl_dollar and
/// r_multiple (all absent while open; a trade is closed when it has an exit price, 0
/// included), and the plan's planned R.
void apply_results(Trade& t);

// --- Checks ---

inline constexpr std::size_t max_ticker_chars = 20;
inline constexpr std::size_t max_strategy_chars = 50;
inline constexpr std::size_t max_text_chars = 500;
inline constexpr std::size_t max_images = 5;
inline constexpr std::size_t max_image_bytes = 5u << 20;

struct FieldProblem {
    std::string field;  ///< the wire column (or "pre_trade_plan.<field>")
    std::string message;
    friend bool operator==(const FieldProblem&, const FieldProblem&) = default;
};

/// The ticker as stored: trimmed and upper-cased.
[[nodiscard]] std::string normalize_ticker(std::string_view ticker);
/// Number of characters (UTF-8 code points) of a text.
[[nodiscard]] std::size_t char_count(std::string_view text);

/// Every rule a stored trade keeps; empty when the trade is valid. The ticker must already be
/// normalised. Images are counted here; their content is checked where they are decoded.
[[nodiscard]] std::vector<FieldProblem> check_trade(const Trade& t);

}  // namespace zv::analytics::journal
