// desktop_host_request: a desk room request of the page, checked against the allowlist and the
// limits, sent to the running desk host with its token, and answered with the status, the
// passed-on headers and the body in Base64. At most kMaxInFlight requests run at once, and that
// count is the only limit: an exchange holds no thread while it waits for the host. The slot lock
// is held only for the short look at the running host, never during the exchange.
//
// Threads: thread-safe; a task of the runtime's workers. Its checks and the look at the host never
// wait: only when a start or a stop holds the slot lock does the look wait for it, and then the
// task holds no thread.
#pragma once

#include "base/command_table.hpp"
#include "deskhost/desk_host_state.hpp"
#include "deskhost/host_proxy_rules.hpp"

namespace vexil::deskhost {

// The answer {"status":…,"headers":{…},"bodyBase64":"…"} or the first failure's text, the
// hosting-edition gate's (edition) first. A place in flight, once taken, is given back when the
// task ends, however it ends; the 33rd request in flight fails at once.
Task<Reply> desktop_host_request(DesktopHost host, std::string_view origin, Status edition,
                                 DesktopRequest request);

} // namespace vexil::deskhost
