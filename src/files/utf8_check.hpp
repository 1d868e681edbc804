// Strict UTF-8 validation that says where and how a byte string stops being UTF-8, in the
// words the pages see ("invalid utf-8 sequence of 1 bytes from index 0"). Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexil::files {

struct Utf8Error {
    // Offset of the first byte that does not start a valid sequence.
    std::size_t index = 0;
    // Length of the invalid sequence (1 to 3); 0 when the bytes end inside a sequence.
    std::size_t length = 0;
};

// The first error, or nullopt for valid UTF-8 (overlong forms, surrogates and values above
// U+10FFFF are invalid).
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
std::string utf8_error_text(const Utf8Error& e);

} // namespace vexil::files
