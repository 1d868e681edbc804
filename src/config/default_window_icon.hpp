// The 32 x 32 window icon built into the program, given to every window that sets no icon of its
// own. Thread-safe (constant data).
#pragma once

#include <cstdint>
#include <span>

namespace vexil::config {

inline constexpr std::uint32_t kDefaultIconSize = 32;

// 4,096 bytes: red, green, blue, alpha per pixel, rows top to bottom.
std::span<const std::uint8_t> default_window_icon_rgba();

} // namespace vexil::config
