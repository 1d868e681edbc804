// SipHash-1-3 with its 128-bit output: the keyed hash behind the perfect-hash maps of the embedded
// asset table. Thread-safe (pure).
#pragma once

#include <cstdint>
#include <string_view>

namespace vexil::asset_format {

// The two 64-bit halves of the output, in the order the algorithm produces them (the first half
// is the output's first eight bytes read little-endian).
struct SipHash128 {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};

// SipHash-1-3 of data under the 128-bit key (k0, k1), with 128-bit output.
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

} // namespace vexil::asset_format
