/*
 * Checks the JSON helpers: parsing with its limits, writing, describing values for error texts and
 * reading bounded unsigned numbers. The parts lean on one another: the number kind chosen by the
 * parser decides whether json_unsigned later accepts a value, and the descriptions supply the
 * wording of its refusals. Output is compared with the JSON library's own dump, so the library
 * serves as the reference for every escaping and number format.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vexil {
namespace {

TEST(JsonTest, RepeatedKeysAreKeptOrRefused) {
    auto lenient = parse_json(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(lenient.ok());
    // Both members named a survive a lenient parse. json_member answers with the last one, 3,
    // while the library's find stops at the first, 1, so the two are not interchangeable on
    // repeated keys.
    EXPECT_EQ(count_members(*lenient, "a"), 2u);
    EXPECT_EQ(*json_member(*lenient, "a"), 3);
    EXPECT_EQ(lenient->find("a").value(), 1);

    // The repeated key sits one level down, so the refusal has to cover nested objects as well as
    // the outermost one.
    auto strict = parse_json(R"({"x":{"a":1,"a":2}})", {.refuse_duplicate_keys = true});
    ASSERT_FALSE(strict.ok());
    EXPECT_NE(strict.error().find("duplicate key `a`"), std::string::npos);
}

// The default cap lets 128 open arrays through and refuses the 129th. With max_depth 1 the outer
// array of [[1]] uses up the allowance and the inner one is refused.
TEST(JsonTest, NestingCap) {
    const std::string ok_depth = std::string(128, '[') + std::string(128, ']');
    const std::string too_deep = std::string(129, '[') + std::string(129, ']');
    EXPECT_TRUE(parse_json(ok_depth).ok());
    EXPECT_FALSE(parse_json(too_deep).ok());
    EXPECT_FALSE(parse_json("[[1]]", {.max_depth = 1}).ok());
}

TEST(JsonTest, WhiteSpaceOnlyAroundTheValue) {
    EXPECT_TRUE(parse_json(" \t\r\n{\"a\":[1,2]} \n").ok());
    EXPECT_FALSE(parse_json("{} x").ok());
    EXPECT_FALSE(parse_json("").ok());
    EXPECT_FALSE(parse_json("{\"a\":1,}").ok());
}

// The keys are inserted in an order that is not alphabetical, so a sorting object type would fail
// here. The lone byte FF is not valid UTF-8 and comes out as the three bytes EF BF BD, the
// replacement character U+FFFD, instead of making the dump fail.
TEST(JsonTest, CompactOutputKeepsKeyOrderAndReplacesBadUtf8) {
    Json j = Json::object();
    j["size"] = 1;
    j["modified"] = nullptr;
    j["isDir"] = false;
    j["name"] = std::string("a\xFF");
    EXPECT_EQ(dump_json(j),
              "{\"size\":1,\"modified\":null,\"isDir\":false,\"name\":\"a\xEF\xBF\xBD\"}");
}

// The text of every value is the library's own, byte for byte: plain strings are copied whole,
// everything else goes through the library. Every byte value takes each place of a long string
// around the eight-byte steps of the plain-text check, in a value and in a key.
TEST(JsonTest, DumpIsTheLibrarysTextByteForByte) {
    // Indent -1 gives compact output, false leaves non-ASCII text unescaped, and replace handles
    // invalid UTF-8. With the library's default strict handler, the broken strings below would
    // throw instead of giving a reference text.
    const auto library = [](const Json& v) {
        return v.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    auto nested = parse_json(R"({"a":[1,{"b":"c"},null,[]],"k\"ey":"v\\al","":{},"f":-2.5e-7})");
    ASSERT_TRUE(nested.ok());
    std::vector<Json> values = {Json(),
                                true,
                                false,
                                0,
                                -1,
                                std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::uint64_t>::max(),
                                1.0,
                                -0.0,
                                1e300,
                                0.1,
                                Json::object(),
                                Json::array(),
                                *nested,
                                Json::binary({1, 2, 3}),
                                "caf\xC3\xA9 \xF0\x9F\x98\x80",
                                "cut \xE2\x82",
                                "\xFF\xFE",
                                "tab\there \x7F"};
    // 67 characters long, so position 66 below is the last one. Shortening it would put that write
    // out of range.
    const std::string plain = "The quick brown fox jumps over the lazy dog, 0123456789 ~!@#$%^&*()";
    // 256 byte values at nine places give 2304 texts, each used once as a value and once as a key.
    // From 128 up the byte stands alone among ASCII and is invalid UTF-8, so replacement is tried
    // at each place too.
    for (int byte = 0; byte < 256; ++byte)
        for (const std::size_t at : {0, 1, 7, 8, 9, 15, 16, 17, 66}) {
            std::string text = plain;
            text[at] = static_cast<char>(byte);
            values.push_back(text);
            values.push_back(Json::object({{text, 1}}));
        }
    for (const Json& v : values) {
        EXPECT_EQ(dump_json(v), library(v)) << library(v);
        // append_json must add after what the string already holds; the prefix would be lost if it
        // cleared or overwrote its target.
        std::string framed = "{\"ok\":";
        append_json(framed, v);
        EXPECT_EQ(framed, "{\"ok\":" + library(v)) << library(v);
    }
}

// A number without sign, fraction or exponent is stored as unsigned, up to 18446744073709551615,
// the largest 64-bit value. A fraction or an exponent makes it a float even when it is whole, as
// with 1.0 and 1e2.
TEST(JsonTest, NumbersKeepTheirKinds) {
    auto j = parse_json("[1, -1, 1.0, 1e2, 18446744073709551615]");
    ASSERT_TRUE(j.ok());
    EXPECT_TRUE((*j)[0].is_number_unsigned());
    EXPECT_TRUE((*j)[1].is_number_integer());
    EXPECT_TRUE((*j)[2].is_number_float());
    EXPECT_TRUE((*j)[3].is_number_float());
    EXPECT_TRUE((*j)[4].is_number_unsigned());
}

TEST(JsonTest, Descriptions) {
    EXPECT_EQ(invalid_type_text(Json("x"), "a boolean"),
              "invalid type: string \"x\", expected a boolean");
    EXPECT_EQ(describe_json_value(Json::array()), "sequence");
    EXPECT_EQ(describe_json_value(Json::object()), "map");
    EXPECT_EQ(describe_json_value(Json(true)), "boolean `true`");
}

// One bounded-unsigned reader serves every reader of counts, ports and indices: each case is
// the value, the bound and the type name a reader gives it, and the answer pages see.
struct UnsignedCase {
    const char* name;
    // A built value, not JSON text, so that cases can hold what the parser would not produce, such
    // as a non-negative number stored as signed.
    Json value;
    // Inclusive: with kU16, 65535 is read and 65536 is refused.
    std::uint64_t max;
    // Names the type in the refusal. It is given apart from the bound because u64 and usize share
    // kU64.
    const char* type;
    std::string answer;
};

// Folds success and refusal into one string, so a single comparison covers both. The "value "
// prefix keeps a number that was read distinct from an error text.
std::string read_unsigned(const UnsignedCase& c) {
    auto n = json_unsigned(c.value, c.max, c.type);
    return n ? "value " + std::to_string(*n) : n.error();
}

class JsonUnsigned : public ::testing::TestWithParam<UnsignedCase> {};

TEST_P(JsonUnsigned, ReadsWithinTheBoundAndNamesTheType) {
    EXPECT_EQ(read_unsigned(GetParam()), GetParam().answer);
}

constexpr std::uint64_t kU16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();

// An integer outside the bound is an invalid value, while anything that is not an integer is an
// invalid type. So -1 falls in the first group and 2.0 in the second, although 2 would fit. A
// signed 7 is read like an unsigned one: the sign of the number counts, not how it is stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonUnsigned,
    ::testing::Values(
        UnsignedCase{"ZeroIsIn", *parse_json("0"), kU16, "u16", "value 0"},
        UnsignedCase{"TheBoundIsIn", *parse_json("65535"), kU16, "u16", "value 65535"},
        UnsignedCase{"OnePastTheBound", *parse_json("65536"), kU16, "u16",
                     "invalid value: integer `65536`, expected u16"},
        UnsignedCase{"PastU32", *parse_json("4294967296"), kU32, "u32",
                     "invalid value: integer `4294967296`, expected u32"},
        UnsignedCase{"TheWholeU64Range", *parse_json("18446744073709551615"), kU64, "u64",
                     "value 18446744073709551615"},
        UnsignedCase{"SignedButNotNegativeWhenBuiltInCode", Json(std::int64_t{7}), kU16, "u16",
                     "value 7"},
        UnsignedCase{"Negative", *parse_json("-1"), kU64, "u64",
                     "invalid value: integer `-1`, expected u64"},
        UnsignedCase{"NegativeBuiltInCode", Json(std::int64_t{-5}), kU64, "usize",
                     "invalid value: integer `-5`, expected usize"},
        UnsignedCase{"Fraction", *parse_json("1.5"), kU64, "usize",
                     "invalid type: floating point `1.5`, expected usize"},
        UnsignedCase{"WholeFloat", *parse_json("2.0"), kU32, "u32",
                     "invalid type: floating point `2.0`, expected u32"},
        UnsignedCase{"Text", Json("5"), kU32, "u32", "invalid type: string \"5\", expected u32"},
        UnsignedCase{"Null", Json(nullptr), kU16, "u16", "invalid type: null, expected u16"},
        UnsignedCase{"Boolean", Json(true), kU64, "u64",
                     "invalid type: boolean `true`, expected u64"}),
    [](const ::testing::TestParamInfo<UnsignedCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
} // namespace vexil
