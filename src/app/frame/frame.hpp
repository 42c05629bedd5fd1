// The application frame: every route of the route table as a page inside the common layout
// (sidebar, drawer, header, public-mode banner), behind its sign-in guard. Routes whose
// pages exist are given their factories; the others show an honest placeholder.
//
//   add_frame_routes(router, {{"/", overview::make_daily_brief_page}, {"/auth", auth::make_auth_page}});
//   router.set_not_found(make_frame_not_found_page);
#pragma once

#include "app/ui/html.hpp"
#include "app/ui/router.hpp"

#include <map>
#include <string>

namespace zv::app {

/// Registers every route of the route table. `pages` maps route patterns to the factories
/// of the pages that exist; a route without one shows its title and a line saying the page
/// is not available yet. Guards and layout come from the route table.
void add_frame_routes(Router& router, std::map<std::string, PageFactory, std::less<>> pages);

class View;

/// The not-found page inside the frame: the public-mode banner over "404" (the page of
/// app/ui/not_found_page), for router.set_not_found.
[[nodiscard]] std::unique_ptr<Page> make_frame_not_found_page(const RouteMatch& match);

/// The public-mode banner as a panel ("frame-banner") of any page, also outside the layout:
/// register it in start(), render it at the top, and pass actions through
/// public_banner_action (it handles "frame-dismiss-banner").
void add_public_banner(View& view);
[[nodiscard]] Html render_public_banner_panel(View& view);
bool public_banner_action(View& view, std::string_view name);

/// Action names of the frame (posted by the layout; pages never use these names).
inline constexpr std::string_view frame_action_prefix = "frame-";
/// The action the page script posts with an address fragment that carries a session.
inline constexpr std::string_view session_fragment_action = "session-fragment";

}  // namespace zv::app
