/*
 * Gives discovery tests a network to themselves, in one of two ways. Either the calling thread
 * moves into a new namespace and raises loopback there, or the ip tool builds two named namespaces
 * with a virtual cable between them, in which other programs can be run. Those names carry the
 * process id, which a later set-up reads back to clear away namespaces whose process is gone.
 */
#include "nearby/private_network.hpp"

#include "base/spawn.hpp"
#include "base/sys_error.hpp"

#include <cstring>
#include <filesystem>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexil::nearby::testing {

bool enter_private_network(std::string& why) {
    static bool entered = false;
    if (entered) return true;
    if (unshare(CLONE_NEWNET) != 0) {
        why = "unshare(CLONE_NEWNET): " + last_sys_error_text();
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq req{};
    std::strcpy(req.ifr_name, "lo");
    // The present flags are read first, so that IFF_UP is added to them rather than replacing
    // them.
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &req) == 0 &&
                    (req.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &req) == 0);
    // The error text is taken before close, which could overwrite errno.
    if (!up) why = "loopback up: " + last_sys_error_text();
    if (fd >= 0) close(fd);
    entered = up;
    return up;
}

namespace {

// Namespaces left behind by a test process that died before its clean-up (an abort) are
// removed by the next test that makes its own.
void remove_stale_namespaces() {
    const std::string prefix = "vexil-nearby-";
    std::error_code ec;
    // With ec given, a missing folder yields an empty loop and no exception.
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        // Takes the part between the prefix and the next dash: vexil-nearby-4711-a gives 4711, and
        // while /proc/4711 exists the namespace is left alone.
        const std::string pid =
            name.substr(prefix.size(), name.find('-', prefix.size()) - prefix.size());
        if (std::filesystem::exists("/proc/" + pid, ec)) continue;
        (void)run_and_wait("/usr/bin/ip", {"netns", "del", name});
    }
}

} // namespace

TwoHostNetwork::TwoHostNetwork() {
    remove_stale_namespaces();
    const std::string tag = std::to_string(getpid());
    a_ = "vexil-nearby-" + tag + "-a";
    b_ = "vexil-nearby-" + tag + "-b";
    // The cable's ends are made inside the namespaces, so that they never exist in the
    // machine's own.
    ok_ = ip({"netns", "add", a_}) && ip({"netns", "add", b_}) &&
          ip({"link", "add", "vxnear0", "netns", a_, "type", "veth", "peer", "name", "vxnear1",
              "netns", b_}) &&
          ip({"-n", a_, "addr", "add", "10.231.0.1/24", "dev", "vxnear0"}) &&
          ip({"-n", b_, "addr", "add", "10.231.0.2/24", "dev", "vxnear1"}) &&
          ip({"-n", a_, "link", "set", "lo", "up"}) && ip({"-n", b_, "link", "set", "lo", "up"}) &&
          ip({"-n", a_, "link", "set", "vxnear0", "multicast", "on", "up"}) &&
          ip({"-n", b_, "link", "set", "vxnear1", "multicast", "on", "up"});
}

TwoHostNetwork::~TwoHostNetwork() {
    // Runs after a half-failed set-up too, when one of the two may not exist, so the results are
    // ignored.
    for (const std::string& ns : {a_, b_})
        (void)run_and_wait("/usr/bin/ip", {"netns", "del", ns});
}

bool TwoHostNetwork::ip(const std::vector<std::string>& args) {
    auto status = run_and_wait("/usr/bin/ip", args);
    if (status && *status == 0) return true;
    why_ = "ip";
    for (const std::string& a : args)
        why_ += " " + a;
    // Tells two failures apart: ip ran and returned nonzero, or there is no status and the error
    // says why.
    why_ += status ? " failed" : ": " + status.error();
    return false;
}

std::vector<std::string> TwoHostNetwork::exec_in(char host,
                                                 const std::vector<std::string>& program) const {
    std::vector<std::string> out{"/usr/bin/ip", "netns", "exec", name(host)};
    out.insert(out.end(), program.begin(), program.end());
    return out;
}

} // namespace vexil::nearby::testing
