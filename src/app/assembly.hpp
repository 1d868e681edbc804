// What the program and the headless runner share: the managed state in its registration order,
// the command table, and the set-up steps that need no window.
#pragma once

#include "base/app_handle.hpp"
#include "base/command_table.hpp"
#include "shell/quit_gate.hpp"

namespace vexil::app {

// Registers the managed-state objects in their fixed order.
void register_state(StateRegistry& state);

// Adds every application command to the table.
void register_commands(CommandTable& table);

// What the exit paths do beyond the quit gate: stop the desk host registered in state, and
// remove left-over web processes.
shell::QuitHooks program_quit_hooks(const StateRegistry& state);

// The set-up steps that need no window.
void setup_headless(AppHandle& app);

// The program's setup hook, run once "main" exists: the steps that need no window, then the
// URL-scheme registration on a thread of its own. When that thread cannot be started the
// program stops with status 101.
void setup_app(AppHandle& app);

} // namespace vexil::app
