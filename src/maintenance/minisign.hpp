// Minisign signatures: the public key and signature files (each handed over as Base64 of the
// whole file, as the updater's settings and manifests carry them) and their verification with
// Ed25519, over the file itself ("Ed", the legacy form) or over its BLAKE2b-512 hash ("ED",
// prehashed), together with the global signature over the signature and its trusted comment,
// which names the version the signer vouches for. Pure functions, thread-safe; a
// MinisignMessage is used by one thread at a time.
#pragma once

#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexil::maintenance {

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

// Whether signature was made by key and its trusted comment is the one the key signed. This
// alone says nothing of the message.
Status verify_minisign_comment(const MinisignKey& key, const MinisignSignature& signature);

// The value of the field "version:" of a trusted comment, whose fields are separated by tabs
// or blanks ("timestamp:1767225600\tfile:Vexil.AppImage\tversion:1.1.0"); none when the
// comment has no such field or has it twice.
std::optional<std::string> minisign_comment_version(std::string_view trusted_comment);

// The message a signature is checked against, fed piece by piece: a prehashed signature needs
// only the message's BLAKE2b-512 hash, so memory stays flat; a legacy one signs the message
// itself, which Ed25519 needs whole, so it is kept (the caller bounds its size).
class MinisignMessage {
public:
    explicit MinisignMessage(const MinisignSignature& signature);
    ~MinisignMessage();
    MinisignMessage(const MinisignMessage&) = delete;
    MinisignMessage& operator=(const MinisignMessage&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    // Whether signature, made by key, covers everything fed and its trusted comment. Once only.
    Status verify(const MinisignKey& key);

private:
    struct Hash;
    const MinisignSignature& signature_;
    std::unique_ptr<Hash> hash_;      // prehashed
    std::vector<std::uint8_t> whole_; // legacy
};

// Whether signature, made by key, covers message and its trusted comment.
Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> message);

} // namespace vexil::maintenance
