// The managed state of the peer relay: the optional running relay behind one async mutex, held
// for a whole start (across the probe) or stop, and the settings a relay starts with. A command
// waits for the mutex without holding a thread; what blocks (the probe, the server's start and
// closing) runs on the relay's own lane of the blocking pool, so that a probe kept busy never
// holds more than one of its threads. Thread-safe.
#pragma once

#include "base/async_mutex.hpp"
#include "base/serial_lanes.hpp"
#include "relay/relay_node.hpp"
#include "relay/stun_probe.hpp"

#include <optional>
#include <string>

namespace vexil::relay {

inline constexpr char kRelayRealm[] = "thevexil.app";
inline constexpr std::uint16_t kLowestRelayPort = 1024;

struct RelaySettings {
    ProbeSettings probe = builtin_probe_settings();
    // The fixed limits; byte_limit is set by each start.
    BudgetLimits limits;
    std::string realm = kRelayRealm;
};

class PeerRelay {
public:
    explicit PeerRelay(RelaySettings settings = {}) : settings(std::move(settings)) {}

    const RelaySettings settings;
    AsyncMutex mutex;
    // Guarded by mutex.
    std::optional<RunningRelay> running;
    // Where the blocking steps of the commands run, the mutex held.
    SerialLane lane;
};

} // namespace vexil::relay
