// The trade editor's form: every input as the user typed it, the defaults of a new trade,
// the form filled from a stored trade, and the record a submit makes of it with the
// messages of what stops it. Times in the form are local date-times to the minute
// ("2026-03-13T09:30") in the reader's zone.
//
//   EditorForm f = editor_defaults(now, zone);
//   read_editor_fields(f, form);
//   EditorOutcome r = build_trade(f, nullptr, zone, reading);   // r.trade, or r.problems
#pragma once

#include "analytics/journal/time.hpp"
#include "analytics/journal/trade.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::pages::journal {

namespace aj = analytics::journal;

struct EditorForm {
    std::string ticker;
    std::string asset_type = "stock";
    std::string direction = "long";
    std::string timeframe = "1H";
    std::string entry_price;
    std::string exit_price;
    std::string entry_date;  ///< local "yyyy-MM-ddTHH:mm"
    std::string exit_date;
    std::string position_size;
    std::string strategy;
    std::string new_strategy;
    std::string thesis;
    std::string entry_trigger = "breakout";
    std::string plan_regime = "trend";
    std::string trigger_notes;
    std::string target;
    std::string stop;
    std::string confidence = "3";
    std::string probability = "50";
    std::string why_trade;
    std::string what_saw;
    std::string emotional_state = "neutral";
    std::string discipline = "3";
    std::vector<std::string> images;  ///< data URLs, checked by their bytes
    friend bool operator==(const EditorForm&, const EditorForm&) = default;
};

/// A new trade's form: entry date now (to the minute, local), the other defaults.
[[nodiscard]] EditorForm editor_defaults(aj::Instant now, const aj::UtcOffset& zone);
/// The form of a stored trade (its images as they came with it).
[[nodiscard]] EditorForm editor_from_trade(const aj::Trade& t, const aj::UtcOffset& zone);
/// Takes every field the posted form carries (the images come separately).
void read_editor_fields(EditorForm& f, const std::vector<std::pair<std::string, std::string>>& form);

/// "2026-03-13T09:30" in `zone`, and back (nothing for anything else).
[[nodiscard]] std::string local_input(aj::Instant t, const aj::UtcOffset& zone);
[[nodiscard]] std::optional<aj::Instant> parse_local_input(std::string_view text, const aj::UtcOffset& zone);

/// The market reading of today (the market psychology reading); empty texts when none.
struct MarketReading {
    std::string regime;      ///< risk-on, risk-off, neutral
    std::string volatility;  ///< low, medium, high, extreme
    std::optional<aj::LocalDay> day;  ///< the local day it was read
};

struct EditorOutcome {
    aj::Trade trade;
    std::vector<aj::FieldProblem> problems;  ///< empty: ready to save
};

/// The record a submit saves. With `base` (an edit) what the editor does not show is kept
/// (review, execution tag, rationales, readings at entry, images it did not load). A new
/// trade takes the market reading only when it was entered on the reading's day.
[[nodiscard]] EditorOutcome build_trade(const EditorForm& f, const aj::Trade* base, const aj::UtcOffset& zone,
                                        const MarketReading& reading);

/// The plan tab's "Risk/Reward Ratio": reward / risk when computable.
[[nodiscard]] std::optional<double> form_risk_reward(const EditorForm& f);

/// Checks one image file the page read: its bytes' type (PNG, JPEG, GIF, WebP) and size (at
/// most 5 MB); the data URL labelled by what the bytes are, or why it was refused.
[[nodiscard]] std::pair<std::optional<std::string>, std::string> check_editor_image(std::string_view data_url,
                                                                                    std::size_t position);

}  // namespace zv::pages::journal
