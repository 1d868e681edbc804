#include "framework/gtk/restart.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "base/process_arguments.hpp"
#include "base/spawn.hpp"

namespace vexil {

Status restart_process() {
    const std::vector<std::string> args = process_arguments();
    if (args.empty()) return error("the program's arguments cannot be read");
    // An AppImage's executable lives in a mount that goes with this process, and an update
    // replaces the AppImage file itself: the program to start again is that file.
    const char* app_image = std::getenv("APPIMAGE");
    const char* program =
        app_image != nullptr && app_image[0] != '\0' ? app_image : "/proc/self/exe";
    auto pid = spawn_program(program, args);
    if (!pid) return fail(pid);
    return {};
}

} // namespace vexil
