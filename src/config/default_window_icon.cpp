#include "config/default_window_icon.hpp"

#include <array>

namespace vexil::config {
namespace {

constexpr int kSize = static_cast<int>(kDefaultIconSize);

struct Colour {
    std::uint8_t r, g, b, a;
};

constexpr Colour kTransparent{0, 0, 0, 0};
constexpr Colour kNight{0x11, 0x11, 0x13, 0xff};
constexpr Colour kPaper{0xed, 0xe7, 0xdb, 0xff};
constexpr Colour kFlag{0xe4, 0x57, 0x2e, 0xff};

// Inside a square with corners rounded to radius 7, measured at the pixel's centre.
constexpr bool in_tile(int x, int y) {
    constexpr double r = 7;
    const double cx = x + 0.5;
    const double cy = y + 0.5;
    const double nx = cx < r ? r : (cx > kSize - r ? kSize - r : cx);
    const double ny = cy < r ? r : (cy > kSize - r ? kSize - r : cy);
    return (cx - nx) * (cx - nx) + (cy - ny) * (cy - ny) <= r * r;
}

// A pennant on a pole: the pole from (9, 6) down to (10, 26), the flag from the pole's top to
// a point at (25, 12).
constexpr Colour pixel(int x, int y) {
    if (!in_tile(x, y)) return kTransparent;
    if (x >= 9 && x < 11 && y >= 6 && y < 27) return kPaper;
    if (x >= 11 && x <= 25) {
        const double slope = 5.0 / 14.0;
        const double top = 7 + (x - 11) * slope;
        const double bottom = 17 - (x - 11) * slope;
        if (y + 0.5 >= top && y + 0.5 <= bottom) return kFlag;
    }
    return kNight;
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> draw() {
    std::array<std::uint8_t, kSize * kSize * 4> out{};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const Colour c = pixel(x, y);
            const int i = (y * kSize + x) * 4;
            out[i] = c.r;
            out[i + 1] = c.g;
            out[i + 2] = c.b;
            out[i + 3] = c.a;
        }
    }
    return out;
}

constinit const std::array<std::uint8_t, kSize* kSize* 4> kPixels = draw();

} // namespace

std::span<const std::uint8_t> default_window_icon_rgba() {
    return kPixels;
}

} // namespace vexil::config
