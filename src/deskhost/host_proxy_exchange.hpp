// The desk room proxy's HTTP client, on Asio: one exchange with the desk host on loopback, on a
// connection of its own (plain HTTP/1.1 to the origin's address, so no proxy of any kind and no
// redirect is ever followed), under a total time limit; the token header first, then the page's
// headers; and the answer's status, passed-on headers and body, the body bounded and encoded to
// Base64 piece by piece as it arrives.
//
// Threads: thread-safe. An exchange holds no thread while it waits for the host: its steps run as
// completions on the awaiting task's executor (the runtime's workers), one at a time per exchange,
// and each piece of the body is encoded on whichever worker received it.
#pragma once

#include "base/command_call.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "deskhost/host_proxy_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexil::deskhost {

// The bytes one read takes from the connection at most.
inline constexpr std::size_t kHostReadBuffer = 64 * 1024;

struct HostAnswer {
    std::uint16_t status = 0;
    Headers headers; // of "content-type", "content-length", "x-content-sha256", "retry-after"
    // The body in Base64, encoded straight from the receive buffer as it arrived: the answer is
    // never gathered anywhere else, and the text goes on to the page as it is.
    std::string body_base64;
};

// The texts: the system's own when the connection cannot be made at all (the client could not be
// built); "Desktop room request failed: " + error before the answer's head has arrived (refused,
// timed out, malformed head, the connection ended); "Desktop room response is too large" for a
// declared length or a body beyond kMaxResponseBody; "Desktop room response failed: " + error
// after the head (a Content-Length or a framing that does not parse, timed out, cut short).
Task<Result<HostAnswer>> send_to_desk_host(std::string_view origin, std::string token,
                                           ProxyRequest request);

} // namespace vexil::deskhost
