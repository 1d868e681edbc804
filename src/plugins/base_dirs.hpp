// The folders that the framework's path, file-access and store commands name by number (the
// "baseDir" and "directory" arguments): the user's and the application's folders. Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/invocation.hpp"
#include "base/paths.hpp"
#include "base/result.hpp"

namespace vexil::plugins {

namespace fs = std::filesystem;

// The numbers the pages use.
enum class BaseDirectory : std::uint32_t {
    audio = 1,
    cache = 2,
    config = 3,
    data = 4,
    local_data = 5,
    document = 6,
    download = 7,
    picture = 8,
    public_share = 9,
    video = 10,
    resource = 11,
    temp = 12,
    app_config = 13,
    app_data = 14,
    app_local_data = 15,
    app_cache = 16,
    app_log = 17,
    desktop = 18,
    executable = 19,
    font = 20,
    home = 21,
    runtime = 22,
    template_dir = 23,
};

// The folder, or "unknown path" when this system has none for it (or the number is unknown).
Result<fs::path> resolve_base_dir(const PathResolver& paths, std::uint32_t directory);

// A path joined to the folder of the "baseDir" member of options when that is given and the
// path is relative; otherwise the path as is.
Result<fs::path> with_base_dir(const PathResolver& paths, const fs::path& path,
                               const Json& options);

// The same for a command's path argument and its "options" argument.
Result<fs::path> path_with_base(const Invocation& inv, std::string_view key);

} // namespace vexil::plugins
