// The framework's built-in "path" commands: the application's and the user's folders by number,
// and the lexical operations on path texts that pages lack (join, normalize, resolve, dirname,
// extname, basename, is_absolute). Nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/command_table.hpp"

namespace vexil::plugins {

// The last component (trailing separators ignored); none for "", "/" or a path ending in "..".
std::optional<std::string> path_basename(std::string_view path);
// Everything before the last component; "" for a single relative name; none for "" and "/".
std::optional<std::string> path_dirname(std::string_view path);
// The last component's text after its last "." when that dot is not the name's first character
// (".bashrc" has none); "" for a name ending in ".".
std::optional<std::string> path_extname(std::string_view path);

void add_path_commands(CommandTable& plugin_commands);

} // namespace vexil::plugins
