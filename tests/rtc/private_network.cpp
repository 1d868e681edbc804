/*
 * Moves the caller into a network namespace of its own and joins two addresses of one subnet there
 * by a veth pair, returning an empty string on success and the reason on failure.
 */
#include "rtc/private_network.hpp"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexil::testing {

std::string enter_private_network() {
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) +
               " (the test needs root)";
    // The commands are chained, so the first that fails ends the setup.
    const char* setup =
        "ip link set lo up && ip link add rtca type veth peer name rtcb && "
        "ip addr add 10.213.0.1/24 dev rtca && ip addr add 10.213.0.2/24 dev rtcb && "
        "ip link set rtca up && ip link set rtcb up";
    if (std::system(setup) != 0) return "could not set up the test's network interfaces";
    return {};
}

} // namespace vexil::testing
