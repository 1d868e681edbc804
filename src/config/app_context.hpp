// AppContext: the immutable description of the application that the application framework
// needs before it can build the application: identity, the one configured window, the security
// settings of the web views, build and bundle settings, plugin settings, package information,
// the default window icon and the embedded web UI. Every value is fixed when the program is
// built; generate_app_context assembles it once, in one pass, from built-in constants. Nothing is
// read from files or the environment, and nothing changes it afterwards, so any thread may read
// a finished context.
#pragma once

#include "base/json.hpp"
#include "base/semver.hpp"
#include "config/access_list.hpp"
#include "config/asset_table.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexil::config {

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

enum class TitleBarStyle { visible, transparent, overlay };
enum class ScrollBarStyle { standard, fluent_overlay };

// One window of the configuration. Members are named as the settings of the framework's
// window-configuration format; sizes and positions are logical pixels. Settings that are unset
// leave the framework's default in place.
struct WindowConfig {
    std::string label;
    bool create = true;
    // A page of the application origin, relative to its root.
    std::string url;
    std::string title;
    double width = 0;
    double height = 0;
    double minWidth = 0;
    double minHeight = 0;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> maxWidth;
    std::optional<double> maxHeight;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool shadow = true;
    bool dragDropEnabled = true;
    bool zoomHotkeysEnabled = false;
    bool allowLinkPreview = true;
    bool generalAutofillEnabled = true;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    TitleBarStyle titleBarStyle = TitleBarStyle::visible;
    Rgba backgroundColor;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool alwaysOnTop = false;
    bool alwaysOnBottom = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    bool incognito = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    bool javascriptDisabled = false;
    bool disableInputAccessoryView = false;
    ScrollBarStyle scrollBarStyle = ScrollBarStyle::standard;
    std::optional<std::string> theme;
    std::optional<bool> devtools;
    std::optional<std::string> backgroundThrottling;
    std::optional<std::string> userAgent;
    std::optional<std::string> windowClassname;
    std::optional<std::string> tabbingIdentifier;
    std::optional<std::string> additionalBrowserArgs;
    std::optional<std::string> parent;
    std::optional<std::string> proxyUrl;
    std::optional<std::string> dataDirectory;
    std::optional<std::string> dataStoreIdentifier;
    std::optional<LogicalPosition> trafficLightPosition;
    std::optional<Json> windowEffects;
    std::optional<Json> preventOverflow;
    std::optional<std::string> activityName;
    std::optional<std::string> createdByActivityName;
    std::optional<std::string> requestedBySceneIdentifier;
};

// Files the web views may load through the asset protocol. The patterns name the application's
// folders through variables ("$APPDATA/**").
struct AssetProtocolScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    // False: "*" and "**" also match names that begin with ".".
    bool require_literal_leading_dot = false;
};

// How pages talk to the native side: directly, without an isolation frame.
enum class PagePattern { brownfield };

struct SecuritySettings {
    // The content security policy sent with every page; the server adds hashes and nonces.
    std::string content_security_policy;
    // Whether the server may add the hashes and nonces to the policy of served pages.
    bool modify_served_policy = true;
    // Whether a script that freezes the object prototype is added to every page.
    bool freeze_prototype = false;
    AssetProtocolScope asset_protocol_scope;
};

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct ApplicationSection {
    std::vector<WindowConfig> windows;
    SecuritySettings security;
    // Switches of the application as a whole. The one this platform reads, enable_gtk_app_id,
    // would give the GTK application the identifier as its application id.
    bool with_global_api = false;
    bool private_api = false;
    bool enable_gtk_app_id = false;
};

struct HttpUrl {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    std::string path;
};

struct BuildSection {
    // The development server; the program itself always serves the embedded table.
    HttpUrl dev_url;
    // The web UI's build output from which the embedded table was generated.
    std::string front_end_folder;
};

struct BundleSection {
    std::vector<std::string> icons;
};

struct Configuration {
    Identity identity;
    ApplicationSection app;
    BuildSection build;
    BundleSection bundle;
    // Plugin name to its settings: "deep-link", "fs" and "updater".
    std::map<std::string, Json, std::less<>> plugins;
};

struct PackageInfo {
    std::string_view name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view short_name;
};

// Pixels as red, green, blue, alpha bytes, rows top to bottom.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

struct AppContext {
    Configuration config;
    PackageInfo package_info;
    // Given to every window that sets no icon of its own.
    RgbaImage default_window_icon;
    // The embedded web UI; the framework serves pages from it.
    EmbeddedAssetTable assets;
    PagePattern pattern = PagePattern::brownfield;
    // Which of the framework's own commands the pages may call, and the scopes of the
    // file-access plugin and the opener.
    AccessControl access;
};

// Assembles the context around the given asset table. Called once per process, on the
// context thread; it has no recoverable failure.
AppContext generate_app_context(EmbeddedAssetTable assets);

} // namespace vexil::config
