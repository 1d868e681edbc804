// Chooses the layout of the perfect-hash maps: one hash key shared by all maps of a table, a
// displacement pair per bucket of five keys, and the index of every key. Build time only.
#pragma once

#include "asset_format/perfect_hash_map.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexil::tools {

struct PerfectHashLayout {
    std::vector<asset_format::Displacement> displacements;
    // slot_of[i] is the index of the i-th key in the generated entries.
    std::vector<std::uint32_t> slot_of;
};

// One bucket for every five keys, rounded up.
std::size_t bucket_count(std::size_t keys);

// Places distinct keys under hash_key; nothing when some bucket finds no displacement pair.
std::optional<PerfectHashLayout> place_keys(const std::vector<std::string>& keys,
                                            std::uint64_t hash_key);

struct SharedLayouts {
    std::uint64_t hash_key = 0;
    std::vector<PerfectHashLayout> layouts;
};

// Tries hash keys from a fixed pseudo-random sequence (so builds are reproducible) until one
// places every key set; each set must hold distinct keys.
SharedLayouts place_key_sets(const std::vector<std::vector<std::string>>& key_sets);

} // namespace vexil::tools
