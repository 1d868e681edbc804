// The bridge's session descriptions as webrtcbin takes and gives them: its description objects,
// read from a promise's reply or a property, and made from the page's type and SDP text.
// Adapter file. Thread-safe.
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <optional>

#include "base/c_handle.hpp"
#include "base/result.hpp"
#include "rtc/peer_connection.hpp"

namespace vexil::rtc::gst {

using DescriptionPtr = CHandle<GstWebRTCSessionDescription, gst_webrtc_session_description_free>;

// The description in the reply's field of that name ("offer", "answer"); none when the reply
// holds none.
std::optional<SessionDescription> description_field(const GstStructure* reply, const char* name);

// The description in webrtcbin's property of that name ("local-description",
// "current-remote-description", ...); none before one is set.
std::optional<SessionDescription> description_property(GstElement* webrtc, const char* name);

// webrtcbin's description of d; a rollback carries an empty message. Fails with the parse error
// text when the SDP cannot be read.
Result<DescriptionPtr> gst_description_of(const SessionDescription& d);

} // namespace vexil::rtc::gst
