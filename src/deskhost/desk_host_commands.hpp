// The desk host's commands, each with `DesktopHost` as the state parameter `host` and the
// hosting-edition gate before anything else: desktop_host_status answers on the delivering thread
// when the slot is free and otherwise from a task that waits for it without holding a thread;
// desktop_host_start and desktop_host_stop run on a lane of their own on the blocking pool;
// desktop_host_request is the proxy's (host_proxy.hpp). Registration happens at start-up; the
// build it is given must outlive the table.
#pragma once

#include "base/command_table.hpp"
#include "deskhost/desk_host_build.hpp"

namespace vexil::deskhost {

void register_desk_host_commands(CommandTable& table,
                                 const DeskHostBuild& build = program_desk_host_build());

} // namespace vexil::deskhost
