#include "files/trash.hpp"

#include <sys/stat.h>

namespace vexil::files {

Status trash_path(PathScope& scope, const std::string& path) {
    if (auto allowed = ensure_path_allowed(scope, path); !allowed) return allowed;
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) != 0) return error("файл не найден");
    if (auto moved = move_to_trash(path); !moved)
        return error("Error during a `trash` operation: " + moved.error());
    return {};
}

} // namespace vexil::files
