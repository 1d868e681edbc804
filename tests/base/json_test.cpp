#include "base/json.hpp"

#include <gtest/gtest.h>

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
