#include "framework/gtk/restart.hpp"

#include <spawn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/process_arguments.hpp"
#include "base/sys_error.hpp"

extern char** environ;

namespace vexil {

Status restart_process() {
    std::vector<std::string> args = process_arguments();
    if (args.empty()) return error("the program's arguments cannot be read");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // An AppImage's executable lives in a mount that goes with this process, and an update
    // replaces the AppImage file itself: the program to start again is that file.
    const char* app_image = std::getenv("APPIMAGE");
    const char* program =
        app_image != nullptr && app_image[0] != '\0' ? app_image : "/proc/self/exe";
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return error(sys_error_text(rc));
    return {};
}

} // namespace vexil
