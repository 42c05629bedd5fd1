// The watchlist page's fragments, one render function per panel, fed a prepared model: no
// I/O, no clock. Kept apart from the page so the fragments can be checked from fixed inputs.
#pragma once

#include "app/ui/html.hpp"
#include "app/watchlists/watchlist_store.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv::pages::watchlists {

using app::watchlists::Article;
using app::watchlists::Item;
using app::watchlists::NewsPulse;
using app::watchlists::SectorHeat;
using app::watchlists::Watchlist;
using app::watchlists::WatchlistData;

/// The list dialog (new or edit) as typed so far.
struct ListDialog {
    bool open = false;
    std::optional<std::string> edit_id;  ///< none: a new list
    std::string name, category = "general", description;
    bool busy = false;
};

struct NewsDrawer {
    std::string symbol;  ///< empty: closed
    bool loading = false;
    std::vector<Article> articles;
};

struct WatchlistModel {
    std::string view_id;
    const WatchlistData* data = nullptr;  ///< null until the first answer
    bool loading = false;
    std::string load_error;  ///< the lists could not be read (and none were before)
    const std::map<std::string, NewsPulse>* pulse = nullptr;
    const std::map<std::string, SectorHeat>* heat = nullptr;
    std::optional<std::string> active_id;
    std::string filter;
    std::string add_text;
    bool adding = false;
    int added = 0;  ///< symbols added through the field; the page script empties the field when it grows
    bool demo_market = true;  ///< the figures come from the demo market
    bool link_open = false;
    std::string link_text;
    bool link_importing = false;
    bool analyzing = false;
    bool advanced = true;
    std::vector<std::string> selected;
    std::optional<std::string> verdict;
    std::string verdict_source;
    bool comparing = false;
    std::size_t page = 0;
    const ListDialog* dialog = nullptr;
    std::optional<std::string> delete_id;
    bool deleting = false;
    std::string sheet_symbol;
    const NewsDrawer* drawer = nullptr;
    std::int64_t now_ms = 0;  ///< for article ages
};

/// The items the table shows: those whose symbol contains the filter text, ignoring case.
[[nodiscard]] std::vector<const Item*> filtered_items(const WatchlistModel& m);

[[nodiscard]] app::Html render_sidebar(const WatchlistModel& m);
[[nodiscard]] app::Html render_toolbar(const WatchlistModel& m);
[[nodiscard]] app::Html render_table(const WatchlistModel& m);
[[nodiscard]] app::Html render_compare_bar(const WatchlistModel& m);
[[nodiscard]] app::Html render_sheet(const WatchlistModel& m);
[[nodiscard]] app::Html render_drawer(const WatchlistModel& m);
[[nodiscard]] app::Html render_dialogs(const WatchlistModel& m);

}  // namespace zv::pages::watchlists
