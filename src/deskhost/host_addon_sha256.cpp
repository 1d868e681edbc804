/*
 * Hashes a file by streaming it through OpenSSL in pieces of at most 8 KiB, so memory use does not
 * grow with the file. The digits come out in lower case while a Pinned digest may use either, so
 * comparing the two must allow for case.
 */
#include "deskhost/host_addon_install.hpp"

#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace vexil::deskhost {

Result<std::string> file_sha256_hex(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return error(last_sys_error_text());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return error("the SHA-256 digest could not be set up");
    std::uint8_t buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        // A signal interrupted the read before it brought data; trying again loses nothing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error(last_sys_error_text());
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xAF becomes "af", and 0x05 keeps its zero as "05".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

} // namespace vexil::deskhost
