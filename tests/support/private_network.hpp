// Moves the calling process into a network namespace of its own with only the loopback
// interface, up, so that a test or bench can bind fixed ports beside anything else on the
// machine and reach nothing outside. Needs root (CAP_SYS_ADMIN); call before starting threads.
#pragma once

#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexil::testing {

// True when the process now has its own network with loopback up.
inline bool enter_private_network() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    up = up && ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
    ::close(s);
    return up;
}

} // namespace vexil::testing
