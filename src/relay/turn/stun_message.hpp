// The STUN message codec (RFC 8489) that the TURN server speaks: a parser that checks the
// framing of one datagram and indexes its attributes without copying, integrity and
// FINGERPRINT checks, and a writer that builds a message into a caller's buffer. Nothing here
// allocates. Thread-safe (no shared state).
#pragma once

#include <asio/ip/udp.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace turn {

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::size_t kAttributeHeaderSize = 4;

using TransactionId = std::array<std::uint8_t, 12>;
using Endpoint = asio::ip::udp::endpoint;

enum class StunClass : std::uint8_t { request = 0, indication = 1, success = 2, error = 3 };

namespace method {
inline constexpr std::uint16_t binding = 0x001;
inline constexpr std::uint16_t allocate = 0x003;
inline constexpr std::uint16_t refresh = 0x004;
inline constexpr std::uint16_t send = 0x006;
inline constexpr std::uint16_t data = 0x007;
inline constexpr std::uint16_t create_permission = 0x008;
inline constexpr std::uint16_t channel_bind = 0x009;
} // namespace method

namespace attr {
inline constexpr std::uint16_t mapped_address = 0x0001;
inline constexpr std::uint16_t username = 0x0006;
inline constexpr std::uint16_t message_integrity = 0x0008;
inline constexpr std::uint16_t error_code = 0x0009;
inline constexpr std::uint16_t unknown_attributes = 0x000A;
inline constexpr std::uint16_t channel_number = 0x000C;
inline constexpr std::uint16_t lifetime = 0x000D;
inline constexpr std::uint16_t xor_peer_address = 0x0012;
inline constexpr std::uint16_t data = 0x0013;
inline constexpr std::uint16_t realm = 0x0014;
inline constexpr std::uint16_t nonce = 0x0015;
inline constexpr std::uint16_t xor_relayed_address = 0x0016;
inline constexpr std::uint16_t requested_address_family = 0x0017;
inline constexpr std::uint16_t requested_transport = 0x0019;
inline constexpr std::uint16_t message_integrity_sha256 = 0x001C;
inline constexpr std::uint16_t password_algorithm = 0x001D;
inline constexpr std::uint16_t userhash = 0x001E;
inline constexpr std::uint16_t xor_mapped_address = 0x0020;
inline constexpr std::uint16_t password_algorithms = 0x8002;
inline constexpr std::uint16_t software = 0x8022;
inline constexpr std::uint16_t fingerprint = 0x8028;
} // namespace attr

// Attribute types 0x0000-0x7FFF must be understood by the receiver (RFC 8489 section 14).
inline bool comprehension_required(std::uint16_t type) {
    return type < 0x8000;
}

struct AttributeRef {
    std::uint16_t type;
    std::uint16_t offset; // of the value, from the start of the message
    std::uint16_t length;
};

// A parsed view of one datagram. It borrows the bytes: they must outlive the view.
class StunMessage {
public:
    static constexpr std::size_t kMaxAttributes = 32;

    // The message, or nothing when the datagram is not a well-framed STUN message: the top two
    // bits set, a length that is not a multiple of 4 or disagrees with the datagram, another
    // magic cookie, an attribute that runs past the end, or more than kMaxAttributes of them.
    // Attributes after MESSAGE-INTEGRITY other than MESSAGE-INTEGRITY-SHA256 and FINGERPRINT,
    // and any after FINGERPRINT, are ignored as the RFC asks.
    static std::optional<StunMessage> parse(std::span<const std::uint8_t> datagram);

    std::uint16_t method() const { return method_; }
    StunClass message_class() const { return class_; }
    const TransactionId& transaction_id() const { return transaction_id_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::span<const AttributeRef> attributes() const { return {attrs_.data(), count_}; }

    // The first attribute of that type, or null.
    const AttributeRef* find(std::uint16_t type) const;
    std::span<const std::uint8_t> value(const AttributeRef& a) const {
        return bytes_.subspan(a.offset, a.length);
    }
    std::string_view text(const AttributeRef& a) const {
        auto v = value(a);
        return {reinterpret_cast<const char*>(v.data()), v.size()};
    }
    // The first comprehension-required attribute types that known() refuses, at most out.size().
    template <class Known>
    std::size_t unknown_required(Known known, std::span<std::uint16_t> out) const {
        std::size_t n = 0;
        for (const AttributeRef& a : attributes())
            if (n < out.size() && comprehension_required(a.type) && !known(a.type))
                out[n++] = a.type;
        return n;
    }

    // True when FINGERPRINT is absent or matches.
    bool fingerprint_ok() const;
    // True when MESSAGE-INTEGRITY-SHA256 is present and valid for key, or when only
    // MESSAGE-INTEGRITY is present and valid. A present but wrong SHA-256 value fails even when
    // the SHA-1 one is right.
    bool integrity_ok(std::span<const std::uint8_t> key) const;
    bool has_integrity() const { return integrity_ >= 0 || integrity_sha256_ >= 0; }
    bool uses_sha256() const { return integrity_sha256_ >= 0; }

private:
    StunMessage() = default;

    std::span<const std::uint8_t> bytes_;
    std::uint16_t method_ = 0;
    StunClass class_ = StunClass::request;
    TransactionId transaction_id_{};
    std::array<AttributeRef, kMaxAttributes> attrs_{};
    std::size_t count_ = 0;
    // Indexes into attrs_, -1 when absent; indexes keep a copied view valid.
    int integrity_ = -1;
    int integrity_sha256_ = -1;
    int fingerprint_ = -1;
};

// An address attribute's value (MAPPED-ADDRESS, or one of the XOR forms when xor is set):
// nothing when it is shorter than 4 bytes, names a family other than 1 (IPv4) or 2 (IPv6), or
// is too short for its family. The reserved first byte is not examined.
std::optional<Endpoint> decode_address(std::span<const std::uint8_t> value,
                                       const TransactionId& transaction_id, bool xor_form);

// Builds one message into a caller's buffer. Every add after the buffer would overflow is
// dropped and ok() turns false; the caller then sends nothing.
class StunWriter {
public:
    StunWriter(std::span<std::uint8_t> buffer, std::uint16_t method, StunClass cls,
               const TransactionId& transaction_id);

    void add(std::uint16_t type, std::span<const std::uint8_t> value);
    void add_text(std::uint16_t type, std::string_view text);
    void add_u32(std::uint16_t type, std::uint32_t value);
    void add_address(std::uint16_t type, const Endpoint& endpoint, bool xor_form = true);
    // ERROR-CODE with its reason phrase.
    void add_error(int code, std::string_view reason);
    // Appends MESSAGE-INTEGRITY or MESSAGE-INTEGRITY-SHA256 over everything written so far.
    void sign_sha1(std::span<const std::uint8_t> key);
    void sign_sha256(std::span<const std::uint8_t> key);
    void add_fingerprint();

    bool ok() const { return ok_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return buffer_.first(size_); }

private:
    std::uint8_t* reserve(std::uint16_t type, std::size_t length);
    void set_length(std::size_t body);
    // Reserves the attribute first, so that the header's length already counts it, then
    // writes mac(everything before it) as its value.
    template <class Mac> void sign(std::uint16_t type, Mac mac) {
        using Digest = std::invoke_result_t<Mac, std::span<const std::uint8_t>>;
        std::size_t start = size_;
        if (std::uint8_t* p = reserve(type, std::tuple_size_v<Digest>)) {
            Digest digest = mac(std::span<const std::uint8_t>(buffer_.first(start)));
            std::copy(digest.begin(), digest.end(), p);
        }
    }

    std::span<std::uint8_t> buffer_;
    TransactionId transaction_id_;
    std::size_t size_ = 0;
    bool ok_ = true;
};

// The message type field of a method and class (RFC 8489 section 5).
std::uint16_t message_type(std::uint16_t method, StunClass cls);

} // namespace turn
