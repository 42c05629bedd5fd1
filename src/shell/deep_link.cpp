#include "shell/deep_link.hpp"

#include "base/text.hpp"

#include <cctype>

namespace zv::shell {

bool is_deep_link(std::string_view text) {
    constexpr std::string_view separator = "://";
    if (text.size() > max_deep_link_length) return false;
    if (text.size() <= deep_link_scheme.size() + separator.size()) return false;
    if (!base::iequals(text.substr(0, deep_link_scheme.size()), deep_link_scheme)) return false;
    if (text.substr(deep_link_scheme.size(), separator.size()) != separator) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace zv::shell
