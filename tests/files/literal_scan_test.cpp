/*
 * Checks that LiteralScan reports where its literals occur in a text. start hands over the text
 * and must come before find, which gives the first occurrence at or after a position, or npos when
 * none is left.
 */
#include "files/literal_scan.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace vexil::files {
namespace {

struct ScanCase {
    const char* name;
    std::vector<std::string> literals;
    bool caseless;
    std::string text;
    // Every start the scan reports, asking each time from one past the last.
    std::vector<std::size_t> starts;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class LiteralScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(LiteralScanTest, ReportsEveryOccurrenceInOrder) {
    const ScanCase& c = GetParam();
    LiteralScan scan(RequiredLiterals{c.literals, c.caseless});
    scan.start(c.text);
    std::vector<std::size_t> starts;
    // Moves on by one byte, not by the literal's length, so overlapping hits are found: "aa" in
    // "aaaa" gives 0, 1 and 2.
    for (std::size_t at = scan.find(0); at != std::string::npos; at = scan.find(at + 1))
        starts.push_back(at);
    EXPECT_EQ(starts, c.starts);
}

// Long enough that the vector loop, not only its tail, reaches the occurrences.
const std::string k70(70, '.');

// In CaselessBothCases the second hit is at 70 + 3 + 70 = 143. Two literals that start at one
// place give one report. In AcrossVectorBlocks each leading "n" looks like a start, and the real
// one, at 31, is the last byte of a 32-byte block with the rest of the word beyond it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiteralScanTest,
    ::testing::Values(
        ScanCase{"One", {"abc"}, false, "xabcabc", {1, 4}},
        ScanCase{"Overlapping", {"aa"}, false, "aaaa", {0, 1, 2}},
        ScanCase{"AtTheVeryEnd", {"xyz"}, false, k70 + "xyz", {70}},
        ScanCase{"CutOffAtTheEnd", {"xyz"}, false, k70 + "xy", {}},
        ScanCase{"LiteralLongerThanText", {"abcdef"}, false, "abc", {}},
        ScanCase{"CaseSensitive", {"Ab"}, false, "ab AB Ab", {6}},
        ScanCase{"CaselessBothCases", {"ab"}, true, k70 + "aB " + k70 + "Ab", {70, 143}},
        // Setting bit 5 maps only a letter's two cases together; "@" and "`" differ in it too.
        ScanCase{"CaselessLetterNotItsNeighbours", {"a"}, true, k70 + "A@a`", {70, 72}},
        ScanCase{"CaselessPunctuationExact", {"`"}, true, k70 + "@`", {71}},
        ScanCase{"LeftmostOfSeveral", {"bar", "foo"}, false, "foo bar foo", {0, 4, 8}},
        ScanCase{"SeveralAtOnePlace", {"foo", "fo"}, false, "xfoo", {1}},
        ScanCase{"AcrossVectorBlocks", {"needle"}, true, std::string(31, 'n') + "NEEDLE", {31}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiteralScanRestartTest, NewTextForgetsTheOldOne) {
    LiteralScan scan(RequiredLiterals{{"ab"}, false});
    scan.start("xxab");
    EXPECT_EQ(scan.find(0), 2u);
    const std::string second = "ab";
    // The first search got to position 2. If the scan kept that place or the old text, it would
    // miss the hit at 0 here.
    scan.start(second);
    EXPECT_EQ(scan.find(0), 0u);
    EXPECT_EQ(scan.find(1), std::string::npos);
}

} // namespace
} // namespace vexil::files
