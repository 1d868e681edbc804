// What every rtc_ command does the same way: find the registry, and find a connection or reject
// with "closed". Called on the thread that delivered the call, before the command's work.
#pragma once

#include <memory>

#include "base/invocation.hpp"
#include "rtc/native_rtc.hpp"

namespace vexil::rtc {

inline std::shared_ptr<NativeRtc> rtc_of(Invocation& inv) {
    return inv.state<NativeRtc>("rtc");
}

// The connection, or the "closed" rejection thrown as the command's answer.
inline RtcConnection lookup(NativeRtc& rtc, std::uint32_t id) {
    auto found = rtc_lookup_connection(rtc, id);
    if (!found) throw CommandError(found.error());
    return std::move(*found);
}

} // namespace vexil::rtc
