/*
 * Walks the bytes one sequence at a time: the first byte fixes the width, the second is held to a
 * range that depends on the first, and the others need only be continuation bytes.
 */
#include "files/utf8_check.hpp"

namespace vexil::files {

namespace {

bool continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The range the second byte of a sequence must lie in, given its first byte; these ranges
// shut out overlong forms, surrogates and values above U+10FFFF.
bool second_byte_ok(unsigned char first, unsigned char b) {
    switch (first) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return continuation(b);
    }
}

} // namespace

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        std::size_t width = 0;
        // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms,
        // and 0xF5 upwards would pass U+10FFFF, so these fail with length 1.
        if (first < 0x80)
            width = 1;
        else if (first >= 0xC2 && first <= 0xDF)
            width = 2;
        else if (first >= 0xE0 && first <= 0xEF)
            width = 3;
        else if (first >= 0xF0 && first <= 0xF4)
            width = 4;
        else
            return Utf8Error{i, 1};
        for (std::size_t k = 1; k < width; ++k) {
            if (i + k >= n) return Utf8Error{i, 0};
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            // k is the number of bytes accepted so far: F0 9F 41 fails at k = 2 and reports length
            // 2, while F0 9F at the end of the input reports length 0.
            if (!(k == 1 ? second_byte_ok(first, b) : continuation(b))) return Utf8Error{i, k};
        }
        i += width;
    }
    return std::nullopt;
}

std::string utf8_error_text(const Utf8Error& e) {
    if (e.length == 0)
        return "incomplete utf-8 byte sequence from index " + std::to_string(e.index);
    return "invalid utf-8 sequence of " + std::to_string(e.length) + " bytes from index " +
           std::to_string(e.index);
}

} // namespace vexil::files
