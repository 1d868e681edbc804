// The records the embedded asset table is made of: what the generator writes as C++ and what the
// program reads at run time. Thread-safe (plain values over read-only data).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vexil::asset_format {

struct PolicyHash {
    // The policy directive the hash belongs to: script-src or style-src.
    enum class Kind { script, style };

    Kind kind = Kind::script;
    // "'sha256-" + 44 characters of standard Base64 + "'".
    std::string_view source;

    friend bool operator==(const PolicyHash&, const PolicyHash&) = default;
};

// One Brotli stream of the program image.
using AssetStream = std::span<const std::uint8_t>;

} // namespace vexil::asset_format
