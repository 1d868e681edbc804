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
    EXPECT_EQ(parse_semver("18446744073709551615.0.0")->major, 18446744073709551615ULL);
}

TEST(SemVerTest, RefusesWhatIsNotASemanticVersion) {
    for (const char* bad : {"", "1", "1.0", "1.0.7.1", "01.0.7", "1.00.7", "1.0.7-", "1.0.7+",
                            "1.0.7-a..b", "1.0.7-a_b", "v1.0.7", " 1.0.7", "1.0.7 ", "1..7",
                            "-1.0.7", "1.0.x", "18446744073709551616.0.0"})
        EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
}

} // namespace
} // namespace vexil
