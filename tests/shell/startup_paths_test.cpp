/*
 * Checks how command-line arguments become file paths, and which of those paths are kept because
 * something is there. The first part is a table of texts resolved against the fixed directory
 * "/home/u"; the second uses real entries in a temporary directory. Results are compared as
 * ordered lists, so order and dropped duplicates count too.
 */
#include "shell/startup_paths.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <ostream>

namespace vexil::shell {
namespace {

struct PathCase {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> expected;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.label;
}

class ResolveStartupPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(ResolveStartupPaths, TurnsArgumentsIntoPaths) {
    EXPECT_EQ(resolve_startup_paths(GetParam().args, "/home/u"), GetParam().expected);
}

// Duplicates are found after resolving: "a.pdf" becomes "/home/u/a.pdf" and merges with the second
// argument. In file URLs "%20" becomes a space and "%c3%a9" becomes one letter, broken escapes
// such as "%zz" and "%4" stay as written, and "%ff" drops the argument because it is not UTF-8. A
// single letter before a colon counts as a drive, not a scheme, so "C:\x" is joined to the
// directory like any relative name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveStartupPaths,
    ::testing::Values(
        PathCase{"relative_normalised", {"docs/../a/./b.pdf"}, {"/home/u/a/b.pdf"}},
        PathCase{"root_parent", {"/.."}, {"/"}},
        PathCase{"absolute_unchanged_but_normalised", {"/x//y/./z"}, {"/x/y/z"}},
        PathCase{"same_file_twice", {"a.pdf", "/home/u/a.pdf"}, {"/home/u/a.pdf"}},
        PathCase{"options_and_empty_skipped", {"", "-v", "--flag=x"}, {}},
        PathCase{"file_url_localhost", {"file://localhost/home/u/a%20b.pdf"}, {"/home/u/a b.pdf"}},
        PathCase{"file_url_drive", {"file:///C:/x.pdf"}, {"C:/x.pdf"}},
        PathCase{"file_url_localhost_alone", {"file://localhost"}, {}},
        PathCase{"file_url_query_and_fragment", {"file:///a.pdf?page=2#x"}, {"/a.pdf"}},
        PathCase{"file_url_upper_case", {"FILE:///A.PDF"}, {"/A.PDF"}},
        PathCase{"file_url_mixed_case_is_a_url", {"File:///a.pdf"}, {}},
        PathCase{"file_url_not_normalised", {"file:///a/../b"}, {"/a/../b"}},
        PathCase{"file_url_bad_percent_kept", {"file:///a%zz%4"}, {"/a%zz%4"}},
        PathCase{"file_url_lower_hex", {"file:///%c3%a9"}, {"/\u00e9"}},
        PathCase{"file_url_invalid_utf8_skipped", {"file:///%ff"}, {}},
        PathCase{"other_urls_skipped", {"https://x.org/a", "thevexil:lesson", "mailto:x"}, {}},
        PathCase{"launch_token_skipped", {"thevexil-launch:0123456789abcdef0123456789abcdef"}, {}},
        PathCase{"drive_path_is_a_path", {"C:\\x"}, {"/home/u/C:\\x"}},
        PathCase{"colon_after_slash_is_a_path", {"/a:b"}, {"/a:b"}},
        PathCase{"digit_first_is_a_path", {"1ab:c"}, {"/home/u/1ab:c"}},
        PathCase{"first_seen_order", {"b", "a", "b"}, {"/home/u/b", "/home/u/a"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ExistingStartupPaths, KeepsOnlyPathsWhoseStatusCanBeRead) {
    vexil::testing::TempDir dir;
    std::ofstream(dir / "a.pdf") << "x";
    std::filesystem::create_directory(dir / "folder");
    // Relative names resolve against the temporary directory. The folder stays in the list, since
    // being a regular file is not required.
    EXPECT_EQ(existing_startup_paths({"a.pdf", "missing.pdf", "folder"}, dir.str()),
              (std::vector<std::string>{(dir / "a.pdf").string(), (dir / "folder").string()}));
}

} // namespace
} // namespace vexil::shell
