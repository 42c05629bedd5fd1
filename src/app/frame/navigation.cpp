/*
 * Holds the frame's fixed navigation and route tables and the small rules built on them. The
 * sidebar list, the drawer (pointers into that list plus the separate Changelog and Profile items)
 * and the route table are built once at namespace scope and handed out as spans, so callers read
 * them without copying or owning them. The other functions take plain strings and return values:
 * which item is highlighted, where a ticker search lands, whether the changelog badge shows, the
 * avatar's initials, what a guarded route shows, and the trip through /auth and back.
 */
#include "app/frame/navigation.hpp"

#include "base/symbol.hpp"
#include "base/text.hpp"
#include "net/http.hpp"

#include <array>
#include <cctype>

namespace zv::app {

namespace {

// The sidebar's order. The drawer below points into this array, so its elements must keep their
// addresses for the whole program.
constexpr std::array<NavItem, 17> items{{
    {"Daily Brief", "/", "Market overview", "home"},
    {"Stocks", "/stocks", "Stock analysis", "chart"},
    {"Crypto", "/crypto", "Bitcoin & crypto", "bitcoin"},
    {"Fundamentals", "/fundamentals", "Company data", "building"},
    {"Options", "/options", "Options intelligence", "layers", true},
    {"Indexes", "/indexes", "Global indices", "globe"},
    {"Forex", "/forex", "Currency markets", "dollar"},
    {"Commodities", "/commodities", "Commodities trading", "gem"},
    {"Macro", "/macro", "Macro intelligence", "activity"},
    {"News", "/news", "Market news", "newspaper"},
    {"AI", "/ai", "AI analysis", "brain"},
    {"Strategy", "/strategy-lab", "Strategy lab", "flask"},
    {"Quant", "/quant", "Quant analysis", "sigma"},
    {"Watchlist", "/watchlist", "AI-powered watchlist", "eye"},
    {"Journal", "/journal", "Trade journal", "book"},
    {"Creators", "/creators", "Creator marketplace", "star"},
    {"Community", "/community", "Community hub", "users"},
}};

constexpr NavItem changelog{"Changelog", "/changelog", "Version history", "history"};
constexpr NavItem profile{"Profile", "/profile", "Your profile", "user"};

// Linear lookup by exact path; a path not in `items` gives nullptr.
const NavItem* item_at(std::string_view path) {
    for (const auto& i : items)
        if (i.path == path) return &i;
    return nullptr;
}

// Filled at start-up by `item_at`, in its own order (Commodities before Indexes). Each path listed
// here must exist in `items`, or that slot holds a null pointer.
const std::array<const NavItem*, 17> drawer{{
    item_at("/"),
    item_at("/stocks"),
    item_at("/crypto"),
    item_at("/fundamentals"),
    item_at("/options"),
    item_at("/commodities"),
    item_at("/indexes"),
    item_at("/macro"),
    item_at("/news"),
    item_at("/ai"),
    item_at("/strategy-lab"),
    item_at("/quant"),
    item_at("/journal"),
    item_at("/creators"),
    item_at("/community"),
    &changelog,
    &profile,
}};

// The pattern "/creators/:slug" carries a parameter. The last flag is `layout`: "/auth",
// "/reset-password" and "/community" are the entries that set it to false.
constexpr std::array<RouteEntry, 25> routes{{
    {"/auth", "Sign In", SignIn::none, false},
    {"/reset-password", "Reset Password", SignIn::none, false},
    {"/", "Daily Brief", SignIn::inline_card, true},
    {"/stocks", "Stocks", SignIn::inline_card, true},
    {"/crypto", "Crypto", SignIn::inline_card, true},
    {"/fundamentals", "Fundamentals", SignIn::inline_card, true},
    {"/options", "Options", SignIn::inline_card, true},
    {"/indexes", "Indexes", SignIn::redirect, true},
    {"/commodities", "Commodities", SignIn::redirect, true},
    {"/forex", "Forex", SignIn::redirect, true},
    {"/macro", "Macro", SignIn::inline_card, true},
    {"/news", "News", SignIn::inline_card, true},
    {"/ai", "AI Analysis", SignIn::inline_card, true},
    {"/strategy-lab", "Strategy Lab", SignIn::inline_card, true},
    {"/quant", "Quant", SignIn::inline_card, true},
    {"/watchlist", "Watchlist", SignIn::redirect, true},
    {"/journal", "Journal", SignIn::inline_card, true},
    {"/changelog", "Changelog", SignIn::inline_card, true},
    {"/creators", "Creators", SignIn::inline_card, true},
    {"/creators/:slug", "Creator", SignIn::inline_card, true},
    {"/become-creator", "Become a Creator", SignIn::redirect, true},
    {"/account", "Account Settings", SignIn::redirect, true},
    {"/profile", "Profile", SignIn::redirect, true},
    {"/community", "Community", SignIn::redirect, false},
    {"/runtime", "Runtime Check", SignIn::none, true},
}};

// A path of this program: one leading slash, no scheme-relative "//", no backslash or
// control characters that a browser would repair into another origin.
bool local_path(std::string_view p) {
    // Rejects an empty string as well, since it has no leading slash. "/stocks?symbol=A" passes;
    // "//host/x" fails here.
    if (!p.starts_with('/') || p.starts_with("//")) return false;
    for (char c : p) {
        const auto u = static_cast<unsigned char>(c);
        // Any byte up to 0x20 fails, so a space fails too: "/a b" and "/\host" are both refused.
        if (u <= 0x20 || u == 0x7F || c == '\\') return false;
    }
    return true;
}

}  // namespace

std::span<const NavItem> nav_items() { return items; }
const NavItem& changelog_item() { return changelog; }
const NavItem& profile_item() { return profile; }
std::span<const NavItem* const> drawer_items() { return drawer; }

bool nav_item_active(std::string_view item_path, std::string_view current_path) {
    // Without this case, "/" would be a prefix of every path, and Daily Brief would be highlighted
    // everywhere.
    if (item_path == "/") return current_path == "/";
    // Plain prefix match: "/creators/abc" activates "/creators".
    return current_path.starts_with(item_path);
}

std::optional<SearchTarget> search_submit(std::string_view typed, std::string_view current_path) {
    const auto read = base::read_symbol(typed);
    // A nullopt from `read_symbol` ends the search with no target.
    if (!read) return std::nullopt;
    const std::string& symbol = *read;
    std::string_view base = "/stocks";
    // The symbol pages keep the user on the page they are on: from "/quant" the search goes to
    // "/quant?symbol=TSLA", and from "/crypto" it goes to "/stocks?symbol=TSLA".
    for (std::string_view symbol_page : {"/stocks", "/fundamentals", "/quant"})
        if (current_path.starts_with(symbol_page)) base = current_path;
    return SearchTarget{.symbol = symbol, .path = std::string(base) + "?symbol=" + net::url_encode(symbol)};
}

// An absent value compares unequal to any version, so a user who has never opened the changelog
// sees the badge.
bool changelog_badge_visible(const std::optional<std::string>& last_viewed) { return last_viewed != changelog_version; }

std::string avatar_initials(std::string_view display_name, std::string_view email) {
    std::string out;
    int letters = 0;
    std::string_view rest = base::trim(display_name);
    // Takes the first character of at most two words. For example, "ada lovelace" gives "AL", and
    // "Cher" stops at "C" because it has no space.
    while (!rest.empty() && letters < 2) {
        // The whole first character, also when it takes several bytes.
        out += base::upper_ascii(rest.front());
        // Copies UTF-8 continuation bytes (10xxxxxx) unchanged, so a multi-byte first letter is
        // kept whole and never cut mid-sequence.
        for (std::size_t i = 1; i < rest.size() && (static_cast<unsigned char>(rest[i]) & 0xC0) == 0x80; ++i)
            out += rest[i];
        ++letters;
        const auto space = rest.find_first_of(" \t");
        if (space == std::string_view::npos) break;
        // Trimming after the split skips runs of spaces or tabs between words.
        rest = base::trim(rest.substr(space));
    }
    if (!out.empty()) return out;
    if (!email.empty()) return base::upper_ascii(email.substr(0, 2));
    return "ZV";
}

std::span<const RouteEntry> route_table() { return routes; }

GuardOutcome guard_outcome(SignIn sign_in, bool session_loading, bool signed_in) {
    // Unguarded routes are checked first, so they never wait on the session.
    if (sign_in == SignIn::none) return GuardOutcome::page;
    if (session_loading) return GuardOutcome::loading;
    if (signed_in) return GuardOutcome::page;
    // A signed-out visitor sees the inline card on `inline_card` routes and is sent to /auth on
    // `redirect` routes.
    return sign_in == SignIn::inline_card ? GuardOutcome::sign_in_card : GuardOutcome::redirect_to_auth;
}

std::string auth_redirect(std::string_view path, std::string_view raw_query) {
    std::string from(path);
    if (!raw_query.empty()) from += "?" + std::string(raw_query);
    // Path "/stocks" with query "symbol=TSLA" yields "/auth?from=" followed by the encoded form of
    // "/stocks?symbol=TSLA".
    return "/auth?from=" + net::url_encode(from);
}

std::string auth_target(const std::optional<std::string>& from) {
    // A missing `from`, or one that fails `local_path`, lands on "/".
    if (from && local_path(*from)) return *from;
    return "/";
}

}  // namespace zv::app
