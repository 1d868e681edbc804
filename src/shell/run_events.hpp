// The program's run-event handler: exit requests go through the quit gate, the end of the event
// loop stops the desk host and removes left-over web processes, and a destroyed window may
// cancel a pending quit and, when it was the last, stop the desk host. Main thread only.
#pragma once

#include "framework/run_event.hpp"
#include "shell/quit_gate.hpp"

#include <functional>
#include <memory>

namespace vexil::shell {

// The handler for the application app (held weakly: the watchdog threads must not keep it
// alive). The quit gate is the one managed by app; without it exits pass.
RunEventHandler make_run_event_handler(std::weak_ptr<AppHandle> app, QuitHooks hooks);

// The hooks of the program: the desk host's stop, and the web-process removal of this process.
QuitHooks program_quit_hooks(std::function<void()> stop_desk_host);

} // namespace vexil::shell
