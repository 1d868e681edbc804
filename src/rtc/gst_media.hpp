// The media of one webrtcbin connection: local tracks fed through appsrc and the codec's
// payloader (VP8 with 15-bit picture ids as payload type 96, Opus as 111), remote tracks read
// as the RTP packets that reach their jitter buffers, and keyframe requests both ways through
// the RTCP of webrtcbin's internal RTP session. Adapter file. Thread-safe.
#pragma once

#include "rtc/peer_connection.hpp"

#include <functional>
#include <gst/gst.h>
#include <memory>

namespace vexil::rtc::gst {

struct MediaSignals;

class GstMedia {
public:
    // webrtc is the connection's webrtcbin, inside its pipeline; both outlive this object's use.
    explicit GstMedia(GstElement* webrtc);
    ~GstMedia();

    // Connects the signals; on_track hears of each remote track once its first packet arrived.
    // Before the pipeline starts.
    void start(std::function<void(std::shared_ptr<RemoteTrack>)> on_track);

    Result<std::shared_ptr<LocalTrack>> add_track(TrackInit init);
    Status send_picture_loss(std::uint32_t media_ssrc);

    // Lets go of the RTP session; after the pipeline has stopped.
    void close();

private:
    GstElement* webrtc_;
    std::shared_ptr<MediaSignals> signals_;
};

} // namespace vexil::rtc::gst
