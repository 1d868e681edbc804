/*
 * Checks how the text of a board's head becomes a validated Head and how a Head is written back. A
 * table of texts runs through parse_head and then validate_head in one parameterised test, and the
 * expected error text shows which of the two stages has to refuse. gen and the two ready
 * generations supply well-formed parts that the cases then bend. The later tests cover the exact
 * output of serialize_head, and read_board_head on folders made by the fixture, where an absent
 * head is a normal answer but a symbolic link is an error.
 */
#include "boards/head.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

namespace vexil::boards {
namespace {

using namespace testing;

// The number and the directory are separate arguments so that a case can make them disagree, as
// gen(1, "2-" + kTicket1) does. assets is pasted raw between the brackets, so the caller supplies
// quotes and commas; the default gives an empty list.
std::string gen(std::uint64_t n, const std::string& dir_part,
                const std::string& hash = hash_of('a'), const std::string& assets = "") {
    // The number begins at index 14, straight after the 14 characters of {"generation":.
    // NegativeGeneration depends on that when it replaces the 0 there with -1, which the unsigned
    // n cannot express.
    return "{\"generation\":" + std::to_string(n) + ",\"directory\":\"g-" + dir_part +
           "\",\"hash\":\"" + hash + "\",\"assetHashes\":[" + assets + "]}";
}

const std::string kG1 = gen(1, "1-" + kTicket1);
const std::string kG2 = gen(2, "2-" + kTicket2, hash_of('b'), "\"" + hash_of('c') + "\"");
// The test itself puts this before a parse_head error; a validate_head error stays bare.
const std::string kCorrupt = "повреждён указатель поколений доски: ";

// label becomes part of the test's name, so it has to be unique in the table and made of
// characters GoogleTest accepts in names.
struct HeadCase {
    const char* label;
    std::string text;
    std::string error; // empty: the head is read; the bare prefix: any reader description
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it, a failure would
// show the struct as raw bytes.
void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.label;
}

class HeadReadingTest : public ::testing::TestWithParam<HeadCase> {};

// validate_head runs only on a head that parsed, and got stays empty when both stages accept,
// which is why an empty error in the table means success.
TEST_P(HeadReadingTest, ParseThenValidate) {
    const HeadCase& c = GetParam();
    auto parsed = parse_head(c.text);
    std::string got;
    if (!parsed)
        got = kCorrupt + parsed.error();
    else if (Status s = validate_head(*parsed); !s)
        got = s.error();
    // The JSON reader's own wording is not fixed: a bare prefix asks only for some description.
    if (c.error == kCorrupt) {
        EXPECT_TRUE(got.starts_with(kCorrupt) && got.size() > kCorrupt.size()) << got;
    } else {
        EXPECT_EQ(got, c.error);
    }
}

// nested(2) gives [[]]. Brackets stay balanced, so depth is the only thing a reader can object to.
std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Number limits are tested on both sides: 0 and 2^53 parse but fail validation, while 2^53 - 1
// passes. TooDeep hides its nesting under an unknown key, so skipped values count towards the
// depth limit too. BadPreviousChecked has a good current, which proves that previous is validated
// as well. In HashCheckedBeforeGeneration the number, directory and hash are all wrong, and the
// hash error must win.
INSTANTIATE_TEST_SUITE_P(
    Heads, HeadReadingTest,
    ::testing::Values(
        HeadCase{"ObjectAnyOrderUnknownKeys",
                 "{\"previous\":null,\"extra\":1,\"current\":" + kG2 + "}", ""},
        HeadCase{"ArrayForm", "[" + kG2 + ",null]", ""},
        HeadCase{"ArrayWithPrevious", " \t\r\n[" + kG2 + "," + kG1 + "]\n", ""},
        HeadCase{"GenerationAsArray",
                 "{\"current\":[1,\"g-1-" + kTicket1 + "\",\"" + hash_of('a') + "\",[]]}", ""},
        HeadCase{"UnknownKeyInGeneration",
                 "{\"current\":" + kG1.substr(0, kG1.size() - 1) + ",\"x\":[1,{}]}}", ""},
        HeadCase{"RepeatedCurrent", "{\"current\":" + kG1 + ",\"current\":" + kG1 + "}",
                 kCorrupt + "duplicate field `current`"},
        HeadCase{"RepeatedHash",
                 "{\"current\":{\"generation\":1,\"directory\":\"g-1-" + kTicket1 +
                     "\",\"hash\":\"" + hash_of('a') + "\",\"hash\":\"" + hash_of('a') +
                     "\",\"assetHashes\":[]}}",
                 kCorrupt + "duplicate field `hash`"},
        HeadCase{"MissingCurrent", "{\"previous\":null}", kCorrupt + "missing field `current`"},
        HeadCase{"MissingAssetHashes",
                 "{\"current\":{\"generation\":1,\"directory\":\"g-1-" + kTicket1 +
                     "\",\"hash\":\"" + hash_of('a') + "\"}}",
                 kCorrupt + "missing field `assetHashes`"},
        HeadCase{"HeadNotARecord", "\"head\"",
                 kCorrupt + "invalid type: string \"head\", expected struct Head"},
        HeadCase{"GenerationNotARecord", "{\"current\":7}",
                 kCorrupt + "invalid type: integer `7`, expected struct Generation"},
        HeadCase{"ArrayTooLong", "[" + kG1 + ",null,null]",
                 kCorrupt + "invalid length 3, expected struct Head with 2 elements"},
        HeadCase{"GenerationArrayShort", "{\"current\":[1,\"g\",\"h\"]}",
                 kCorrupt + "invalid length 3, expected struct Generation with 4 elements"},
        HeadCase{"NegativeGeneration",
                 "{\"current\":" + gen(0, "0-" + kTicket1).replace(14, 1, "-1") + "}",
                 kCorrupt + "invalid value: integer `-1`, expected u64"},
        HeadCase{"TrailingGarbage", "[" + kG1 + ",null] x", kCorrupt},
        // Only space, tab, LF and CR may surround the value.
        HeadCase{"ByteOrderMark", "\xEF\xBB\xBF[" + kG2 + ",null]", kCorrupt},
        HeadCase{"TooDeep", "{\"current\":" + kG1 + ",\"x\":" + nested(140) + "}", kCorrupt},
        HeadCase{"GenerationZero", "{\"current\":" + gen(0, "0-" + kTicket1) + "}",
                 "неверный номер поколения доски"},
        HeadCase{"GenerationTooBig",
                 "{\"current\":" + gen(9007199254740992ull, "9007199254740992-" + kTicket1) + "}",
                 "неверный номер поколения доски"},
        HeadCase{"GenerationMax",
                 "{\"current\":" + gen(9007199254740991ull, "9007199254740991-" + kTicket1) + "}",
                 ""},
        HeadCase{"LeadingZeroDirectory", "{\"current\":" + gen(3, "03-" + kTicket1) + "}",
                 "неверное имя каталога поколения"},
        HeadCase{"UpperCaseTicket",
                 "{\"current\":" + gen(3, "3-0B6F2A8E-4C1D-4E2F-9A3B-5C6D7E8F9012") + "}",
                 "неверный id транзакции доски"},
        HeadCase{"UpperCaseAsset",
                 "{\"current\":" +
                     gen(1, "1-" + kTicket1, hash_of('a'), "\"" + std::string(63, 'c') + "C\"") +
                     "}",
                 "неверный SHA-256 объекта доски"},
        HeadCase{"BadPreviousChecked",
                 "{\"current\":" + kG2 + ",\"previous\":" + gen(1, "2-" + kTicket1) + "}",
                 "неверное имя каталога поколения"},
        HeadCase{"HashCheckedBeforeGeneration", "{\"current\":" + gen(0, "x", "nothex") + "}",
                 "неверный SHA-256 объекта доски"}),
    [](const auto& info) { return std::string(info.param.label); });

// Compared as text, so key order, the lack of spaces and an explicit null for a missing previous
// are all fixed.
TEST(HeadFormatTest, WrittenCompactInMemberOrder) {
    Head head{{2, "g-2-" + kTicket2, hash_of('b'), {hash_of('c'), hash_of('d')}}, std::nullopt};
    EXPECT_EQ(serialize_head(head), "{\"current\":" +
                                        gen(2, "2-" + kTicket2, hash_of('b'),
                                            "\"" + hash_of('c') + "\",\"" + hash_of('d') + "\"") +
                                        ",\"previous\":null}");
    // The second half goes through parse_head instead and compares whole heads, this time with a
    // previous generation and an empty asset list.
    head.previous = Generation{1, "g-1-" + kTicket1, hash_of('a'), {}};
    auto back = parse_head(serialize_head(head));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, head);
}

class ReadBoardHeadTest : public StoreFixture {};

// The board folder exists but holds no head, so the result must be ok with an empty optional
// inside, distinct from a failed read.
TEST_F(ReadBoardHeadTest, AbsentHeadIsNone) {
    fs::create_directories(board("b"));
    auto head = read_board_head(io_, board("b").string());
    ASSERT_TRUE(head.ok());
    EXPECT_FALSE(head->has_value());
}

TEST_F(ReadBoardHeadTest, SymbolicLinkToAValidHeadIsRefused) {
    put_file(dir_ / "valid.json", "[" + kG1 + ",null]");
    fs::create_directories(board("b"));
    fs::create_symlink(dir_ / "valid.json", board("b") / "head.json");
    EXPECT_EQ(read_board_head(io_, board("b").string()).error(),
              "неожиданный файл доски: " + (board("b") / "head.json").string());
}

TEST_F(ReadBoardHeadTest, ReadsAndChecks) {
    put_board("b", "{\"current\":" + kG2 + ",\"previous\":" + kG1 + "}");
    auto head = read_board_head(io_, board("b").string());
    ASSERT_TRUE(head.ok()) << head.error();
    ASSERT_TRUE(head->has_value());
    EXPECT_EQ((*head)->current.asset_hashes, std::vector<std::string>{hash_of('c')});
    EXPECT_EQ((*head)->previous->generation, 1u);
}

} // namespace
} // namespace vexil::boards
