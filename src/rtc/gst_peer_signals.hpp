// What webrtcbin's signals tell a connection, and the state their handlers share with it:
// webrtcbin's enums as the bridge's states, the connection and ICE states that the page hears
// (webrtcbin's, unless the link watch finds a connected peer silent), every local candidate so
// far, and the connection's data channels with their counts for the statistics. Adapter file.
// Thread-safe: the handlers run on webrtcbin's threads, some with its lock held, and only hand
// what they hear on to the observer.
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rtc/gst_data_channel.hpp"
#include "rtc/gst_link_watch.hpp"
#include "rtc/peer_connection.hpp"

namespace vexil::rtc::gst {

// An enum property of a GObject, read as its own type.
template <class E> E enum_property(gpointer object, const char* name) {
    gint value = 0;
    g_object_get(object, name, &value, nullptr);
    return static_cast<E>(value);
}

SignalingState signaling_of(GstWebRTCSignalingState s);
GatheringState gathering_of(GstWebRTCICEGatheringState s);

// What webrtcbin's signal closures share with the connection: the bridge's observer, the states
// that make the ones sent and the last ones sent, and the connection's channels with their
// counts for the statistics. `observer` and `watch` are set before the first signal and never
// change; the rest is guarded by `mutex`.
struct PeerSignals {
    PeerObserver observer;
    std::shared_ptr<ConnectionCounters> counters = std::make_shared<ConnectionCounters>();
    std::shared_ptr<GstLinkWatch> watch;

    std::mutex mutex;
    ConnectionState stack_state = ConnectionState::new_;
    LinkHealth health = LinkHealth::unknown;
    ConnectionState last_state = ConnectionState::new_;
    IceConnectionState last_ice = IceConnectionState::new_;
    // Each channel with its number in the connection, which names its statistics record for
    // as long as it lives.
    std::vector<std::pair<std::weak_ptr<GstDataChannel>, std::uint64_t>> channels;
    std::uint64_t channels_made = 0;
    // Every local candidate so far: webrtcbin does not gather again after an ICE restart, so
    // the bridge hands the same candidates on once more.
    std::vector<std::string> candidates;

    // Wraps a channel of the connection (connecting its signals) and numbers it.
    std::shared_ptr<GstDataChannel> wrap(GstWebRTCDataChannel* channel);
    // The channels still alive, each with its number.
    std::vector<std::pair<std::shared_ptr<GstDataChannel>, std::uint64_t>> live_channels();
    std::vector<std::string> candidates_so_far();

    void on_stack_state(ConnectionState stack);
    void on_health(LinkHealth link);

private:
    // Sends "connection" and "ice" for what changed; called with `mutex` held.
    void publish();
};

// Connects the handlers of webrtcbin's candidate, state and incoming channel signals; each
// handler holds the shared state for as long as webrtcbin lives.
void connect_peer_signals(GstElement* webrtc, const std::shared_ptr<PeerSignals>& signals);

} // namespace vexil::rtc::gst
