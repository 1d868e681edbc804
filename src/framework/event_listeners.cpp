/*
 * Keeps the listener ids and event names of each window label behind one mutex. Ids come from a
 * single counter shared by all windows, and forget does not reset it.
 */
#include "framework/event_listeners.hpp"

#include <algorithm>

namespace vexil {

std::uint64_t EventListeners::listen(std::string_view label, std::string_view event) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    auto it = by_window_.find(label);
    if (it == by_window_.end())
        it = by_window_.emplace(std::string(label), decltype(it->second){}).first;
    // Listening twice to one event makes two entries, so the window still counts as listening
    // until both ids are removed.
    it->second.emplace(id, std::string(event));
    return id;
}

void EventListeners::unlisten(std::string_view label, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = by_window_.find(label);
    // A window left without listeners keeps its empty map until forget.
    if (it != by_window_.end()) it->second.erase(id);
}

void EventListeners::forget(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = by_window_.find(label);
    if (it != by_window_.end()) by_window_.erase(it);
}

bool EventListeners::listening(std::string_view label, std::string_view event) const {
    std::lock_guard lock(mutex_);
    auto it = by_window_.find(label);
    if (it == by_window_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const auto& entry) { return entry.second == event; });
}

} // namespace vexil
