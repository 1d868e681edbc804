// ASCII case folding of single bytes, for the search's literal prefilter, whose literals are
// matched without case only where the pattern's letters are ASCII. Any thread.
#pragma once

namespace vexil::files {

inline char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace vexil::files
