#include "rtc/gst_peer_connection.hpp"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <mutex>
#include <set>

#include "base/boundary.hpp"
#include "rtc/description.hpp"
#include "rtc/gst_data_channel.hpp"
#include "rtc/gst_ice_agent.hpp"
#include "rtc/gst_link_watch.hpp"
#include "rtc/gst_ptr.hpp"
#include "rtc/gst_received_tracks.hpp"
#include "rtc/gst_sctp_path.hpp"
#include "rtc/gst_sent_tracks.hpp"
#include "rtc/gst_session_end.hpp"
#include "rtc/gst_stats.hpp"
#include "rtc/gst_webrtcbin_stock.hpp"
#include "rtc/sdp_edit.hpp"

namespace vexil::rtc::gst {

namespace {

const char kClosed[] = "connection closed";

template <class E> E enum_property(gpointer object, const char* name) {
    gint value = 0;
    g_object_get(object, name, &value, nullptr);
    return static_cast<E>(value);
}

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

GatheringState gathering_of(GstWebRTCICEGatheringState s) {
    switch (s) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW: return GatheringState::new_;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING: return GatheringState::gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE: return GatheringState::complete;
    }
    return GatheringState::unspecified;
}

Direction direction_of(GstWebRTCRTPTransceiverDirection d) {
    switch (d) {
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV: return Direction::sendrecv;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY: return Direction::sendonly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY: return Direction::recvonly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE: return Direction::inactive;
    default: return Direction::unspecified;
    }
}

// The state the page hears: webrtcbin's, unless webrtcbin holds a connection up that the link
// watch finds silent. webrtcbin reports nothing of a peer that stopped answering.
ConnectionState heard_state(ConnectionState stack, LinkHealth health) {
    if (stack != ConnectionState::connected) return stack;
    switch (health) {
    case LinkHealth::quiet: return ConnectionState::disconnected;
    case LinkHealth::lost: return ConnectionState::failed;
    case LinkHealth::unknown:
    case LinkHealth::alive: break;
    }
    return stack;
}

// What webrtcbin's signal closures share with the connection: the bridge's observer, the states
// that make the ones sent and the last ones sent, and the connection's channels with their
// counts for the statistics.
struct Signals {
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

    std::shared_ptr<GstDataChannel> wrap(GstWebRTCDataChannel* channel) {
        auto wrapped = std::make_shared<GstDataChannel>(channel, counters);
        std::lock_guard lock(mutex);
        std::erase_if(channels, [](const auto& c) { return c.first.expired(); });
        channels.emplace_back(wrapped, channels_made++);
        return wrapped;
    }

    std::vector<std::shared_ptr<GstDataChannel>> live_channels() {
        std::vector<std::shared_ptr<GstDataChannel>> out;
        std::lock_guard lock(mutex);
        for (const auto& [weak, number] : channels)
            if (auto channel = weak.lock()) out.push_back(std::move(channel));
        return out;
    }

    void on_stack_state(ConnectionState stack) {
        std::lock_guard lock(mutex);
        stack_state = stack;
        publish();
    }
    void on_health(LinkHealth link) {
        std::lock_guard lock(mutex);
        health = link;
        publish();
    }

    // Sends "connection" and "ice" for what changed. Under the lock, so that the events go out
    // in the order of the changes; the observer only hands them on.
    void publish() {
        const ConnectionState state = heard_state(stack_state, health);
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
};

GstWebRTCSDPType gst_type_of(SdpType t) {
    switch (t) {
    case SdpType::offer: return GST_WEBRTC_SDP_TYPE_OFFER;
    case SdpType::pranswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case SdpType::answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
    case SdpType::rollback: break;
    }
    return GST_WEBRTC_SDP_TYPE_ROLLBACK;
}

SdpType type_of(GstWebRTCSDPType t) {
    switch (t) {
    case GST_WEBRTC_SDP_TYPE_OFFER: return SdpType::offer;
    case GST_WEBRTC_SDP_TYPE_PRANSWER: return SdpType::pranswer;
    case GST_WEBRTC_SDP_TYPE_ANSWER: return SdpType::answer;
    default: return SdpType::rollback;
    }
}

using DescriptionPtr = CHandle<GstWebRTCSessionDescription, gst_webrtc_session_description_free>;

std::optional<SessionDescription> to_description(DescriptionPtr d) {
    if (!d || d->sdp == nullptr) return std::nullopt;
    return SessionDescription{type_of(d->type), take_text(gst_sdp_message_as_text(d->sdp))};
}

void on_ice_candidate_cb(GstElement*, guint, gchar* candidate, gpointer data) {
    at_boundary("rtc on_ice_candidate_cb", [&] {
        auto& s = state_of<Signals>(data);
        const std::string text = candidate ? candidate : "";
        {
            std::lock_guard lock(s.mutex);
            s.candidates.push_back(text);
        }
        if (s.observer.on_candidate) s.observer.on_candidate(text);
    });
}

void on_gathering_cb(GstElement* webrtc, GParamSpec*, gpointer data) {
    at_boundary("rtc on_gathering_cb", [&] {
        auto& s = state_of<Signals>(data);
        const auto state =
            gathering_of(enum_property<GstWebRTCICEGatheringState>(webrtc, "ice-gathering-state"));
        if (state == GatheringState::complete && s.observer.on_candidate)
            s.observer.on_candidate(std::nullopt);
        if (s.observer.on_gathering) s.observer.on_gathering(state);
    });
}

// Called with no lock of webrtcbin's held.
void on_connection_cb(GstElement* webrtc, GParamSpec*, gpointer data) {
    at_boundary("rtc on_connection_cb", [&] {
        auto& s = state_of<Signals>(data);
        const auto state =
            connection_of(enum_property<GstWebRTCPeerConnectionState>(webrtc, "connection-state"));
        // The stream exists once the transports are up; it stays the same through restarts.
        if (state == ConnectionState::connected && s.watch)
            s.watch->follow(bundle_ice_stream(webrtc));
        s.on_stack_state(state);
    });
}

void on_signaling_cb(GstElement* webrtc, GParamSpec*, gpointer data) {
    at_boundary("rtc on_signaling_cb", [&] {
        auto& s = state_of<Signals>(data);
        const auto state =
            signaling_of(enum_property<GstWebRTCSignalingState>(webrtc, "signaling-state"));
        if (s.observer.on_signaling) s.observer.on_signaling(state);
    });
}

// Called with webrtcbin's lock held: the channel is wrapped (its signals connected) here and
// everything else is the observer's, which hands it on.
void on_data_channel_cb(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    at_boundary("rtc on_data_channel_cb", [&] {
        auto& s = state_of<Signals>(data);
        s.counters->accepted.fetch_add(1, std::memory_order_relaxed);
        auto wrapped = s.wrap(channel);
        if (s.observer.on_data_channel) s.observer.on_data_channel(std::move(wrapped));
    });
}

class GstPeerConnection final : public PeerConnection {
public:
    explicit GstPeerConnection(StartedWebrtcbin started)
        : pipeline_(std::move(started.pipeline)), webrtc_(retain(started.webrtc)),
          sent_(started.webrtc), received_(started.webrtc) {}

    ~GstPeerConnection() override { close(); }

    // Nothing has happened on the started webrtcbin yet that the observer would hear of: every
    // signal comes from a negotiation.
    void start(const IceConfiguration& config, PeerObserver observer) {
        auto on_track = std::move(observer.on_track);
        signals_->observer = std::move(observer);
        connect_owned(webrtc_.get(), "on-ice-candidate", on_ice_candidate_cb, signals_);
        connect_owned(webrtc_.get(), "notify::ice-gathering-state", on_gathering_cb, signals_);
        connect_owned(webrtc_.get(), "notify::connection-state", on_connection_cb, signals_);
        connect_owned(webrtc_.get(), "notify::signaling-state", on_signaling_cb, signals_);
        connect_owned(webrtc_.get(), "on-data-channel", on_data_channel_cb, signals_);
        const std::weak_ptr<Signals> weak = signals_;
        signals_->watch = GstLinkWatch::start(webrtc_.get(), [weak](LinkHealth health) {
            if (auto s = weak.lock()) s->on_health(health);
        });
        // The peer's end of the association closes every channel at once, as in a browser.
        watch_session_end(pipeline_.get(), [weak] {
            if (auto s = weak.lock())
                for (const auto& channel : s->live_channels())
                    channel->end();
        });
        received_.start(std::move(on_track));
        adapt_sctp_path(webrtc_.get());
        apply_policy(config);
        apply_servers(config);
    }

    Result<SessionDescription> create_offer(bool ice_restart) override {
        auto reply = await([&](GstPromise* p) {
            g_signal_emit_by_name(webrtc_.get(), "create-offer", nullptr, p);
        });
        if (!reply) return fail(reply);
        auto offer = description_field(reply->get(), "offer");
        if (!offer) return error("webrtcbin made no offer");
        const auto remote = remote_description();
        offer->sdp = bridge_offer(offer->sdp, remote ? remote->sdp : "", sent_.track_ids());
        // webrtcbin ignores its restart option: the offer gets new credentials here, and the
        // ICE stream restarts when the offer is applied.
        if (ice_restart)
            offer->sdp =
                with_ice_credentials(offer->sdp, new_ice_credential(16), new_ice_credential(32));
        std::lock_guard lock(mutex_);
        last_offer_ = offer->sdp;
        restart_offer_ = ice_restart;
        return std::move(*offer);
    }

    Result<SessionDescription> create_answer() override {
        if (!remote_description()) return error("remote description is not set");
        if (is_closed()) return error(kClosed);
        const auto state = signaling_state();
        if (state != SignalingState::have_remote_offer &&
            state != SignalingState::have_local_pranswer)
            return error("operation can not be run in current signaling state");
        const auto offer = remote_description();
        if (offer) received_.answering(offer->sdp);
        auto reply = await([&](GstPromise* p) {
            g_signal_emit_by_name(webrtc_.get(), "create-answer", nullptr, p);
        });
        if (!reply) return fail(reply);
        auto answer = description_field(reply->get(), "answer");
        if (!answer) return error("webrtcbin made no answer");
        // webrtcbin answers actpass with active; this side is the DTLS server in every answer,
        // and an answer not rewritten each time flips the role on renegotiation.
        answer->sdp = bridge_answer(answer->sdp, offer ? offer->sdp : "", sent_.track_ids());
        std::lock_guard lock(mutex_);
        last_answer_ = answer->sdp;
        return std::move(*answer);
    }

    Status set_description(bool remote, const SessionDescription& d) override {
        if (is_closed()) return error(kClosed);
        if (!remote && d.type != SdpType::rollback) {
            std::lock_guard lock(mutex_);
            const auto& last = d.type == SdpType::offer ? last_offer_ : last_answer_;
            if (!last || *last != d.sdp)
                return error(d.type == SdpType::offer ? "new sdp does not match previous offer"
                                                      : "new sdp does not match previous answer");
        }
        bool restart = false;
        if (!remote && d.type == SdpType::offer) {
            std::lock_guard lock(mutex_);
            restart = restart_offer_;
        } else if (remote && d.type == SdpType::offer) {
            // A peer that restarts ICE sends new credentials; webrtcbin takes them but keeps
            // checking the old pair unless its stream restarts first. Its answer keeps
            // webrtcbin's own credentials, which the peer accepts.
            auto current = remote_description();
            restart = current && ice_ufrag(current->sdp) != ice_ufrag(d.sdp);
        }
        if (restart && !restart_bundle_stream(webrtc_.get()))
            return error("the ICE agent could not restart");
        if (restart && signals_->watch) signals_->watch->restart();
        GstSDPMessage* message = nullptr;
        if (d.type == SdpType::rollback) {
            gst_sdp_message_new(&message);
        } else if (gst_sdp_message_new_from_text(d.sdp.c_str(), &message) != GST_SDP_OK) {
            return error("SDP parse error: the description could not be read");
        }
        DescriptionPtr description(
            gst_webrtc_session_description_new(gst_type_of(d.type), message));
        // Gathering starts with the first local description, on the stream that the offer or
        // the remote description made.
        if (!remote) apply_relays(webrtc_.get(), relays());
        const char* signal = remote ? "set-remote-description" : "set-local-description";
        auto reply = await([&](GstPromise* p) {
            g_signal_emit_by_name(webrtc_.get(), signal, description.get(), p);
        });
        if (!reply) return fail(reply);
        bool resend = false;
        {
            std::lock_guard lock(mutex_);
            if (restart && remote) resend_after_answer_ = true;
            if (restart && !remote) restart_offer_ = false;
            resend = (restart && !remote) || (!remote && d.type == SdpType::answer &&
                                              std::exchange(resend_after_answer_, false));
        }
        // The restarted stream forgot the remote side's candidates, and the peer forgot ours.
        if (resend) resend_candidates();
        return {};
    }

    // webrtcbin writes the candidates gathered so far into its local description but never
    // says that there are no more: the bridge adds that once gathering is complete.
    std::optional<SessionDescription> local_description() const override {
        auto d = description_property("local-description");
        if (d && enum_property<GstWebRTCICEGatheringState>(webrtc_.get(), "ice-gathering-state") ==
                     GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
            d->sdp = with_end_of_candidates(d->sdp);
        return d;
    }

    std::optional<SessionDescription> remote_description() const override {
        return description_property("remote-description");
    }

    SignalingState signaling_state() const override {
        if (is_closed()) return SignalingState::closed;
        return signaling_of(
            enum_property<GstWebRTCSignalingState>(webrtc_.get(), "signaling-state"));
    }

    // webrtcbin starts gathering on its own thread after the first local description is set
    // and reports "new" until then; the gathering has begun all the same.
    GatheringState gathering_state() const override {
        const auto state = gathering_of(
            enum_property<GstWebRTCICEGatheringState>(webrtc_.get(), "ice-gathering-state"));
        if (state == GatheringState::new_ && local_description()) return GatheringState::gathering;
        return state;
    }

    // webrtcbin names a transceiver's mid only once a negotiation has completed, and makes the
    // transceivers of a remote offer's sections only when it answers. The list takes the mids
    // from the applied descriptions instead: a transceiver with a media line has that line's
    // mid, and those that an offer of this side placed (made or applied) have the mids of the
    // sections that no one holds, in order (webrtcbin writes an offer's new sections in the
    // transceivers' order). A section of the remote description that no transceiver serves yet is
    // listed as the receiving transceiver that the answer will make of it.
    std::vector<TransceiverInfo> transceivers() const override {
        const auto answer = current_answer();
        // Before the first local description, the offer made last has placed them.
        auto local = local_description();
        if (!local) {
            std::lock_guard lock(mutex_);
            if (last_offer_) local = SessionDescription{SdpType::offer, *last_offer_};
        }
        const auto remote = remote_description();
        const auto local_sections = local ? media_sections(local->sdp) : std::vector<SectionInfo>();
        const auto remote_sections =
            remote ? media_sections(remote->sdp) : std::vector<SectionInfo>();
        std::vector<TransceiverInfo> out;
        std::vector<std::size_t> unplaced; // indexes into out
        // Owned at once: the loop below allocates and may throw.
        const ArrayPtr list = transceivers_of(webrtc_.get());
        for (guint i = 0; list != nullptr && i < list->len; ++i) {
            auto* t = g_array_index(list.get(), GstWebRTCRTPTransceiver*, i);
            gchar* mid = nullptr;
            GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
            guint mline = G_MAXUINT;
            g_object_get(t, "mid", &mid, "kind", &kind, "mlineindex", &mline, nullptr);
            TransceiverInfo info;
            if (mid != nullptr) info.mid = take_text(mid);
            for (const auto* sections : {&local_sections, &remote_sections})
                if (!info.mid && mline < sections->size() && !(*sections)[mline].mid.empty())
                    info.mid = (*sections)[mline].mid;
            info.kind = kind == GST_WEBRTC_KIND_AUDIO   ? MediaKind::audio
                        : kind == GST_WEBRTC_KIND_VIDEO ? MediaKind::video
                                                        : MediaKind::unspecified;
            info.direction =
                direction_of(enum_property<GstWebRTCRTPTransceiverDirection>(t, "direction"));
            if (!info.mid) unplaced.push_back(out.size());
            out.push_back(std::move(info));
        }
        const auto held = [&out](const SectionInfo& section) {
            return std::any_of(out.begin(), out.end(),
                               [&](const auto& t) { return t.mid && *t.mid == section.mid; });
        };
        auto next = unplaced.begin();
        for (const SectionInfo& section : local_sections) {
            if (next == unplaced.end()) break;
            if (section.mid.empty() || kind_text(out[*next].kind) != section.kind || held(section))
                continue;
            out[*next++].mid = section.mid;
        }
        // webrtcbin's current direction reads sendrecv before any negotiation: the direction
        // negotiated is the one the last answer applied states.
        for (TransceiverInfo& t : out)
            if (answer && t.mid)
                t.current_direction = negotiated_direction(answer->sdp, answer->remote, *t.mid);
        for (const SectionInfo& section : remote_sections) {
            if (section.rejected || (section.kind != "audio" && section.kind != "video") ||
                held(section))
                continue;
            TransceiverInfo info;
            if (!section.mid.empty()) info.mid = section.mid;
            info.kind = section.kind == "audio" ? MediaKind::audio : MediaKind::video;
            info.direction = Direction::recvonly;
            out.push_back(std::move(info));
        }
        return out;
    }

    Status add_ice_candidate(const IceCandidate& candidate) override {
        if (!remote_description()) return error("remote description is not set");
        if (is_closed()) return error(kClosed);
        // One transport carries every media section (max-bundle), the first one's.
        g_signal_emit_by_name(webrtc_.get(), "add-ice-candidate", 0u,
                              candidate.attribute().c_str());
        return {};
    }

    Status set_configuration(const IceConfiguration& config) override {
        if (is_closed()) return error(kClosed);
        apply_policy(config);
        if (config.servers.empty()) return {};
        if (auto s = check_ice_servers(config.servers); !s) return s;
        apply_servers(config);
        return {};
    }

    Result<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label,
                                                             bool ordered) override {
        if (is_closed()) return error(kClosed);
        StructurePtr options(gst_structure_new("application/x-datachannel-options", "ordered",
                                               G_TYPE_BOOLEAN, gboolean(ordered), nullptr));
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(webrtc_.get(), "create-data-channel", label.c_str(), options.get(),
                              &channel);
        if (channel == nullptr) return error("webrtcbin could not create the data channel");
        GObjectPtr<GstWebRTCDataChannel> owned = adopt(channel);
        signals_->counters->requested.fetch_add(1, std::memory_order_relaxed);
        return std::shared_ptr<DataChannel>(signals_->wrap(owned.get()));
    }

    Result<std::shared_ptr<LocalTrack>> add_track(TrackInit init) override {
        if (is_closed()) return error(kClosed);
        return sent_.add_track(std::move(init));
    }

    Status send_picture_loss(std::uint32_t media_ssrc) override {
        if (is_closed()) return error(kClosed);
        return received_.send_picture_loss(media_ssrc);
    }

    Json stats() const override {
        auto reply = const_cast<GstPeerConnection*>(this)->await(
            [&](GstPromise* p) { g_signal_emit_by_name(webrtc_.get(), "get-stats", nullptr, p); });
        return stats_json(reply ? reply->get() : nullptr, figures());
    }

    void close() override {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            // A command waiting on webrtcbin is answered "connection closed" instead of waiting
            // on a thread that is about to stop.
            for (GstPromise* p : pending_)
                gst_promise_interrupt(p);
        }
        if (signals_->watch) signals_->watch->stop();
        stop_sctp_input(webrtc_.get());
        say_farewell(webrtc_.get());
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
        sent_.close();
        received_.close();
    }

private:
    bool is_closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Emits an action signal that answers through a promise and waits for the answer. The
    // reply's error becomes the result's text; a close ends the wait.
    template <class Emit> Result<StructurePtr> await(Emit emit) {
        PromisePtr promise(gst_promise_new());
        {
            std::lock_guard lock(mutex_);
            if (closed_) return error(kClosed);
            pending_.insert(promise.get());
        }
        emit(promise.get());
        const GstPromiseResult result = gst_promise_wait(promise.get());
        {
            std::lock_guard lock(mutex_);
            pending_.erase(promise.get());
        }
        if (result != GST_PROMISE_RESULT_REPLIED) return error(kClosed);
        const GstStructure* reply = gst_promise_get_reply(promise.get());
        if (reply == nullptr) return StructurePtr();
        if (gst_structure_has_field(reply, "error")) {
            GError* raw = nullptr;
            gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
            ErrorPtr e(raw);
            return error(e ? e->message : "webrtcbin failed");
        }
        return StructurePtr(gst_structure_copy(reply));
    }

    static std::optional<SessionDescription> description_field(const GstStructure* reply,
                                                               const char* name) {
        if (reply == nullptr) return std::nullopt;
        GstWebRTCSessionDescription* raw = nullptr;
        gst_structure_get(reply, name, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
        return to_description(DescriptionPtr(raw));
    }

    std::optional<SessionDescription> description_property(const char* name) const {
        GstWebRTCSessionDescription* raw = nullptr;
        g_object_get(webrtc_.get(), name, &raw, nullptr);
        return to_description(DescriptionPtr(raw));
    }

    // The answer of the last completed negotiation, and whether the peer made it; none before
    // the first. webrtcbin keeps that negotiation's offer and answer as its current descriptions.
    struct Answer {
        std::string sdp;
        bool remote;
    };
    std::optional<Answer> current_answer() const {
        for (const bool remote : {false, true}) {
            auto d = description_property(remote ? "current-remote-description"
                                                 : "current-local-description");
            if (d && d->type == SdpType::answer) return Answer{std::move(d->sdp), remote};
        }
        return std::nullopt;
    }

    void resend_candidates() {
        std::vector<std::string> candidates;
        {
            std::lock_guard lock(signals_->mutex);
            candidates = signals_->candidates;
        }
        const auto& on_candidate = signals_->observer.on_candidate;
        if (!on_candidate) return;
        for (const std::string& c : candidates)
            on_candidate(c);
        on_candidate(std::nullopt);
    }

    BridgeFigures figures() const {
        BridgeFigures f;
        const auto& c = *signals_->counters;
        f.channels_opened = c.opened.load(std::memory_order_relaxed);
        f.channels_closed = c.closed.load(std::memory_order_relaxed);
        f.channels_requested = c.requested.load(std::memory_order_relaxed);
        f.channels_accepted = c.accepted.load(std::memory_order_relaxed);
        std::vector<std::pair<std::shared_ptr<GstDataChannel>, std::uint64_t>> live;
        {
            std::lock_guard lock(signals_->mutex);
            for (const auto& [w, number] : signals_->channels)
                if (auto ch = w.lock()) live.emplace_back(std::move(ch), number);
        }
        for (const auto& [channel, number] : live)
            f.channels.push_back(channel->figures("data-channel_" + std::to_string(number)));
        f.transport = transport_records(webrtc_.get(), relays());
        for (const SentTrackId& t : sent_.track_ids())
            f.kinds.emplace_back(t.ssrc, kind_text(t.kind));
        if (const auto remote = remote_description()) {
            for (const auto& [ssrc, kind] : ssrc_kinds(remote->sdp))
                f.kinds.emplace_back(ssrc, kind_text(kind));
            f.remote_sdp = remote->sdp;
        }
        return f;
    }

    void apply_policy(const IceConfiguration& config) {
        g_object_set(webrtc_.get(), "ice-transport-policy",
                     config.relay_only ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY
                                       : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
                     nullptr);
    }

    // webrtcbin takes one STUN server. Its TURN servers can only be added to, so the bridge keeps
    // the relay set itself and puts it on libnice's stream before each gathering can start.
    void apply_servers(const IceConfiguration& config) {
        const auto stun = [&]() -> std::optional<IceUrl> {
            for (const IceServer& server : config.servers)
                for (const std::string& text : server.urls)
                    if (auto url = parse_ice_url(text); url && !url->turn && !url->secure)
                        return *url;
            return std::nullopt;
        }();
        if (stun) {
            const std::string host = stun->ipv6 ? "[" + stun->host + "]" : stun->host;
            const std::string uri = "stun://" + host + ":" + std::to_string(stun->port);
            g_object_set(webrtc_.get(), "stun-server", uri.c_str(), nullptr);
        }
        std::vector<Relay> relays = relays_of(config);
        {
            std::lock_guard lock(relays_mutex_);
            relays_ = relays;
        }
        apply_relays(webrtc_.get(), relays);
    }

    std::vector<Relay> relays() const {
        std::lock_guard lock(relays_mutex_);
        return relays_;
    }

    GObjectPtr<GstElement> pipeline_;
    GObjectPtr<GstElement> webrtc_;
    std::shared_ptr<Signals> signals_ = std::make_shared<Signals>();
    GstSentTracks sent_;
    GstReceivedTracks received_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::set<GstPromise*> pending_;
    std::optional<std::string> last_offer_;
    std::optional<std::string> last_answer_;
    // The last offer made restarts ICE when it is applied.
    bool restart_offer_ = false;
    // The next local answer follows a restart that the peer started.
    bool resend_after_answer_ = false;
    mutable std::mutex relays_mutex_;
    std::vector<Relay> relays_;
};

} // namespace

bool init_gstreamer(std::string& error_text) {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        GError* raw = nullptr;
        if (!gst_init_check(nullptr, nullptr, &raw)) {
            ErrorPtr e(raw);
            failure = e ? e->message : "GStreamer could not start";
        }
    });
    error_text = failure;
    return failure.empty();
}

namespace {

// A connection on the webrtcbin that `start` gives, once the ICE servers are known to be usable:
// a refused configuration takes no webrtcbin.
template <typename Start>
Result<std::shared_ptr<PeerConnection>> connection_on(const IceConfiguration& config,
                                                      PeerObserver observer, Start&& start) {
    if (auto s = check_ice_servers(config.servers); !s) return fail(s);
    Result<StartedWebrtcbin> started = start();
    if (!started) return fail(started);
    auto peer = std::make_shared<GstPeerConnection>(std::move(*started));
    peer->start(config, std::move(observer));
    return std::shared_ptr<PeerConnection>(std::move(peer));
}

} // namespace

Result<std::shared_ptr<PeerConnection>> make_peer_connection(const IceConfiguration& config,
                                                             PeerObserver observer) {
    return connection_on(config, std::move(observer), start_webrtcbin);
}

PeerFactory peer_factory() {
    // Two spares: both ends of a call made in one process, or two connections that a page
    // opens together, each find one.
    auto stock = std::make_shared<WebrtcbinStock>(2);
    PeerFactory factory;
    factory.make = [stock](const IceConfiguration& config, PeerObserver observer) {
        return connection_on(config, std::move(observer), [&] { return stock->take(); });
    };
    factory.prepare = [stock] { stock->fill(); };
    return factory;
}

} // namespace vexil::rtc::gst
