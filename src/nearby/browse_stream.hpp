// The events of one discovery's browsing, folded by the mDNS adapter into one stream per
// discovery: services resolved with their TXT record and services gone. The adapter's thread
// pushes; the discovery's listener thread pops, blocking; closing ends the stream for good.
// Bounded: when the listener falls behind, further resolutions are dropped (a later one of the
// same service brings it back), while removals and the end are always kept, so that the
// stream's memory stays bounded by the adapter's own limit on tracked services.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexil::nearby {

// One TXT item: its key, and its value bytes (none for an item without "=").
struct TxtProperty {
    std::string key;
    std::optional<std::string> value;
};

struct BrowseEvent {
    enum class Kind { resolved, removed, search_stopped };
    Kind kind = Kind::resolved;
    std::string full_name; // escaped instance name + "." + the service type; none when stopped
    std::vector<TxtProperty> txt; // resolved only, in the record's order
};

class BrowseStream {
public:
    explicit BrowseStream(std::size_t capacity = 4096) : capacity_(capacity) {}

    // False when the event was dropped: the stream is closed, or full and the event is a
    // resolution.
    bool push(BrowseEvent event);
    // Ends the stream; pop answers none once the queued events are taken.
    void close();
    // The next event, waiting for it; none when the stream has ended.
    std::optional<BrowseEvent> pop();

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<BrowseEvent> events_; // guarded by mutex_
    bool closed_ = false;            // guarded by mutex_
};

} // namespace vexil::nearby
