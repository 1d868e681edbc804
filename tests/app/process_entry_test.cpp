/*
 * Exercises three process-level safeguards through their visible effects: the thread and stack a
 * callable gets, the state of descriptors 0 and 2 after they were closed, and the message left by
 * a stack overflow. The last two would disturb the test runner itself, so they happen in child
 * processes and are judged by exit status or error output.
 */
#include "app/process_entry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vexil::app {
namespace {

TEST(RunOnBigStack, RunsOnAnotherThreadWithAtLeastEightMebibytes) {
    std::thread::id ran_on;
    std::size_t stack = 0;
    ASSERT_TRUE(run_on_big_stack([&] {
        ran_on = std::this_thread::get_id();
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }));
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_GE(stack, kBigStackBytes);
}

TEST(StandardDescriptors, ClosedOnesAreReopenedOnDevNull) {
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(0);
        ::close(2);
        reopen_closed_standard_descriptors();
        // readlink adds no terminating zero, so the buffer starts zeroed and its last byte is held
        // back.
        char target[64] = {};
        const bool in = readlink("/proc/self/fd/0", target, sizeof target - 1) > 0 &&
                        std::string(target) == "/dev/null";
        char err_target[64] = {};
        const bool err = readlink("/proc/self/fd/2", err_target, sizeof err_target - 1) > 0 &&
                         std::string(err_target) == "/dev/null" &&
                         (fcntl(2, F_GETFL) & O_ACCMODE) == O_WRONLY;
        // _exit skips the exit handlers and test state inherited through fork; the result travels
        // as the exit code.
        _exit(in && err ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Recurses until the stack runs out; the bound is never reached.
int recurse(int depth) {
    if (depth > (1 << 30)) return 0;
    // The volatile write, and the read after the inner call, keep every frame alive, so 8 MiB
    // lasts fewer than 2048 levels.
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return recurse(depth + 1) + frame[0];
}

TEST(StackOverflowGuard, ReportsTheOverflowInOneLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            install_stack_overflow_guard();
            recurse(0);
        },
        "thread 'main' has overflowed its stack");
}

} // namespace
} // namespace vexil::app
