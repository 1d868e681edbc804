/*
 * Checks the application context that is generated from the embedded asset table against values
 * written out by hand: window, content policy, plugin settings, identity, icon and assets. The
 * fixture generates a fresh context for each test, and the tests only read it. The last part takes
 * the updater key out of the plugin settings, decodes it with the small helpers defined there, and
 * lets the real minisign program check a signature against it. Those two key tests skip themselves
 * in builds that have no suitable key.
 */
#include "base/base64.hpp"
#include "base/spawn.hpp"
#include "config/app_context.hpp"
#include "config/build_settings.hpp"
#include "config/content_policy.hpp"
#include "config/default_window_icon.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

namespace vexil::config {
namespace {

class AppContextTest : public ::testing::Test {
protected:
    AppContext context = generate_app_context(embedded_asset_table());
    // Refers into context, so it has to be declared after it: members are initialised in
    // declaration order.
    const Configuration& config = context.config;
};

TEST_F(AppContextTest, HoldsExactlyTheMainWindow) {
    // Asserted because the next line takes element 0.
    ASSERT_EQ(config.app.windows.size(), 1u);
    const WindowConfig& w = config.app.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "The Vexil");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 820);
    EXPECT_EQ(w.minWidth, 720);
    EXPECT_EQ(w.minHeight, 480);
    // These are optional settings: the test is that none of them holds a value, not that they are
    // zero.
    EXPECT_FALSE(w.x || w.y || w.maxWidth || w.maxHeight);
    EXPECT_TRUE(w.center);
    EXPECT_EQ(w.backgroundColor, (Rgba{0xED, 0xE7, 0xDB, 0xFF}));
    EXPECT_EQ(w.titleBarStyle, TitleBarStyle::overlay);
    EXPECT_EQ(w.scrollBarStyle, ScrollBarStyle::standard);
    // Plain flags that must be on, gathered in one list; the flags that must be off follow in the
    // second loop. A new flag in WindowConfig is not covered until it is added to one of them.
    for (const bool on :
         {w.resizable, w.maximizable, w.minimizable, w.closable, w.decorations, w.visible, w.focus,
          w.focusable, w.shadow, w.dragDropEnabled, w.zoomHotkeysEnabled, w.allowLinkPreview,
          w.generalAutofillEnabled, w.hiddenTitle, w.acceptFirstMouse})
        EXPECT_TRUE(on);
    for (const bool off : {w.fullscreen, w.maximized, w.transparent, w.alwaysOnTop,
                           w.alwaysOnBottom, w.visibleOnAllWorkspaces, w.contentProtected,
                           w.skipTaskbar, w.incognito, w.browserExtensionsEnabled, w.useHttpsScheme,
                           w.javascriptDisabled, w.disableInputAccessoryView})
        EXPECT_FALSE(off);
    // Unset is different from set to false or empty here: each of these must hold nothing at all.
    EXPECT_FALSE(w.theme || w.devtools || w.backgroundThrottling || w.userAgent || w.parent ||
                 w.trafficLightPosition || w.windowEffects || w.dataDirectory);
}

TEST_F(AppContextTest, PolicyIsTheFourteenDirectivesInOrder) {
    // The host names come from the build settings, so the expected text follows a build with other
    // hosts while the rest of the policy stays fixed.
    const std::string web(kWebHost), r1(kRegionHost1), r2(kRegionHost2), media(kMediaRelayHost);
    const std::string expected = "default-src 'self'; "
                                 "script-src 'self' 'wasm-unsafe-eval' blob:; "
                                 "worker-src 'self' blob:; "
                                 "style-src 'self' 'unsafe-inline' blob:; "
                                 "img-src 'self' asset: http://asset.localhost blob: data:; "
                                 "media-src 'self' asset: http://asset.localhost blob: data:; "
                                 "font-src 'self' data:; "
                                 "connect-src 'self' ipc: http://ipc.localhost asset: "
                                 "http://asset.localhost blob: data: https://" +
                                 web + " wss://" + web + " https://" + r1 + " wss://" + r1 +
                                 " https://" + r2 + " wss://" + r2 + " wss://" + media +
                                 " https://" + media + "; frame-src 'self' blob: data: https://" +
                                 web + " https://" + std::string(kChallengeHost) +
                                 "; child-src 'self' blob:; object-src 'none'; base-uri 'self'; "
                                 "form-action 'none'; frame-ancestors 'none'";
    // Compares the whole string, so the order of directives, their sources and even the spacing
    // count.
    EXPECT_EQ(config.app.security.content_security_policy, expected);
    // Parses the expected text, now known to equal the configured one, and counts its directives
    // from default-src to frame-ancestors. A directive lost to a missing semicolon would change
    // the number.
    EXPECT_EQ(parse_content_policy(expected).size(), 14u);
    EXPECT_TRUE(config.app.security.modify_served_policy);
    EXPECT_FALSE(config.app.security.freeze_prototype);
    EXPECT_EQ(context.pattern, PagePattern::brownfield);
}

TEST_F(AppContextTest, AssetProtocolScopeAllowsTheFiveFoldersAndDeniesNothing) {
    const auto& scope = config.app.security.asset_protocol_scope;
    // Vector equality makes the order of the folders part of the check.
    EXPECT_EQ(scope.allow, (std::vector<std::string>{"$APPDATA/**", "$APPCONFIG/**", "$APPCACHE/**",
                                                     "$APPLOG/**", "$TEMP/**"}));
    EXPECT_TRUE(scope.deny.empty());
    EXPECT_FALSE(scope.require_literal_leading_dot);
}

TEST_F(AppContextTest, PluginSettingsAreExactlyDeepLinkFsAndUpdater) {
    // With the size fixed at three, the three lookups below prove that no other plugin has
    // settings.
    ASSERT_EQ(config.plugins.size(), 3u);
    EXPECT_EQ(
        dump_json(config.plugins.at("deep-link")),
        R"({"desktop":{"schemes":["thevexil"]},"mobile":[{"appLink":false,"host":"p2p","scheme":["thevexil"]}]})");
    EXPECT_EQ(dump_json(config.plugins.at("fs")), R"({"requireLiteralLeadingDot":false})");
    EXPECT_TRUE(config.plugins.at("fs").at("requireLiteralLeadingDot").is_boolean());
    // Braces holding name and value pairs build an object, while the braces around the single
    // address build a one-element array. The {{target}} and {{arch}} placeholders must still be
    // unexpanded in the configuration.
    const Json expected_updater = {
        {"endpoints", {"https://" + std::string(kWebHost) + "/updates/{{target}}-{{arch}}.json"}},
        {"pubkey", std::string(kUpdaterPublicKey)},
        {"windows", {{"installMode", "passive"}}}};
    EXPECT_EQ(config.plugins.at("updater"), expected_updater);
}

TEST_F(AppContextTest, IdentityPackageAndBuildValues) {
    EXPECT_EQ(config.identity.product_name, "The Vexil");
    EXPECT_EQ(config.identity.version, "1.0.7");
    EXPECT_EQ(config.identity.identifier, "app.thevexil");
    EXPECT_EQ(context.package_info.name, "The Vexil");
    // The version text "1.0.7" must arrive as the numbers 1, 0 and 7 with both text parts empty.
    EXPECT_EQ(context.package_info.version, (SemVer{1, 0, 7, "", ""}));
    EXPECT_EQ(context.package_info.authors, "Vexil");
    EXPECT_EQ(context.package_info.short_name, "vexil");
    // Counts bytes, not characters: the dash after "Vexil" alone takes three bytes in UTF-8.
    EXPECT_EQ(context.package_info.description.size(), 71u);
    EXPECT_TRUE(context.package_info.description.starts_with("Vexil — "));
    EXPECT_FALSE(config.app.enable_gtk_app_id || config.app.with_global_api ||
                 config.app.private_api);
    EXPECT_EQ(config.build.dev_url.scheme, "http");
    EXPECT_EQ(config.build.dev_url.host, "localhost");
    EXPECT_EQ(config.build.dev_url.port, 1420);
    EXPECT_EQ(config.build.dev_url.path, "/");
    EXPECT_FALSE(config.build.front_end_folder.empty());
    EXPECT_EQ(config.bundle.icons.size(), 5u);
}

TEST_F(AppContextTest, DefaultIconIsTheBuiltIn32By32Image) {
    EXPECT_EQ(context.default_window_icon.width, 32u);
    EXPECT_EQ(context.default_window_icon.height, 32u);
    // 32 rows of 32 pixels at four bytes each make 4096. Asserted because the alpha checks below
    // index into the data.
    ASSERT_EQ(context.default_window_icon.rgba.size(), 4096u);
    // Referenced, not copied.
    EXPECT_EQ(context.default_window_icon.rgba.data(), default_window_icon_rgba().data());
    // Corners are see-through, the middle is opaque.
    EXPECT_EQ(context.default_window_icon.rgba[3], 0);
    // Row 16, column 16 is pixel 16 * 32 + 16 = 528; its bytes start at 2112, and the fourth, at
    // 2115, is the alpha value.
    EXPECT_EQ(context.default_window_icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST_F(AppContextTest, TheAssetTableIsTheOneHandedIn) {
    // Compares addresses, not contents: the context must point at the same entries that were
    // handed in, so an equal copy would fail.
    EXPECT_EQ(context.assets.assets.entries.data(), embedded_asset_table().assets.entries.data());
    EXPECT_TRUE(context.assets.load_asset("/index.html"));
}

// Needs at least ten bytes and does not check this itself; the caller asserts the full key length
// first.
std::string key_id_hex(const Bytes& key_bytes) {
    // The key id is stored little-endian after the two algorithm bytes and shown as a number,
    // upper-case hex without leading zeros.
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Runs from the last id byte down to the first, which turns little-endian storage into the
    // usual most-significant-first digits. Bytes 9 to 2 give 16 digits.
    for (int i = 9; i >= 2; --i) {
        out += kHex[key_bytes[i] >> 4];
        out += kHex[key_bytes[i] & 15];
    }
    // Drops leading zeros, so "00A1..." starts at 'A'. For an id of all zeros the search returns
    // npos, and the minimum with size - 1 keeps one last "0" instead of letting substr throw.
    return out.substr(std::min(out.find_first_not_of('0'), out.size() - 1));
}

// The two lines of a minisign public key file. key_line is still base64 text, in the form that the
// program's -P option takes.
struct MinisignKey {
    std::string comment;
    std::string key_line;
};

// Undoes the outer base64 layer only, then splits the file into its first two lines. Returns
// nothing if the text is not base64 or has fewer than two lines; further lines are ignored.
std::optional<MinisignKey> decode_public_key(std::string_view text) {
    const auto file = base64_decode(text);
    if (!file) return std::nullopt;
    std::istringstream lines(std::string(file->begin(), file->end()));
    MinisignKey key;
    if (!std::getline(lines, key.comment) || !std::getline(lines, key.key_line))
        return std::nullopt;
    return key;
}

TEST_F(AppContextTest, UpdaterKeyIsABase64MinisignPublicKeyFile) {
    const std::string text = config.plugins.at("updater").at("pubkey");
    // A build may leave the key empty, and then there is nothing to decode.
    if (text.empty()) GTEST_SKIP() << "this build has no updater key";
    const auto key = decode_public_key(text);
    ASSERT_TRUE(key) << text;
    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(key->comment.starts_with(prefix)) << key->comment;
    // The key is 42 bytes: two for the algorithm, eight for the id and 32 for the Ed25519 key
    // itself. As 42 divides by three, base64 gives 42 / 3 * 4 = 56 characters without padding.
    EXPECT_EQ(key->key_line.size(), 56u);
    const auto key_bytes = base64_decode(key->key_line);
    ASSERT_TRUE(key_bytes);
    ASSERT_EQ(key_bytes->size(), 42u);
    EXPECT_EQ((*key_bytes)[0], 'E');
    EXPECT_EQ((*key_bytes)[1], 'd');
    // The comment repeats the key id as text, so comparing it with the id computed from the bytes
    // catches a comment and a key line that come from different keys.
    EXPECT_EQ(key->comment.substr(prefix.size()), key_id_hex(*key_bytes));
}

// Runs the whole path with the real tool: sign a package with the build tree's secret key, verify
// it with the public key from the context, then alter the package and expect verification to fail.
TEST_F(AppContextTest, APackageSignedWithTheBuildTreesKeyVerifiesAgainstTheContextKey) {
    // The signing half needs the secret key that matches the context's public key, and only a
    // build that uses its own key has that folder.
    if (std::string_view(VEXIL_UPDATER_KEY_DIR).empty())
        GTEST_SKIP() << "this build's updater key is not the build tree's own";
    const testing::TempDir dir;
    const std::string package = (dir / "release").string();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before minisign reads it.
    std::ofstream(package) << "a release";
    const auto minisign = find_program("minisign", search_path_from_environment());
    ASSERT_TRUE(minisign) << "minisign is not installed";
    // Signing writes the signature next to the package as a .minisig file, where the verify calls
    // below look for it by default.
    const auto signed_ = run_and_wait(
        *minisign, {"-S", "-s", std::string(VEXIL_UPDATER_KEY_DIR) + "/key.sec", "-m", package});
    // Two conditions: the program could be run at all, and it exited with status 0.
    ASSERT_TRUE(signed_ && *signed_ == 0);
    const auto key =
        decode_public_key(config.plugins.at("updater").at("pubkey").get<std::string>());
    ASSERT_TRUE(key);
    // Passes only the key line, as -P expects the bare key and not the two-line file.
    const auto verified = run_and_wait(*minisign, {"-V", "-q", "-m", package, "-P", key->key_line});
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(*verified, 0);
    // Appends to the package but leaves the signature file as it was, so the two no longer belong
    // together and minisign must exit with a non-zero status.
    std::ofstream(package, std::ios::app) << " changed";
    EXPECT_NE(run_and_wait(*minisign, {"-V", "-q", "-m", package, "-P", key->key_line}).value(), 0);
}

} // namespace
} // namespace vexil::config
