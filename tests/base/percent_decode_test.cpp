/*
 * Checks that percent_decode turns % and two hex digits into one byte and copies the rest: in
 * "%%41" the first % lacks a pair and stays, giving "%A".
 */
#include "base/percent_decode.hpp"

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(PercentDecodeTest, DecodesPairsOfHexDigitsAndKeepsEverythingElse) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"/%69ndex.html", "/index.html"},
        {"%2f%2F", "//"},
        {"%D1%8F", "\xd1\x8f"},
        {"%FF%00x", std::string("\xff\0x", 3)},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},
        {"a+b", "a+b"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(percent_decode(in), out) << in;
}

} // namespace
} // namespace vexil
