// The framework commands that pages may be granted but that this program does not provide:
// menus, tray icons, images and the window commands of other platforms. They pass the access
// check like any command and then answer unsupported_text(). Set up before the application runs.
#pragma once

#include "base/command_table.hpp"

#include <string>
#include <string_view>

namespace vexil {

// "{command} is not supported by this program"
std::string unsupported_text(std::string_view command);

void add_unsupported_commands(CommandTable& plugin_commands);

} // namespace vexil
