/*
 * Tests the journal editor's pure functions. They turn datetime-local text into UTC instants
 * through an offset function and back, build a Trade from form strings, carry the fields the
 * editor has no input for across an edit, and check uploaded images by their content. Most tests
 * start from filled() and call build_trade with a null stored trade for a new entry, or a pointer
 * to the stored one for an edit, plus a zone and a market reading. The result's problems list must
 * be empty before its trade is inspected.
 */
#include "pages/journal/editor.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace zv::pages::journal;
namespace aj = zv::analytics::journal;
using namespace std::chrono;

namespace {

// New York around the 2026 change to daylight saving time (08 March, 07:00 UTC).
aj::UtcOffset new_york() {
    // The offset depends on the instant. It is -300 minutes (UTC-5) before the change and -240
    // minutes (UTC-4) from the change on. Only this one change is modelled.
    return [](aj::Instant t) {
        // 07:00 UTC is 02:00 local at UTC-5, the moment the clocks jump to 03:00.
        const aj::Instant change = sys_days{2026y / March / 8} + hours{7};
        return t < change ? minutes{-300} : minutes{-240};
    };
}

// The ticker is padded and lowercase so the trimming and uppercasing can be seen. The trade is 100
// units at 150 -> 155, entered and left six hours apart on one day. All other fields keep the
// EditorForm defaults, and the first case below relies on them giving a long stock trade with no
// strategy.
EditorForm filled() {
    EditorForm f;
    f.ticker = " aapl ";
    f.entry_price = "150";
    f.exit_price = "155";
    f.entry_date = "2026-03-13T09:30";
    f.exit_date = "2026-03-13T15:30";
    f.position_size = "100";
    return f;
}

}  // namespace

TEST(TradeEditor, LocalTimesReadBackAcrossADaylightSavingChange) {
    const auto zone = new_york();
    struct Case {
        std::string local;
        std::string utc;
    };
    // Traced: 03-07 09:30 at -5h is 14:30Z, and 03-09 09:30 at -4h is 13:30Z. 03-08 01:30 is
    // before the jump, so it is 06:30Z. 03-08 03:30 at -4h is 07:30Z, which is past the 07:00Z
    // change, so the after-change offset is the one that applies.
    const Case cases[] = {{"2026-03-07T09:30", "2026-03-07T14:30:00.000Z"},
                          {"2026-03-09T09:30", "2026-03-09T13:30:00.000Z"},
                          {"2026-03-08T01:30", "2026-03-08T06:30:00.000Z"},
                          {"2026-03-08T03:30", "2026-03-08T07:30:00.000Z"}};
    for (const auto& c : cases) {
        // The result is empty when the text cannot be read, so it is asserted before it is
        // dereferenced.
        const auto at = parse_local_input(c.local, zone);
        ASSERT_TRUE(at) << c.local;
        EXPECT_EQ(aj::format_iso_instant(*at), c.utc);
        // Formatting back gives minutes without seconds, the same shape as the input.
        EXPECT_EQ(local_input(*at, zone), c.local);
    }
    // Text that is not a date gives an empty result, not some default instant.
    EXPECT_FALSE(parse_local_input("yesterday", zone));
}

// The record a submit makes: each row one rule of the editor.
TEST(TradeEditor, SubmittedFormsGiveTheRightRecord) {
    // The lambdas capture nothing, so they convert to plain function pointers. Each case edits a
    // fresh copy of filled() and then checks the built trade.
    struct Case {
        std::string name;
        void (*edit)(EditorForm&);
        void (*check)(const aj::Trade&);
    };
    const Case cases[] = {
        {"100 shares long 150 -> 155 is +$500", [](EditorForm&) {},
         [](const aj::Trade& t) {
             // The padded " aapl " comes back trimmed and uppercased.
             EXPECT_EQ(t.ticker, "AAPL");
             EXPECT_EQ(t.pnl_dollar, 500.0);
             EXPECT_EQ(t.outcome, aj::Outcome::win);
             // With neither a chosen nor a typed strategy, the tag falls back to "Untagged".
             EXPECT_EQ(t.strategy_tag, "Untagged");
         }},
        {"fractional sizes are kept", [](EditorForm& f) { f.position_size = "0.5"; },
         [](const aj::Trade& t) {
             EXPECT_EQ(t.position_size, 0.5);
             // 0.5 x (155 - 150) = 2.5, so the fraction is used in the money result and not
             // rounded away.
             EXPECT_EQ(t.pnl_dollar, 2.5);
         }},
        {"an option expiring worthless is closed at 0",
         [](EditorForm& f) {
             f.asset_type = "options";
             f.entry_price = "2";
             f.exit_price = "0";
             f.position_size = "3";
         },
         [](const aj::Trade& t) {
             EXPECT_EQ(t.exit_price, 0.0);
             EXPECT_EQ(t.outcome, aj::Outcome::loss);
             // An exit of "0" counts as a real closing price, not as an empty exit. (0 - 2) x 3 x
             // 100 = -600, so each options contract counts 100 units.
             EXPECT_EQ(t.pnl_dollar, -600.0) << "3 contracts of 100";
         }},
        {"a short from 100 to 90", [](EditorForm& f) {
             f.direction = "short";
             f.entry_price = "100";
             f.exit_price = "90";
         },
         [](const aj::Trade& t) {
             // For a short the gain is entry minus exit. (100 - 90) / 100 = 10%, and 10 x 100
             // units = $1000.
             EXPECT_EQ(t.pnl_percent, 10.0);
             EXPECT_EQ(t.pnl_dollar, 1000.0);
         }},
        {"an empty exit is an open trade", [](EditorForm& f) {
             f.exit_price = "";
             f.exit_date = "";
         },
         [](const aj::Trade& t) {
             EXPECT_EQ(t.outcome, aj::Outcome::open);
             // With no exit, the money result and the R multiple are left unset rather than set to
             // zero.
             EXPECT_FALSE(t.pnl_dollar);
             EXPECT_FALSE(t.r_multiple);
         }},
        {"a probability of 0 is the default 50", [](EditorForm& f) { f.probability = "0"; },
         [](const aj::Trade& t) { EXPECT_EQ(t.pre_trade_plan->probability_estimate, 50); }},
        {"a stop at the entry gives no planned R", [](EditorForm& f) {
             // The risk per unit is entry minus stop, 150 - 150 = 0. A planned R would divide by
             // zero, so it is left unset.
             f.stop = "150";
             f.target = "160";
         },
         [](const aj::Trade& t) { EXPECT_FALSE(t.pre_trade_plan->planned_r_multiple); }},
        {"with a stop the R multiple is the result per unit over the risk per unit", [](EditorForm& f) {
             // The risk per unit is 150 - 145 = 5. The actual move of 155 - 150 = 5 gives R 1.0,
             // and the target's 165 - 150 = 15 gives a planned 3.0.
             f.stop = "145";
             f.target = "165";
         },
         [](const aj::Trade& t) {
             EXPECT_EQ(t.r_multiple, 1.0);
             EXPECT_EQ(t.pre_trade_plan->planned_r_multiple, 3.0);
         }},
        {"the typed tag wins over the chosen one", [](EditorForm& f) {
             f.strategy = "Pullback";
             // The typed name is trimmed and takes precedence over the selected "Pullback".
             f.new_strategy = "  Opening range  ";
         },
         [](const aj::Trade& t) { EXPECT_EQ(t.strategy_tag, "Opening range"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditorForm f = filled();
        c.edit(f);
        // The null pointer marks a new record, and {} passes no market reading.
        const auto r = build_trade(f, nullptr, aj::utc_zone(), {});
        // The streamed message is only evaluated when the assertion fails, so front() is only
        // called on a non-empty list.
        ASSERT_TRUE(r.problems.empty()) << r.problems.front().message;
        c.check(r.trade);
        // The form has no inputs for these two fields, so a built trade must leave them empty.
        EXPECT_FALSE(r.trade.risk_score_at_entry) << "never invented";
        EXPECT_FALSE(r.trade.sector_alignment) << "never invented";
    }
}

// The reading's day, 2026-03-13, matches the entry's local day in UTC, so its regime and
// volatility are copied. After the entry moves a day earlier, the same reading no longer applies.
TEST(TradeEditor, TheMarketAtEntryIsOnlyARealReadingOfThatDay) {
    const MarketReading reading{.regime = "risk-on", .volatility = "low", .day = aj::LocalDay{2026y / March / 13}};
    EditorForm f = filled();
    auto today = build_trade(f, nullptr, aj::utc_zone(), reading);
    EXPECT_EQ(today.trade.market_regime_at_entry, "risk-on");
    EXPECT_EQ(today.trade.volatility_regime, "low");
    f.entry_date = "2026-03-12T09:30";
    auto earlier = build_trade(f, nullptr, aj::utc_zone(), reading);
    // The field is left as an empty string instead of falling back to a placeholder.
    EXPECT_EQ(earlier.trade.market_regime_at_entry, "") << "unknown, not \"neutral\"";
    EXPECT_EQ(earlier.trade.volatility_regime, "");
}

TEST(TradeEditor, AnEditKeepsWhatTheEditorDoesNotShow) {
    // A trade is stored first, then fields that the editor has no input for are set on it
    // directly.
    aj::Trade stored = build_trade(filled(), nullptr, aj::utc_zone(), {}).trade;
    stored.id = "t1";
    stored.post_trade_review = aj::PostTradeReview{.execution_quality = "A", .followed_plan = "yes"};
    stored.execution_tag = "well-executed";
    stored.entry_rationale = "kept";
    stored.market_regime_at_entry = "risk-off";
    stored.ai_summary = "A summary";
    // Numbers are read back without trailing decimals: "100", not "100.0".
    EditorForm f = editor_from_trade(stored, aj::utc_zone());
    EXPECT_EQ(f.ticker, "AAPL");
    EXPECT_EQ(f.position_size, "100");
    f.exit_price = "160";
    // Passing &stored makes this an edit. The id and the unshown fields come from stored, and (160
    // - 150) x 100 = 1000 comes from the edited form.
    const auto r = build_trade(f, &stored, aj::utc_zone(), {});
    ASSERT_TRUE(r.problems.empty());
    EXPECT_EQ(r.trade.id, "t1");
    EXPECT_EQ(r.trade.pnl_dollar, 1000.0);
    EXPECT_EQ(r.trade.post_trade_review, stored.post_trade_review);
    EXPECT_EQ(r.trade.execution_tag, "well-executed");
    EXPECT_EQ(r.trade.entry_rationale, "kept");
    // Even the market at entry stays as stored, rather than taking the empty reading passed in.
    EXPECT_EQ(r.trade.market_regime_at_entry, "risk-off");
    EXPECT_EQ(r.trade.ai_summary, "A summary");
}

TEST(TradeEditor, ImagesAreCheckedByTheirBytes) {
    // PNG bytes under a JPEG label are stored as PNG; text pretending to be an image is refused.
    const std::string png = "data:image/jpeg;base64,"
                            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
    // The result is a pair: the accepted data URL, or nothing, and a reason. The second argument
    // is the image's number, used in the message.
    auto [ok, why] = check_editor_image(png, 1);
    ASSERT_TRUE(ok) << why;
    // The label is rewritten to match the format detected from the bytes.
    EXPECT_TRUE(ok->starts_with("data:image/png;base64,"));
    auto [bad, reason] = check_editor_image("data:image/png;base64,PHNjcmlwdD4=", 2);
    EXPECT_FALSE(bad);
    // The number passed in appears in the refusal text.
    EXPECT_EQ(reason, "Image 2 is not a PNG, JPEG, GIF or WebP image");
}
