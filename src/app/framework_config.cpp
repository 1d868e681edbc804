/*
 * Translates the parsed application context into the values the window layer starts from.
 * framework_config fills one AppConfig step by step and runs window_options on the windows marked
 * for creation, keeping their configured order.
 */
#include "app/framework_config.hpp"

#include "config/asset_server.hpp"

#include <cmath>
#include <memory>

namespace vexil::app {

namespace {

int pixels(double logical) {
    // Halves round away from zero: 799.5 becomes 800.
    return static_cast<int>(std::lround(logical));
}

} // namespace

WindowOptions window_options(const config::WindowConfig& window) {
    WindowOptions options;
    options.label = window.label;
    options.page = window.url;
    options.title = window.title;
    options.inner_size = {pixels(window.width), pixels(window.height)};
    // One minimum is enough to set both: a minWidth of 400 with a minHeight of 0 gives {400, 0}.
    if (window.minWidth > 0 || window.minHeight > 0)
        options.min_inner_size = WindowSize{pixels(window.minWidth), pixels(window.minHeight)};
    // Tests whether the coordinates are present, not their values, so 0, 0 still counts as a
    // position.
    if (!window.center && window.x && window.y)
        options.position = WindowPosition{*window.x, *window.y};
    options.focus = window.focus;
    options.visible = window.visible;
    options.zoom_hotkeys = window.zoomHotkeysEnabled;
    options.drag_drop = window.dragDropEnabled;
    const config::Rgba& c = window.backgroundColor;
    options.background = ColourRgba{c.red, c.green, c.blue, c.alpha};
    return options;
}

AppConfig framework_config(const config::AppContext& context) {
    AppConfig config;
    config.identifier = context.config.identity.identifier;
    // app_origin reads config while it is being filled, so the identifier must be set before this
    // call.
    config.assets = std::make_shared<config::AssetServer>(
        context.assets, context.config.app.security.content_security_policy, app_origin(config));
    const config::RgbaImage& icon = context.default_window_icon;
    config.default_icon = RgbaImage{static_cast<int>(icon.width), static_cast<int>(icon.height),
                                    Bytes(icon.rgba.begin(), icon.rgba.end())};
    for (const config::WindowConfig& window : context.config.app.windows)
        if (window.create) config.windows.push_back(window_options(window));
    return config;
}

} // namespace vexil::app
