// Reading received RTP: the fixed header (RFC 3550) and the payload formats of the two codecs
// the bridge reads, VP8 (RFC 7741) and Opus (RFC 7587). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vexil::rtc {

// One RTP packet as it was received; the payload points into the packet's bytes.
struct RtpPacket {
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    bool marker = false;
    std::span<const std::uint8_t> payload; // without the header, extensions and padding
};

// The packet, or none when the bytes are not an RTP version 2 packet that holds together.
std::optional<RtpPacket> parse_rtp(std::span<const std::uint8_t> bytes);

enum class Codec { vp8, opus };

// A payload as a piece of a frame.
struct FramePiece {
    std::span<const std::uint8_t> bytes; // the piece of the encoded frame
    bool starts_frame = false;           // the frame's first piece
    bool ends_frame = false;             // the frame's last piece, as far as the payload tells
};

// The piece of a frame that the payload carries; none when the payload carries no media (an
// empty or padding-only payload, or a VP8 descriptor that runs past its end). A VP8 frame starts
// in the packet of partition 0 with the start bit and ends in the packet with the marker bit;
// an Opus packet is one whole frame.
std::optional<FramePiece> depacketize(Codec codec, const RtpPacket& packet);

} // namespace vexil::rtc
