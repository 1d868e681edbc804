// Long test inputs written short: a piece of text repeated. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexil::testing {

// piece, n times over.
inline std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

} // namespace vexil::testing
