/*
 * Keeps the peers and the live discovery's number under one mutex, so that checking the number and
 * changing a record form a single step that a closing discovery cannot split. A discovery takes a
 * number, opens it, stores and marks under it, and closes it. Closing keeps the records, and
 * clearing keeps the live number, so a running listener can fill the table again after a clear.
 */
#include "nearby/peer_table.hpp"

#include <atomic>

namespace vexil::nearby {

namespace {

struct PeerTable {
    PoisonMutex mutex;
    std::optional<PeerMap> peers;     // guarded by mutex
    std::uint64_t live_discovery = 0; // guarded by mutex; 0 when no discovery may store
};

PeerTable& peer_table() {
    static PeerTable table;
    return table;
}

} // namespace

NearbyPeersGuard nearby_peers_lock() {
    PeerTable& t = peer_table();
    // The lock travels inside the returned guard and is held for as long as the caller keeps that
    // guard.
    return NearbyPeersGuard(t.mutex.lock(), t.peers);
}

std::uint64_t next_discovery_number() {
    static std::atomic<std::uint64_t> counter{0};
    // fetch_add returns the old value, so the first number is 1 and 0 stays free to mean that none
    // is live. Relaxed order is enough because only uniqueness matters.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void nearby_peers_open(std::uint64_t discovery) {
    PeerTable& t = peer_table();
    auto guard = t.mutex.lock();
    if (guard.poisoned()) return;
    // With 5 live, a late open of 4 changes nothing.
    if (discovery > t.live_discovery) t.live_discovery = discovery;
}

void nearby_peers_close(std::uint64_t discovery) {
    PeerTable& t = peer_table();
    auto guard = t.mutex.lock();
    if (guard.poisoned()) return;
    if (t.live_discovery == discovery) t.live_discovery = 0;
}

void nearby_peers_store(std::uint64_t discovery, const std::string& full_name, NearbyPeer peer) {
    PeerTable& t = peer_table();
    auto guard = t.mutex.lock();
    if (guard.poisoned() || discovery != t.live_discovery) return;
    if (!t.peers) t.peers.emplace();
    auto it = t.peers->find(full_name);
    // Known names are handled before the size check, so a table of 256 records still refreshes its
    // peers.
    if (it != t.peers->end()) {
        it->second = std::move(peer);
        return;
    }
    if (t.peers->size() >= kMaxPeers) return;
    t.peers->emplace(full_name, std::move(peer));
}

void nearby_peers_mark_removed(std::uint64_t discovery, const std::string& full_name) {
    PeerTable& t = peer_table();
    auto guard = t.mutex.lock();
    if (guard.poisoned() || discovery != t.live_discovery || !t.peers) return;
    auto it = t.peers->find(full_name);
    // A removed peer still counts towards kMaxPeers.
    if (it != t.peers->end()) it->second.alive = false;
}

void nearby_peers_clear() {
    PeerTable& t = peer_table();
    auto guard = t.mutex.lock();
    if (guard.poisoned()) return;
    t.peers.reset();
}

std::vector<NearbyPeer> nearby_peers_snapshot() {
    std::vector<NearbyPeer> out;
    auto guard = nearby_peers_lock();
    if (guard.poisoned() || !guard.table()) return out;
    out.reserve(guard.table()->size());
    for (const auto& [full_name, peer] : *guard.table())
        out.push_back(peer);
    return out;
}

} // namespace vexil::nearby
