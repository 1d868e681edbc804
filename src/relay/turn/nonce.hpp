// Nonces of the long-term credential mechanism, kept by nobody: each carries its expiry time
// and a MAC over that time and the client's address under a key drawn at start, so any nonce
// this server issued to that client can be checked until it expires. The times are of the
// monotonic clock: a nonce never outlives the issuer whose key signed it. The RFC 8489 nonce
// cookie in front announces the password-algorithms feature. Thread-safe (immutable).
#pragma once

#include "relay/turn/datagram_batch.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace turn {

class NonceIssuer {
public:
    explicit NonceIssuer(std::chrono::seconds lifetime);

    std::string issue(const Endpoint& client, std::chrono::steady_clock::time_point now) const;
    // True when nonce is one this issuer gave client and it has not expired.
    bool valid(std::string_view nonce, const Endpoint& client,
               std::chrono::steady_clock::time_point now) const;

    // "obMatJos2" and the four characters of the 24-bit feature set with the
    // password-algorithms bit.
    static constexpr std::string_view kCookie = "obMatJos2AAAB";

private:
    std::array<std::uint8_t, 12> mac(std::uint64_t expiry, const Endpoint& client) const;

    std::chrono::seconds lifetime_;
    std::array<std::uint8_t, 32> key_;
};

} // namespace turn
