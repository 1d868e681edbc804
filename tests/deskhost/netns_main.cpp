// The entry of the desk host tests: the process gets a network namespace of its own before any
// thread starts, ignores SIGPIPE as the program does, and becomes the reaper of the orphans of
// its children, so that a test can check that nothing it started outlives it.
#include "support/openssl_at_exit.hpp"
#include "support/private_network.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

namespace vexil::deskhost {

namespace {
bool g_private_network = false;
}

bool private_network() {
    return g_private_network;
}

} // namespace vexil::deskhost

int main(int argc, char** argv) {
    leave_openssl_state_to_process_end();
    ::testing::InitGoogleTest(&argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    vexil::deskhost::g_private_network = vexil::testing::enter_private_network().empty();
    return RUN_ALL_TESTS();
}
