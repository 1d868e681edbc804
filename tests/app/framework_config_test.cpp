// The window layer's configuration drawn from the application context.
#include "app/framework_config.hpp"

#include "support/response_header.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vexil::app {
namespace {

using vexil::testing::header;

// Pins the values of the one configured window from the generated context through to the window
// options. A deliberate change to the application's configuration has to be repeated here.
TEST(FrameworkConfig, TheMainWindowKeepsPageTitleGeometryAndBackground) {
    const config::AppContext context = config::generate_app_context(config::embedded_asset_table());
    const AppConfig config = framework_config(context);
    EXPECT_EQ(config.identifier, "app.thevexil");
    // An ASSERT, because windows[0] is read right after it; the optional members further down are
    // guarded the same way before they are dereferenced.
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowOptions& main = config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.title, "The Vexil");
    EXPECT_EQ(main.inner_size.width, 1280);
    EXPECT_EQ(main.inner_size.height, 820);
    ASSERT_TRUE(main.min_inner_size);
    EXPECT_EQ(main.min_inner_size->width, 720);
    EXPECT_EQ(main.min_inner_size->height, 480);
    EXPECT_FALSE(main.position) << "a centred window has no position";
    ASSERT_TRUE(main.background);
    // Gathering the four channels into an array compares them at once, in the order red, green,
    // blue, alpha. The extra parentheses keep the commas inside one macro argument.
    EXPECT_EQ((std::array{main.background->red, main.background->green, main.background->blue,
                          main.background->alpha}),
              (std::array<std::uint8_t, 4>{237, 231, 219, 255}));
    EXPECT_TRUE(main.zoom_hotkeys);
    EXPECT_TRUE(main.drag_drop);
}

TEST(FrameworkConfig, TheDefaultWindowIconIsTheContexts) {
    const config::AppContext context = config::generate_app_context(config::embedded_asset_table());
    const RgbaImage icon = framework_config(context).default_icon;
    EXPECT_TRUE(icon.well_formed());
    EXPECT_EQ(icon.width, static_cast<int>(context.default_window_icon.width));
    // The form of std::equal with four iterators also compares the lengths, so a truncated pixel
    // buffer fails instead of being read past its end.
    EXPECT_TRUE(std::equal(icon.pixels.begin(), icon.pixels.end(),
                           context.default_window_icon.rgba.begin(),
                           context.default_window_icon.rgba.end()));
}

TEST(FrameworkConfig, PagesComeFromTheEmbeddedTableWithTheContextsPolicy) {
    const config::AppContext context = config::generate_app_context(config::embedded_asset_table());
    const AppConfig config = framework_config(context);
    ASSERT_TRUE(config.assets);
    // A path that names no asset is still expected to answer 200 with the page's security headers,
    // not 404.
    const HttpResponse page = config.assets->serve("/no/such/page");
    EXPECT_EQ(page.status, 200);
    const std::string policy = header(page, "Content-Security-Policy");
    // The configured policy, extended by the server with hashes and nonces.
    EXPECT_EQ(policy.rfind("default-src 'self'; script-src 'self' 'wasm-unsafe-eval' blob:", 0), 0u)
        << policy;
    EXPECT_EQ(header(page, "Access-Control-Allow-Origin"), app_origin(config));
}

TEST(FrameworkConfig, WindowsNotMarkedForCreationAreNotOpenedAtStart) {
    config::AppContext context = config::generate_app_context(config::embedded_asset_table());
    // Clearing the flag on the first window alone must empty the list, which holds because the
    // context configures a single window.
    context.config.app.windows[0].create = false;
    EXPECT_TRUE(framework_config(context).windows.empty());
}

// One placement to convert: the configured centring, coordinates and minimum sizes, then whether a
// position and a minimum size should come out. A minimum of 0 stands for "not set".
struct GeometryCase {
    const char* name;
    bool center;
    std::optional<double> x, y;
    double min_width, min_height;
    bool has_position;
    bool has_min_size;
};

class WindowGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(WindowGeometry, PositionOnlyWhenPlacedAndMinimumOnlyWhenSet) {
    const GeometryCase& c = GetParam();
    config::WindowConfig window;
    window.label = "w";
    // The fractions lie on either side of one half to show rounding to the nearest pixel: 640.6
    // becomes 641 and 480.4 becomes 480, where truncation would give 640.
    window.width = 640.6;
    window.height = 480.4;
    window.center = c.center;
    window.x = c.x;
    window.y = c.y;
    window.minWidth = c.min_width;
    window.minHeight = c.min_height;
    const WindowOptions options = window_options(window);
    EXPECT_EQ(options.inner_size.width, 641);
    EXPECT_EQ(options.inner_size.height, 480);
    EXPECT_EQ(options.position.has_value(), c.has_position);
    if (c.has_position) {
        EXPECT_EQ(options.position->x, *c.x);
        EXPECT_EQ(options.position->y, *c.y);
    }
    EXPECT_EQ(options.min_inner_size.has_value(), c.has_min_size);
}

// Centring wins over coordinates, and x = 10 without y gives no position at all. The minimum size
// is looser: a width of 300 with a height of 0 is enough to produce one. The lambda turns each
// row's name into the test's name, so names must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowGeometry,
    ::testing::Values(
        GeometryCase{"Placed", false, 10.0, 20.0, 0, 0, true, false},
        GeometryCase{"CentredDespiteCoordinates", true, 10.0, 20.0, 0, 0, false, false},
        GeometryCase{"OnlyOneCoordinate", false, 10.0, std::nullopt, 0, 0, false, false},
        GeometryCase{"OnlyMinimumWidth", false, std::nullopt, std::nullopt, 300, 0, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::app
