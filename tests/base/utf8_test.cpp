#include "base/utf8.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace vexil {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    // The error find_utf8_error reports, as its text; empty for valid UTF-8.
    std::string error;
    // What lossy_utf8 makes of the bytes.
    std::string lossy;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

const std::string kMark = "\xEF\xBF\xBD";

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, FindsTheFirstError) {
    const auto found = find_utf8_error(GetParam().bytes);
    EXPECT_EQ(found ? utf8_error_text(*found) : "", GetParam().error);
}

// The three checks must agree on what is valid: a path one of them admits is later refused,
// or shown changed, by another.
TEST_P(Utf8Test, TheChecksAgree) {
    const bool valid = GetParam().error.empty();
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), valid);
    EXPECT_EQ(lossy_utf8(GetParam().bytes) == GetParam().bytes, valid);
}

TEST_P(Utf8Test, RepairsWithOneMarkPerBadSequence) {
    EXPECT_EQ(lossy_utf8(GetParam().bytes), GetParam().lossy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    ::testing::Values(
        Utf8Case{"Empty", "", "", ""},
        Utf8Case{"Ascii", "plain ascii text, long enough for words", "",
                 "plain ascii text, long enough for words"},
        Utf8Case{"TwoThreeFour", "\xD0\xB6 \xE2\x80\xA6 \xF0\x9F\x98\x80", "",
                 "\xD0\xB6 \xE2\x80\xA6 \xF0\x9F\x98\x80"},
        Utf8Case{"Latin1Byte", "caf\xE9 au lait, a header comment",
                 "invalid utf-8 sequence of 1 bytes from index 3",
                 "caf" + kMark + " au lait, a header comment"},
        Utf8Case{"Overlong", "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0", kMark},
        Utf8Case{"Surrogate", "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0",
                 kMark},
        Utf8Case{"PastMax", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0",
                 kMark},
        Utf8Case{"BadThirdByte", "ab\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 2",
                 "ab" + kMark + "x"},
        // Past the eight-byte ASCII steps, so that the end of a long run is checked too.
        Utf8Case{"Truncated", "abcdefgh\xE2\x80", "incomplete utf-8 byte sequence from index 8",
                 "abcdefgh" + kMark},
        Utf8Case{"StrayContinuation", "abcdefghij\x80",
                 "invalid utf-8 sequence of 1 bytes from index 10", "abcdefghij" + kMark}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil
