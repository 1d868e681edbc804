// Files dragged from the desktop onto a window reach its page as the framework's drag events:
// "vexil://drag-enter" {paths, position} when the drag comes in, "vexil://drag-over" {position}
// while it moves, "vexil://drag-drop" {paths, position} when the files are dropped and
// "vexil://drag-leave" (null) when it goes away without a drop. Paths are absolute; positions are
// {x, y} in physical pixels of the web view. The page decides what to do with the paths through
// the commands it has: a drop widens no scope. A drag that started in a page, or that carries no
// list of addresses, stays the web engine's (the page's own drag and drop). Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace vexil {

class GtkApp;

inline constexpr const char* kDragEnterEvent = "vexil://drag-enter";
inline constexpr const char* kDragOverEvent = "vexil://drag-over";
inline constexpr const char* kDragDropEvent = "vexil://drag-drop";
inline constexpr const char* kDragLeaveEvent = "vexil://drag-leave";

void install_file_drop(GtkApp& app, WebKitWebView* view);

} // namespace vexil
