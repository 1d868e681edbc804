// PerfectHashMap: a read-only map generated when the program is built, whose every key sits at the
// one index that its hash and its bucket's displacement pair give, so a lookup is one hash, two
// remainders and one key comparison. The maps refer to data of the program image (or to data a
// test or a benchmark keeps alive); they own nothing. Thread-safe (immutable).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vexil::asset_format {

struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;

    friend bool operator==(const Displacement&, const Displacement&) = default;
};

// The three numbers a key contributes: g picks the bucket, f1 and f2 place the key in it.
struct PerfectHashes {
    std::uint32_t g = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

// SipHash-1-3 (128-bit output) of the key's bytes under the keys 0 and hash_key: g and f1 are the
// upper and lower 32 bits of the first half, f2 the lower 32 bits of the second.
PerfectHashes perfect_hashes(std::string_view key, std::uint64_t hash_key);

// (d2 + f1 * d1 + f2) in wrapping 32-bit arithmetic, modulo size (size > 0).
inline std::uint32_t displaced_index(const PerfectHashes& h, Displacement d, std::uint32_t size) {
    return (d.d2 + h.f1 * d.d1 + h.f2) % size;
}

template <class V> struct PerfectHashEntry {
    std::string_view key;
    V value;
};

template <class V> struct PerfectHashMap {
    std::uint64_t hash_key = 0;
    // One pair per bucket; one bucket for every five entries, rounded up.
    std::span<const Displacement> displacements;
    // Each key at the index the lookup computes for it.
    std::span<const PerfectHashEntry<V>> entries;

    // The value stored under key, or null. A map without displacement pairs finds nothing.
    const V* find(std::string_view key) const {
        if (displacements.empty() || entries.empty()) return nullptr;
        const PerfectHashes h = perfect_hashes(key, hash_key);
        const Displacement d = displacements[h.g % displacements.size()];
        const auto& entry =
            entries[displaced_index(h, d, static_cast<std::uint32_t>(entries.size()))];
        return entry.key == key ? &entry.value : nullptr;
    }
};

} // namespace vexil::asset_format
