// Glob patterns over one piece of text: a window label, a URL or one path component. Unlike
// the path globs of folder search (files/glob_match.hpp), no character is special here: "*"
// matches any run of characters, "/" included and the empty run too; "?" matches any one
// character; every other character matches itself, case included. A pattern is compiled once, when
// it is made, and is immutable afterwards, so any thread may match against it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexil {

class TextGlob {
public:
    explicit TextGlob(std::string text);

    const std::string& text() const { return text_; }
    // True when the pattern matches the whole of s.
    bool matches(std::string_view s) const;

private:
    enum class Kind { text, any_one, any_run };
    struct Token {
        Kind kind;
        std::string text;
    };
    bool match_from(std::size_t token, std::string_view s) const;

    std::string text_;
    std::vector<Token> tokens_;
};

} // namespace vexil
