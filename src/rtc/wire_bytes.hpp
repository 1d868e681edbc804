// Big-endian fields of the RTP and RTCP wire forms. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vexil::rtc {

// The caller has checked that the field lies within b.
inline std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint16_t(b[at] << 8 | b[at + 1]);
}

inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | std::uint32_t(b[at + 3]);
}

} // namespace vexil::rtc
