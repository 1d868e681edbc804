// The blocking half of the add-on installation: the downloaded archive's length and SHA-256
// checked against the build's record, the archive unpacked into a fresh ".unpack-" folder (only
// regular files and folders, only safe paths; see host_addon_unpack.hpp), its manifest of
// per-file digests checked against the unpacked tree, and the result marked verified and moved
// into the add-on folder by one rename. The archive's digest is taken beside the unpacking and
// the files' digests while they are written, so the install reads nothing twice. Everything
// written is on disk before the marker is, so a folder that counts as verified is complete
// after any crash. Runs on one blocking-pool thread at a time (the caller
// holds `HostAddon`); the functions themselves keep no state.
#pragma once

#include "base/paths.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vexil::deskhost {

inline constexpr std::string_view kMismatchText =
    "The downloaded desk host does not match this version of The Vexil";

struct HostArchiveJob {
    fs::path download;
    std::string file;
    std::string sha256;
    std::uint64_t size = 0;
    fs::path addon_dir;
};

// The file's SHA-256 as 64 lower-case hexadecimal digits, or the system error's text.
Result<std::string> file_sha256_hex(const fs::path& path);

Status unpack_host_archive(const fs::path& archive, const fs::path& unpack_dir);
struct UnpackedFiles;
// With unpacked, the digests taken while this install wrote the files stand in for reading them
// again; a file they do not name is read.
Status check_host_manifest(const fs::path& unpack_dir, const UnpackedFiles* unpacked = nullptr);
// The regular files below current, as paths relative to root joined with "/".
Status list_host_files(const fs::path& root, const fs::path& current,
                       std::vector<std::string>& out);
Status finish_host_install(const fs::path& unpack_dir, const std::string& digest,
                           const fs::path& addon_dir);

Status install_host_archive(const HostArchiveJob& job);

} // namespace vexil::deskhost
