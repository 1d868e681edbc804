/*
 * Compares the 128-bit SipHash-1-3 with OpenSSL's MAC, then checks how perfect_hashes and
 * displaced_index turn such a hash into a table position. OpenSSL takes and returns bytes while
 * siphash13_128 works with 64-bit words, so the helpers convert between the two in little-endian
 * order. The later tests build on the first, since perfect_hashes is checked against siphash13_128
 * itself.
 */
#include "asset_format/perfect_hash_map.hpp"
#include "asset_format/siphash.hpp"

#include <array>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <string>

namespace vexil::asset_format {
namespace {

// SipHash-1-3 with 16 bytes of output from OpenSSL's MAC, an implementation apart from ours.
std::array<unsigned char, 16> openssl_siphash13_128(std::uint64_t k0, std::uint64_t k1,
                                                    const std::string& data) {
    unsigned char key[16];
    // Both key words go in lowest byte first: 0x0706050403020100 becomes the bytes 00, 01 up to
    // 07, and k1 fills the second half.
    for (int i = 0; i < 8; ++i) {
        key[i] = static_cast<unsigned char>(k0 >> (8 * i));
        key[8 + i] = static_cast<unsigned char>(k1 >> (8 * i));
    }
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // The parameter array keeps pointers to these variables, so they must stay alive until
    // EVP_MAC_init has read them.
    unsigned int size = 16, c_rounds = 1, d_rounds = 3;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                                 OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                                 OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
                                 OSSL_PARAM_construct_end()};
    std::array<unsigned char, 16> out{};
    std::size_t written = 0;
    EXPECT_EQ(EVP_MAC_init(ctx, key, sizeof key, params), 1);
    EXPECT_EQ(EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              1);
    EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &written, out.size()), 1);
    EXPECT_EQ(written, 16u);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

std::uint64_t le64(const unsigned char* p) {
    std::uint64_t x = 0;
    // Starting at the highest byte leaves p[0] in the low eight bits, so 01 followed by seven zero
    // bytes gives 1.
    for (int i = 7; i >= 0; --i)
        x = (x << 8) | p[i];
    return x;
}

TEST(SipHashTest, MatchesOpenSslForEveryTailLengthAndSeveralKeys) {
    const std::uint64_t keys[][2] = {{0, 0},
                                     {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL},
                                     {0, 0x6e6f7420612073ULL},
                                     {~0ULL, ~0ULL}};
    for (const auto& k : keys) {
        std::string data;
        // The data grows by one byte after each check, so the lengths cover the empty input and
        // every remainder of the 8-byte block.
        for (int length = 0; length <= 64; ++length) {
            const auto expected = openssl_siphash13_128(k[0], k[1], data);
            const SipHash128 h = siphash13_128(k[0], k[1], data);
            EXPECT_EQ(h.first, le64(expected.data())) << "length " << length;
            EXPECT_EQ(h.second, le64(expected.data() + 8)) << "length " << length;
            data.push_back(static_cast<char>(length * 7 + 1));
        }
    }
}

TEST(SipHashTest, PerfectHashesSplitTheHalvesAsTheLookupReadsThem) {
    const std::string key = "/assets/index-C4xv9TqM.js";
    const SipHash128 h = siphash13_128(0, 0x1234567890abcdefULL, key);
    // The seed is the second key word and the first is zero; the upper half of h.second goes
    // unused.
    const PerfectHashes p = perfect_hashes(key, 0x1234567890abcdefULL);
    EXPECT_EQ(p.g, static_cast<std::uint32_t>(h.first >> 32));
    EXPECT_EQ(p.f1, static_cast<std::uint32_t>(h.first));
    EXPECT_EQ(p.f2, static_cast<std::uint32_t>(h.second));
}

// The width matters to the result: 0x80000001 % 1000 is 649, while the same sum kept in 64 bits is
// 10737418241 and would give 241.
TEST(SipHashTest, DisplacedIndexWrapsIn32Bits) {
    const PerfectHashes h{0, 0xffffffffu, 0x80000000u};
    // 3 + 0xffffffff * 2 + 0x80000000 wraps to 0x80000001 in 32 bits.
    EXPECT_EQ(displaced_index(h, {2, 3}, 1000), 0x80000001u % 1000);
}

} // namespace
} // namespace vexil::asset_format
