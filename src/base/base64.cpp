#include "base/base64.hpp"

#include "base/big_endian.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <immintrin.h>

namespace vexil {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decode_table() {
    std::array<int, 256> t{};
    for (int& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}

constexpr auto kDecode = decode_table();

// The two characters of every 12-bit value (8 KiB, which stays in the cache): a group of three
// bytes is two lookups and two 2-byte stores instead of four of each.
constexpr std::array<std::array<char, 2>, 4096> pair_table() {
    std::array<std::array<char, 2>, 4096> t{};
    for (std::size_t v = 0; v < t.size(); ++v)
        t[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
    return t;
}

constexpr auto kPairs = pair_table();

char* put_pair(char* out, std::uint64_t twelve_bits) {
    std::memcpy(out, kPairs[twelve_bits].data(), 2);
    return out + 2;
}

// The 8 characters of the first 6 bytes of an 8-byte big-endian load.
char* put_six_bytes(char* out, std::uint64_t v) {
    out = put_pair(out, v >> 52);
    out = put_pair(out, (v >> 40) & 0xFFF);
    out = put_pair(out, (v >> 28) & 0xFFF);
    return put_pair(out, (v >> 16) & 0xFFF);
}

// Encodes 24 bytes a turn with AVX2 while a turn's reads stay inside the input, and returns how
// many groups it has written (4 characters each at out). Each 128-bit lane takes 12 bytes: the
// lanes load 16 bytes from in and from in + 12, so a turn reads in[24t, 24t + 28).
// Every 3-byte group is spread over a 32-bit element as the bytes b1 b0 b2 b1, so that each of
// its four 6-bit values lies whole within one 16-bit half; a multiply moves each value to the
// bottom of its own byte, and a table of 16 offsets by class (A-Z, a-z, 0-9, '+', '/') turns the
// values into characters.
__attribute__((target("avx2"))) std::size_t encode_groups_avx2(const std::uint8_t* in,
                                                               std::size_t groups, char* out) {
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0,
                                            2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i offsets =
        _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                         -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    std::size_t g = 0;
    for (; 3 * g + 28 <= 3 * groups; g += 8) {
        const auto* at = reinterpret_cast<const __m128i*>(in + 3 * g);
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(at)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * g + 12)), 1);
        const __m256i spread_bytes = _mm256_shuffle_epi8(bytes, spread);
        // The first and third values (multiplied down), then the second and fourth (up).
        const __m256i first_third =
            _mm256_mulhi_epu16(_mm256_and_si256(spread_bytes, _mm256_set1_epi32(0x0fc0fc00)),
                               _mm256_set1_epi32(0x04000040));
        const __m256i second_fourth =
            _mm256_mullo_epi16(_mm256_and_si256(spread_bytes, _mm256_set1_epi32(0x003f03f0)),
                               _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(first_third, second_fourth);
        // The class of each value: 0 for A-Z, 1 for a-z, 2 to 11 for the digits, 12 and 13.
        __m256i classes = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        classes = _mm256_sub_epi8(classes, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
        const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, classes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * g), text);
    }
    return g;
}

// Whether the processor has AVX2, asked once.
bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Writes the 4 * groups characters of `groups` whole 3-byte groups and returns their end.
char* encode_groups(const std::uint8_t* in, std::size_t groups, char* out) {
    std::size_t g = 0;
    if (has_avx2()) {
        g = encode_groups_avx2(in, groups, out);
        out += 4 * g;
    }
    // Twelve bytes a turn through two 8-byte loads, each of which reads two bytes past the six
    // it encodes: the turn reads in[3g, 3g + 14), inside the input while g + 5 <= groups.
    for (; g + 5 <= groups; g += 4) {
        const std::span<const std::uint8_t> bytes(in + 3 * g, 14);
        out = put_six_bytes(out, read_be64(bytes, 0));
        out = put_six_bytes(out, read_be64(bytes, 6));
    }
    for (; g < groups; ++g) {
        const std::uint8_t* b = in + 3 * g;
        const std::uint32_t n = (b[0] << 16) | (b[1] << 8) | b[2];
        out = put_pair(out, n >> 12);
        out = put_pair(out, n & 0xFFF);
    }
    return out;
}

} // namespace

std::string base64_encode(std::span<const std::uint8_t> in) {
    Base64Writer writer;
    writer.reserve(in.size());
    writer.append(in);
    return writer.finish();
}

void Base64Writer::reserve(std::size_t bytes) {
    out_.reserve(written_ + (carried_ + bytes + 2) / 3 * 4);
}

char* Base64Writer::room_for(std::size_t n) {
    // Growing the string fills the new room with zeros, but only a piece at a time: the encoder
    // overwrites it while it is still in the cache.
    if (out_.size() < written_ + n) out_.resize(written_ + n);
    char* at = out_.data() + written_;
    written_ += n;
    return at;
}

void Base64Writer::append(std::span<const std::uint8_t> in) {
    std::size_t i = 0;
    // Completes the group that the last piece left open.
    if (carried_ > 0) {
        if (carried_ + in.size() < 3) {
            for (std::uint8_t b : in)
                carry_[carried_++] = b;
            return;
        }
        std::uint8_t group[3];
        std::copy(carry_, carry_ + carried_, group);
        i = 3 - carried_;
        std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(i), group + carried_);
        carried_ = 0;
        encode_groups(group, 1, room_for(4));
    }
    // The piece's text is written in place.
    const std::size_t groups = (in.size() - i) / 3;
    encode_groups(in.data() + i, groups, room_for(groups * 4));
    for (i += groups * 3; i < in.size(); ++i)
        carry_[carried_++] = in[i];
}

std::string Base64Writer::finish() {
    if (carried_ > 0) {
        const std::uint32_t n = (carry_[0] << 16) | (carried_ == 2 ? carry_[1] << 8 : 0);
        char* at = room_for(4);
        at[0] = kAlphabet[n >> 18];
        at[1] = kAlphabet[(n >> 12) & 63];
        at[2] = carried_ == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        at[3] = '=';
        carried_ = 0;
    }
    out_.resize(written_);
    written_ = 0;
    std::string text = std::move(out_);
    out_.clear();
    return text;
}

std::optional<Bytes> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c == '=' && last && k >= 2) {
                ++pad;
                v[k] = 0;
                continue;
            }
            if (pad > 0 || kDecode[c] < 0) return std::nullopt;
            v[k] = kDecode[c];
        }
        // The bits that padding leaves unused must be zero, so that every byte string has
        // exactly one encoding.
        if ((pad == 1 && (v[2] & 3) != 0) || (pad == 2 && (v[1] & 15) != 0)) return std::nullopt;
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

} // namespace vexil
