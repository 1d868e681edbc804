// The folder listings: read_dir (sorted, capped, folders first) and sibling_files (the files
// next to a file that carry one of some extensions). Both check the path against the scope
// first and skip entries that cannot be read instead of failing. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "files/path_scope.hpp"

namespace vexil::files {

inline constexpr std::size_t kReadDirLimit = 5000;
inline constexpr std::size_t kSiblingLimit = 20000;

// The entry records of a folder: folders first, then case-insensitive name order, ties by the
// exact name; past the limit the first kReadDirLimit are kept and a marker entry "#omitted"
// says how many were dropped.
Result<Json> read_dir(PathScope& scope, const std::string& path);

// The regular files (links followed) in the folder of path whose extension, lower-cased, is
// one of extensions, lower-cased; hidden names are skipped; listing order; at most
// kSiblingLimit.
Result<std::vector<std::string>> sibling_files(PathScope& scope, const std::string& path,
                                               const std::vector<std::string>& extensions);

} // namespace vexil::files
