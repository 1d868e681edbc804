// SHA-256 of the add-on archive and of the files unpacked from it, fed piece by piece so that a
// file is hashed from the same buffer it is written from. The one place that includes OpenSSL's
// digest API. Not thread-safe (one hasher per thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vexil::deskhost {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False when the digest could not be set up; the other calls then do nothing.
    bool ready() const { return ready_; }
    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything fed since the last reset, as 64 lower-case hexadecimal digits.
    std::string hex();
    // Starts a new digest.
    void reset();

private:
    struct Context;
    std::unique_ptr<Context> context_;
    bool ready_ = false;
};

} // namespace vexil::deskhost
