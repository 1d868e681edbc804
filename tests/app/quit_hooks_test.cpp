// The program's exit paths stop the desk host that runs in its managed state.
#include "app/assembly.hpp"

#include "deskhost/desk_host_build.hpp"
#include "deskhost/desk_host_child.hpp"
#include "deskhost/desk_host_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace vexil::app {
namespace {

TEST(ProgramQuitHooks, StopTheRunningDeskHost) {
    StateRegistry state;
    register_state(state);
    const auto host = state.find<deskhost::DesktopHost>();
    ASSERT_TRUE(host);
    // A stand-in that, like the host, ends when its input ends.
    auto child = deskhost::spawn_host_child({"/bin/cat", {}, "/"});
    ASSERT_TRUE(child) << child.error();
    const pid_t pid = child->pid;
    {
        auto lock = deskhost::desk_host_state_lock(*host);
        ASSERT_TRUE(lock);
        lock->host() = deskhost::RunningDeskHost{std::string(43, 't'), deskhost::kReleaseOrigin,
                                                 pid, std::move(child->stdin_pipe)};
    }
    const auto begun = std::chrono::steady_clock::now();
    program_quit_hooks(state).stop_desk_host();
    // It ends as soon as its input does: the stop does not wait out its grace time.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, deskhost::DeskHostTimes{}.stop_grace);
    EXPECT_EQ(::kill(pid, 0), -1) << "the host was collected";
    auto lock = deskhost::desk_host_state_lock(*host);
    EXPECT_FALSE(lock->host());
}

} // namespace
} // namespace vexil::app
