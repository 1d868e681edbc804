/*
 * Checks which literal strings `required_literals` derives from a regex, and that a caseless scan
 * for them may compare ASCII alone. The parameterised suite feeds one pattern at a time and
 * compares the returned set, in order, or expects nothing where no literal can be relied on. The
 * case-folding test then collects the ASCII characters that survive as caseless literals and runs
 * them through the real engine against the Unicode characters beyond ASCII. `utf8` and
 * `matches_beyond_ascii` build that subject text and do the engine's side of the check.
 */
#include "files/required_literals.hpp"
#include "files/search_pattern.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vexil::files {
namespace {

struct LiteralCase {
    const char* name;
    std::string pattern;
    bool caseless;
    // Nothing: the prefilter must stand aside.
    std::optional<std::vector<std::string>> literals;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter of
// a failing case.
void PrintTo(const LiteralCase& c, std::ostream* os) {
    *os << c.name << ": " << c.pattern;
}

class RequiredLiteralsTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(RequiredLiteralsTest, FindsTheSetEveryMatchHolds) {
    const LiteralCase& c = GetParam();
    const auto found = required_literals(c.pattern, c.caseless);
    if (!c.literals) {
        // The streamed message is evaluated only when the expectation fails, so `found` is
        // dereferenced only when it holds a value.
        EXPECT_FALSE(found) << found->any_of.front();
        return;
    }
    ASSERT_TRUE(found);
    // Vector equality makes order count: `colou?r` must give "colour" before "color", not just
    // both of them.
    EXPECT_EQ(found->any_of, *c.literals);
    EXPECT_EQ(found->caseless, c.caseless);
}

using Strings = std::vector<std::string>;

// Runs are cut at whatever has no fixed text, and the longest is kept: `ab[0-9]cdef.gh` leaves
// "ab", "cdef" and "gh", so "cdef". On a tie the earlier run stays: caseless `class_kind` loses
// both s and k, leaving "cla", "_" and "ind", and "cla" is expected. One branch without a literal
// spoils the whole alternation, since a match could come through it. In the non-ASCII case the
// string is split before "e_x" because a hex escape would otherwise swallow the "e".
INSTANTIATE_TEST_SUITE_P(
    Patterns, RequiredLiteralsTest,
    ::testing::Values(
        LiteralCase{"PlainLiteral", "memcpy", false, Strings{"memcpy"}},
        LiteralCase{"EscapedQuery", "a\\(b\\.c", false, Strings{"a(b.c"}},
        LiteralCase{"WordBoundariesKeepTheRun", "\\b(?:cat)\\b", false, Strings{"cat"}},
        LiteralCase{"ClassBreaksTheRun", "\\w+_buffer\\b", true, Strings{"_buffer"}},
        LiteralCase{"LongestRunWins", "ab[0-9]cdef.gh", false, Strings{"cdef"}},
        LiteralCase{"Alternation", "foo|bar", false, Strings{"foo", "bar"}},
        LiteralCase{"AlternationInsideConcatenation", "(?:foo|bar)baz", false,
                    Strings{"foobaz", "barbaz"}},
        LiteralCase{"AlternationOfRequiredParts", "x\\d+foo|y\\s+bar", false,
                    Strings{"foo", "bar"}},
        LiteralCase{"NamedGroup", "(?<word>hello) world", false, Strings{"hello world"}},
        LiteralCase{"OptionalCharacter", "colou?r", false, Strings{"colour", "color"}},
        LiteralCase{"OptionalAtomGivesAlternatives", "(?:ab)?cd", false, Strings{"abcd", "cd"}},
        LiteralCase{"PlusKeepsTheAtom", "(?:abc)+d", false, Strings{"abc"}},
        LiteralCase{"BracesFromOneKeepTheAtom", "(?:abc){2,5}", false, Strings{"abc"}},
        LiteralCase{"BraceThatIsNoQuantifier", "a{x}", false, Strings{"a{x}"}},
        LiteralCase{"ClosingBracketFirstInClass", "[]x]abc", false, Strings{"abc"}},
        LiteralCase{"PosixClass", "[[:alpha:]]+_id", false, Strings{"_id"}},
        LiteralCase{"AnchorsAreEmpty", "^foo$", false, Strings{"foo"}},
        LiteralCase{"CaselessIsLowered", "MemCpy", true, Strings{"memcpy"}},
        LiteralCase{"CaselessKelvinAndLongS", "class_kind", true, Strings{"cla"}},
        LiteralCase{"CaselessNonAsciiBreaks",
                    "stra\xC3\x9F"
                    "e_x",
                    true, Strings{"tra"}},
        LiteralCase{"CaseSensitiveNonAsciiKept", "\xD0\xBA\xD0\xBE\xD1\x82", false,
                    Strings{"\xD0\xBA\xD0\xBE\xD1\x82"}},
        LiteralCase{"EscapedNonAscii", "\\\xD0\xBA", false, Strings{"\xD0\xBA"}},
        // Where the prefilter must stand aside.
        LiteralCase{"CaselessCyrillic", "\xD0\xBA\xD0\xBE\xD1\x82", true, std::nullopt},
        LiteralCase{"OnlyKelvinLetter", "k", true, std::nullopt},
        LiteralCase{"EmptyBranch", "foo|", false, std::nullopt},
        LiteralCase{"BranchWithoutLiteral", "foo|\\d+", false, std::nullopt},
        LiteralCase{"Star", "(?:abc)*", false, std::nullopt},
        LiteralCase{"BracesFromZero", "(?:abc){0,2}", false, std::nullopt},
        LiteralCase{"OnlyClasses", "[a-z]+\\d", false, std::nullopt},
        LiteralCase{"InlineOptions", "(?i)abc", false, std::nullopt},
        LiteralCase{"LookAhead", "(?=abc)", false, std::nullopt},
        LiteralCase{"LookBehind", "(?<=abc)d", false, std::nullopt},
        LiteralCase{"Verb", "(*UTF)abc", false, std::nullopt},
        LiteralCase{"Quoting", "\\Qa.b\\E", false, std::nullopt},
        LiteralCase{"Property", "\\p{Lu}abc", false, std::nullopt},
        LiteralCase{"HexEscape", "\\x{41}bc", false, std::nullopt},
        LiteralCase{"Backreference", "(a)\\1bc", false, std::nullopt},
        LiteralCase{"NamedCharacter", "\\N{U+41}bc", false, std::nullopt},
        LiteralCase{"BraceFormOfNewerEngines", "ab{,3}", false, std::nullopt},
        LiteralCase{"BraceWithSpace", "ab{ 3}", false, std::nullopt},
        LiteralCase{"UnclosedGroup", "(abc", false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Expects a valid code point: surrogates would be encoded like other three-byte values, so the
// caller leaves them out.
std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+212A, the Kelvin sign, becomes E2 84 AA.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Whether the engine, without case, matches any character outside ASCII with the pattern.
bool matches_beyond_ascii(const std::string& pattern) {
    // Built once on first use and shared by later calls, because the text runs to about 4.4
    // million bytes.
    static const std::string every_character = [] {
        std::string s;
        // Surrogates have no valid UTF-8 form, and one of them would make the whole subject
        // invalid.
        for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp)
            if (cp < 0xD800 || cp > 0xDFFF) s += utf8(cp);
        return s;
    }();
    // Case sensitivity is left at its default, which is off, so the engine applies its own case
    // folding here.
    SearchOptions options;
    options.regex = true;
    auto compiled = SearchPattern::compile(pattern, options);
    EXPECT_TRUE(compiled) << pattern;
    PatternMatcher matcher(*compiled);
    auto m = matcher.find(every_character, 0);
    // An engine failure is not the same as finding nothing. It is reported here, since the return
    // value below would turn it into a plain false.
    EXPECT_TRUE(m);
    return m && m->has_value();
}

// The scan without case compares ASCII only; that holds only if the engine's case folding never
// lets a character kept in a caseless literal match a character outside ASCII.
TEST(RequiredLiteralsCaseFoldingTest, CaselessLiteralsMatchOnlyAscii) {
    std::string kept;
    // Starts at 1, so the NUL character is not examined.
    for (int c = 1; c < 0x80; ++c) {
        const std::string one(1, static_cast<char>(c));
        // Escaping keeps characters such as `.` or `|` literal; unescaped, they would act as
        // operators both here and in the joined pattern.
        const std::string pattern = escape_literal(one);
        const auto found = required_literals(pattern, true);
        // Characters that yield no caseless literal, such as "k", are left out, because the
        // prefilter never searches for them.
        if (!found) continue;
        ASSERT_EQ(found->any_of.size(), 1u) << c;
        // The survivors form one alternation, so a single pass over the large text tests them
        // together.
        kept += (kept.empty() ? "" : "|") + pattern;
    }
    EXPECT_FALSE(matches_beyond_ascii(kept)) << kept;
    // The check can fail: the letters left out do match beyond ASCII.
    EXPECT_TRUE(matches_beyond_ascii("k"));
    EXPECT_TRUE(matches_beyond_ascii("s"));
}

} // namespace
} // namespace vexil::files
