/*
 * Runs glob_match over a table of globs and texts, then over a long text that punishes
 * backtracking. The table pins down the dialect: a glob must cover the whole text, "*" and "?"
 * stop at a slash, "**" crosses slashes, and brackets are plain characters.
 */
#include "files/glob_match.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace vexil::files {
namespace {

struct GlobCase {
    const char* name;
    std::string glob;
    std::string text;
    bool matches;
};

// The quotes keep an empty glob or text visible in a failure message.
void PrintTo(const GlobCase& c, std::ostream* os) {
    *os << "'" << c.glob << "' vs '" << c.text << "'";
}

class GlobMatchTest : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatchTest, MatchesWholeText) {
    const GlobCase& c = GetParam();
    EXPECT_EQ(glob_match(c.glob, c.text), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobMatchTest,
    ::testing::Values(GlobCase{"StarMatchesName", "*.md", "a.md", true},
                      GlobCase{"StarStopsAtSlash", "*.md", "notes/a.md", false},
                      GlobCase{"StarMatchesEmpty", "*.md", ".md", true},
                      GlobCase{"FolderStar", "docs/*.md", "docs/a.md", true},
                      GlobCase{"FolderStarNotDeeper", "docs/*.md", "docs/sub/a.md", false},
                      GlobCase{"DoubleStarSlashMatchesNothing", "**/a.md", "a.md", true},
                      GlobCase{"DoubleStarSlashDeep", "**/a.md", "x/y/a.md", true},
                      GlobCase{"DoubleStarSlashNeedsSlash", "**/a.md", "xa.md", false},
                      GlobCase{"DoubleStarAround", "**/test/**", "src/test/a.c", true},
                      GlobCase{"DoubleStarAroundAtTop", "**/test/**", "test/a.c", true},
                      GlobCase{"DoubleStarAroundOtherName", "**/test/**", "src/tests/a.c", false},
                      GlobCase{"InnerDoubleStarMatchesNothing", "a/**/b", "a/b", true},
                      GlobCase{"InnerDoubleStarDeep", "a/**/b", "a/x/y/b", true},
                      GlobCase{"InnerDoubleStarNeedsSlash", "a/**/b", "a/xb", false},
                      GlobCase{"DoubleStarAlone", "**", "a/b/c", true},
                      GlobCase{"DoubleStarInName", "a**b", "a/x/b", true},
                      GlobCase{"QuestionOneByte", "?.md", "a.md", true},
                      GlobCase{"QuestionNotMultibyte", "?.md", "\xC3\xA9.md", false},
                      GlobCase{"TwoQuestionsForTwoBytes", "??.md", "\xC3\xA9.md", true},
                      GlobCase{"QuestionNotSlash", "a?b", "a/b", false},
                      GlobCase{"CaseSensitive", "*.MD", "a.md", false},
                      GlobCase{"NoClasses", "[ab].md", "a.md", false},
                      GlobCase{"BracketsLiteral", "[ab].md", "[ab].md", true},
                      GlobCase{"EmptyGlobEmptyText", "", "", true},
                      GlobCase{"EmptyGlobOtherText", "", "a", false},
                      GlobCase{"TrailingTextRefused", "a", "ab", false},
                      GlobCase{"Backtracking", "*a*b", "xaxxab", true},
                      GlobCase{"BacktrackingFails", "*a*b", "xaxxa", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlobMatchSpeedTest, ManyStarsOnLongTextStayLinear) {
    // A backtracking matcher takes exponential time here; this one answers at once. The check
    // is the answer; a run that never ends would hit the test's time limit.
    const std::string text(20000, 'a');
    // The text has no "b", so the answer is false only once each way of sharing out the text among
    // the stars is ruled out. That is the costliest case for a matcher that retries them one by
    // one.
    EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*a*a*b", text));
    // The same for "**", which may also cross slashes and so could be handled on a path of its
    // own.
    EXPECT_FALSE(glob_match("**a**a**a**a**a**a**a**b", text));
}

} // namespace
} // namespace vexil::files
