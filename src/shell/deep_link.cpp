#include "shell/deep_link.hpp"

#include <cctype>

namespace zv::shell {

bool is_deep_link(std::string_view text) {
    constexpr std::string_view separator = "://";
    if (text.size() > max_deep_link_length) return false;
    if (text.size() <= deep_link_scheme.size() + separator.size()) return false;
    for (std::size_t i = 0; i < deep_link_scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != deep_link_scheme[i]) return false;
    if (text.substr(deep_link_scheme.size(), separator.size()) != separator) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace zv::shell
