#include "rtc/rtp_depacketizer.hpp"

#include "base/big_endian.hpp"

namespace vexil::rtc {

namespace {

constexpr std::size_t kFixedHeader = 12;

// The length of the VP8 payload descriptor at the payload's start, or none when it runs past
// the payload's end.
std::optional<std::size_t> vp8_descriptor_length(std::span<const std::uint8_t> p) {
    if (p.empty()) return std::nullopt;
    std::size_t at = 1;
    if (p[0] & 0x80) { // X: the extension byte follows
        if (p.size() < 2) return std::nullopt;
        const std::uint8_t ext = p[1];
        at = 2;
        if (ext & 0x80) { // I: picture id, 15 bits when its first bit is set
            if (p.size() <= at) return std::nullopt;
            at += (p[at] & 0x80) ? 2 : 1;
        }
        if (ext & 0x40) at += 1; // L: TL0PICIDX
        if (ext & 0x30) at += 1; // T or K: TID, Y and KEYIDX share a byte
    }
    if (at > p.size()) return std::nullopt;
    return at;
}

} // namespace

std::optional<RtpPacket> parse_rtp(std::span<const std::uint8_t> b) {
    if (b.size() < kFixedHeader || (b[0] >> 6) != 2) return std::nullopt;
    std::size_t at = kFixedHeader + 4 * std::size_t(b[0] & 0x0F);
    if (b[0] & 0x10) { // header extension: 4 bytes of head, then its length in 32-bit words
        if (b.size() < at + 4) return std::nullopt;
        at += 4 + 4 * std::size_t(read_be16(b, at + 2));
    }
    if (b.size() < at) return std::nullopt;
    std::size_t end = b.size();
    if (b[0] & 0x20) { // padding: its last byte counts the padding bytes, itself included
        const std::size_t padding = b.back();
        if (padding == 0 || padding > end - at) return std::nullopt;
        end -= padding;
    }
    RtpPacket packet;
    packet.marker = (b[1] & 0x80) != 0;
    packet.sequence = read_be16(b, 2);
    packet.timestamp = read_be32(b, 4);
    packet.ssrc = read_be32(b, 8);
    packet.payload = b.subspan(at, end - at);
    return packet;
}

std::optional<FramePiece> depacketize(Codec codec, const RtpPacket& packet) {
    const auto payload = packet.payload;
    if (payload.empty()) return std::nullopt;
    if (codec == Codec::opus) return FramePiece{payload, true, true};
    const auto length = vp8_descriptor_length(payload);
    if (!length || *length == payload.size()) return std::nullopt;
    const bool start = (payload[0] & 0x10) != 0 && (payload[0] & 0x07) == 0; // S, partition 0
    return FramePiece{payload.subspan(*length), start, packet.marker};
}

} // namespace vexil::rtc
