// The window icons the page can choose between: the default icon and the "night-city" icon,
// both 512 x 512 RGBA PNG images carried in the program and decoded on each use.
// Thread-safe.
#pragma once

#include "base/app_handle.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace vexil::shell {

// The embedded PNG file for a theme: the night-city icon for exactly "night-city", the default
// icon for every other text.
std::span<const std::uint8_t> app_icon_png(std::string_view theme);

// Decodes a PNG image to RGBA pixels; the error is the decoder's text.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> png);

} // namespace vexil::shell
