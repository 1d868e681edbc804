// The GIO side of move_to_trash: GIO implements the freedesktop.org Trash rules.
#include <gio/gio.h>

#include "files/trash.hpp"

namespace vexil::files {

Status move_to_trash(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* err = nullptr;
    const gboolean moved = g_file_trash(file, nullptr, &err);
    g_object_unref(file);
    if (moved) return {};
    std::string text = err != nullptr ? err->message : "unknown failure";
    g_clear_error(&err);
    return error(std::move(text));
}

} // namespace vexil::files
