// EmbeddedAssetTable: the web UI that travels inside the executable. Every file of the front-end
// folder is one Brotli stream under its path, with the policy hashes that let the pages run their
// scripts. The generated table refers to read-only data of the program image; creating the value
// copies and decompresses nothing, and each lookup decodes into a new buffer of the caller's.
// Thread-safe (immutable): any number of lookups may run at once.
#pragma once

#include "asset_format/asset_records.hpp"
#include "asset_format/perfect_hash_map.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vexil::config {

using asset_format::AssetStream;
using asset_format::PerfectHashEntry;
using asset_format::PerfectHashMap;
using asset_format::PolicyHash;

struct EmbeddedAssetTable {
    // Path ("/" + the file's path in the front-end folder) to its compressed bytes.
    PerfectHashMap<AssetStream> assets;
    // One script hash for every ".js" file, in the order the files were walked.
    std::span<const PolicyHash> script_hashes;
    // Page path to the hashes of the page's inline scripts.
    PerfectHashMap<std::span<const PolicyHash>> pages;

    // The decoded file stored under key; nothing for an absent key, and nothing for a stream
    // that does not decode or ends early. The buffer is base's Bytes, spelled out: the generated
    // table includes this header, and naming no header of base keeps an edit of base from
    // compiling the table again.
    std::optional<std::vector<std::uint8_t>> load_asset(std::string_view key) const;

    // Every entry in stored order, with its compressed bytes as stored.
    std::span<const PerfectHashEntry<AssetStream>> list_assets() const { return assets.entries; }

    // The global script hashes in stored order, then the inline-script hashes of the page
    // (nothing more when page is not a page of the table).
    std::vector<PolicyHash> policy_hashes_for(std::string_view page) const;
};

// The table generated from the front-end folder when the program was built.
EmbeddedAssetTable embedded_asset_table();

} // namespace vexil::config
