// Builds the embedded asset table from a front-end folder: every regular file as one Brotli
// stream under "/" + its relative path, the script hash of every ".js" file, the inline-script
// hashes of every ".html" page and the perfect-hash layout of both maps. Build time (and
// benchmarks); not thread-safe for one table, independent tables may be built at once. The
// generator is a program of its own whose main reports a failure, so failures are thrown.
#pragma once

#include "asset_format/perfect_hash_map.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vexil::tools {

struct GeneratedAsset {
    std::string key;
    std::vector<std::uint8_t> stream;
};

struct GeneratedPage {
    std::string key;
    // Policy sources of the page's inline scripts, in page order.
    std::vector<std::string> inline_hashes;
};

struct GeneratedAssetTable {
    // The hash key of both maps.
    std::uint64_t hash_key = 0;
    // In map order: each asset at the index its key hashes to.
    std::vector<GeneratedAsset> assets;
    std::vector<asset_format::Displacement> asset_displacements;
    // One policy source per ".js" file, in walk order.
    std::vector<std::string> script_hashes;
    // In map order, like assets.
    std::vector<GeneratedPage> pages;
    std::vector<asset_format::Displacement> page_displacements;
};

struct BuildOptions {
    int brotli_quality = 11;
    int brotli_window = 22;
    // Files are compressed on this many threads at once.
    unsigned threads = 4;
};

// "'sha256-" + standard Base64 of the SHA-256 of bytes + "'".
std::string sha256_policy_source(std::string_view bytes);

// The table of every regular file under folder (folders whose names begin with "." included),
// walked in byte order of the relative paths. Throws std::runtime_error (std::system_error for
// the system's refusals) with a text naming the folder that could not be walked or the file that
// could not be read or compressed.
GeneratedAssetTable build_asset_table(const std::filesystem::path& folder,
                                      const BuildOptions& options = {});

} // namespace vexil::tools
