// One allocation's state: its relayed socket, its credentials, its permissions, channel
// bindings and the responses kept for retransmitted requests. Used only on the server's
// strand.
#pragma once

#include "relay/turn/stun_message.hpp"
#include "relay/turn/turn_hooks.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace turn {

using Clock = std::chrono::steady_clock;

// The credentials a request was checked with; responses to it are signed the same way.
struct Credentials {
    std::string username;
    Key key;
    bool sha256 = false;
};

struct Allocation {
    struct Permission {
        asio::ip::address ip;
        Clock::time_point expires;
    };
    struct Channel {
        std::uint16_t number;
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

    Endpoint client;
    std::shared_ptr<RelayedSocket> socket;
    Endpoint relayed;
    Credentials credentials;
    Clock::time_point expires;
    std::vector<Permission> permissions;
    std::vector<Channel> channels;
    std::array<Cached, 4> cache;
    std::size_t next_cache = 0;
    bool closed = false;

    bool permitted(const asio::ip::address& ip, Clock::time_point now) const;
    void permit(const asio::ip::address& ip, Clock::time_point expires);
    const Channel* channel_by_number(std::uint16_t number, Clock::time_point now) const;
    const Channel* channel_by_peer(const Endpoint& peer, Clock::time_point now) const;
    void remember(const TransactionId& id, std::span<const std::uint8_t> response,
                  Clock::time_point now);
    const Cached* recall(const TransactionId& id, Clock::time_point now) const;
    // Drops what has expired.
    void sweep(Clock::time_point now);
};

} // namespace turn
