/*
 * Assembles a running relay from its parts and takes it down again. The listeners are bound first,
 * since the own-address list needs the local address; then one budget is shared by the allocator,
 * the drop counter and the returned record. The credential handler is shared the same way, so a
 * secret replaced through the record takes effect in the running server.
 */
#include "relay/relay_node.hpp"

#include "relay/relay_socket.hpp"
#include "relay/udp_socket.hpp"

namespace vexil::relay {

Result<RunningRelay> relaynode_start(const asio::any_io_executor& executor, RelayConfig config) {
    if (config.secret.size() < kShortestSecret) return error("secret too short");
    // The first listener takes the port (the system's choice for port 0); the others join it.
    bool shared = config.threads > 1;
    std::vector<UniqueFd> listeners;
    auto first = bind_udp(config.listen, shared);
    if (!first) return fail(first);
    auto local = local_endpoint(first->get());
    if (!local) return fail(local);
    listeners.push_back(std::move(*first));
    // Joins the address actually bound, not config.listen: with port 0 there, each bind would get
    // a different port. With one thread the loop does not run.
    while (listeners.size() < config.threads) {
        auto more = bind_udp(*local, true);
        if (!more) return fail(more);
        listeners.push_back(std::move(*more));
    }

    auto own = std::make_shared<OwnAddresses>(
        relay_own_addresses(config.relay_address, config.listen.address(), local->address()));
    auto budget = std::make_shared<RelayBudget>(config.limits, config.bytes_used, own);
    auto auth = std::make_shared<RelayAuth>(std::move(config.secret));
    auto allocator = std::make_shared<RelayAddressAllocator>(budget, config.listen.address(),
                                                             config.relay_address);
    auto watch = InterfaceWatch::start(executor, own);
    if (!watch) return fail(watch);

    turn::ServerOptions options;
    options.realm = std::move(config.realm);
    options.auth = auth;
    options.allocator = allocator;
    // The callback holds its own share of the budget, so the counter lives as long as the server
    // may call it.
    options.dropped = [budget] { budget->dropped.fetch_add(1, std::memory_order_relaxed); };
    turn::ServerStart started = turn::TurnServer::start(std::move(listeners), std::move(options));
    // The watch is already running by now and has to be stopped by hand; the failures above it
    // only had objects that clean up on return.
    if (!started.server) {
        (*watch)->stop();
        return error(started.error);
    }
    return RunningRelay{std::move(started.server), *local, auth, budget, *watch};
}

RelaySnapshot relaynode_stop(RunningRelay relay) {
    // Read before closing, because closing the relayed sockets gives back their slots and would
    // lower the allocation count.
    RelaySnapshot snapshot{relay.budget->bytes.load(), relay.budget->active_allocations.load(),
                           relay.budget->dropped.load()};
    relay.server->close();
    relay.watch->stop();
    return snapshot;
}

void replace_relay_secret(RelayAuth& auth, std::string secret) {
    auth.replace_secret(std::move(secret));
}

} // namespace vexil::relay
