// The journal page's fragments: one render function per panel, each fed the page's prepared
// model (the store, the page's own state, the answers of the AI panels), doing no I/O. The
// AI answers are parsed here once, at the edge, into plain records.
//
//   JournalModel m = ...;   // the page fills it from its state
//   Html log = render_log(m);
#pragma once

#include "analytics/journal/csv.hpp"
#include "analytics/journal/time.hpp"
#include "analytics/journal/trade.hpp"
#include "analytics/journal/statistics.hpp"
#include "app/ui/html.hpp"
#include "pages/journal/editor.hpp"

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zv::pages::journal {

struct EditorState {
    bool open = false;
    std::optional<aj::Trade> base;  ///< the trade being edited, as read when the editor opened
    EditorForm form;
    std::string tab = "basic";  ///< basic, plan, charts, context
    std::vector<aj::FieldProblem> problems;
    bool saving = false;
    bool images_loading = false;
    std::string images_error;
};

struct DetailState {
    std::set<std::string> closed = {"intel"};  ///< sections closed: charts, review, intel
    std::string review_tab = "plan";           ///< plan, review, analysis
};

struct CoachTip {
    std::string tip, category, priority;
};
struct CoachPattern {
    std::string pattern, evidence, advice;
};
struct CoachAnalysis {
    std::string overall_assessment, next_focus, source;
    std::vector<CoachTip> tips;
    std::vector<CoachPattern> strengths, weaknesses;
    boost::json::value raw;  ///< sent back with follow-up questions
};
struct ChatMessage {
    std::string role, content;
};
struct CoachState {
    std::string key;  ///< user, trade count and win rate the analysis answers
    std::uint64_t run = 0;
    bool loading = false;
    std::string error;
    std::optional<CoachAnalysis> analysis;
    std::string open_group = "tips";
    bool chat_open = false;
    std::vector<ChatMessage> messages;
    bool pending = false;
    std::string source;
};

struct ChecklistItem {
    std::string id, text, based_on, category, priority;
};
struct Checklist {
    std::string summary, source;
    std::vector<std::string> warnings, strengths;
    std::vector<ChecklistItem> items;
};
struct ChecklistState {
    std::string key;
    std::uint64_t run = 0;
    bool loading = false;
    std::string error;
    std::optional<Checklist> data;
    std::set<std::string> ticks;
    bool open = true;
};

struct PsychologyReading {
    std::string market_regime;      ///< risk-on, risk-off, neutral
    std::string volatility_regime;  ///< low, medium, high, extreme
    bool is_realtime = false;
    std::optional<double> fear_greed_index, vix_level, market_breadth, sentiment_score;
    std::string fear_greed_label;
};

[[nodiscard]] PsychologyReading read_psychology(const boost::json::object& o);
[[nodiscard]] CoachAnalysis read_coach(const boost::json::value& v);
[[nodiscard]] Checklist read_checklist(const boost::json::value& v);

struct JournalModel {
    std::string view_id;
    const aj::UtcOffset* zone = nullptr;
    // What the store holds (the page's TradeJournal, or a bench's list).
    const std::vector<aj::Trade>* trades = nullptr;      ///< the filtered list
    const std::vector<aj::Trade>* all_trades = nullptr;  ///< every trade
    aj::TradeStatistics stats;
    const std::vector<std::string>* strategies = nullptr;
    aj::JournalFilters filters;
    std::optional<std::string> expanded;
    bool loading = false;
    aj::Instant now{};
    std::chrono::year_month month{};
    std::optional<aj::LocalDay> selected_day;
    std::vector<std::size_t> log;  ///< rows of the log: positions in `trades`
    /// How many of them the log shows (more on request), so that a journal of thousands of
    /// trades stays quick to show and to update.
    std::size_t log_limit = 100;
    const EditorState* editor = nullptr;
    const std::string* delete_id = nullptr;
    bool deleting = false;
    const aj::CsvImport* import_data = nullptr;
    std::string import_name;
    bool import_broker = false;
    bool import_saving = false;
    const DetailState* detail = nullptr;
    const std::map<std::string, std::vector<std::string>>* detail_images = nullptr;
    const CoachState* coach = nullptr;
    const ChecklistState* checklist = nullptr;
    std::optional<PsychologyReading> reading;
    bool reading_loading = false;
    bool demo_market = true;
    std::optional<std::string> preview_url;  ///< the chart image shown enlarged
    bool left_collapsed = false;
    bool right_collapsed = false;
};

[[nodiscard]] app::Html render_header(const JournalModel& m);
[[nodiscard]] app::Html render_left(const JournalModel& m);
[[nodiscard]] app::Html render_calendar(const JournalModel& m);
[[nodiscard]] app::Html render_log(const JournalModel& m);
[[nodiscard]] app::Html render_charts(const JournalModel& m);
[[nodiscard]] app::Html render_right(const JournalModel& m);
[[nodiscard]] app::Html render_editor(const JournalModel& m);
[[nodiscard]] app::Html render_delete_confirm(const JournalModel& m);
/// The enlarged chart image ("Chart Preview").
[[nodiscard]] app::Html render_preview(const JournalModel& m);
[[nodiscard]] app::Html render_import(const JournalModel& m);

// --- Texts (used by the fragments and their tests) ---
/// "Jan 5, 09:30 AM" in the reader's zone.
[[nodiscard]] std::string log_date(aj::Instant t, const aj::UtcOffset& zone);
/// The header's P/L: "+$500", "$-325".
[[nodiscard]] std::string header_pnl(double total);
/// "+1.25R", "-0.50R"; "—" when absent.
[[nodiscard]] std::string r_text(const std::optional<double>& r);
/// "+3.33%"; "—" when absent.
[[nodiscard]] std::string percent_text(const std::optional<double>& p);

}  // namespace zv::pages::journal
