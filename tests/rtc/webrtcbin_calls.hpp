// The action signals of webrtcbin that the tests emit themselves, without the bridge: make an
// offer or an answer, apply a description. Each waits for webrtcbin's reply. Thread-safe.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <string>

#include "rtc/gst_ptr.hpp"

namespace vexil::rtc::gst {

// The SDP text of the description that signal ("create-offer" or "create-answer") makes, read
// from the reply's field ("offer" or "answer"); empty when webrtcbin made none.
inline std::string described(GstElement* webrtc, const char* signal, const char* field) {
    PromisePtr promise(gst_promise_new());
    g_signal_emit_by_name(webrtc, signal, nullptr, promise.get());
    gst_promise_wait(promise.get());
    const GstStructure* reply = gst_promise_get_reply(promise.get());
    GstWebRTCSessionDescription* d = nullptr;
    if (reply) gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr);
    if (d == nullptr) return {};
    std::string text = take_text(gst_sdp_message_as_text(d->sdp));
    gst_webrtc_session_description_free(d);
    return text;
}

// Applies a description with signal ("set-local-description" or "set-remote-description").
inline void set_description(GstElement* webrtc, const char* signal, GstWebRTCSDPType type,
                            const std::string& sdp) {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new_from_text(sdp.c_str(), &message);
    auto* d = gst_webrtc_session_description_new(type, message);
    PromisePtr promise(gst_promise_new());
    g_signal_emit_by_name(webrtc, signal, d, promise.get());
    gst_promise_wait(promise.get());
    gst_webrtc_session_description_free(d);
}

inline void set_remote_offer(GstElement* webrtc, const std::string& sdp) {
    set_description(webrtc, "set-remote-description", GST_WEBRTC_SDP_TYPE_OFFER, sdp);
}

} // namespace vexil::rtc::gst
