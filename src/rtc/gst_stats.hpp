// webrtcbin's statistics report written as the page reads it: W3C record types and key names,
// epoch-millisecond timestamps, null for what webrtcbin does not know, keys in ascending byte
// order; the bridge's own data-channel figures and transport records added where webrtcbin has
// none. Adapter file.
// Thread-safe.
#pragma once

#include <gst/gst.h>

#include "base/json.hpp"

namespace vexil::rtc::gst {

// What the bridge counts itself, since webrtcbin keeps no data-channel records.
struct ChannelFigures {
    std::string id;
    std::string label;
    std::string protocol;
    std::string state;
    Json identifier; // the SCTP stream id, or null before it is known
    std::uint64_t messages_sent = 0, bytes_sent = 0, messages_received = 0, bytes_received = 0;
};

struct BridgeFigures {
    std::uint64_t channels_opened = 0, channels_closed = 0, channels_requested = 0,
                  channels_accepted = 0;
    std::vector<ChannelFigures> channels;
    // The bundled transport's records by id, which webrtcbin writes only for media sections.
    Json transport = Json::object();
    // The kind of each SSRC that the bridge knows of (its own tracks', and those that the
    // remote description names): webrtcbin gives every stream of a bundle the kind of one
    // section.
    std::vector<std::pair<std::uint32_t, const char*>> kinds;
    // The remote description in force (empty where there is none), whose format parameters the
    // codec records report.
    std::string remote_sdp;
};

// reply: the structure get-stats answered (may be null).
Json stats_json(const GstStructure* reply, const BridgeFigures& figures);

} // namespace vexil::rtc::gst
