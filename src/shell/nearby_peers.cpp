/*
 * Owns the one shared table and copies its records out under the lock, so callers can use the copy
 * without holding it.
 */
#include "shell/nearby_peers.hpp"

namespace vexil::shell {

NearbyTable& nearby_table() {
    static NearbyTable table;
    return table;
}

std::vector<NearbyPeer> nearby_peers_snapshot() {
    NearbyTable& table = nearby_table();
    auto guard = table.mutex.lock();
    std::vector<NearbyPeer> out;
    if (guard.poisoned() || !table.peers) return out;
    for (const auto& [service, peer] : *table.peers)
        out.push_back(peer);
    return out;
}

} // namespace vexil::shell
