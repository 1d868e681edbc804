/*
 * Checks how a request body becomes bytes and how a required header is read. invoke_body_bytes
 * takes a payload that is either JSON, where an array of numbers is converted, or a raw body,
 * whose buffer is passed through. mandatory_header gives the text or an error that tells a missing
 * header from an unreadable one.
 */
#include "base/raw_body.hpp"

#include <gtest/gtest.h>

namespace vexil {
namespace {

struct BodyCase {
    const char* label;
    const char* json;
    // Empty means the body is refused, which differs from an accepted body of zero bytes, as "[]"
    // gives.
    std::optional<Bytes> expected;
};

// gtest finds this by argument-dependent lookup and prints the label when a case fails.
void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.label;
}

class InvokeBodyBytesTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(InvokeBodyBytesTest, JsonBodies) {
    const auto& c = GetParam();
    const auto got = invoke_body_bytes(Payload{*parse_json(c.json)});
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
        EXPECT_EQ(Bytes(got->span().begin(), got->span().end()), *c.expected);
    }
}

// Only integers from 0 to 255 count as bytes. 1.0 and 1e0 are refused although they equal 1,
// because the parser stores them as floats.
INSTANTIATE_TEST_SUITE_P(Cases, InvokeBodyBytesTest,
                         ::testing::Values(BodyCase{"Bytes", "[0, 255]", Bytes{0, 255}},
                                           BodyCase{"Empty", "[]", Bytes{}},
                                           BodyCase{"TooLarge", "[256]", std::nullopt},
                                           BodyCase{"Negative", "[-1]", std::nullopt},
                                           BodyCase{"Fraction", "[1.0]", std::nullopt},
                                           BodyCase{"Exponent", "[1e0]", std::nullopt},
                                           BodyCase{"String", R"([1, "2"])", std::nullopt},
                                           BodyCase{"Null", "[null]", std::nullopt},
                                           BodyCase{"Object", R"({"0": 1})", std::nullopt},
                                           BodyCase{"Number", "5", std::nullopt},
                                           BodyCase{"JsonNull", "null", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(InvokeBodyBytesTest, RawBodyIsSharedNotCopied) {
    auto raw = std::make_shared<const Bytes>(Bytes{9, 8, 7});
    const auto got = invoke_body_bytes(Payload{RawBody{raw}});
    ASSERT_TRUE(got);
    // Equal addresses prove sharing; equal contents would also pass for a copy.
    EXPECT_EQ(got->span().data(), raw->data());
    EXPECT_TRUE(invoke_body_bytes(Payload{RawBody{std::make_shared<const Bytes>()}}));
}

TEST(MandatoryHeaderTest, Texts) {
    // Names match in any letter case. A tab is allowed in a value, while a line feed or a byte
    // above ASCII makes it unreadable.
    const Headers h{{"x-ticket", "abc"}, {"X-Tab", "a\tb"}, {"x-bad", "a\nb"}, {"x-high", "\x80"}};
    EXPECT_EQ(*mandatory_header(h, "x-ticket"), "abc");
    EXPECT_EQ(*mandatory_header(h, "X-TICKET"), "abc");
    EXPECT_EQ(*mandatory_header(h, "x-tab"), "a\tb");
    EXPECT_EQ(mandatory_header(h, "x-board-id").error(), "не задан заголовок x-board-id");
    EXPECT_EQ(mandatory_header(h, "x-bad").error(),
              "неверный заголовок x-bad: failed to convert header to a str");
    EXPECT_EQ(mandatory_header(h, "x-high").error(),
              "неверный заголовок x-high: failed to convert header to a str");
}

} // namespace
} // namespace vexil
