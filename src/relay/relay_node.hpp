// The relay: a TURN server on one UDP port with the relay's credentials, allocator and
// relayed sockets, its budget and the watch that keeps the own-address list current. The
// server's relay threads are its own; the watch runs on the executor. relaynode_start() and
// relaynode_stop() block briefly and may be called from any thread but a relay thread; a
// RunningRelay is owned by one caller at a time.
#pragma once

#include "base/result.hpp"
#include "relay/own_addresses.hpp"
#include "relay/relay_auth.hpp"
#include "relay/relay_budget.hpp"
#include "relay/turn/turn_server.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace vexil::relay {

inline constexpr std::size_t kShortestSecret = 16;

struct RelayConfig {
    std::string secret;
    std::string realm;
    asio::ip::udp::endpoint listen;
    // Its byte_limit is the allowance.
    BudgetLimits limits;
    std::uint64_t bytes_used = 0;
    // The public address handed out as the relayed address.
    asio::ip::address relay_address;
    // How many relay threads serve the port, each with a listener of its own.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
};

struct RunningRelay {
    std::shared_ptr<turn::TurnServer> server;
    asio::ip::udp::endpoint local;
    std::shared_ptr<RelayAuth> auth;
    std::shared_ptr<RelayBudget> budget;
    std::shared_ptr<InterfaceWatch> watch;
};

struct RelaySnapshot {
    std::uint64_t bytes = 0;
    std::uint64_t allocations = 0;
    std::uint64_t dropped = 0;
};

// "secret too short", the system error's text when the port cannot be bound, or the TURN
// server's own text.
Result<RunningRelay> relaynode_start(const asio::any_io_executor& executor, RelayConfig config);

// The counters as they stood when the stop began; then the server closes every allocation
// and the listener, and this waits until it has.
RelaySnapshot relaynode_stop(RunningRelay relay);

void replace_relay_secret(RelayAuth& auth, std::string secret);

} // namespace vexil::relay
