// The managed state of the peer relay: the optional running relay behind one lock, held for a
// whole start (across the probe) or stop, and the settings a relay starts with. The commands
// take the lock on the blocking pool, never on a worker. Thread-safe.
#pragma once

#include "relay/relay_node.hpp"
#include "relay/stun_probe.hpp"

#include <mutex>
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
    std::mutex mutex;
    // Guarded by mutex.
    std::optional<RunningRelay> running;
};

} // namespace vexil::relay
