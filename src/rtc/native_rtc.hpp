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
    // A place among the registered connections, taken before a creation does its work: a
    // creation that overlaps others counts them as if they were registered already, so that no
    // way of overlapping creations passes the limit. The place is given back when its holder
    // goes, unless a connection was registered in it. Thread-safe.
    class Place {
    public:
        explicit Place(NativeRtc& rtc) : rtc_(&rtc) {}
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

        // Registers the connection in the place; once only.
        void fill(std::uint32_t id, RtcConnection connection);

    private:
        NativeRtc* rtc_;
        bool filled_ = false;
    };

    // The next id of the shared sequence: 1 for the first draw of the process.
    std::uint32_t draw_id() { return counter_.fetch_add(1, std::memory_order_relaxed) + 1; }

    // A place while fewer than `limit` connections are registered or being made; none otherwise.
    std::unique_ptr<Place> reserve(std::size_t limit);

    // The connections registered.
    std::size_t size();
    std::optional<RtcConnection> find(std::uint32_t id);
    // Takes the entry out of the map; none when there was none.
    std::optional<RtcConnection> remove(std::uint32_t id);

private:
    std::mutex mutex_;
    std::unordered_map<std::uint32_t, RtcConnection> connections_;
    // The places taken and not yet filled or given back.
    std::size_t reserved_ = 0;
    std::atomic<std::uint32_t> counter_{0};
};

// The peer connection and channel map of a registered connection, or "closed".
Result<RtcConnection> rtc_lookup_connection(NativeRtc& rtc, std::uint32_t id);

} // namespace vexil::rtc
