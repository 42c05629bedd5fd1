// The frame's fixed tables and small rules: the navigation items of the sidebar and the
// drawer, the route table with its sign-in guards, which item is active, where the ticker
// search goes, the changelog badge and the avatar's initials. Pure functions; the layout
// and the guarded pages use them.
//
//   for (const NavItem& item : nav_items()) draw(item, nav_item_active(item.path, path));
//   if (auto to = search_submit(" tsla ", "/crypto")) store.set_ticker(to->symbol), view.navigate(to->path);
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::app {

struct NavItem {
    std::string_view title;
    std::string_view path;
    std::string_view description;  ///< the tooltip of the collapsed sidebar
    std::string_view icon;         ///< name of the icon (see render_icon)
    bool coming_soon = false;
};

/// The sidebar's items, in order.
[[nodiscard]] std::span<const NavItem> nav_items();
/// "Changelog", below the list.
[[nodiscard]] const NavItem& changelog_item();
/// "Profile", in the sidebar's footer.
[[nodiscard]] const NavItem& profile_item();
/// The mobile drawer's items, in order (no Forex, no Watchlist; Changelog and Profile last).
[[nodiscard]] std::span<const NavItem* const> drawer_items();

/// "/" is active only on exactly "/"; every other item when the path starts with its path.
[[nodiscard]] bool nav_item_active(std::string_view item_path, std::string_view current_path);

/// Where the ticker search goes.
struct SearchTarget {
    std::string symbol;  ///< trimmed, upper case
    std::string path;    ///< "/stocks?symbol=TSLA", or the same symbol page with the query
};
/// Nothing for an empty (or blank) entry.
[[nodiscard]] std::optional<SearchTarget> search_submit(std::string_view typed, std::string_view current_path);

/// The current changelog version and where its last viewed version is kept.
inline constexpr std::string_view changelog_version = "1.0.2";
inline constexpr std::string_view changelog_viewed_key = "changelog_last_viewed_version";
/// The "New" badge shows while the stored version differs from the current one (or is absent).
[[nodiscard]] bool changelog_badge_visible(const std::optional<std::string>& last_viewed);

/// The avatar's fallback: first letters of the display name's words (at most two), else the
/// first two characters of the e-mail address, else "ZV"; upper case.
[[nodiscard]] std::string avatar_initials(std::string_view display_name, std::string_view email);

// --- Routes ---

enum class SignIn { none, inline_card, redirect };

struct RouteEntry {
    std::string_view pattern;
    std::string_view title;  ///< the page's title (for placeholders and the document)
    SignIn sign_in;
    bool layout;
};

/// Every route of the front end except the not-found page.
[[nodiscard]] std::span<const RouteEntry> route_table();

/// What a guarded route shows.
enum class GuardOutcome { page, loading, sign_in_card, redirect_to_auth };
[[nodiscard]] GuardOutcome guard_outcome(SignIn sign_in, bool session_loading, bool signed_in);

/// "/auth?from=<the path and query the visit asked for>".
[[nodiscard]] std::string auth_redirect(std::string_view path, std::string_view raw_query);
/// The target of "/auth": `from` when it is a path of this program, else "/".
[[nodiscard]] std::string auth_target(const std::optional<std::string>& from);

// --- Session storage keys of the frame ---
inline constexpr std::string_view banner_dismissed_key = "public_promo_banner_dismissed";
inline constexpr std::string_view prefetch_cache_key = "watchlist-prefetch-cache";
inline constexpr std::string_view stock_tabs_key = "stock-tabs";

}  // namespace zv::app
