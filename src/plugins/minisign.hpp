// Minisign signatures: the public key and signature files (each handed over as Base64 of the
// whole file, as the updater's settings and manifests carry them) and their verification with
// Ed25519, over the file itself ("Ed", the legacy form) or over its BLAKE2b-512 hash ("ED",
// prehashed), together with the global signature over the signature and its trusted comment.
// Pure functions; thread-safe.
#pragma once

#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vexil::plugins {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// From Base64 of a public key file: an untrusted comment line, then the key line.
Result<MinisignKey> parse_minisign_key(std::string_view base64_file);

// From Base64 of a signature file: an untrusted comment line, the signature line, a line
// "trusted comment: ..." and the global signature line.
Result<MinisignSignature> parse_minisign_signature(std::string_view base64_file);

// Whether signature, made by key, covers message and its trusted comment.
Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> message);

} // namespace vexil::plugins
