/*
 * Keeps the list of addresses that belong to the relay and its machine, and keeps it current.
 * OwnAddresses joins a fixed part, set once, with an interface part that refresh replaces as a
 * whole. InterfaceWatch waits on a netlink socket and calls refresh whenever it becomes readable,
 * then waits again. Lookups may run on other threads meanwhile, so a mutex guards the interface
 * part.
 */
#include "relay/own_addresses.hpp"

#include "base/sys_error.hpp"
#include "relay/peer_policy.hpp"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace vexil::relay {

AddressList relay_own_addresses(const asio::ip::address& relay, const asio::ip::address& listen,
                                const asio::ip::address& local) {
    AddressList out;
    for (const auto& a : {relay, listen, local})
        if (!a.is_unspecified()) out.push_back(a);
    return out;
}

AddressList read_interface_addresses() {
    AddressList out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs may list an interface without an address, so the pointer has to be tested
        // before its family is read.
        if (!i->ifa_addr) continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            // address_v4 takes the number in host byte order; the IPv6 bytes below stay in network
            // order and are copied as they are.
            out.push_back(asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)));
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            asio::ip::address_v6::bytes_type b;
            std::memcpy(b.data(), &sin6->sin6_addr, 16);
            out.push_back(asio::ip::address_v6(b));
        }
    }
    freeifaddrs(list);
    return out;
}

AddressList OwnAddresses::normalised(AddressList list) {
    for (auto& a : list)
        a = unmapped(a);
    return list;
}

// The interface list is filled by calling lister_, which works because lister_ is declared, and so
// initialised, before interfaces_.
OwnAddresses::OwnAddresses(AddressList fixed, Lister lister)
    : fixed_(normalised(std::move(fixed))), lister_(std::move(lister)),
      interfaces_(normalised(lister_())) {}

bool OwnAddresses::contains(const asio::ip::address& ip) const {
    asio::ip::address a = unmapped(ip);
    // The fixed part is const after construction and needs no lock.
    if (std::find(fixed_.begin(), fixed_.end(), a) != fixed_.end()) return true;
    std::lock_guard lock(mutex_);
    return std::find(interfaces_.begin(), interfaces_.end(), a) != interfaces_.end();
}

void OwnAddresses::refresh() {
    // The slow reading happens before the lock is taken, so lookups wait only for the swap. The
    // old list is freed after the lock is released, as fresh was declared first.
    AddressList fresh = normalised(lister_());
    std::lock_guard lock(mutex_);
    interfaces_.swap(fresh);
}

InterfaceWatch::InterfaceWatch(asio::posix::stream_descriptor socket,
                               std::shared_ptr<OwnAddresses> own)
    : socket_(std::move(socket)), own_(std::move(own)) {}

Result<std::shared_ptr<InterfaceWatch>> InterfaceWatch::start(asio::any_io_executor executor,
                                                              std::shared_ptr<OwnAddresses> own) {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return error(last_sys_error_text());
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) < 0) {
        std::string text = last_sys_error_text();
        ::close(fd);
        return error(text);
    }
    asio::posix::stream_descriptor socket(executor, fd);
    // The shared pointer must own the watch before wait runs, because wait calls shared_from_this.
    std::shared_ptr<InterfaceWatch> watch(new InterfaceWatch(std::move(socket), std::move(own)));
    // An address may have changed between the first reading and the subscription.
    watch->own_->refresh();
    watch->wait();
    return watch;
}

// The close is posted to the socket's executor, not done on the caller's thread. It makes the
// pending wait complete with an error, on which on_readable returns without waiting again and so
// drops its reference to the watch.
void InterfaceWatch::stop() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        std::error_code ignored;
        self->socket_.close(ignored);
    });
}

void InterfaceWatch::wait() {
    socket_.async_wait(
        asio::posix::stream_descriptor::wait_read,
        [self = shared_from_this()](const std::error_code& ec) { self->on_readable(ec); });
}

void InterfaceWatch::on_readable(const std::error_code& ec) {
    try {
        if (ec) return;
        // The messages only say that something changed; drain them and read the whole list.
        std::array<char, 8192> buf;
        // Without the drain the socket would stay readable and the next wait would complete at
        // once. One reading of the list then covers a whole burst of messages.
        while (::recv(socket_.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
        }
        own_->refresh();
        wait();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "relay interface watch: %s\n", e.what());
    }
}

} // namespace vexil::relay
