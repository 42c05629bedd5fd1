// zorvane:// addresses: the desktop opens them with the program (a sign-in callback after
// signing in with Google, for example), and a second launch hands them to the first. Only
// such addresses, of bounded length and without spaces or control characters, are passed on.
//
//   if (shell::is_deep_link(argv[1])) bridge.deliver_deep_link(argv[1]);
#pragma once

#include <cstddef>
#include <string_view>

namespace zv::shell {

/// The scheme the program registers with the desktop.
inline constexpr std::string_view deep_link_scheme = "zorvane";
/// Longer addresses are refused; a sign-in callback is a few hundred characters.
inline constexpr std::size_t max_deep_link_length = 4096;

/// True for "zorvane://..." (scheme in any case) with something after "//", at most
/// max_deep_link_length bytes, and no spaces or control characters.
[[nodiscard]] bool is_deep_link(std::string_view text);

}  // namespace zv::shell
