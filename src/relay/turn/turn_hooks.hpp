// What the TURN server asks of its owner: the long-term keys of time-limited credentials, the
// relayed sockets of new allocations, and the relayed sockets themselves, which decide which
// datagrams pass. The server calls the hooks from its relay threads, several at once: the
// credential handler and the allocator must guard themselves; a relayed socket is used by one
// relay thread at a time.
#pragma once

#include "relay/turn/datagram_batch.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace turn {

using Key = std::vector<std::uint8_t>;

// PASSWORD-ALGORITHM numbers (RFC 8489 section 18.5).
inline constexpr std::uint16_t kPasswordMd5 = 1;
inline constexpr std::uint16_t kPasswordSha256 = 2;

// A key, or the reason it was refused.
struct KeyLookup {
    std::optional<Key> key;
    std::string refusal;
};

class AuthHandler {
public:
    virtual ~AuthHandler() = default;
    // The MD5 long-term key of username in the realm the request carries.
    virtual KeyLookup auth_key(std::string_view username, std::string_view realm,
                               const Endpoint& client) = 0;
    // The PASSWORD-ALGORITHMS offered to clients, in order of preference.
    virtual std::vector<std::uint16_t> password_algorithms() = 0;
    virtual KeyLookup auth_key_for_algorithm(std::string_view username, std::string_view realm,
                                             const Endpoint& client, std::uint16_t algorithm) = 0;
};

// The relayed transport of one allocation.
class RelayedSocket {
public:
    virtual ~RelayedSocket() = default;
    // The non-blocking UDP socket whose readiness the server waits for.
    virtual int native_handle() const = 0;
    // Takes one batch of waiting datagrams off the socket without blocking and keeps in it
    // those the owner lets through (possibly none); would_block in ec when none waited.
    virtual std::size_t receive_from(ReceiveBatch& batch, std::error_code& ec) = 0;
    // Sends one datagram to peer without waiting and answers the length sent; the owner may
    // refuse it and still answer the full length. A datagram the system refuses (a full send
    // buffer) is the owner's to count.
    virtual std::size_t send_to(std::span<const std::uint8_t> bytes, const Endpoint& peer,
                                std::error_code& ec) = 0;
    // Ends the allocation's use of the socket; further calls are harmless.
    virtual void close() = 0;
};

// A new allocation's socket and the address clients are told, or the refusal as a TURN error.
struct Allocated {
    std::shared_ptr<RelayedSocket> socket;
    Endpoint relayed;
    int error_code = 0;
    std::string reason;
};

class RelayAllocator {
public:
    virtual ~RelayAllocator() = default;
    // Checked once when the server starts.
    virtual bool validate() = 0;
    // Whether relayed addresses of that family can be given.
    virtual bool supports_family(bool ipv4) = 0;
    // Binds a relayed socket.
    virtual Allocated allocate(bool ipv4, std::uint16_t requested_port) = 0;
};

} // namespace turn
