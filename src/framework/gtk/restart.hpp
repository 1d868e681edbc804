// Starting the program again with the same arguments, in a new process: the AppImage file when
// the program runs from one (APPIMAGE), else the same executable.
// Main thread, after the event loop has ended.
#pragma once

#include "base/result.hpp"

namespace vexil {

Status restart_process();

} // namespace vexil
