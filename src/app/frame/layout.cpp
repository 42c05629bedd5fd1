/*
 * Renders the shared pieces of the application frame as Html from a LayoutModel: sidebar, mobile
 * drawer, ticker search, header status, user area, banners, live badges, the three-column
 * workspace and the loading screen. Navigation links carry a swap that replaces the content and
 * scrolls to the top, while controls post to action URLs handed in by the caller with hx-swap
 * "none", so their responses are not inserted where the control sits. The active link, the badges
 * and the tooltips are worked out on every call from the model's path and flags. Every piece takes
 * its icons from the same name lookup.
 */
#include "app/frame/layout.hpp"

#include "app/frame/header_status.hpp"
#include "app/frame/navigation.hpp"
#include "app/ui/asset_store.hpp"

#include <cmath>
#include <string>

namespace zv::app {

namespace {

// htmx swap for page changes: the target's inner HTML is replaced and the window shows its top, so
// a new page opens at its start.
constexpr std::string_view page_swap = "innerHTML show:window:top";

// Wraps a path fragment in a fixed 24 by 24 stroked svg; the body is pasted in by string-literal
// concatenation, so it must be a literal.
#define ZV_ICON(body)                                                                                         \
    Html::trusted_literal(                                                                                    \
        "<svg class=\"icon\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" " \
        "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\">" body "</svg>")

// The link's class is the cls result followed directly by extra_class, so callers pass a leading
// space, as the drawer does with " drawer__item".
Html nav_link(const NavItem& item, const LayoutModel& m, std::string_view extra_class, bool show_tooltip) {
    // Active state comes from comparing the item's path with the model's current path, not from
    // any stored selection.
    const bool active = nav_item_active(item.path, m.path);
    // Links inside a live panel would inherit its morphing swap: a page change replaces.
    Attrs attrs{{"href", Url::path(item.path)},
                {"hx-swap", std::string(page_swap)},
                {"class", cls({{"nav-item", true}, {"nav-item--active", active}}) + std::string(extra_class)},
                {"data-testid", "nav-" + std::string(item.title)}};
    if (active) attrs.push_back(Attr("aria-current", "page"));
    // With a tooltip the link also gets an aria-label, and the tooltip text holds the title and
    // the description on two lines.
    if (show_tooltip) {
        attrs.push_back(Attr("data-tooltip", std::string(item.title) + "\n" + std::string(item.description)));
        attrs.push_back(Attr("data-tooltip-side", "right"));
        attrs.push_back(Attr("aria-label", std::string(item.title)));
    }
    Html badge;
    // A collapsed sidebar with tooltips shows a bare dot; everywhere else the full "Coming Soon"
    // badge is shown, and the drawer, which passes no tooltip, always gets the text badge.
    if (item.coming_soon)
        badge = m.collapsed && show_tooltip
                    ? el("span", {{"class", "nav-item__dot"}, {"aria-label", "Coming Soon"}})
                    : el("span", {{"class", "badge badge--amber nav-item__badge"}}, "Coming Soon");
    // Set after the coming-soon badge, so on the changelog item a "New" badge wins over any other
    // badge.
    if (item.path == changelog_item().path && m.changelog_new)
        badge =
            el("span", {{"class", "badge badge--red badge--pulse nav-item__badge"}, {"data-testid", "changelog-new"}},
               "New");
    return el("a", attrs, render_icon(item.icon), el("span", {{"class", "nav-item__title"}}, item.title), badge);
}

}  // namespace

// A chain of exact name comparisons in order; the first match returns.
Html render_icon(std::string_view name) {
    if (name == "home") return ZV_ICON("<path d=\"M3 10l9-7 9 7v10a1 1 0 0 1-1 1h-5v-7H9v7H4a1 1 0 0 1-1-1z\"/>");
    if (name == "chart") return ZV_ICON("<path d=\"M3 3v18h18\"/><path d=\"M7 14l4-4 3 3 5-6\"/>");
    if (name == "bitcoin")
        return ZV_ICON(
            "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M9 8h5a2 2 0 0 1 0 4H9zm0 4h6a2 2 0 0 1 0 4H9zM11 6v2m0 "
            "8v2\"/>");
    if (name == "building")
        return ZV_ICON(
            "<rect x=\"5\" y=\"3\" width=\"14\" height=\"18\" rx=\"1\"/><path d=\"M9 7h1m4 0h1M9 11h1m4 0h1M9 15h1m4 "
            "0h1\"/>");
    if (name == "layers") return ZV_ICON("<path d=\"M12 3l9 5-9 5-9-5z\"/><path d=\"M3 13l9 5 9-5\"/>");
    if (name == "globe")
        return ZV_ICON(
            "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18\"/>");
    if (name == "dollar") return ZV_ICON("<path d=\"M12 2v20M17 6H10a3 3 0 0 0 0 6h4a3 3 0 0 1 0 6H6\"/>");
    if (name == "gem") return ZV_ICON("<path d=\"M6 3h12l3 6-9 12L3 9z\"/><path d=\"M3 9h18\"/>");
    if (name == "activity") return ZV_ICON("<path d=\"M22 12h-4l-3 9L9 3l-3 9H2\"/>");
    if (name == "newspaper")
        return ZV_ICON(
            "<rect x=\"3\" y=\"4\" width=\"18\" height=\"16\" rx=\"2\"/><path d=\"M7 8h10M7 12h10M7 16h6\"/>");
    if (name == "brain")
        return ZV_ICON(
            "<path d=\"M9 4a3 3 0 0 0-3 3 3 3 0 0 0-2 5 3 3 0 0 0 2 5 3 3 0 0 0 6 1V5a3 3 0 0 0-3-1zm6 0a3 3 0 0 1 3 3 "
            "3 3 0 0 1 2 5 3 3 0 0 1-2 5 3 3 0 0 1-6 1\"/>");
    if (name == "flask") return ZV_ICON("<path d=\"M9 3h6M10 3v6l-5 9a2 2 0 0 0 2 3h10a2 2 0 0 0 2-3l-5-9V3\"/>");
    if (name == "sigma") return ZV_ICON("<path d=\"M18 7V4H6l6 8-6 8h12v-3\"/>");
    if (name == "eye")
        return ZV_ICON(
            "<path d=\"M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z\"/><circle cx=\"12\" cy=\"12\" r=\"3\"/>");
    if (name == "book") return ZV_ICON("<path d=\"M4 19V5a2 2 0 0 1 2-2h14v16H6a2 2 0 0 0-2 2 2 2 0 0 0 2 2h14\"/>");
    if (name == "star")
        return ZV_ICON("<path d=\"M12 3l2.8 5.7 6.2.9-4.5 4.4 1 6.2L12 17.3 6.5 20.2l1-6.2L3 9.6l6.2-.9z\"/>");
    if (name == "users")
        return ZV_ICON(
            "<circle cx=\"9\" cy=\"8\" r=\"3\"/><path d=\"M3 20a6 6 0 0 1 12 0M16 4a3 3 0 0 1 0 6M21 20a6 6 0 0 "
            "0-4-5.6\"/>");
    if (name == "history") return ZV_ICON("<path d=\"M3 12a9 9 0 1 0 3-6.7L3 8\"/><path d=\"M3 3v5h5M12 7v5l3 2\"/>");
    if (name == "user") return ZV_ICON("<circle cx=\"12\" cy=\"8\" r=\"4\"/><path d=\"M4 21a8 8 0 0 1 16 0\"/>");
    if (name == "menu") return ZV_ICON("<path d=\"M4 6h16M4 12h16M4 18h16\"/>");
    if (name == "close") return ZV_ICON("<path d=\"M6 6l12 12M18 6L6 18\"/>");
    if (name == "chevron-left") return ZV_ICON("<path d=\"M15 6l-6 6 6 6\"/>");
    if (name == "chevron-right") return ZV_ICON("<path d=\"M9 6l6 6-6 6\"/>");
    if (name == "bell") return ZV_ICON("<path d=\"M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9M10 21a2 2 0 0 0 4 0\"/>");
    if (name == "refresh")
        return ZV_ICON(
            "<path d=\"M21 12a9 9 0 0 1-15.5 6.3L3 16M3 12A9 9 0 0 1 18.5 5.7L21 8\"/><path d=\"M21 3v5h-5M3 "
            "21v-5h5\"/>");
    if (name == "radio")
        return ZV_ICON(
            "<circle cx=\"12\" cy=\"12\" r=\"2\"/><path d=\"M16.2 7.8a6 6 0 0 1 0 8.4M7.8 16.2a6 6 0 0 1 0-8.4\"/>");
    if (name == "clock") return ZV_ICON("<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M12 7v5l3 2\"/>");
    if (name == "trending-up") return ZV_ICON("<path d=\"M3 17l6-6 4 4 8-8\"/><path d=\"M15 7h6v6\"/>");
    if (name == "trending-down") return ZV_ICON("<path d=\"M3 7l6 6 4-4 8 8\"/><path d=\"M15 17h6v-6\"/>");
    if (name == "minus") return ZV_ICON("<path d=\"M5 12h14\"/>");
    if (name == "search") return ZV_ICON("<circle cx=\"11\" cy=\"11\" r=\"7\"/><path d=\"M21 21l-4.3-4.3\"/>");
    // An unknown name still yields an empty svg of the same size, so a typo leaves a blank space
    // rather than failing.
    return ZV_ICON("");
}

// Only the exact label "LIVE" is green with the radio icon; "DEMO", "DELAYED" or any other text is
// amber with the clock.
Html render_data_badge(std::string_view label) {
    const bool live = label == "LIVE";
    return el("span",
              {{"class", cls({{"badge", true}, {"badge--green", live}, {"badge--amber", !live}, {"data-badge", true}})},
               {"data-testid", "data-status"}},
              render_icon(live ? "radio" : "clock"), label);
}

/// The logo by its content's address, which the browser keeps between pages.
static Url wordmark_url() {
    // The static local makes the asset lookup run once, on the first call, and the pointer is kept
    // for the rest of the process.
    static const EmbeddedAsset* const stored = find_asset("/assets/logo-wordmark.svg");
    // Without an embedded asset there is no etag, so the plain path is used with no version
    // parameter.
    if (!stored) return Url::path("/assets/logo-wordmark.svg");
    // The etag goes in as the "v" query parameter: new logo content gives a new address, so a
    // stale cached copy is not reused.
    return Url::path("/assets/logo-wordmark.svg", {{"v", stored->etag}});
}

Html render_sidebar(const LayoutModel& m, std::string_view toggle_action_url) {
    std::vector<Html> nav;
    // m.collapsed is passed as show_tooltip, so nav tooltips appear only while the sidebar is
    // collapsed.
    for (const auto& item : nav_items()) nav.push_back(nav_link(item, m, "", m.collapsed));
    // A collapsed sidebar shows a short text mark instead of the wordmark image.
    Html logo =
        m.collapsed
            ? el("span", {{"class", "sidebar__logo-short"}}, "ZV")
            : el("img",
                 {{"class", "sidebar__logo"}, {"src", wordmark_url()}, {"alt", "Zorvane"}});
    // The changelog item sits apart from the main list and the profile item sits in the footer,
    // which is also where the collapse button lives.
    return el(
        "aside",
        {{"class", cls({{"sidebar", true}, {"sidebar--collapsed", m.collapsed}})},
         {"data-testid", "sidebar"},
         {"data-collapsed", m.collapsed ? "true" : "false"}},
        el("a", {{"class", "sidebar__brand"}, {"href", Url::path("/")}, {"hx-swap", std::string(page_swap)}}, logo),
        el("nav", {{"class", "sidebar__nav"}, {"aria-label", "Main"}}, join(nav)),
        el("div", {{"class", "sidebar__apart"}}, nav_link(changelog_item(), m, "", m.collapsed)),
        el("div", {{"class", "sidebar__footer"}}, nav_link(profile_item(), m, "", m.collapsed),
           m.collapsed ? Html()
                       : el("div", {{"class", "sidebar__data"}}, el("span", {{"class", "muted"}}, "Data"),
                            render_data_badge(m.data_label)),
           el("button",
              {{"type", "button"},
               {"class", "btn btn--ghost sidebar__collapse"},
               {"hx-post", std::string(toggle_action_url)},
               {"hx-swap", "none"},
               {"aria-label", m.collapsed ? "Expand sidebar" : "Collapse sidebar"},
               {"data-testid", "sidebar-collapse"}},
              render_icon(m.collapsed ? "chevron-right" : "chevron-left"),
              el("span", {{"class", "sidebar__collapse-label"}}, "Collapse"))));
}

// Builds its own LayoutModel with only path and changelog_new, so the drawer never takes on the
// sidebar's collapsed state and every other field keeps its default.
Html render_drawer(const LayoutModel& m) {
    std::vector<Html> nav;
    for (const NavItem* item : drawer_items())
        nav.push_back(
            nav_link(*item, LayoutModel{.path = m.path, .changelog_new = m.changelog_new}, " drawer__item", false));
    // The open, close and backdrop elements carry no hx attributes; they are marked only by
    // data-drawer-open and data-drawer-close.
    return el(
        "div", {{"class", "drawer-host"}},
        el("button",
           {{"type", "button"},
            {"class", "btn btn--outline btn--icon drawer__open"},
            {"aria-label", "Open menu"},
            {"data-drawer-open", true},
            {"data-testid", "drawer-open"}},
           render_icon("menu")),
        el("div", {{"class", "drawer__backdrop"}, {"data-drawer-close", true}}),
        el("aside", {{"class", "drawer"}, {"aria-label", "Menu"}, {"data-testid", "drawer"}},
           el("div", {{"class", "drawer__head"}},
              el("img",
                 {{"class", "sidebar__logo"}, {"src", wordmark_url()}, {"alt", "Zorvane"}}),
              el("button",
                 {{"type", "button"},
                  {"class", "btn btn--ghost btn--icon"},
                  {"aria-label", "Close menu"},
                  {"data-drawer-close", true}},
                 render_icon("close"))),
           el("nav", {{"class", "drawer__nav"}}, join(nav)),
           el("div", {{"class", "drawer__footer"}}, el("span", {{"class", "muted"}}, "Data Status"),
              render_data_badge(m.data_label))));
}

// The form posts its field "q" with swap "none"; the current ticker fills both the value and the
// data-ticker attribute.
Html render_search(const LayoutModel& m, std::string_view search_action_url) {
    return el("form",
              {{"class", "ticker-search"},
               {"hx-post", std::string(search_action_url)},
               {"hx-swap", "none"},
               {"role", "search"}},
              el("input", {{"id", "ticker-search"},
                           {"class", "input ticker-search__input mono"},
                           {"type", "text"},
                           {"name", "q"},
                           {"value", m.ticker},
                           {"data-ticker", m.ticker},
                           {"placeholder", "Search ticker... (\u2318K)"},
                           {"autocomplete", "off"},
                           {"spellcheck", "false"},
                           {"aria-label", "Search ticker"}}),
              el("button", {{"type", "submit"}, {"class", "btn btn--primary btn--sm"}}, "Go"));
}

// The timeframe buttons are marked active by exact equality with m.timeframe and carry no action
// attributes.
Html render_header_status(const LayoutModel& m) {
    std::vector<Html> frames;
    for (std::string_view tf : {"1D", "1W", "1M", "3M"})
        frames.push_back(
            el("button",
               {{"type", "button"},
                {"class", cls({{"btn btn--sm timeframe", true}, {"timeframe--active", tf == m.timeframe}})},
                {"aria-pressed", tf == m.timeframe ? "true" : "false"}},
               tf));
    // Macro: a whole number, "--" while loading; green 70+, yellow 50-69, amber 30-49, red below.
    const std::string macro =
        m.macro_score ? std::to_string(static_cast<long>(std::lround(*m.macro_score))) : std::string("--");
    // The tone is computed from the unrounded score but rounds the same way as the text, so 69.5
    // prints "70" and gets the colour of 70; no score gives "--" and the neutral tone.
    const std::string macro_tone(macro_score_tone(m.macro_score));
    // Only the exact lowercase "risk-on" and "risk-off" match; an empty or any other regime shows
    // the amber "Neutral" badge.
    Html regime = m.market_regime == "risk-on"
                      ? el("span", {{"class", "badge badge--green"}}, render_icon("trending-up"), "Risk-On")
                  : m.market_regime == "risk-off"
                      ? el("span", {{"class", "badge badge--red"}}, render_icon("trending-down"), "Risk-Off")
                      : el("span", {{"class", "badge badge--amber"}}, render_icon("minus"), "Neutral");
    // The activity badge is amber "DORMANT" while dormant and green, pulsing "ACTIVE" otherwise.
    return el(
        "div", {{"class", "header-status"}},
        el("div", {{"class", "timeframes"}, {"role", "group"}, {"aria-label", "Timeframe"}}, join(frames)),
        el("span", {{"class", "header-status__item"}}, el("span", {{"class", "muted"}}, "Macro"),
           el("span", {{"class", "badge badge--" + macro_tone}, {"data-testid", "macro-score"}}, macro)),
        el("span", {{"class", "header-status__item"}}, el("span", {{"class", "muted"}}, "Regime"), regime),
        el("span", {{"class", "header-status__item"}}, el("span", {{"class", "muted"}}, "Data"),
           render_data_badge(m.data_label)),
        m.dormant
            ? el("span", {{"class", "badge badge--amber activity-badge"}, {"data-testid", "activity"}}, "DORMANT")
            : el("span", {{"class", "badge badge--green badge--pulse activity-badge"}, {"data-testid", "activity"}},
                 "ACTIVE"));
}

Html render_user_area(const LayoutModel& m, std::string_view sign_out_action_url) {
    // The notification and refresh buttons appear in both signed-in and signed-out states and
    // carry no actions.
    Html buttons =
        el("button", {{"type", "button"}, {"class", "btn btn--ghost btn--icon"}, {"aria-label", "Notifications"}},
           render_icon("bell")) +
        el("button", {{"type", "button"}, {"class", "btn btn--ghost btn--icon"}, {"aria-label", "Refresh"}},
           render_icon("refresh"));
    // Signed out, the area shows the public pill and a sign-in link instead of the menu; tabindex
    // 0 lets the keyboard reach the pill so its tooltip can be shown.
    if (!m.signed_in) {
        return buttons +
               el("span",
                  {{"class", "badge badge--teal badge--pulse public-pill"},
                   {"data-tooltip",
                    "Sign in to unlock:\n\u2022 Save your trades & journal\n\u2022 Access AI-powered insights\n\u2022 "
                    "Personalized "
                    "watchlists\n\u2022 Full analytics dashboard"},
                   {"data-tooltip-side", "bottom"},
                   {"tabindex", "0"}},
                  "Public Preview") +
               el("a",
                  {{"class", "btn btn--primary btn--sm"},
                   {"href", Url::path("/auth")},
                   {"hx-swap", std::string(page_swap)},
                   {"data-testid", "header-sign-in"}},
                  "Sign In");
    }
    // The initials serve both as the fallback avatar and as the image's alt text.
    const std::string initials = avatar_initials(m.display_name, m.email);
    Html avatar;
    // The image is used only when Url::checked accepts the address and the address is not empty;
    // otherwise the initials are shown.
    if (auto url = Url::checked(m.avatar_url); url && !m.avatar_url.empty())
        avatar = el("img", {{"class", "avatar__image"}, {"src", *url}, {"alt", initials}});
    else
        avatar = el("span", {{"class", "avatar__initials"}}, initials);
    // A details/summary pair holds the menu, so it opens and closes without any server round trip.
    return buttons +
           el("details", {{"class", "user-menu"}, {"data-testid", "user-menu"}},
              el("summary", {{"class", "avatar"}, {"aria-label", "Account menu"}}, avatar),
              el("div", {{"class", "user-menu__panel"}, {"role", "menu"}},
                 el("div", {{"class", "user-menu__who"}},
                    el("div", {{"class", "user-menu__name"}}, m.display_name.empty() ? "User" : m.display_name),
                    el("div", {{"class", "muted user-menu__email"}}, m.email)),
                 el("a",
                    {{"class", "user-menu__item"},
                     {"href", Url::path("/profile")},
                     {"hx-swap", std::string(page_swap)},
                     {"role", "menuitem"}},
                    "Profile"),
                 el("a",
                    {{"class", "user-menu__item"},
                     {"href", Url::path("/profile")},
                     {"hx-swap", std::string(page_swap)},
                     {"role", "menuitem"}},
                    "Settings"),
                 el("hr", {{"class", "user-menu__separator"}}),
                 el("button",
                    {{"type", "button"},
                     {"class", "user-menu__item user-menu__item--danger"},
                     {"role", "menuitem"},
                     {"hx-post", std::string(sign_out_action_url)},
                     {"hx-swap", "none"},
                     {"data-testid", "sign-out"}},
                    "Sign out")));
}

// Live means is_live and not is_delayed. With no source the label is "LIVE" or "DELAYED"; with
// source "Feed" it is "Feed Live" or "Feed Delayed".
Html render_live_badge(const LiveBadge& b) {
    const bool live = b.is_live && !b.is_delayed;
    std::string label = b.source.empty() ? (live ? "LIVE" : "DELAYED") : b.source + (live ? " Live" : " Delayed");
    return el("span", {{"class", live ? "live-badge live-badge--live" : "live-badge live-badge--delayed"}}, label);
}

// "Get Started" navigates to /auth with the page swap; the dismiss button posts to the caller's
// URL with swap "none".
Html render_public_banner(std::string_view dismiss_action_url) {
    return el(
        "div",
        {{"class", "public-banner"},
         {"role", "region"},
         {"aria-label", "Public mode"},
         {"data-testid", "public-banner"}},
        el("div", {{"class", "public-banner__text"}}, el("strong", {}, "You're viewing in public mode."), " ",
           el("span", {}, "Sign up free to save trades, access AI insights & unlock full analytics.")),
        el("a",
           {{"class", "btn btn--primary btn--sm"}, {"href", Url::path("/auth")}, {"hx-swap", std::string(page_swap)}},
           "Get Started"),
        el("button",
           {{"type", "button"},
            {"class", "btn btn--ghost btn--icon btn--sm"},
            {"aria-label", "Dismiss banner"},
            {"hx-post", std::string(dismiss_action_url)},
            {"hx-swap", "none"}},
           render_icon("close")));
}

Html render_delayed_notice() {
    return el(
        "div", {{"class", "delayed-notice"}, {"role", "note"}}, render_icon("clock"),
        el("span", {}, "You're viewing ", el("strong", {}, "delayed data"), ". Sign in for real-time market updates."));
}

// Lays the workspace out on 12 grid columns: left 2, centre 7, right 3.
Html render_workspace(WorkspaceSide left, Html centre, WorkspaceSide right) {
    constexpr int left_span = 2, right_span = 3, centre_span = 7;
    // The lambda takes the side by reference so it can move the content out; a collapsed side
    // drops both title and content and keeps just its toggle.
    auto side = [](WorkspaceSide& s, std::string_view testid, int span) {
        const int columns = s.collapsed ? 1 : span;
        Html head = el("div", {{"class", "workspace__side-head"}},
                       s.collapsed ? Html() : el("span", {{"class", "workspace__side-title"}}, s.title),
                       el("button",
                          {{"type", "button"},
                           {"class", "btn btn--ghost btn--icon btn--sm"},
                           {"aria-expanded", s.collapsed ? "false" : "true"},
                           {"aria-label", std::string(s.collapsed ? "Open " : "Collapse ") + std::string(s.title)},
                           {"hx-post", s.toggle_url},
                           {"hx-swap", "none"}},
                          s.collapsed ? "»" : "«"));
        return el("aside",
                  {{"class", s.collapsed ? "workspace__side workspace__side--collapsed" : "workspace__side"},
                   {"data-testid", testid},
                   {"style", "grid-column: span " + std::to_string(columns)}},
                  head, s.collapsed ? Html() : std::move(s.content));
    };
    // A checkbox and a label tied by id, checked from narrow_open; they post nothing to the
    // server.
    auto narrow = [](std::string_view id, std::string_view title, bool open) {
        return el("input",
                  {{"type", "checkbox"}, {"id", id}, {"class", "workspace__narrow-toggle"}, {"checked", open}}) +
               el("label", {{"for", id}, {"class", "workspace__narrow-label"}}, title);
    };
    // A collapsed side keeps one column and the centre takes the rest: left collapsed gives 1 + 8
    // + 3, both collapsed gives 1 + 10 + 1, so the spans always add up to 12.
    const int centre_columns =
        centre_span + (left.collapsed ? left_span - 1 : 0) + (right.collapsed ? right_span - 1 : 0);
    // Each side's narrow toggle is placed directly before that side in the grid.
    return el(
        "div", {{"class", "workspace"}}, narrow("workspace-left-open", left.narrow_title, left.narrow_open),
        side(left, "workspace-left", left_span),
        el("div", {{"class", "workspace__centre"}, {"style", "grid-column: span " + std::to_string(centre_columns)}},
           std::move(centre)),
        narrow("workspace-right-open", right.narrow_title, right.narrow_open),
        side(right, "workspace-right", right_span));
}

Html render_loading_screen() {
    return el("div", {{"class", "loading-screen"}, {"role", "status"}},
              el("span", {{"class", "spinner spinner--lg"}, {"aria-hidden", "true"}}),
              el("p", {{"class", "muted"}}, "Loading..."));
}

}  // namespace zv::app
