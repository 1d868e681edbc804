// What a window takes from its options and from the application's configuration: the background
// shown behind the page, and the default icon of windows that have none of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/gui_driver.hpp"

namespace vexil {
namespace {

TEST(GuiWindowOptions, BackgroundColourReachesTheWebView) {
    testing::GuiDriver driver;
    driver.start();
    WindowOptions options;
    options.label = "main";
    options.background = ColourRgba{237, 231, 219, 255};
    driver.open(options);
    driver.open("plain");

    GdkRGBA colour{};
    webkit_web_view_get_background_color(driver.app().web_view("main"), &colour);
    EXPECT_EQ(std::lround(colour.red * 255), 237);
    EXPECT_EQ(std::lround(colour.green * 255), 231);
    EXPECT_EQ(std::lround(colour.blue * 255), 219);
    EXPECT_EQ(colour.alpha, 1.0);
    // Without a background of its own a view keeps the engine's white.
    webkit_web_view_get_background_color(driver.app().web_view("plain"), &colour);
    EXPECT_EQ(colour.red + colour.green + colour.blue, 3.0);
}

TEST(GuiWindowOptions, EveryWindowStartsWithTheDefaultIcon) {
    testing::GuiDriver driver;
    RgbaImage icon{2, 1, Bytes{255, 0, 0, 255, 0, 0, 255, 255}};
    driver.start({}, [&](AppConfig& config) { config.default_icon = icon; });
    driver.open("main");
    driver.open("tab-1");
    for (const char* label : {"main", "tab-1"}) {
        GdkPixbuf* shown = gtk_window_get_icon(driver.app().gtk_window(label));
        ASSERT_NE(shown, nullptr) << label;
        EXPECT_EQ(gdk_pixbuf_get_width(shown), 2);
        EXPECT_EQ(gdk_pixbuf_get_height(shown), 1);
        const guchar* px = gdk_pixbuf_read_pixels(shown);
        EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[4], px[5], px[6]}),
                  (std::vector<int>{255, 0, 0, 0, 0, 255}));
    }
}

TEST(GuiWindowOptions, WithoutADefaultIconAWindowHasNone) {
    testing::GuiDriver driver;
    driver.start();
    driver.open("main");
    EXPECT_EQ(gtk_window_get_icon(driver.app().gtk_window("main")), nullptr);
}

} // namespace
} // namespace vexil
