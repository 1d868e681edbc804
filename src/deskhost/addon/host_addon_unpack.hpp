// Unpacking the desk host add-on archive (Brotli, then our tar reader) into a fresh folder as a
// pipeline of two threads: the calling thread decodes the archive and reads its entries, and a
// writer thread started for the unpacking creates the folders and files, hashes each file from
// the very buffer it writes it from, and starts each file's write-back to disk as soon as the file
// is complete, so that the flush before the verified marker finds little left to do. Decoded
// content travels between the two in a fixed set of buffers, so memory stays flat whatever the
// archive's size. The writer is a thread of its own rather than a blocking-pool job: the two
// stages must run at the same time, and a job queued behind the pool's long exchanges would
// leave the decoder waiting on a full hand-off. Failures come out in archive order, the first
// one winning. One call at a time per unpack folder; keeps no state between calls.
#pragma once

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "base/result.hpp"

#include <map>
#include <string>

namespace vexil::deskhost {

struct UnpackedFiles {
    // The SHA-256 of each unpacked file's final content (a later entry of the same path replaces
    // an earlier one), by its path below the unpack folder with "/" between the names.
    std::map<std::string, std::string> digests;
};

// unpack_host_archive that also gives the digests of what it wrote, reading and writing
// through ops (which the two threads use at the same time).
Status unpack_host_archive(const fs::path& archive, const fs::path& unpack_dir,
                           UnpackedFiles& unpacked, FileOps& ops = real_file_ops());

} // namespace vexil::deskhost
