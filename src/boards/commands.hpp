// The nine board_storage_ commands of the web UI: each reads its arguments in a fixed order,
// resolves the application data folder, runs one job on the blocking pool and answers with the
// job's value or its error text. Also the start-up sweep that the set-up hook starts.
// Registration happens once at start-up; the commands run as tasks on the async runtime.
#pragma once

#include "base/app_handle.hpp"
#include "base/command_table.hpp"
#include "boards/store_io.hpp"

#include <string>

namespace vexil::boards {

// The application data folder (the store lies under its "boards"), or the resolver's text.
// Creates nothing.
Result<std::string> board_storage_base_dir(const AppHandle& app);

// Adds the nine commands. Tests pass their own file-system layer and clock.
void register_board_commands(CommandTable& table, const StoreIo& io);

// Starts the sweep on the blocking pool without waiting; does nothing when the data folder
// cannot be resolved or `BoardStorageLock` is not registered.
void start_board_storage_sweep(AppHandle& app, const StoreIo& io);

} // namespace vexil::boards

namespace vexil {

// Adds the nine board commands on the real file system.
void register_board_commands(CommandTable& table);

} // namespace vexil
