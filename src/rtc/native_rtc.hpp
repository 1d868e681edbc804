// The registry of the page's peer connections (managed state `NativeRtc`): connection id to
// connection record, and the one 32-bit counter that numbers connections and the data
// channels the page creates. The map lock is held for one map step only, never across a call
// into the stack or another lock, so a plain mutex never makes a task wait for long.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/result.hpp"
#include "rtc/peer_connection.hpp"

namespace vexil::rtc {

class EventQueue;
struct ConnectionMedia;

// A connection's data channels by id. The lock is held for one lookup, insert, removal or
// count-and-insert, never across a call into the stack or an event send.
struct ChannelMap {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::shared_ptr<DataChannel>> channels;

    std::shared_ptr<DataChannel> find(std::uint32_t id);
    void insert(std::uint32_t id, std::shared_ptr<DataChannel> channel);
    std::shared_ptr<DataChannel> remove(std::uint32_t id);
};

// Shared handles only: a command clones what it needs and lets go of the map lock.
struct RtcConnection {
    std::shared_ptr<PeerConnection> peer;
    std::shared_ptr<ChannelMap> channels;
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<ConnectionMedia> media;
};

class NativeRtc {
public:
    // The next id of the shared sequence: 1 for the first draw of the process.
    std::uint32_t draw_id() { return counter_.fetch_add(1, std::memory_order_relaxed) + 1; }

    std::size_t size();
    void insert(std::uint32_t id, RtcConnection connection);
    std::optional<RtcConnection> find(std::uint32_t id);
    // Takes the entry out of the map; none when there was none.
    std::optional<RtcConnection> remove(std::uint32_t id);

private:
    std::mutex mutex_;
    std::unordered_map<std::uint32_t, RtcConnection> connections_;
    std::atomic<std::uint32_t> counter_{0};
};

// The peer connection and channel map of a registered connection, or "closed".
Result<RtcConnection> rtc_lookup_connection(NativeRtc& rtc, std::uint32_t id);

} // namespace vexil::rtc
