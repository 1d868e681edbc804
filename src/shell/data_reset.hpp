// The data reset that app_storage_reset schedules and the renaming of data folders left under
// a legacy application identifier. Both run once at start-up, in the instance that becomes the
// primary one, before anything opens a file in the data folders. Problems are written as one
// line each to the given stream; neither step ever stops start-up. Main thread only.
#pragma once

#include "shell/environment.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>
#include <sys/types.h>

namespace vexil::shell {

// The system temporary folder: TMPDIR when it is an absolute path, else "/tmp".
std::filesystem::path system_temp_dir(const Environment& env);

// True when path is a regular file, tested without following a symbolic link, owned by owner.
bool marker_counts(const std::filesystem::path& path, uid_t owner);

// When the reset marker counts, removes every existing application folder with everything in
// it (links are not followed) and then the marker; a folder that cannot be removed is reported
// as "app data reset: <folder>: <error>". A file of the marker's name in the temporary folder is
// removed when it counts, and never triggers a reset. owner is the effective user in production.
void reset_app_data(std::string_view identifier, const Environment& env, uid_t owner,
                    std::ostream& err);

// Removes the file of the reset marker's name in the temporary folder when it counts; it never
// triggers a reset. reset_app_data does this too.
void remove_stale_reset_marker(std::string_view identifier, const Environment& env, uid_t owner);

// The legacy identifier whose folders become the identifier's, or none.
std::optional<std::string_view> legacy_identifier(std::string_view identifier);

// For each base folder: renames base/legacy to base/identifier when the legacy one is a folder
// and nothing stands at the current name; a failed rename is reported as
// "data migration: <base folder>: <error>".
void migrate_legacy_dirs(std::string_view identifier, const Environment& env, std::ostream& err);

} // namespace vexil::shell
