// Bytes made of a text and the text of bytes, as tests write and compare contents.
#pragma once

#include "base/json.hpp"

#include <string>

namespace vexil::testing {

inline Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

} // namespace vexil::testing
