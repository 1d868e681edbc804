// The rtc_ commands of the page's peer connections: creation, configuration, offer and answer,
// descriptions, candidates, data channels, statistics and close. Each reads its arguments in a
// fixed order before its task starts, finds the connection in `NativeRtc`, and makes the stack's
// calls that wait on a round trip on the runtime's blocking pool. Registration happens once at
// start-up; the commands run as tasks on the async runtime.
#pragma once

#include "base/command_table.hpp"
#include "rtc/peer_connection.hpp"

namespace vexil::rtc {

inline constexpr std::size_t kMaxConnections = 16;

// Adds the commands with the stack that factory builds (tests pass their own).
void register_rtc_commands(CommandTable& table, PeerFactory factory);

} // namespace vexil::rtc

namespace vexil {

// Adds the commands on the platform's stack (GStreamer's webrtcbin).
void register_rtc_commands(CommandTable& table);

} // namespace vexil
