// desktop_host_request: a desk room request of the page, checked against the allowlist and the
// limits, sent to the running desk host with its token, and answered with the status, the
// passed-on headers and the body in Base64. At most kMaxInFlight requests run at once; the slot
// lock is held only for the short look at the running host, never during the exchange.
//
// Threads: thread-safe. desktop_host_request runs on the thread that delivered the call (the UI's
// own in the program), so it never waits: a large body's checks go on on a worker, a wait for the
// slot lock that a start or a stop holds is a task's, which holds no thread, and the exchange
// runs on the blocking pool.
#pragma once

#include "base/command_table.hpp"
#include "deskhost/desk_host_state.hpp"
#include "deskhost/host_proxy_rules.hpp"

namespace vexil::deskhost {

// Bodies whose Base64 text is longer than this are decoded on a worker: tens of microseconds at
// most stay on the delivering thread.
inline constexpr std::size_t kInlineBodyBase64 = 65536;

// The first failure of the checks, or the rest: the exchange, run at the command's place (the
// blocking pool), or a task (the checks of a long body, the wait for the slot lock), whose answer
// is {"status":…,"headers":{…},"bodyBase64":"…"} or its failure's text. The gate has passed. A
// place in flight taken here goes with the rest and is given back when it ends (or is dropped
// unrun); the 33rd request in flight fails at once.
Next desktop_host_request(Runtime& runtime, DesktopHost host, std::string_view origin,
                          DesktopRequest request);

} // namespace vexil::deskhost
