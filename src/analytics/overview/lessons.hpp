// Yesterday's Lessons -> Today's Adjustment: the user's trades closed yesterday (local days),
// what each teaches, yesterday's market regime and which setups worked in it, whether the
// market's four drivers persist today, and the adjustment that follows.
//
//   auto review = review_yesterday(trades, now, zone);
//   MarketInputs m{.vix = 17, .breadth = 62};
//   auto drivers = condition_check(m);
//   Adjustment a = adjustment(overall_status(drivers), review.win_rate);
#pragma once

#include "analytics/journal/time.hpp"
#include "analytics/journal/trade.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics::overview {

/// The market inputs, with their defaults when missing.
struct MarketInputs {
    double vix = 20;
    double vix_change = 0;  ///< percent
    double breadth = 50;
    double liquidity = 50;
    double fear_greed = 50;
};

enum class InsightKind { success, warning, tip };
[[nodiscard]] std::string_view insight_kind_name(InsightKind k);  ///< "success", "warning", "tip"

/// What one of yesterday's trades teaches.
struct TradeLesson {
    std::string id;
    std::string ticker;
    std::string direction;     ///< "long" or "short"
    std::string strategy_tag;  ///< empty: none
    bool win = false;
    bool loss = false;
    std::optional<double> r_multiple;
    std::string grade;  ///< the review's execution quality, "A".."F"; empty without a review
    std::string what_went_right;
    std::string what_went_wrong;
    std::string_view insight;
    InsightKind insight_kind = InsightKind::tip;
    std::optional<std::string_view> future_note;
};

struct YesterdayReview {
    std::vector<TradeLesson> trades;
    int wins = 0;
    int losses = 0;
    std::optional<double> win_rate;   ///< percent; none without trades
    std::optional<double> average_r;  ///< a missing R counts as 0; none without trades
    std::optional<std::string> top_mistake;
    std::vector<std::string> key_lessons;        ///< up to 3, from wins; empty entries skipped
    std::vector<std::string> repeated_mistakes;  ///< up to 2, from losses; empty entries skipped
};

/// The trades closed (not open, with an exit date) on the local day before `now`'s.
[[nodiscard]] std::vector<journal::Trade> yesterdays_trades(const std::vector<journal::Trade>& trades,
                                                            journal::Instant now, const journal::UtcOffset& zone);
/// The lessons of the given trades (already narrowed to yesterday's).
[[nodiscard]] YesterdayReview review_trades(const std::vector<journal::Trade>& trades);
/// One trade's lesson (insight, future note).
[[nodiscard]] TradeLesson lesson_of(const journal::Trade& t);

struct RegimeText {
    std::string_view name;  ///< "Volatile", "Trend", "Range", "Mixed"
    std::string_view description;
};
[[nodiscard]] RegimeText yesterday_regime(const MarketInputs& m);

struct SetupResult {
    std::string_view text;
    bool worked = false;
};
/// At most three, in the fixed order.
[[nodiscard]] std::vector<SetupResult> setup_results(const MarketInputs& m);

enum class DriverStatus { persists, changed, shifted };
[[nodiscard]] std::string_view driver_status_name(DriverStatus s);  ///< "persists", "changed", "shifted"

struct Driver {
    std::string_view name;  ///< "Volatility", "Liquidity", "Breadth", "Sentiment"
    DriverStatus status = DriverStatus::persists;
    std::string description;
};
[[nodiscard]] std::array<Driver, 4> condition_check(const MarketInputs& m);

enum class Overall { persists, partial, shifted };
[[nodiscard]] Overall overall_status(const std::array<Driver, 4>& drivers);

struct OverallLabel {
    std::string_view label;  ///< "Conditions Persist", "Partially Changed", "Regime Shift"
    std::string_view emoji;
    std::string_view tone;  ///< "green", "amber", "red"
};
[[nodiscard]] OverallLabel overall_label(Overall o);

struct Adjustment {
    std::string_view title;
    std::string_view text;
    std::string_view tone;  ///< "red", "amber", "green", "blue"
};
[[nodiscard]] Adjustment adjustment(Overall o, std::optional<double> win_rate);

}  // namespace zv::analytics::overview
