// Whole-file replacement that a reader or a crash sees as either the old file or the new one:
// a temporary file beside the target, written and fsynced, given the target's permission bits,
// then renamed over it. The parent folder is not synced here; callers that need the new name
// to be durable sync it themselves.
#pragma once

#include <cstdint>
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

// The temporary file's name (without folder) for a target's final name:
// "." + name + "." + pid + "." + stamp + ".vexil-tmp", the name cut at a UTF-8 character
// boundary so that the whole stays within 255 bytes.
std::string atomic_temp_name(const std::string& final_name, long pid, const std::string& stamp);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace vexil
