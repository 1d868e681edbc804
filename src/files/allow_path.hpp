// The allow_path command: widens the path scope, and the framework's asset-protocol and
// file-access scopes beside it, by one file or folder the user picked. Runs on the calling
// window's lane; thread-safe.
#pragma once

#include <string>

#include "base/json.hpp"
#include "files/path_scope.hpp"

namespace vexil::files {

// {"isDir","canonical"}, or "пустой путь", "это папка" (fileOnly on a folder, nothing
// changed), or a framework scope's refusal after the path and ": ". recursive reaches only the
// framework's scopes: a folder in PathScope always covers its whole subtree.
Result<Json> allow_path(PathScope& scope, const std::string& path, bool recursive, bool file_only);

// Whether text is empty or consists of Unicode white space only.
bool unicode_blank(std::string_view text);

} // namespace vexil::files
