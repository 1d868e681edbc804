// What the bridge changes on the SCTP path of a webrtcbin 1.22 connection, between its data
// channels and the SCTP association, where webrtcbin itself falls short:
// - Messages as RFC 8831 sends them. webrtcbin measures a text with strlen (a text holding
//   U+0000 is cut there), sends an empty message with no payload byte (the association refuses
//   it and the channel closes) and reads the two "empty" payload protocol ids the wrong way
//   round. So every text is handed to webrtcbin as binary data and goes out with the text id, an
//   empty text goes out as one zero byte with the "string empty" id; and every received message
//   reaches the channel's data signal whole, its first byte telling what the peer sent.
// - The sender woken on input. sctpenc waits for room in usrsctp's send buffer until its next
//   outgoing packet, or 100 ms. Once everything in the buffer is in flight, the peer's
//   acknowledgements free room without any packet going out, and the sender slept the whole
//   100 ms with the link idle: a bulk transfer spent about half its time so. Every packet that
//   the connection's SCTP decoder takes in (the acknowledgements among them) now wakes a waiting
//   sender, which tries again and waits again if there is still no room.
// Adapter file. Thread-safe.
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace vexil::rtc::gst {

// The first byte of each message that reaches a data channel's "on-message-data" signal; the
// payload follows it.
inline constexpr std::uint8_t kReceivedBinary = 0;
inline constexpr std::uint8_t kReceivedText = 1;

// Watches the SCTP elements that webrtc (the connection's webrtcbin) makes from now on; before
// the connection's first negotiation. A data channel of this connection then sends its texts
// with gst_webrtc_data_channel_send_data_full (an empty one as no data at all).
void adapt_sctp_path(GstElement* webrtc);

// Whether an sctpenc sink pad is laid out as the sender's wake-up expects; the wake-up leaves a
// pad alone otherwise.
bool is_known_sctp_sender_pad(GstPad* pad);

} // namespace vexil::rtc::gst
