// The built-in analyst: deterministic writers, one per AI function, that turn the figures of
// a request (and, where a function needs market readings, the demo market's) into the
// answer the page expects. Fixed templates and rules a trader would recognise: trend,
// momentum, risk, what to watch. The same input always gives the same answer, and nothing
// is invented: a figure that is missing is said to be missing.
//
//   json::object coach = builtin::trade_coach(trade_facts(trades, stats));
//   std::string text = builtin::market_chat({.symbol = "BTC", .reading = &r, .question = q});
#pragma once

#include "backend/analyst/readings.hpp"
#include "backend/analyst/trade_facts.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::backend::analyst::builtin {

/// analyze-trades: the coach analysis, a follow-up answer, the pre-trade checklist.
[[nodiscard]] boost::json::object trade_coach(const TradeFacts& f);
[[nodiscard]] boost::json::object trade_follow_up(const TradeFacts& f, std::string_view question);
[[nodiscard]] boost::json::object trade_checklist(const TradeFacts& f);

/// analyze-macro: the analysis, from the page's macro summary and the sector funds' month.
[[nodiscard]] boost::json::object macro_analysis(const boost::json::value& macro_data,
                                                 const std::vector<SectorMove>& sectors);

/// Readings of the demo market that ai-decision-intelligence draws on besides the page's
/// context record (all optional).
struct MarketContext {
    std::optional<InstrumentReading> spy, tlt, gld, hyg, uup, btc;
    std::vector<SignalTest> signal_tests;
    std::vector<DayRecap> recent_days;
};
/// ai-decision-intelligence: the `data` of one analysis type (known types only).
[[nodiscard]] boost::json::object decision(std::string_view analysis_type, const boost::json::value& context,
                                           const MarketContext& market);

/// analyze-fundamentals: sectioned analysis from the page's fundamentals records.
[[nodiscard]] boost::json::object fundamental_sections(const boost::json::value& request);

/// compare-tickers: the verdict over the symbols found in the demo market.
[[nodiscard]] std::string comparison(const std::vector<InstrumentReading>& found,
                                     const std::vector<std::string>& unknown);

/// analyze-tickers: the written part of one symbol's analysis.
[[nodiscard]] boost::json::object ticker_view(const InstrumentReading& r);
/// analyze-tickers: the measured part (daily pulse and the three scores with their reasons).
[[nodiscard]] boost::json::object ticker_scores(const InstrumentReading& r);

/// analyze-btc and analyze-stock: the answer to the last question of a chat.
struct ChatQuestion {
    std::string symbol;                          ///< as the page named it ("BTC", "AAPL")
    const InstrumentReading* reading = nullptr;  ///< null: the demo market does not list it
    std::string question;
    bool crypto = false;
};
[[nodiscard]] std::string market_chat(const ChatQuestion& q);

}  // namespace zv::backend::analyst::builtin
