// Glob patterns over one piece of text: a window label, a URL or one path component.
// "*" matches any run of characters, the empty run included; "?" matches any one character;
// every other character matches itself, case included. A pattern is compiled once, when it is
// made, and is immutable afterwards, so any thread may match against it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexil::config {

class Glob {
public:
    explicit Glob(std::string text);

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

} // namespace vexil::config
