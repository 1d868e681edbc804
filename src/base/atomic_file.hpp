// Whole-file replacement that a reader or a crash sees as either the old file or the new one:
// a temporary file beside the target, written and fsynced, given the target's permission bits,
// then renamed over it. The parent folder is not synced here; callers that need the new name
// to be durable sync it themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/file_ops.hpp"
#include "base/result.hpp"

namespace vexil {

// Replaces target with bytes. Missing parent folders are created (0777 before the umask).
// On failure the error is the system error text, the target is untouched and no temporary
// file is left behind. Thread-safe; concurrent writers of one target use distinct names.
Status write_file_atomic(const std::string& target, std::span<const std::uint8_t> bytes,
                         FileOps& ops = real_file_ops());

// The same, the new file given the permission bits mode instead of the old file's.
Status write_file_atomic_with_mode(const std::string& target, std::span<const std::uint8_t> bytes,
                                   mode_t mode, FileOps& ops = real_file_ops());

// The same inside the folder open on dir_fd (O_PATH will do), for a target named name there;
// no folder is created. The name is replaced whatever it is (a link itself, not its target),
// and nothing is reached by a path that could lead elsewhere since the descriptor was opened.
// The bytes are written and synced through ops. Thread-safe.
Status write_file_atomic_at(int dir_fd, const std::string& name,
                            std::span<const std::uint8_t> bytes, FileOps& ops = real_file_ops());

// write_file_atomic taken apart, for a caller that syncs the temporary file together with other
// files (FileOps::fsync_all) and renames it later: begin() creates missing parent folders and
// opens and writes the temporary file; the caller fsyncs fd(); finish() closes it, gives it the
// target's permission bits and renames it over the target. A write dropped before finish()
// removes its temporary file. One thread at a time.
class AtomicFileWrite {
public:
    static Result<AtomicFileWrite> begin(const std::string& target,
                                         std::span<const std::uint8_t> bytes,
                                         FileOps& ops = real_file_ops());
    AtomicFileWrite(AtomicFileWrite&& other) noexcept;
    AtomicFileWrite& operator=(AtomicFileWrite&&) = delete;
    ~AtomicFileWrite();

    int fd() const { return fd_; }

    // sync_error is 0 when fd() was fsynced, or the fsync's errno, which is then the error
    // (the temporary file is removed). The new file gets mode, or without it the old file's
    // permission bits when there is one. Errors are system error texts, as write_file_atomic's.
    Status finish(int sync_error, std::optional<mode_t> mode = std::nullopt);

private:
    AtomicFileWrite(FileOps& ops, std::string target, std::string temp, int fd)
        : ops_(&ops), target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
    // Closes the descriptor if open, removes the temporary file and answers err's text.
    Error fail(int err);

    FileOps* ops_;
    std::string target_;
    std::string temp_;
    int fd_;
    bool settled_ = false; // renamed or removed
};

// The temporary file's name (without folder) for a target's final name:
// "." + name + "." + pid + "." + stamp + ".vexil-tmp", the name cut at a UTF-8 character
// boundary so that the whole stays within 255 bytes.
std::string atomic_temp_name(const std::string& final_name, long pid, const std::string& stamp);

} // namespace vexil
