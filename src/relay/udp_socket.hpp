// UDP sockets of the relay: close-on-exec, non-blocking and bound, as plain descriptors that
// the relay threads wait on themselves. Thread-safe.
#pragma once

#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <asio/ip/udp.hpp>

namespace vexil::relay {

// A socket bound to local, or the system error's text. With reuse_port, further sockets bound
// the same way share the port, and the kernel spreads the senders over them.
Result<UniqueFd> bind_udp(const asio::ip::udp::endpoint& local, bool reuse_port = false);

// The address a bound socket has, or the system error's text.
Result<asio::ip::udp::endpoint> local_endpoint(int fd);

} // namespace vexil::relay
