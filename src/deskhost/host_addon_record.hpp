// The desk host add-on of a build: the built-in `Pinned` record that names the one archive the
// build accepts, the folder where that add-on lives ("host" / the first 16 digits of its digest)
// and the test for a finished installation (the ".verified" marker inside it). A record that
// does not parse or validate means that the build has no add-on. Thread-safe (no state).
#pragma once

#include "base/paths.hpp"
#include "base/result.hpp"
#include "deskhost/desk_host_build.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexil::deskhost {

inline constexpr std::string_view kVerifiedMarker = ".verified";

struct Pinned {
    std::string file;   // the archive's name on the maker's web host
    std::string sha256; // 64 hexadecimal digits, either case
    std::uint64_t size = 0;
};

// The record of a compact JSON text: an object with "file", "sha256" and "size" (each exactly
// once, other keys ignored) or an array of the three in that order; none when it does not parse
// or validate.
std::optional<Pinned> parse_pinned_host(std::string_view text);

// The record this build carries.
std::optional<Pinned> read_pinned_host(const DeskHostBuild& build);

// Application data folder / "host" / the first 16 characters of digest, as they stand.
Result<fs::path> host_addon_dir(const PathResolver& paths, std::string_view digest);

// Whether path names a regular file, symbolic links followed; a file whose status cannot be
// read counts as missing.
bool regular_file_at(const fs::path& path);

// The add-on folder of this build's record when it holds ".verified" as a regular file
// (symbolic links followed); none otherwise.
std::optional<fs::path> verified_host_dir(const DeskHostBuild& build, const PathResolver& paths);

} // namespace vexil::deskhost
