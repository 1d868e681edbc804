#include "files/trash.hpp"

#include "base/open_real.hpp"
#include "base/sys_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace vexil::files {

Status trash_path(PathScope& scope, const std::string& path) {
    auto entry = admit_entry(scope, path);
    if (!entry) return fail(entry);
    // The folder is reached without passing any link, so a folder on the way that has become a
    // link since the check leads nowhere (ELOOP) instead of elsewhere; the move then takes the
    // entry by name inside this very folder.
    const UniqueFd dir = open_parent(*entry);
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR) return error("файл не найден");
        if (errno == ELOOP) return error(outside_scope_text(path));
        return error("Error during a `trash` operation: " + last_sys_error_text());
    }
    const std::string name = entry->filename().string();
    struct ::stat st {};
    if (name.empty() || ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return error("файл не найден");
    if (auto moved = move_to_trash(dir.get(), name, entry->string()); !moved)
        return error("Error during a `trash` operation: " + moved.error());
    return {};
}

} // namespace vexil::files
