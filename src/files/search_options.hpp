// The options of a folder search, read from the page's "options" argument: an object with the
// keys "regex", "caseSensitive", "wholeWord", "maxResults" and "globs", or an array of those
// five values in that order. Pure functions; thread-safe.
#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vexil::files {

inline constexpr std::uint64_t kDefaultMaxResults = 5000;

struct SearchOptions {
    bool regex = false;
    bool case_sensitive = false;
    bool whole_word = false;
    std::uint64_t max_results = kDefaultMaxResults;
    std::vector<std::string> globs;
};

// Reads the options, or gives the reader's description of the first mismatch (the expected
// type of the whole value is called "struct SearchOptions").
Result<SearchOptions> read_search_options(const Json& value);

} // namespace vexil::files
