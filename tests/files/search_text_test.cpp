#include "files/search_text.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace vexil::files {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, Validates) {
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    ::testing::Values(Utf8Case{"Ascii", "plain ascii text, long enough for words", true},
                      Utf8Case{"TwoThreeFour", "\xD0\xB6 \xE2\x80\xA6 \xF0\x9F\x98\x80", true},
                      Utf8Case{"Latin1Byte", "caf\xE9 au lait, a header comment", false},
                      Utf8Case{"Overlong", "\xC0\xAF", false},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"PastMax", "\xF4\x90\x80\x80", false},
                      Utf8Case{"Truncated", "abcdefgh\xE2\x80", false},
                      Utf8Case{"StrayContinuation", "abcdefghij\x80", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchTextTest, CountsScalarValues) {
    EXPECT_EQ(count_chars("\xCE\xB1\xCE\xB2\xCE\xB3 foo"), 7u);
    EXPECT_EQ(count_chars(""), 0u);
    EXPECT_EQ(char_length_at("\xF0\x9F\x98\x80x", 0), 4u);
}

} // namespace
} // namespace vexil::files
