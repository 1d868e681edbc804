// Network namespaces for the relay tests, made by the test itself: this process moves into a
// fresh namespace (the relay's host, "R") before any thread starts, and two named namespaces,
// the client's ("C") and the peer's ("P"), hang off it by virtual cables. All addresses are
// made up and never leave these namespaces:
//   C 5.5.5.2 <-> 5.5.5.1 R 6.6.6.1 <-> 6.6.6.2 P
// Root only; without root the tests skip.
#pragma once

#include "support/private_network.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vexil::relay::testing {

using vexil::testing::NamedNetwork;

class Namespaces {
public:
    // Sets up the namespaces; false when that is not possible here.
    bool setup() {
        return ::geteuid() == 0 && vexil::testing::enter_private_network().empty() &&
               client.failure().empty() && peer.failure().empty() &&
               link("vc", client, "5.5.5.1/24", "5.5.5.2/24") &&
               link("vp", peer, "6.6.6.1/24", "6.6.6.2/24") &&
               reachable(client, "5.5.5.2", "5.5.5.1") && reachable(peer, "6.6.6.2", "6.6.6.1");
    }

    // Runs ip with args in this process's namespace.
    static bool ip(const std::vector<std::string>& args) {
        return vexil::testing::run_ip(args).empty();
    }

    NamedNetwork client{"client"};
    NamedNetwork peer{"peer"};

private:
    // Waits (a bounded while) until a datagram from ns at from reaches this namespace at to:
    // a fresh veth pair drops what it is given before both ends are up.
    static bool reachable(const NamedNetwork& ns, const char* from, const char* to) {
        int out = ns.udp_socket(AF_INET);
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

    // A cable from R (name "0", here_address) to ns (name "1", there_address), with a default
    // route in ns back through R.
    static bool link(const std::string& name, const NamedNetwork& ns,
                     const std::string& here_address, const std::string& there_address) {
        std::string gateway = here_address.substr(0, here_address.find('/'));
        return vexil::testing::add_cable({"", name + "0", here_address},
                                         {ns.name(), name + "1", there_address})
                   .empty() &&
               ip({"-n", ns.name(), "route", "add", "default", "via", gateway});
    }
};

} // namespace vexil::relay::testing
