/*
 * Cuts one SipHash of the key into the three 32-bit numbers of a lookup; the second half's upper
 * bits go unused.
 */
#include "asset_format/perfect_hash_map.hpp"

#include "asset_format/siphash.hpp"

namespace vexil::asset_format {

PerfectHashes perfect_hashes(std::string_view key, std::uint64_t hash_key) {
    const SipHash128 h = siphash13_128(0, hash_key, key);
    return {static_cast<std::uint32_t>(h.first >> 32), static_cast<std::uint32_t>(h.first),
            static_cast<std::uint32_t>(h.second)};
}

} // namespace vexil::asset_format
