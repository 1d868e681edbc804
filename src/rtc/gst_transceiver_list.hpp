// The page's list of a connection's transceivers, read off webrtcbin and the applied
// descriptions. webrtcbin names a transceiver's mid only once a negotiation has completed, makes
// the transceivers of a remote offer's sections only when it answers, and reads its current
// direction as sendrecv before any negotiation; the list makes up for each. Adapter file.
// Thread-safe.
#pragma once

#include <gst/gst.h>

#include <optional>
#include <vector>

#include "rtc/peer_connection.hpp"

namespace vexil::rtc::gst {

// The transceivers of the webrtcbin, given the connection's local description (or, before the
// first one, the offer made last) and its remote description. The mids are taken from the
// descriptions: a transceiver with a media line has that line's mid, and those that an offer of
// this side placed (made or applied) have the mids of the sections that no one holds, in order
// (webrtcbin writes an offer's new sections in the transceivers' order). A section of the remote
// description that no transceiver serves yet is listed as the receiving transceiver that the
// answer will make of it.
std::vector<TransceiverInfo> list_transceivers(GstElement* webrtc,
                                               const std::optional<SessionDescription>& local,
                                               const std::optional<SessionDescription>& remote);

} // namespace vexil::rtc::gst
