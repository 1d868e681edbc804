#include "rtc/gst_session_end.hpp"

#include "base/boundary.hpp"
#include "rtc/gst_ptr.hpp"

#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>

namespace vexil::rtc::gst {

namespace {

constexpr guint8 kSctpAbortChunk = 6;
constexpr guint8 kDtlsAlertRecord = 21;

// How long a close waits for each part of its farewell to go out: a few milliseconds on a live
// transport; the bound only matters when the transport stalls.
constexpr auto kFarewellStepWait = std::chrono::milliseconds(250);

struct EndWatch {
    std::function<void()> on_peer_ended;
};

// Whether the named enum property of object reads as the value of that nick.
bool enum_reads(GObject* object, const char* property, std::string_view nick) {
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), property);
    if (spec == nullptr || !G_IS_PARAM_SPEC_ENUM(spec)) return false;
    gint value = 0;
    g_object_get(object, property, &value, nullptr);
    const GEnumValue* named = g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, value);
    return named != nullptr && nick == named->value_nick;
}

// sctpenc reports a failed association (the peer's ABORT, or the peer gone for good) only as an
// error message. No message is kept: a handler that drops one owns it, and a message held holds
// its source, which would keep the whole pipeline, its sockets and threads alive after a close.
GstBusSyncReply on_bus_message_cb(GstBus*, GstMessage* message, gpointer data) {
    at_boundary("rtc on_bus_message_cb", [&] {
        if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return;
        GstObject* source = GST_MESSAGE_SRC(message);
        if (source != nullptr && GST_IS_ELEMENT(source) && made_by(GST_ELEMENT(source), "sctpenc"))
            (*static_cast<std::shared_ptr<EndWatch>*>(data))->on_peer_ended();
    });
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// The peer's SHUTDOWN takes the association down without an error.
void on_association_cb(GstElement*, gboolean established, gpointer data) {
    at_boundary("rtc on_association_cb", [&] {
        if (!established) state_of<EndWatch>(data).on_peer_ended();
    });
}

void on_dtls_state_cb(GstElement* decoder, GParamSpec*, gpointer data) {
    at_boundary("rtc on_dtls_state_cb", [&] {
        if (enum_reads(G_OBJECT(decoder), "connection-state", "closed"))
            state_of<EndWatch>(data).on_peer_ended();
    });
}

// webrtcbin makes the SCTP and DTLS elements with each new transport, inside itself.
void on_element_added_cb(GstBin*, GstBin*, GstElement* element, gpointer data) {
    at_boundary("rtc on_element_added_cb", [&] {
        const auto& watch = *static_cast<std::shared_ptr<EndWatch>*>(data);
        if (made_by(element, "sctpenc"))
            connect_owned(element, "sctp-association-established", on_association_cb, watch);
        else if (made_by(element, "dtlsdec"))
            connect_owned(element, "notify::connection-state", on_dtls_state_cb, watch);
    });
}

// Calls visit with each element inside webrtc made by the factory, until it answers true.
template <class Visit> void visit_elements(GstElement* webrtc, const char* factory, Visit visit) {
    GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(webrtc), factory);
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK:
            done = visit(GST_ELEMENT(g_value_get_object(&item)));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC: gst_iterator_resync(it); break;
        default: done = true; break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

template <class Act> void for_each_element(GstElement* webrtc, const char* factory, Act act) {
    visit_elements(webrtc, factory, [&](GstElement* e) {
        act(e);
        return false;
    });
}

// The first element inside webrtc made by the factory for which accept holds.
template <class Accept>
GObjectPtr<GstElement> find_element(GstElement* webrtc, const char* factory, Accept accept) {
    GObjectPtr<GstElement> found;
    visit_elements(webrtc, factory, [&](GstElement* e) {
        if (accept(e)) found = retain(e);
        return bool(found);
    });
    return found;
}

GObjectPtr<GstElement> find_element(GstElement* webrtc, const char* factory) {
    return find_element(webrtc, factory, [](GstElement*) { return true; });
}

bool association_up(GstElement* webrtc) {
    GObject* sctp = nullptr;
    g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
    if (sctp == nullptr) return false;
    GObjectPtr<GObject> owned = adopt(sctp);
    GstWebRTCSCTPTransportState state = GST_WEBRTC_SCTP_TRANSPORT_STATE_NEW;
    g_object_get(sctp, "state", &state, nullptr);
    return state == GST_WEBRTC_SCTP_TRANSPORT_STATE_CONNECTED;
}

// The first byte of the buffer and, for an SCTP packet, the type of its first chunk.
std::pair<int, int> leading_bytes(GstBuffer* buffer) {
    guint8 head[13] = {};
    const gsize size = gst_buffer_extract(buffer, 0, head, sizeof head);
    return {size > 0 ? head[0] : -1, size == sizeof head ? head[12] : -1};
}

struct Farewell {
    GObjectPtr<GstPad> dtls_sink;
    std::atomic<bool> dtls_closed{false};
    std::mutex mutex;
    std::condition_variable cv;
    bool abort_out = false;
    bool alert_out = false;

    void mark(bool Farewell::*flag) {
        std::lock_guard lock(mutex);
        this->*flag = true;
        cv.notify_all();
    }
    bool wait_for(bool Farewell::*flag) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kFarewellStepWait, [&] { return this->*flag; });
    }

    // Closes the DTLS session behind whatever went in before: dtlsenc answers the end of its
    // input with a close_notify.
    void close_dtls() {
        if (!dtls_closed.exchange(true)) gst_pad_send_event(dtls_sink.get(), gst_event_new_eos());
    }
};

// On sctpenc's output: the ABORT is handed to DTLS right here, on the thread that carries it,
// and the close_notify after it, so that the one cannot overtake the other.
GstPadProbeReturn on_sctp_out_cb(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    GstPadProbeReturn verdict = GST_PAD_PROBE_OK;
    at_boundary("rtc on_sctp_out_cb", [&] {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (buffer == nullptr || leading_bytes(buffer).second != kSctpAbortChunk) return;
        auto& farewell = state_of<Farewell>(data);
        GObjectPtr<GstPad> peer = adopt(gst_pad_get_peer(pad));
        if (peer) (void)gst_pad_chain(peer.get(), gst_buffer_ref(buffer));
        farewell.close_dtls();
        farewell.mark(&Farewell::abort_out);
        verdict = GST_PAD_PROBE_DROP;
    });
    return verdict;
}

// On the socket's input, under its stream lock: the close_notify is about to be sent.
GstPadProbeReturn on_socket_in_cb(GstPad*, GstPadProbeInfo* info, gpointer data) {
    at_boundary("rtc on_socket_in_cb", [&] {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (buffer == nullptr || leading_bytes(buffer).first != kDtlsAlertRecord) return;
        state_of<Farewell>(data).mark(&Farewell::alert_out);
    });
    return GST_PAD_PROBE_OK;
}

template <class Callback>
gulong probe_buffers(GstPad* pad, Callback callback, const std::shared_ptr<Farewell>& farewell) {
    return gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, callback,
                             CallbackData<std::shared_ptr<Farewell>>::make(farewell),
                             &CallbackData<std::shared_ptr<Farewell>>::free);
}

} // namespace

void watch_session_end(GstElement* pipeline, std::function<void()> on_peer_ended) {
    auto watch = std::make_shared<EndWatch>();
    watch->on_peer_ended = std::move(on_peer_ended);
    connect_owned(pipeline, "deep-element-added", on_element_added_cb, watch);
    GObjectPtr<GstBus> bus = adopt(gst_element_get_bus(pipeline));
    gst_bus_set_sync_handler(bus.get(), on_bus_message_cb,
                             CallbackData<std::shared_ptr<EndWatch>>::make(watch),
                             &CallbackData<std::shared_ptr<EndWatch>>::free);
    gst_bus_set_flushing(bus.get(), FALSE);
}

void say_farewell(GstElement* webrtc) {
    GObjectPtr<GstElement> dtlsenc = find_element(webrtc, "dtlsenc", [](GstElement* e) {
        return enum_reads(G_OBJECT(e), "connection-state", "connected");
    });
    GObjectPtr<GstElement> nicesink = find_element(webrtc, "nicesink");
    if (!dtlsenc || !nicesink) return;
    auto farewell = std::make_shared<Farewell>();
    farewell->dtls_sink = adopt(gst_element_get_static_pad(dtlsenc.get(), "sink"));
    GObjectPtr<GstPad> socket_sink = adopt(gst_element_get_static_pad(nicesink.get(), "sink"));
    if (!farewell->dtls_sink || !socket_sink) return;
    const gulong socket_probe = probe_buffers(socket_sink.get(), on_socket_in_cb, farewell);

    GObjectPtr<GstElement> sctpenc = find_element(webrtc, "sctpenc");
    GObjectPtr<GstElement> sctpdec = find_element(webrtc, "sctpdec");
    GObjectPtr<GstPad> sctp_out;
    gulong sctp_probe = 0;
    if (sctpenc && sctpdec && association_up(webrtc)) {
        // The decoder's stop makes webrtcbin close its data channels, and a channel that goes
        // leaves its source's probe with a pointer to it: the sources stop first, so that none
        // is still pushing when its channel goes.
        for_each_element(webrtc, "appsrc", [](GstElement* source) {
            gst_element_set_state(source, GST_STATE_READY);
        });
        sctp_out = adopt(gst_element_get_static_pad(sctpenc.get(), "src"));
        if (sctp_out) sctp_probe = probe_buffers(sctp_out.get(), on_sctp_out_cb, farewell);
        // The decoder's stop closes the association's socket, which has it send an ABORT
        // (its linger time is zero) through the encoder, still playing.
        if (sctp_probe != 0) gst_element_set_state(sctpdec.get(), GST_STATE_READY);
    }
    // An ABORT that does not come (the association went down meanwhile) holds back no DTLS close.
    if (sctp_probe != 0) (void)farewell->wait_for(&Farewell::abort_out);
    farewell->close_dtls();
    // The probe saw the close_notify with the socket's stream lock held: once the lock is free,
    // the socket has sent it.
    if (farewell->wait_for(&Farewell::alert_out)) {
        GST_PAD_STREAM_LOCK(socket_sink.get());
        GST_PAD_STREAM_UNLOCK(socket_sink.get());
    }
    gst_pad_remove_probe(socket_sink.get(), socket_probe);
    if (sctp_probe != 0) gst_pad_remove_probe(sctp_out.get(), sctp_probe);
}

} // namespace vexil::rtc::gst
