/*
 * Walks the packets of an RTCP compound and collects the SSRCs asked for a keyframe, each once, in
 * order of first appearance. A malformed packet ends the walk, but what was found before it is
 * still returned.
 */
#include "rtc/rtcp_feedback.hpp"

#include "base/big_endian.hpp"

#include <algorithm>

namespace vexil::rtc {

namespace {

constexpr std::uint8_t kPayloadSpecificFeedback = 206;
constexpr std::uint8_t kPictureLoss = 1;
constexpr std::uint8_t kFullIntraRequest = 4;

} // namespace

std::vector<std::uint32_t> keyframe_requests(std::span<const std::uint8_t> compound) {
    std::vector<std::uint32_t> out;
    const auto add = [&out](std::uint32_t ssrc) {
        if (std::find(out.begin(), out.end(), ssrc) == out.end()) out.push_back(ssrc);
    };
    std::size_t at = 0;
    while (compound.size() - at >= 4) {
        const auto header = compound.subspan(at);
        if (header[0] >> 6 != 2) break;
        // The field counts 32-bit words less one: 2 means 12 bytes. The result is at least 4, so
        // the walk always advances.
        const std::size_t length = std::size_t(read_be16(header, 2)) * 4 + 4;
        if (length > header.size()) break;
        const auto packet = header.first(length);
        const std::uint8_t format = packet[0] & 0x1f;
        if (packet[1] == kPayloadSpecificFeedback && length >= 12) {
            // Sender SSRC at 4, media source at 8; a FIR names its targets in 8-byte entries
            // after that instead.
            if (format == kPictureLoss) add(read_be32(packet, 8));
            // A 28-byte packet has entries at 12 and 20; an incomplete last entry is ignored.
            if (format == kFullIntraRequest)
                for (std::size_t entry = 12; entry + 8 <= length; entry += 8)
                    add(read_be32(packet, entry));
        }
        at += length;
    }
    return out;
}

} // namespace vexil::rtc
