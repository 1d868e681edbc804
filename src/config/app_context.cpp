/*
 * Puts together the application's fixed description from built-in constants. Small builders make
 * the window, the content policy, the plugin settings and the parsed URL and version, and
 * generate_app_context places their results in one context along with the caller's assets and the
 * access list. A malformed built-in URL or version throws std::logic_error, so a bad constant
 * stops the assembly instead of producing a partial context.
 */
#include "config/app_context.hpp"

#include "config/build_settings.hpp"
#include "config/content_policy.hpp"
#include "config/default_window_icon.hpp"

#include <charconv>
#include <stdexcept>

namespace vexil::config {
namespace {

constexpr char kDevUrl[] = "http://localhost:1420/";
constexpr char kAuthors[] = "Vexil";
constexpr char kDescription[] = "Vexil — универсальный ридер и редактор PDF";
constexpr char kShortName[] = "vexil";

std::string https(std::string_view host) {
    return "https://" + std::string(host);
}
std::string wss(std::string_view host) {
    return "wss://" + std::string(host);
}

// Spells out many settings even where they equal WindowConfig's defaults, so a later change to
// those defaults does not alter this window. Optional members not set here stay empty.
WindowConfig main_window() {
    WindowConfig w;
    // The grants in the access list name this label; renaming the window here alone would leave it
    // outside them.
    w.label = "main";
    w.create = true;
    w.url = "index.html";
    w.title = kProductName;
    w.width = 1280;
    w.height = 820;
    w.minWidth = 720;
    w.minHeight = 480;
    w.center = true;
    w.resizable = w.maximizable = w.minimizable = w.closable = true;
    w.decorations = true;
    w.visible = w.focus = w.focusable = true;
    w.shadow = true;
    w.dragDropEnabled = true;
    w.zoomHotkeysEnabled = true;
    w.allowLinkPreview = w.generalAutofillEnabled = true;
    w.hiddenTitle = w.acceptFirstMouse = true;
    w.titleBarStyle = TitleBarStyle::overlay;
    // Red, green, blue, alpha. The alpha of 255 has to be given, since a default Rgba has alpha 0
    // and is fully transparent.
    w.backgroundColor = {237, 231, 219, 255};
    w.fullscreen = w.maximized = w.transparent = false;
    w.alwaysOnTop = w.alwaysOnBottom = w.visibleOnAllWorkspaces = false;
    w.contentProtected = w.skipTaskbar = false;
    w.incognito = w.browserExtensionsEnabled = w.useHttpsScheme = false;
    w.javascriptDisabled = w.disableInputAccessoryView = false;
    w.scrollBarStyle = ScrollBarStyle::standard;
    return w;
}

std::string content_security_policy() {
    // Shared by img-src and media-src, so a source added here opens for both.
    const std::vector<std::string> sources_for_media = {
        "'self'", "asset:", "http://asset.localhost", "blob:", "data:"};
    const ContentPolicy policy = {
        {"default-src", {"'self'"}},
        {"script-src", {"'self'", "'wasm-unsafe-eval'", "blob:"}},
        {"worker-src", {"'self'", "blob:"}},
        {"style-src", {"'self'", "'unsafe-inline'", "blob:"}},
        {"img-src", sources_for_media},
        {"media-src", sources_for_media},
        {"font-src", {"'self'", "data:"}},
        {"connect-src",
         {"'self'", "ipc:", "http://ipc.localhost", "asset:", "http://asset.localhost",
          "blob:", "data:", https(kWebHost), wss(kWebHost), https(kRegionHost1), wss(kRegionHost1),
          https(kRegionHost2), wss(kRegionHost2), wss(kMediaRelayHost), https(kMediaRelayHost)}},
        {"frame-src", {"'self'", "blob:", "data:", https(kWebHost), https(kChallengeHost)}},
        {"child-src", {"'self'", "blob:"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'self'"}},
        {"form-action", {"'none'"}},
        {"frame-ancestors", {"'none'"}},
    };
    return content_policy_text(policy);
}

// The built-in URLs always parse; a failure here is a fault of the build.
HttpUrl parse_http_url(std::string_view text) {
    const std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        throw std::logic_error("built-in URL without a scheme");
    HttpUrl url;
    url.scheme = text.substr(0, scheme_end);
    text.remove_prefix(scheme_end + 3);
    const std::size_t slash = text.find('/');
    std::string_view authority = text.substr(0, slash);
    // Without a slash the authority is the whole rest, and the path becomes "/".
    url.path = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
    url.port = url.scheme == "https" ? 443 : 80;
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), url.port);
        // An empty port, one above 65535 and one with trailing characters such as "80x" are
        // refused alike: from_chars reports the first two, the end check the third.
        if (ec != std::errc{} || end != port.data() + port.size())
            throw std::logic_error("built-in URL with a bad port");
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) throw std::logic_error("built-in URL without a host");
    url.host = authority;
    return url;
}

std::map<std::string, Json, std::less<>> plugin_settings() {
    std::map<std::string, Json, std::less<>> plugins;
    Json deep_link = Json::object();
    deep_link["desktop"] = Json::object();
    deep_link["desktop"]["schemes"] = Json::array({"thevexil"});
    Json mobile = Json::object();
    mobile["appLink"] = false;
    mobile["host"] = "p2p";
    mobile["scheme"] = Json::array({"thevexil"});
    // The mobile settings are a list of objects, here with one element, while the desktop settings
    // are a single object.
    deep_link["mobile"] = Json::array({mobile});
    plugins.emplace("deep-link", std::move(deep_link));

    Json fs = Json::object();
    fs["requireLiteralLeadingDot"] = false;
    plugins.emplace("fs", std::move(fs));

    Json updater = Json::object();
    // The {{target}} and {{arch}} placeholders stay in the text as written; nothing here fills
    // them in.
    updater["endpoints"] = Json::array({https(kWebHost) + "/updates/{{target}}-{{arch}}.json"});
    updater["pubkey"] = std::string(kUpdaterPublicKey);
    updater["windows"] = Json::object();
    updater["windows"]["installMode"] = "passive";
    plugins.emplace("updater", std::move(updater));
    return plugins;
}

SemVer parse_version(std::string_view text) {
    auto version = parse_semver(text);
    if (!version) throw std::logic_error("built-in version text is not a semantic version");
    return *version;
}

} // namespace

AppContext generate_app_context(EmbeddedAssetTable assets) {
    AppContext ctx;
    Configuration& c = ctx.config;
    c.identity = {kProductName, kVersionText, kIdentifier};
    c.app.windows.push_back(main_window());
    c.app.security.content_security_policy = content_security_policy();
    // Narrower than the file plugin's scope: the local data folder, which holds the web views' own
    // data, is not listed.
    c.app.security.asset_protocol_scope.allow = {"$APPDATA/**", "$APPCONFIG/**", "$APPCACHE/**",
                                                 "$APPLOG/**", "$TEMP/**"};
    c.build.dev_url = parse_http_url(kDevUrl);
    c.build.front_end_folder = kFrontEndFolder;
    c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};
    c.plugins = plugin_settings();
    // Apart from the version, these members are string views, so they need constants that live as
    // long as the context; a temporary string would dangle.
    ctx.package_info = {kProductName, parse_version(kVersionText), kAuthors, kDescription,
                        kShortName};
    // The image holds a span and does not own its pixels, so their storage must outlive the
    // context.
    ctx.default_window_icon = {kDefaultIconSize, kDefaultIconSize, default_window_icon_rgba()};
    ctx.assets = assets;
    ctx.access = build_access_control();
    return ctx;
}

} // namespace vexil::config
