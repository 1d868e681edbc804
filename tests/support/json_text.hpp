// The JSON value of a test's literal text, read by the program's own parser, so repeated keys
// stay in the object as the record readers see them. A literal that does not parse fails the
// test with the parser's text. Any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vexil::testing {

inline Json json_text(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) throw std::invalid_argument("test JSON: " + parsed.error());
    return std::move(*parsed);
}

} // namespace vexil::testing
