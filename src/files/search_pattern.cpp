#define PCRE2_CODE_UNIT_WIDTH 8
#include "files/search_pattern.hpp"

#include <array>
#include <cstring>
#include <pcre2.h>

namespace vexil::files {

namespace {

// Limits that keep one match attempt from running away: a pattern that needs more is reported
// as too slow instead of stalling the search.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;
// The shortest required literal worth a prefilter when the engine could scan whole contents.
constexpr std::size_t kShortestScannedLiteral = 4;

std::string engine_message(int code) {
    std::array<PCRE2_UCHAR, 256> buf{};
    const int n = pcre2_get_error_message(code, buf.data(), buf.size());
    if (n < 0) return "PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Whether every "(?" of the pattern opens a plain non-capturing or named group.
bool only_plain_groups(std::string_view pattern) {
    for (std::size_t at = pattern.find("(?"); at != std::string_view::npos;
         at = pattern.find("(?", at + 2)) {
        const std::string_view rest = pattern.substr(at + 2);
        const bool plain =
            rest.starts_with(":") || rest.starts_with("P<") || rest.starts_with("'") ||
            (rest.starts_with("<") && !rest.starts_with("<=") && !rest.starts_with("<!"));
        if (!plain) return false;
    }
    return true;
}

} // namespace

std::string escape_literal(std::string_view query) {
    static constexpr std::string_view kSpecial = "#$&()*+-.?[\\]^{|}~";
    std::string out;
    out.reserve(query.size() * 2);
    for (const char c : query) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string build_pattern(std::string_view query, const SearchOptions& options) {
    std::string pattern = options.regex ? std::string(query) : escape_literal(query);
    if (options.whole_word) pattern = "\\b(?:" + pattern + ")\\b";
    return pattern;
}

bool regex_is_line_safe(std::string_view pattern) {
    // \R and \X take "\r\n" as one indivisible unit, which a line never holds.
    for (const std::string_view part :
         {"\\A", "\\z", "\\Z", "\\G", "\\K", "\\R", "\\X", "(*", "*+", "++", "?+", "}+"})
        if (contains(pattern, part)) return false;
    return only_plain_groups(pattern);
}

SearchPattern::~SearchPattern() {
    pcre2_code_free(code_);
}

Result<std::shared_ptr<const SearchPattern>> SearchPattern::compile(std::string_view query,
                                                                    const SearchOptions& options) {
    const std::string text = build_pattern(query, options);
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    if (cc == nullptr) return error("out of memory");
    // Lines are matched one at a time, and whole contents are scanned with "\n" as the only
    // line end, so "^" and "$" mean the same in both.
    pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE | PCRE2_MATCH_INVALID_UTF;
    if (!options.case_sensitive) flags |= PCRE2_CASELESS;
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                         flags, &code, &offset, cc);
    pcre2_compile_context_free(cc);
    if (compiled == nullptr)
        return error(engine_message(code) + " at offset " + std::to_string(offset));

    std::shared_ptr<SearchPattern> pattern(new SearchPattern());
    pattern->code_ = compiled;
    std::size_t size = 0;
    pcre2_pattern_info(compiled, PCRE2_INFO_SIZE, &size);
    if (size > kMaxCompiledPatternBytes)
        return error("compiled pattern is too large (" + std::to_string(size) +
                     " bytes; the limit is " + std::to_string(kMaxCompiledPatternBytes) + ")");
    // Without JIT the interpreter runs the same pattern, only slower.
    (void)pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);

    const bool line_safe = !options.regex || regex_is_line_safe(query);
    auto literals = required_literals(text, !options.case_sensitive);
    // A scan for a short literal stops on too many lines to pay for running the engine on each
    // of them apart: running the pattern over the whole contents (the engine looks for its first
    // characters itself) is faster, where it can be done. A literal query is the exception,
    // since every line it stops on holds a hit.
    const bool exact_query = !options.regex && options.case_sensitive;
    if (literals &&
        (literals->shortest() >= kShortestScannedLiteral || !line_safe || exact_query)) {
        pattern->scan_ = CandidateScan::literal;
        pattern->literals_ = std::move(*literals);
    } else if (line_safe) {
        pattern->scan_ = CandidateScan::pattern;
    }
    return std::shared_ptr<const SearchPattern>(std::move(pattern));
}

PatternMatcher::PatternMatcher(std::shared_ptr<const SearchPattern> pattern)
    : pattern_(std::move(pattern)) {
    data_ = pcre2_match_data_create_from_pattern(pattern_->code_, nullptr);
    context_ = pcre2_match_context_create(nullptr);
    jit_stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    if (data_ == nullptr || context_ == nullptr) throw std::bad_alloc();
    pcre2_set_match_limit(context_, kMatchLimit);
    pcre2_set_depth_limit(context_, kDepthLimit);
    pcre2_set_heap_limit(context_, kHeapLimitKiB);
    if (jit_stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
}

PatternMatcher::~PatternMatcher() {
    pcre2_jit_stack_free(jit_stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(data_);
}

Result<std::optional<Match>> PatternMatcher::find(std::string_view subject, std::size_t start,
                                                  bool not_empty) {
    const int rc =
        pcre2_match(pattern_->code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                    start, not_empty ? PCRE2_NOTEMPTY : 0, data_, context_);
    if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Match>();
    if (rc < 0) return error(engine_message(rc));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
    return std::optional<Match>(Match{ovector[0], ovector[1]});
}

} // namespace vexil::files
