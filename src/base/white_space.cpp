#include "base/white_space.hpp"

namespace vexil {

namespace {

// Decodes the UTF-8 sequence that starts at text[i]; len receives its length. Every white
// space character lies below U+10000, so only the one- to three-byte forms are decoded; other
// bytes give a character that is not white space, one byte long.
std::uint32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
    len = 1;
    if (b(0) < 0x80) return b(0);
    if ((b(0) & 0xe0) == 0xc0 && i + 1 < text.size() && (b(1) & 0xc0) == 0x80) {
        len = 2;
        return ((b(0) & 0x1fu) << 6) | (b(1) & 0x3fu);
    }
    if ((b(0) & 0xf0) == 0xe0 && i + 2 < text.size() && (b(1) & 0xc0) == 0x80 &&
        (b(2) & 0xc0) == 0x80) {
        len = 3;
        return ((b(0) & 0x0fu) << 12) | ((b(1) & 0x3fu) << 6) | (b(2) & 0x3fu);
    }
    return 0xfffd;
}

} // namespace

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
           cp == 0x205f || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0, end = 0, len = 0;
    bool seen = false;
    for (std::size_t i = 0; i < text.size(); i += len) {
        if (is_white_space(decode_at(text, i, len))) continue;
        if (!seen) begin = i;
        seen = true;
        end = i + len;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

} // namespace vexil
