/*
 * Turns webrtcbin's signals into the observer's events. Each handler recovers the shared
 * PeerSignals from its user data; gathering and signaling states go straight to the observer,
 * while candidates and channels are also recorded so that the connection can resend or list them.
 * The connection state takes a longer path: it is stored beside the link watch's health, and
 * publish derives from the two what the observer hears. The mutex guards the recorded data and
 * those states.
 */
#include "rtc/gst_peer_signals.hpp"

#include "base/boundary.hpp"
#include "rtc/gst_ice_agent.hpp"
#include "rtc/gst_ptr.hpp"

namespace vexil::rtc::gst {

namespace {

// The property arrives as a plain integer cast to the enum, so a value outside the listed cases is
// possible; it falls past the switch and becomes unspecified.
ConnectionState connection_of(GstWebRTCPeerConnectionState s) {
    switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return ConnectionState::new_;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return ConnectionState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return ConnectionState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return ConnectionState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return ConnectionState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return ConnectionState::closed;
    }
    return ConnectionState::unspecified;
}

// webrtcbin leaves its ICE connection state at "new" in a session of data channels only; the
// state the page hears is read off the connection state, which follows the transports.
IceConnectionState ice_of(ConnectionState s) {
    switch (s) {
    case ConnectionState::new_: return IceConnectionState::new_;
    case ConnectionState::connecting: return IceConnectionState::checking;
    case ConnectionState::connected: return IceConnectionState::connected;
    case ConnectionState::disconnected: return IceConnectionState::disconnected;
    case ConnectionState::failed: return IceConnectionState::failed;
    case ConnectionState::closed: return IceConnectionState::closed;
    case ConnectionState::unspecified: break;
    }
    return IceConnectionState::unspecified;
}

// The state the page hears: webrtcbin's, unless webrtcbin holds a connection up that the link
// watch finds silent. webrtcbin reports nothing of a peer that stopped answering.
ConnectionState heard_state(ConnectionState stack, LinkHealth health) {
    // Silence only overrides a connected stack: connected with quiet gives disconnected, and
    // connected again once the link is alive. A stack that already reports failed or closed keeps
    // its own state whatever the health.
    if (stack != ConnectionState::connected) return stack;
    switch (health) {
    case LinkHealth::quiet: return ConnectionState::disconnected;
    case LinkHealth::lost: return ConnectionState::failed;
    case LinkHealth::unknown:
    case LinkHealth::alive: break;
    }
    return stack;
}

void on_ice_candidate_cb(GstElement*, guint, gchar* candidate, gpointer data) {
    at_boundary("rtc on_ice_candidate_cb", [&] {
        auto& s = state_of<PeerSignals>(data);
        const std::string text = candidate ? candidate : "";
        {
            // Stored before it is handed on, so a resend running at the same moment may repeat
            // this candidate but can't miss it. The lock ends before the observer is called.
            std::lock_guard lock(s.mutex);
            s.candidates.push_back(text);
        }
        if (s.observer.on_candidate) s.observer.on_candidate(text);
    });
}

void on_gathering_cb(GstElement* webrtc, GParamSpec*, gpointer data) {
    at_boundary("rtc on_gathering_cb", [&] {
        auto& s = state_of<PeerSignals>(data);
        const auto state =
            gathering_of(enum_property<GstWebRTCICEGatheringState>(webrtc, "ice-gathering-state"));
        // An empty optional marks the end of candidates and goes out before the complete state. It
        // isn't stored in the list; resend_candidates adds its own after the stored ones.
        if (state == GatheringState::complete && s.observer.on_candidate)
            s.observer.on_candidate(std::nullopt);
        if (s.observer.on_gathering) s.observer.on_gathering(state);
    });
}

// Called with no lock of webrtcbin's held.
void on_connection_cb(GstElement* webrtc, GParamSpec*, gpointer data) {
    at_boundary("rtc on_connection_cb", [&] {
        auto& s = state_of<PeerSignals>(data);
        const auto state =
            connection_of(enum_property<GstWebRTCPeerConnectionState>(webrtc, "connection-state"));
        // The stream exists once the transports are up; it stays the same through restarts.
        if (state == ConnectionState::connected && s.watch)
            s.watch->follow(bundle_ice_stream(webrtc));
        // Runs after the watch has been given its stream, and without the mutex held until here,
        // because on_stack_state locks it and the mutex isn't recursive.
        s.on_stack_state(state);
    });
}

void on_signaling_cb(GstElement* webrtc, GParamSpec*, gpointer data) {
    at_boundary("rtc on_signaling_cb", [&] {
        auto& s = state_of<PeerSignals>(data);
        const auto state =
            signaling_of(enum_property<GstWebRTCSignalingState>(webrtc, "signaling-state"));
        // Nothing filters repeats here, unlike in publish: each notification passes on the value
        // the property has when it is read.
        if (s.observer.on_signaling) s.observer.on_signaling(state);
    });
}

// Called with webrtcbin's lock held: the channel is wrapped (its signals connected) here and
// everything else is the observer's, which hands it on.
void on_data_channel_cb(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    at_boundary("rtc on_data_channel_cb", [&] {
        auto& s = state_of<PeerSignals>(data);
        // Counts only channels the peer opened; create_data_channel counts its own as requested,
        // though both go through wrap.
        s.counters->accepted.fetch_add(1, std::memory_order_relaxed);
        auto wrapped = s.wrap(channel);
        if (s.observer.on_data_channel) s.observer.on_data_channel(std::move(wrapped));
    });
}

} // namespace

SignalingState signaling_of(GstWebRTCSignalingState s) {
    switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE: return SignalingState::stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED: return SignalingState::closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::have_local_offer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::have_remote_offer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return SignalingState::have_local_pranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
        return SignalingState::have_remote_pranswer;
    }
    return SignalingState::unspecified;
}

// A plain translation: GstPeerConnection::gathering_state reports new as gathering once a local
// description exists, but on_gathering_cb passes new on unchanged.
GatheringState gathering_of(GstWebRTCICEGatheringState s) {
    switch (s) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW: return GatheringState::new_;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING: return GatheringState::gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE: return GatheringState::complete;
    }
    return GatheringState::unspecified;
}

std::shared_ptr<GstDataChannel> PeerSignals::wrap(GstWebRTCDataChannel* channel) {
    auto wrapped = std::make_shared<GstDataChannel>(channel, counters);
    // on_data_channel_cb gets here with webrtcbin's lock already held, so the order is that lock
    // first, then this mutex. Code holding the mutex must not call into webrtcbin, or the two can
    // deadlock.
    std::lock_guard lock(mutex);
    std::erase_if(channels, [](const auto& c) { return c.first.expired(); });
    // Only a weak pointer is kept, so the list doesn't extend a channel's life. Numbers are not
    // reused: after channels 0 and 1, dropping 0 still gives the next one 2.
    channels.emplace_back(wrapped, channels_made++);
    return wrapped;
}

std::vector<std::pair<std::shared_ptr<GstDataChannel>, std::uint64_t>>
PeerSignals::live_channels() {
    std::vector<std::pair<std::shared_ptr<GstDataChannel>, std::uint64_t>> out;
    std::lock_guard lock(mutex);
    // Locking each weak pointer gives the caller shared ownership, so it can end or query the
    // channels after the mutex is released.
    for (const auto& [weak, number] : channels)
        if (auto channel = weak.lock()) out.emplace_back(std::move(channel), number);
    return out;
}

std::vector<std::string> PeerSignals::candidates_so_far() {
    std::lock_guard lock(mutex);
    return candidates;
}

void PeerSignals::on_stack_state(ConnectionState stack) {
    std::lock_guard lock(mutex);
    stack_state = stack;
    publish();
}

void PeerSignals::on_health(LinkHealth link) {
    std::lock_guard lock(mutex);
    health = link;
    publish();
}

// Under the lock, so that the events go out in the order of the changes; the observer only
// hands them on.
void PeerSignals::publish() {
    // Both inputs are combined afresh on each call, so it doesn't matter whether the stack or the
    // watch changed. The observer runs under the mutex and must not call back into anything that
    // takes it, such as live_channels.
    const ConnectionState state = heard_state(stack_state, health);
    // Both last states start as new, so a first report of new sends nothing; a move to connecting
    // then sends connecting, followed by checking for ICE.
    if (state != last_state) {
        last_state = state;
        if (observer.on_connection) observer.on_connection(state);
    }
    const IceConnectionState ice = ice_of(state);
    if (ice != last_ice) {
        last_ice = ice;
        if (observer.on_ice) observer.on_ice(ice);
    }
}

void connect_peer_signals(GstElement* webrtc, const std::shared_ptr<PeerSignals>& signals) {
    connect_owned(webrtc, "on-ice-candidate", on_ice_candidate_cb, signals);
    // A notify signal carries no value, which is why these handlers read the property themselves.
    connect_owned(webrtc, "notify::ice-gathering-state", on_gathering_cb, signals);
    connect_owned(webrtc, "notify::connection-state", on_connection_cb, signals);
    connect_owned(webrtc, "notify::signaling-state", on_signaling_cb, signals);
    connect_owned(webrtc, "on-data-channel", on_data_channel_cb, signals);
}

} // namespace vexil::rtc::gst
