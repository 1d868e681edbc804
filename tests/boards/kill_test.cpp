// Process kills on a real folder: a child of the test commits to board "k" in a loop and is
// killed after one of the changes it makes to the file system, round after round on the same
// folder: round r kills it just before its r-th change (a kill between two changes leaves what
// a kill anywhere between them would), until the kill comes after two whole commits of the
// child (its second commit also stages a ticket and discards it). After each kill the start-up
// sweep runs and the invariants of crash_script.hpp are checked against the generations the child
// had acknowledged: the head names the last acknowledged generation or the one after it, current
// and previous read back byte for byte, no trash is left, and the next commit goes through.
//
// A killed process loses nothing the kernel holds, so neither the child nor the checks flush
// to the disk; and the child is a fork of the test that runs nothing else, which makes a round
// cost a few commits. VEXIL_BOARD_KILL_COMMITS asks for kills over more commits of the child.
#include "base/file_ops.hpp"
#include "base/random.hpp"
#include "boards/cleanup.hpp"
#include "boards/head.hpp"
#include "boards/layout.hpp"
#include "crash_script.hpp"
#include "store_fixture.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexil::boards {
namespace {

using namespace testing;

// How many whole commits of the child the kills cover.
int commits_covered() {
    const char* v = std::getenv("VEXIL_BOARD_KILL_COMMITS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 2;
}

// The child's loop: commits generation after generation of board "k" under base, writing each
// acknowledged generation number to out on a line of its own; its second commit also stages a
// ticket and discards it. Its kill_at-th change to the file system kills it. Ends only by that
// kill, or with a status that tells what failed.
[[noreturn]] void commit_until_killed(const std::string& base, std::size_t kill_at, int out) {
    TracedFileOps ops;
    ops.skip_flush(true);
    ops.kill_at(kill_at);
    const StoreIo io{ops, real_store_io().now};
    auto lock = std::make_shared<PoisonMutex>();
    for (int commit = 1;; ++commit) {
        auto board = board_dir(io, base, "k", false);
        if (!board) ::_exit(3);
        std::optional<std::uint64_t> current;
        if (*board) {
            auto head = read_board_head(io, **board);
            if (!head) ::_exit(4);
            if (*head) current = (*head)->current.generation;
        }
        const std::uint64_t next = current.value_or(0) + 1;
        auto done = stage_and_commit(lock, io, base, "k", new_uuid_v4(), current, next);
        if (!done) ::_exit(5);
        const std::string line = std::to_string(*done) + "\n";
        if (write_all(out, line) != 0) ::_exit(6);
        if (commit == 2) {
            const std::string ticket = new_uuid_v4();
            const std::uint8_t byte = 1;
            if (!stage_board_object(io, base, "k", ticket, "envelope", {&byte, 1}) ||
                !discard_ticket(lock, io, base, "k", ticket))
                ::_exit(7);
        }
    }
}

// What a killed child had acknowledged.
struct Acknowledged {
    int commits = 0;        // how many
    std::uint64_t last = 0; // the highest generation, 0 for none
};

// Runs the child until its kill_at-th change kills it.
Acknowledged run_until_killed(const std::string& base, std::size_t kill_at) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        commit_until_killed(base, kill_at, out[1]);
    }
    ::close(out[1]);
    std::string text;
    (void)read_to_end(out[0], text);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended by itself with " << WEXITSTATUS(status);
    Acknowledged acknowledged;
    for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        ++acknowledged.commits;
        acknowledged.last =
            std::max<std::uint64_t>(acknowledged.last, std::stoull(text.substr(pos, nl - pos)));
    }
    return acknowledged;
}

TEST(ProcessKillTest, KilledCommitsNeverLoseAnAcknowledgedGeneration) {
    TempDir dir;
    const std::string base = (dir.path() / "data").string();
    TracedFileOps quiet;
    quiet.skip_flush(true);
    const StoreIo io{quiet, real_store_io().now};
    const int commits = commits_covered();
    std::uint64_t acknowledged = 0;
    std::size_t kill_at = 1;
    for (;; ++kill_at) {
        const Acknowledged child = run_until_killed(base, kill_at);
        ASSERT_FALSE(HasFailure()) << "killed before change " << kill_at;
        acknowledged = std::max(acknowledged, child.last);
        sweep_board_storage(std::make_shared<PoisonMutex>(), io, base);
        ASSERT_EQ(check_board(io, base, "k", acknowledged), "")
            << "killed before change " << kill_at << " after " << child.commits << " commits";
        // The check committed one more generation on top; it is acknowledged now.
        auto head = read_board_head(io, base + "/boards/k");
        ASSERT_TRUE(head.ok() && head->has_value());
        quiet.clear();
        acknowledged = (*head)->current.generation;
        if (child.commits >= commits) break;
    }
    std::printf("%zu kills, %llu generations\n", kill_at,
                static_cast<unsigned long long>(acknowledged));
}

} // namespace
} // namespace vexil::boards
