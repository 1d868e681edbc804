// How a session ends on the wire. When this side closes a connection it tells the peer before
// its pipeline stops, as a browser's close does: it aborts the SCTP association (ABORT) and
// closes the DTLS session (close_notify), so that the peer's data channels close at once
// instead of staying open until its ICE gives up. webrtcbin 1.22 sends neither: its SCTP
// elements drop what they have when they stop, and DTLS is never closed. Nor does webrtcbin
// close its data channels when the peer ends the association (ABORT or SHUTDOWN) or the DTLS
// session: the watch here reports it, so that the bridge closes them. Adapter file.
#pragma once

#include <gst/gst.h>

#include <functional>

namespace vexil::rtc::gst {

// Drops every message of the connection's pipeline (nobody reads its bus) and calls
// on_peer_ended, on a GStreamer thread, each time the association or the DTLS session ends
// while the pipeline plays: an SCTP ABORT or SHUTDOWN, a DTLS close_notify. Call once, before
// the first negotiation; the watch lasts as long as the pipeline.
void watch_session_end(GstElement* pipeline, std::function<void()> on_peer_ended);

// Sends the peer the SCTP ABORT (when an association is up) and then the DTLS close_notify
// (when the session is up), and returns once both have been handed to the socket, or at the
// latest after half a second. Call while the pipeline still plays, after stop_sctp_input(), from
// no GStreamer streaming thread; nothing of the connection works afterwards but its stop.
void say_farewell(GstElement* webrtc);

} // namespace vexil::rtc::gst
