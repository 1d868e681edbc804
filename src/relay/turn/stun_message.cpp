/*
 * Converts between raw datagrams and STUN messages in both directions. StunMessage::parse walks
 * the attributes once, checks their framing and notes where the fingerprint and the two integrity
 * attributes sit; fingerprint_ok and integrity_ok later recompute those values over the borrowed
 * bytes. StunWriter goes the other way: its add functions take their space from reserve, which
 * keeps the header's length current, so that signing can hash the buffer as it stands. A writer
 * must add SHA-1 integrity first, then SHA-256, then the fingerprint, because parse skips them in
 * the reverse order.
 */
#include "relay/turn/stun_message.hpp"

#include "base/big_endian.hpp"
#include "relay/turn/stun_crypto.hpp"

#include <algorithm>
#include <cstring>

namespace turn {

using vexil::read_be16;
using vexil::read_be32;
using vexil::write_be16;
using vexil::write_be32;

namespace {

// Rounds up to the next multiple of 4, the attribute alignment: 5 gives 8, while 0 and 8 stay as
// they are.
constexpr std::size_t padded(std::size_t n) {
    return (n + 3) & ~std::size_t(3);
}

constexpr std::uint32_t kFingerprintXor = 0x5354554e;

// An IPv6 address in the XOR forms is masked with the cookie and the transaction ID.
void xor_ipv6(std::uint8_t* ip, const TransactionId& transaction_id) {
    std::array<std::uint8_t, 16> mask;
    write_be32(mask, 0, kMagicCookie);
    std::memcpy(mask.data() + 4, transaction_id.data(), 12);
    // XOR undoes itself, so this one loop serves both decode_address and add_address.
    for (std::size_t i = 0; i < 16; ++i)
        ip[i] ^= mask[i];
}

// The header with its length field replaced by the length the signer saw: everything up to
// and including the attribute that carries the check.
std::array<std::uint8_t, kHeaderSize> patched_header(std::span<const std::uint8_t> msg,
                                                     std::size_t body_length) {
    std::array<std::uint8_t, kHeaderSize> h;
    std::memcpy(h.data(), msg.data(), kHeaderSize);
    write_be16(h, 2, static_cast<std::uint16_t>(body_length));
    return h;
}

} // namespace

// The two class bits sit inside the method number, at bits 4 and 8, so the method is cut into
// three pieces that shift around them. Method 0x003 with class success (2) gives 0x0003 | 0x0100 =
// 0x0103.
std::uint16_t message_type(std::uint16_t method, StunClass cls) {
    auto c = static_cast<std::uint16_t>(cls);
    return static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) |
                                      ((method & 0x0F80) << 2) | ((c & 1) << 4) | ((c & 2) << 7));
}

std::optional<StunMessage> StunMessage::parse(std::span<const std::uint8_t> datagram) {
    // The lower bound lets the fixed header fields be read without further checks; the upper one
    // is the most a 16-bit length can describe.
    if (datagram.size() < kHeaderSize || datagram.size() > 0xFFFF + kHeaderSize)
        return std::nullopt;
    std::uint16_t type = read_be16(datagram, 0);
    std::size_t length = read_be16(datagram, 2);
    if ((type & 0xC000) != 0 || (length & 3) != 0 || kHeaderSize + length != datagram.size() ||
        read_be32(datagram, 4) != kMagicCookie)
        return std::nullopt;

    StunMessage m;
    m.bytes_ = datagram;
    // The inverse of message_type, closing the gaps left by the class bits: 0x0103 gives method
    // 0x003, and its bit 8 becomes class 2, success.
    m.method_ = static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) |
                                           ((type & 0x3E00) >> 2));
    m.class_ = static_cast<StunClass>(((type >> 4) & 1) | ((type >> 7) & 2));
    std::memcpy(m.transaction_id_.data(), datagram.data() + 8, 12);

    std::size_t pos = kHeaderSize;
    while (pos < datagram.size()) {
        if (pos + kAttributeHeaderSize > datagram.size()) return std::nullopt;
        std::uint16_t at = read_be16(datagram, pos);
        std::uint16_t al = read_be16(datagram, pos + 2);
        std::size_t value = pos + kAttributeHeaderSize;
        // The padding may be missing after the last attribute only if the length says so,
        // and the length is a multiple of 4, so the padded value must fit too.
        if (value + padded(al) > datagram.size()) return std::nullopt;
        // The position moves on before the skips below, so an ignored attribute still has its
        // framing checked and cannot stall the loop.
        pos = value + padded(al);
        if (m.fingerprint_ >= 0) continue;
        // These skips make the first integrity attribute of a kind the one that counts: a second
        // MESSAGE-INTEGRITY, or one placed after the SHA-256 form, is never indexed, so find does
        // not see it either.
        if (m.integrity_sha256_ >= 0 && at != attr::fingerprint) continue;
        if (m.integrity_ >= 0 && at != attr::message_integrity_sha256 && at != attr::fingerprint)
            continue;
        // Skipped attributes do not count towards the limit; the 33rd that would be kept rejects
        // the whole datagram.
        if (m.count_ == kMaxAttributes) return std::nullopt;
        int index = static_cast<int>(m.count_);
        m.attrs_[m.count_++] = {at, static_cast<std::uint16_t>(value), al};
        if (at == attr::message_integrity) {
            if (al != 20) return std::nullopt;
            m.integrity_ = index;
        } else if (at == attr::message_integrity_sha256) {
            // The SHA-256 value may be truncated to 16, 20, 24 or 28 bytes. integrity_ok compares
            // as many leading digest bytes as were received, so the limit of 32 also keeps that
            // comparison within the digest.
            if (al < 16 || al > 32 || (al & 3) != 0) return std::nullopt;
            m.integrity_sha256_ = index;
        } else if (at == attr::fingerprint) {
            if (al != 4) return std::nullopt;
            m.fingerprint_ = index;
        }
    }
    // The result is well framed and no more: the caller still has to ask fingerprint_ok and
    // integrity_ok about the contents.
    return m;
}

const AttributeRef* StunMessage::find(std::uint16_t type) const {
    for (const AttributeRef& a : attributes())
        if (a.type == type) return &a;
    return nullptr;
}

bool StunMessage::fingerprint_ok() const {
    if (fingerprint_ < 0) return true;
    const AttributeRef& fp = attrs_[static_cast<std::size_t>(fingerprint_)];
    std::size_t start = fp.offset - kAttributeHeaderSize;
    // The 8 is the fingerprint attribute itself, 4 bytes of header and 4 of value. With its value
    // at offset 32, start is 28, the patched length is 16, and the CRC covers the header and 8
    // body bytes.
    auto header = patched_header(bytes_, start - kHeaderSize + 8);
    std::uint32_t crc = crc32({header, bytes_.subspan(kHeaderSize, start - kHeaderSize)});
    return (crc ^ kFingerprintXor) == read_be32(bytes_, fp.offset);
}

bool StunMessage::integrity_ok(std::span<const std::uint8_t> key) const {
    int index = integrity_sha256_ >= 0 ? integrity_sha256_ : integrity_;
    if (index < 0) return false;
    const AttributeRef& mi = attrs_[static_cast<std::size_t>(index)];
    std::size_t start = mi.offset - kAttributeHeaderSize;
    // Here the length must end with the integrity attribute, because the signer had not yet
    // appended what follows. A FINGERPRINT added later would otherwise change the hashed header
    // and fail a good signature.
    auto header = patched_header(bytes_, start - kHeaderSize + kAttributeHeaderSize + mi.length);
    auto body = bytes_.subspan(kHeaderSize, start - kHeaderSize);
    auto expected = value(mi);
    if (index == integrity_sha256_) {
        Sha256Digest d = hmac_sha256(key, {header, body});
        return std::equal(expected.begin(), expected.end(), d.begin());
    }
    Sha1Digest d = hmac_sha1(key, {header, body});
    return std::equal(expected.begin(), expected.end(), d.begin());
}

std::optional<Endpoint> decode_address(std::span<const std::uint8_t> value,
                                       const TransactionId& transaction_id, bool xor_form) {
    if (value.size() < 4) return std::nullopt;
    std::uint8_t family = value[1];
    std::uint16_t port = read_be16(value, 2);
    // The port is masked with the cookie's upper half, 0x2112: port 3478 (0x0D96) travels as
    // 0x2C84.
    if (xor_form) port ^= static_cast<std::uint16_t>(kMagicCookie >> 16);
    if (family == 1) {
        // Only a short value is refused; bytes beyond the address are ignored.
        if (value.size() < 8) return std::nullopt;
        std::uint32_t ip = read_be32(value, 4);
        if (xor_form) ip ^= kMagicCookie;
        return Endpoint(asio::ip::address_v4(ip), port);
    }
    if (family == 2) {
        if (value.size() < 20) return std::nullopt;
        asio::ip::address_v6::bytes_type ip;
        std::memcpy(ip.data(), value.data() + 4, 16);
        if (xor_form) xor_ipv6(ip.data(), transaction_id);
        return Endpoint(asio::ip::address_v6(ip), port);
    }
    return std::nullopt;
}

StunWriter::StunWriter(std::span<std::uint8_t> buffer, std::uint16_t method, StunClass cls,
                       const TransactionId& transaction_id)
    : buffer_(buffer), transaction_id_(transaction_id) {
    // With no room for a header size_ stays 0, so bytes() is empty and later adds fail in reserve.
    if (buffer_.size() < kHeaderSize) {
        ok_ = false;
        return;
    }
    write_be16(buffer_, 0, message_type(method, cls));
    write_be16(buffer_, 2, 0);
    write_be32(buffer_, 4, kMagicCookie);
    std::memcpy(buffer_.data() + 8, transaction_id.data(), 12);
    size_ = kHeaderSize;
}

std::uint8_t* StunWriter::reserve(std::uint16_t type, std::size_t length) {
    // A failure is permanent: once ok_ is false even a small attribute that would fit is refused,
    // so a message never goes on past a gap. The last condition keeps the body within the 16-bit
    // length field, however large the buffer is.
    if (!ok_ || length > 0xFFFF || size_ + kAttributeHeaderSize + padded(length) > buffer_.size() ||
        size_ + kAttributeHeaderSize + padded(length) - kHeaderSize > 0xFFFF) {
        ok_ = false;
        return nullptr;
    }
    std::uint8_t* p = buffer_.data() + size_;
    write_be16(buffer_, size_, type);
    write_be16(buffer_, size_ + 2, static_cast<std::uint16_t>(length));
    // The padding is cleared so that old buffer contents are neither sent nor signed. A 5-byte
    // value keeps 5 in its length field, gets 3 zero bytes and advances size_ by 12.
    std::memset(p + kAttributeHeaderSize + length, 0, padded(length) - length);
    size_ += kAttributeHeaderSize + padded(length);
    set_length(size_ - kHeaderSize);
    return p + kAttributeHeaderSize;
}

void StunWriter::set_length(std::size_t body) {
    write_be16(buffer_, 2, static_cast<std::uint16_t>(body));
}

void StunWriter::add(std::uint16_t type, std::span<const std::uint8_t> value) {
    // An empty value still leaves an attribute header behind; just the copy is skipped, as an
    // empty span may hold a null pointer.
    if (std::uint8_t* p = reserve(type, value.size()); p && !value.empty())
        std::memcpy(p, value.data(), value.size());
}

void StunWriter::add_text(std::uint16_t type, std::string_view text) {
    add(type, as_bytes(text));
}

void StunWriter::add_u32(std::uint16_t type, std::uint32_t value) {
    if (std::uint8_t* p = reserve(type, 4)) write_be32({p, 4}, 0, value);
}

void StunWriter::add_address(std::uint16_t type, const Endpoint& endpoint, bool xor_form) {
    const asio::ip::address ip = endpoint.address();
    const std::size_t length = ip.is_v4() ? 8 : 20;
    std::uint8_t* p = reserve(type, length);
    if (!p) return;
    const std::span<std::uint8_t> value(p, length);
    std::uint16_t port = endpoint.port();
    if (xor_form) port ^= static_cast<std::uint16_t>(kMagicCookie >> 16);
    p[0] = 0;
    p[1] = ip.is_v4() ? 1 : 2;
    write_be16(value, 2, port);
    if (ip.is_v4()) {
        std::uint32_t v = ip.to_v4().to_uint();
        write_be32(value, 4, xor_form ? v ^ kMagicCookie : v);
        return;
    }
    auto bytes = ip.to_v6().to_bytes();
    std::memcpy(p + 4, bytes.data(), 16);
    if (xor_form) xor_ipv6(p + 4, transaction_id_);
}

void StunWriter::add_error(int code, std::string_view reason) {
    std::uint8_t* p = reserve(attr::error_code, 4 + reason.size());
    if (!p) return;
    p[0] = p[1] = 0;
    // The code travels as its hundreds and the remainder: 438 becomes 4 and 38.
    p[2] = static_cast<std::uint8_t>(code / 100);
    p[3] = static_cast<std::uint8_t>(code % 100);
    std::memcpy(p + 4, reason.data(), reason.size());
}

void StunWriter::sign_sha1(std::span<const std::uint8_t> key) {
    sign(attr::message_integrity, [&](auto body) { return hmac_sha1(key, {body}); });
}

void StunWriter::sign_sha256(std::span<const std::uint8_t> key) {
    sign(attr::message_integrity_sha256, [&](auto body) { return hmac_sha256(key, {body}); });
}

void StunWriter::add_fingerprint() {
    // The start is taken before reserve moves size_, so the CRC leaves out the attribute itself,
    // while the header's length already counts its 8 bytes, as fingerprint_ok expects.
    std::size_t start = size_;
    std::uint8_t* p = reserve(attr::fingerprint, 4);
    if (!p) return;
    write_be32({p, 4}, 0, crc32({buffer_.first(start)}) ^ kFingerprintXor);
}

} // namespace turn
