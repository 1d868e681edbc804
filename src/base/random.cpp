/*
 * Draws random bytes from getrandom and shapes them into UUIDs, with text checks beside them. Both
 * text forms start from new_uuid_v4_bytes, and the hex form is the canonical one with its four
 * hyphens removed.
 */
#include "base/random.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>
#include <uuid/uuid.h>

namespace vexil {

void random_bytes(void* buf, std::size_t len) {
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        const ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("getrandom");
            std::abort();
        }
        // getrandom may deliver fewer bytes than asked, so the loop goes on with the remainder.
        p += n;
        len -= static_cast<std::size_t>(n);
    }
}

std::array<std::uint8_t, 16> new_uuid_v4_bytes() {
    std::array<std::uint8_t, 16> raw;
    random_bytes(raw.data(), raw.size());
    // The high four bits of byte 6 hold the version and the top two of byte 8 the variant: 0xff
    // becomes 0x4f here and 0xbf below.
    raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0f) | 0x40);
    raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3f) | 0x80);
    return raw;
}

std::string new_uuid_v4() {
    auto raw = new_uuid_v4_bytes();
    char text[37];
    uuid_unparse_lower(raw.data(), text);
    return text;
}

std::string new_uuid_v4_hex() {
    std::string text = new_uuid_v4();
    std::string hex;
    hex.reserve(32);
    for (char c : text)
        if (c != '-') hex += c;
    return hex;
}

bool is_canonical_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    char copy[37];
    text.copy(copy, 36);
    copy[36] = '\0';
    uuid_t raw;
    if (uuid_parse(copy, raw) != 0) return false;
    char back[37];
    uuid_unparse_lower(raw, back);
    // uuid_parse accepts upper case too; comparing with the lower-case form rejects it.
    return text == std::string_view(back, 36);
}

bool has_non_token_char(std::string_view text) {
    // Unsigned bytes put all non-ASCII text outside the ranges; empty text returns false.
    for (unsigned char c : text) {
        const bool token = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!token) return true;
    }
    return false;
}

} // namespace vexil
