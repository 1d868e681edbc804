#include "files/literal_scan.hpp"

#include "files/ascii_case.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexil::files {

namespace {

// How common each byte is in source code and text (0 the rarest, 255 the most common), counted
// once over C headers, documentation and Python sources. Only the order matters: the scan looks
// for the rarest byte of a literal, so that it stops on few false candidates.
constexpr std::array<std::uint8_t, 256> kByteRank = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   197, 244, 9,   97,  153, 10,  11,  //
    12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  //
    255, 165, 187, 206, 162, 163, 175, 174, 223, 225, 229, 167, 221, 198, 215, 234, //
    216, 209, 203, 191, 185, 193, 183, 176, 184, 194, 200, 205, 190, 188, 189, 159, //
    178, 227, 201, 226, 214, 239, 208, 212, 196, 231, 172, 199, 232, 210, 233, 228, //
    222, 171, 224, 240, 235, 207, 195, 186, 204, 192, 168, 170, 177, 169, 158, 253, //
    164, 246, 219, 245, 242, 254, 238, 220, 236, 250, 173, 218, 243, 230, 249, 248, //
    241, 180, 247, 251, 252, 237, 213, 202, 211, 217, 182, 181, 166, 179, 160, 28,  //
    154, 113, 122, 140, 107, 119, 84,  106, 101, 79,  81,  86,  77,  124, 120, 94,  //
    103, 70,  74,  115, 134, 96,  98,  121, 132, 150, 71,  102, 151, 149, 75,  112, //
    129, 143, 108, 111, 146, 137, 99,  126, 116, 157, 93,  127, 89,  142, 109, 88,  //
    123, 144, 117, 138, 128, 125, 152, 68,  135, 91,  114, 133, 148, 139, 118, 87,  //
    29,  30,  156, 161, 136, 145, 82,  31,  76,  83,  32,  61,  67,  33,  104, 95,  //
    147, 130, 34,  35,  36,  37,  66,  100, 110, 105, 38,  39,  40,  41,  42,  43,  //
    131, 141, 155, 92,  85,  90,  78,  80,  69,  72,  62,  44,  63,  64,  45,  73,  //
    65,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  //
};

bool is_lower_ascii_letter(char c) {
    return c >= 'a' && c <= 'z';
}

// The rank of a byte as the scan will look for it: without case a letter is met in both cases.
unsigned rank_of(char c, bool caseless) {
    const auto b = static_cast<unsigned char>(c);
    if (!caseless || !is_lower_ascii_letter(c)) return kByteRank[b];
    return unsigned{kByteRank[b]} + kByteRank[b - 0x20];
}

// The first byte in [p, end) that is a lowercase ASCII letter or its uppercase partner (setting
// bit 5 maps both onto the lowercase one and nothing else onto it), or end.
const char* find_letter_either_case(const char* p, const char* end, char lower) {
#if defined(__SSE2__)
    const __m128i bit = _mm_set1_epi8(0x20);
    const __m128i want = _mm_set1_epi8(lower);
    while (end - p >= 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const int ma = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(a, bit), want));
        const int mb = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(b, bit), want));
        if ((ma | mb) != 0)
            return ma != 0 ? p + __builtin_ctz(static_cast<unsigned>(ma))
                           : p + 16 + __builtin_ctz(static_cast<unsigned>(mb));
        p += 32;
    }
#endif
    for (; p < end; ++p)
        if ((*p | 0x20) == lower) return p;
    return end;
}

bool equal_caseless(const char* text, const std::string& lower) {
    for (std::size_t i = 0; i < lower.size(); ++i)
        if (lower_ascii(text[i]) != lower[i]) return false;
    return true;
}

} // namespace

LiteralScan::LiteralScan(const RequiredLiterals& literals) : caseless_(literals.caseless) {
    for (const auto& bytes : literals.any_of) {
        std::size_t rare_at = 0;
        for (std::size_t i = 1; i < bytes.size(); ++i)
            if (rank_of(bytes[i], caseless_) < rank_of(bytes[rare_at], caseless_)) rare_at = i;
        needles_.push_back(Needle{bytes, rare_at, 0, 0});
    }
    start({});
}

void LiteralScan::start(std::string_view text) {
    text_ = text;
    for (auto& n : needles_) {
        n.next = 0;
        n.searched_from = std::string_view::npos; // nothing searched in this text yet
    }
}

std::size_t LiteralScan::find(std::size_t from) {
    std::size_t best = std::string_view::npos;
    for (auto& n : needles_) {
        // The occurrence kept is still the first at or after from when it was searched for from
        // an earlier place and lies at or after from (npos when there was none).
        if (n.searched_from > from || n.next < from) {
            n.next = find_one(n, from);
            n.searched_from = from;
        }
        best = std::min(best, n.next);
    }
    return best;
}

std::size_t LiteralScan::find_one(const Needle& needle, std::size_t from) const {
    const std::size_t len = needle.bytes.size();
    if (from > text_.size() || text_.size() - from < len) return std::string_view::npos;
    const char* const base = text_.data();
    // The rare byte of an occurrence starting at s sits at s + rare_at; the last start that fits
    // is size - len.
    const char* p = base + from + needle.rare_at;
    const char* const end = base + (text_.size() - len) + needle.rare_at + 1;
    const char rare = needle.bytes[needle.rare_at];
    const bool either_case = caseless_ && is_lower_ascii_letter(rare);
    while (p < end) {
        const char* hit;
        if (either_case) {
            hit = find_letter_either_case(p, end, rare);
        } else {
            hit = static_cast<const char*>(std::memchr(p, rare, static_cast<std::size_t>(end - p)));
            if (hit == nullptr) hit = end;
        }
        if (hit == end) break;
        const char* start = hit - needle.rare_at;
        if (caseless_ ? equal_caseless(start, needle.bytes)
                      : std::memcmp(start, needle.bytes.data(), len) == 0)
            return static_cast<std::size_t>(start - base);
        p = hit + 1;
    }
    return std::string_view::npos;
}

} // namespace vexil::files
