// The TURN server (RFC 8656 over UDP): Allocate, Refresh, CreatePermission, ChannelBind,
// Send and Data indications, ChannelData, lifetimes, long-term credentials with nonces and
// the responses kept for retransmissions. Everything runs on one strand of the executor it
// is given, so its state needs no lock; datagrams move in batches (recvmmsg, sendmmsg). A
// malformed datagram is dropped, or answered with the RFC's error when it is a request.
// start() and close() are thread-safe.
#pragma once

#include "relay/turn/allocation.hpp"
#include "relay/turn/nonce.hpp"
#include "relay/turn/turn_hooks.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <functional>
#include <memory>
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
    std::chrono::milliseconds sweep_interval{1000};
};

class TurnServer;

struct ServerStart {
    std::shared_ptr<TurnServer> server;
    std::string error;
};

class TurnServer : public std::enable_shared_from_this<TurnServer> {
public:
    // Takes over the bound listener and starts serving it.
    static ServerStart start(const asio::any_io_executor& executor, asio::ip::udp::socket listener,
                             ServerOptions options);

    // Stops handling datagrams, closes every allocation's relayed socket and the listener, then
    // calls done (on the strand). Later calls only call done.
    void close(std::function<void()> done);

private:
    using Strand = asio::strand<asio::any_io_executor>;
    struct Reply;

    TurnServer(Strand strand, asio::ip::udp::socket listener, ServerOptions options);

    void wait_listener();
    void on_listener_readable(const std::error_code& ec);
    void on_client_datagram(Datagram& d);
    void on_channel_data(const Datagram& d);
    void on_send_indication(const StunMessage& m, const Endpoint& client);
    void wait_peer(const std::shared_ptr<Allocation>& a);
    void on_peer_readable(const std::shared_ptr<Allocation>& a, const std::error_code& ec);
    void forward_to_client(Allocation& a, Datagram& d, Clock::time_point now);
    void schedule_sweep();
    void on_sweep(const std::error_code& ec);
    void remove(const std::shared_ptr<Allocation>& a);

    // turn_requests.cpp
    void on_request(const StunMessage& m, const Endpoint& client);
    std::optional<Credentials> authenticate(const StunMessage& m, const Endpoint& client);
    void on_binding(const StunMessage& m, const Endpoint& client);
    void on_allocate(const StunMessage& m, const Endpoint& client, const Credentials& c);
    void on_refresh(const StunMessage& m, Allocation& a, const Credentials& c);
    void on_create_permission(const StunMessage& m, Allocation& a, const Credentials& c);
    void on_channel_bind(const StunMessage& m, Allocation& a, const Credentials& c);
    bool refuse_unknown(const StunMessage& m, const Endpoint& client, const Credentials* c);
    void error(const StunMessage& m, const Endpoint& client, int code, std::string_view reason,
               const Credentials* c, bool challenge = false);
    template <class Fill>
    void reply(const StunMessage& m, const Endpoint& client, StunClass cls, const Credentials* c,
               Allocation* cache, Fill fill);

    Strand strand_;
    asio::ip::udp::socket listener_;
    ServerOptions options_;
    NonceIssuer nonces_;
    std::vector<std::uint8_t> offered_algorithms_;
    asio::steady_timer sweep_timer_;
    std::unordered_map<Endpoint, std::shared_ptr<Allocation>> allocations_;
    ReceiveBatch from_clients_;
    ReceiveBatch from_peers_;
    SendBatch to_clients_;
    TransactionId indication_id_{};
    bool closed_ = false;
};

} // namespace turn
