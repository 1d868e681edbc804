// The IP addresses of the network interfaces that mDNS serves (up, and multicast or loopback),
// listed for publishing under the host name, and a netlink socket that becomes readable when
// addresses or links change. Thread-safe (no shared state).
#pragma once

#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace vexil::nearby {

struct InterfaceAddress {
    int interface_index = 0;
    bool ipv6 = false;
    std::array<std::uint8_t, 16> bytes{}; // the first 4 for IPv4
    auto operator<=>(const InterfaceAddress&) const = default;
};

// Sorted, without duplicates; empty when the system cannot list them.
std::vector<InterfaceAddress> list_interface_addresses();

// A non-blocking, close-on-exec netlink socket subscribed to link and address changes, or the
// system error text.
Result<int> open_address_watch();

// Reads and discards everything waiting on the watch socket.
void drain_address_watch(int fd);

} // namespace vexil::nearby
