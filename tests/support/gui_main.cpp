// The entry of the programs that open real windows. Before anything starts, it switches off what
// a window test cannot have: the web engine's sandbox (which refuses to run as root),
// LeakSanitizer (which reports the toolkit's own allocations at exit) and the accessibility bus.
// It gives the tests a display (Xvfb) and a session bus of their own, so that window test
// programs run side by side without sharing a screen, a pointer, a keyboard focus or a bus name.
// Then it runs itself again as its child with that environment, and ends the display and the
// bus once the child has ended. A listing of the tests (--gtest_list_tests) needs neither and
// gets neither. Only test programs do this.
#include "base/spawn.hpp"
#include "support/child_exit.hpp"
#include "support/eventually.hpp"
#include "support/line_reader.hpp"
#include "support/openssl_at_exit.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using vexil::testing::LineReader;

// A server the tests talk to, started for this run: it prints the one line the tests need
// (where to reach it) on its standard output, and is ended with the run.
class Server {
public:
    // Starts argv (argv[0] looked up on PATH) and reads its first line; its errors go nowhere.
    explicit Server(const std::vector<std::string>& argv) {
        const auto program = vexil::find_program(argv.at(0), vexil::search_path_from_environment());
        if (!program) {
            std::fprintf(stderr, "%s is not installed\n", argv[0].c_str());
            return;
        }
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        LineReader reader(out[0]);
        vexil::UniqueFd quiet(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        const auto started =
            vexil::spawn_program(*program, argv, {.out = out[1], .err = quiet.get()});
        ::close(out[1]);
        if (!started) {
            std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), started.error().c_str());
            return;
        }
        pid_ = *started;
        if (auto line = reader.next(vexil::testing::patience_deadline()))
            line_ = *line;
        else
            std::fprintf(stderr, "%s did not say where it listens\n", argv[0].c_str());
    }
    ~Server() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!vexil::testing::wait_exit(pid_, vexil::testing::patience_deadline()))
            vexil::testing::kill_and_reap(pid_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Its first line, or none when it did not start or said nothing.
    const std::optional<std::string>& line() const { return line_; }

private:
    pid_t pid_ = -1;
    std::optional<std::string> line_;
};

bool lists_tests(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    return false;
}

// Runs this program again as a child beside a display and a session bus of its own; gives the
// child's wait status, or none when it could not run.
std::optional<int> run_with_own_display(int argc, char** argv) {
    Server display({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (!display.line()) return std::nullopt;
    setenv("DISPLAY", (":" + *display.line()).c_str(), 1);
    Server bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    if (!bus.line()) return std::nullopt;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.line()->c_str(), 1);

    const auto child =
        vexil::spawn_program("/proc/self/exe", std::vector<std::string>(argv, argv + argc));
    if (!child) {
        std::fprintf(stderr, "re-running the test program: %s\n", child.error().c_str());
        return std::nullopt;
    }
    int status = 0;
    while (::waitpid(*child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("VEXIL_GUI_TEST_ENVIRONMENT") == nullptr) {
        setenv("VEXIL_GUI_TEST_ENVIRONMENT", "1", 1);
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        setenv("LC_ALL", "C", 1);
        if (!lists_tests(argc, argv)) {
            const std::optional<int> status = run_with_own_display(argc, argv);
            if (!status) return 1;
            if (WIFEXITED(*status)) return WEXITSTATUS(*status);
            // The child ended by a signal: so does this program, now that the display and the
            // bus have gone, so that the test runner tells a crash from a failure.
            std::signal(WTERMSIG(*status), SIG_DFL);
            std::raise(WTERMSIG(*status));
            return 128 + WTERMSIG(*status);
        }
        execv("/proc/self/exe", argv);
        std::perror("re-executing the test program");
        return 1;
    }
    leave_openssl_state_to_process_end();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
