// What the watchlists' two sides agree on: the six list categories, the one rule that turns
// outside text (the add field, a file's line, a shared list's entry, a request body) into a
// list's symbol, and the reading of a CSV or text file of symbols. The backend applies the
// same rule again to everything it is sent.
//
//   auto symbols = parse_symbol_file(text);                 // {"AAPL", "MSFT"}
//   auto fresh = new_symbols(symbols, already_in_list);     // normalised, each once, not yet listed
//   if (auto s = watchlist_symbol(" aapl ")) add(*s);
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::wire::watchlists {

struct Category {
    std::string_view value;
    std::string_view label;
};

/// The categories in their order of display.
inline constexpr std::array<Category, 6> categories{{
    {"general", "General"},
    {"sector", "Sector"},
    {"us_market", "US Market"},
    {"canadian_market", "Canadian Market"},
    {"high_alert", "High Alert"},
    {"favorites", "Favorites"},
}};
inline constexpr std::string_view default_category = "general";

/// True for one of the six category values.
[[nodiscard]] bool is_category(std::string_view value);
/// The label of a category value ("General" for an unknown one).
[[nodiscard]] std::string_view category_label(std::string_view value);

/// A list name and description are at most this long (characters of UTF-8 text).
inline constexpr std::size_t max_name_chars = 100;
inline constexpr std::size_t max_description_chars = 500;
/// A list holds at most this many symbols.
inline constexpr std::size_t max_list_symbols = 1000;
/// A symbol file's entry is at most this long.
inline constexpr std::size_t max_file_symbol_chars = 10;

/// The symbol outside text names: trimmed, upper-cased, 1 to 20 characters of letters, digits
/// and the marks of market symbols (base::read_symbol); nothing for anything else.
[[nodiscard]] std::optional<std::string> watchlist_symbol(std::string_view typed);

/// The symbols of a CSV or text file. Lines are split at any run of line breaks (empty lines
/// dropped); each line's part before its first comma, semicolon or tab is trimmed and its
/// double quotes removed; it is kept when not empty, at most 10 characters, and not a header
/// word (starting, in any case, with "symbol", "ticker", "name" or "stock"). Entries are
/// returned as written (not yet normalised).
[[nodiscard]] std::vector<std::string> parse_symbol_file(std::string_view text);

/// What an import adds: each entry normalised by watchlist_symbol (unreadable ones dropped),
/// kept once, in first-seen order, and left out when `existing` already holds it.
struct ImportPlan {
    std::vector<std::string> added;
    std::size_t duplicates = 0;  ///< repeated in the import or already in the list
    std::size_t invalid = 0;     ///< no symbol
};
[[nodiscard]] ImportPlan plan_import(const std::vector<std::string>& entries, const std::vector<std::string>& existing);

}  // namespace zv::wire::watchlists
