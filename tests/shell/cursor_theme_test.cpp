/*
 * Tests how a KDE user's cursor theme that lacks CSS cursor names is completed with links to its
 * X11 cursors. The first tests feed literal text and small temporary folders to the single steps:
 * reading an ini value, listing icon folders, pairing names and finding an inherited theme. The
 * Bridge tests then run bridge_cursor_theme on a temporary home. It reads the environment and
 * kcminputrc, so both must be in place before the call; its results are the private folder under
 * the cache and XCURSOR_PATH in the same environment object.
 */
#include "shell/cursor_theme.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <ostream>

namespace vexil::shell {
namespace {

namespace fs = std::filesystem;
using vexil::testing::TempDir;

struct IniCase {
    const char* label;
    const char* text;
    std::optional<std::string> expected;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// IniCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const IniCase& c, std::ostream* os) {
    *os << c.label;
}

class IniValue : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniValue, ReadsTheMouseThemeByTheRules) {
    EXPECT_EQ(read_ini_value(GetParam().text, "Mouse", "cursorTheme"), GetParam().expected);
}

// Each label becomes part of a test name, so it must be unique and use only letters, digits and
// underscores. In first_equals_splits the line cursorTheme=a=b gives a=b, as later equals signs
// belong to the value. In empty_then_later_value an empty value does not end the search, so Late
// is found. The doubled_brackets_open row also covers text without a final line end.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniValue,
    ::testing::Values(
        IniCase{"plain", "[Mouse]\ncursorTheme=Breeze\n", "Breeze"},
        IniCase{"spaces_around", "[Mouse]\n   cursorTheme  =  Breeze Snow  \r\n", "Breeze Snow"},
        IniCase{"unicode_space_trimmed", "[Mouse]\ncursorTheme=\u00a0Breeze\u3000\n", "Breeze"},
        IniCase{"other_section_ignored", "[Keyboard]\ncursorTheme=Wrong\n", std::nullopt},
        IniCase{"before_any_header_ignored", "cursorTheme=Wrong\n[Mouse]\n", std::nullopt},
        IniCase{"doubled_brackets_open", "[[Mouse]]\ncursorTheme=Breeze", "Breeze"},
        IniCase{"space_inside_bracket_does_not", "[ Mouse]\ncursorTheme=Breeze\n", std::nullopt},
        IniCase{"empty_then_later_value", "[Mouse]\ncursorTheme=\ncursorTheme=Late\n", "Late"},
        IniCase{"comment_is_no_key", "[Mouse]\n#cursorTheme=Commented\n;cursorTheme=Other\n",
                std::nullopt},
        IniCase{"first_equals_splits", "[Mouse]\ncursorTheme=a=b\n", "a=b"},
        IniCase{"section_left_again", "[Mouse]\n[Other]\ncursorTheme=Wrong\n", std::nullopt},
        IniCase{"later_section_of_same_name", "[Mouse]\nx=1\n[Other]\n[Mouse]\ncursorTheme=Again\n",
                "Again"},
        IniCase{"empty_header_name", "[]\ncursorTheme=Wrong\n", std::nullopt},
        IniCase{"key_case_matters", "[Mouse]\ncursortheme=Wrong\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(IconFolders, SkipsEmptyEntriesAndRepeatsByComponent) {
    // The list holds an empty entry between two colons, /opt/share again with a trailing slash,
    // and /srv/share spelled with one and with two slashes. Repeats must be dropped and the first
    // spelling kept.
    const auto folders =
        icon_folders("/h", "/h/.local/share", "/opt/share::/opt/share/:/srv//share:/srv/share");
    // The paths are compared as strings because fs::path equality goes by component: it would
    // treat /srv//share/icons and /srv/share/icons as equal and hide which spelling was kept.
    std::vector<std::string> got;
    for (const auto& f : folders)
        got.push_back(f.string());
    EXPECT_EQ(got, (std::vector<std::string>{"/h/.local/share/icons", "/h/.icons",
                                             "/opt/share/icons", "/srv//share/icons",
                                             "/usr/share/icons", "/usr/share/pixmaps"}));
}

TEST(IconFolders, DefaultsListTheSystemFoldersOnce) {
    const auto folders = icon_folders("/h", "/h/.local/share", "/usr/local/share:/usr/share");
    ASSERT_EQ(folders.size(), 5u);
    EXPECT_EQ(folders[2], fs::path("/usr/local/share/icons"));
    EXPECT_EQ(folders[3], fs::path("/usr/share/icons"));
    EXPECT_EQ(folders[4], fs::path("/usr/share/pixmaps"));
}

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "cursor";
}

TEST(FindCursorAlias, PicksTheFirstPresentX11NameForEachMissingCssName) {
    TempDir dir;
    for (const char* name : {"left_ptr", "hand2", "half-busy", "watch", "text", "xterm"})
        touch(dir / name);
    const auto pairs = find_cursor_alias(css_cursor_aliases(), dir.path());
    using P = std::pair<std::string, std::string>;
    // Each pair is a missing CSS name and the X11 cursor that stands in for it; text has its own
    // file and so gets no pair. For progress the candidates are left_ptr_watch, half-busy and
    // watch: the first is absent, so half-busy wins although watch exists too.
    const std::vector<P> want = {{"default", "left_ptr"},    {"pointer", "hand2"},
                                 {"vertical-text", "xterm"}, {"wait", "watch"},
                                 {"progress", "half-busy"},  {"context-menu", "left_ptr"},
                                 {"alias", "left_ptr"},      {"copy", "left_ptr"},
                                 {"zoom-in", "left_ptr"},    {"zoom-out", "left_ptr"}};
    EXPECT_EQ(pairs, want);
}

TEST(CssCursorAliases, HasThirtyFourRowsInTableOrder) {
    const auto& table = css_cursor_aliases();
    ASSERT_EQ(table.size(), 34u);
    EXPECT_EQ(table.front().css, "default");
    EXPECT_EQ(table[14].css, "progress");
    EXPECT_EQ(table[14].x11,
              (std::vector<std::string_view>{"left_ptr_watch", "half-busy", "watch"}));
    EXPECT_EQ(table.back().css, "se-resize");
}

TEST(ThemeInherits, TakesTheFirstSystemDefaultThatNamesOne) {
    TempDir dir;
    fs::create_directories(dir / "a/default");
    // This index names no parent theme, so the search has to move on from folder a to folder b.
    std::ofstream(dir / "a/default/index.theme") << "[Icon Theme]\nName=Default\n";
    fs::create_directories(dir / "b/default");
    std::ofstream(dir / "b/default/index.theme") << "[Icon Theme]\nInherits=Adwaita,hicolor\n";
    EXPECT_EQ(theme_inherits({dir / "none", dir / "a", dir / "b"}), "Adwaita,hicolor");
    EXPECT_EQ(theme_inherits({dir / "none", dir / "a"}), std::nullopt);
}

// A KDE session in a temporary home whose user theme lives in the data home's icons.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        // XDG_DATA_HOME and XDG_CACHE_HOME stay unset, so the data and cache folders fall back to
        // .local/share and .cache under HOME, where cursors() and private_dir() look.
        env_ = MapEnvironment(EnvVars{{"HOME", home_.str()},
                                      {"XDG_CURRENT_DESKTOP", "KDE"},
                                      {"XDG_DATA_DIRS", (home_ / "sys").string()}});
        set_theme("VexilTestTheme");
        for (const char* name : {"left_ptr", "hand2"})
            touch(cursors() / name);
    }
    void set_theme(const std::string& theme) {
        fs::create_directories(home_ / ".config");
        std::ofstream(home_ / ".config/kcminputrc") << "[Mouse]\ncursorTheme=" << theme << "\n";
    }
    fs::path cursors() const { return home_ / ".local/share/icons/VexilTestTheme/cursors"; }
    fs::path private_dir() const { return home_ / ".cache/the-vexil-cursors"; }

    TempDir home_;
    MapEnvironment env_;
};

TEST_F(Bridge, LinksMissingCssNamesAndPutsThePrivateFolderFirst) {
    bridge_cursor_theme(env_);
    const fs::path links = private_dir() / "default/cursors";
    EXPECT_EQ(fs::read_symlink(links / "default"), cursors() / "left_ptr");
    EXPECT_EQ(fs::read_symlink(links / "pointer"), cursors() / "hand2");
    EXPECT_FALSE(fs::exists(links / "text"));
    const std::string path = env_.get("XCURSOR_PATH").value_or("");
    EXPECT_EQ(path.substr(0, path.find(':')), private_dir().string());
    const std::string folders = (home_ / ".local/share/icons").string() + ":" +
                                (home_ / ".icons").string() + ":" + (home_ / "sys/icons").string() +
                                ":/usr/share/icons:/usr/share/pixmaps";
    EXPECT_NE(path.find(":" + folders), std::string::npos);
    EXPECT_FALSE(env_.get("XCURSOR_THEME"));
}

TEST_F(Bridge, IndexInheritsTheUserThemeThenTheSystemDefault) {
    fs::create_directories(home_ / ".icons/default");
    std::ofstream(home_ / ".icons/default/index.theme") << "[Icon Theme]\nInherits=SystemA\n";
    bridge_cursor_theme(env_);
    EXPECT_EQ(vexil::testing::read_file(private_dir() / "default/index.theme"),
              "[Icon Theme]\nName=The Vexil: VexilTestTheme with CSS "
              "names\nInherits=VexilTestTheme,SystemA\n");
}

TEST_F(Bridge, RebuildsFromScratchOnEveryStart) {
    bridge_cursor_theme(env_);
    fs::remove(cursors() / "hand2");
    touch(cursors() / "pointer");
    env_.set("XCURSOR_PATH", "");
    // The first run left XCURSOR_PATH in env_, and a variable that is present stops the bridge, so
    // the second start gets a new environment without it.
    MapEnvironment again(EnvVars{{"HOME", home_.str()},
                                 {"XDG_CURRENT_DESKTOP", "KDE"},
                                 {"XDG_DATA_DIRS", (home_ / "sys").string()}});
    bridge_cursor_theme(again);
    EXPECT_TRUE(fs::is_symlink(private_dir() / "default/cursors/default"));
    EXPECT_FALSE(fs::exists(private_dir() / "default/cursors/pointer"));
    // The check above follows links and is also false for a dangling one, so this one is what
    // rules out a leftover link to the removed hand2.
    EXPECT_FALSE(fs::is_symlink(private_dir() / "default/cursors/pointer"));
}

TEST_F(Bridge, ThemeWithEveryCssNameChangesNothing) {
    for (const auto& row : css_cursor_aliases())
        touch(cursors() / row.css);
    bridge_cursor_theme(env_);
    EXPECT_FALSE(fs::exists(private_dir()));
    EXPECT_FALSE(env_.get("XCURSOR_PATH"));
}

struct StopCase {
    const char* label;
    const char* variable;
    std::optional<std::string> value; // none: the variable is removed
    std::optional<std::string> theme; // written to kcminputrc when set
    bool runs;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.label;
}

// Bridge already derives from ::testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BridgeConditions : public Bridge, public ::testing::WithParamInterface<StopCase> {};

TEST_P(BridgeConditions, RunsOnlyWhenEveryConditionHolds) {
    const StopCase& c = GetParam();
    auto vars = env_.vars();
    if (c.value)
        vars.insert_or_assign(c.variable, *c.value);
    else
        vars.erase(c.variable);
    MapEnvironment env(vars);
    if (c.theme) {
        set_theme(*c.theme);
        fs::create_directories(home_ / ".local/share/icons" / *c.theme);
        // A theme name without a slash gets the cursors that SetUp made through a folder link, so
        // Default has left_ptr and hand2 to work with.
        if (c.theme->find('/') == std::string::npos)
            fs::create_directory_symlink(cursors(),
                                         home_ / ".local/share/icons" / *c.theme / "cursors");
    }
    bridge_cursor_theme(env);
    EXPECT_EQ(fs::exists(private_dir() / "default/cursors/default"), c.runs);
    // In the cursor_path_present row the variable is there because the test set it to /x, though
    // the bridge did not run.
    EXPECT_EQ(env.get("XCURSOR_PATH").has_value(),
              c.runs || (c.value && std::string(c.variable) == "XCURSOR_PATH"));
}

// KDE is looked for among the colon-separated desktop names without regard to case, so GNOME:KDE
// and kde both run. The theme name does keep its case: default stops the bridge and Default does
// not. An XCURSOR_THEME that is set stops it even when empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeConditions,
    ::testing::Values(
        StopCase{"kde", "XDG_CURRENT_DESKTOP", "KDE", std::nullopt, true},
        StopCase{"kde_after_another", "XDG_CURRENT_DESKTOP", "GNOME:KDE", std::nullopt, true},
        StopCase{"kde_lower_case", "XDG_CURRENT_DESKTOP", "kde", std::nullopt, true},
        StopCase{"gnome", "XDG_CURRENT_DESKTOP", "GNOME", std::nullopt, false},
        StopCase{"no_desktop", "XDG_CURRENT_DESKTOP", std::nullopt, std::nullopt, false},
        StopCase{"no_home", "HOME", std::nullopt, std::nullopt, false},
        StopCase{"empty_cursor_theme_variable", "XCURSOR_THEME", "", std::nullopt, false},
        StopCase{"cursor_path_present", "XCURSOR_PATH", "/x", std::nullopt, false},
        StopCase{"theme_default", "XDG_CURRENT_DESKTOP", "KDE", "default", false},
        StopCase{"theme_Default_goes_on", "XDG_CURRENT_DESKTOP", "KDE", "Default", true},
        StopCase{"theme_with_slash", "XDG_CURRENT_DESKTOP", "KDE", "a/b", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Bridge, FolderWithAColonLeavesThePrivateThemeButNoVariable) {
    // A colon separates entries in XCURSOR_PATH, so ca:che would be read as two folders. The links
    // are still written, but the variable has to stay unset.
    env_ = MapEnvironment(EnvVars{{"HOME", home_.str()},
                                  {"XDG_CURRENT_DESKTOP", "KDE"},
                                  {"XDG_CACHE_HOME", (home_ / "ca:che").string()}});
    bridge_cursor_theme(env_);
    EXPECT_TRUE(fs::is_symlink(home_ / "ca:che/the-vexil-cursors/default/cursors/default"));
    EXPECT_FALSE(env_.get("XCURSOR_PATH"));
}

TEST_F(Bridge, MissingSettingsFileWritesNothing) {
    fs::remove(home_ / ".config/kcminputrc");
    bridge_cursor_theme(env_);
    EXPECT_FALSE(fs::exists(private_dir()));
}

} // namespace
} // namespace vexil::shell
