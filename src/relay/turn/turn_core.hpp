// The TURN server's rules (RFC 8656 over UDP) for the clients of one listener: Allocate,
// Refresh, CreatePermission, ChannelBind, Send and Data indications, ChannelData, lifetimes,
// long-term credentials with nonces and the responses kept for retransmissions. It has no I/O
// and no clock of its own: the relay thread that owns it hands it each datagram with the time,
// and it answers through the transport it was given. A malformed datagram is dropped, or
// answered with the RFC's error when it is a request. Used by one thread at a time.
#pragma once

#include "relay/turn/allocation.hpp"
#include "relay/turn/nonce.hpp"
#include "relay/turn/turn_hooks.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace turn {

struct ServerOptions {
    // Not empty, fewer than 128 characters.
    std::string realm;
    std::shared_ptr<AuthHandler> auth;
    std::shared_ptr<RelayAllocator> allocator;
    std::chrono::seconds nonce_lifetime{600};
    std::chrono::seconds default_lifetime{600};
    std::chrono::seconds max_lifetime{3600};
    std::chrono::seconds permission_lifetime{300};
    std::chrono::seconds channel_lifetime{600};
    // The shortest time between two sweeps of a relay thread, which otherwise sleeps until a
    // datagram or the next expiry.
    std::chrono::milliseconds sweep_interval{1000};
    AllocationLimits limits;
    // Told, from a relay thread, how many datagrams for clients the system refused (a full
    // send buffer, an unreachable client). May be empty.
    std::function<void()> dropped;
};

// What a core needs of the thread that carries it: a way to its clients, and notice of the
// relayed sockets whose datagrams it wants.
class TurnTransport {
public:
    virtual ~TurnTransport() = default;
    // A buffer for one response; it and every datagram's bytes handed to to_client stay valid
    // until the transport has sent them, which it does before the datagram the core is
    // handling is overwritten.
    virtual std::span<std::uint8_t> scratch() = 0;
    virtual void to_client(std::span<const std::uint8_t> bytes, const Endpoint& client) = 0;
    // From now on the datagrams of a's relayed socket are wanted (after an Allocate), or no
    // longer (before the allocation ends).
    virtual void watch(Allocation& a) = 0;
    virtual void unwatch(Allocation& a) = 0;
};

class TurnCore {
public:
    // Keeps references to all three; they must outlive the core.
    TurnCore(const ServerOptions& options, const NonceIssuer& nonces, TurnTransport& transport);
    ~TurnCore();
    TurnCore(const TurnCore&) = delete;
    TurnCore& operator=(const TurnCore&) = delete;

    // A datagram from a client.
    void from_client(const Datagram& d, Clock::time_point now);
    // A datagram that a's relayed socket let through from a peer. The bytes around it must be
    // free: ReceiveBatch::kHeadroom before it and kTailroom after it, where a Data indication
    // is written around the payload.
    void from_peer(Allocation& a, Datagram& d, Clock::time_point now);
    // Ends the allocations whose lifetime is over and drops expired permissions and channels.
    void sweep(Clock::time_point now);
    // When the next sweep has something to do at the earliest: never later than the first
    // expiry of an allocation, a permission or a channel, possibly earlier (a refresh moves an
    // expiry later without a look at the others); the end of time when nothing can expire.
    // Each sweep makes it exact again.
    Clock::time_point next_expiry() const { return next_expiry_; }
    // Ends every allocation: the server is closing.
    void close_all();

    // The allocation of that client, or null.
    Allocation* find(const Endpoint& client);
    std::size_t allocation_count() const { return allocations_.size(); }

private:
    void on_channel_data(const Datagram& d, Clock::time_point now);
    void on_send_indication(const StunMessage& m, const Endpoint& client, Clock::time_point now);
    void remove(const Endpoint& client);
    // Something expires at that time.
    void expires_at(Clock::time_point at) { next_expiry_ = std::min(next_expiry_, at); }

    // turn_requests.cpp
    void on_request(const StunMessage& m, const Endpoint& client, Clock::time_point now);
    std::optional<Credentials> authenticate(const StunMessage& m, const Endpoint& client,
                                            Clock::time_point now);
    void on_binding(const StunMessage& m, const Endpoint& client);
    void on_allocate(const StunMessage& m, const Endpoint& client, const Credentials& c,
                     Clock::time_point now);
    void on_refresh(const StunMessage& m, Allocation& a, const Credentials& c,
                    Clock::time_point now);
    void on_create_permission(const StunMessage& m, Allocation& a, const Credentials& c,
                              Clock::time_point now);
    void on_channel_bind(const StunMessage& m, Allocation& a, const Credentials& c,
                         Clock::time_point now);
    bool refuse_unknown(const StunMessage& m, const Endpoint& client, const Credentials* c);
    void error(const StunMessage& m, const Endpoint& client, int code, std::string_view reason,
               const Credentials* c);
    // An unsigned error that names the realm, a fresh nonce and the password algorithms.
    void challenge(const StunMessage& m, const Endpoint& client, int code, std::string_view reason,
                   Clock::time_point now);
    template <class Fill>
    void reply(const StunMessage& m, const Endpoint& client, StunClass cls, const Credentials* c,
               Allocation* cache, Clock::time_point now, Fill fill);

    const ServerOptions& options_;
    const NonceIssuer& nonces_;
    TurnTransport& transport_;
    std::vector<std::uint8_t> offered_algorithms_;
    std::unordered_map<Endpoint, std::unique_ptr<Allocation>> allocations_;
    std::uint64_t next_id_ = 1;
    Clock::time_point next_expiry_ = Clock::time_point::max();
    TransactionId indication_id_{};
};

} // namespace turn
