// Reading the keyframe requests out of one incoming compound RTCP packet (RFC 3550 framing,
// RFC 4585 picture loss indication, RFC 5104 full intra request). Pure; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vexil::rtc {

// The media sources asked for a keyframe by the PLI and FIR packets of a compound packet, each
// once, in the order of their first request. Packets of other types are passed over; reading
// stops at the first packet whose header or length does not fit.
std::vector<std::uint32_t> keyframe_requests(std::span<const std::uint8_t> compound);

} // namespace vexil::rtc
