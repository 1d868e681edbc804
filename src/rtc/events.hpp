// A connection's events channel: the JSON objects of every kind, each written with its keys in
// ascending byte order, sent in the order they were handed over through one serial queue per
// connection on the runtime's workers, and the peer observer that turns the stack's signals into
// them. A failed send is dropped: the page is gone, the connection goes on. Thread-safe.
#pragma once

#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "rtc/native_rtc.hpp"
#include "rtc/peer_connection.hpp"

namespace vexil::rtc {

class EventQueue {
public:
    EventQueue(asio::thread_pool::executor_type executor, std::shared_ptr<Channel> events)
        : strand_(asio::make_strand(executor)), events_(std::move(events)) {}

    void send(Json event);
    // Builds the event on the queue, after what was handed over before; none sends nothing.
    void send_later(std::function<std::optional<Json>()> build);

    const std::shared_ptr<Channel>& channel() const { return events_; }

private:
    asio::strand<asio::thread_pool::executor_type> strand_;
    std::shared_ptr<Channel> events_;
};

Json state_event(const char* kind, const char* state);
// {"candidate": {"candidate", "sdpMLineIndex": 0, "sdpMid": "", "usernameFragment": null} or null,
//  "kind": "icecandidate", "local": …}
Json candidate_event(const std::optional<std::string>& candidate, Json local);
Json gathering_event(GatheringState state, Json local);
Json channel_event(const char* kind, std::uint32_t channel);
Json datachannel_event(std::uint32_t channel, const std::string& label, bool ordered);
Json message_event(std::uint32_t channel, std::string_view payload, bool text);
Json bufferedlow_event(std::uint32_t channel, std::uint64_t amount);

// The first id of the channels a remote peer opens on a connection: 2^30.
inline constexpr std::uint32_t kFirstRemoteChannel = 1073741824;

// The observer of one connection. The peer is reached through a weak handle that rtc_create
// fills once the connection exists, so no signal keeps it alive.
PeerObserver connection_observer(std::shared_ptr<EventQueue> queue,
                                 std::shared_ptr<std::weak_ptr<PeerConnection>> peer,
                                 std::shared_ptr<ChannelMap> channels);

} // namespace vexil::rtc
