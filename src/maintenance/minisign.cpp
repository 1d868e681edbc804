/*
 * Checks messages against minisign signatures with OpenSSL's EVP functions. The parsers undo the
 * Base64 around the whole file, split it into lines and decode the key and signature lines a
 * second time into fixed-size fields. MinisignMessage then gathers the message, as a running hash
 * or as the bytes themselves depending on the parsed prehashed flag, and its verify() checks key
 * id and trusted comment before the message. verify_minisign() takes the same path for a message
 * that is already in memory.
 */
#include "maintenance/minisign.hpp"

#include "base/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace vexil::maintenance {

namespace {

// The lines of a decoded file, without their line ends ("\n" or "\r\n").
std::optional<std::vector<std::string>> decoded_lines(std::string_view base64_file) {
    const auto bytes = base64_decode(base64_file);
    if (!bytes) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    for (std::uint8_t b : *bytes) {
        if (b != '\n') {
            line.push_back(static_cast<char>(b));
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // A moved-from string has unspecified contents, so it is emptied before the next line is
        // collected.
        line.clear();
    }
    // A last line without a line end still counts, so "a\nb" and "a\nb\n" both give two lines.
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// Copies N bytes without a bounds check: the caller must already know that in holds at least at +
// N bytes.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const Bytes& in, std::size_t at) {
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> sig,
                    std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Compared with 1 because errors may come back as negative values, which would count as true.
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";

} // namespace

Result<MinisignKey> parse_minisign_key(std::string_view base64_file) {
    const auto lines = decoded_lines(base64_file);
    const auto key_line = lines && lines->size() >= 2 ? base64_decode((*lines)[1]) : std::nullopt;
    // 42 bytes are 2 for the algorithm letters, 8 for the key id and 32 for the key, hence the
    // offsets 2 and 10 below. The size is tested before any byte is read.
    if (!key_line || key_line->size() != 42 || (*key_line)[0] != 'E' || (*key_line)[1] != 'd')
        return error("the public key is not a minisign public key");
    MinisignKey key;
    copy_into(key.key_id, *key_line, 2);
    copy_into(key.public_key, *key_line, 10);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_file) {
    const auto lines = decoded_lines(base64_file);
    const auto bad = [] { return error("the signature is not a minisign signature"); };
    if (!lines || lines->size() < 4 || !(*lines)[2].starts_with(kTrusted)) return bad();
    const auto sig = base64_decode((*lines)[1]);
    const auto global = base64_decode((*lines)[3]);
    // 74 bytes are 2 letters, 8 of key id and 64 of signature; the global signature stands bare
    // with its 64.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return bad();
    MinisignSignature out;
    if ((*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) return bad();
    out.prehashed = (*sig)[1] == 'D';
    copy_into(out.key_id, *sig, 2);
    copy_into(out.signature, *sig, 10);
    out.trusted_comment = (*lines)[2].substr(kTrusted.size());
    copy_into(out.global_signature, *global, 0);
    return out;
}

Status verify_minisign_comment(const MinisignKey& key, const MinisignSignature& signature) {
    // The id only tells which key was meant, so a mismatch gets its own message; the proof is the
    // Ed25519 check below.
    if (key.key_id != signature.key_id)
        return error("the signature was made with another key than the configured one");
    // The trusted comment is covered by the global signature, made over the signature itself
    // followed by the comment.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    // Because the signature's bytes come first, a comment taken from another signature fails even
    // if the same key signed it.
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(key.public_key, signature.global_signature, global))
        return error("the trusted comment of the signature is not signed");
    return {};
}

std::optional<std::string> minisign_comment_version(std::string_view trusted_comment) {
    std::optional<std::string> version;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        // The last field has no separator after it, so npos is cut to the size. In
        // "file:a\tversion:1.1.0" the fields end at 6 and 20, and the second gives "1.1.0".
        const std::size_t end =
            std::min(trusted_comment.find_first_of(" \t", at), trusted_comment.size());
        const std::string_view field = trusted_comment.substr(at, end - at);
        if (field.starts_with(kVersionField)) {
            if (version) return std::nullopt;
            // "version:" with nothing after it gives an empty string, not none, and still counts
            // as the first of two.
            version = std::string(field.substr(kVersionField.size()));
        }
        at = end + 1;
    }
    return version;
}

// ready holds from a successful start until a step fails or the hash is finished; after that
// update() does nothing and verify() cannot succeed.
struct MinisignMessage::Hash {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    bool ready = false;
};

// Only a reference to signature is kept, so it must outlive this object.
MinisignMessage::MinisignMessage(const MinisignSignature& signature) : signature_(signature) {
    if (!signature.prehashed) return;
    hash_ = std::make_unique<Hash>();
    hash_->ready = hash_->md && EVP_DigestInit_ex(hash_->md.get(), EVP_blake2b512(), nullptr) == 1;
}

// Defined here, where Hash is complete, as the unique_ptr needs that to delete it.
MinisignMessage::~MinisignMessage() = default;

void MinisignMessage::update(std::span<const std::uint8_t> bytes) {
    if (!hash_) {
        whole_.insert(whole_.end(), bytes.begin(), bytes.end());
        return;
    }
    if (hash_->ready)
        hash_->ready = EVP_DigestUpdate(hash_->md.get(), bytes.data(), bytes.size()) == 1;
}

Status MinisignMessage::verify(const MinisignKey& key) {
    if (Status comment = verify_minisign_comment(key, signature_); !comment) return comment;
    // Declared outside the branch because message may point into it until the last check.
    std::array<std::uint8_t, 64> digest{};
    std::span<const std::uint8_t> message = whole_;
    if (hash_) {
        unsigned int length = 0;
        if (!hash_->ready || EVP_DigestFinal_ex(hash_->md.get(), digest.data(), &length) != 1 ||
            length != digest.size())
            return error("the package cannot be hashed");
        hash_->ready = false;
        message = digest;
    }
    if (!ed25519_verify(key.public_key, signature_.signature, message))
        return error("the signature does not match the package");
    return {};
}

Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> message) {
    MinisignMessage whole(signature);
    whole.update(message);
    return whole.verify(key);
}

} // namespace vexil::maintenance
