// desktop_host_request: a desk room request of the page, checked against the allowlist and the
// limits, sent to the running desk host with its token, and answered with the status, the
// passed-on headers and the body in Base64. At most kMaxInFlight requests run at once; the slot
// lock is held only for the short look at the running host, never during the exchange.
// Thread-safe; the checks run on a worker of the async runtime (they may wait for a start that
// holds the slot lock, never for the host) and the exchange on its blocking pool.
#pragma once

#include "base/command_table.hpp"
#include "deskhost/desk_host_state.hpp"
#include "deskhost/host_proxy_rules.hpp"

namespace vexil::deskhost {

// The checks' first failure, or the exchange to run, whose answer is
// {"status":…,"headers":{…},"bodyBase64":"…"} or its failure's text. The gate has passed. The
// place in flight that the checks take goes with the exchange and is given back when it ends
// (or is dropped unrun).
Staged desktop_host_request(DesktopHost host, std::string_view origin, DesktopRequest request);

} // namespace vexil::deskhost
