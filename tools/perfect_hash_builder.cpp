/*
 * Builds minimal perfect hashes by displacement: n keys fill exactly n slots. place_keys groups
 * the keys into buckets by one hash and searches, bucket by bucket, for a displacement pair that
 * sends the whole bucket to free slots. place_key_sets runs it on every set under one candidate
 * hash key and moves to the next candidate as soon as a set fails.
 */
#include "tools/perfect_hash_builder.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace vexil::tools {

std::size_t bucket_count(std::size_t keys) {
    // 11 keys give 15 / 5 = 3 buckets; no keys give none.
    return (keys + 4) / 5;
}

std::optional<PerfectHashLayout> place_keys(const std::vector<std::string>& keys,
                                            std::uint64_t hash_key) {
    PerfectHashLayout layout;
    const auto n = static_cast<std::uint32_t>(keys.size());
    // Without keys m would be 0 and the modulo below undefined.
    if (n == 0) return layout;
    const std::size_t m = bucket_count(n);

    std::vector<asset_format::PerfectHashes> hashes;
    hashes.reserve(n);
    std::vector<std::vector<std::uint32_t>> buckets(m);
    for (std::uint32_t i = 0; i < n; ++i) {
        hashes.push_back(asset_format::perfect_hashes(keys[i], hash_key));
        buckets[hashes.back().g % m].push_back(i);
    }
    // The fullest buckets are placed first, while most slots are free.
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), 0);
    // Stable, so that buckets of equal size keep their index order and the layout does not depend
    // on the library's sort.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    constexpr std::uint32_t kFree = UINT32_MAX;
    std::vector<std::uint32_t> slot_owner(n, kFree);
    // try_mark[s] == attempt marks a slot taken by the attempt in progress, so that two keys of
    // one bucket never share a slot; counting attempts spares clearing the marks.
    std::vector<std::uint64_t> try_mark(n, 0);
    // Raised before its first use, so the initial marks of 0 never match.
    std::uint64_t attempt = 0;
    std::vector<std::uint32_t> slots;
    layout.displacements.assign(m, {});
    layout.slot_of.assign(n, 0);

    for (const std::size_t b : order) {
        bool placed = false;
        // Tries up to n * n pairs. An empty bucket fits at once and takes {0, 0}.
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                ++attempt;
                slots.clear();
                const asset_format::Displacement d{d1, d2};
                bool fits = true;
                for (const std::uint32_t key : buckets[b]) {
                    const std::uint32_t slot = asset_format::displaced_index(hashes[key], d, n);
                    if (slot_owner[slot] != kFree || try_mark[slot] == attempt) {
                        fits = false;
                        break;
                    }
                    try_mark[slot] = attempt;
                    slots.push_back(slot);
                }
                // Slots are claimed only once the whole bucket fits; a failed attempt leaves just
                // marks that the next attempt number makes stale.
                if (!fits) continue;
                for (std::size_t k = 0; k < slots.size(); ++k) {
                    slot_owner[slots[k]] = buckets[b][k];
                    layout.slot_of[buckets[b][k]] = slots[k];
                }
                layout.displacements[b] = d;
                placed = true;
            }
        }
        // Buckets already placed are not moved; the caller must try another hash key.
        if (!placed) return std::nullopt;
    }
    return layout;
}

SharedLayouts place_key_sets(const std::vector<std::vector<std::string>>& key_sets) {
    // Sorts a copy, because slot_of follows the caller's key order. Equal keys hash alike and
    // would collide under every hash key, so they are refused before the search.
    for (auto keys : key_sets) {
        std::sort(keys.begin(), keys.end());
        if (std::adjacent_find(keys.begin(), keys.end()) != keys.end())
            throw std::invalid_argument("repeated key in a perfect-hash map");
    }
    // splitmix64 from a fixed seed.
    std::uint64_t state = 0x5645584958414c31ULL;
    for (int tries = 0; tries < 10000; ++tries) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        // Fresh for each try, so layouts from a failed hash key are dropped; on success layouts[i]
        // belongs to key_sets[i].
        SharedLayouts out{z ^ (z >> 31), {}};
        bool all = true;
        for (const auto& keys : key_sets) {
            auto layout = place_keys(keys, out.hash_key);
            if (!layout) {
                all = false;
                break;
            }
            out.layouts.push_back(std::move(*layout));
        }
        if (all) return out;
    }
    throw std::runtime_error("no hash key places every key");
}

} // namespace vexil::tools
