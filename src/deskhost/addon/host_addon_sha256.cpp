/*
 * Computes SHA-256 digests with OpenSSL, either piece by piece through `Sha256` or for a whole
 * file through `file_sha256_hex`. Failures inside the hasher are not reported at once: they clear
 * `ready_`, later updates do nothing, and `hex` answers an empty string, which callers must test
 * for.
 */
#include "deskhost/addon/host_addon_sha256.hpp"

#include "base/file_ops.hpp"
#include "base/sys_error.hpp"
#include "deskhost/addon/host_addon_install.hpp"

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace vexil::deskhost {

struct Sha256::Context {
    // The allocation may give null; `reset` tests for that before using it.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset() {
    ready_ = context_->md && EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // One failed update clears the flag until the next `reset`, so a digest with a piece missing
    // is never handed out.
    if (ready_) ready_ = EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()) == 1;
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ready_ || EVP_DigestFinal_ex(context_->md.get(), digest, &length) != 1) length = 0;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xaf gives "af".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    // Finalizing uses up the context, so a new digest is started and the object can be fed again.
    reset();
    return out;
}

Result<std::string> file_sha256_hex(const fs::path& path, FileOps& ops) {
    OpsFd fd(ops, ops.open(path.string(), O_RDONLY, 0));
    if (!fd) return error(last_sys_error_text());
    Sha256 sha;
    if (!sha.ready()) return error("the SHA-256 digest could not be set up");
    // Large reads: an archive on the disk is hashed before anything of it is unpacked.
    constexpr std::size_t kBlock = 256 * 1024;
    const auto buf = std::make_unique<std::uint8_t[]>(kBlock);
    for (;;) {
        const ssize_t n = ops.read(fd.get(), buf.get(), kBlock);
        // A read interrupted by a signal has delivered nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error(last_sys_error_text());
        if (n == 0) break;
        sha.update({buf.get(), static_cast<std::size_t>(n)});
    }
    std::string out = sha.hex();
    // Empty only on failure; a file without content still has a digest of 64 digits.
    if (out.empty()) return error("the SHA-256 digest could not be set up");
    return out;
}

} // namespace vexil::deskhost
