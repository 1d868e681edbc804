/*
 * Creates relayed sockets and filters what passes through them. The allocator takes a slot in the
 * shared budget before it binds a socket, and the finished RelaySocket carries that slot until it
 * is closed or destroyed. Sending teaches the socket its peers; receiving admits only peers
 * learned that way. Both directions draw on the same byte budget.
 */
#include "relay/relay_socket.hpp"

#include "relay/udp_socket.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace vexil::relay {

RelaySocket::RelaySocket(UniqueFd socket, std::shared_ptr<RelayBudget> budget)
    : socket_(std::move(socket)), budget_(std::move(budget)) {}

RelaySocket::~RelaySocket() {
    release();
}

void RelaySocket::release() {
    // close() and the destructor both come here; the exchange lets only the first give the slot
    // back, as a second decrement would free a slot another allocation holds.
    if (!closed_.exchange(true)) budget_->active_allocations.fetch_sub(1);
}

std::size_t RelaySocket::receive_from(turn::ReceiveBatch& batch, std::error_code& ec) {
    // Refused datagrams are taken off the socket and counted. One batch per call: the server
    // calls again while datagrams wait, and a flood of refused ones cannot hold its strand.
    std::size_t n = batch.receive(socket_.get(), ec);
    if (n == 0) return 0;
    batch.retain([this](const turn::Datagram& d) {
        // The peer is checked first, so datagrams from strangers use up neither allowance nor
        // tokens.
        if (relay_allow_peer(*budget_, peers_, d.peer, false) && relay_take_bytes(*budget_, d.size))
            return true;
        budget_->dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    });
    return batch.size();
}

std::size_t RelaySocket::send_to(std::span<const std::uint8_t> bytes, const turn::Endpoint& peer,
                                 std::error_code& ec) {
    ec.clear();
    if (!relay_allow_peer(*budget_, peers_, peer, true) ||
        !relay_take_bytes(*budget_, bytes.size())) {
        budget_->dropped.fetch_add(1, std::memory_order_relaxed);
        // A refusal looks like a complete send, with ec clear, so the server does not take it for
        // a socket error.
        return bytes.size();
    }
    // A full send buffer drops the datagram as the network would, counted; the relay thread
    // never waits.
    ssize_t n =
        ::sendto(socket_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT,
                 static_cast<const sockaddr*>(peer.data()), static_cast<socklen_t>(peer.size()));
    // The bytes were charged before the send and stay charged when it fails.
    if (n < 0) {
        ec = std::error_code(errno, std::system_category());
        budget_->dropped.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    return static_cast<std::size_t>(n);
}

void RelaySocket::close() {
    release();
}

RelayAddressAllocator::RelayAddressAllocator(std::shared_ptr<RelayBudget> budget,
                                             asio::ip::address bind_address,
                                             asio::ip::address relay_address)
    : budget_(std::move(budget)), bind_address_(bind_address), relay_address_(relay_address) {}

bool RelayAddressAllocator::supports_family(bool ipv4) {
    // Only the family of the public address can be offered, since that address is what clients are
    // given.
    return ipv4 == relay_address_.is_v4();
}

turn::Allocated RelayAddressAllocator::allocate(bool ipv4, std::uint16_t) {
    if (!supports_family(ipv4)) return {nullptr, {}, 440, "Address Family not Supported"};
    // Counts first and compares the old value, so two threads cannot both take the last slot. With
    // a limit of 3 and 3 active, the old value 3 is refused and the increment undone; the failures
    // below undo it too.
    if (budget_->active_allocations.fetch_add(1) >= budget_->limits.max_allocations) {
        budget_->active_allocations.fetch_sub(1);
        return {nullptr, {}, 508, "relay is full"};
    }
    auto socket = bind_udp(asio::ip::udp::endpoint(bind_address_, 0));
    if (!socket) {
        budget_->active_allocations.fetch_sub(1);
        return {nullptr, {}, 500, socket.error()};
    }
    auto local = local_endpoint(socket->get());
    if (!local) {
        // The socket closes as it goes out of scope here.
        budget_->active_allocations.fetch_sub(1);
        return {nullptr, {}, 500, local.error()};
    }
    // From here the RelaySocket owns the slot, and its release() gives it back.
    auto relayed = std::make_shared<RelaySocket>(std::move(*socket), budget_);
    // The client is told the public address with the port the system chose for the local bind.
    return {std::move(relayed), asio::ip::udp::endpoint(relay_address_, local->port()), 0, {}};
}

} // namespace vexil::relay
