/*
 * Connects a new process to the program through three pipes and later ends it, by end of input
 * first and by signals second. The stdin write end returned by the spawn has to stay open until
 * then, since closing it is the request to exit. Descriptors are held in UniqueFd, so an early
 * return closes whatever was opened before it.
 */
#include "deskhost/desk_host_child.hpp"

#include "base/spawn.hpp"
#include "base/sys_error.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vexil::deskhost {

namespace {

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return error(last_sys_error_text());
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

} // namespace

Result<HostChild> spawn_host_child(const HostLaunch& launch) {
    auto in = make_pipe();
    if (!in) return fail(in);
    auto out = make_pipe();
    if (!out) return fail(out);
    auto err = make_pipe();
    if (!err) return fail(err);

    std::vector<std::string> argv{launch.program.string()};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    SpawnSetup setup;
    setup.in = in->read_end.get();
    setup.out = out->write_end.get();
    setup.err = err->write_end.get();
    setup.cwd = launch.working_dir;
    // Lets a later group signal reach the host's own children without reaching this program.
    setup.new_process_group = true;
    setup.default_signals = true;
    auto pid = spawn_program(launch.program, argv, setup);
    if (!pid) return fail(pid);
    // The child's ends close here; the program keeps its own.
    return HostChild{*pid, std::move(in->write_end), std::move(out->read_end),
                     std::move(err->read_end)};
}

void stop_desk_host_child(RunningDeskHost host, std::chrono::milliseconds grace) {
    // Comes before the wait, since a host still seeing open input would use up the whole grace
    // time.
    host.stdin_pipe.reset();
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        int status = 0;
        // WNOHANG gives 0 while the host runs. A grace of 0 still gets this one check.
        const pid_t r = ::waitpid(host.pid, &status, WNOHANG);
        if (r == host.pid) {
            signal_host_group(host.pid, SIGTERM);
            return;
        }
        // Still running, or the query failed: both count as running here.
        if (std::chrono::steady_clock::now() >= deadline) {
            signal_host_group(host.pid, SIGKILL);
            ::kill(host.pid, SIGKILL);
            // Reaps the killed host; only an interrupted wait is repeated, other errors end the
            // loop.
            while (::waitpid(host.pid, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace vexil::deskhost
