/*
 * Checks how JSON text turns into search options: each table row goes through parse_json and then
 * read_search_options, and the result is compared field by field or by its exact error text. A row
 * with a non-empty error takes the failure branch, and its expected options are ignored. The rows
 * cover both accepted shapes, an object with named keys and an array with the values in field
 * order, along with defaults, nulls, wrong types and repeated keys.
 */
#include "files/search_options.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace vexil::files {
namespace {

struct OptionsCase {
    const char* name;
    const char* json;
    // Expected options when error is empty.
    SearchOptions expected;
    // Compared for equality with the reader's message, so rewording that message fails the row.
    std::string error;
};

// GoogleTest finds this overload by the argument's namespace and shows a failing row as its JSON.
void PrintTo(const OptionsCase& c, std::ostream* os) {
    *os << c.json;
}

class SearchOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(SearchOptionsTest, Reads) {
    const OptionsCase& c = GetParam();
    auto parsed = parse_json(c.json);
    // Text that is not JSON stops here, so the error rows test the reader alone. For RepeatedKey,
    // parse_json has to accept the object and leave the repetition for the reader to report.
    ASSERT_TRUE(parsed) << parsed.error();
    auto r = read_search_options(*parsed);
    if (!c.error.empty()) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        return;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->regex, c.expected.regex);
    EXPECT_EQ(r->case_sensitive, c.expected.case_sensitive);
    EXPECT_EQ(r->whole_word, c.expected.whole_word);
    EXPECT_EQ(r->max_results, c.expected.max_results);
    EXPECT_EQ(r->globs, c.expected.globs);
}

// The values are passed by position, and the three bools sit side by side: swapping two of them
// still compiles but changes what a row expects.
SearchOptions make(bool regex, bool cs, bool ww, std::uint64_t max, std::vector<std::string> g) {
    return SearchOptions{regex, cs, ww, max, std::move(g)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchOptionsTest,
    ::testing::Values(
        OptionsCase{"EmptyObjectDefaults", "{}", make(false, false, false, 5000, {}), ""},
        OptionsCase{"AllKeys",
                    R"({"regex":true,"caseSensitive":true,"wholeWord":true,"maxResults":3,)"
                    R"("globs":["*.md"]})",
                    make(true, true, true, 3, {"*.md"}), ""},
        OptionsCase{"UnknownKeysIgnored", R"({"regex":true,"colour":"red"})",
                    make(true, false, false, 5000, {}), ""},
        OptionsCase{"NullMaxResultsIsDefault", R"({"maxResults":null})",
                    make(false, false, false, 5000, {}), ""},
        OptionsCase{"ZeroMaxResults", R"({"maxResults":0})", make(false, false, false, 0, {}), ""},
        OptionsCase{"ArrayForm", R"([true,false,true,7,["a"]])", make(true, false, true, 7, {"a"}),
                    ""},
        OptionsCase{"ShortArrayDefaults", "[true]", make(true, false, false, 5000, {}), ""},
        OptionsCase{"ArrayTooLong",
                    "[false,false,false,null,[],1]",
                    {},
                    "invalid length 6, expected struct SearchOptions with 5 elements"},
        OptionsCase{
            "NullBoolRefused", R"({"regex":null})", {}, "invalid type: null, expected a boolean"},
        OptionsCase{"StringBoolRefused",
                    R"({"wholeWord":"yes"})",
                    {},
                    "invalid type: string \"yes\", expected a boolean"},
        OptionsCase{"NegativeMaxResults",
                    R"({"maxResults":-1})",
                    {},
                    "invalid value: integer `-1`, expected usize"},
        OptionsCase{"FractionalMaxResults",
                    R"({"maxResults":1.5})",
                    {},
                    "invalid type: floating point `1.5`, expected usize"},
        OptionsCase{"GlobNotString",
                    R"({"globs":[1]})",
                    {},
                    "invalid type: integer `1`, expected a string"},
        OptionsCase{
            "NotARecord", "3", {}, "invalid type: integer `3`, expected struct SearchOptions"},
        OptionsCase{
            "RepeatedKey", R"({"regex":true,"regex":false})", {}, "duplicate field `regex`"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::files
