// Network namespaces for the relay tests, made by the test itself: this process moves into a
// fresh namespace (the relay's host, "R") before any thread starts, and two named namespaces,
// the client's ("C") and the peer's ("P"), hang off it by veth pairs. All addresses are
// made up and never leave these namespaces:
//   C 5.5.5.2 <-> 5.5.5.1 R 6.6.6.1 <-> 6.6.6.2 P
// Root only; without root the tests skip.
#pragma once

#include "base/spawn.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace vexil::relay::testing {

class Namespaces {
public:
    // Sets up the namespaces; false (and nothing left behind) when that is not possible here.
    bool setup() {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
        std::string id = std::to_string(::getpid());
        client = "vxc" + id;
        peer = "vxp" + id;
        return ip({"link", "set", "lo", "up"}) && ip({"netns", "add", client}) &&
               ip({"netns", "add", peer}) &&
               link("vc" + id, "vr" + id, client, "5.5.5.1/24", "5.5.5.2/24") &&
               link("vp" + id, "vq" + id, peer, "6.6.6.1/24", "6.6.6.2/24") &&
               reachable(client, "5.5.5.2", "5.5.5.1") && reachable(peer, "6.6.6.2", "6.6.6.1");
    }

    ~Namespaces() {
        if (!client.empty()) ip({"netns", "del", client});
        if (!peer.empty()) ip({"netns", "del", peer});
    }

    // Runs ip with args in this process's namespace.
    static bool ip(std::vector<std::string> args) {
        static const auto program = find_program("ip", "/usr/sbin:/sbin:/usr/bin:/bin");
        if (!program) return false;
        auto r = run_and_wait(*program, args);
        return r && *r == 0;
    }

    // A socket of the named namespace, made on a thread that enters it, so this process's
    // threads stay where they are.
    static int socket_in(const std::string& name, int family) {
        int fd = -1;
        std::thread([&] {
            int ns = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0)
                fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (ns >= 0) ::close(ns);
        }).join();
        return fd;
    }

    std::string client;
    std::string peer;

private:
    // Waits (a bounded while) until a datagram from ns at from reaches this namespace at to:
    // a fresh veth pair drops what it is given before both ends are up.
    static bool reachable(const std::string& ns, const char* from, const char* to) {
        int out = socket_in(ns, AF_INET);
        int in = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{}, b{};
        a.sin_family = b.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &a.sin_addr);
        ::inet_pton(AF_INET, to, &b.sin_addr);
        ::bind(out, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::bind(in, reinterpret_cast<sockaddr*>(&b), sizeof(b));
        socklen_t len = sizeof(b);
        ::getsockname(in, reinterpret_cast<sockaddr*>(&b), &len);
        bool ok = false;
        for (int i = 0; i < 100 && !ok; ++i) {
            ::sendto(out, "?", 1, 0, reinterpret_cast<sockaddr*>(&b), sizeof(b));
            pollfd p{in, POLLIN, 0};
            ok = ::poll(&p, 1, 50) > 0;
        }
        ::close(out);
        ::close(in);
        return ok;
    }

    // A veth pair: `here` stays in R with here_address, `there` goes to ns with there_address
    // and a default route back through R.
    static bool link(const std::string& here, const std::string& there, const std::string& ns,
                     const std::string& here_address, const std::string& there_address) {
        std::string gateway = here_address.substr(0, here_address.find('/'));
        return ip({"link", "add", here, "type", "veth", "peer", "name", there}) &&
               ip({"link", "set", there, "netns", ns}) &&
               ip({"addr", "add", here_address, "dev", here}) && ip({"link", "set", here, "up"}) &&
               ip({"-n", ns, "addr", "add", there_address, "dev", there}) &&
               ip({"-n", ns, "link", "set", there, "up"}) &&
               ip({"-n", ns, "link", "set", "lo", "up"}) &&
               ip({"-n", ns, "route", "add", "default", "via", gateway});
    }
};

} // namespace vexil::relay::testing
