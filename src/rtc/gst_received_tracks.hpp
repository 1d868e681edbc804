// The tracks that one webrtcbin connection receives: the RTP packets of each remote SSRC,
// copied as they reach rtpbin's jitter buffer and held until webrtcbin announces the SSRC's
// track, then handed to the track's reader; and the picture loss indications that ask a remote
// sender for a keyframe, sent on the RTCP of webrtcbin's internal RTP session. Adapter file.
// Thread-safe: on_track and the readers are called on webrtcbin's streaming threads, a picture
// loss is sent from the caller's thread.
#pragma once

#include "rtc/peer_connection.hpp"

#include <functional>
#include <gst/gst.h>
#include <memory>
#include <string>

namespace vexil::rtc::gst {

struct ReceivedSignals;

class GstReceivedTracks {
public:
    // webrtc is the connection's webrtcbin, inside its pipeline; both outlive this object's use.
    explicit GstReceivedTracks(GstElement* webrtc);
    ~GstReceivedTracks();

    // Connects the signals; on_track hears of each remote track once its first packet arrived.
    // Before the connection's first negotiation.
    void start(std::function<void(std::shared_ptr<RemoteTrack>)> on_track);

    // Before webrtcbin answers the remote offer: the receiving transceivers that the answer makes
    // for its sections choose the bridge's codec wherever the offer lists it.
    void answering(const std::string& offer);

    Status send_picture_loss(std::uint32_t media_ssrc);

    // Lets go of the RTP session and of the packets held; after the pipeline has stopped.
    void close();

private:
    GstElement* webrtc_;
    std::shared_ptr<ReceivedSignals> signals_;
};

} // namespace vexil::rtc::gst
