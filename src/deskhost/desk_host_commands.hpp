// The desk host's commands: desktop_host_status (synchronous), desktop_host_start,
// desktop_host_stop and desktop_host_request (tasks), each with `DesktopHost` as the state
// parameter `host` and the hosting-edition gate before anything else. Registration happens at
// start-up; the build it is given must outlive the table.
#pragma once

#include "base/command_table.hpp"
#include "deskhost/desk_host_build.hpp"

namespace vexil::deskhost {

void register_desk_host_commands(CommandTable& table,
                                 const DeskHostBuild& build = program_desk_host_build());

} // namespace vexil::deskhost
