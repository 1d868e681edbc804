// The file filter of folder search: a glob matched against a relative path or a file name.
// "?" is one byte other than "/", "*" a run of bytes without "/", "**" any run of bytes, and
// "**/" may also match nothing; every other byte matches itself. Matching simulates all
// positions of the glob at once, so its cost is linear in the text for a given glob and never
// explodes on patterns like "*a*a*a*b". Unlike the framework's TextGlob, "*" and "?" stop at
// "/" here. Immutable after construction, so thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexil::files {

class PathGlob {
public:
    explicit PathGlob(std::string_view glob);

    // Whether the glob matches the whole text, byte by byte and case-sensitively.
    bool matches(std::string_view text) const;

private:
    // "**/" is two tokens: its entry, from which the whole group may match nothing, and its
    // body, reached once a byte has been read, which must end with a "/".
    enum class Kind { byte, one, star, any_run, dirs_entry, dirs_body };
    struct Token {
        Kind kind;
        unsigned char byte = 0;
    };

    // Adds the states reachable from the active ones without reading a byte.
    void close(std::vector<char>& states) const;

    std::vector<Token> tokens_;
};

// One glob against one text (compiles the glob on every call).
bool glob_match(std::string_view glob, std::string_view text);

} // namespace vexil::files
