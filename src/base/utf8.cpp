/*
 * Walks byte strings one UTF-8 sequence at a time, either to check or to repair them. The two
 * checks share one routine that measures the sequence at an offset and ends the walk with width 0
 * at the first fault. The yes/no form also skips plain ASCII in blocks, while the other returns
 * the fault, which the text builder can put into words. The repair decodes on its own and carries
 * on after a fault.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vexil {

namespace {

bool continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The range the second byte of a sequence must lie in, given its first byte; these ranges
// shut out overlong forms, surrogates and values above U+10FFFF.
bool second_byte_ok(unsigned char first, unsigned char b) {
    // For example, E0 80 would begin an overlong form and ED A0 a surrogate, so both fail at the
    // second byte.
    switch (first) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return continuation(b);
    }
}

// The width of the valid sequence that starts at bytes[i]; 0 with error set when none does.
std::size_t sequence_width(std::string_view bytes, std::size_t i, Utf8Error& error) {
    const std::size_t n = bytes.size();
    const auto first = static_cast<unsigned char>(bytes[i]);
    std::size_t width = 0;
    if (first < 0x80)
        width = 1;
    else if (first >= 0xC2 && first <= 0xDF)
        width = 2;
    else if (first >= 0xE0 && first <= 0xEF)
        width = 3;
    else if (first >= 0xF0 && first <= 0xF4)
        width = 4;
    else
        return error = Utf8Error{i, 1}, 0;
    for (std::size_t k = 1; k < width; ++k) {
        // The end of input is tested before the byte is read. E2 82 at the end gives length 0; E2
        // 82 41 gives length 2, the bytes that were good before the 41.
        if (i + k >= n) return error = Utf8Error{i, 0}, 0;
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        if (!(k == 1 ? second_byte_ok(first, b) : continuation(b)))
            return error = Utf8Error{i, k}, 0;
    }
    return width;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    Utf8Error error;
    while (i < n) {
        // Eight ASCII bytes at a time: most text is ASCII.
        if (i + 8 <= n) {
            std::uint64_t word;
            // The copy works at any alignment. A byte is ASCII when its top bit is clear, so one
            // masked test covers all eight; if it fails, one sequence is checked and the block
            // test is tried again.
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t width = sequence_width(bytes, i, error);
        if (width == 0) return false;
        i += width;
    }
    return true;
}

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
    std::size_t i = 0;
    Utf8Error error;
    while (i < bytes.size()) {
        const std::size_t width = sequence_width(bytes, i, error);
        if (width == 0) return error;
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

std::string lossy_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < in.size()) {
        const unsigned char c = byte(i);
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (c < 0x80)
            len = 1;
        else if ((c & 0xE0) == 0xC0)
            len = 2, min = 0x80;
        else if ((c & 0xF0) == 0xE0)
            len = 3, min = 0x800;
        else if ((c & 0xF8) == 0xF0)
            len = 4, min = 0x10000;
        bool valid = len != 0 && i + len <= in.size();
        // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4.
        std::uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
        for (std::size_t k = 1; valid && k < len; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        // C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused here.
        if (valid && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.append(in.substr(i, len));
            i += len;
            continue;
        }
        // One replacement for the longest prefix of a sequence that could still have been valid.
        out += "\xEF\xBF\xBD";
        std::size_t skip = 1;
        if (len > 1) {
            // Stops at the first byte that is not a continuation, so E2 82 41 gives one U+FFFD and
            // keeps the A.
            while (skip < len && i + skip < in.size() && (byte(i + skip) & 0xC0) == 0x80)
                ++skip;
        }
        i += skip;
    }
    return out;
}

} // namespace vexil
