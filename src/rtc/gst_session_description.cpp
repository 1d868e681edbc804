/*
 * Converts session descriptions between GStreamer's allocated objects and plain type-and-text
 * values, in both directions. The two readers fetch a pointer from a structure field or an object
 * property and hand it to to_description, which owns it and frees it on every path;
 * gst_description_of goes the other way.
 */
#include "rtc/gst_session_description.hpp"

#include <gst/sdp/sdp.h>

#include "rtc/gst_ptr.hpp"

namespace vexil::rtc::gst {

namespace {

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

std::optional<SessionDescription> to_description(DescriptionPtr d) {
    if (!d || d->sdp == nullptr) return std::nullopt;
    return SessionDescription{type_of(d->type), take_text(gst_sdp_message_as_text(d->sdp))};
}

} // namespace

std::optional<SessionDescription> description_field(const GstStructure* reply, const char* name) {
    if (reply == nullptr) return std::nullopt;
    // Stays null when the field is missing or holds another type; when filled, it is a copy that
    // this side must free.
    GstWebRTCSessionDescription* raw = nullptr;
    gst_structure_get(reply, name, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
    return to_description(DescriptionPtr(raw));
}

std::optional<SessionDescription> description_property(GstElement* webrtc, const char* name) {
    GstWebRTCSessionDescription* raw = nullptr;
    g_object_get(webrtc, name, &raw, nullptr);
    return to_description(DescriptionPtr(raw));
}

Result<DescriptionPtr> gst_description_of(const SessionDescription& d) {
    GstSDPMessage* message = nullptr;
    // A rollback's text is ignored, so even unparsable SDP cannot make it fail.
    if (d.type == SdpType::rollback) {
        gst_sdp_message_new(&message);
    } else if (gst_sdp_message_new_from_text(d.sdp.c_str(), &message) != GST_SDP_OK) {
        return error("SDP parse error: the description could not be read");
    }
    // The new description takes over message, so message is not freed separately.
    return DescriptionPtr(gst_webrtc_session_description_new(gst_type_of(d.type), message));
}

} // namespace vexil::rtc::gst
