/*
 * Checks the search inside a single file, below the folder walk: compiling the query, scanning the
 * contents line by line and cutting the preview. `find_hits` runs the usual sequence of
 * `SearchPattern::compile`, `FileSearcher` and its callback, and returns either the hits in order
 * or the first error. The remaining tests cover the allowance of hits, engine limits, which files
 * `read_search_file` accepts, and which patterns may be run over many lines at once.
 */
#include "files/search_file.hpp"
#include "files/search_text.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace vexil::files {
namespace {

// A comparable counterpart of `FileHit`. Line and column count from zero, and column and length
// are in characters, not bytes.
struct Hit {
    std::uint64_t line, col, length;
    std::string preview;
    bool operator==(const Hit&) const = default;
};

void PrintTo(const Hit& h, std::ostream* os) {
    *os << "{" << h.line << "," << h.col << "," << h.length << ",'" << h.preview << "'}";
}

// An error from compiling or from searching is handed on, and hits collected before a failed
// search are dropped with it. The default allowance is far above what the table's cases produce.
Result<std::vector<Hit>> find_hits(std::string_view contents, std::string_view query,
                                   SearchOptions options = {}, std::uint64_t allowance = 5000) {
    auto pattern = SearchPattern::compile(query, options);
    if (!pattern) return fail(pattern);
    FileSearcher searcher(*pattern);
    std::vector<Hit> hits;
    auto status = searcher.search(contents, allowance, [&](FileHit&& h) {
        hits.push_back({h.line, h.col, h.length, h.preview});
    });
    if (!status) return fail(status);
    return hits;
}

SearchOptions regex() {
    SearchOptions o;
    o.regex = true;
    return o;
}

struct FileCase {
    const char* name;
    std::string contents;
    std::string query;
    SearchOptions options;
    std::vector<Hit> hits;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class FileSearchTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileSearchTest, FindsExactlyTheseHits) {
    const FileCase& c = GetParam();
    auto hits = find_hits(c.contents, c.query, c.options);
    ASSERT_TRUE(hits) << hits.error();
    // Compares number, order and every field, so an extra hit or a different preview fails the
    // case.
    EXPECT_EQ(*hits, c.hits);
}

SearchOptions whole_word() {
    SearchOptions o;
    o.whole_word = true;
    return o;
}

SearchOptions case_sensitive() {
    SearchOptions o;
    o.case_sensitive = true;
    return o;
}

// One character more than the 40 that a preview keeps before the match; `k40` is the longest lead
// that stays whole.
const std::string k41(41, 'x');
const std::string k40(40, 'x');

// A preview keeps 40 characters before the match, marking a cut with an ellipsis, and 60 after it,
// unmarked. With 41 x and one "ж" in front, 42 characters precede "foo", so 39 x and the "ж"
// remain. The binary test covers the first 4096 bytes: a NUL at index 4095 rejects the file, one
// at index 4096 (3 + 4093) does not. A carriage return is dropped only before a newline. Empty
// matches are no hits but must advance by a whole character: `x*` on "αx" is empty at column 0,
// then hits at column 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileSearchTest,
    ::testing::Values(
        FileCase{
            "LinesCountFromZero", "one\ntwo\nthree foo\n", "foo", {}, {{2, 6, 3, "three foo"}}},
        FileCase{"CrLfDollar", "x\r\ny\r\n", "x$", regex(), {{0, 0, 1, "x"}}},
        FileCase{"CrLfLiteralKeepsLineNumbers", "a\r\nb\r\nfoo\r\n", "foo", {}, {{2, 0, 3, "foo"}}},
        FileCase{"LoneCarriageReturnStaysInLine", "a\rb\n", "a.b", regex(), {{0, 0, 3, "a\rb"}}},
        FileCase{"LastLineWithoutNewline", "a\nfoo", "foo", {}, {{1, 0, 3, "foo"}}},
        FileCase{"CaretAnchorsEachLine",
                 "foo\nfoo\n",
                 "^foo",
                 regex(),
                 {{0, 0, 3, "foo"}, {1, 0, 3, "foo"}}},
        FileCase{"NoMatchAcrossLines", "ab\ncd\n", "b\\s*c", regex(), {}},
        FileCase{"CharactersNotBytes",
                 "\xCE\xB1\xCE\xB2\xCE\xB3 foo",
                 "foo",
                 {},
                 {{0, 4, 3, "\xCE\xB1\xCE\xB2\xCE\xB3 foo"}}},
        FileCase{"CaseInsensitiveByDefault",
                 "Foo FOO foo",
                 "foo",
                 {},
                 {{0, 0, 3, "Foo FOO foo"}, {0, 4, 3, "Foo FOO foo"}, {0, 8, 3, "Foo FOO foo"}}},
        FileCase{
            "CaseSensitive", "Foo FOO foo", "foo", case_sensitive(), {{0, 8, 3, "Foo FOO foo"}}},
        FileCase{"CyrillicCaseFolding",
                 "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", // Привет
                 "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", // привет
                 {},
                 {{0, 0, 6, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}}},
        FileCase{
            "CyrillicWholeWord",
            // "кот котёнок" searched for the whole word "кот"
            "\xD0\xBA\xD0\xBE\xD1\x82 \xD0\xBA\xD0\xBE\xD1\x82\xD1\x91\xD0\xBD\xD0\xBE\xD0\xBA",
            "\xD0\xBA\xD0\xBE\xD1\x82",
            whole_word(),
            {{0, 0, 3,
              "\xD0\xBA\xD0\xBE\xD1\x82 "
              "\xD0\xBA\xD0\xBE\xD1\x82\xD1\x91\xD0\xBD\xD0\xBE\xD0\xBA"}}},
        FileCase{"WholeWord", "a cat.\nconcatenate\n", "cat", whole_word(), {{0, 2, 3, "a cat."}}},
        FileCase{"LiteralParenthesis", "f(a( x", "a(", {}, {{0, 2, 2, "f(a( x"}}},
        FileCase{"SpaceQuery", "a b", " ", {}, {{0, 1, 1, "a b"}}},
        FileCase{"EmptyMatchesAreNotHits", "ab\n", "x*", regex(), {}},
        FileCase{
            "EmptyMatchAdvancesOneCharacter", "\xCE\xB1x", "x*", regex(), {{0, 1, 1, "\xCE\xB1x"}}},
        FileCase{"NonOverlapping", "aaaa", "aa", {}, {{0, 0, 2, "aaaa"}, {0, 2, 2, "aaaa"}}},
        FileCase{
            "PreviewCutBefore", k41 + "foo", "foo", {}, {{0, 41, 3, "\xE2\x80\xA6" + k40 + "foo"}}},
        FileCase{"PreviewWholeWithFortyBefore", k40 + "foo", "foo", {}, {{0, 40, 3, k40 + "foo"}}},
        FileCase{"PreviewSixtyAfterWithoutMark",
                 "foo" + std::string(100, 'y'),
                 "foo",
                 {},
                 {{0, 0, 3, "foo" + std::string(60, 'y')}}},
        FileCase{"PreviewTrailingWhiteSpaceDropped",
                 "  foo \xC2\xA0\t ",
                 "foo",
                 {},
                 {{0, 2, 3, "  foo"}}},
        FileCase{"PreviewCountsCharacters",
                 std::string(41, 'x') + "\xD0\xB6" + "foo",
                 "foo",
                 {},
                 {{0, 42, 3, "\xE2\x80\xA6" + std::string(39, 'x') + "\xD0\xB6" + "foo"}}},
        FileCase{"BinaryAtLastTestedByte", std::string(4095, 'a') + '\0' + "foo", "foo", {}, {}},
        FileCase{"NulPastTestedBytes",
                 "foo" + std::string(4093, 'a') + '\0',
                 "foo",
                 {},
                 {{0, 0, 3, "foo" + std::string(60, 'a')}}},
        FileCase{"InvalidUtf8Skipped", "foo\n\xFF\n", "foo", {}, {}},
        FileCase{"InvalidUtf8SkippedInRegexScan", "foo\n\xC0\xAF\n", "f.o", regex(), {}},
        FileCase{"LookBehindSeesOnlyItsLine", "a\nb\n", "(?<!a\\n)b", regex(), {{1, 0, 1, "b"}}},
        FileCase{"EndOfSubjectIsEndOfLine", "foo\r\nbar\n", "o\\z", regex(), {{0, 2, 1, "foo"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileSearchLimitTest, AllowanceStopsTheFile) {
    auto hits = find_hits("foo foo\nfoo foo\nfoo\n", "foo", {}, 3);
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->size(), 3u);
    EXPECT_EQ(hits->back(), (Hit{1, 0, 3, "foo foo"}));
}

TEST(FileSearchLimitTest, CatastrophicPatternReportsEngineError) {
    // The exclamation mark keeps the letters from ever reaching the `b`, so the engine tries an
    // enormous number of ways to split them before it gives up.
    const std::string line = std::string(5000, 'a') + "!b";
    // Here the error comes back to the caller; the folder search turns the same situation into a
    // skipped file.
    auto hits = find_hits(line, "(a|a|aa)*(a|a)*b", regex());
    ASSERT_FALSE(hits);
    EXPECT_NE(hits.error().find("limit"), std::string::npos) << hits.error();
}

TEST(FileSearchLimitTest, BadPatternIsEngineError) {
    auto pattern = SearchPattern::compile("a(", regex());
    ASSERT_FALSE(pattern);
    EXPECT_EQ(pattern.error(), "missing closing parenthesis at offset 2");
}

TEST(FileSearchLimitTest, HugePatternIsRefused) {
    // Far past what the engine or the 4 MiB limit accepts.
    std::string big;
    // Nine characters repeated 200000 times make a pattern of 1.8 million bytes.
    for (int i = 0; i < 200000; ++i)
        big += "(?:ab|cd)";
    auto pattern = SearchPattern::compile(big, regex());
    EXPECT_FALSE(pattern);
}

TEST(ReadSearchFileTest, SizeLimitAndLinks) {
    testing::TempDir dir;
    auto write = [&](const std::string& name, std::size_t size) {
        FILE* f = std::fopen((dir / name).c_str(), "wb");
        const std::string data(size, 'a');
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    };
    write("max", kMaxSearchedFileBytes);
    write("over", kMaxSearchedFileBytes + 1);
    // The target has an acceptable size, so refusing the link below can only be due to its being a
    // link.
    std::filesystem::create_symlink(dir / "max", dir / "link");
    std::string buffer;
    const auto max = read_search_file((dir / "max").string(), buffer);
    ASSERT_TRUE(max);
    // Compared before the buffer is used again, so the check holds even if the result refers into
    // it.
    EXPECT_EQ(*max, std::string(kMaxSearchedFileBytes, 'a'));
    std::ofstream(dir / "small") << "abc";
    // The buffer was last used for a far longer file, so this also shows that no leftover bytes
    // follow the new contents.
    EXPECT_EQ(read_search_file((dir / "small").string(), buffer), "abc");
    EXPECT_FALSE(read_search_file((dir / "over").string(), buffer));
    EXPECT_FALSE(read_search_file((dir / "link").string(), buffer));
    EXPECT_FALSE(read_search_file(dir.str(), buffer));
    EXPECT_FALSE(read_search_file((dir / "missing").string(), buffer));
}

// Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
// regression would therefore show as a hanging test, not as a failed expectation.
TEST(ReadSearchFileTest, FifoDoesNotStall) {
    testing::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string buffer;
    EXPECT_FALSE(read_search_file((dir / "fifo").string(), buffer));
}

// A line-safe pattern gives the same hits whether it sees one line or the whole text. `a\z` does
// not: over the whole text it fits only at the very end, but line by line it fits at the end of
// any line. Such patterns must be run on lines one at a time. `^`, `$` and `\b` come out the same
// either way and stay on the safe list.
TEST(LineSafetyTest, AssertionsThatSeePastTheLineUseEveryLine) {
    for (const char* unsafe : {"a\\z", "(?=a)", "(?!a)", "(?<=a)b", "(?>a)", "a*+", "(?-m)a$",
                               "(*COMMIT)a", "\\Ka", "a\\R"})
        EXPECT_FALSE(regex_is_line_safe(unsafe)) << unsafe;
    for (const char* safe : {"\\w+_buffer\\b", "^foo$", "(?:a|b)c", "(?<n>x)\\k<n>", "a.b"})
        EXPECT_TRUE(regex_is_line_safe(safe)) << safe;
}

} // namespace
} // namespace vexil::files
