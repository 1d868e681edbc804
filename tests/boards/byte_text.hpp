// Bytes made of a text and the text of bytes, as the board tests write and compare store files.
#pragma once

#include "base/json.hpp"

#include <string>

namespace vexil::boards::testing {

inline Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

} // namespace vexil::boards::testing
