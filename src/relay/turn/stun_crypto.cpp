/*
 * Wraps OpenSSL's digests for message signing and key derivation, and computes CRC-32 from a table
 * of its own. The HMAC functions share one template that builds the two hash passes by hand, so a
 * message in several pieces is hashed without being joined. The plain digests share another, which
 * aborts on failure instead of returning a wrong key.
 */
#include "relay/turn/stun_crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>

namespace turn {

namespace {

// N must be the digest length of md, 20 for SHA-1 and 32 for SHA-256, because the final step
// writes that many bytes into out.
template <std::size_t N>
std::array<std::uint8_t, N> hmac(const EVP_MD* md, std::span<const std::uint8_t> key,
                                 std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::array<std::uint8_t, N> out{};
    // HMAC_CTX is deprecated in OpenSSL 3; the EVP_MAC path costs a fetch per call, so the
    // one-shot HMAC() would need one contiguous buffer. An EVP_MD_CTX per thread keeps both
    // the patched header and the body uncopied.
    thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                             &EVP_MD_CTX_free);
    // Sized for hashes with 64-byte blocks, as SHA-1 and SHA-256 have; one with larger blocks,
    // such as SHA-512, would need bigger arrays.
    std::array<std::uint8_t, 64> block{};
    std::size_t block_size = static_cast<std::size_t>(EVP_MD_get_block_size(md));
    // A key of up to 64 bytes is used as it is, and the zeros already in block pad it. One of 65
    // bytes is replaced by its digest, for SHA-1 20 bytes and 44 zeros.
    if (key.size() > block_size) {
        unsigned len = 0;
        EVP_Digest(key.data(), key.size(), block.data(), &len, md, nullptr);
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<std::uint8_t, 64> pad{};
    for (std::size_t i = 0; i < block_size; ++i)
        pad[i] = block[i] ^ 0x36;
    std::array<std::uint8_t, 64> inner{};
    unsigned inner_len = 0;
    if (!EVP_DigestInit_ex(ctx.get(), md, nullptr)) std::abort();
    EVP_DigestUpdate(ctx.get(), pad.data(), block_size);
    // Only the bytes count, not where the parts divide: {ab, c} and {a, bc} give the same MAC.
    for (auto part : parts)
        EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    EVP_DigestFinal_ex(ctx.get(), inner.data(), &inner_len);
    // Derived from block again, since pad now holds the key mixed with the inner constant.
    for (std::size_t i = 0; i < block_size; ++i)
        pad[i] = block[i] ^ 0x5c;
    unsigned out_len = 0;
    EVP_DigestInit_ex(ctx.get(), md, nullptr);
    EVP_DigestUpdate(ctx.get(), pad.data(), block_size);
    EVP_DigestUpdate(ctx.get(), inner.data(), inner_len);
    EVP_DigestFinal_ex(ctx.get(), out.data(), &out_len);
    return out;
}

// Here too N must match the digest length of md.
template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::string_view text) {
    std::array<std::uint8_t, N> out{};
    unsigned len = 0;
    if (!EVP_Digest(text.data(), text.size(), out.data(), &len, md, nullptr)) std::abort();
    return out;
}

// Each entry is the effect of eight single-bit steps on one byte. For 128, seven shifts bring the
// set bit to the bottom and the eighth yields 0xEDB88320.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

// Built at compile time, so threads can read it without any initialisation or locking.
constexpr auto kCrcTable = make_crc_table();

} // namespace

Sha1Digest hmac_sha1(std::span<const std::uint8_t> key,
                     std::initializer_list<std::span<const std::uint8_t>> parts) {
    return hmac<20>(EVP_sha1(), key, parts);
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key,
                         std::initializer_list<std::span<const std::uint8_t>> parts) {
    return hmac<32>(EVP_sha256(), key, parts);
}

Md5Digest md5(std::string_view text) {
    return digest<16>(EVP_md5(), text);
}

Sha256Digest sha256(std::string_view text) {
    return digest<32>(EVP_sha256(), text);
}

std::uint32_t crc32(std::initializer_list<std::span<const std::uint8_t>> parts) {
    // The register runs on across parts. Starting from all ones makes leading zero bytes count; no
    // input at all gives 0.
    std::uint32_t c = 0xFFFFFFFFu;
    for (auto part : parts)
        for (std::uint8_t b : part)
            c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void secure_random(std::span<std::uint8_t> out) {
    // Aborting keeps a caller from going on with a predictable key. The size must fit an int.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

} // namespace turn
