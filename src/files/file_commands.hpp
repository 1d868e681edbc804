// The file service commands of the command table: stat, read_dir, path_info, sibling_files,
// trash_path, home_dir, known_dirs, allow_path, write_file_bytes and reveal_in_file_manager.
// home_dir answers on the thread that delivered the call; every other one reads the disk and runs
// on the calling window's lane, so that the calls of one window are answered in the order they
// came. Called once while the application is assembled.
#pragma once

#include "base/command_table.hpp"
#include "base/file_ops.hpp"

namespace vexil::files {

// ops: what write_file_bytes writes and syncs through.
void register_file_commands(CommandTable& table, FileOps& ops = real_file_ops());

} // namespace vexil::files
