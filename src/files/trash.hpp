// Moving a file-system entry to the user's trash after the freedesktop.org Trash rules (the
// home trash under the XDG data home, or a trash folder at the top of the entry's mount). The
// entry is taken by name inside a folder handle and every trash folder is reached without
// passing a symbolic link, so nothing that changes on the way after the caller's checks can
// redirect the move. Thread-safe.
#pragma once

#include "files/path_scope.hpp"

#include <ctime>
#include <string>
#include <string_view>

namespace vexil::files {

// Moves the entry named name in the folder open on dir_fd (O_PATH will do) to the trash: the
// entry itself (a symbolic link, not its target) is renamed into the trash's "files" folder,
// next to a ".trashinfo" record in its "info" folder that keeps real_path, the entry's absolute
// path without links. The home trash takes an entry on its own file system; any other goes to
// the trash at the top of the entry's mount. The error is this facility's description.
Status move_to_trash(int dir_fd, const std::string& name, const std::string& real_path);

// The text of a ".trashinfo" record: path percent-encoded byte by byte (A-Z a-z 0-9 - . _ ~
// and "/" pass) and the deletion time in local time, as YYYY-MM-DDThh:mm:ss.
std::string trash_info_text(std::string_view path, std::time_t deleted);

// The trash_path command: "файл не найден" when nothing is at path, "Error during a `trash`
// operation: " and the description when the move fails. The entry moved is the one the scope
// check resolved, reached from its folder without links; when a folder on the way has become
// a link since the check, the path is refused as outside the scope.
Status trash_path(PathScope& scope, const std::string& path);

} // namespace vexil::files
