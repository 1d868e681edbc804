// The program's access list of the framework's commands, in the framework's shape
// (framework/access_control.hpp). Any thread.
#pragma once

#include "framework/access_control.hpp"

namespace vexil::config {

// The program's fixed tables: 167 commands with 199 grants, nothing denied, the command scope of
// key 1 and the global scopes of "fs" and "opener".
AccessControl build_access_control();

} // namespace vexil::config
