// The desk room proxy's HTTP client, on libcurl: one exchange with the desk host on loopback
// with a client set up for it alone (on the calling thread's reused handle, its own connection; no
// proxy, not even from the environment; no redirects; a total time limit), the token header first,
// and the answer's status, passed-on headers and body, the body capped and encoded while it
// arrives. Thread-safe; blocks for the exchange (run it on the blocking pool).
#pragma once

#include "base/command_call.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "deskhost/host_proxy_rules.hpp"

#include <cstdint>
#include <string_view>

namespace vexil::deskhost {

struct HostAnswer {
    std::uint16_t status = 0;
    Headers headers; // of "content-type", "content-length", "x-content-sha256", "retry-after"
    // The body in Base64, encoded straight from the client's receive buffer as it arrived: the
    // answer is never gathered anywhere else, and the text goes on to the page as it is.
    std::string body_base64;
};

// The texts: the client's own when it cannot be built; "Desktop room request failed: " + error
// before a response; "Desktop room response is too large"; "Desktop room response failed: " +
// error while the body arrives.
Result<HostAnswer> send_to_desk_host(std::string_view origin, std::string_view token,
                                     const ProxyRequest& request);

} // namespace vexil::deskhost
