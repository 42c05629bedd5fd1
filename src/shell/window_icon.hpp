// The window icon, compiled into the program: the logo as a 32 x 32 bitmap of straight
// (not premultiplied) RGBA pixels, row by row from the top left, 4096 bytes. It is made
// from assets/logo.svg by assets/icons/make-icons.sh.
//
//   auto pixels = shell::window_icon_rgba();   // pixels[(y * 32 + x) * 4 + 3] is the alpha
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zv::shell {

inline constexpr int window_icon_size = 32;
inline constexpr std::size_t window_icon_bytes = window_icon_size * window_icon_size * 4;

[[nodiscard]] std::span<const std::uint8_t, window_icon_bytes> window_icon_rgba();

}  // namespace zv::shell
