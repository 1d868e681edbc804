/*
 * Builds the page's events and posts them to the connection's strand, which runs them one at a
 * time in the order posted. Signals whose argument says everything go through `send`. Candidate
 * and gathering signals go through `send_later`, because their events also carry the local
 * description, which is asked of the peer on the queue and not inside the stack's callback. New
 * remote channels take the same queue, so their admission keeps its place among the other events.
 */
#include "rtc/events.hpp"

#include <asio/post.hpp>

#include "base/utf8.hpp"
#include "rtc/data_channels.hpp"
#include "rtc/description.hpp"

namespace vexil::rtc {

void EventQueue::send(Json event) {
    // Captures the channel and not `this`, so an event already posted is still sent after the
    // `EventQueue` is gone.
    asio::post(strand_,
               [events = events_, event = std::move(event)] { (void)events->send_json(event); });
}

void EventQueue::send_later(std::function<std::optional<Json>()> build) {
    asio::post(strand_, [events = events_, build = std::move(build)] {
        try {
            // The builder's exceptions are caught here because they would otherwise escape into
            // the pool's thread.
            if (auto event = build()) (void)events->send_json(*event);
        } catch (...) {
            // An event that could not be built is lost like one that could not be sent.
        }
    });
}

Json state_event(const char* kind, const char* state) {
    Json out = Json::object();
    out["kind"] = kind;
    out["state"] = state;
    return out;
}

Json candidate_event(const std::optional<std::string>& candidate, Json local) {
    Json out = Json::object();
    if (candidate) {
        Json c = Json::object();
        c["candidate"] = *candidate;
        c["sdpMLineIndex"] = 0;
        c["sdpMid"] = "";
        c["usernameFragment"] = nullptr;
        out["candidate"] = std::move(c);
    } else {
        out["candidate"] = nullptr;
    }
    out["kind"] = "icecandidate";
    out["local"] = std::move(local);
    return out;
}

Json gathering_event(GatheringState state, Json local) {
    Json out = Json::object();
    out["kind"] = "gathering";
    out["local"] = std::move(local);
    out["state"] = gathering_text(state);
    return out;
}

Json channel_event(const char* kind, std::uint32_t channel) {
    Json out = Json::object();
    out["channel"] = channel;
    out["kind"] = kind;
    return out;
}

Json datachannel_event(std::uint32_t channel, const std::string& label, bool ordered) {
    Json out = Json::object();
    out["channel"] = channel;
    out["kind"] = "datachannel";
    out["label"] = lossy_utf8(label);
    out["ordered"] = ordered;
    return out;
}

Json message_event(std::uint32_t channel, std::string_view payload, bool text) {
    Json out = Json::object();
    if (!text) {
        Json bytes = Json::array();
        // Iterating as unsigned char keeps each number within 0 to 255; a byte 0xFF becomes 255,
        // not -1.
        for (unsigned char b : payload)
            bytes.push_back(b);
        out["binary"] = std::move(bytes);
    }
    out["channel"] = channel;
    // A message has either `binary` or `data`, never both. They are set at different points
    // because "binary" sorts before "channel" and "data" after it.
    if (text) out["data"] = lossy_utf8(payload);
    out["kind"] = "message";
    return out;
}

Json bufferedlow_event(std::uint32_t channel, std::uint64_t amount) {
    Json out = Json::object();
    out["amount"] = amount;
    out["channel"] = channel;
    out["kind"] = "bufferedlow";
    return out;
}

namespace {

// The local description as the events carry it: null once the connection is gone.
Json local_of(const std::weak_ptr<PeerConnection>& weak) {
    auto peer = weak.lock();
    return peer ? description_json(peer->local_description()) : Json(nullptr);
}

} // namespace

PeerObserver connection_observer(std::shared_ptr<EventQueue> queue,
                                 std::shared_ptr<std::weak_ptr<PeerConnection>> peer,
                                 std::shared_ptr<ChannelMap> channels) {
    PeerObserver o;
    o.on_candidate = [queue, peer](std::optional<std::string> candidate) {
        // `*peer` is read when the event is built, so the description is the one current then and
        // may be newer than the signal.
        queue->send_later([peer, candidate = std::move(candidate)]() -> std::optional<Json> {
            return candidate_event(candidate, local_of(*peer));
        });
    };
    o.on_gathering = [queue, peer](GatheringState state) {
        queue->send_later([peer, state]() -> std::optional<Json> {
            return gathering_event(state, local_of(*peer));
        });
    };
    o.on_connection = [queue](ConnectionState s) {
        queue->send(state_event("connection", connection_text(s)));
    };
    o.on_ice = [queue](IceConnectionState s) { queue->send(state_event("ice", ice_text(s))); };
    o.on_signaling = [queue](SignalingState s) {
        queue->send(state_event("signaling", signaling_text(s)));
    };
    auto next_remote = std::make_shared<std::atomic<std::uint32_t>>(kFirstRemoteChannel);
    o.on_data_channel = [queue, channels, next_remote](std::shared_ptr<DataChannel> channel) {
        // The id is taken when the stack announces the channel, also for one refused later.
        const std::uint32_t id = next_remote->fetch_add(1, std::memory_order_relaxed);
        queue->send_later(
            [queue, channels, channel = std::move(channel), id]() -> std::optional<Json> {
                // Sends the announcement itself through `queue`, hence the empty result that
                // follows.
                rtc_on_remote_channel(*channels, channels, channel, queue, id);
                return std::nullopt;
            });
    };
    return o;
}

} // namespace vexil::rtc
