// The watchlist page ("/watchlist"): the list sidebar grouped by category with each
// category's heat, the toolbar (filter, add, file and shared-link import, analysis, simple
// or advanced columns), the table of the active list in pages (with trend line, score ring,
// news pulse and analysis icons), the comparison bar with the analyst's verdict, the detail
// sheet, the news drawer, and the list dialogs with the delete confirmation. Everything reads
// the view's WatchlistStore; the page changes lists only through it.
//
//   add_frame_routes(router, {{"/watchlist", pages::watchlists::make_watchlist_page}});
#pragma once

#include "app/ui/router.hpp"
#include "app/ui/view.hpp"

#include <memory>

namespace zv::pages::watchlists {

[[nodiscard]] std::unique_ptr<app::Page> make_watchlist_page(const app::RouteMatch& match);

/// Rows of the table per page: a list of several hundred symbols renders one page at a time.
inline constexpr std::size_t table_page_rows = 50;

/// Action names the page's controls post.
namespace watchlist_actions {
inline constexpr std::string_view select_list = "wl-select-list";
inline constexpr std::string_view new_open = "wl-new-open";
inline constexpr std::string_view edit_open = "wl-edit-open";
inline constexpr std::string_view dialog_close = "wl-dialog-close";
inline constexpr std::string_view dialog_save = "wl-dialog-save";
inline constexpr std::string_view delete_ask = "wl-delete-ask";
inline constexpr std::string_view delete_cancel = "wl-delete-cancel";
inline constexpr std::string_view delete_confirm = "wl-delete";
inline constexpr std::string_view filter = "wl-filter";
inline constexpr std::string_view add = "wl-add";
inline constexpr std::string_view remove = "wl-remove";
inline constexpr std::string_view import_file = "wl-import-file";
inline constexpr std::string_view link_toggle = "wl-link-toggle";
inline constexpr std::string_view link_import = "wl-link-import";
inline constexpr std::string_view analyze = "wl-analyze";
inline constexpr std::string_view mode = "wl-mode";
inline constexpr std::string_view select = "wl-select";
inline constexpr std::string_view selection_clear = "wl-selection-clear";
inline constexpr std::string_view compare = "wl-compare";
inline constexpr std::string_view verdict_close = "wl-verdict-close";
inline constexpr std::string_view sheet_open = "wl-sheet-open";
inline constexpr std::string_view sheet_close = "wl-sheet-close";
inline constexpr std::string_view drawer_open = "wl-drawer-open";
inline constexpr std::string_view drawer_close = "wl-drawer-close";
inline constexpr std::string_view table_page = "wl-page";
}  // namespace watchlist_actions

}  // namespace zv::pages::watchlists
