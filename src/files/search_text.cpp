/*
 * Counts, steps over and cuts UTF-8 text by looking for bytes of the form 10xxxxxx, which never
 * start a character. Only the trimming of trailing white space decodes code points.
 */
#include "files/search_text.hpp"

namespace vexil::files {

namespace {

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Whether the character that ends just before text[end] is Unicode White_Space; sets len to
// its byte length.
bool white_space_before(std::string_view text, std::size_t end, std::size_t& len) {
    // end must be at least 1, or this wraps; hit_preview tests to > from before it calls.
    std::size_t start = end - 1;
    while (start > 0 && is_continuation(static_cast<unsigned char>(text[start])))
        --start;
    len = end - start;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data() + start);
    std::uint32_t cp = 0;
    // Four-byte characters need no decoding, since no White_Space character lies above U+FFFF.
    if (len == 1)
        cp = p[0];
    else if (len == 2)
        cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    else if (len == 3)
        cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    else
        return false;
    return is_white_space(cp);
}

} // namespace

std::uint64_t count_chars(std::string_view text) {
    std::uint64_t n = 0;
    for (const char c : text)
        n += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
    return n;
}

std::size_t char_length_at(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && is_continuation(static_cast<unsigned char>(text[end])))
        ++end;
    return end - at;
}

std::string hit_preview(std::string_view line, std::size_t start, std::size_t end) {
    std::size_t from = start;
    // Each round steps back one byte, then on to the character's first byte. In an ASCII line a
    // match at 50 gives from = 10, so the ellipsis is added; a match at 30 stops at 0 and gets
    // none.
    for (std::size_t k = 0; k < kPreviewCharsBefore && from > 0; ++k) {
        --from;
        while (from > 0 && is_continuation(static_cast<unsigned char>(line[from])))
            --from;
    }
    std::size_t to = end;
    for (std::size_t k = 0; k < kPreviewCharsAfter && to < line.size(); ++k)
        to += char_length_at(line, to);
    std::size_t len = 0;
    while (to > from && white_space_before(line, to, len))
        to -= len;
    std::string out = from > 0 ? "\xE2\x80\xA6" : "";
    out.append(line.substr(from, to - from));
    return out;
}

} // namespace vexil::files
