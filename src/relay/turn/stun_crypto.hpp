// The hashes the STUN codec needs: HMAC-SHA1 and HMAC-SHA256 for message integrity, MD5 and
// SHA-256 for long-term keys, CRC-32 for FINGERPRINT, and random bytes for nonces. Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace turn {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Md5Digest = std::array<std::uint8_t, 16>;

// The HMAC of the concatenation of parts, so a message can be signed with a patched header
// without copying it.
Sha1Digest hmac_sha1(std::span<const std::uint8_t> key,
                     std::initializer_list<std::span<const std::uint8_t>> parts);
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key,
                         std::initializer_list<std::span<const std::uint8_t>> parts);

Md5Digest md5(std::string_view text);
Sha256Digest sha256(std::string_view text);

// CRC-32 as ISO/IEC 3309 (the one of zlib and FINGERPRINT), over the concatenation of parts.
std::uint32_t crc32(std::initializer_list<std::span<const std::uint8_t>> parts);

// Bytes from the kernel's CSPRNG; aborts when none can be had.
void secure_random(std::span<std::uint8_t> out);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace turn
