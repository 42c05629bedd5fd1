#include "shell/deep_link.hpp"

#include "base/text.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zv::shell {

bool is_deep_link(std::string_view text) {
    constexpr std::string_view separator = "://";
    // Length is checked first, so an overlong string is refused without scanning its bytes.
    if (text.size() > max_deep_link_length) return false;
    if (text.size() <= deep_link_scheme.size() + separator.size()) return false;
    if (!base::iequals(text.substr(0, deep_link_scheme.size()), deep_link_scheme)) return false;
    if (text.substr(deep_link_scheme.size(), separator.size()) != separator) return false;
    // Bytes are read unsigned so that space, every control byte at or below 0x20, and DEL are
    // caught; bytes above 0x7f pass.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view scheme_type = "x-scheme-handler/zorvane";

// Splits a colon-separated list into absolute paths and skips empty and relative parts, so
// "/usr/share::rel:/opt" gives /usr/share and /opt. The fallback is used only when the variable is
// unset or empty, not when all of its parts are skipped.
std::vector<fs::path> split_paths(const char* value, std::string_view fallback) {
    const std::string_view list = value && *value ? std::string_view(value) : fallback;
    std::vector<fs::path> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto colon = list.find(':', start);
        const auto part = list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (!part.empty() && part.front() == '/') out.emplace_back(std::string(part));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return out;
}

// An absolute value wins. A relative or empty one falls back to $HOME joined with below_home, and
// with no HOME the empty path tells the caller to add nothing.
fs::path home_based(const char* value, std::string_view below_home) {
    if (value && *value == '/') return value;
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) / below_home : fs::path();
}

// "x-scheme-handler/zorvane=com.zorvane.app.desktop;" in a mimeapps.list or mimeinfo.cache.
bool lists_handler(const fs::path& file) {
    // A file that is missing or unreadable yields no lines, so it counts as not listing the
    // handler.
    std::ifstream in(file);
    std::string line;
    const std::string prefix = std::string(scheme_type) + "=";
    while (std::getline(in, line)) {
        const std::string_view l = base::trim(line);
        // A key with an empty value, as in "x-scheme-handler/zorvane=", does not count.
        if (l.starts_with(prefix) && !base::trim(l.substr(prefix.size())).empty()) return true;
    }
    return false;
}

// An application entry whose MimeType list names the scheme.
bool declares_handler(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view l = base::trim(line);
        if (!l.starts_with("MimeType=")) continue;
        // Skips the nine characters of "MimeType=" and compares each semicolon-separated type
        // after trimming; a trailing semicolon just empties the rest and ends the loop.
        std::string_view types = l.substr(9);
        while (!types.empty()) {
            const auto semi = types.find(';');
            if (base::trim(types.substr(0, semi)) == scheme_type) return true;
            if (semi == std::string_view::npos) break;
            types.remove_prefix(semi + 1);
        }
    }
    return false;
}

}  // namespace

DesktopDirs desktop_dirs_from_environment() {
    DesktopDirs dirs;
    if (auto home = home_based(std::getenv("XDG_CONFIG_HOME"), ".config"); !home.empty())
        dirs.config.push_back(std::move(home));
    for (auto& p : split_paths(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg")) dirs.config.push_back(std::move(p));
    if (auto home = home_based(std::getenv("XDG_DATA_HOME"), ".local/share"); !home.empty())
        dirs.data.push_back(std::move(home));
    for (auto& p : split_paths(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
        dirs.data.push_back(std::move(p));
    return dirs;
}

bool deep_link_handler_registered(const DesktopDirs& dirs) {
    for (const auto& dir : dirs.config)
        if (lists_handler(dir / "mimeapps.list")) return true;
    for (const auto& dir : dirs.data) {
        const fs::path apps = dir / "applications";
        if (lists_handler(apps / "mimeapps.list") || lists_handler(apps / "mimeinfo.cache")) return true;
        std::error_code ec;
        // With the error_code overload, a missing applications folder becomes an empty range
        // instead of an exception.
        for (const auto& entry : fs::directory_iterator(apps, ec))
            if (entry.path().extension() == ".desktop" && declares_handler(entry.path())) return true;
    }
    return false;
}

}  // namespace zv::shell
