// The addresses no peer may have: the relay's public address, its listening addresses, and
// every address of this machine's interfaces, so that a peer can never reach a service
// listening here through the relay. The interface part is read again whenever the kernel
// announces an address change. Thread-safe.
#pragma once

#include "base/result.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vexil::relay {

using AddressList = std::vector<asio::ip::address>;

// Those of the three addresses that are not unspecified, in order.
AddressList relay_own_addresses(const asio::ip::address& relay, const asio::ip::address& listen,
                                const asio::ip::address& local);

// Every address of every interface of this network namespace (getifaddrs).
AddressList read_interface_addresses();

class OwnAddresses {
public:
    using Lister = std::function<AddressList()>;

    explicit OwnAddresses(AddressList fixed, Lister lister = read_interface_addresses);

    // Compares IPv4-mapped IPv6 addresses as their IPv4 form, on both sides.
    bool contains(const asio::ip::address& ip) const;
    // Reads the interface addresses again.
    void refresh();

private:
    static AddressList normalised(AddressList list);

    const AddressList fixed_;
    const Lister lister_;
    mutable std::mutex mutex_;
    AddressList interfaces_;
};

// Follows the kernel's address announcements (a route netlink socket) and refreshes own on
// each. Owned by the running relay; stop() ends the watch.
class InterfaceWatch : public std::enable_shared_from_this<InterfaceWatch> {
public:
    static Result<std::shared_ptr<InterfaceWatch>> start(asio::any_io_executor executor,
                                                         std::shared_ptr<OwnAddresses> own);
    void stop();

private:
    InterfaceWatch(asio::posix::stream_descriptor socket, std::shared_ptr<OwnAddresses> own);
    void wait();
    void on_readable(const std::error_code& ec);

    asio::posix::stream_descriptor socket_;
    std::shared_ptr<OwnAddresses> own_;
};

} // namespace vexil::relay
