// The framework's "event" plugin commands, through which a page listens to events and emits them
// to the application's windows:
//   "plugin:event|listen" {event} -> listener id; the calling window receives that event from now
//   "plugin:event|unlisten" {eventId} -> null
//   "plugin:event|emit" {event, payload} to every window
//   "plugin:event|emit_to" {target, event, payload} to the window labelled target.
// Set up before the application runs.
#pragma once

#include "base/command_table.hpp"
#include "framework/event_listeners.hpp"

namespace vexil {

void add_event_commands(CommandTable& plugin_commands, EventListeners& listeners);

} // namespace vexil
