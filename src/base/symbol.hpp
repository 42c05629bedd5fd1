// What counts as a ticker symbol where outside text becomes one (the search field, an
// address's query, stored tabs and state, a request body): trimmed, upper-cased, 1 to 20
// characters of letters, digits and the marks symbols of the markets use ("BRK.B",
// "BTC-USD", "NASDAQ:QQQ", "EUR/USD", "^VIX", "EURUSD=X").
//
//   if (auto symbol = base::read_symbol(typed)) open(*symbol); else refuse();
#pragma once

#include "base/text.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv::base {

inline constexpr std::size_t max_symbol_length = 20;

[[nodiscard]] constexpr bool is_symbol_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '^' ||
           c == '=' || c == '/' || c == '_';
}

/// The symbol `typed` names, or nothing when it is blank, too long or has other characters.
[[nodiscard]] inline std::optional<std::string> read_symbol(std::string_view typed) {
    std::string symbol = upper_ascii(trim(typed));
    if (symbol.empty() || symbol.size() > max_symbol_length) return std::nullopt;
    for (char c : symbol)
        if (!is_symbol_char(c)) return std::nullopt;
    return symbol;
}

}  // namespace zv::base
