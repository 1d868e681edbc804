// Unsigned integers in big-endian (network) byte order inside byte buffers, as wire formats carry
// them: each call reads or writes the field of its width at byte offset `at`. The caller has
// checked that the field lies within the buffer. Pure and constexpr; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vexil {

// Each goes through a subspan of the field's width, so that the compiler sees adjacent bytes and
// makes of them one load or store and a byte swap.

constexpr std::uint16_t read_be16(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
    const auto b = bytes.subspan(at, 2);
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

constexpr std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
    const auto b = bytes.subspan(at, 4);
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 |
           std::uint32_t(b[3]);
}

constexpr std::uint64_t read_be64(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
    const auto b = bytes.subspan(at, 8);
    return std::uint64_t(read_be32(b, 0)) << 32 | read_be32(b, 4);
}

constexpr void write_be16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    const auto b = bytes.subspan(at, 2);
    b[0] = static_cast<std::uint8_t>(value >> 8);
    b[1] = static_cast<std::uint8_t>(value);
}

constexpr void write_be32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    const auto b = bytes.subspan(at, 4);
    b[0] = static_cast<std::uint8_t>(value >> 24);
    b[1] = static_cast<std::uint8_t>(value >> 16);
    b[2] = static_cast<std::uint8_t>(value >> 8);
    b[3] = static_cast<std::uint8_t>(value);
}

} // namespace vexil
