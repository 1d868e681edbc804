// A program run beside a test (a peer tool, a second host): started without a shell, its
// standard input and output pipes of the test's own, its output read line by line within the
// test's patience or whole. Its end closes its input, gives it a moment to finish and then kills
// it, so that no child outlives its test. One thread at a time.
#pragma once

#include "base/file_ops.hpp"
#include "support/child_exit.hpp"
#include "support/eventually.hpp"
#include "support/line_reader.hpp"
#include "support/piped_child.hpp"

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vexil::testing {

struct ChildOptions {
    // Its whole environment ("NAME=value" each); none passes on the test's.
    std::optional<std::vector<std::string>> env = std::nullopt;
    // Its standard error goes into the output too; otherwise to the test's own.
    bool capture_errors = false;
    // How long its end waits, once its input is closed, for it to end by itself before it is
    // killed. A server that never reads its input gets none.
    std::chrono::milliseconds grace = std::chrono::seconds(3);
};

class ChildProcess {
public:
    // argv[0] is the program's path, or a name looked up on the test's PATH.
    explicit ChildProcess(const std::vector<std::string>& argv, ChildOptions options = {})
        : grace_(options.grace) {
        const std::string& name = argv.at(0);
        const auto program = name.find('/') == std::string::npos
                                 ? find_program(name, search_path_from_environment())
                                 : std::optional<std::filesystem::path>(name);
        if (!program) return;
        SpawnSetup setup;
        setup.env = std::move(options.env);
        PipedChild child = spawn_piped(*program, argv, std::move(setup), options.capture_errors);
        pid_ = child.pid;
        in_ = child.in;
        out_ = LineReader(child.out);
    }
    ~ChildProcess() { finish(grace_); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    bool write_line(const std::string& line) {
        return in_ >= 0 && write_all(in_, std::string_view(line + "\n")) == 0;
    }

    // The next line of output, without its end; none at the end of output or when none has
    // come by until (by default the test's patience from now).
    std::optional<std::string>
    read_line(std::chrono::steady_clock::time_point until = patience_deadline()) {
        return out_.next(until);
    }

    // Closes its input, waits for the end of its output and gives all of it that no read_line
    // took; then ends it as finish does.
    std::string output() {
        close_input();
        std::string rest = out_.rest();
        finish(grace_);
        return rest;
    }

    // Closes its input, waits up to timeout for it to end, then kills it. Gives its exit
    // status, or -1 when it had to be killed, did not end normally or never started.
    int finish(std::chrono::milliseconds timeout) {
        close_input();
        if (pid_ <= 0) return -1;
        const pid_t pid = std::exchange(pid_, -1);
        const auto status = wait_exit(pid, std::chrono::steady_clock::now() + timeout);
        if (!status) {
            kill_and_reap(pid);
            return -1;
        }
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    // Asks it to end (SIGTERM), then ends it as finish does.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        return finish(timeout);
    }

private:
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }

    std::chrono::milliseconds grace_;
    pid_t pid_ = -1;
    int in_ = -1;
    LineReader out_;
};

} // namespace vexil::testing
