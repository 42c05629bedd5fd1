// The answer shapes of the AI functions, as the pages read them. Each is given to a model
// with the request and checked against every answer, the built-in analyst's included.
//
//   const json::value& s = schemas::trade_coach();
//   if (auto problem = schema_problem(s, answer)) ...
#pragma once

#include <boost/json/fwd.hpp>

#include <string_view>

namespace zv::backend::analyst::schemas {

/// analyze-trades, coach analysis: overallAssessment, nextFocus, coachingTips,
/// strengthPatterns, weaknessPatterns.
[[nodiscard]] const boost::json::value& trade_coach();
/// analyze-trades, follow-up question: response.
[[nodiscard]] const boost::json::value& trade_follow_up();
/// analyze-trades, checklist mode: summary, personalizedWarnings, items, strengthReminders.
[[nodiscard]] const boost::json::value& trade_checklist();
/// analyze-macro: the `analysis` member.
[[nodiscard]] const boost::json::value& macro_analysis();
/// ai-decision-intelligence: the `data` member for one analysis type; null for an unknown type.
[[nodiscard]] const boost::json::value* decision(std::string_view analysis_type);
/// analyze-fundamentals: sections.
[[nodiscard]] const boost::json::value& fundamental_sections();
/// compare-tickers: verdict.
[[nodiscard]] const boost::json::value& comparison();
/// analyze-tickers: the written part of each symbol's analysis (summary, action state, reasons).
[[nodiscard]] const boost::json::value& ticker_views();

}  // namespace zv::backend::analyst::schemas
