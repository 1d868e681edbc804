#include "rtc/gst_sctp_path.hpp"

#include <gst/sctp/sctpreceivemeta.h>
#include <gst/sctp/sctpsendmeta.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "base/boundary.hpp"
#include "rtc/gst_ptr.hpp"

namespace vexil::rtc::gst {

namespace {

// The payload protocol ids of RFC 8831. webrtcbin sends data of none with 56 (which it takes
// for binary, the RFC for a string) and reads 56 and 57 swapped.
constexpr guint32 kString = 51;
constexpr guint32 kBinaryPartial = 52;
constexpr guint32 kBinary = 53;
constexpr guint32 kStringPartial = 54;
constexpr guint32 kStringEmpty = 56;
constexpr guint32 kBinaryEmpty = 57;

// sctpenc's sink pad as gst-plugins-bad 1.22 lays it out (gstsctpenc.c keeps the type to
// itself). Only the lock and the condition that the sending thread waits on are touched, and
// only on a pad whose type name, instance size and stream id agree with this layout.
struct SctpEncPadFields {
    GstPad parent;
    guint16 stream_id;
    gboolean ordered;
    guint32 ppid;
    gint reliability;
    guint32 reliability_param;
    guint64 bytes_sent;
    GMutex lock;
    GCond cond;
    gboolean flushing;
    gboolean clear_to_send;
};

// The sending pads of one connection's sctpenc, each held until sctpenc lets go of it.
struct SenderPads {
    std::mutex mutex;
    std::vector<GObjectPtr<GstPad>> pads;

    // A waiting sender tries again; one that is not waiting is not disturbed (it re-checks its
    // own state under the same lock).
    void wake() {
        std::lock_guard lock(mutex);
        for (const auto& pad : pads) {
            auto* fields = reinterpret_cast<SctpEncPadFields*>(pad.get());
            g_mutex_lock(&fields->lock);
            g_cond_signal(&fields->cond);
            g_mutex_unlock(&fields->lock);
        }
    }
};

// A copy of buffer's bytes behind a first byte that says what kind of message they are, as a
// binary message to webrtcbin.
GstBuffer* tagged_message(GstBuffer* buffer, std::uint8_t kind, bool empty) {
    const gsize size = empty ? 0 : gst_buffer_get_size(buffer);
    GstBuffer* out = gst_buffer_new_allocate(nullptr, size + 1, nullptr);
    GstMapInfo map;
    if (gst_buffer_map(out, &map, GST_MAP_WRITE)) {
        map.data[0] = kind;
        gst_buffer_extract(buffer, 0, map.data + 1, size);
        gst_buffer_unmap(out, &map);
    }
    gst_sctp_buffer_add_receive_meta(out, kBinary);
    return out;
}

// Every received message goes to webrtcbin as binary data tagged with its kind; control
// messages and unknown ids pass as they are.
GstPadProbeReturn on_received_cb(GstPad*, GstPadProbeInfo* info, gpointer) {
    at_boundary("rtc on_received_cb", [&] {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const GstSctpReceiveMeta* meta = gst_sctp_buffer_get_receive_meta(buffer);
        if (meta == nullptr) return;
        const guint32 ppid = meta->ppid;
        const bool text = ppid == kString || ppid == kStringPartial || ppid == kStringEmpty;
        const bool binary = ppid == kBinary || ppid == kBinaryPartial || ppid == kBinaryEmpty;
        if (!text && !binary) return;
        GST_PAD_PROBE_INFO_DATA(info) =
            tagged_message(buffer, text ? kReceivedText : kReceivedBinary,
                           ppid == kStringEmpty || ppid == kBinaryEmpty);
        gst_buffer_unref(buffer);
    });
    return GST_PAD_PROBE_OK;
}

// A buffer that carries the same bytes (shared, not copied) as buffer with a send meta of
// another id.
GstBuffer* with_ppid(GstBuffer* buffer, const GstSctpSendMeta& meta, guint32 ppid) {
    GstBuffer* out = gst_buffer_copy_region(buffer, GST_BUFFER_COPY_MEMORY, 0, -1);
    gst_sctp_buffer_add_send_meta(out, ppid, meta.ordered, meta.pr, meta.pr_param);
    return out;
}

// Texts reach webrtcbin as binary data and leave with the text id; data of none leaves as the
// one zero byte of an empty string.
GstPadProbeReturn on_sent_cb(GstPad*, GstPadProbeInfo* info, gpointer) {
    at_boundary("rtc on_sent_cb", [&] {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const GstSctpSendMeta* meta = gst_sctp_buffer_get_send_meta(buffer);
        if (meta == nullptr) return;
        GstBuffer* out = nullptr;
        if (meta->ppid == kBinary) {
            out = with_ppid(buffer, *meta, kString);
        } else if (meta->ppid == kStringEmpty && gst_buffer_get_size(buffer) == 0) {
            out = gst_buffer_new_allocate(nullptr, 1, nullptr);
            gst_buffer_memset(out, 0, 0, 1);
            gst_sctp_buffer_add_send_meta(out, kStringEmpty, meta->ordered, meta->pr,
                                          meta->pr_param);
        }
        if (out == nullptr) return;
        GST_PAD_PROBE_INFO_DATA(info) = out;
        gst_buffer_unref(buffer);
    });
    return GST_PAD_PROBE_OK;
}

constexpr auto kBuffers = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER);

void on_encoder_pad_added_cb(GstElement*, GstPad* pad, gpointer data) {
    at_boundary("rtc on_encoder_pad_added_cb", [&] {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SINK) return;
        gst_pad_add_probe(pad, kBuffers, on_sent_cb, nullptr, nullptr);
        if (!is_known_sctp_sender_pad(pad)) return;
        auto& s = state_of<SenderPads>(data);
        std::lock_guard lock(s.mutex);
        s.pads.push_back(retain(pad));
    });
}

void on_encoder_pad_removed_cb(GstElement*, GstPad* pad, gpointer data) {
    at_boundary("rtc on_encoder_pad_removed_cb", [&] {
        auto& s = state_of<SenderPads>(data);
        GObjectPtr<GstPad> gone; // released after the lock
        std::lock_guard lock(s.mutex);
        auto it = std::find_if(s.pads.begin(), s.pads.end(),
                               [pad](const auto& held) { return held.get() == pad; });
        if (it == s.pads.end()) return;
        gone = std::move(*it);
        s.pads.erase(it);
    });
}

void on_decoder_pad_added_cb(GstElement*, GstPad* pad, gpointer) {
    at_boundary("rtc on_decoder_pad_added_cb", [&] {
        if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC)
            gst_pad_add_probe(pad, kBuffers, on_received_cb, nullptr, nullptr);
    });
}

GstPadProbeReturn on_decoder_input_cb(GstPad*, GstPadProbeInfo*, gpointer data) {
    at_boundary("rtc on_decoder_input_cb", [&] { state_of<SenderPads>(data).wake(); });
    return GST_PAD_PROBE_OK;
}

void on_element_cb(GstBin*, GstBin*, GstElement* element, gpointer data) {
    at_boundary("rtc on_element_cb", [&] {
        const auto& state = *static_cast<std::shared_ptr<SenderPads>*>(data);
        if (made_by(element, "sctpenc")) {
            connect_owned(element, "pad-added", on_encoder_pad_added_cb, state);
            connect_owned(element, "pad-removed", on_encoder_pad_removed_cb, state);
        } else if (made_by(element, "sctpdec")) {
            g_signal_connect(element, "pad-added", G_CALLBACK(on_decoder_pad_added_cb), nullptr);
            GObjectPtr<GstPad> sink = adopt(gst_element_get_static_pad(element, "sink"));
            if (!sink) return;
            gst_pad_add_probe(
                sink.get(),
                GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                on_decoder_input_cb, CallbackData<std::shared_ptr<SenderPads>>::make(state),
                &CallbackData<std::shared_ptr<SenderPads>>::free);
        }
    });
}

} // namespace

bool is_known_sctp_sender_pad(GstPad* pad) {
    if (g_strcmp0(G_OBJECT_TYPE_NAME(pad), "GstSctpEncPad") != 0) return false;
    GTypeQuery query{};
    g_type_query(G_OBJECT_TYPE(pad), &query);
    if (query.instance_size != sizeof(SctpEncPadFields)) return false;
    unsigned stream = 0;
    char rest = 0;
    if (std::sscanf(GST_OBJECT_NAME(pad), "sink_%u%c", &stream, &rest) != 1) return false;
    return reinterpret_cast<const SctpEncPadFields*>(pad)->stream_id == stream;
}

void adapt_sctp_path(GstElement* webrtc) {
    connect_owned(webrtc, "deep-element-added", on_element_cb, std::make_shared<SenderPads>());
}

} // namespace vexil::rtc::gst
