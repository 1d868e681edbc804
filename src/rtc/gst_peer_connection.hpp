// The bridge's peer connection on GStreamer's webrtcbin: one pipeline per connection holding one
// webrtcbin with bundling on every media section. It makes up for what webrtcbin 1.22 does
// differently from the bridge's stack: the DTLS role of answers, the state checks and texts of
// offer, answer and descriptions, the ICE state of a session without media, and the release of
// commands waiting on a closed connection. Adapter file. Thread-safe.
#pragma once

#include <memory>

#include "rtc/peer_connection.hpp"

namespace vexil::rtc::gst {

// Builds and starts a connection; the text of the failure when GStreamer, webrtcbin or the
// configuration refuses.
Result<std::shared_ptr<PeerConnection>> make_peer_connection(const IceConfiguration& config,
                                                             PeerObserver observer);

// Builds connections as make_peer_connection does, on webrtcbins made and started ahead of
// them: its `prepare` makes the spares that the next connections take.
PeerFactory peer_factory();

} // namespace vexil::rtc::gst
