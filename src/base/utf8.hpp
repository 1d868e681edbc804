// UTF-8 checks and repair: a fast yes/no check, a check that says where and how the bytes
// stop being UTF-8 (in the words the pages see), and a repair that replaces what is not UTF-8.
// All three agree on what is valid: overlong forms, surrogates and values above U+10FFFF are not.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexil {

// Whether bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

struct Utf8Error {
    // Offset of the first byte that does not start a valid sequence.
    std::size_t index = 0;
    // Length of the invalid sequence (1 to 3); 0 when the bytes end inside a sequence.
    std::size_t length = 0;
};

// The first error, or nullopt for valid UTF-8.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
std::string utf8_error_text(const Utf8Error& e);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace vexil
