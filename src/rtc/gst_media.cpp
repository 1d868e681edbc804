#include "rtc/gst_media.hpp"

#include "base/random.hpp"
#include "rtc/gst_ptr.hpp"
#include "rtc/media.hpp"
#include "rtc/rtcp_feedback.hpp"

#include <atomic>
#include <deque>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/webrtc/webrtc.h>
#include <mutex>
#include <unordered_map>

namespace vexil::rtc::gst {

namespace {

struct CapsUnref {
    void operator()(GstCaps* c) const { gst_caps_unref(c); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

// The two codecs of every connection, as webrtcbin writes them into its media sections.
const char kVp8Caps[] =
    "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,"
    "rtcp-fb-nack=(boolean)true,rtcp-fb-nack-pli=(boolean)true,"
    "rtcp-fb-ccm-fir=(boolean)true";
const char kOpusCaps[] =
    "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
    "encoding-params=(string)2,minptime=(string)10,useinbandfec=(string)1";
constexpr std::uint32_t kVideoClock = 90000;
constexpr std::uint32_t kAudioClock = 48000;
// rtpvp8pay's picture-id-mode value for 15-bit picture ids.
constexpr gint kPictureId15Bit = 2;
// What one local track may hold before webrtcbin takes it (its pads wait for negotiation and
// the network may stall): the oldest samples go first beyond this.
constexpr guint64 kQueuedBytes = 8 * 1024 * 1024;
// Packets of a remote track held before its reader starts, and of a track nobody reads: the
// oldest go first beyond this.
constexpr std::size_t kHeldPackets = 512;

GstWebRTCRTPTransceiverDirection gst_direction(Direction d) {
    switch (d) {
    case Direction::sendonly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
    case Direction::recvonly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
    case Direction::inactive: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    default: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    }
}

// Adds an element made here to the bin, returning it unowned (the bin owns it), or null.
GstElement* add_element(GstElement* bin, const char* factory) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (e != nullptr) gst_bin_add(GST_BIN(bin), e);
    return e;
}

std::uint32_t random_ssrc() {
    std::uint32_t ssrc = 0;
    while (ssrc == 0)
        random_bytes(&ssrc, sizeof ssrc);
    return ssrc;
}

class GstLocalTrack final : public LocalTrack {
public:
    GstLocalTrack(ObjectPtr<GstElement> source, ObjectPtr<GstPad> pad,
                  ObjectPtr<GObject> transceiver, std::uint32_t clock)
        : source_(std::move(source)), pad_(std::move(pad)), transceiver_(std::move(transceiver)),
          clock_(clock) {}

    Status write_sample(std::span<const std::uint8_t> sample, std::uint32_t duration_us) override {
        // Nothing to packetise; the timestamp still moves on.
        const bool empty = sample.empty();
        // Until a negotiation has bound the track to a sender, webrtcbin blocks its pad and
        // would hold every sample: they are dropped here instead. Its current direction reads
        // sendrecv before any negotiation, so only the unblocked pad tells.
        GstWebRTCRTPTransceiverDirection current = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
        g_object_get(transceiver_.get(), "current-direction", &current, nullptr);
        const bool sending = current == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV ||
                             current == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
        if (!sending || gst_pad_is_blocked(pad_.get())) return {};
        std::lock_guard lock(mutex_);
        // The payloader reads the RTP time off the running time, rounding down: the smallest
        // time that rounds to the wanted tick count gives exactly that count.
        const GstClockTime pts = (ticks_ * GST_SECOND + clock_ - 1) / clock_;
        ticks_ += rtp_ticks(duration_us, clock_);
        if (empty) return {};
        GstBuffer* buffer = gst_buffer_new_memdup(sample.data(), sample.size());
        GST_BUFFER_PTS(buffer) = pts;
        // appsrc is leaky and never waits: writes are ordered by this lock only.
        const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(source_.get()), buffer);
        if (flow != GST_FLOW_OK)
            return error(std::string("the track could not take the sample: ") +
                         gst_flow_get_name(flow));
        return {};
    }

private:
    ObjectPtr<GstElement> source_;
    ObjectPtr<GstPad> pad_; // webrtcbin's sink pad
    ObjectPtr<GObject> transceiver_;
    const std::uint32_t clock_;
    std::mutex mutex_;
    guint64 ticks_ = 0;
};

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
    guarded([&] {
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

} // namespace

// What the signal closures of webrtcbin and its RTP session share with the connection.
struct MediaSignals {
    std::function<void(std::shared_ptr<RemoteTrack>)> on_track;
    std::mutex mutex;
    // The bundle's RTP session element once rtpbin has made it; released by close.
    ObjectPtr<GstElement> session;
    // Each local sender's SSRC and what to call when it is asked for a keyframe.
    std::unordered_map<std::uint32_t, std::function<void()>> keyframe_watches;
    // The packets of each remote SSRC, from its first one on.
    std::unordered_map<std::uint32_t, std::shared_ptr<RtpTap>> taps;
};

namespace {

// Every compound packet that asks a local sender for a keyframe gives that sender one call.
void on_receiving_rtcp_cb(GObject*, GstBuffer* buffer, gpointer data) {
    guarded([&] {
        auto& s = state_of<MediaSignals>(data);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        const auto targets = keyframe_requests(std::span<const std::uint8_t>(map.data, map.size));
        gst_buffer_unmap(buffer, &map);
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(s.mutex);
            for (std::uint32_t ssrc : targets)
                if (auto it = s.keyframe_watches.find(ssrc); it != s.keyframe_watches.end())
                    calls.push_back(it->second);
        }
        for (const auto& call : calls)
            call();
    });
}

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
void on_rtpbin_element_cb(GstBin*, GstElement* element, gpointer data) {
    guarded([&] {
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory == nullptr || std::string_view(GST_OBJECT_NAME(factory)) != "rtpsession")
            return;
        GObject* raw = nullptr;
        g_object_get(element, "internal-session", &raw, nullptr);
        ObjectPtr<GObject> session = adopt(raw);
        if (!session) return;
        auto holder = *static_cast<std::shared_ptr<MediaSignals>*>(data);
        connect_owned(session.get(), "on-receiving-rtcp", on_receiving_rtcp_cb, holder);
        std::lock_guard lock(holder->mutex);
        if (!holder->session) holder->session = retain(element);
    });
}

// Sends the packets of an SSRC to a track's feed, those held since its first one included.
void attach_ssrc(MediaSignals& s, std::uint32_t ssrc, std::shared_ptr<TrackFeed> feed) {
    std::shared_ptr<RtpTap> tap;
    {
        std::lock_guard lock(s.mutex);
        if (auto it = s.taps.find(ssrc); it != s.taps.end()) tap = it->second;
    }
    if (tap) tap->attach(std::move(feed));
}

// What the caps watch of one of webrtcbin's source pads knows.
struct PadWatch {
    std::weak_ptr<MediaSignals> signals;
    std::shared_ptr<TrackFeed> feed;
    std::uint32_t ssrc; // the SSRC whose packets the feed gets; the streaming thread's only
};

GstPadProbeReturn on_caps_probe_cb(GstPad*, GstPadProbeInfo* info, gpointer data) {
    guarded([&] {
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
    guarded([&] {
        auto& s = state_of<MediaSignals>(data);
        g_object_set(jitterbuffer, "latency", 0u, nullptr);
        auto tap = std::make_shared<RtpTap>();
        {
            std::lock_guard lock(s.mutex);
            s.taps[ssrc] = tap;
        }
        ObjectPtr<GstPad> pad = adopt(gst_element_get_static_pad(jitterbuffer, "sink"));
        if (!pad) return;
        gst_pad_add_probe(
            pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            on_rtp_probe_cb, new std::shared_ptr<RtpTap>(tap),
            [](gpointer p) { delete static_cast<std::shared_ptr<RtpTap>*>(p); });
    });
}

// A remote stream as webrtcbin announces it: its packets are read through its tap, and what the
// jitter buffer passes on ends in a fakesink, so that the pad never reports an unlinked stream
// to the transport.
void on_pad_added_cb(GstElement* webrtc, GstPad* pad, gpointer data) {
    guarded([&] {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        auto& s = state_of<MediaSignals>(data);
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
        ObjectPtr<GObject> transceiver = adopt(raw_transceiver);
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
        ObjectPtr<GstPad> sink_pad = adopt(gst_element_get_static_pad(sink, "sink"));
        if (gst_pad_link(pad, sink_pad.get()) != GST_PAD_LINK_OK) return;
        auto feed = std::make_shared<TrackFeed>();
        attach_ssrc(s, ssrc, feed);
        // A new SSRC for the same track turns this pad to another stream of rtpbin's: its caps
        // name the new SSRC, whose packets go to the same reader from then on.
        auto watch = std::make_shared<PadWatch>(
            PadWatch{*static_cast<std::shared_ptr<MediaSignals>*>(data), feed, ssrc});
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_caps_probe_cb,
                          new std::shared_ptr<PadWatch>(std::move(watch)),
                          [](gpointer p) { delete static_cast<std::shared_ptr<PadWatch>*>(p); });
        if (s.on_track)
            s.on_track(std::make_shared<GstRemoteTrack>(std::move(mid), kind, mime, ssrc,
                                                        std::move(feed)));
    });
}

} // namespace

GstMedia::GstMedia(GstElement* webrtc)
    : webrtc_(webrtc), signals_(std::make_shared<MediaSignals>()) {}

GstMedia::~GstMedia() {
    close();
}

void GstMedia::start(std::function<void(std::shared_ptr<RemoteTrack>)> on_track) {
    signals_->on_track = std::move(on_track);
    connect_owned(webrtc_, "pad-added", on_pad_added_cb, signals_);
    ObjectPtr<GstElement> rtpbin = adopt(gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin"));
    if (!rtpbin) return;
    connect_owned(rtpbin.get(), "element-added", on_rtpbin_element_cb, signals_);
    connect_owned(rtpbin.get(), "new-jitterbuffer", on_new_jitterbuffer_cb, signals_);
}

Result<std::shared_ptr<LocalTrack>> GstMedia::add_track(TrackInit init) {
    const bool video = init.kind == MediaKind::video;
    GstElement* pipeline = GST_ELEMENT(GST_OBJECT_PARENT(webrtc_));
    CapsPtr rtp_caps(gst_caps_from_string(video ? kVp8Caps : kOpusCaps));
    CapsPtr sample_caps(gst_caps_from_string(
        video ? "video/x-vp8"
              : "audio/x-opus,channel-mapping-family=(int)0,channels=(int)2,rate=(int)48000"));
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* payloader = gst_element_factory_make(video ? "rtpvp8pay" : "rtpopuspay", nullptr);
    if (source == nullptr || payloader == nullptr) {
        if (source) gst_object_unref(gst_object_ref_sink(source));
        if (payloader) gst_object_unref(gst_object_ref_sink(payloader));
        return error("the GStreamer RTP payloaders are not installed");
    }
    g_object_set(source, "caps", sample_caps.get(), "format", GST_FORMAT_TIME, "is-live", TRUE,
                 "do-timestamp", FALSE, "block", FALSE, "max-bytes", kQueuedBytes, "max-buffers",
                 guint64(0), "max-time", guint64(0), nullptr);
    gst_app_src_set_leaky_type(GST_APP_SRC(source), GST_APP_LEAKY_TYPE_DOWNSTREAM);
    const std::uint32_t ssrc = random_ssrc();
    g_object_set(payloader, "pt", video ? 96u : 111u, "ssrc", guint(ssrc), "mtu", 1200u, nullptr);
    if (video) g_object_set(payloader, "picture-id-mode", kPictureId15Bit, nullptr);
    // The SSRC is in the track's codec preferences, so that every offer names it (a=ssrc), also
    // one made before the payloader's caps have reached webrtcbin: a receiving webrtcbin that
    // cannot tell a bundled stream's section by its SSRC takes the first section for it.
    gst_caps_set_simple(rtp_caps.get(), "ssrc", G_TYPE_UINT, guint(ssrc), nullptr);

    GstPadTemplate* templ =
        gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc_), "sink_%u");
    ObjectPtr<GstPad> pad = adopt(gst_element_request_pad(webrtc_, templ, nullptr, rtp_caps.get()));
    if (!pad) {
        gst_object_unref(gst_object_ref_sink(source));
        gst_object_unref(gst_object_ref_sink(payloader));
        return error("webrtcbin could not add the transceiver");
    }
    GObject* raw_transceiver = nullptr;
    g_object_get(pad.get(), "transceiver", &raw_transceiver, nullptr);
    ObjectPtr<GObject> transceiver = adopt(raw_transceiver);
    g_object_set(transceiver.get(), "direction", gst_direction(init.direction), "codec-preferences",
                 rtp_caps.get(), nullptr);
    g_object_set(pad.get(), "msid", init.stream_id.c_str(), nullptr);
    {
        std::lock_guard lock(signals_->mutex);
        signals_->keyframe_watches[ssrc] = std::move(init.on_keyframe_request);
    }
    gst_bin_add_many(GST_BIN(pipeline), source, payloader, nullptr);
    ObjectPtr<GstPad> pay_src = adopt(gst_element_get_static_pad(payloader, "src"));
    if (!gst_element_link(source, payloader) ||
        gst_pad_link(pay_src.get(), pad.get()) != GST_PAD_LINK_OK)
        return error("webrtcbin could not link the track");
    gst_element_sync_state_with_parent(payloader);
    gst_element_sync_state_with_parent(source);
    return std::shared_ptr<LocalTrack>(std::make_shared<GstLocalTrack>(
        retain(source), std::move(pad), std::move(transceiver), video ? kVideoClock : kAudioClock));
}

Status GstMedia::send_picture_loss(std::uint32_t media_ssrc) {
    ObjectPtr<GstElement> session;
    {
        std::lock_guard lock(signals_->mutex);
        session = retain(signals_->session.get());
    }
    ObjectPtr<GstPad> pad;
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

void GstMedia::close() {
    // What is taken out is released after the lock, by the declaration order.
    ObjectPtr<GstElement> session;
    std::unordered_map<std::uint32_t, std::shared_ptr<RtpTap>> taps;
    std::lock_guard lock(signals_->mutex);
    session = std::move(signals_->session);
    taps = std::move(signals_->taps);
    signals_->keyframe_watches.clear();
}

} // namespace vexil::rtc::gst
