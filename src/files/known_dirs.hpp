// The user's home and standard folders, as the path resolver finds them; no scope is
// consulted. Thread-safe.
#pragma once

#include <string>

#include "base/json.hpp"
#include "base/paths.hpp"

namespace vexil::files {

// The home folder, or "домашняя папка недоступна".
Result<std::string> home_dir(const PathResolver& paths);

// {"home","desktop","documents","downloads"}, each a string or null; never fails.
Json known_dirs(const PathResolver& paths);

} // namespace vexil::files
