/*
 * Issues and checks nonces without storing them. A nonce is the 13-character cookie, 16 hex digits
 * of expiry in seconds and 24 hex digits of MAC, 53 characters in all. issue and valid both get
 * the MAC from mac, so the two agree as long as the byte layout there is the same for both.
 */
#include "relay/turn/nonce.hpp"

#include "relay/turn/stun_crypto.hpp"

#include <algorithm>
#include <cstring>

namespace turn {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Upper-case digits are refused, since issue writes only lower case.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

NonceIssuer::NonceIssuer(std::chrono::seconds lifetime) : lifetime_(lifetime) {
    secure_random(key_);
}

std::array<std::uint8_t, 12> NonceIssuer::mac(std::uint64_t expiry, const Endpoint& client) const {
    std::array<std::uint8_t, 8> time;
    for (int i = 0; i < 8; ++i)
        time[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(expiry >> (56 - 8 * i));
    // The raw socket address includes the port, so a nonce presented from another port of the same
    // host fails.
    std::span<const std::uint8_t> address(reinterpret_cast<const std::uint8_t*>(client.data()),
                                          client.size());
    Sha256Digest d = hmac_sha256(key_, {time, address});
    std::array<std::uint8_t, 12> out;
    std::copy_n(d.begin(), out.size(), out.begin());
    return out;
}

std::string NonceIssuer::issue(const Endpoint& client,
                               std::chrono::steady_clock::time_point now) const {
    // Cut to whole seconds: issued at 1000.7 s with a lifetime of 600 s, the expiry is 1600,
    // written as 0000000000000640. It passes at 1599.9 s and fails at 1600.0 s.
    auto expiry = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>((now + lifetime_).time_since_epoch())
            .count());
    std::string out(kCookie);
    for (int i = 15; i >= 0; --i)
        out += kHex[(expiry >> (4 * i)) & 0xF];
    for (std::uint8_t b : mac(expiry, client)) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

bool NonceIssuer::valid(std::string_view nonce, const Endpoint& client,
                        std::chrono::steady_clock::time_point now) const {
    // The exact length is settled first, because the fixed indexes below rely on it.
    if (nonce.size() != kCookie.size() + 16 + 24 || nonce.substr(0, kCookie.size()) != kCookie)
        return false;
    nonce.remove_prefix(kCookie.size());
    std::uint64_t expiry = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        int v = hex_value(nonce[i]);
        if (v < 0) return false;
        expiry = expiry << 4 | static_cast<std::uint64_t>(v);
    }
    std::array<std::uint8_t, 12> given;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // The MAC digits follow the 16 of the expiry; the last pair, i = 11, sits at 38 and 39.
        int hi = hex_value(nonce[16 + 2 * i]);
        int lo = hex_value(nonce[17 + 2 * i]);
        if (hi < 0 || lo < 0) return false;
        given[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // Computed over the expiry the nonce claims, so changing those digits changes the expected
    // MAC.
    std::array<std::uint8_t, 12> expected = mac(expiry, client);
    // Constant time: a forger learns nothing from how long the refusal took.
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        diff |= given[i] ^ expected[i];
    if (diff != 0) return false;
    // The expiry is compared only after the MAC has matched, when it is known to be one this
    // issuer wrote.
    auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return now_s >= 0 && static_cast<std::uint64_t>(now_s) < expiry;
}

} // namespace turn
