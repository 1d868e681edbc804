// The relay alone, for bench/relay_bench.cpp: started in the bench's namespace on the given
// port, relaying for the given secret, with the budget lifted ("lifted") or in force
// ("budget"), on the given number of relay threads. It prints "ready" once it serves and, when
// SIGTERM comes, the bytes it relayed.
#include "relay/peer_relay.hpp"
#include "relay/relay_node.hpp"

#include <asio/thread_pool.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s port secret relay-address lifted|budget threads\n",
                     argv[0]);
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    using namespace vexil::relay;
    RelayConfig config;
    config.secret = argv[2];
    config.realm = kRelayRealm;
    config.listen = asio::ip::udp::endpoint(asio::ip::address_v4::any(),
                                            static_cast<std::uint16_t>(std::stoi(argv[1])));
    config.relay_address = asio::ip::make_address(argv[3]);
    config.limits.byte_limit = std::numeric_limits<std::uint64_t>::max();
    if (std::strcmp(argv[4], "lifted") == 0) {
        config.limits.max_allocations = 1000;
        config.limits.rate = std::numeric_limits<std::uint64_t>::max() / 4;
    }
    config.threads = static_cast<unsigned>(std::max(1, std::atoi(argv[5])));
    // For the watch of the host's addresses; the relay threads are the relay's own.
    asio::thread_pool pool(1);
    auto relay = relaynode_start(pool.get_executor(), std::move(config));
    if (!relay) {
        std::fprintf(stderr, "%s\n", relay.error().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    RelaySnapshot s = relaynode_stop(std::move(*relay));
    std::printf("bytes %llu dropped %llu\n", static_cast<unsigned long long>(s.bytes),
                static_cast<unsigned long long>(s.dropped));
    return 0;
}
