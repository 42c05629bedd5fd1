/*
 * Checks the journal's CSV round trip and its two importers. A fully filled trade and a plain open
 * one are exported, read back and exported again, and both the records and the exact text must
 * match. Rows that cannot be read are reported with their line and skipped, so the rest of the
 * import still goes through. Broker fill rows are paired first in first out into closed and open
 * trades, with zoneless times read in a given UTC offset. The record parser is held to quoted
 * fields, empty records and embedded line breaks.
 */
#include "analytics/journal/csv.hpp"

#include "journal_fixtures.hpp"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::analytics::journal;
using zv::testing::at;
using zv::testing::trade;

namespace {

// A trade with every field set, texts holding commas, quotes, line breaks and non-ASCII letters.
Trade full_trade() {
    // A 0.5-unit short from 150.25 to 155.1; the fractional size also gives the ",0.5," field that
    // the bad-row test rewrites.
    Trade t = trade(150.25, 155.1, 0.5, Direction::short_trade);
    t.id = "8f0c3c0e-1d2b-4c3d-9e4f-0a1b2c3d4e5f";
    t.asset_type = "crypto";
    t.timeframe = "4H";
    t.strategy_tag = "Break, \"out\"";
    // The thesis has a CR LF pair and quotes inside one field, which export must quote and import
    // must keep byte for byte; the empty planned_target2 exercises an empty optional column.
    t.pre_trade_plan = PreTradePlan{.thesis = "Line one\r\nline two, \"quoted\"",
                                    .market_regime = "trend",
                                    .entry_trigger = "breakout",
                                    .entry_trigger_notes = "MACD cross",
                                    .planned_stop = 160,
                                    .planned_target1 = 140,
                                    .planned_target2 = std::nullopt,
                                    .confidence_level = 4,
                                    .probability_estimate = 65};
    // Applied after the plan is set, so any result that depends on the plan is computed from it
    // and then compared in the round trip.
    apply_results(t);
    t.post_trade_review = PostTradeReview{"stop-hit", "B", "partial", "calm", "Patience", "Late exit", ""};
    // Derived from the review and the outcome just computed, so it must come after apply_results.
    t.execution_tag = execution_tag(t.post_trade_review, t.outcome);
    t.why_trade = "Momentum; café crème ☕";
    t.what_saw = "=SUM(A1)";  // written as text, read back as text
    t.emotional_state = "confident";
    t.discipline_score = 5;
    t.screenshots = {"data:image/png;base64,iVBORw0KGgo=", "data:image/jpeg;base64,/9j/4AAQ"};
    t.screenshot_count = 2;
    t.probability_at_entry = 0;  // a stored zero stays zero
    t.market_regime_at_entry = "risk-off";
    t.volatility_regime = "";    // unknown
    t.ai_summary = "Solid.";
    // The millisecond parts check that sub-second precision survives the ISO text.
    t.created_at = at("2026-01-07T08:00:00.123Z");
    t.updated_at = at("2026-01-08T09:10:11.456Z");
    return t;
}

}  // namespace

TEST(JournalCsv, ExportReadsBackExactly) {
    // The second trade has no exit and a size of 7, so its result columns export empty and must
    // read back empty rather than as zero.
    std::vector<Trade> trades = {full_trade(), trade(3, std::nullopt, 7)};
    trades[1].id = "second";
    // The sum is not exactly 0.3 in binary, so writing 0.3 would read back as a different double
    // and break the equality below.
    trades[1].pnl_dollar = 0.1 + 0.2;  // a figure whose shortest text still reads back exactly
    const std::string file = export_csv(trades);
    EXPECT_TRUE(file.starts_with("id,ticker,asset_type,direction,"));
    EXPECT_NE(file.find("\"Break, \"\"out\"\"\""), std::string::npos);  // RFC 4180 quoting
    // This is the fixture's default entry time, written in UTC with milliseconds and a Z suffix.
    EXPECT_NE(file.find("2026-01-05T14:30:00.000Z"), std::string::npos);  // ISO UTC
    const CsvImport back = import_csv(file);
    EXPECT_TRUE(back.error.empty()) << back.error;
    EXPECT_TRUE(back.problems.empty()) << back.problems[0].message;
    ASSERT_EQ(back.trades.size(), trades.size());
    EXPECT_EQ(back.trades, trades);
    // Exporting the imported trades must give identical bytes, so column order, quoting and number
    // text stay stable.
    EXPECT_EQ(export_csv(back.trades), file);
}

TEST(JournalCsv, ImportReportsRowsItCannotRead) {
    std::string file = export_csv(std::vector<Trade>{full_trade()});
    // Keeps only the data row after the header's CR LF, so the appended rows start from a record
    // known to be good.
    const std::string good_row = file.substr(file.find("\r\n") + 2);
    std::string bad_size = good_row;
    // Swaps the first ",0.5," field for ",0,"; the row keeps its field count, so only the size
    // rule can reject it.
    bad_size.replace(bad_size.find(",0.5,"), 5, ",0,");  // a zero size is refused
    file += "only,three,fields\r\n" + bad_size;
    const CsvImport r = import_csv(file);
    // Only the original row survives: each bad row gives one problem and is skipped instead of
    // failing the whole file.
    EXPECT_EQ(r.trades.size(), 1u);
    ASSERT_EQ(r.problems.size(), 2u);
    // Problems come in file order; 53 is the number of columns the export writes.
    EXPECT_EQ(r.problems[0].message, "Expected 53 fields, found 3");
    EXPECT_EQ(r.problems[1].message, "Position size must be above 0");
    EXPECT_GT(r.problems[1].line, r.problems[0].line);
    // A header that is not the journal's own sets the file-level error instead of per-row
    // problems.
    EXPECT_FALSE(import_csv("symbol,qty\r\nAAPL,1\r\n").error.empty());
}

TEST(JournalCsv, BrokerFillsArePairedIntoTrades) {
    const std::string file =
        "\xEF\xBB\xBF"
        "Date/Time,Symbol,Action,Quantity,Price,Commission\r\n"
        "2026-01-05 09:30:00,aapl,BOT,100,150.00,1.00\r\n"
        "2026-01-05 10:15:00,AAPL,SLD,60,155.00,0.60\r\n"
        "2026-01-05 11:00:00,AAPL,SLD,40,140.00,0.40\r\n"
        "01/06/2026 2:05 PM,TSLA,Sell Short,10,\"$1,000.50\",\r\n"
        "2026-01-07 09:31:00,TSLA,Buy to Cover,10,990.5,\r\n"
        "2026-01-08 09:31:00,MSFT,Buy,5,400,\r\n"
        "2026-01-08 09:32:00,MSFT,hold,5,400,\r\n"
        "not a date,MSFT,Buy,5,400,\r\n"
        "2026-01-08 09:33:00,MSFT,Buy,0,400,\r\n";
    // Times without a zone are read in the reader's zone (here UTC-5 all year).
    const UtcOffset new_york_winter = [](Instant) { return std::chrono::minutes{-300}; };
    // Each zoneless time moves 5 hours forward to UTC, so 09:30 local becomes 14:30Z.
    const CsvImport r = import_broker_csv(file, new_york_winter);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.problems.size(), 3u);
    EXPECT_EQ(r.problems[0].line, 8u);
    EXPECT_EQ(r.problems[0].message, "Unknown side \"hold\": expected buy or sell");
    EXPECT_EQ(r.problems[1].message, "Unreadable date/time \"not a date\"");
    EXPECT_EQ(r.problems[2].message, "Quantity must be a number other than 0");
    // Two AAPL closes, one TSLA round trip and the open MSFT buy of 5; the zero-quantity buy is
    // dropped.
    ASSERT_EQ(r.trades.size(), 4u);
    // AAPL: 100 bought, sold 60 then 40 -> two closed longs, first in first out.
    const Trade& a1 = r.trades[0];
    EXPECT_EQ(a1.ticker, "AAPL");
    EXPECT_EQ(a1.entry_date, at("2026-01-05T14:30:00Z"));
    // The first sell closes 60 of the oldest 100-share lot, so this trade's size is 60.
    EXPECT_EQ(a1.position_size, 60);
    // (155 - 150) x 60 = 300.
    EXPECT_NEAR(*a1.pnl_dollar, 300, 1e-9);
    // 1.2 matches the sell's 0.60 plus the buy's 1.00 scaled to 60 of 100 shares.
    EXPECT_EQ(a1.entry_rationale, "Broker fees: 1.2");
    EXPECT_EQ(r.trades[1].outcome, Outcome::loss);
    // The remaining 40 shares: (140 - 150) x 40 = -400.
    EXPECT_NEAR(*r.trades[1].pnl_dollar, -400, 1e-9);
    // TSLA short: 1000.50 -> 990.50 on 10 shares, +100; its time read with AM/PM.
    const Trade& ts = r.trades[2];
    EXPECT_EQ(ts.direction, Direction::short_trade);
    // "2:05 PM" is 14:05 local, plus 5 hours is 19:05Z; the quoted "$1,000.50" is read without its
    // currency sign and thousands comma.
    EXPECT_EQ(ts.entry_date, at("2026-01-06T19:05:00Z"));
    // As a short: (1000.50 - 990.50) x 10 = 100.
    EXPECT_NEAR(*ts.pnl_dollar, 100, 1e-9);
    // MSFT stays open.
    EXPECT_EQ(r.trades[3].outcome, Outcome::open);
    // There is no matching sell, so no exit price is set.
    EXPECT_FALSE(r.trades[3].exit_price);

    const auto missing = import_broker_csv("When,What\r\n1,2\r\n", utc_zone());
    // Every required column that is missing is named in a single file-level error.
    EXPECT_EQ(missing.error, "No column found for: date/time, symbol, quantity, price");
}

TEST(JournalCsv, RecordsFollowRfc4180) {
    // One quoted field with a comma and doubled quotes, a trailing empty field, a blank record and
    // a quoted bare LF.
    const auto r = parse_csv("a,\"b,\"\"c\"\"\",\r\n\r\n\"multi\nline\",x");
    // The blank CR LF record gives no row, so two rows remain.
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0], (std::vector<std::string>{"a", "b,\"c\"", ""}));
    EXPECT_EQ(r.rows[1], (std::vector<std::string>{"multi\nline", "x"}));
    EXPECT_EQ(r.lines[1], 3u);
    // A quote still open at the end of input is flagged, not silently closed.
    EXPECT_TRUE(parse_csv("\"open").unterminated_quote);
}
