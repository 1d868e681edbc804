// Waiting for a process to end, as an event (its pidfd becomes readable) rather than by asking
// again and again. Thread-safe. The pidfds are close-on-exec, as every descriptor.
#pragma once

#include "base/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexil::testing {

// Waits until pid has ended, until the given moment at the most, and leaves it to its parent to
// reap. True when it has ended (or is gone already).
inline bool wait_ended(pid_t pid, std::chrono::steady_clock::time_point until) {
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) return errno == ESRCH;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{pidfd.get(), POLLIN, 0};
        const int ready =
            ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)));
        if (ready > 0) return true;
        if (ready == 0 && left.count() <= 0) return false;
    }
}

// Waits until pid, a child of this process, has ended, until the given moment at the most, and
// reaps it. Gives its wait status, or none when it still runs (it stays unreaped) or is no
// child of ours.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::steady_clock::time_point until) {
    if (!wait_ended(pid, until)) return std::nullopt;
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, 0);
        if (got == pid) return status;
        if (got < 0 && errno != EINTR) return std::nullopt;
    }
}

// Kills pid, a child of this process, and reaps it.
inline void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace vexil::testing
