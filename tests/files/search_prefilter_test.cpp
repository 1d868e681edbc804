// The prefilter must never change what a search finds: each pattern's hits over a text that
// holds the traps of case folding and line ends are compared with the engine run on every line.
#include "files/search_file.hpp"
#include "files/search_text.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace vexil::files {
namespace {

// Where a hit is: its line, the column it starts at and its length, in characters.
using HitPlace = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// Lines with ASCII and Unicode case partners (U+212A KELVIN SIGN, U+017F LONG S, U+0130,
// U+0131, Cyrillic, German sharp s), CR LF, and words cut at every place.
const std::string kText = "memcpy(dst, src, n); MEMCPY Memcpy\r\n"
                          "frame_buffer ring_Buffer render_BUFFER "
                          "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5_buffer\n"
                          "\xE2\x84\xAA"
                          "ind of \xC5\xBF"
                          "tream: Kind KIND \xE2\x84\xAA"
                          "elvin\n"
                          "cla\xC5\xBF\xC5\xBF cla\xC3\x9F CLASS class_kind\n"
                          "\xC4\xB0stanbul \xC4\xB1stanbul Istanbul istanbul\n"
                          "\xD0\x9A\xD0\xBE\xD1\x82 \xD0\xBA\xD0\xBE\xD1\x82 "
                          "\xD0\x9A\xD0\x9E\xD0\xA2\xD1\x91\xD0\xBD\xD0\xBE\xD0\xBA\n"
                          "colour color colr foo bar baz foobaz barbaz\n"
                          "a{x} a{2} aa {abc} [x] (y) \\z\n"
                          "\n"
                          "last line without end memcpy";

// One query with its switches, and the kind of candidate scan that compiling it must choose.
struct PatternCase {
    const char* name;
    std::string query;
    bool regex;
    bool case_sensitive;
    bool whole_word;
    CandidateScan scan;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.name << ": " << c.query;
}

// The result limit and the globs keep their defaults here; the test hands its own limit to
// search().
SearchOptions options_of(const PatternCase& c) {
    SearchOptions o;
    o.regex = c.regex;
    o.case_sensitive = c.case_sensitive;
    o.whole_word = c.whole_word;
    return o;
}

// The hits of the engine run on every line of text, without any prefilter.
std::vector<HitPlace> hits_of_every_line(const std::shared_ptr<const SearchPattern>& pattern,
                                         std::string text) {
    // Drops the CR of each CR LF, so that columns and end-of-line matches see the line without it.
    // Erasing one byte leaves the LF in place, and the line count does not change.
    for (std::size_t cr = text.find("\r\n"); cr != std::string::npos; cr = text.find("\r\n"))
        text.erase(cr, 1);
    // One matcher serves all lines; each call gets the line and the byte offset to start from.
    PatternMatcher matcher(pattern);
    std::vector<HitPlace> hits;
    std::uint64_t line_no = 0;
    for (std::size_t start = 0; start < text.size(); ++line_no) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        // The bound includes line.size(), so an empty line is tried once and a match at the end of
        // a line can be found.
        for (std::size_t pos = 0; pos <= line.size();) {
            auto m = matcher.find(line, pos);
            EXPECT_TRUE(m);
            // An engine error is recorded by the EXPECT above and ends this line only. ASSERT
            // cannot be used here, since the function returns a value.
            if (!m || !*m) break;
            const auto [s, e] = **m;
            // An empty match is not a hit. The search moves on by one whole character, because
            // stepping one byte could land inside a UTF-8 sequence, and not stepping at all would
            // loop forever. For "^$" on the empty line, s, e and the size are all 0, so the loop
            // ends with nothing recorded.
            if (s == e) {
                if (e >= line.size()) break;
                pos = e + char_length_at(line, e);
                continue;
            }
            hits.emplace_back(line_no, count_chars(line.substr(0, s)),
                              count_chars(line.substr(s, e - s)));
            // The next search starts where this hit ended, so hits do not overlap.
            pos = e;
        }
        start = end + 1;
    }
    return hits;
}

class SearchPrefilterTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(SearchPrefilterTest, FindsWhatEveryLineGives) {
    const PatternCase& c = GetParam();
    auto pattern = SearchPattern::compile(c.query, options_of(c));
    ASSERT_TRUE(pattern) << pattern.error();
    // Equal hits alone would not show that the prefilter ran, as a pattern that falls back to a
    // slower scan finds the same ones. This pins the chosen scan.
    EXPECT_EQ((*pattern)->scan(), c.scan);
    FileSearcher searcher(*pattern);
    std::vector<HitPlace> hits;
    // The limit cannot cut the list short: kText is far below 5000 bytes, and the expected hits
    // are non-empty and do not overlap.
    ASSERT_TRUE(searcher.search(kText, 5000,
                                [&](FileHit&& h) { hits.emplace_back(h.line, h.col, h.length); }));
    // The vectors are compared in order, so the searcher must also report its hits in text order.
    EXPECT_EQ(hits, hits_of_every_line(*pattern, kText));
}

constexpr auto kLiteral = CandidateScan::literal;
constexpr auto kPattern = CandidateScan::pattern;
constexpr auto kEveryLine = CandidateScan::every_line;

// The scan depends on the switches as well as on the text: the same Cyrillic word is a literal
// scan when case matters and a pattern scan when it does not. Length counts differently by kind of
// query: a plain "_" is scanned as a literal, while the short "_id" inside a regex is not.
INSTANTIATE_TEST_SUITE_P(
    Patterns, SearchPrefilterTest,
    ::testing::Values(
        PatternCase{"Literal", "memcpy", false, true, false, kLiteral},
        PatternCase{"CaselessLiteral", "memcpy", false, false, false, kLiteral},
        PatternCase{"CaselessRegex", "\\w+_buffer\\b", true, false, false, kLiteral},
        PatternCase{"CaseSensitiveRegex", "\\w+_buffer\\b", true, true, false, kLiteral},
        PatternCase{"WholeWordCaseless", "memcpy", false, false, true, kLiteral},
        PatternCase{"Alternation", "foobaz|barbaz", true, true, false, kLiteral},
        PatternCase{"CaselessAlternation", "(?:foo|BAR)baz", true, false, false, kLiteral},
        PatternCase{"OptionalCharacter", "colou?r", true, false, false, kLiteral},
        PatternCase{"Braces", "a\\{[x2]\\}|\\{abc\\}", true, true, false, kPattern},
        PatternCase{"LiteralBraces", "a{x}", true, true, false, kLiteral},
        PatternCase{"ClassBetweenLiterals", "cla[s\xC3\x9F]+", true, false, false, kPattern},
        PatternCase{"KelvinInLiteral", "kind of", false, false, false, kLiteral},
        PatternCase{"KelvinAlone", "k", false, false, false, kPattern},
        PatternCase{"LongSInLiteral", "stream", false, false, false, kLiteral},
        PatternCase{"DottedI", "istanbul", false, false, false, kLiteral},
        PatternCase{"CaselessCyrillicStandsAside", "\xD0\xBA\xD0\xBE\xD1\x82", false, false, false,
                    kPattern},
        PatternCase{"CaseSensitiveCyrillic", "\xD0\xBA\xD0\xBE\xD1\x82", false, true, false,
                    kLiteral},
        PatternCase{"ClassesOnlyStandAside", "[a-z]+\\d", true, false, false, kPattern},
        PatternCase{"ShortAlternativesStandAside", "foo|bar", true, true, false, kPattern},
        PatternCase{"ShortLiteralStandsAside", "[A-Z]+_id\\d", true, true, false, kPattern},
        PatternCase{"SingleByteLiteralQuery", "_", false, true, false, kLiteral},
        PatternCase{"LookAheadStandsAside", "(?=memcpy)m", true, false, false, kEveryLine},
        PatternCase{"EndOfSubject", "memcpy\\z", true, false, false, kLiteral},
        PatternCase{"AnchoredLine", "^memcpy", true, false, false, kLiteral},
        PatternCase{"EmptyLineOnly", "^$", true, false, false, kPattern}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::files
