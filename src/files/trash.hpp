// Moving a file-system entry to the user's trash after the freedesktop.org Trash rules (the
// home trash under the XDG data home, or a trash folder at the top of the entry's mount).
// Called on the thread that delivers synchronous commands; thread-safe otherwise.
#pragma once

#include <string>

#include "files/path_scope.hpp"

namespace vexil::files {

// Moves the entry itself (a symbolic link, not its target) to the trash; the error is the
// trash facility's own description.
Status move_to_trash(const std::string& path);

// The trash_path command: "файл не найден" when nothing is at path, "Error during a `trash`
// operation: " and the description when the move fails.
Status trash_path(PathScope& scope, const std::string& path);

} // namespace vexil::files
