/*
 * Checks the path handling that decides what the file commands may touch. The first tests cover
 * the text-only steps: lexical clean-up, removal of verbatim prefixes and comparison by component.
 * The ScopeCheck tests build a real folder tree with links and ask ensure_path_allowed about paths
 * in it, and the last test looks at the normal form itself, where links in the existing part of a
 * path are resolved and the missing rest is kept.
 */
#include "files/path_scope.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <unistd.h>

#include "support/deep_link.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"
#include "text_case.hpp"

namespace vexil::files {
namespace {

namespace fs = std::filesystem;
using vexil::testing::TempDir;

class LexicalForm : public ::testing::TestWithParam<TextCase> {};

TEST_P(LexicalForm, CleansUpWithoutTheFileSystem) {
    EXPECT_EQ(normalize_lexically(GetParam().input), GetParam().expected);
}

// A ".." removes the name before it, is dropped right after the root, and is kept when nothing is
// left to remove: in "a/../../b" the first cancels "a" and the second stays, giving "../b". When
// everything cancels the result is ".", never an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, LexicalForm,
    ::testing::Values(TextCase{"parent_removes_name", "/tmp/x/../y", "/tmp/y"},
                      TextCase{"dots_dropped", "/a/./b/.", "/a/b"},
                      TextCase{"parent_after_root_dropped", "/../a", "/a"},
                      TextCase{"root_alone", "/", "/"},
                      TextCase{"leading_parents_kept", "../../a", "../../a"},
                      TextCase{"parent_after_kept_parent", "a/../../b", "../b"},
                      TextCase{"everything_removed", "a/..", "."},
                      TextCase{"repeated_and_trailing_slashes", "//a///b//", "/a/b"},
                      TextCase{"nonexistent_is_fine", "/no/such/../thing", "/no/thing"}),
    case_label);

class DisplayForm : public ::testing::TestWithParam<TextCase> {};

TEST_P(DisplayForm, StripsOnlyVerbatimPrefixes) {
    EXPECT_EQ(strip_verbatim_prefix(GetParam().input), GetParam().expected);
}

// Backslashes are doubled by the C++ literals, so the first input reads \\?\UNC\srv\share and
// becomes \\srv\share. In the third, no colon follows the letter, so it is not taken for a drive
// and the prefix stays.
INSTANTIATE_TEST_SUITE_P(Cases, DisplayForm,
                         ::testing::Values(TextCase{"unc", "\\\\?\\UNC\\srv\\share",
                                                    "\\\\srv\\share"},
                                           TextCase{"drive", "\\\\?\\C:\\x", "C:\\x"},
                                           TextCase{"too_short", "\\\\?\\C", "\\\\?\\C"},
                                           TextCase{"unix_path", "/home/u", "/home/u"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ComponentOrder, IgnoresRepeatedAndTrailingSeparators) {
    ComponentLess less;
    EXPECT_FALSE(less("/a/b/", "/a/b"));
    EXPECT_FALSE(less("/a/b", "/a//b/"));
    EXPECT_TRUE(component_prefix("/a/b", "/a/b/c"));
    // A path counts as a prefix of itself, and the trailing slash does not make it longer.
    EXPECT_TRUE(component_prefix("/a/b/", "/a/b"));
    // Compared as plain text "/a/b" would be a prefix of "/a/bc"; by component "b" and "bc"
    // differ.
    EXPECT_FALSE(component_prefix("/a/b", "/a/bc"));
    // Whole components are compared, so "/a/b/c" sorts before "/a/b-c" ('/' would not).
    EXPECT_TRUE(less("/a/b/c", "/a/b-c"));
}

// A scope with one allowed folder "docs" and one allowed file "x.txt" inside a temporary
// folder, with a folder "outside" that the scope does not cover.
class ScopeCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder may itself lie behind a link. Starting from its canonical form
        // keeps the test's paths in line with the resolved ones.
        root_ = fs::canonical(tmp_.path()).string();
        fs::create_directories(root_ + "/docs/sub");
        fs::create_directories(root_ + "/outside");
        std::ofstream(root_ + "/x.txt") << "x";
        std::ofstream(root_ + "/outside/secret") << "s";
        // The way out that a check on the text alone would miss: the link lies in the allowed
        // folder while its target does not.
        fs::create_directory_symlink(root_ + "/outside", root_ + "/docs/link-out");
        fs::create_directory_symlink(root_ + "/docs/sub", root_ + "/docs/link-in");
        scope_allow_dir(scope_, root_ + "/docs");
        scope_allow_file(scope_, root_ + "/x.txt");
    }

    // Folds the verdict and the error into one string, so a single comparison checks both the
    // decision and its wording.
    std::string check(const std::string& path) {
        auto r = ensure_path_allowed(scope_, path);
        return r ? "allowed" : r.error();
    }

    TempDir tmp_;
    std::string root_;
    PathScope scope_;
};

struct ScopeCase {
    const char* label;
    // An empty string stands for the root itself, the parent of both allowed entries.
    const char* relative; // appended to the temporary root
    bool allowed;
};

void PrintTo(const ScopeCase& c, std::ostream* os) {
    *os << c.label << ": " << c.relative;
}

class ScopeCases : public ScopeCheck, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(ScopeCases, AllowsOnlyWhatTheScopeCovers) {
    const std::string path = root_ + GetParam().relative;
    // The refusal is expected to name the path before any clean-up or link resolution.
    EXPECT_EQ(check(path), GetParam().allowed ? "allowed" : outside_scope_text(path));
}

// In "/docs/missing/../link-out/x" the missing folder cancels out, and link-out must then still be
// resolved, which leads to outside/x and a refusal. "/docs2" shares letters with "/docs" but not a
// component. Allowing a folder and a file opens neither their parent nor a longer name such as
// "/x.txt.bak".
INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeCases,
    ::testing::Values(
        ScopeCase{"folder_itself", "/docs", true},
        ScopeCase{"folder_with_trailing_slash", "/docs/", true},
        ScopeCase{"new_file_below", "/docs/a/b.txt", true},
        ScopeCase{"sibling_with_common_prefix", "/docs2", false},
        ScopeCase{"parent_escape", "/docs/../outside/secret", false},
        ScopeCase{"parent_escape_to_new_name", "/docs/../new", false},
        ScopeCase{"link_to_outside", "/docs/link-out/secret", false},
        ScopeCase{"link_to_inside", "/docs/link-in/new.txt", true},
        // The fault this guards against: the lexical form of a missing tail hid the link.
        ScopeCase{"link_to_outside_with_missing_tail", "/docs/link-out/new/x", false},
        ScopeCase{"link_reached_through_missing_folder", "/docs/missing/../link-out/x", false},
        ScopeCase{"missing_folder_then_parent", "/docs/missing/../sub/x", true},
        ScopeCase{"allowed_file", "/x.txt", true},
        ScopeCase{"allowed_file_trailing_slash", "/x.txt/", true},
        ScopeCase{"allowed_file_longer_name", "/x.txt.bak", false},
        ScopeCase{"parent_of_allowed_file", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ScopeCheck, RefusalNamesThePathAsPassed) {
    const std::string path = root_ + "/docs/../outside/secret";
    // The message is spelled out here, while the table builds it with outside_scope_text, so a
    // change of wording shows up in this test.
    EXPECT_EQ(check(path), "путь вне разрешённой области: " + path);
}

TEST_F(ScopeCheck, RelativePathsCountFromTheCurrentFolder) {
    ASSERT_EQ(chdir((root_ + "/docs").c_str()), 0);
    EXPECT_EQ(check("sub/new.txt"), "allowed");
    // The message keeps the relative path and does not show the absolute one it was resolved to.
    EXPECT_EQ(check("../outside/secret"), outside_scope_text("../outside/secret"));
    // The current folder is shared by the process, so it must not stay inside this test's
    // temporary folder.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(ScopeCheck, RefusesWhatItCannotResolveInsteadOfGuessing) {
    // The kernel follows the chain to the outside folder; the resolution gives up on its length.
    const vexil::testing::DeepLink deep(root_ + "/docs", root_ + "/outside");
    const std::string path = deep.through() + "/secret";
    // Proves that the file can really be reached through the chain, so the refusal below is not
    // just due to a missing file.
    ASSERT_EQ(vexil::testing::read_file(path), "s");
    EXPECT_EQ(check(path), outside_scope_text(path));
    // A name that does not exist yet must be refused as well; otherwise a new file could be
    // created in the outside folder through the chain.
    EXPECT_EQ(check(deep.through() + "/new.txt"), outside_scope_text(deep.through() + "/new.txt"));
}

TEST_F(ScopeCheck, RefusesNulInsteadOfCuttingThePath) {
    // Cut at the NUL the path would name the allowed folder itself.
    const std::string path = root_ + "/docs" + std::string(1, '\0') + "/../../outside";
    // The error repeats the path in full, with the NUL and what follows it.
    EXPECT_EQ(check(path), "путь содержит нулевой байт: " + path);
}

TEST(NormalForm, ResolvesTheExistingPartAndKeepsTheRest) {
    TempDir tmp;
    const std::string root = fs::canonical(tmp.path()).string();
    fs::create_directories(root + "/real");
    fs::create_directory_symlink(root + "/real", root + "/link");
    EXPECT_EQ(*normalize_scope_path(root + "/link"), root + "/real");
    // The link is replaced by its target, and the missing "new/x" is added with its "." removed.
    EXPECT_EQ(*normalize_scope_path(root + "/link/new/./x"), root + "/real/new/x");
    EXPECT_EQ(*normalize_scope_path(root + "/link/../real/y"), root + "/real/y");
    EXPECT_EQ(*normalize_scope_path(root + "/new/.."), root);
    // After the missing "new" has cancelled out, the path is back in an existing folder, so the
    // link that follows has to be resolved and not copied as text.
    EXPECT_EQ(*normalize_scope_path(root + "/new/../link/z"), root + "/real/z");
}

} // namespace
} // namespace vexil::files
