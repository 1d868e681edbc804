// The TURN server on UDP: one relay thread per listener socket, each with the core of the
// clients that reach it and the relayed sockets of their allocations. Several listeners share
// one port with SO_REUSEPORT, where the kernel sends each client's datagrams always to the
// same listener, so a client's allocation, its requests and its peers' datagrams stay with one
// thread and no state is shared between threads but the hooks. A thread waits for readiness
// with its own epoll set (level-triggered), takes datagrams in batches (recvmmsg) and answers
// its clients in batches (sendmmsg); one client's datagrams never hold up another thread, and
// each socket gets one batch per turn of its thread. start() and close() are thread-safe.
#pragma once

#include "base/unique_fd.hpp"
#include "relay/turn/turn_core.hpp"

#include <memory>
#include <string>
#include <vector>

namespace turn {

class TurnServer;

struct ServerStart {
    std::unique_ptr<TurnServer> server;
    std::string error;
};

class TurnServer {
public:
    // Takes over the bound, non-blocking listeners and serves each on a relay thread of its
    // own; the realm must be 1 to 127 characters.
    static ServerStart start(std::vector<vexil::UniqueFd> listeners, ServerOptions options);
    // Closes, if close() was not called.
    ~TurnServer();
    TurnServer(const TurnServer&) = delete;
    TurnServer& operator=(const TurnServer&) = delete;

    // Stops the relay threads, then ends every allocation, which closes its relayed socket, and
    // closes the listeners. Later calls do nothing.
    void close();

private:
    class Shard;

    TurnServer(ServerOptions options);

    const ServerOptions options_;
    const NonceIssuer nonces_;
    std::vector<std::unique_ptr<Shard>> shards_;
};

} // namespace turn
