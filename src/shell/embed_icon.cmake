# Writes the window icon's RGBA bytes as a C++ array: cmake -DINPUT=x.rgba -DOUTPUT=y.cpp -P embed_icon.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(NOT hex_length EQUAL 8192)
  message(FATAL_ERROR "${INPUT} must hold 4096 bytes (32 x 32 RGBA)")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from assets/icons/32x32.rgba at build time.
#include \"shell/window_icon.hpp\"

namespace zv::shell {

namespace {
constexpr std::uint8_t pixels[window_icon_bytes] = {
    ${bytes}
};
}  // namespace

std::span<const std::uint8_t, window_icon_bytes> window_icon_rgba() { return std::span<const std::uint8_t, window_icon_bytes>(pixels); }

}  // namespace zv::shell
")
