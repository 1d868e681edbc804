#include "framework/gtk/restart.hpp"

#include <spawn.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/sys_error.hpp"

extern char** environ;

namespace vexil {

namespace {

// The process's own arguments, argv[0] first, as the kernel keeps them.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

} // namespace

Status restart_process() {
    std::vector<std::string> args = own_arguments();
    if (args.empty()) return error("the program's arguments cannot be read");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return error(sys_error_text(rc));
    return {};
}

} // namespace vexil
