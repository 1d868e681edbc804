// The tracks that one webrtcbin connection sends: each is fed whole encoded samples through
// appsrc and its codec's payloader (VP8 with 15-bit picture ids as payload type 96, Opus as 111)
// into a sink pad of webrtcbin, with its SSRC in its transceiver's codec preferences, so that
// every offer and answer names it; and the keyframe requests that the remote receivers send for
// them, read off the RTCP that webrtcbin's internal RTP session receives. Adapter file.
// Thread-safe: tracks are added and written on the callers' threads, and a track's
// on_keyframe_request is called on the RTP session's thread.
#pragma once

#include "rtc/peer_connection.hpp"
#include "rtc/sdp_edit.hpp"

#include <gst/gst.h>
#include <memory>
#include <mutex>
#include <vector>

namespace vexil::rtc::gst {

struct KeyframeWatches;

class GstSentTracks {
public:
    // Watches each RTP session that webrtc's rtpbin makes from now on for keyframe requests:
    // made before the connection's first negotiation. webrtc is the connection's webrtcbin,
    // inside its pipeline; both outlive this object's use.
    explicit GstSentTracks(GstElement* webrtc);
    ~GstSentTracks();

    Result<std::shared_ptr<LocalTrack>> add_track(TrackInit init);

    // The SSRC and track id of each track added so far.
    std::vector<SentTrackId> track_ids() const;

    // No keyframe request is passed on from here on; after the pipeline has stopped.
    void close();

private:
    GstElement* webrtc_;
    std::shared_ptr<KeyframeWatches> watches_;
    mutable std::mutex ids_mutex_;
    std::vector<SentTrackId> ids_;
};

} // namespace vexil::rtc::gst
