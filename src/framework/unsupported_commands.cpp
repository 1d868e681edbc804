/*
 * Registers a refusing handler for each name in a fixed table, so that the router finds these
 * commands and the page gets a text saying they are unsupported instead of the "not found" answer.
 */
#include "framework/unsupported_commands.hpp"

#include "framework/ipc_router.hpp"

#include <initializer_list>

namespace vexil {

namespace {

struct Group {
    const char* name;
    std::initializer_list<const char*> commands;
};

// Names are stored without the "plugin:" prefix: "menu" with "popup" is registered as
// "plugin:menu|popup".
const Group kUnsupported[] = {
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    // Window commands of mobile systems.
    {"window", {"activity_name", "scene_identifier"}},
};

} // namespace

std::string unsupported_text(std::string_view command) {
    return std::string(command) + " is not supported by this program";
}

// The handler captures nothing and takes the name from the invocation, so the same one serves the
// whole table. A command that gains a real implementation must leave the table, or its name would
// be registered twice.
void add_unsupported_commands(CommandTable& plugin_commands) {
    for (const Group& group : kUnsupported)
        for (const char* command : group.commands)
            plugin_commands.add(
                plugin_command_name(group.name, command), Runs::here,
                [](Invocation& inv) -> Reply { return Error{unsupported_text(inv.name())}; });
}

} // namespace vexil
