// What the window layer needs to know of an application: its identifier, the custom scheme that
// serves its own pages, the source of those pages and the windows it opens at start. Plain data,
// set up before the application is built; read-only afterwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"
#include "framework/asset_provider.hpp"

namespace vexil {

struct AppConfig {
    // Reverse-DNS application identifier; names the application's folders and its
    // single-instance bus name.
    std::string identifier;
    // The custom URI scheme of the application origin ("<scheme>://localhost").
    std::string scheme = "app";
    // Answers every request of the application origin.
    std::shared_ptr<const AssetProvider> assets;
    // Built when the event loop starts, in this order; one of them is labelled "main".
    std::vector<WindowOptions> windows;
    // The icon of every window until one is set for it; an empty image leaves windows without.
    RgbaImage default_icon;
};

// "<scheme>://localhost": the origin of the application's own pages.
inline std::string app_origin(const AppConfig& config) {
    return config.scheme + "://localhost";
}

// Whether url is a page of the application origin (the scheme and host exactly, then a path,
// query or fragment or nothing). Scheme and host arrive lower-case from the web engine.
bool is_app_page(const AppConfig& config, std::string_view url);

// The custom scheme of the command bridge; "ipc://localhost" and "http://ipc.localhost" are its
// origins as a content security policy names them.
inline constexpr const char* kIpcScheme = "ipc";

} // namespace vexil
