// The "store" plugin's commands: load a store by its path below the application's data folder
// (answering its resource number), then read and change it by that number.
#pragma once

#include "base/command_table.hpp"

namespace vexil::plugins {

void add_store_commands(CommandTable& plugin_commands);

} // namespace vexil::plugins
