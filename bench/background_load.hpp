// A load that a bench makes itself, so that one run gives its figures both at the machine's own
// load and at a high one: stress-ng workers that keep processors busy and write files with
// fsyncs, started as a process group of their own and ended with it. A figure whose ratio moves
// with the load (an fsync costs 0.14-0.18 ms on a quiet machine and 4-5 ms on a busy one) is
// printed for both. Header-only; single-threaded; needs stress-ng on the PATH.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/spawn.hpp"

namespace vexil::bench {

class BackgroundLoad {
public:
    // Starts stress-ng with args (after its name); when it cannot be started, says why on
    // standard error and runs nothing.
    explicit BackgroundLoad(const std::vector<std::string>& args) {
        const auto program = find_program("stress-ng", search_path_from_environment());
        std::vector<std::string> argv{"stress-ng"};
        argv.insert(argv.end(), args.begin(), args.end());
        for (const std::string& arg : args)
            what_ += (what_.empty() ? "" : " ") + arg;
        if (!program) {
            std::fprintf(stderr, "no background load: stress-ng is not on the PATH\n");
            return;
        }
        // Its notes (a worker stopped early, as they all are at the end) would mix with the
        // figures: they go nowhere.
        SpawnSetup setup;
        setup.new_process_group = true;
        setup.out = setup.err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        auto started = spawn_program(*program, argv, setup);
        if (setup.out >= 0) ::close(setup.out);
        if (!started) {
            std::fprintf(stderr, "no background load: %s\n", started.error().c_str());
            return;
        }
        pid_ = *started;
    }
    // Stops the workers (stress-ng removes its files on SIGTERM) and waits for them.
    ~BackgroundLoad() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    BackgroundLoad(const BackgroundLoad&) = delete;
    BackgroundLoad& operator=(const BackgroundLoad&) = delete;

    bool running() const { return pid_ > 0; }
    // Whether it is still running now: stress-ng ends early on arguments it does not take.
    bool still_running() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) == 0) return pid_ > 0;
        pid_ = -1;
        return false;
    }
    // "stress-ng --cpu 8 --hdd 2 ...", or a note that it did not start.
    std::string text() const {
        return running() ? "stress-ng " + what_ : "no background load (stress-ng did not start)";
    }

private:
    pid_t pid_ = -1;
    std::string what_;
};

} // namespace vexil::bench
