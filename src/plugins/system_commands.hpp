// The framework's "os" plugin (what the operating system is) and "process" plugin (ending or
// restarting the application through its run events).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/command_table.hpp"

namespace vexil::plugins {

// The user's language as a BCP 47 tag from the first of LC_ALL, LC_MESSAGES and LANG that is
// set and not empty ("de_DE.UTF-8@euro" gives "de-DE"); none for "C" and "POSIX" or when none
// is set.
std::optional<std::string> locale_tag(const char* lc_all, const char* lc_messages,
                                      const char* lang);

// The VERSION_ID of an os-release text, unquoted; "unknown" when it has none.
std::string os_release_version(std::string_view os_release);

void add_os_commands(CommandTable& plugin_commands);
void add_process_commands(CommandTable& plugin_commands);

} // namespace vexil::plugins
