#include "rtc/gst_sent_tracks.hpp"

#include "base/boundary.hpp"
#include "base/random.hpp"
#include "rtc/gst_ptr.hpp"
#include "rtc/media.hpp"
#include "rtc/rtcp_feedback.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/webrtc/webrtc.h>
#include <mutex>
#include <unordered_map>

namespace vexil::rtc::gst {

// Each sent track's SSRC and what to call when its sender is asked for a keyframe.
struct KeyframeWatches {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::function<void()>> calls;
};

namespace {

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

GstWebRTCRTPTransceiverDirection gst_direction(Direction d) {
    switch (d) {
    case Direction::sendonly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
    case Direction::recvonly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
    case Direction::inactive: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    default: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    }
}

std::uint32_t random_ssrc() {
    std::uint32_t ssrc = 0;
    while (ssrc == 0)
        random_bytes(&ssrc, sizeof ssrc);
    return ssrc;
}

class GstLocalTrack final : public LocalTrack {
public:
    GstLocalTrack(GObjectPtr<GstElement> source, GObjectPtr<GstPad> pad,
                  GObjectPtr<GObject> transceiver, std::uint32_t clock)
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
    GObjectPtr<GstElement> source_;
    GObjectPtr<GstPad> pad_; // webrtcbin's sink pad
    GObjectPtr<GObject> transceiver_;
    const std::uint32_t clock_;
    std::mutex mutex_;
    guint64 ticks_ = 0;
};

// Every compound packet that asks a local sender for a keyframe gives that sender one call.
void on_receiving_rtcp_cb(GObject*, GstBuffer* buffer, gpointer data) {
    at_boundary("rtc on_receiving_rtcp_cb", [&] {
        auto& w = state_of<KeyframeWatches>(data);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        const auto targets = keyframe_requests(std::span<const std::uint8_t>(map.data, map.size));
        gst_buffer_unmap(buffer, &map);
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(w.mutex);
            for (std::uint32_t ssrc : targets)
                if (auto it = w.calls.find(ssrc); it != w.calls.end()) calls.push_back(it->second);
        }
        for (const auto& call : calls)
            call();
    });
}

// rtpbin makes its sessions as negotiation needs them; each one's received RTCP is watched.
void on_rtpbin_element_sent_cb(GstBin*, GstElement* element, gpointer data) {
    at_boundary("rtc on_rtpbin_element_sent_cb", [&] {
        if (!made_by(element, "rtpsession")) return;
        GObject* raw = nullptr;
        g_object_get(element, "internal-session", &raw, nullptr);
        GObjectPtr<GObject> session = adopt(raw);
        if (!session) return;
        connect_owned(session.get(), "on-receiving-rtcp", on_receiving_rtcp_cb,
                      *static_cast<std::shared_ptr<KeyframeWatches>*>(data));
    });
}

} // namespace

GstSentTracks::GstSentTracks(GstElement* webrtc)
    : webrtc_(webrtc), watches_(std::make_shared<KeyframeWatches>()) {
    GObjectPtr<GstElement> rtpbin = adopt(gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin"));
    if (rtpbin) connect_owned(rtpbin.get(), "element-added", on_rtpbin_element_sent_cb, watches_);
}

GstSentTracks::~GstSentTracks() {
    close();
}

Result<std::shared_ptr<LocalTrack>> GstSentTracks::add_track(TrackInit init) {
    const bool video = init.kind == MediaKind::video;
    GstElement* pipeline = GST_ELEMENT(GST_OBJECT_PARENT(webrtc_));
    CapsPtr rtp_caps(gst_caps_from_string(video ? kVp8Caps : kOpusCaps));
    CapsPtr sample_caps(gst_caps_from_string(
        video ? "video/x-vp8"
              : "audio/x-opus,channel-mapping-family=(int)0,channels=(int)2,rate=(int)48000"));
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* payloader = gst_element_factory_make(video ? "rtpvp8pay" : "rtpopuspay", nullptr);
    if (source == nullptr || payloader == nullptr) {
        discard_unadded(source);
        discard_unadded(payloader);
        return error("the GStreamer RTP payloaders are not installed");
    }
    g_object_set(source, "caps", sample_caps.get(), "format", GST_FORMAT_TIME, "is-live", TRUE,
                 "do-timestamp", FALSE, "block", FALSE, "max-bytes", kQueuedBytes, "max-buffers",
                 guint64(0), "max-time", guint64(0), nullptr);
    gst_app_src_set_leaky_type(GST_APP_SRC(source), GST_APP_LEAKY_TYPE_DOWNSTREAM);
    const std::uint32_t ssrc = random_ssrc();
    g_object_set(payloader, "pt", video ? 96u : 111u, "ssrc", guint(ssrc), "mtu", 1200u, nullptr);
    if (video) g_object_set(payloader, "picture-id-mode", kPictureId15Bit, nullptr);
    // The SSRC is in the track's codec preferences, so that every offer and answer names it
    // (a=ssrc), also one made before the payloader's caps have reached webrtcbin: a receiving
    // webrtcbin that cannot tell a bundled stream's section by its SSRC takes the first section
    // for it.
    gst_caps_set_simple(rtp_caps.get(), "ssrc", G_TYPE_UINT, guint(ssrc), nullptr);

    GstPadTemplate* templ =
        gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc_), "sink_%u");
    GObjectPtr<GstPad> pad =
        adopt(gst_element_request_pad(webrtc_, templ, nullptr, rtp_caps.get()));
    if (!pad) {
        discard_unadded(source);
        discard_unadded(payloader);
        return error("webrtcbin could not add the transceiver");
    }
    GObject* raw_transceiver = nullptr;
    g_object_get(pad.get(), "transceiver", &raw_transceiver, nullptr);
    GObjectPtr<GObject> transceiver = adopt(raw_transceiver);
    g_object_set(transceiver.get(), "direction", gst_direction(init.direction), "codec-preferences",
                 rtp_caps.get(), nullptr);
    g_object_set(pad.get(), "msid", init.stream_id.c_str(), nullptr);
    {
        std::lock_guard lock(watches_->mutex);
        watches_->calls[ssrc] = std::move(init.on_keyframe_request);
    }
    {
        std::lock_guard lock(ids_mutex_);
        ids_.push_back({ssrc, init.track_id, init.kind});
    }
    gst_bin_add_many(GST_BIN(pipeline), source, payloader, nullptr);
    GObjectPtr<GstPad> pay_src = adopt(gst_element_get_static_pad(payloader, "src"));
    if (!gst_element_link(source, payloader) ||
        gst_pad_link(pay_src.get(), pad.get()) != GST_PAD_LINK_OK)
        return error("webrtcbin could not link the track");
    gst_element_sync_state_with_parent(payloader);
    gst_element_sync_state_with_parent(source);
    return std::shared_ptr<LocalTrack>(std::make_shared<GstLocalTrack>(
        retain(source), std::move(pad), std::move(transceiver), video ? kVideoClock : kAudioClock));
}

std::vector<SentTrackId> GstSentTracks::track_ids() const {
    std::lock_guard lock(ids_mutex_);
    return ids_;
}

void GstSentTracks::close() {
    // What is taken out is released after the lock.
    std::unordered_map<std::uint32_t, std::function<void()>> calls;
    std::lock_guard lock(watches_->mutex);
    calls.swap(watches_->calls);
}

} // namespace vexil::rtc::gst
