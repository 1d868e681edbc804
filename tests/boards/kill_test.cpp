// Process kills on a real folder: a child (crash_child.cpp) commits to board "k" in a loop and
// is killed with SIGKILL at a random moment, round after round on the same folder. After each
// kill the start-up sweep runs and the invariants of crash_script.hpp are checked against the
// generations the child had acknowledged: the head names the last acknowledged generation or
// the one after it, current and previous read back byte for byte, no trash is left, and the
// next commit goes through. A round costs a process start and a few commits, so the suite runs
// 200 rounds (about half a minute; see Plan); VEXIL_BOARD_KILL_ROUNDS asks for a longer run.
#include "base/file_ops.hpp"
#include "base/spawn.hpp"
#include "boards/cleanup.hpp"
#include "boards/head.hpp"
#include "crash_script.hpp"
#include "store_fixture.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vexil::boards {
namespace {

using namespace testing;

// The rounds to run and the time they may take: 200 within 80 seconds (a loaded machine stops
// early rather than reach the test's time limit), or VEXIL_BOARD_KILL_ROUNDS without a limit.
struct Plan {
    int rounds = 200;
    std::optional<std::chrono::seconds> budget = std::chrono::seconds(80);
};

Plan plan() {
    const char* v = std::getenv("VEXIL_BOARD_KILL_ROUNDS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    if (n > 0) return {n, std::nullopt};
    return {};
}

// Reads from fd until text ends with a line feed or the pipe ends; false at the end.
bool read_line(int fd, std::string& text) {
    char c;
    for (ssize_t n; (n = ::read(fd, &c, 1)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text += c;
        if (c == '\n') return true;
    }
    return false;
}

// When a round's kill comes: after the child has said it is ready and acknowledged `commits`
// generations, and `delay` later.
struct KillPoint {
    int commits;
    std::chrono::microseconds delay;
};

// Starts the child, kills it at the point given and answers the highest generation it
// acknowledged (0 for none).
std::uint64_t run_and_kill(const std::string& base, const KillPoint& at) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return 0;
    }
    SpawnSetup setup;
    setup.out = out[1];
    const auto started = spawn_program(BOARD_CRASH_CHILD, {BOARD_CRASH_CHILD, base}, setup);
    ::close(out[1]);
    if (!started) {
        ::close(out[0]);
        ADD_FAILURE() << "the child did not start: " << started.error();
        return 0;
    }
    const pid_t pid = *started;
    std::string text;
    bool alive = true;
    for (int line = 0; alive && line <= at.commits; ++line)
        alive = read_line(out[0], text);
    EXPECT_TRUE(alive) << "the child ended by itself";
    // The sleep only picks the moment of the kill; nothing waits on it for order.
    if (alive) std::this_thread::sleep_for(at.delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
    (void)read_to_end(out[0], text);
    ::close(out[0]);
    // Only whole lines count: a number the kill cut short was not acknowledged.
    std::uint64_t last = 0;
    std::size_t pos = text.find('\n') + 1; // past "ready"
    for (std::size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
        last = std::max<std::uint64_t>(last, std::stoull(text.substr(pos, nl - pos)));
    return last;
}

TEST(ProcessKillTest, KilledCommitsNeverLoseAnAcknowledgedGeneration) {
    TempDir dir;
    const std::string base = (dir.path() / "data").string();
    // The checks need no flush of their own: a killed process loses nothing the kernel holds.
    TracedFileOps quiet;
    quiet.skip_flush(true);
    const StoreIo io{quiet, real_store_io().now};
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> commits(0, 2), delay_us(0, 20000);
    std::uint64_t acknowledged = 0;
    const Plan p = plan();
    const auto start = std::chrono::steady_clock::now();
    int round = 0;
    for (; round < p.rounds; ++round) {
        if (p.budget && std::chrono::steady_clock::now() - start > *p.budget) break;
        const KillPoint at{commits(random), std::chrono::microseconds(delay_us(random))};
        acknowledged = std::max(acknowledged, run_and_kill(base, at));
        ASSERT_FALSE(HasFailure()) << "round " << round;
        sweep_board_storage(std::make_shared<PoisonMutex>(), io, base);
        ASSERT_EQ(check_board(io, base, "k", acknowledged), "")
            << "round " << round << ", killed " << at.delay.count() << " us after commit "
            << at.commits;
        // The check committed one more generation on top; it is acknowledged now.
        auto head = read_board_head(io, base + "/boards/k");
        ASSERT_TRUE(head.ok() && head->has_value());
        quiet.clear();
        acknowledged = (*head)->current.generation;
    }
    std::printf("%d kill rounds, %llu generations\n", round,
                static_cast<unsigned long long>(acknowledged));
}

} // namespace
} // namespace vexil::boards
