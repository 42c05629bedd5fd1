// The trade journal ("/journal"): the header with its filters and headline figures, the
// profit-and-loss calendar, the trade log with its detail rows, the chart cards, the
// summary and psychology cards, the AI coach and checklist (answered by the backend's
// analyst), the trade editor dialog, the delete confirmation and CSV export and import.
// Everything reads the view's TradeJournal store; the page writes only through it.
//
//   add_frame_routes(router, {{"/journal", pages::journal::make_journal_page}});
#pragma once

#include "analytics/journal/time.hpp"
#include "app/ui/router.hpp"
#include "app/ui/view.hpp"

#include <memory>

namespace zv::pages::journal {

/// The page; times are shown in `zone` (the machine's zone when none is given).
[[nodiscard]] std::unique_ptr<app::Page> make_journal_page(const app::RouteMatch& match);
[[nodiscard]] std::unique_ptr<app::Page> make_journal_page_in(const app::RouteMatch& match,
                                                              analytics::journal::UtcOffset zone);

/// The reader's zone: the machine's time zone from its tz database.
[[nodiscard]] analytics::journal::UtcOffset machine_zone();

/// Action names the page's controls post.
namespace journal_actions {
inline constexpr std::string_view add_open = "journal-add";
inline constexpr std::string_view edit_open = "journal-edit";
inline constexpr std::string_view editor_close = "journal-editor-close";
inline constexpr std::string_view editor_tab = "journal-editor-tab";
inline constexpr std::string_view editor_save = "journal-editor-save";
inline constexpr std::string_view image_add = "journal-image-add";
inline constexpr std::string_view image_remove = "journal-image-remove";
inline constexpr std::string_view image_preview = "journal-image-preview";
inline constexpr std::string_view filter = "journal-filter";
inline constexpr std::string_view toggle_row = "journal-toggle-row";
inline constexpr std::string_view log_more = "journal-log-more";
inline constexpr std::string_view day_select = "journal-day";
inline constexpr std::string_view day_clear = "journal-day-clear";
inline constexpr std::string_view month_prev = "journal-month-prev";
inline constexpr std::string_view month_next = "journal-month-next";
inline constexpr std::string_view delete_ask = "journal-delete-ask";
inline constexpr std::string_view delete_cancel = "journal-delete-cancel";
inline constexpr std::string_view delete_confirm = "journal-delete";
inline constexpr std::string_view import_file = "journal-import-file";
inline constexpr std::string_view import_cancel = "journal-import-cancel";
inline constexpr std::string_view import_save = "journal-import-save";
inline constexpr std::string_view coach_refresh = "journal-coach-refresh";
inline constexpr std::string_view coach_chat = "journal-coach-chat";
inline constexpr std::string_view coach_send = "journal-coach-send";
inline constexpr std::string_view coach_group = "journal-coach-group";
inline constexpr std::string_view checklist_refresh = "journal-checklist-refresh";
inline constexpr std::string_view checklist_tick = "journal-checklist-tick";
inline constexpr std::string_view checklist_reset = "journal-checklist-reset";
inline constexpr std::string_view checklist_toggle = "journal-checklist-toggle";
inline constexpr std::string_view detail_section = "journal-detail-section";
inline constexpr std::string_view review_tab = "journal-review-tab";
inline constexpr std::string_view toggle_left = "journal-toggle-left";
inline constexpr std::string_view toggle_right = "journal-toggle-right";
}  // namespace journal_actions

/// The name of the export file the page offers at its file address.
inline constexpr std::string_view export_file_name = "zorvane-journal.csv";

}  // namespace zv::pages::journal
