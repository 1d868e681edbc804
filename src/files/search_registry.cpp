/*
 * Keeps one cancel flag per search id; every operation takes the lock and checks the poison mark
 * before it touches the map.
 */
#include "files/search_registry.hpp"

namespace vexil::files {

Status SearchRegistry::insert(const std::string& id, CancelFlag flag) {
    auto guard = mutex_.lock();
    if (guard.poisoned()) return error(kSearchRegistryDamaged);
    CancelFlag& slot = entries_[id];
    // A new id gives an empty pointer here. An older search must see its flag raised before the
    // slot drops it, because cancel could no longer reach it.
    if (slot) slot->store(true, std::memory_order_relaxed);
    slot = std::move(flag);
    return {};
}

Result<bool> SearchRegistry::cancel(const std::string& id) {
    auto guard = mutex_.lock();
    if (guard.poisoned()) return error(kSearchRegistryDamaged);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    it->second->store(true, std::memory_order_relaxed);
    return true;
}

void SearchRegistry::remove(const std::string& id, const CancelFlag& flag) {
    auto guard = mutex_.lock();
    if (guard.poisoned()) return;
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second == flag) entries_.erase(it);
}

} // namespace vexil::files
