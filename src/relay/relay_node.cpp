#include "relay/relay_node.hpp"

#include "base/sys_error.hpp"
#include "relay/relay_socket.hpp"
#include "relay/udp_socket.hpp"

#include <future>

namespace vexil::relay {

Result<RunningRelay> relaynode_start(const asio::any_io_executor& executor, RelayConfig config) {
    if (config.secret.size() < kShortestSecret) return error("secret too short");
    auto listener = bind_udp(executor, config.listen);
    if (!listener) return std::move(listener).take_error();
    std::error_code ec;
    asio::ip::udp::endpoint local = listener->local_endpoint(ec);
    if (ec) return error(sys_error_text(ec.value()));

    auto own = std::make_shared<OwnAddresses>(
        relay_own_addresses(config.relay_address, config.listen.address(), local.address()));
    auto budget = std::make_shared<RelayBudget>(config.limits, config.bytes_used, own);
    auto auth = std::make_shared<RelayAuth>(std::move(config.secret));
    auto allocator = std::make_shared<RelayAddressAllocator>(budget, config.listen.address(),
                                                             config.relay_address);
    auto watch = InterfaceWatch::start(executor, own);
    if (!watch) return std::move(watch).take_error();

    turn::ServerOptions options;
    options.realm = std::move(config.realm);
    options.auth = auth;
    options.allocator = allocator;
    turn::ServerStart started =
        turn::TurnServer::start(executor, std::move(*listener), std::move(options));
    if (!started.server) {
        (*watch)->stop();
        return error(started.error);
    }
    return RunningRelay{started.server, local, auth, budget, *watch};
}

RelaySnapshot relaynode_stop(RunningRelay relay) {
    RelaySnapshot snapshot{relay.budget->bytes.load(), relay.budget->active_allocations.load(),
                           relay.budget->dropped.load()};
    std::promise<void> closed;
    auto done = closed.get_future();
    relay.server->close([&closed] { closed.set_value(); });
    done.wait();
    relay.watch->stop();
    return snapshot;
}

void replace_relay_secret(RelayAuth& auth, std::string secret) {
    auth.replace_secret(std::move(secret));
}

} // namespace vexil::relay
