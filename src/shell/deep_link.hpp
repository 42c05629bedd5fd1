// zorvane:// addresses: the desktop opens them with the program (a sign-in callback after
// signing in with Google or following a mailed link, for example), and a second launch hands
// them to the first. Only such addresses, of bounded length and without spaces or control
// characters, are passed on. Whether the desktop knows the program as their handler decides
// where the window's sign-in links lead.
//
//   if (shell::is_deep_link(argv[1])) bridge.deliver_deep_link(argv[1]);
//   bool handled = shell::deep_link_handler_registered(shell::desktop_dirs_from_environment());
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace zv::shell {

/// The scheme the program registers with the desktop.
inline constexpr std::string_view deep_link_scheme = "zorvane";
/// Longer addresses are refused; a sign-in callback is a few hundred characters.
inline constexpr std::size_t max_deep_link_length = 4096;

/// True for "zorvane://..." (scheme in any case) with something after "//", at most
/// max_deep_link_length bytes, and no spaces or control characters.
[[nodiscard]] bool is_deep_link(std::string_view text);

/// Where the desktop keeps application entries and the user's choices among them (the XDG
/// base folders), most important first.
struct DesktopDirs {
    std::vector<std::filesystem::path> config;  ///< $XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS
    std::vector<std::filesystem::path> data;    ///< $XDG_DATA_HOME, then $XDG_DATA_DIRS
};
/// The folders as the environment names them, with the XDG defaults for those it does not.
[[nodiscard]] DesktopDirs desktop_dirs_from_environment();

/// True when the desktop would hand zorvane:// addresses to some program: a mimeapps.list
/// entry, a mimeinfo.cache entry, or an application entry that declares the scheme (what
/// `make install` and the package put in place).
[[nodiscard]] bool deep_link_handler_registered(const DesktopDirs& dirs);

}  // namespace zv::shell
