#include "asset_format/siphash.hpp"

#include <bit>
#include <cstring>

namespace vexil::asset_format {
namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;

    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }

    std::uint64_t finalize_half() {
        for (int i = 0; i < 3; ++i)
            round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

// One load: the compiler does not merge a byte-by-byte read.
std::uint64_t read_le64(const unsigned char* p) {
    std::uint64_t x = 0;
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    return x;
}

} // namespace

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee,
            k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t whole = data.size() - data.size() % 8;
    for (std::size_t i = 0; i < whole; i += 8)
        s.compress(read_le64(bytes + i));

    // The last word carries the remaining bytes and, in its top byte, the length modulo 256.
    // It is assembled in a register: a word written byte by byte to memory and read back whole
    // stalls the load.
    std::uint64_t last = static_cast<std::uint64_t>(data.size()) << 56;
    for (std::size_t i = data.size() - whole; i > 0; --i)
        last |= static_cast<std::uint64_t>(bytes[whole + i - 1]) << (8 * (i - 1));
    s.compress(last);

    s.v2 ^= 0xee;
    SipHash128 out;
    out.first = s.finalize_half();
    s.v1 ^= 0xdd;
    out.second = s.finalize_half();
    return out;
}

} // namespace vexil::asset_format
