// The relay's allocator and relayed sockets: the allocator caps allocations at the budget's
// limit and binds one UDP socket per allocation; each relayed socket passes every datagram
// through the peer policy and the byte budget, so a refused one never reaches the TURN server
// (arriving) or the network (leaving); a datagram the system refuses to send is counted as
// dropped too. Called from the TURN server's relay threads, a relayed socket by one at a time;
// the budget they share and the allocator are thread-safe.
#pragma once

#include "relay/peer_policy.hpp"
#include "relay/relay_budget.hpp"
#include "relay/turn/turn_hooks.hpp"

#include "base/unique_fd.hpp"

#include <asio/ip/udp.hpp>

#include <atomic>
#include <memory>

namespace vexil::relay {

class RelaySocket : public turn::RelayedSocket {
public:
    RelaySocket(UniqueFd socket, std::shared_ptr<RelayBudget> budget);
    // Releases the allocation slot if close() never did.
    ~RelaySocket() override;

    int native_handle() const override { return socket_.get(); }
    std::size_t receive_from(turn::ReceiveBatch& batch, std::error_code& ec) override;
    std::size_t send_to(std::span<const std::uint8_t> bytes, const turn::Endpoint& peer,
                        std::error_code& ec) override;
    // Releases the allocation slot; the socket itself closes with its last holder.
    void close() override;

private:
    void release();

    UniqueFd socket_;
    std::shared_ptr<RelayBudget> budget_;
    PeerSet peers_;
    std::atomic<bool> closed_{false};
};

class RelayAddressAllocator : public turn::RelayAllocator {
public:
    RelayAddressAllocator(std::shared_ptr<RelayBudget> budget, asio::ip::address bind_address,
                          asio::ip::address relay_address);

    bool validate() override { return true; }
    bool supports_family(bool ipv4) override;
    turn::Allocated allocate(bool ipv4, std::uint16_t requested_port) override;

private:
    std::shared_ptr<RelayBudget> budget_;
    asio::ip::address bind_address_;
    asio::ip::address relay_address_;
};

} // namespace vexil::relay
