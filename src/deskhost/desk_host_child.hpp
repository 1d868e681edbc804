// The desk host as a child process: started as the leader of a new process group with three
// pipes of its own, and stopped by closing its standard input, waiting for it to exit and, past
// the grace time, killing its whole group. Every descriptor here is close-on-exec, so no other
// child of the program holds a host's pipe open (which would keep the host from seeing the end
// of its input). Thread-safe (no shared state).
#pragma once

#include "base/paths.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "deskhost/desk_host_build.hpp"
#include "deskhost/desk_host_state.hpp"

#include <string>
#include <sys/types.h>
#include <vector>

namespace vexil::deskhost {

struct HostLaunch {
    fs::path program;
    std::vector<std::string> args; // after the program's own name
    fs::path working_dir;
};

// A started host: its process id (also its group id) and the program's ends of its pipes.
struct HostChild {
    pid_t pid = 0;
    UniqueFd stdin_pipe;
    UniqueFd stdout_pipe;
    UniqueFd stderr_pipe;
};

// Starts the host with an inherited environment, the default signal dispositions and an empty
// signal mask. Fails with the system error text; then no process was left behind.
Result<HostChild> spawn_host_child(const HostLaunch& launch);

// Closes the host's input, then checks every 50 ms whether it exited: an exit sends SIGTERM to
// its group (whatever the host left behind); still running after `grace` (or a query that keeps
// failing) sends SIGKILL to the group, kills the host itself and waits for it.
void stop_desk_host_child(RunningDeskHost host, std::chrono::milliseconds grace);

} // namespace vexil::deskhost
