// What the TURN server asks of its owner: the long-term keys of time-limited credentials, the
// relayed sockets of new allocations, and the relayed sockets themselves, which decide which
// datagrams pass. The server calls every hook on its own strand, one call at a time per
// server; a hook may be shared with other threads and must then guard itself.
#pragma once

#include "relay/turn/datagram_batch.hpp"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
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
    // Calls handler (on the executor the socket was made with) once a datagram may wait.
    virtual void async_wait_readable(std::function<void(const std::error_code&)> handler) = 0;
    // Takes one batch of waiting datagrams off the socket without blocking and keeps in it
    // those the owner lets through (possibly none); would_block in ec when none waited.
    virtual std::size_t receive_from(ReceiveBatch& batch, std::error_code& ec) = 0;
    // Sends one datagram to peer and answers the length sent; the owner may refuse it and
    // still answer the full length.
    virtual std::size_t send_to(std::span<const std::uint8_t> bytes, const Endpoint& peer,
                                std::error_code& ec) = 0;
    virtual Endpoint local_endpoint() const = 0;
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
    // Binds a relayed socket whose completions run on executor.
    virtual Allocated allocate(const asio::any_io_executor& executor, bool ipv4,
                               std::uint16_t requested_port) = 0;
};

} // namespace turn
