// A path's parent and final name taken lexically, the way the rest of the program names a
// path's parts: trailing slashes do not count, the parent of a bare name is empty, and a root
// or a name ending in ".." has no final name. Nothing here touches the file system.
// Thread-safe (pure functions).
#pragma once

#include <string>
#include <string_view>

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

} // namespace vexil
