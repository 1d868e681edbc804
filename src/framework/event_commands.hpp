// The framework's "event" plugin commands, which let a page emit events to the application's
// windows: "plugin:event|emit" {event, payload} to every window and "plugin:event|emit_to"
// {target, event, payload} to the window labelled target. Set up before the application runs.
#pragma once

#include "base/command_table.hpp"

namespace vexil {

void add_event_commands(CommandTable& plugin_commands);

} // namespace vexil
