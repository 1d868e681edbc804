// The file service commands of the command table: stat, read_dir, path_info, sibling_files,
// trash_path, home_dir, known_dirs, allow_path, write_file_bytes and reveal_in_file_manager.
// All are synchronous. Called once while the application is assembled.
#pragma once

#include "base/command_table.hpp"

namespace vexil::files {

void register_file_commands(CommandTable& table);

} // namespace vexil::files
