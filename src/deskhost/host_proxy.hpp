// desktop_host_request: a desk room request of the page, checked against the allowlist and the
// limits, sent to the running desk host with its token, and answered with the status, the
// passed-on headers and the body in Base64. At most kMaxInFlight requests run at once; the slot
// lock is held only for the short look at the running host, never during the exchange.
// Thread-safe; the task runs on the async runtime and the exchange on its blocking pool.
#pragma once

#include "base/command_call.hpp"
#include "base/runtime.hpp"
#include "deskhost/desk_host_state.hpp"
#include "deskhost/host_proxy_rules.hpp"

namespace vexil::deskhost {

// {"status":…,"headers":{…},"bodyBase64":"…"}, or the first failure's text. The gate has passed.
Task<Reply> desktop_host_request(Runtime& runtime, DesktopHost host, std::string_view origin,
                                 DesktopRequest request);

} // namespace vexil::deskhost
