// The small commands of the shell: set_app_icon, push_token, lesson_live and
// rtc_webcodecs_turned_on. Registration happens before any command arrives.
#pragma once

#include "base/command_table.hpp"

namespace vexil::shell {

void register_small_commands(CommandTable& table);

} // namespace vexil::shell
