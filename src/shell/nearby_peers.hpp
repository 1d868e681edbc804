// The process-wide table of application instances found on the local network, keyed by each
// instance's full service name. Discovery creates it when it first starts and keeps it up to
// date; until then it is absent. Thread-safe: every access holds the table's lock briefly.
#pragma once

#include "base/poison_mutex.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexil::shell {

struct NearbyPeer {
    std::string name;
    std::string app;
    std::string version;
    std::string home;
    std::string key;
    bool alive = false;     // false once the service was removed
    std::uint64_t seen = 0; // Unix time in milliseconds of the last resolution
};

struct NearbyTable {
    PoisonMutex mutex;
    std::optional<std::unordered_map<std::string, NearbyPeer>> peers; // guarded by mutex
};

NearbyTable& nearby_table();

// A copy of every record; none when the lock is poisoned or the table does not exist yet.
std::vector<NearbyPeer> nearby_peers_snapshot();

} // namespace vexil::shell
