#include "deskhost/desk_host_child.hpp"

#include "base/sys_error.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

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

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attr_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t* attr() { return &attr_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

// A new process group led by the child; SIGPIPE (ignored by this program) back to its default;
// no blocked signals. Standard streams from the pipes (dup2 clears close-on-exec on 0-2 only).
int prepare(SpawnSetup& setup, const HostLaunch& launch, const Pipe& in, const Pipe& out,
            const Pipe& err) {
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    int rc = ::posix_spawnattr_setflags(
        setup.attr(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(setup.attr(), 0);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(setup.attr(), &defaults);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(setup.attr(), &none);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(setup.actions(), in.read_end.get(), 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(setup.actions(), out.write_end.get(), 1);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(setup.actions(), err.write_end.get(), 2);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addchdir_np(setup.actions(), launch.working_dir.c_str());
    return rc;
}

} // namespace

Result<HostChild> spawn_host_child(const HostLaunch& launch) {
    auto in = make_pipe();
    if (!in) return std::move(in).take_error();
    auto out = make_pipe();
    if (!out) return std::move(out).take_error();
    auto err = make_pipe();
    if (!err) return std::move(err).take_error();

    SpawnSetup setup;
    if (int rc = prepare(setup, launch, *in, *out, *err); rc != 0) return error(sys_error_text(rc));

    std::vector<char*> argv;
    std::string name = launch.program.string();
    argv.push_back(name.data());
    for (const std::string& a : launch.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, launch.program.c_str(), setup.actions(), setup.attr(),
                                 argv.data(), environ);
    if (rc != 0) return error(sys_error_text(rc));
    // The child's ends close here; the program keeps its own.
    return HostChild{pid, std::move(in->write_end), std::move(out->read_end),
                     std::move(err->read_end)};
}

void stop_desk_host_child(RunningDeskHost host, std::chrono::milliseconds grace) {
    host.stdin_pipe.reset();
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(host.pid, &status, WNOHANG);
        if (r == host.pid) {
            signal_host_group(host.pid, SIGTERM);
            return;
        }
        // Still running, or the query failed: both count as running here.
        if (std::chrono::steady_clock::now() >= deadline) {
            signal_host_group(host.pid, SIGKILL);
            ::kill(host.pid, SIGKILL);
            while (::waitpid(host.pid, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace vexil::deskhost
