/*
 * Checks how the base folders for data, configuration and cache are derived from the environment,
 * and what is built on them: the path of the reset marker, the list of an app's existing folders,
 * and the creation of folder trees. The variables come from a MapEnvironment filled by each test,
 * so the variables of the real process play no part in the expected paths. Tests that touch the
 * disk work inside a TempDir of their own. The order data, configuration, cache matters
 * throughout, since it decides where the marker goes and how the folders are listed.
 */
#include "shell/app_dirs.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <ostream>

namespace vexil::shell {
namespace {

using vexil::testing::TempDir;

struct BaseCase {
    const char* label;
    EnvVars vars;
    // In the order data, configuration, cache; a base that cannot be derived is left out, so the
    // list may be shorter or empty.
    std::vector<std::string> expected;
};

// GoogleTest finds this by its name and prints the label for a failing case instead of the
// struct's raw bytes.
void PrintTo(const BaseCase& c, std::ostream* os) {
    *os << c.label;
}

class XdgBaseDirs : public ::testing::TestWithParam<BaseCase> {};

TEST_P(XdgBaseDirs, GivesTheKnownBasesInOrder) {
    MapEnvironment env(GetParam().vars);
    std::vector<std::string> got;
    for (const auto& p : xdg_base_dirs(env))
        got.push_back(p.string());
    EXPECT_EQ(got, GetParam().expected);
}

// A variable counts only when it holds an absolute path. With HOME=/h and XDG_CONFIG_HOME=conf,
// the relative value is passed over and /h/.config is used. Without a usable HOME there are no
// defaults, so only the bases set by their own variables remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, XdgBaseDirs,
    ::testing::Values(
        BaseCase{"home_only", {{"HOME", "/h"}}, {"/h/.local/share", "/h/.config", "/h/.cache"}},
        BaseCase{"xdg_overrides",
                 {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}},
                 {"/d", "/h/.config", "/c"}},
        BaseCase{"empty_xdg_counts_as_unset",
                 {{"HOME", "/h"}, {"XDG_DATA_HOME", ""}},
                 {"/h/.local/share", "/h/.config", "/h/.cache"}},
        BaseCase{"relative_xdg_counts_as_unset",
                 {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "conf"}},
                 {"/h/.local/share", "/h/.config", "/h/.cache"}},
        BaseCase{"no_home_only_cache", {{"XDG_CACHE_HOME", "/c"}}, {"/c"}},
        BaseCase{"empty_home_is_no_home", {{"HOME", ""}, {"XDG_CONFIG_HOME", "/c"}}, {"/c"}},
        BaseCase{"relative_home_is_no_home", {{"HOME", "home"}}, {}}, BaseCase{"nothing", {}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// The marker lies beside the app's folder in that base, not inside it.
TEST(ResetMarkerPath, LiesInTheFirstKnownBase) {
    EXPECT_EQ(reset_marker_path("app.thevexil", MapEnvironment(EnvVars{{"HOME", "/h"}}))->string(),
              "/h/.local/share/app.thevexil.reset-data");
    // Without HOME and with only the cache home set, the marker goes into the cache home.
    EXPECT_EQ(reset_marker_path("app.thevexil", MapEnvironment(EnvVars{{"XDG_CACHE_HOME", "/c"}}))
                  ->string(),
              "/c/app.thevexil.reset-data");
    // The only variable is relative, so no base is known and there is no path to give.
    EXPECT_FALSE(
        reset_marker_path("app.thevexil", MapEnvironment(EnvVars{{"XDG_DATA_HOME", "rel"}})));
}

TEST(ExistingAppDirs, ListsOnlyFoldersThatExist) {
    TempDir home;
    std::filesystem::create_directories(home / ".config/app.x");
    std::filesystem::create_directories(home / ".local/share");
    // The name matches in the data base, but it is a regular file and must not be listed.
    std::ofstream(home / ".local/share/app.x") << "a file, not a folder";
    std::filesystem::create_directories(home / "real-cache");
    std::filesystem::create_directories(home / ".cache");
    std::filesystem::create_directory_symlink(home / "real-cache", home / ".cache/app.x");

    const auto dirs = existing_app_dirs("app.x", MapEnvironment(EnvVars{{"HOME", home.str()}}));
    // A link to a folder counts as a folder and is listed under its own path, not under that of
    // its target.
    EXPECT_EQ(dirs, (std::vector<fs::path>{home / ".config/app.x", home / ".cache/app.x"}));
}

TEST(CreateDirTree, CreatesMissingParentsAndAcceptsAnExistingFolder) {
    TempDir dir;
    const fs::path deep = dir / "a/b/c";
    ASSERT_TRUE(create_dir_tree(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(create_dir_tree(deep));
    // The trailing slash gives the path an empty last component, which must not count as a
    // failure.
    EXPECT_TRUE(create_dir_tree(dir.path() / "a/b/"));
}

TEST(CreateDirTree, ReportsAFileInTheWayAsTheSystemError) {
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    auto r = create_dir_tree(dir / "file");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "File exists (os error 17)");
    // Here the file is a parent of the wanted folder rather than the folder itself, so the error
    // is number 20 and not 17.
    auto below = create_dir_tree(dir / "file/sub/deeper");
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error(), "Not a directory (os error 20)");
}

} // namespace
} // namespace vexil::shell
