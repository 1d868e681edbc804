// The compiled pattern of one folder search and the matcher that runs it. The pattern is built
// from the page's query (escaped unless it is a regular expression, wrapped in word boundaries
// for whole-word search) and compiled once with PCRE2 in UTF mode with Unicode classes and case
// folding, so that whole-word and case-insensitive search work for any script. It matches one
// line at a time; besides, it says how whole file contents may be scanned for candidate lines
// without missing any (see CandidateScan). SearchPattern is immutable and thread-safe; a
// PatternMatcher belongs to one thread.
#pragma once

#include "base/result.hpp"
#include "files/required_literals.hpp"
#include "files/search_options.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

namespace vexil::files {

// The largest compiled pattern accepted.
inline constexpr std::size_t kMaxCompiledPatternBytes = 4 * 1024 * 1024;

// How a file's whole contents are scanned for lines that may hold a hit. Each scan finds every
// line that the line-by-line matching would find a hit in (it may find more).
enum class CandidateScan {
    // Look for the literals that every match holds (RequiredLiterals), with a byte scan.
    literal,
    // Run the pattern over the whole contents: it cannot tell a line's end from the end of its
    // subject, so a match inside a line is also a match in the whole contents.
    pattern,
    // Try every line (regular expressions with anchors or assertions that could see past a line).
    every_line,
};

// The query escaped so that it matches literally: a backslash before each of
// # $ & ( ) * + - . ? [ \ ] ^ { | } ~.
std::string escape_literal(std::string_view query);

// The pattern text for a query and its options.
std::string build_pattern(std::string_view query, const SearchOptions& options);

// Whether a regular expression's matches inside a line are matches in the whole contents too:
// false when it holds anything that looks at the subject's edges or beyond the text it
// consumes (\A \z \Z \G \K, look-around, atomic groups, possessive quantifiers, verbs, option
// settings, \R and \X). The test is conservative: text that merely looks like one of these counts.
bool regex_is_line_safe(std::string_view pattern);

class SearchPattern {
public:
    ~SearchPattern();
    SearchPattern(const SearchPattern&) = delete;
    SearchPattern& operator=(const SearchPattern&) = delete;

    // Compiles the query; the error is the engine's description of the problem.
    static Result<std::shared_ptr<const SearchPattern>> compile(std::string_view query,
                                                                const SearchOptions& options);

    CandidateScan scan() const { return scan_; }
    // The literals looked for by CandidateScan::literal.
    const RequiredLiterals& literals() const { return literals_; }

private:
    friend class PatternMatcher;
    SearchPattern() = default;

    pcre2_real_code_8* code_ = nullptr;
    CandidateScan scan_ = CandidateScan::every_line;
    RequiredLiterals literals_;
};

struct Match {
    std::size_t start;
    std::size_t end;
};

class PatternMatcher {
public:
    explicit PatternMatcher(std::shared_ptr<const SearchPattern> pattern);
    ~PatternMatcher();
    PatternMatcher(const PatternMatcher&) = delete;
    PatternMatcher& operator=(const PatternMatcher&) = delete;

    // The leftmost match in subject that starts at or after start; with not_empty, empty
    // matches are passed over. The error (match, depth or heap limit reached) is the engine's
    // description.
    Result<std::optional<Match>> find(std::string_view subject, std::size_t start,
                                      bool not_empty = false);

private:
    std::shared_ptr<const SearchPattern> pattern_;
    pcre2_real_match_data_8* data_ = nullptr;
    pcre2_real_match_context_8* context_ = nullptr;
    pcre2_real_jit_stack_8* jit_stack_ = nullptr;
};

} // namespace vexil::files
