/*
 * Ends live watches and moves them in and out of the locked map. A watch that leaves is moved into
 * a local declared outside the locked block, so its destructor runs after the lock is released.
 */
#include "files/watch_registry.hpp"

namespace vexil::files {

LiveWatch::~LiveWatch() {
    // Cuts off the source before the debouncer that it feeds is told to stop.
    hub_->unsubscribe(subscription_);
    debouncer_->stop();
}

Status WatchRegistry::insert(const std::string& id, std::unique_ptr<LiveWatch> watch) {
    std::unique_ptr<LiveWatch> replaced;
    {
        auto guard = mutex_.lock();
        if (guard.poisoned()) return error(kWatchRegistryDamaged);
        std::unique_ptr<LiveWatch>& slot = watches_[id];
        replaced = std::move(slot);
        slot = std::move(watch);
    }
    return {};
}

Result<bool> WatchRegistry::remove(const std::string& id) {
    std::unique_ptr<LiveWatch> removed;
    {
        auto guard = mutex_.lock();
        if (guard.poisoned()) return error(kWatchRegistryDamaged);
        auto it = watches_.find(id);
        if (it == watches_.end()) return false;
        removed = std::move(it->second);
        watches_.erase(it);
    }
    return true;
}

} // namespace vexil::files
