// Starting the program again: the same executable with the same arguments, in a new process.
// Main thread, after the event loop has ended.
#pragma once

#include "base/result.hpp"

namespace vexil {

Status restart_process();

} // namespace vexil
