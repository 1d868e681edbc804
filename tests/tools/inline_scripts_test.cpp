/*
 * Runs inline_scripts over small pieces of HTML, one per case, and compares the texts found, in
 * order, with those expected. The exact text matters because the table builder hashes it byte for
 * byte, so a trimmed space or line break would give another hash.
 */
#include "tools/inline_scripts.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace vexil::tools {
namespace {

struct ScanCase {
    std::string name;
    std::string html;
    // An empty list means no inline script at all; a list with one empty string means a script
    // element without text.
    std::vector<std::string> scripts;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class InlineScriptsTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(InlineScriptsTest, FindsTheExactTextOfEachInlineScript) {
    // The results are copied into strings, so a mismatch in content, number or order fails the
    // comparison.
    const auto found = inline_scripts(GetParam().html);
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), GetParam().scripts);
}

// The cases mark where an inline script begins and ends: a src attribute rules it out but srcset
// and data-src do not, a quoted ">" does not close the tag, and a tag name must match whole, in
// either letter case. GoogleTest builds test names from the lambda's result, so each case name
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pages, InlineScriptsTest,
    ::testing::Values(
        ScanCase{"white_space_kept", "<head><script>\n  a();\n</script></head>", {"\n  a();\n"}},
        ScanCase{"src_adds_nothing",
                 "<script type=\"module\" src=\"/a.js\"></script><script>b()</script>",
                 {"b()"}},
        ScanCase{"upper_case_tags", "<SCRIPT>c()</SCRIPT>", {"c()"}},
        ScanCase{"unquoted_and_single_quoted",
                 "<script type=module>d()</script><script src='/e.js'></script>",
                 {"d()"}},
        ScanCase{"quoted_gt_in_attribute", "<script data-x=\"a>b\">e()</script>", {"e()"}},
        ScanCase{"attribute_named_like_src",
                 "<script srcset=\"x\" data-src=\"y\">f()</script>",
                 {"f()"}},
        ScanCase{"comment_skipped", "<!-- <script>no()</script> --><script>g()</script>", {"g()"}},
        ScanCase{"similar_tag_name", "<scripts>no()</scripts><scriptx>no()</scriptx>", {}},
        ScanCase{"empty_script", "<script></script>", {""}},
        ScanCase{"unclosed_runs_to_end", "<script>h()", {"h()"}},
        ScanCase{"no_scripts", "<p>nothing</p><style>p{}</style>", {}},
        ScanCase{"several_in_order",
                 "<script>1</script><p/><script nonce=\"n\">2</script>",
                 {"1", "2"}}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace vexil::tools
