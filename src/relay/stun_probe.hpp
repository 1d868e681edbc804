// The public-address probe: as which address and port do hosts on the internet see a UDP
// socket bound to a given local port? One STUN Binding request to each server in turn, the
// first valid answer wins. Blocking; the relay start runs it on the blocking pool. Thread-safe
// (no shared state).
#pragma once

#include "base/result.hpp"

#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vexil::relay {

struct ProbeSettings {
    // Each "host:port", tried in order.
    std::vector<std::string> servers;
    // How long a server may take to answer, counted from its request: datagrams that are no
    // usable answer do not lengthen it, so the whole probe ends after about this times the
    // number of servers (and their name lookups) whatever arrives.
    std::chrono::milliseconds receive_timeout{2000};
};

// The two servers the build names, with the 2-second limit each.
ProbeSettings builtin_probe_settings();

// The mapped address of a socket bound to 0.0.0.0:port, or "stun" when no server gave a usable
// answer, or the system error's text when the socket could not be made or bound. The socket is
// closed before this returns, so the caller can bind the port at once.
Result<asio::ip::udp::endpoint> stun_mapped_address(std::uint16_t port,
                                                    const ProbeSettings& settings);

} // namespace vexil::relay
