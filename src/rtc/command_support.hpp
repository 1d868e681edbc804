// What every rtc_ command does the same way: find the registry, find a connection or reject
// with "closed", and run a stack call that waits on the stack on the blocking pool. Called on a
// command's task.
#pragma once

#include <functional>
#include <memory>

#include "base/blocking_answer.hpp"
#include "base/invocation.hpp"
#include "base/runtime.hpp"
#include "rtc/native_rtc.hpp"

namespace vexil::rtc {

inline std::shared_ptr<NativeRtc> rtc_of(Invocation& inv) {
    return inv.state<NativeRtc>("rtc");
}

// Runs a stack call that waits on the stack on the blocking pool and answers its reply. Callers
// name the job before the co_await: GCC 12 destroys a lambda temporary with captures twice when
// it stands inside a co_await expression.
inline Task<Reply> on_pool(Invocation& inv, std::function<Reply()> job) {
    return blocking_answer(inv.app().runtime(), std::move(job));
}

// The connection, or the "closed" rejection thrown as the command's answer.
inline RtcConnection lookup(NativeRtc& rtc, std::uint32_t id) {
    auto found = rtc_lookup_connection(rtc, id);
    if (!found) throw CommandError(found.error());
    return std::move(*found);
}

} // namespace vexil::rtc
