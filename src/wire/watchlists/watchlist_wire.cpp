/*
 * Shared watchlist rules: category lookup over the fixed categories table, base::read_symbol as
 * the one text-to-symbol rule, line-by-line reading of a symbol file, and import planning.
 * parse_symbol_file yields raw entries. plan_import then normalises them with watchlist_symbol and
 * splits them into added symbols and duplicate and invalid counts.
 */
#include "wire/watchlists/watchlist_wire.hpp"

#include "base/symbol.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <unordered_set>

namespace zv::wire::watchlists {

bool is_category(std::string_view value) {
    return std::any_of(categories.begin(), categories.end(), [&](const Category& c) { return c.value == value; });
}

std::string_view category_label(std::string_view value) {
    for (const auto& c : categories)
        if (c.value == value) return c.label;
    // An unknown value falls back to the first category's label.
    return categories.front().label;
}

std::optional<std::string> watchlist_symbol(std::string_view typed) { return base::read_symbol(typed); }

std::vector<std::string> parse_symbol_file(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The <= test, with start set to size()+1 as the stop mark, lets a last line without a line
    // break still be read. "AAPL\r\nMSFT" gives the lines "AAPL", "" and "MSFT", and the empty one
    // is dropped.
    while (start <= text.size()) {
        // 1. The next line, at any run of line breaks; empty lines are dropped.
        const std::size_t end = text.find_first_of("\r\n", start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;
        if (line.empty()) continue;
        // 2. The first field: before the first comma, semicolon or tab, trimmed, unquoted.
        std::string_view field = line.substr(0, line.find_first_of(",;\t"));
        field = base::trim(field);
        std::string entry;
        for (char c : field)
            if (c != '"') entry += c;
        // 3. Kept when it may be a symbol and is no header word.
        if (entry.empty() || entry.size() > max_file_symbol_chars) continue;
        const std::string lower = base::lower_ascii(entry);
        if (lower.starts_with("symbol") || lower.starts_with("ticker") || lower.starts_with("name") ||
            lower.starts_with("stock"))
            continue;
        out.push_back(std::move(entry));
    }
    return out;
}

ImportPlan plan_import(const std::vector<std::string>& entries, const std::vector<std::string>& existing) {
    ImportPlan plan;
    // The set is seeded with the list's symbols, so an entry already listed, or seen earlier in
    // this import, counts as a duplicate. Existing symbols are compared as given.
    std::unordered_set<std::string> seen(existing.begin(), existing.end());
    for (const auto& e : entries) {
        auto symbol = watchlist_symbol(e);
        if (!symbol) {
            ++plan.invalid;
            continue;
        }
        if (!seen.insert(*symbol).second) {
            ++plan.duplicates;
            continue;
        }
        plan.added.push_back(std::move(*symbol));
    }
    return plan;
}

}  // namespace zv::wire::watchlists
