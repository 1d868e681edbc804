// The process-wide table of application instances found on the local network, keyed by each
// instance's full service name, at most kMaxPeers of them. It is absent until a listener
// stores its first record and again after nearby_peers_clear; it outlives a discovery.
//
// Only the listener of the live discovery may store: each discovery has a number, the table
// remembers the live one, and a listener whose discovery has ended finds its number stale
// under the table's lock and stores nothing, even when its last events arrive late.
// Thread-safe: every function holds the table's lock only for a lookup, an insertion, a copy
// or the clearing; a broken lock (a holder failed while holding it) makes each a no-op.
#pragma once

#include "base/poison_mutex.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexil::nearby {

inline constexpr std::size_t kMaxPeers = 256;

struct NearbyPeer {
    std::string name;
    std::string app;
    std::string version;
    std::string home;
    std::string key;
    bool alive = false;     // false once the service was removed
    std::uint64_t seen = 0; // Unix time in milliseconds of the last resolution
};

using PeerMap = std::unordered_map<std::string, NearbyPeer>;

// The table's lock held, with the table under it. poisoned() tells whether an earlier holder
// failed while holding the lock; the table must not be touched then.
class NearbyPeersGuard {
public:
    bool poisoned() const { return guard_.poisoned(); }
    std::optional<PeerMap>& table() { return *table_; }

private:
    friend NearbyPeersGuard nearby_peers_lock();
    NearbyPeersGuard(PoisonMutex::Guard guard, std::optional<PeerMap>& table)
        : guard_(std::move(guard)), table_(&table) {}
    PoisonMutex::Guard guard_;
    std::optional<PeerMap>* table_;
};

NearbyPeersGuard nearby_peers_lock();

// A fresh discovery number, never 0 and never given twice.
std::uint64_t next_discovery_number();

// Makes discovery the live one, unless a later discovery (a higher number) already is.
void nearby_peers_open(std::uint64_t discovery);
// Ends discovery: from now on its listener stores nothing. A later discovery stays live.
void nearby_peers_close(std::uint64_t discovery);

// Inserts or replaces the record of full_name, creating the table when it is absent. Dropped
// when discovery is not the live one, or when the table is full and full_name is new.
void nearby_peers_store(std::uint64_t discovery, const std::string& full_name, NearbyPeer peer);
// Sets alive false on the record of full_name, if discovery is live and the record exists.
void nearby_peers_mark_removed(std::uint64_t discovery, const std::string& full_name);

// Drops the whole table; it is absent afterwards.
void nearby_peers_clear();

// A copy of every record, in the table's order; empty when the lock is broken or the table
// is absent.
std::vector<NearbyPeer> nearby_peers_snapshot();

} // namespace vexil::nearby
