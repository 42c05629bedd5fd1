/*
 * Checks how a trade's derived figures and stored-data rules are computed. apply_results fills the
 * percent, money, R multiple and outcome from the trade's prices, size, direction and asset.
 * actual_r_multiple and planned_r_multiple measure moves against the planned stop. execution_tag
 * combines a review with an outcome, and check_trade reports broken field rules. Each test runs a
 * table of cases through one set of assertions and names the case in any failure message.
 */
#include "analytics/journal/trade.hpp"

#include "journal_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace zv;
using namespace zv::analytics::journal;
using zv::testing::at;
using zv::testing::trade;

namespace {
// Absolute tolerance for R values, which come from division.
constexpr double tolerance = 1e-9;
}

TEST(JournalResults, MoneyPercentOutcomeAndRFollowTheTradesPrices) {
    struct Case {
        const char* name;
        Direction d;
        std::string asset;
        double entry;
        std::optional<double> exit;
        double size;
        // Empty optionals mark results that an open trade must not have.
        std::optional<double> percent, money, r;
        Outcome outcome;
    };
    // Money is the price move times the size, signed by direction; options multiply by 100 (-2.5 x
    // 3 x 100 = -750), crypto does not (2000 x 0.5 = 1000). With no stop, R is the percent over 5:
    // 3.33 / 5 = 0.667, 10 / 5 = 2, -100 / 5 = -20. A move within plus or minus 1 % is breakeven,
    // while 1.01 % is a win.
    const std::vector<Case> cases = {
        // 100 shares bought at 150 and sold at 155: +$500, not pnlPercent x size / 100.
        {"long win", Direction::long_trade, "stock", 150, 155, 100, 100.0 * 5 / 150, 500, 100.0 / 150, Outcome::win},
        {"short win", Direction::short_trade, "stock", 100, 90, 100, 10, 1000, 2, Outcome::win},
        {"short loss", Direction::short_trade, "stock", 100, 110, 2, -10, -20, -2, Outcome::loss},
        {"open trade", Direction::long_trade, "stock", 100, std::nullopt, 10, std::nullopt, std::nullopt,
         std::nullopt, Outcome::open},
        // An option that expired worthless is closed with exit 0, never open.
        {"expired option", Direction::long_trade, "options", 2.5, 0, 3, -100, -750, -20, Outcome::loss},
        {"fractional crypto", Direction::long_trade, "crypto", 40000, 42000, 0.5, 5, 1000, 1, Outcome::win},
        // +1 % exactly (also through floating-point noise) is breakeven; 101.01 is a win.
        {"plus one percent", Direction::long_trade, "stock", 100, 101, 1, 1, 1, 0.2, Outcome::breakeven},
        {"one to 1.01", Direction::long_trade, "stock", 1, 1.01, 1, 1, 0.01, 0.2, Outcome::breakeven},
        {"three to 3.03", Direction::long_trade, "stock", 3, 3.03, 1, 1, 0.03, 0.2, Outcome::breakeven},
        {"101.01", Direction::long_trade, "stock", 100, 101.01, 1, 1.01, 1.01, 0.202, Outcome::win},
        {"minus one percent", Direction::long_trade, "stock", 100, 99, 1, -1, -1, -0.2, Outcome::breakeven},
        {"zero move", Direction::long_trade, "stock", 100, 100, 1, 0, 0, 0, Outcome::breakeven},
    };
    // Both empty passes and exactly one empty fails; otherwise the values must agree within 1e-6,
    // which allows for floating error in percent-derived figures.
    const auto near = [](const std::optional<double>& got, const std::optional<double>& want) {
        if (got.has_value() != want.has_value()) return false;
        return !got || std::abs(*got - *want) < 1e-6;
    };
    for (const auto& c : cases) {
        // The fixture has already applied results; they are applied again after setting the asset
        // so the asset this case names is in effect.
        Trade t = trade(c.entry, c.exit, c.size, c.d);
        t.asset_type = c.asset;
        apply_results(t);
        // value_or(-999) only makes an empty result visible in the failure message.
        EXPECT_TRUE(near(t.pnl_percent, c.percent)) << c.name << " percent " << t.pnl_percent.value_or(-999);
        EXPECT_TRUE(near(t.pnl_dollar, c.money)) << c.name << " money " << t.pnl_dollar.value_or(-999);
        EXPECT_TRUE(near(t.r_multiple, c.r)) << c.name << " r " << t.r_multiple.value_or(-999);
        EXPECT_EQ(t.outcome, c.outcome) << c.name;
    }
}

TEST(JournalResults, ActualRUsesThePlannedStopWhenThereIsOne) {
    struct Case {
        const char* name;
        Direction d;
        double entry, exit;
        std::optional<double> stop;
        double r;
        bool assumed;
    };
    // With a stop, risk is the distance from entry to stop: long 100 to 110 against 95 risks 5 for
    // 10 (R 2), short 100 to 94 against 103 risks 3 for 6 (R 2). A missing stop, one on the wrong
    // side or one at entry falls back to 5 % of entry: 10 / 5 = 2 and -10 / 5 = -2, flagged as
    // assumed.
    const std::vector<Case> cases = {
        {"long with stop", Direction::long_trade, 100, 110, 95, 2, false},
        {"short with stop", Direction::short_trade, 100, 94, 103, 2, false},
        {"no stop: 5 % risk", Direction::long_trade, 100, 110, std::nullopt, 2, true},
        {"stop on the wrong side", Direction::long_trade, 100, 110, 105, 2, true},
        {"stop at entry", Direction::long_trade, 100, 90, 100, -2, true},
    };
    for (const auto& c : cases) {
        Trade t = trade(c.entry, c.exit, 10, c.d);
        // Only the stop is set; the other plan fields keep their defaults.
        t.pre_trade_plan = PreTradePlan{.planned_stop = c.stop};
        const RMultiple r = actual_r_multiple(t);
        ASSERT_TRUE(r.value) << c.name;
        EXPECT_NEAR(*r.value, c.r, tolerance) << c.name;
        EXPECT_EQ(r.assumed_risk, c.assumed) << c.name;
    }
}

TEST(JournalResults, PlannedRIsRewardOverRiskOrNothing) {
    struct Case {
        Direction d;
        double entry;
        std::optional<double> stop, target, planned;
    };
    // Reward over risk: long (165 - 150) / (150 - 145) = 3, short (100 - 90) / (105 - 100) = 2.
    // There is no value when a level is missing or the stop leaves zero or opposite-side risk; a
    // target at entry still gives 0.
    const std::vector<Case> cases = {
        {Direction::long_trade, 150, 145, 165, 3},
        {Direction::short_trade, 100, 105, 90, 2},
        {Direction::long_trade, 150, 150, 165, std::nullopt},  // stop at the entry
        {Direction::long_trade, 150, 155, 165, std::nullopt},  // no risk on that side
        {Direction::long_trade, 150, std::nullopt, 165, std::nullopt},
        {Direction::long_trade, 150, 145, std::nullopt, std::nullopt},
        {Direction::long_trade, 150, 145, 150, 0},  // planned R 0: target at the entry
    };
    for (const auto& c : cases) {
        const auto got = planned_r_multiple(c.d, c.entry, c.stop, c.target);
        // Presence is compared first, so an empty result is never dereferenced.
        ASSERT_EQ(got.has_value(), c.planned.has_value()) << c.entry << " " << c.stop.value_or(-1);
        if (got) {
            EXPECT_NEAR(*got, *c.planned, tolerance);
        }
    }
}

TEST(JournalResults, ExecutionTagFollowsReviewAndOutcome) {
    struct Case {
        std::optional<PostTradeReview> review;
        Outcome outcome;
        std::string tag;
    };
    const auto review = [](std::string quality, std::string followed) {
        return PostTradeReview{.execution_quality = std::move(quality), .followed_plan = std::move(followed)};
    };
    // No review, or an open outcome, stays pending-review. Quality A with the plan followed is
    // well-executed even on a loss, and C with the plan followed is well-executed only on a win.
    // Not following the plan on a win is undisciplined; partial gives good-idea-poor-execution on
    // a win and bad-trade on a loss. An unrecognised followed_plan value stays pending-review.
    const std::vector<Case> cases = {
        {std::nullopt, Outcome::win, "pending-review"},
        {review("A", "yes"), Outcome::open, "pending-review"},
        {review("A", "yes"), Outcome::loss, "well-executed"},
        {review("C", "yes"), Outcome::win, "well-executed"},
        {review("C", "yes"), Outcome::loss, "good-idea-poor-execution"},
        {review("A", "no"), Outcome::win, "undisciplined"},
        {review("C", "partial"), Outcome::win, "good-idea-poor-execution"},
        {review("C", "partial"), Outcome::loss, "bad-trade"},
        {review("B", "maybe"), Outcome::win, "pending-review"},
    };
    for (const auto& c : cases) EXPECT_EQ(execution_tag(c.review, c.outcome), c.tag);
}

TEST(JournalChecks, EveryRuleOfAStoredTradeIsChecked) {
    struct Case {
        const char* name;
        std::function<void(Trade&)> change;
        std::string field;  // empty: valid
    };
    // Each case changes one thing on a valid closed long and expects that field to be named in the
    // first problem.
    const std::vector<Case> cases = {
        {"valid", [](Trade&) {}, ""},
        {"empty ticker", [](Trade& t) { t.ticker = normalize_ticker("   "); }, "ticker"},
        {"long ticker", [](Trade& t) { t.ticker = std::string(21, 'A'); }, "ticker"},
        {"20-char ticker", [](Trade& t) { t.ticker = std::string(20, 'A'); }, ""},
        {"zero size", [](Trade& t) { t.position_size = 0; }, "position_size"},
        {"negative size", [](Trade& t) { t.position_size = -1; }, "position_size"},
        {"fraction size", [](Trade& t) { t.position_size = 0.5; }, ""},
        {"zero entry", [](Trade& t) { t.entry_price = 0; }, "entry_price"},
        {"negative exit", [](Trade& t) { t.exit_price = -1; }, "exit_price"},
        {"zero exit", [](Trade& t) { t.exit_price = 0; }, ""},
        {"exit without date", [](Trade& t) { t.exit_date.reset(); }, "exit_date"},
        {"date without exit", [](Trade& t) { t.exit_price.reset(); }, "exit_price"},
        {"exit before entry", [](Trade& t) { t.exit_date = t.entry_date - std::chrono::minutes{1}; }, "exit_date"},
        {"strategy 51", [](Trade& t) { t.strategy_tag = std::string(51, 'x'); }, "strategy_tag"},
        {"text 500 in two-byte letters", [](Trade& t) {
             t.why_trade.clear();
             // 500 two-byte letters make 1000 bytes yet pass, while 501 one-byte letters fail
             // below, so the 500 limit counts characters, not bytes.
             for (int i = 0; i < 500; ++i) t.why_trade += "\xC3\xA9";
         }, ""},
        {"text 501", [](Trade& t) { t.what_saw = std::string(501, 'x'); }, "what_saw"},
        {"six images", [](Trade& t) { t.screenshots.assign(6, "data:"); }, "screenshots"},
        {"stop below 0", [](Trade& t) { t.pre_trade_plan = PreTradePlan{.planned_stop = -1}; },
         "pre_trade_plan.plannedStop"},
        {"discipline 0", [](Trade& t) { t.discipline_score = 0; }, "discipline_score"},
        {"unknown asset", [](Trade& t) { t.asset_type = "bonds"; }, "asset_type"},
    };
    for (const auto& c : cases) {
        // Closed from 150 to 155 with both dates set, so the unchanged trade passes every check.
        Trade t = trade(150, 155);
        c.change(t);
        const auto problems = check_trade(t);
        if (c.field.empty()) {
            EXPECT_TRUE(problems.empty()) << c.name << ": " << (problems.empty() ? "" : problems[0].message);
        } else {
            ASSERT_FALSE(problems.empty()) << c.name;
            // Only the first problem's field is compared; any later problems are not checked.
            EXPECT_EQ(problems[0].field, c.field) << c.name;
        }
    }
    // Surrounding spaces and tabs are trimmed and letters upper-cased, which is why "   " became
    // an empty ticker above.
    EXPECT_EQ(normalize_ticker("  brk.b \t"), "BRK.B");
}
