// Plugin commands whose work touches GTK. The command reads its arguments on whichever thread
// received the call (a failure there rejects it as any command's would), then its work runs on
// the main thread and answers there, at once or later (a dialog answers when the user does).
// Set up before the application runs.
#pragma once

#include "base/command_table.hpp"
#include "base/invocation.hpp"

#include <functional>
#include <string>

namespace vexil {

class GtkApp;

// Answers the call; only the first answer counts. Main thread.
using Answer = std::function<void(Reply)>;
// The main-thread part of a call.
using MainWork = std::function<void(const Answer&)>;
// Reads the call's arguments and returns its main-thread part.
using MainCommand = std::function<MainWork(Invocation&)>;

void add_main_thread_command(GtkApp& app, std::string name, MainCommand command);

} // namespace vexil
