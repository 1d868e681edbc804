// A path's parent and final name taken lexically, the way the rest of the program names a
// path's parts: trailing slashes do not count, the parent of a bare name is empty, and a root
// or a name ending in ".." has no final name. Nothing here touches the file system.
// Thread-safe (pure functions).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexil {

struct PathParts {
    std::string parent;
    bool has_parent = false;
    std::string name;
    bool has_name = false;
};

PathParts split_path(std::string_view path);

// folder joined with name: a "/" is put between them unless folder is empty or ends with one.
std::string join_path(std::string_view folder, std::string_view name);

// The components of a path: an absolute path starts with the root "/", empty components
// (repeated or trailing separators) are skipped.
std::vector<std::string_view> path_components(std::string_view path);

// The lexical normal form: "." dropped, ".." removing the name before it, ".." right after
// the root dropped, leading ".." of a relative path kept; "." when nothing is left. Never
// consults the file system.
std::string normalize_lexically(std::string_view path);

} // namespace vexil
