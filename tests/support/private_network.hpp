// Private networks for the tests and benches whose peers talk over a network, made by the
// program itself so that nothing it sends leaves them: the process's own fresh namespace with
// loopback up, named namespaces (ip netns) beside it, and virtual cables between any of these.
// Multicast (mDNS) runs only in such namespaces, never in the machine's own. Everything here
// needs root. Main thread only; enter_private_network comes before any other thread starts,
// since a thread stays in the namespace it was started in.
#pragma once

#include "base/spawn.hpp"
#include "base/sys_error.hpp"

#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vexil::testing {

// The ip tool's path, or none when it is not installed.
inline const std::optional<std::filesystem::path>& ip_program() {
    static const std::optional<std::filesystem::path> program =
        find_program("ip", "/usr/sbin:/sbin:/usr/bin:/bin");
    return program;
}

// Runs the ip tool with args: empty, or the failure's text.
inline std::string run_ip(const std::vector<std::string>& args) {
    std::string command = "ip";
    for (const std::string& a : args)
        command += " " + a;
    if (!ip_program()) return command + ": the ip tool is not installed";
    const Result<int> status = run_and_wait(*ip_program(), args);
    if (!status) return command + ": " + status.error();
    return *status == 0 ? std::string() : command + " failed";
}

// Moves the process (the calling thread and every thread it starts afterwards) into a fresh
// network namespace with loopback up. A second call keeps the namespace of the first. Empty, or
// why the process is not in a network of its own.
inline std::string enter_private_network() {
    static bool entered = false;
    if (entered) return {};
    if (::unshare(CLONE_NEWNET) != 0)
        return "unshare(CLONE_NEWNET): " + last_sys_error_text() + " (the test needs root)";
    std::string failure = run_ip({"link", "set", "lo", "up"});
    entered = failure.empty();
    return failure;
}

// One end of a virtual cable: the named namespace it lives in (empty for the calling thread's),
// its interface's name and its address with the prefix length ("10.0.0.1/24").
struct CableEnd {
    std::string netns;
    std::string interface;
    std::string address;
};

// Joins the two ends by a veth pair, addressed and up with multicast on. Each end is made right
// in its namespace, so that it never exists in another (the machine's own in particular). Empty,
// or why not.
inline std::string add_cable(const CableEnd& a, const CableEnd& b) {
    const auto in = [](const CableEnd& end, std::vector<std::string> args) {
        if (!end.netns.empty()) args.insert(args.begin(), {"-n", end.netns});
        return args;
    };
    std::vector<std::string> link{"link", "add", a.interface};
    if (!a.netns.empty()) link.insert(link.end(), {"netns", a.netns});
    link.insert(link.end(), {"type", "veth", "peer", "name", b.interface});
    if (!b.netns.empty()) link.insert(link.end(), {"netns", b.netns});
    std::string failure = run_ip(link);
    for (const CableEnd* end : {&a, &b}) {
        if (failure.empty())
            failure = run_ip(in(*end, {"addr", "add", end->address, "dev", end->interface}));
        if (failure.empty())
            failure = run_ip(in(*end, {"link", "set", end->interface, "multicast", "on", "up"}));
    }
    return failure;
}

// A named network namespace with loopback up, made by the constructor and removed, with the
// cable ends in it, by the destructor. Its name carries the process's id, so that test programs
// running at the same time never meet, and one left behind by a process that died before its
// clean-up (an abort) is removed by the next one made.
class NamedNetwork {
public:
    explicit NamedNetwork(const std::string& role)
        : name_(kPrefix + std::to_string(::getpid()) + "-" + role) {
        remove_stale();
        failure_ = run_ip({"netns", "add", name_});
        if (!failure_.empty()) {
            name_.clear();
            return;
        }
        failure_ = run_ip({"-n", name_, "link", "set", "lo", "up"});
    }
    ~NamedNetwork() {
        if (!name_.empty()) (void)run_ip({"netns", "del", name_});
    }
    NamedNetwork(const NamedNetwork&) = delete;
    NamedNetwork& operator=(const NamedNetwork&) = delete;

    const std::string& name() const { return name_; }
    // Empty when the namespace is ready, otherwise why it is not.
    const std::string& failure() const { return failure_; }

    // The argument list (the ip tool's path first) that runs program inside the namespace; ip
    // looks program up on PATH.
    std::vector<std::string> exec(const std::vector<std::string>& program) const {
        std::vector<std::string> out{ip_program().value_or("ip").string(), "netns", "exec", name_};
        out.insert(out.end(), program.begin(), program.end());
        return out;
    }

    // A datagram socket of the namespace, made on a thread that enters it, so that the caller's
    // threads stay where they are; -1 when that fails.
    int udp_socket(int family) const {
        int fd = -1;
        std::thread([&] {
            const int ns = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0)
                fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (ns >= 0) ::close(ns);
        }).join();
        return fd;
    }

private:
    static constexpr const char* kPrefix = "vexil-test-";

    // Removes the namespaces of this kind whose process is gone. Names of another form are not
    // ours and stay.
    static void remove_stale() {
        const std::string prefix = kPrefix;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) != 0) continue;
            const std::size_t end = name.find('-', prefix.size());
            const std::string pid = name.substr(prefix.size(), end - prefix.size());
            const bool numeric = end != std::string::npos && !pid.empty() &&
                                 pid.find_first_not_of("0123456789") == std::string::npos;
            if (!numeric || std::filesystem::exists("/proc/" + pid, ec)) continue;
            (void)run_ip({"netns", "del", name});
        }
    }

    std::string name_;
    std::string failure_;
};

} // namespace vexil::testing
