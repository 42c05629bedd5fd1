/*
 * Builds the program's folder and file paths from command-line overrides or the XDG environment,
 * and creates folders that only their owner can open.
 */
#include "base/paths.hpp"

#include <cstdlib>

namespace zv::base {

namespace {
std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
    // Only an absolute value counts; an unset, empty or relative one falls back under HOME, or
    // under "." when HOME is unset or empty, e.g. "./.local/share".
    if (const char* v = std::getenv(variable); v && *v == '/') return v;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / fallback_under_home;
}
}  // namespace

Paths resolve_paths(const PathOverrides& overrides) {
    Paths p;
    if (overrides.data_dir) {
        p.data_dir = std::filesystem::absolute(*overrides.data_dir);
        // With a data folder given, settings live in it too unless --config replaces them below.
        p.config_file = p.data_dir / "settings.json";
    } else {
        p.data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / "zorvane";
        p.config_file = xdg_dir("XDG_CONFIG_HOME", ".config") / "zorvane" / "settings.json";
    }
    if (overrides.config_file) p.config_file = std::filesystem::absolute(*overrides.config_file);
    return p;
}

bool make_private_dir(const std::filesystem::path& dir, std::error_code& error) {
    std::filesystem::create_directories(dir, error);
    if (error) return false;
    // `replace` sets the mode to exactly 0700, also on a folder that already existed with wider
    // bits.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error);
    return !error;
}

}  // namespace zv::base
