// The path that a file operation really reaches: every symbolic link on the way resolved (the
// last one only when asked), "." and ".." applied to what the links lead to, and a tail that
// does not exist yet kept as written. Scope checks compare this path, and the file commands act
// on it, so neither ".." nor a link inside an allowed folder can lead a command outside it.
// Thread-safe.
#pragma once

#include "base/result.hpp"

#include <filesystem>
#include <string_view>

namespace vexil {

namespace fs = std::filesystem;

enum class FinalLink {
    follow, // the operation reads through a link at the end (read, write, stat)
    keep,   // the operation acts on the link itself (lstat, remove, rename)
};

// Resolves text, which is taken relative to the current folder when it is not absolute. Fails
// when the current folder cannot be read, the links form a loop (more than 40 links), or an
// entry on the way cannot be read for any reason but its absence (a path too long, a folder
// that may not be searched): where such a path leads is unknown, so it is never guessed.
Result<fs::path> resolve_real_path(std::string_view text, FinalLink final_link);

// True when path equals folder or lies below it, compared component by component.
bool path_within(const fs::path& path, const fs::path& folder);

} // namespace vexil
