// Storage maintenance of the application's own folders: their size, the reset scheduled for the
// next start, and the cache and file clearing that only the phone builds offer. The commands
// read the application identifier from the application they run in and the XDG folders from
// the process environment. Thread-safe.
#pragma once

#include "base/command_table.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vexil::maintenance {

// The size of what lies at path: the length of a file, a symbolic link (never its target) or a
// special file, or for a folder the sum over everything inside it (its own size left out).
// Nothing is followed through a link; whatever cannot be read counts 0. Never fails.
std::uint64_t dir_size(const std::filesystem::path& path);

// {"bytes", "folders", "parts"}: the total size of the existing application folders, their
// paths in the order data, configuration, cache, and an empty list.
Json app_storage_usage(std::string_view identifier);

// Creates the reset marker new: its folder first, an old marker removed, then the empty marker
// created exclusively (0600 before the umask), never through a link. The data folders are
// deleted at the next start.
Status schedule_app_storage_reset(std::string_view identifier);

// app_storage_usage, app_storage_reset, app_cache_clear and app_files_clear.
void register_app_storage_commands(CommandTable& table);

} // namespace vexil::maintenance
