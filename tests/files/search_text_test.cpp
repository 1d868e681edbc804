/*
 * Checks that UTF-8 text is counted in characters: ten bytes of Greek and ASCII give seven.
 */
#include "files/search_text.hpp"

#include <gtest/gtest.h>

namespace vexil::files {
namespace {

TEST(SearchTextTest, CountsScalarValues) {
    EXPECT_EQ(count_chars("\xCE\xB1\xCE\xB2\xCE\xB3 foo"), 7u);
    EXPECT_EQ(count_chars(""), 0u);
    EXPECT_EQ(char_length_at("\xF0\x9F\x98\x80x", 0), 4u);
}

} // namespace
} // namespace vexil::files
