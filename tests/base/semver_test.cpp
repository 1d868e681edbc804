/*
 * Checks which texts parse_semver accepts and refuses, and how compare_semver ranks the results.
 * The versions compared are parsed first, so a fault in the parser shows up in the ordering tests
 * too.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(SemVerTest, ParsesTheThreeNumbersAndTheOptionalParts) {
    EXPECT_EQ(parse_semver("1.0.7"), (SemVer{1, 0, 7, "", ""}));
    EXPECT_EQ(parse_semver("0.0.0"), (SemVer{0, 0, 0, "", ""}));
    EXPECT_EQ(parse_semver("10.20.30-beta.2+build.5-a"),
              (SemVer{10, 20, 30, "beta.2", "build.5-a"}));
    EXPECT_EQ(parse_semver("1.2.3+meta-with-dash"), (SemVer{1, 2, 3, "", "meta-with-dash"}));
    // The largest unsigned 64-bit number still fits; the same number plus one, ending in 616, is
    // in the refused list below.
    EXPECT_EQ(parse_semver("18446744073709551615.0.0")->major, 18446744073709551615ULL);
}

TEST(SemVerTest, RefusesWhatIsNotASemanticVersion) {
    for (const char* bad : {"", "1", "1.0", "1.0.7.1", "01.0.7", "1.00.7", "1.0.7-", "1.0.7+",
                            "1.0.7-a..b", "1.0.7-a_b", "v1.0.7", " 1.0.7", "1.0.7 ", "1..7",
                            "-1.0.7", "1.0.x", "18446744073709551616.0.0"})
        EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
}

// Each version is below the next, as the semantic versioning rules order them.
TEST(SemVerTest, ComparesByPrecedence) {
    const char* ordered[] = {
        "0.9.99",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-beta.99999999999999999999",
        "1.0.0-rc.1", "1.0.0",        "1.0.7",         "1.0.10",
        "1.1.0",      "2.0.0"};
    for (std::size_t i = 0; i < std::size(ordered); ++i) {
        for (std::size_t j = 0; j < std::size(ordered); ++j) {
            const auto a = parse_semver(ordered[i]), b = parse_semver(ordered[j]);
            ASSERT_TRUE(a && b);
            // The list is sorted, so comparing the indexes gives the expected answer: i = 1 and j
            // = 3 must be less, the swapped pair greater, and i = j equal.
            EXPECT_EQ(compare_semver(*a, *b), i <=> j) << ordered[i] << " vs " << ordered[j];
        }
    }
}

TEST(SemVerTest, BuildMetadataDoesNotCount) {
    EXPECT_EQ(compare_semver(*parse_semver("1.0.7+a"), *parse_semver("1.0.7+b")),
              std::strong_ordering::equal);
    // A leading zero is taken in a pre-release part, unlike in 01.0.7, and 01 ranks equal to 1.
    EXPECT_EQ(compare_semver(*parse_semver("1.0.7-rc.01"), *parse_semver("1.0.7-rc.1")),
              std::strong_ordering::equal);
}

} // namespace
} // namespace vexil
