#include "base/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vexil {
namespace {

TEST(JsonTest, RepeatedKeysAreKeptOrRefused) {
    auto lenient = parse_json(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(lenient.ok());
    EXPECT_EQ(count_members(*lenient, "a"), 2u);
    EXPECT_EQ(*json_member(*lenient, "a"), 3);
    EXPECT_EQ(lenient->find("a").value(), 1);

    auto strict = parse_json(R"({"x":{"a":1,"a":2}})", {.refuse_duplicate_keys = true});
    ASSERT_FALSE(strict.ok());
    EXPECT_NE(strict.error().find("duplicate key `a`"), std::string::npos);
}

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
    const std::string plain = "The quick brown fox jumps over the lazy dog, 0123456789 ~!@#$%^&*()";
    for (int byte = 0; byte < 256; ++byte)
        for (const std::size_t at : {0, 1, 7, 8, 9, 15, 16, 17, 66}) {
            std::string text = plain;
            text[at] = static_cast<char>(byte);
            values.push_back(text);
            values.push_back(Json::object({{text, 1}}));
        }
    for (const Json& v : values) {
        EXPECT_EQ(dump_json(v), library(v)) << library(v);
        std::string framed = "{\"ok\":";
        append_json(framed, v);
        EXPECT_EQ(framed, "{\"ok\":" + library(v)) << library(v);
    }
}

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

} // namespace
} // namespace vexil
