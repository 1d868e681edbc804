// The blocking half of the add-on installation: the downloaded archive's length and SHA-256
// checked against the build's record before anything of it is unpacked (the digest taken
// while the download arrived, or read from the disk first), the archive unpacked into a fresh
// ".unpack-" folder (only regular files and folders, only safe paths; see
// host_addon_unpack.hpp), its manifest of per-file digests checked against the unpacked tree
// (the files' digests taken while they were written, so nothing is read twice), and the result
// marked verified and moved into the add-on folder by one rename. Everything written is on the
// disk before the marker is, and the rename before the caller goes on, so a folder that counts
// as verified is complete after any crash. All file work goes through a file-system layer
// (the real one unless a test models another). Runs on one blocking-pool thread at a time (the
// caller holds `HostAddon`); the functions themselves keep no state.
#pragma once

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <optional>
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
    // The SHA-256 of the download file's content (lower-case hexadecimal) when it is known
    // already, taken while the download was written; otherwise the file is hashed first.
    std::optional<std::string> download_sha256 = std::nullopt;
};

// The file's SHA-256 as 64 lower-case hexadecimal digits, or the system error's text.
Result<std::string> file_sha256_hex(const fs::path& path, FileOps& ops = real_file_ops());

Status unpack_host_archive(const fs::path& archive, const fs::path& unpack_dir);
struct UnpackedFiles;
// With unpacked, the digests taken while this install wrote the files stand in for reading them
// again; a file they do not name is read.
Status check_host_manifest(const fs::path& unpack_dir, const UnpackedFiles* unpacked = nullptr,
                           FileOps& ops = real_file_ops());
// The regular files below current, as paths relative to root joined with "/".
Status list_host_files(const fs::path& root, const fs::path& current, std::vector<std::string>& out,
                       FileOps& ops = real_file_ops());
Status finish_host_install(const fs::path& unpack_dir, const std::string& digest,
                           const fs::path& addon_dir, FileOps& ops = real_file_ops());

Status install_host_archive(const HostArchiveJob& job, FileOps& ops = real_file_ops());

} // namespace vexil::deskhost
