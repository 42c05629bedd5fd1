/*
 * Holds the expected answer shape of each AI function as JSON Schema text, and hands each one out
 * parsed into a boost::json value. Each named accessor keeps its value in a function-local static
 * that is parsed on the first call, so callers get a reference that stays valid for the rest of
 * the program. decision looks up the per-analysis-type schemas by name in a map that is built
 * once, also on the first call. The schemas use just the keywords that check in schema.cpp
 * handles, and their enum lists fix the exact spellings an answer must use.
 */
#include "backend/analyst/schemas.hpp"

#include <boost/json.hpp>

#include <map>
#include <string>
#include <utility>

namespace zv::backend::analyst::schemas {

namespace json = boost::json;

namespace {

// Caps coachingTips at 8 entries and each pattern list at 6, but sets no minimum, so empty arrays
// pass. category and priority must match their lowercase enum spellings exactly.
constexpr const char* coach_text = R"({
  "type": "object",
  "required": ["overallAssessment", "nextFocus", "coachingTips", "strengthPatterns", "weaknessPatterns"],
  "properties": {
    "overallAssessment": {"type": "string"},
    "nextFocus": {"type": "string"},
    "coachingTips": {"type": "array", "maxItems": 8, "items": {
      "type": "object", "required": ["tip", "category", "priority"],
      "properties": {"tip": {"type": "string"},
                     "category": {"type": "string", "enum": ["psychology", "execution", "risk", "strategy"]},
                     "priority": {"type": "string", "enum": ["high", "medium", "low"]}}}},
    "strengthPatterns": {"type": "array", "maxItems": 6, "items": {
      "type": "object", "required": ["pattern", "evidence", "reinforcement"],
      "properties": {"pattern": {"type": "string"}, "evidence": {"type": "string"}, "reinforcement": {"type": "string"}}}},
    "weaknessPatterns": {"type": "array", "maxItems": 6, "items": {
      "type": "object", "required": ["pattern", "evidence", "correction"],
      "properties": {"pattern": {"type": "string"}, "evidence": {"type": "string"}, "correction": {"type": "string"}}}}
  }
})";

// Only demands a string response. Other top-level members are allowed, since this schema gives no
// additionalProperties.
constexpr const char* follow_up_text = R"({
  "type": "object", "required": ["response"], "properties": {"response": {"type": "string"}}
})";

// The checklist must have between 1 and 12 items, while warnings and reminders are plain strings,
// up to 6 each. Item categories include "setup" where the coach schema has "strategy", so the two
// enums are not interchangeable.
constexpr const char* checklist_text = R"({
  "type": "object",
  "required": ["summary", "personalizedWarnings", "items", "strengthReminders"],
  "properties": {
    "summary": {"type": "string"},
    "personalizedWarnings": {"type": "array", "maxItems": 6, "items": {"type": "string"}},
    "items": {"type": "array", "minItems": 1, "maxItems": 12, "items": {
      "type": "object", "required": ["id", "text", "basedOn", "category", "priority"],
      "properties": {"id": {"type": "string"}, "text": {"type": "string"}, "basedOn": {"type": "string"},
                     "category": {"type": "string", "enum": ["psychology", "execution", "risk", "setup"]},
                     "priority": {"type": "string", "enum": ["critical", "important", "recommended"]}}}},
    "strengthReminders": {"type": "array", "maxItems": 6, "items": {"type": "string"}}
  }
})";

// No array here has a length bound. assetImplications has no fixed member names:
// additionalProperties requires every member, whatever its name, to be an object with a rationale
// and a stance of Overweight, Underweight or Neutral. Those enums, and impact in keyRisks, are
// capitalised, unlike most of the other schemas.
constexpr const char* macro_text = R"({
  "type": "object",
  "required": ["regime", "dailySummary", "keyRisks", "breakAnalysis", "assetImplications", "sectorRotation",
               "momentumSignals"],
  "properties": {
    "regime": {"type": "string"},
    "dailySummary": {"type": "string"},
    "keyRisks": {"type": "array", "items": {
      "type": "object", "required": ["risk", "probability", "impact", "trigger"],
      "properties": {"risk": {"type": "string"}, "probability": {"type": "string"},
                     "impact": {"type": "string", "enum": ["High", "Medium", "Low"]}, "trigger": {"type": "string"}}}},
    "breakAnalysis": {"type": "object", "required": ["scenario", "consequences", "watchFor"],
      "properties": {"scenario": {"type": "string"},
                     "consequences": {"type": "array", "items": {"type": "string"}},
                     "watchFor": {"type": "array", "items": {"type": "string"}}}},
    "assetImplications": {"type": "object", "additionalProperties": {
      "type": "object", "required": ["stance", "rationale"],
      "properties": {"stance": {"type": "string", "enum": ["Overweight", "Underweight", "Neutral"]},
                     "rationale": {"type": "string"}}}},
    "sectorRotation": {"type": "object", "required": ["favored", "avoid", "watchlist"],
      "properties": {"favored": {"type": "array", "items": {"type": "string"}},
                     "avoid": {"type": "array", "items": {"type": "string"}},
                     "watchlist": {"type": "array", "items": {"type": "string"}}}},
    "momentumSignals": {"type": "array", "items": {"type": "string"}}
  }
})";

// regime must be one of three lowercase labels, the same set the journal schema allows for
// riskRegime.
constexpr const char* macro_summary_text = R"({
  "type": "object", "required": ["regime", "summary"],
  "properties": {"regime": {"type": "string", "enum": ["risk-on", "defensive", "caution"]}, "summary": {"type": "string"}}
})";

// Scores and weights are numbers from 0 to 100 inclusive. Because the type is number rather than
// integer, 72.5 passes but 100.1 fails.
constexpr const char* trade_context_text = R"({
  "type": "object", "required": ["contextScore", "confidence", "suggestedBehavior", "explanation", "signals"],
  "properties": {
    "contextScore": {"type": "number", "minimum": 0, "maximum": 100},
    "confidence": {"type": "number", "minimum": 0, "maximum": 100},
    "suggestedBehavior": {"type": "string", "enum": ["trend", "mean-reversion", "wait"]},
    "explanation": {"type": "string"},
    "signals": {"type": "array", "items": {"type": "object", "required": ["name", "status", "impact", "weight"],
      "properties": {"name": {"type": "string"}, "status": {"type": "string", "enum": ["bullish", "bearish", "neutral"]},
                     "impact": {"type": "string", "enum": ["positive", "negative", "neutral"]},
                     "weight": {"type": "number", "minimum": 0, "maximum": 100}}}}
  }
})";

// timestamp is only checked to be a string, so its format is not enforced; type, severity and
// currentRegime are limited to their enums.
constexpr const char* regime_shift_text = R"({
  "type": "object", "required": ["currentRegime", "transitionProbability", "alerts"],
  "properties": {
    "currentRegime": {"type": "string", "enum": ["trend", "crisis", "chop"]},
    "transitionProbability": {"type": "number", "minimum": 0, "maximum": 100},
    "alerts": {"type": "array", "items": {"type": "object", "required": ["id", "type", "severity", "message", "timestamp"],
      "properties": {"id": {"type": "string"},
                     "type": {"type": "string", "enum": ["correlation", "liquidity", "volatility", "leadership"]},
                     "severity": {"type": "string", "enum": ["high", "medium", "low"]},
                     "message": {"type": "string"}, "timestamp": {"type": "string"}}}}
  }
})";

// failureRate is bounded from 0 to 100, and an empty recentFailures array passes.
constexpr const char* signal_failure_text = R"({
  "type": "object", "required": ["recentFailures"],
  "properties": {"recentFailures": {"type": "array", "items": {"type": "object",
    "required": ["id", "signal", "actualOutcome", "failureRate", "explanation", "historicalContext"],
    "properties": {"id": {"type": "string"}, "signal": {"type": "string"}, "actualOutcome": {"type": "string"},
                   "failureRate": {"type": "number", "minimum": 0, "maximum": 100},
                   "explanation": {"type": "string"}, "historicalContext": {"type": "string"}}}}}
})";

// correlationChanges and strategyBias are free text. Only impact and magnitude in each asset entry
// are restricted to fixed words.
constexpr const char* scenario_text = R"({
  "type": "object",
  "required": ["scenario", "description", "assetImpacts", "correlationChanges", "confidence", "strategyBias"],
  "properties": {
    "scenario": {"type": "string"}, "description": {"type": "string"},
    "assetImpacts": {"type": "array", "items": {"type": "object", "required": ["asset", "impact", "magnitude", "reasoning"],
      "properties": {"asset": {"type": "string"}, "impact": {"type": "string", "enum": ["positive", "negative", "neutral"]},
                     "magnitude": {"type": "string", "enum": ["strong", "moderate", "slight"]},
                     "reasoning": {"type": "string"}}}},
    "correlationChanges": {"type": "string"},
    "confidence": {"type": "number", "minimum": 0, "maximum": 100},
    "strategyBias": {"type": "string"}
  }
})";

// confirming and overallConfirmation must be JSON booleans; the text "true" fails the type check.
constexpr const char* cross_asset_text = R"({
  "type": "object", "required": ["signals", "overallConfirmation", "confidenceScore", "summary"],
  "properties": {
    "signals": {"type": "array", "items": {"type": "object", "required": ["asset", "signal", "confirming", "strength"],
      "properties": {"asset": {"type": "string"}, "signal": {"type": "string"}, "confirming": {"type": "boolean"},
                     "strength": {"type": "string", "enum": ["strong", "moderate", "weak"]}}}},
    "overallConfirmation": {"type": "boolean"},
    "confidenceScore": {"type": "number", "minimum": 0, "maximum": 100},
    "summary": {"type": "string"}
  }
})";

// icon takes one of four fixed names rather than free text. overallRisk and level share low,
// moderate and extreme but differ in one step: elevated for overallRisk, high for level.
constexpr const char* bias_text = R"({
  "type": "object", "required": ["overallRisk", "biases", "mainWarning"],
  "properties": {
    "overallRisk": {"type": "string", "enum": ["low", "moderate", "elevated", "extreme"]},
    "biases": {"type": "array", "items": {"type": "object", "required": ["name", "icon", "level", "description", "score"],
      "properties": {"name": {"type": "string"}, "icon": {"type": "string", "enum": ["fomo", "exhaustion", "euphoria", "crowded"]},
                     "level": {"type": "string", "enum": ["low", "moderate", "high", "extreme"]},
                     "description": {"type": "string"}, "score": {"type": "number", "minimum": 0, "maximum": 100}}}},
    "mainWarning": {"type": "string"}
  }
})";

// Contribution scores may be negative, from -100 to 100, while compositeScore, confidence and each
// weight stay within 0 to 100.
constexpr const char* composite_text = R"({
  "type": "object",
  "required": ["compositeScore", "confidence", "stance", "contributions", "summary", "actionableInsight"],
  "properties": {
    "compositeScore": {"type": "number", "minimum": 0, "maximum": 100},
    "confidence": {"type": "number", "minimum": 0, "maximum": 100},
    "stance": {"type": "string", "enum": ["bullish", "bearish", "cautious", "neutral"]},
    "contributions": {"type": "array", "items": {"type": "object", "required": ["name", "signal", "score", "weight"],
      "properties": {"name": {"type": "string"}, "signal": {"type": "string", "enum": ["bullish", "bearish", "neutral"]},
                     "score": {"type": "number", "minimum": -100, "maximum": 100},
                     "weight": {"type": "number", "minimum": 0, "maximum": 100}}}},
    "summary": {"type": "string"}, "actionableInsight": {"type": "string"}
  }
})";

// At least one journal entry is required. date is only checked to be a string, and the strategy
// and event lists have no length bounds.
constexpr const char* journal_text = R"({
  "type": "object", "required": ["entries"],
  "properties": {"entries": {"type": "array", "minItems": 1, "items": {"type": "object",
    "required": ["date", "macroState", "riskRegime", "bestStrategies", "worstStrategies", "keyEvents", "lessonLearned"],
    "properties": {"date": {"type": "string"}, "macroState": {"type": "string"},
                   "riskRegime": {"type": "string", "enum": ["risk-on", "defensive", "caution"]},
                   "bestStrategies": {"type": "array", "items": {"type": "string"}},
                   "worstStrategies": {"type": "array", "items": {"type": "string"}},
                   "keyEvents": {"type": "array", "items": {"type": "string"}},
                   "lessonLearned": {"type": "string"}}}}}
})";

// Served by fundamental_sections: between 1 and 12 sections, each an object with id, title and
// content strings.
constexpr const char* sections_text = R"({
  "type": "object", "required": ["sections"],
  "properties": {"sections": {"type": "array", "minItems": 1, "maxItems": 12, "items": {"type": "object",
    "required": ["id", "title", "content"],
    "properties": {"id": {"type": "string"}, "title": {"type": "string"}, "content": {"type": "string"}}}}}
})";

// Demands only a string verdict and places no limit on other members.
constexpr const char* comparison_text = R"({
  "type": "object", "required": ["verdict"], "properties": {"verdict": {"type": "string"}}
})";

// Member names here are snake_case, unlike the camelCase of the other schemas. action_reasons
// holds at most 5 strings, and action_state must be one of five lowercase labels.
constexpr const char* ticker_views_text = R"({
  "type": "object", "required": ["views"],
  "properties": {"views": {"type": "array", "items": {"type": "object",
    "required": ["symbol", "summary", "action_state", "action_reasons"],
    "properties": {"symbol": {"type": "string"}, "summary": {"type": "string"},
                   "action_state": {"type": "string", "enum": ["ignore", "observe", "building", "actionable", "risk"]},
                   "action_reasons": {"type": "array", "maxItems": 5, "items": {"type": "string"}}}}}}
})";

}  // namespace

// Each schema is parsed once, on first use (static initialisation is thread-safe).
const json::value& trade_coach() {
    // json::parse throws on malformed text, so an error in a schema constant surfaces on the first
    // call to its accessor rather than at startup.
    static const json::value v = json::parse(coach_text);
    return v;
}
const json::value& trade_follow_up() {
    static const json::value v = json::parse(follow_up_text);
    return v;
}
const json::value& trade_checklist() {
    static const json::value v = json::parse(checklist_text);
    return v;
}
const json::value& macro_analysis() {
    static const json::value v = json::parse(macro_text);
    return v;
}
const json::value& fundamental_sections() {
    static const json::value v = json::parse(sections_text);
    return v;
}
const json::value& comparison() {
    static const json::value v = json::parse(comparison_text);
    return v;
}
const json::value& ticker_views() {
    static const json::value v = json::parse(ticker_views_text);
    return v;
}

const json::value* decision(std::string_view type) {
    // An immediately invoked lambda fills the map, so all nine texts are parsed once, during the
    // static's initialisation. The transparent comparator std::less<> lets find take the
    // string_view without building a std::string.
    static const std::map<std::string, json::value, std::less<>> table = [] {
        std::map<std::string, json::value, std::less<>> t;
        const std::pair<const char*, const char*> texts[] = {
            {"macro-summary", macro_summary_text}, {"trade-context", trade_context_text},
            {"regime-shift", regime_shift_text},   {"signal-failure", signal_failure_text},
            {"scenario-simulator", scenario_text}, {"cross-asset", cross_asset_text},
            {"bias-detection", bias_text},         {"composite-score", composite_text},
            {"market-journal", journal_text},
        };
        // emplace keeps the first entry if a name repeats; every name listed above is distinct.
        for (const auto& [name, text] : texts) t.emplace(name, json::parse(text));
        return t;
    }();
    const auto it = table.find(type);
    // Names must match exactly, case included. Anything else, such as "Trade-Context", gets
    // nullptr, so a caller has to test the pointer before using it.
    return it == table.end() ? nullptr : &it->second;
}

}  // namespace zv::backend::analyst::schemas
