// A data channel of webrtcbin behind the bridge's DataChannel. Its signals are connected the
// moment the channel is wrapped (webrtcbin announces a remote channel with its own lock held,
// so the bridge's wiring comes later, on its executor); what arrives before set_handlers() is
// kept and handed on then, in order. Handlers run one at a time, in the order of the signals,
// with no lock held. Messages go both ways in the forms of gst_sctp_path.hpp, and "bufferedlow"
// is the bridge's own (buffered_low.hpp): webrtcbin's signal for it comes and goes with the
// timing of its streaming thread. It also keeps the figures that webrtcbin's statistics lack.
// Adapter file. Thread-safe.
#pragma once

#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <memory>

#include "rtc/gst_ptr.hpp"
#include "rtc/gst_stats.hpp"
#include "rtc/peer_connection.hpp"

namespace vexil::rtc::gst {

// A connection's channel counts, shared by its channels.
struct ConnectionCounters {
    std::atomic<std::uint64_t> opened{0}, closed{0}, requested{0}, accepted{0};
};

class GstDataChannel final : public DataChannel {
public:
    // Takes a reference of its own to the channel.
    GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<ConnectionCounters> counters);

    std::string label() const override;
    bool ordered() const override;
    ChannelState state() const override;
    void set_handlers(DataChannelHandlers handlers) override;
    Status send_text(const std::string& text) override;
    std::uint64_t buffered_amount() const override;
    void set_low_threshold(std::uint64_t threshold) override;
    void close() override;
    // The association beneath the channel has ended (the peer aborted it or shut it down):
    // webrtcbin keeps such a channel open, so it is reported closed here, once, and refuses
    // further sends.
    void end();

    // The channel's record for the statistics report, under the given statistics id.
    ChannelFigures figures(std::string id) const;

    struct Relay;

private:
    GObjectPtr<GstWebRTCDataChannel> channel_;
    std::shared_ptr<Relay> relay_;
};

// Stops the SCTP decoder of a connection taking packets in, once any packet it is handling has
// been handled, so that the connection's pipeline can then stop without a packet racing the
// decoder's shutdown. webrtcbin 1.22's decoder makes a pad with a task for the first packet of
// a stream, on the receiving ICE thread: made while the decoder stops its pads, that task
// outlives its pad's removal and dereferences the element it no longer has. Blocks for as long
// as the packet in progress takes; call it from no GStreamer streaming thread.
void stop_sctp_input(GstElement* webrtc);

} // namespace vexil::rtc::gst
