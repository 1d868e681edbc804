// The peer policy every relayed datagram passes: only public addresses that are not this
// machine's, only peers the client addressed first, at most so many per allocation. Thread-safe.
#pragma once

#include "relay/relay_budget.hpp"

#include <asio/ip/udp.hpp>

#include <array>
#include <cstddef>
#include <mutex>

namespace vexil::relay {

// False for this-network, private, shared (carrier-grade NAT), loopback, link-local,
// protocol-assignment, documentation, benchmarking, multicast and reserved ranges;
// an IPv4-mapped IPv6 address is judged as its IPv4 address.
bool is_public_ip(const asio::ip::address& ip);

// An IPv4-mapped IPv6 address as its IPv4 address; any other address unchanged.
asio::ip::address unmapped(const asio::ip::address& ip);

// The peers one relayed socket has learned: exact socket addresses, never shrinking, at most
// the budget's peers per allocation. Its own lock is held for one look-up or insertion.
class PeerSet {
public:
    static constexpr std::size_t kCapacity = 8;

private:
    friend bool relay_allow_peer(const RelayBudget&, PeerSet&, const asio::ip::udp::endpoint&,
                                 bool);
    std::mutex mutex_;
    // A handful of members: a linear scan beats any tree or hash here.
    std::array<asio::ip::udp::endpoint, kCapacity> peers_;
    std::size_t count_ = 0;
};

// Whether a relayed socket may exchange a datagram with peer: learn is true when the client
// sends to it (which adds it to the set while there is room), false when the peer's datagram
// arrives (which passes only for a peer already in the set).
bool relay_allow_peer(const RelayBudget& budget, PeerSet& peers,
                      const asio::ip::udp::endpoint& peer, bool learn);

} // namespace vexil::relay
