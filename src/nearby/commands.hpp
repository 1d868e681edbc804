// The nearby discovery commands: nearby_start, nearby_stop and nearby_list, all synchronous.
// Registration happens before any command arrives.
#pragma once

#include "base/command_table.hpp"

namespace vexil::nearby {

void register_nearby_commands(CommandTable& table);

} // namespace vexil::nearby
