// The literals that every match of a folder-search pattern must contain, so that the search can
// look for them with a plain byte scan and hand the regular-expression engine only the lines
// that hold one. The reading of the pattern is conservative: whatever it does not fully
// understand (inline options, look-around, most escapes, unusual quantifiers) makes it answer
// nothing, and the search then runs the engine as it would without a prefilter. Pure functions;
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexil::files {

// A set of literals of which every match holds at least one as a contiguous run of bytes.
struct RequiredLiterals {
    // Never empty; no literal is empty. When caseless, every literal is lowercase ASCII made only
    // of bytes whose case partners are all ASCII, so that an ASCII comparison without case finds
    // every text the engine's Unicode case folding would match.
    std::vector<std::string> any_of;
    bool caseless = false;

    // The length of the shortest literal: how selective the set is.
    std::size_t shortest() const;
};

// The literals required by a PCRE2 pattern compiled in UTF mode with Unicode properties, without
// extended syntax, with case folding when caseless. Nothing when no useful set is known.
std::optional<RequiredLiterals> required_literals(std::string_view pattern, bool caseless);

} // namespace vexil::files
