// The installer's note on the chosen set of modules: "module-choice.txt" beside the executable,
// written by an installer and only read here. Thread-safe.
#pragma once

#include "base/command_table.hpp"

#include <filesystem>

namespace vexil::maintenance {

// {"choice", "written"} from the note in folder, or null when it is missing, unreadable, not
// UTF-8 or not one of "full", "custom", "minimal" (any letter case, surrounding white space).
// "written" is its modification time in milliseconds since the Unix epoch, 0 when it cannot be
// told or lies before the epoch.
Json module_choice_in(const std::filesystem::path& folder);

// module_install_choice, for the folder of this process's executable.
void register_module_choice_command(CommandTable& table);

} // namespace vexil::maintenance
