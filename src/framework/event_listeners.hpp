// Which events the page of each window listens to. A page registers a listener through
// "plugin:event|listen" and removes it through "plugin:event|unlisten"; events are delivered only
// to the windows whose page listens to them. A new page (a load) and a destroyed window start with
// no listener. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vexil {

class EventListeners {
public:
    // Registers a listener of event for the page of window label; returns its id.
    std::uint64_t listen(std::string_view label, std::string_view event);
    // Removes the listener id of that window; an unknown id is ignored.
    void unlisten(std::string_view label, std::uint64_t id);
    // Drops every listener of the window.
    void forget(std::string_view label);
    // Whether the page of window label listens to event.
    bool listening(std::string_view label, std::string_view event) const;

private:
    // Lock order: the innermost lock; nothing is called while it is held.
    mutable std::mutex mutex_;
    // Window label -> listener id -> event; guarded by mutex_.
    std::map<std::string, std::map<std::uint64_t, std::string>, std::less<>> by_window_;
    std::uint64_t next_id_ = 1; // guarded by mutex_
};

} // namespace vexil
