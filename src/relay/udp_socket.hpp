// UDP sockets of the relay, opened close-on-exec and non-blocking (Asio opens sockets without
// close-on-exec). Thread-safe.
#pragma once

#include "base/result.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>

namespace vexil::relay {

// A socket bound to local whose completions run on executor, or the system error's text.
Result<asio::ip::udp::socket> bind_udp(const asio::any_io_executor& executor,
                                       const asio::ip::udp::endpoint& local);

} // namespace vexil::relay
