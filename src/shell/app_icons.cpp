/*
 * Picks one of two PNG images linked into the program and turns PNG bytes into tightly packed RGBA
 * pixels through gdk-pixbuf. The span from app_icon_png views static data and can go straight into
 * decode_png. The decoder takes other PNG bytes too, but refuses pixels that are not 8-bit RGBA.
 */
#include "shell/app_icons.hpp"

#include <cstring>
#include <gdk-pixbuf/gdk-pixbuf.h>

extern "C" {
// Each image lies between two symbols; the second marks one past its last byte.
extern const std::uint8_t vexil_default_icon_png[];
extern const std::uint8_t vexil_default_icon_png_end[];
extern const std::uint8_t vexil_night_city_icon_png[];
extern const std::uint8_t vexil_night_city_icon_png_end[];
}

namespace vexil::shell {

std::span<const std::uint8_t> app_icon_png(std::string_view theme) {
    if (theme == "night-city") return {vexil_night_city_icon_png, vexil_night_city_icon_png_end};
    return {vexil_default_icon_png, vexil_default_icon_png_end};
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return error("the PNG decoder is not available");
    g_autoptr(GError) err = nullptr;
    // Closing tells the loader that the input is complete, so a truncated file may fail only
    // there. After a failed write the && skips this close, so err is set at most once.
    const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) &&
                    gdk_pixbuf_loader_close(loader, &err);
    if (!ok) {
        // Closing a loader that failed only releases it; its own error is not wanted here.
        gdk_pixbuf_loader_close(loader, nullptr);
        return error(err != nullptr ? err->message : "the image could not be decoded");
    }
    // The loader owns the pixbuf, so its pixels are copied out before the loader is released.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf == nullptr || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || !gdk_pixbuf_get_has_alpha(pixbuf) ||
        gdk_pixbuf_get_n_channels(pixbuf) != 4)
        return error("the image is not 8-bit RGBA");
    RgbaImage image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // Source rows may be padded beyond width * 4 bytes, so each row is copied on its own and the
    // padding dropped. A 512-pixel row takes 2048 bytes.
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    image.pixels.resize(row * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        std::memcpy(image.pixels.data() + row * y, pixels + static_cast<std::size_t>(stride) * y,
                    row);
    return image;
}

} // namespace vexil::shell
