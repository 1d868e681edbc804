#include "rtc/gst_received_tracks.hpp"

#include "base/boundary.hpp"
#include "rtc/gst_ptr.hpp"
#include "rtc/sdp_edit.hpp"

#include <atomic>
#include <deque>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/webrtc/webrtc.h>
#include <mutex>
#include <unordered_map>

namespace vexil::rtc::gst {

namespace {

// Packets of a remote track held before its reader starts, and of a track nobody reads: the
// oldest go first beyond this.
constexpr std::size_t kHeldPackets = 512;

// Adds an element made here to the bin, returning it unowned (the bin owns it), or null.
GstElement* add_element(GstElement* bin, const char* factory) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (e != nullptr) gst_bin_add(GST_BIN(bin), e);
    return e;
}

} // namespace

// The RTP packets of one announced remote track, on their way to its reader.
struct TrackFeed {
    // Held while packets are handed on, so that the packets held before the reading started
    // and those arriving meanwhile keep their order.
    std::mutex mutex;
    RtpSink sink; // none until the reading starts
    std::deque<Bytes> held;
    bool stopped = false;

    void take(std::span<const std::uint8_t> packet) {
        std::lock_guard lock(mutex);
        if (stopped) return;
        if (sink) {
            stopped = !sink(packet);
            return;
        }
        held.emplace_back(packet.begin(), packet.end());
        if (held.size() > kHeldPackets) held.pop_front();
    }

    void read(RtpSink s) {
        std::lock_guard lock(mutex);
        sink = std::move(s);
        for (; !held.empty() && !stopped; held.pop_front())
            stopped = !sink(held.front());
        held.clear();
    }
};

// The RTP packets of one remote SSRC, taken as they reach its jitter buffer: the bridge puts
// them in order itself, with a lateness limit of its own, so the jitter buffer's output only
// tells which track the SSRC belongs to (webrtcbin announces a new track, or turns an announced
// one to the new SSRC), and once it has, the jitter buffer gets nothing more.
struct RtpTap {
    std::atomic<bool> attached = false;
    std::mutex mutex;                // taken before the feed's
    std::shared_ptr<TrackFeed> feed; // none until the SSRC's track is known
    std::deque<Bytes> held;

    void take(std::span<const std::uint8_t> packet) {
        std::lock_guard lock(mutex);
        if (feed) {
            feed->take(packet);
            return;
        }
        held.emplace_back(packet.begin(), packet.end());
        if (held.size() > kHeldPackets) held.pop_front();
    }

    void attach(std::shared_ptr<TrackFeed> f) {
        std::lock_guard lock(mutex);
        feed = std::move(f);
        for (const Bytes& packet : held)
            feed->take(packet);
        held.clear();
        attached = true;
    }
};

// What the signal closures of webrtcbin and its rtpbin share with the connection.
struct ReceivedSignals {
    std::function<void(std::shared_ptr<RemoteTrack>)> on_track;
    std::mutex mutex;
    // The bundle's RTP session element once rtpbin has made it; released by close.
    GObjectPtr<GstElement> session;
    // The packets of each remote SSRC, from its first one on.
    std::unordered_map<std::uint32_t, std::shared_ptr<RtpTap>> taps;
    // For each section of the remote offer being answered: the kind of the bridge's codec that
    // it offers, or unspecified.
    std::vector<MediaKind> offered;
};

namespace {

gboolean take_list_item_cb(GstBuffer** buffer, guint, gpointer data) {
    GstMapInfo map;
    if (gst_buffer_map(*buffer, &map, GST_MAP_READ)) {
        static_cast<RtpTap*>(data)->take(std::span<const std::uint8_t>(map.data, map.size));
        gst_buffer_unmap(*buffer, &map);
    }
    return TRUE;
}

// Copies every packet that reaches the jitter buffer to the tap, and lets it go on only until
// the SSRC's track is known.
GstPadProbeReturn on_rtp_probe_cb(GstPad*, GstPadProbeInfo* info, gpointer data) {
    RtpTap* tap = &state_of<RtpTap>(data);
    at_boundary("rtc on_rtp_probe_cb", [&] {
        if (GstBuffer* buffer = gst_pad_probe_info_get_buffer(info)) {
            take_list_item_cb(&buffer, 0, tap);
        } else if (GstBufferList* list = gst_pad_probe_info_get_buffer_list(info)) {
            gst_buffer_list_foreach(list, take_list_item_cb, tap);
        }
    });
    return tap->attached ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

class GstRemoteTrack final : public RemoteTrack {
public:
    GstRemoteTrack(std::optional<std::string> mid, MediaKind kind, std::string mime,
                   std::uint32_t ssrc, std::shared_ptr<TrackFeed> feed)
        : mid_(std::move(mid)), kind_(kind), mime_(std::move(mime)), ssrc_(ssrc),
          feed_(std::move(feed)) {}

    std::optional<std::string> mid() const override { return mid_; }
    MediaKind kind() const override { return kind_; }
    std::string mime_type() const override { return mime_; }
    std::uint32_t ssrc() const override { return ssrc_; }

    void read(RtpSink sink) override { feed_->read(std::move(sink)); }

private:
    std::optional<std::string> mid_;
    MediaKind kind_;
    std::string mime_;
    std::uint32_t ssrc_;
    std::shared_ptr<TrackFeed> feed_;
};

// One picture loss indication as a packet of its own (RFC 5506 reduced size): the session's own
// reports would hold it until the next one may go and merge it with those made meanwhile.
GstBuffer* picture_loss_packet(std::uint32_t media_ssrc) {
    GstBuffer* buffer = gst_rtcp_buffer_new(64);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
    GstRTCPPacket packet;
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet);
    gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_PLI);
    gst_rtcp_packet_fb_set_sender_ssrc(&packet, 0);
    gst_rtcp_packet_fb_set_media_ssrc(&packet, media_ssrc);
    gst_rtcp_buffer_unmap(&rtcp);
    return buffer;
}

// rtpbin makes its sessions as negotiation needs them; the bundle has one.
void on_rtpbin_element_received_cb(GstBin*, GstElement* element, gpointer data) {
    at_boundary("rtc on_rtpbin_element_received_cb", [&] {
        if (!made_by(element, "rtpsession")) return;
        auto& s = state_of<ReceivedSignals>(data);
        std::lock_guard lock(s.mutex);
        if (!s.session) s.session = retain(element);
    });
}

// Sends the packets of an SSRC to a track's feed, those held since its first one included.
void attach_ssrc(ReceivedSignals& s, std::uint32_t ssrc, std::shared_ptr<TrackFeed> feed) {
    std::shared_ptr<RtpTap> tap;
    {
        std::lock_guard lock(s.mutex);
        if (auto it = s.taps.find(ssrc); it != s.taps.end()) tap = it->second;
    }
    if (tap) tap->attach(std::move(feed));
}

// What the caps watch of one of webrtcbin's source pads knows.
struct PadWatch {
    std::weak_ptr<ReceivedSignals> signals;
    std::shared_ptr<TrackFeed> feed;
    std::uint32_t ssrc; // the SSRC whose packets the feed gets; the streaming thread's only
};

GstPadProbeReturn on_caps_probe_cb(GstPad*, GstPadProbeInfo* info, gpointer data) {
    at_boundary("rtc on_caps_probe_cb", [&] {
        GstEvent* event = gst_pad_probe_info_get_event(info);
        if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return;
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        guint ssrc = 0;
        if (caps == nullptr || gst_caps_is_empty(caps) ||
            !gst_structure_get_uint(gst_caps_get_structure(caps, 0), "ssrc", &ssrc))
            return;
        auto& watch = state_of<PadWatch>(data);
        if (ssrc == watch.ssrc) return;
        watch.ssrc = ssrc;
        if (auto signals = watch.signals.lock()) attach_ssrc(*signals, ssrc, watch.feed);
    });
    return GST_PAD_PROBE_OK;
}

// rtpbin makes a jitter buffer for each remote SSRC as its first packet arrives: the tap copies
// the packets before they are held there. The jitter buffer itself lets every packet through at
// once, so that the stream is announced without waiting.
void on_new_jitterbuffer_cb(GstElement*, GstElement* jitterbuffer, guint, guint ssrc,
                            gpointer data) {
    at_boundary("rtc on_new_jitterbuffer_cb", [&] {
        auto& s = state_of<ReceivedSignals>(data);
        g_object_set(jitterbuffer, "latency", 0u, nullptr);
        auto tap = std::make_shared<RtpTap>();
        {
            std::lock_guard lock(s.mutex);
            s.taps[ssrc] = tap;
        }
        GObjectPtr<GstPad> pad = adopt(gst_element_get_static_pad(jitterbuffer, "sink"));
        if (!pad) return;
        gst_pad_add_probe(
            pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            on_rtp_probe_cb, CallbackData<std::shared_ptr<RtpTap>>::make(tap),
            &CallbackData<std::shared_ptr<RtpTap>>::free);
    });
}

// A remote stream as webrtcbin announces it: its packets are read through its tap, and what the
// jitter buffer passes on ends in a fakesink, so that the pad never reports an unlinked stream
// to the transport.
void on_pad_added_cb(GstElement* webrtc, GstPad* pad, gpointer data) {
    at_boundary("rtc on_pad_added_cb", [&] {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        auto& s = state_of<ReceivedSignals>(data);
        GstElement* pipeline = GST_ELEMENT(GST_OBJECT_PARENT(webrtc));
        CapsPtr caps(gst_pad_get_current_caps(pad));
        if (!caps || pipeline == nullptr) return;
        const GstStructure* st = gst_caps_get_structure(caps.get(), 0);
        const auto text_field = [st](const char* name) {
            const char* value = gst_structure_get_string(st, name);
            return std::string(value != nullptr ? value : "");
        };
        const std::string encoding = text_field("encoding-name");
        const std::string media = text_field("media");
        guint ssrc = 0;
        gst_structure_get_uint(st, "ssrc", &ssrc);
        GObject* raw_transceiver = nullptr;
        g_object_get(pad, "transceiver", &raw_transceiver, nullptr);
        GObjectPtr<GObject> transceiver = adopt(raw_transceiver);
        std::optional<std::string> mid;
        if (transceiver) {
            gchar* text = nullptr;
            g_object_get(transceiver.get(), "mid", &text, nullptr);
            if (text != nullptr) mid = take_text(text);
        }
        const MediaKind kind = media == "audio"   ? MediaKind::audio
                               : media == "video" ? MediaKind::video
                                                  : MediaKind::unspecified;
        const std::string mime = encoding == "VP8"    ? "video/VP8"
                                 : encoding == "OPUS" ? "audio/opus"
                                                      : media + "/" + encoding;
        GstElement* sink = add_element(pipeline, "fakesink");
        if (sink == nullptr) return;
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_element_sync_state_with_parent(sink);
        GObjectPtr<GstPad> sink_pad = adopt(gst_element_get_static_pad(sink, "sink"));
        if (gst_pad_link(pad, sink_pad.get()) != GST_PAD_LINK_OK) return;
        auto feed = std::make_shared<TrackFeed>();
        attach_ssrc(s, ssrc, feed);
        // A new SSRC for the same track turns this pad to another stream of rtpbin's: its caps
        // name the new SSRC, whose packets go to the same reader from then on.
        auto watch = std::make_shared<PadWatch>(
            PadWatch{*static_cast<std::shared_ptr<ReceivedSignals>*>(data), feed, ssrc});
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_caps_probe_cb,
                          CallbackData<std::shared_ptr<PadWatch>>::make(std::move(watch)),
                          &CallbackData<std::shared_ptr<PadWatch>>::free);
        if (s.on_track)
            s.on_track(std::make_shared<GstRemoteTrack>(std::move(mid), kind, mime, ssrc,
                                                        std::move(feed)));
    });
}

// The one codec of each kind that the bridge reads, whatever payload type an offer gives it.
const char kReceivedVp8Caps[] = "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000";
const char kReceivedOpusCaps[] =
    "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000";

// webrtcbin makes a transceiver for each section of a remote offer that no transceiver of
// this side serves, and answers it with the first codec that the transceiver's preferences
// allow: without any, the offer's first, so that an offer listing H264 before VP8 got a section
// the bridge cannot read. Such a transceiver takes the bridge's codec of its kind where its
// section offers it, so the answer chooses that codec wherever the offer lists it. A section
// without it is left as it was: the answer rejects it (webrtcbin's own rejection would copy
// the offer's section, credentials and all, into the answer).
void on_new_transceiver_cb(GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer data) {
    at_boundary("rtc on_new_transceiver_cb", [&] {
        auto& s = state_of<ReceivedSignals>(data);
        GstCaps* preferences = nullptr;
        guint mline = G_MAXUINT;
        g_object_get(transceiver, "codec-preferences", &preferences, "mlineindex", &mline, nullptr);
        if (preferences != nullptr) {
            gst_caps_unref(preferences);
            return;
        }
        MediaKind kind = MediaKind::unspecified;
        {
            std::lock_guard lock(s.mutex);
            if (mline < s.offered.size()) kind = s.offered[mline];
        }
        if (kind == MediaKind::unspecified) return;
        CapsPtr caps(
            gst_caps_from_string(kind == MediaKind::video ? kReceivedVp8Caps : kReceivedOpusCaps));
        g_object_set(transceiver, "codec-preferences", caps.get(), nullptr);
    });
}

} // namespace

GstReceivedTracks::GstReceivedTracks(GstElement* webrtc)
    : webrtc_(webrtc), signals_(std::make_shared<ReceivedSignals>()) {}

GstReceivedTracks::~GstReceivedTracks() {
    close();
}

void GstReceivedTracks::start(std::function<void(std::shared_ptr<RemoteTrack>)> on_track) {
    signals_->on_track = std::move(on_track);
    connect_owned(webrtc_, "pad-added", on_pad_added_cb, signals_);
    connect_owned(webrtc_, "on-new-transceiver", on_new_transceiver_cb, signals_);
    GObjectPtr<GstElement> rtpbin = adopt(gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin"));
    if (!rtpbin) return;
    connect_owned(rtpbin.get(), "element-added", on_rtpbin_element_received_cb, signals_);
    connect_owned(rtpbin.get(), "new-jitterbuffer", on_new_jitterbuffer_cb, signals_);
}

void GstReceivedTracks::answering(const std::string& offer) {
    auto offered = sections_the_bridge_reads(offer);
    std::lock_guard lock(signals_->mutex);
    signals_->offered = std::move(offered);
}

Status GstReceivedTracks::send_picture_loss(std::uint32_t media_ssrc) {
    GObjectPtr<GstElement> session;
    {
        std::lock_guard lock(signals_->mutex);
        session = retain(signals_->session.get());
    }
    GObjectPtr<GstPad> pad;
    if (session) pad = adopt(gst_element_get_static_pad(session.get(), "send_rtcp_src"));
    if (!pad) return error("the RTP session has not started");
    // The packet takes the session's own way out, so it is encrypted and multiplexed as the
    // session's reports are. Before the session's first report the stream on that pad has not
    // begun: it is begun as the session begins it.
    if (CapsPtr current(gst_pad_get_current_caps(pad.get())); !current) {
        CharPtr stream_id(gst_pad_create_stream_id(pad.get(), session.get(), "rtcp"));
        gst_pad_push_event(pad.get(), gst_event_new_stream_start(stream_id.get()));
        CapsPtr caps(gst_caps_new_empty_simple("application/x-rtcp"));
        gst_pad_set_caps(pad.get(), caps.get());
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(pad.get(), gst_event_new_segment(&segment));
    }
    const GstFlowReturn flow = gst_pad_push(pad.get(), picture_loss_packet(media_ssrc));
    if (flow != GST_FLOW_OK)
        return error(std::string("the keyframe request could not be sent: ") +
                     gst_flow_get_name(flow));
    return {};
}

void GstReceivedTracks::close() {
    // What is taken out is released after the lock, by the declaration order.
    GObjectPtr<GstElement> session;
    std::unordered_map<std::uint32_t, std::shared_ptr<RtpTap>> taps;
    std::lock_guard lock(signals_->mutex);
    session = std::move(signals_->session);
    taps = std::move(signals_->taps);
}

} // namespace vexil::rtc::gst
