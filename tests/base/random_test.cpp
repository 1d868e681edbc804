/*
 * Checks the random UUID makers and two text checks, is_canonical_uuid for the dashed lower-case
 * form and has_non_token_char for characters outside a token. The generated values are passed
 * through the same canonical check that is tested on fixed strings.
 */
#include "base/random.hpp"

#include <set>

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(UuidTest, VersionFourCanonical) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string u = new_uuid_v4();
        ASSERT_TRUE(is_canonical_uuid(u)) << u;
        // Position 14 holds the version digit and position 19 the variant, whose top two bits are
        // 10, hence 8, 9, a or b.
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);
    const std::string hex = new_uuid_v4_hex();
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(UuidTest, CanonicalForm) {
    EXPECT_TRUE(is_canonical_uuid("123e4567-e89b-12d3-a456-426614174000"));
    EXPECT_FALSE(is_canonical_uuid("123E4567-E89B-12D3-A456-426614174000"));
    EXPECT_FALSE(is_canonical_uuid("123e4567e89b12d3a456426614174000"));
    EXPECT_FALSE(is_canonical_uuid("{123e4567-e89b-12d3-a456-426614174000}"));
    EXPECT_FALSE(is_canonical_uuid("123e4567-e89b-12d3-a456-42661417400g"));
    EXPECT_FALSE(is_canonical_uuid(""));
}

TEST(TokenTest, NonTokenCharacters) {
    EXPECT_FALSE(has_non_token_char("Board_1-a"));
    // Empty text has no bad character, so a caller that needs a token must check for emptiness
    // separately.
    EXPECT_FALSE(has_non_token_char(""));
    for (const char* bad : {"a b", "a/b", "a.b", "..", "\xD0\x96", "a\n"})
        EXPECT_TRUE(has_non_token_char(bad)) << bad;
}

} // namespace
} // namespace vexil
