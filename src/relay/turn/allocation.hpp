// One allocation's state: its relayed socket, its credentials, its permissions, channel
// bindings and the responses kept for retransmitted requests. Permissions and channels are
// looked up in constant time and held to a bound per allocation, so that no client can make
// the per-datagram checks or its own requests expensive. Used only by the relay thread of the
// core that owns it.
#pragma once

#include "relay/turn/stun_message.hpp"
#include "relay/turn/turn_hooks.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace turn {

using Clock = std::chrono::steady_clock;

// The credentials a request was checked with; responses to it are signed the same way.
struct Credentials {
    std::string username;
    Key key;
    bool sha256 = false;
};

// How many permissions and channels one allocation may hold at once.
struct AllocationLimits {
    std::size_t permissions = 64;
    std::size_t channels = 64;
};

// What a request that installs permissions or a channel came to.
enum class Installed { done, conflict, full };

struct Allocation {
    struct Channel {
        Endpoint peer;
        Clock::time_point expires;
    };
    struct Cached {
        TransactionId id{};
        std::vector<std::uint8_t> bytes;
        Clock::time_point at{};
    };
    // How long a response stays ready for a retransmission of its request (RFC 8489 Ti).
    static constexpr std::chrono::seconds kCacheTime{40};

    Allocation(std::uint64_t id, Endpoint client, AllocationLimits limits)
        : id(id), client(client), limits(limits) {}

    // Unique among the allocations of one core, never reused.
    const std::uint64_t id;
    const Endpoint client;
    const AllocationLimits limits;
    std::shared_ptr<RelayedSocket> socket;
    Endpoint relayed;
    Credentials credentials;
    Clock::time_point expires;
    std::array<Cached, 4> cache;
    std::size_t next_cache = 0;

    // True while a permission for ip lives; one that has expired counts for nothing even
    // before a sweep removes it.
    bool permitted(const asio::ip::address& ip, Clock::time_point now) const;
    // Installs or refreshes a permission for each of ips until then, all or none: full when
    // the new ones would pass the limit even after the expired ones are dropped.
    Installed permit(std::span<const asio::ip::address> ips, Clock::time_point until,
                     Clock::time_point now);
    // Binds number to peer, or refreshes that binding, and installs or refreshes the peer's
    // permission, all until the given times: conflict when the number or the peer is bound
    // otherwise, full when the channel or its permission would pass the limit.
    Installed bind(std::uint16_t number, const Endpoint& peer, Clock::time_point channel_until,
                   Clock::time_point permission_until, Clock::time_point now);
    // The live channel with that number, or null.
    const Channel* channel_by_number(std::uint16_t number, Clock::time_point now) const;
    // The number of the live channel bound to peer, or 0.
    std::uint16_t channel_by_peer(const Endpoint& peer, Clock::time_point now) const;
    std::size_t permission_count() const { return permissions_.size(); }
    std::size_t channel_count() const { return channels_.size(); }

    void remember(const TransactionId& id, std::span<const std::uint8_t> response,
                  Clock::time_point now);
    const Cached* recall(const TransactionId& id, Clock::time_point now) const;
    // Drops the permissions and channels that have expired.
    void sweep(Clock::time_point now);
    // The first expiry of a permission or a channel; the end of time when there is none.
    Clock::time_point next_expiry() const;

private:
    struct Number {
        std::uint16_t number;
        Clock::time_point expires;
    };

    std::size_t new_permissions(std::span<const asio::ip::address> ips) const;
    Installed try_bind(std::uint16_t number, const Endpoint& peer, Clock::time_point channel_until,
                       Clock::time_point permission_until, Clock::time_point now);
    void unbind(std::uint16_t number);

    std::unordered_map<asio::ip::address, Clock::time_point> permissions_;
    std::unordered_map<std::uint16_t, Channel> channels_;
    // The same bindings the other way round, so that either side is found in one look-up.
    std::unordered_map<Endpoint, Number> numbers_;
};

} // namespace turn
