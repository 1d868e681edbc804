#include "files/trash.hpp"

#include <sys/stat.h>

namespace vexil::files {

Status trash_path(PathScope& scope, const std::string& path) {
    auto entry = admit_entry(scope, path);
    if (!entry) return std::move(entry).take_error();
    struct ::stat st {};
    if (::lstat(entry->c_str(), &st) != 0) return error("файл не найден");
    if (auto moved = move_to_trash(entry->string()); !moved)
        return error("Error during a `trash` operation: " + moved.error());
    return {};
}

} // namespace vexil::files
