/*
 * Turns the system's address list into a sorted set without repeats, and uses a netlink socket
 * purely as a wake-up signal. The change messages are thrown away unparsed, so whoever watches the
 * socket learns only that something changed and has to list the addresses again. Draining comes
 * before that new listing, so that a change arriving in between wakes the watcher once more.
 */
#include "nearby/interface_addresses.hpp"

#include "base/sys_error.hpp"

#include <algorithm>
#include <cstring>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexil::nearby {

std::vector<InterfaceAddress> list_interface_addresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface without an address is listed with a null ifa_addr.
        if (!a->ifa_addr || !(a->ifa_flags & IFF_UP)) continue;
        if (!(a->ifa_flags & (IFF_MULTICAST | IFF_LOOPBACK))) continue;
        InterfaceAddress entry;
        // Zero means that the interface vanished after getifaddrs listed it.
        entry.interface_index = static_cast<int>(if_nametoindex(a->ifa_name));
        if (entry.interface_index == 0) continue;
        if (a->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            // The other twelve bytes stay zero, so the defaulted comparison treats equal IPv4
            // addresses as equal.
            std::memcpy(entry.bytes.data(), &in->sin_addr, 4);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            entry.ipv6 = true;
            std::memcpy(entry.bytes.data(), &in6->sin6_addr, 16);
        } else {
            continue;
        }
        out.push_back(entry);
    }
    freeifaddrs(list);
    // std::unique drops only neighbouring repeats, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Result<int> open_address_watch() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return error(last_sys_error_text());
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // The text is taken before close, which may overwrite errno.
        Error e = error(last_sys_error_text());
        close(fd);
        return e;
    }
    return fd;
}

void drain_address_watch(int fd) {
    char buffer[8192];
    // Bounded: a socket that never runs dry (a storm of changes) is read again on the next
    // wake-up instead of holding the mDNS thread here.
    for (int i = 0; i < 64; ++i)
        if (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return;
}

} // namespace vexil::nearby
