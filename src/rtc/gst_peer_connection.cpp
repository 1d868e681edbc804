#include "rtc/gst_peer_connection.hpp"

#include <gst/webrtc/webrtc.h>

#include <mutex>
#include <set>

#include "rtc/description.hpp"
#include "rtc/gst_data_channel.hpp"
#include "rtc/gst_ice_agent.hpp"
#include "rtc/gst_link_watch.hpp"
#include "rtc/gst_peer_signals.hpp"
#include "rtc/gst_ptr.hpp"
#include "rtc/gst_received_tracks.hpp"
#include "rtc/gst_sctp_path.hpp"
#include "rtc/gst_sent_tracks.hpp"
#include "rtc/gst_session_description.hpp"
#include "rtc/gst_session_end.hpp"
#include "rtc/gst_stats.hpp"
#include "rtc/gst_transceiver_list.hpp"
#include "rtc/gst_webrtcbin_stock.hpp"
#include "rtc/sdp_edit.hpp"

namespace vexil::rtc::gst {

namespace {

const char kClosed[] = "connection closed";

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
        connect_peer_signals(webrtc_.get(), signals_);
        const std::weak_ptr<PeerSignals> weak = signals_;
        signals_->watch = GstLinkWatch::start(webrtc_.get(), [weak](LinkHealth health) {
            if (auto s = weak.lock()) s->on_health(health);
        });
        // The peer's end of the association closes every channel at once, as in a browser.
        watch_session_end(pipeline_.get(), [weak] {
            if (auto s = weak.lock())
                for (const auto& [channel, number] : s->live_channels())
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
        Result<DescriptionPtr> description = gst_description_of(d);
        if (!description) return fail(description);
        // Gathering starts with the first local description, on the stream that the offer or
        // the remote description made.
        if (!remote) apply_relays(webrtc_.get(), relays());
        const char* signal = remote ? "set-remote-description" : "set-local-description";
        auto reply = await([&](GstPromise* p) {
            g_signal_emit_by_name(webrtc_.get(), signal, description->get(), p);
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
        auto d = description_property(webrtc_.get(), "local-description");
        if (d && enum_property<GstWebRTCICEGatheringState>(webrtc_.get(), "ice-gathering-state") ==
                     GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
            d->sdp = with_end_of_candidates(d->sdp);
        return d;
    }

    std::optional<SessionDescription> remote_description() const override {
        return description_property(webrtc_.get(), "remote-description");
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

    std::vector<TransceiverInfo> transceivers() const override {
        // Before the first local description, the offer made last has placed them.
        auto local = local_description();
        if (!local) {
            std::lock_guard lock(mutex_);
            if (last_offer_) local = SessionDescription{SdpType::offer, *last_offer_};
        }
        return list_transceivers(webrtc_.get(), local, remote_description());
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

    void resend_candidates() {
        const std::vector<std::string> candidates = signals_->candidates_so_far();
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
        for (const auto& [channel, number] : signals_->live_channels())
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
    std::shared_ptr<PeerSignals> signals_ = std::make_shared<PeerSignals>();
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
