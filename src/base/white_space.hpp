// Unicode white space: the White_Space property and trimming of UTF-8 text. Pure functions;
// thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexil {

// Whether a code point has the Unicode White_Space property.
bool is_white_space(std::uint32_t cp);

// text without the white space characters at its two ends. Bytes that are not UTF-8 count as
// characters that are not white space.
std::string_view trim_white_space(std::string_view text);

} // namespace vexil
