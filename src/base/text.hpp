// Small ASCII text helpers that parsers across the program share (headers, URLs, query
// syntax, key files). Locale-independent on purpose: protocol text is ASCII.
//
//   auto v = base::trim("  Bearer x \r\n");          // "Bearer x"
//   if (base::iequals(name, "content-type")) ...
//   std::string scheme = base::lower_ascii("HTTPS");  // "https"
//   std::string symbol = base::upper_ascii("aapl");   // "AAPL"
//   std::optional<int> index = base::parse_integer<int>("12");
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::base {

/// True for the ASCII blanks: space, tab, newline, vertical tab, form feed, carriage return.
[[nodiscard]] constexpr bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// `s` without leading and trailing blanks.
[[nodiscard]] constexpr std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

[[nodiscard]] constexpr char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// `s` with A-Z lower-cased; other bytes unchanged.
[[nodiscard]] inline std::string lower_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower_ascii(c); });
    return out;
}

[[nodiscard]] constexpr char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/// `s` with a-z upper-cased; other bytes unchanged (ticker symbols, protocol tokens).
[[nodiscard]] inline std::string upper_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return upper_ascii(c); });
    return out;
}

/// Equal when compared without regard to ASCII case.
[[nodiscard]] constexpr bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

/// `s` as a whole decimal number of type T (digits, with a leading minus for signed types);
/// nothing when anything else is there or the number does not fit.
template <class T = std::int64_t>
[[nodiscard]] std::optional<T> parse_integer(std::string_view s) {
    T out{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return out;
}

}  // namespace zv::base
