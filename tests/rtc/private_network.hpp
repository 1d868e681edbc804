// Network isolation for the tests whose peers talk over the network: the test program moves
// itself into a network namespace of its own before any thread starts, with the loopback
// interface up and a pair of linked interfaces (libnice gathers no loopback candidates and
// skips interfaces whose names begin with "veth", so the pair is named "rtca"/"rtcb"). Nothing
// it sends leaves the namespace. Needs root. Main thread, before any other thread exists.
#pragma once

#include "support/private_network.hpp"

#include <string>

namespace vexil::testing {

// The failure's text, or empty when the process is now in its own linked network.
inline std::string enter_linked_network() {
    std::string failure = enter_private_network();
    if (failure.empty())
        failure = add_cable({"", "rtca", "10.213.0.1/24"}, {"", "rtcb", "10.213.0.2/24"});
    return failure;
}

} // namespace vexil::testing
