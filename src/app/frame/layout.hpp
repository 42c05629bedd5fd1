// The common layout's fragments: sidebar, mobile drawer, header (ticker search, timeframe
// buttons, status badges, user menu or the public-preview pill), the public-mode banner,
// the delayed-data notice, the live/delayed badge and the full-screen loading spinner.
// Render functions only: they read a prepared model and do no I/O.
//
//   Html side = render_sidebar(model);
//   Html badge = render_live_badge({.is_live = quote.is_live, .source = "FMP"});
#pragma once

#include "app/ui/html.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zv::app {

/// What the layout's fragments show.
struct LayoutModel {
    std::string path;        ///< the current page's path
    bool collapsed = false;  ///< sidebar_collapsed
    std::string data_label;  ///< "LIVE", "DELAYED" or "DEMO"
    bool changelog_new = false;
    // Header.
    std::string ticker;     ///< selected_ticker
    std::string timeframe;  ///< selected_timeframe
    std::optional<double> macro_score;
    std::string market_regime;
    bool dormant = false;
    // User.
    bool signed_in = false;
    std::string display_name;
    std::string email;
    std::string avatar_url;
};

/// The icon `name` (our own markup); an empty box for an unknown name.
[[nodiscard]] Html render_icon(std::string_view name);

[[nodiscard]] Html render_sidebar(const LayoutModel& m, std::string_view toggle_action_url);
[[nodiscard]] Html render_drawer(const LayoutModel& m);
/// The ticker search form (posts "q" to `search_action_url`).
[[nodiscard]] Html render_search(const LayoutModel& m, std::string_view search_action_url);
/// Timeframe buttons and the Macro, Regime, Data and Activity badges.
[[nodiscard]] Html render_header_status(const LayoutModel& m);
/// The user menu (signed in) or the "Public Preview" pill and "Sign In" (signed out).
[[nodiscard]] Html render_user_area(const LayoutModel& m, std::string_view sign_out_action_url);
/// The "Data" badge of the sidebar, drawer and header: LIVE green, otherwise amber.
[[nodiscard]] Html render_data_badge(std::string_view label);

struct LiveBadge {
    bool is_live = false;
    bool is_delayed = false;
    std::string source;  ///< empty: "LIVE" / "DELAYED"
};
/// The small outlined live/delayed badge panels put next to their titles.
[[nodiscard]] Html render_live_badge(const LiveBadge& badge);

[[nodiscard]] Html render_public_banner(std::string_view dismiss_action_url);
[[nodiscard]] Html render_delayed_notice();

/// One side of the three-panel workspace.
struct WorkspaceSide {
    std::string_view title;         ///< its heading ("Info")
    std::string_view narrow_title;  ///< its opener on narrow screens ("Company Info")
    std::string toggle_url;         ///< the view action that collapses or opens it
    bool collapsed = false;
    Html content;
    bool narrow_open = false;  ///< on narrow screens, its section starts open
};
/// The three-panel workspace of 12 columns: left 2, centre 7, right 3; a collapsed side keeps
/// one column (its toggle) and gives the rest to the centre. On narrow screens the sides become
/// sections that open on a click (closed at first).
[[nodiscard]] Html render_workspace(WorkspaceSide left, Html centre, WorkspaceSide right);
[[nodiscard]] Html render_loading_screen();

}  // namespace zv::app
