// The framework's built-in "app" commands (the application's name, version and identifier, how
// it was packaged, listeners for application events) and "resources" (closing what a page holds
// by number).
#pragma once

#include <string>

#include "base/command_table.hpp"

namespace vexil::plugins {

struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
};

// The version of this framework, which "plugin:app|framework_version" reports.
inline constexpr const char* kFrameworkVersion = "2.0.0";

void add_app_commands(CommandTable& plugin_commands, AppInfo info);
void add_resources_commands(CommandTable& plugin_commands);

} // namespace vexil::plugins
