// Starting a child with a pipe of the test's own on its standard input and one on its standard
// output: the test keeps the far ends, the child's ends are closed here once it holds them.
#pragma once

#include "base/spawn.hpp"
#include "base/sys_error.hpp"

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace vexil::testing {

struct PipedChild {
    pid_t pid = -1;
    // Why it did not start; then no descriptor is left open.
    std::string error;
    // Written to, reaches its standard input; the caller closes it.
    int in = -1;
    // Its standard output (and standard error, when asked); the caller closes it.
    int out = -1;
};

// Starts program as spawn_program does, with setup's input and output (and its error, when
// errors_too) replaced by the pipes.
inline PipedChild spawn_piped(const std::filesystem::path& program,
                              const std::vector<std::string>& argv, SpawnSetup setup,
                              bool errors_too = false) {
    PipedChild child;
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) {
        child.error = "pipe: " + last_sys_error_text();
        return child;
    }
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        child.error = "pipe: " + last_sys_error_text();
        ::close(to_child[0]);
        ::close(to_child[1]);
        return child;
    }
    setup.in = to_child[0];
    setup.out = from_child[1];
    if (errors_too) setup.err = from_child[1];
    auto pid = spawn_program(program, argv, setup);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (!pid) {
        child.error = pid.error();
        ::close(to_child[1]);
        ::close(from_child[0]);
        return child;
    }
    child.pid = *pid;
    child.in = to_child[1];
    child.out = from_child[0];
    return child;
}

} // namespace vexil::testing
