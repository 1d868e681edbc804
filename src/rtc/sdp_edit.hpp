// Line edits of SDP text that the bridge makes to what the stack writes. Pure functions;
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/peer_connection.hpp"

namespace vexil::rtc {

// A local track as the bridge signals it: its SSRC and its track id.
struct SentTrackId {
    std::uint32_t ssrc = 0;
    std::string track_id;
    MediaKind kind = MediaKind::unspecified;
};

// An offer as the bridge hands it out, made from webrtcbin's: Opus with exactly the format
// parameters "minptime=10;useinbandfec=1" (webrtcbin adds what its payloader knows of the
// stream); each audio and video section that asks for transport-wide congestion control
// feedback names the header extension that the feedback needs, under the id that `remote` (the
// remote description in force, or empty) uses for it, else under the lowest free id; each track
// of `tracks` is signalled under its own id (webrtcbin names it after its transceiver).
std::string bridge_offer(const std::string& offer, const std::string& remote,
                         const std::vector<SentTrackId>& tracks);

// An answer as the bridge hands it out, made from webrtcbin's answer to `offer`: "a=setup:active"
// becomes "a=setup:passive" in every section; Opus and track ids as in offers; an audio or video
// section whose formats hold neither Opus nor VP8 is rejected (port 0, out of the bundle group),
// since the bridge reads no other codec; the transport-wide congestion control extension is
// accepted under the offer's id together with its feedback, and where the offer lacks it the
// feedback is dropped too.
std::string bridge_answer(const std::string& answer, const std::string& offer,
                          const std::vector<SentTrackId>& tracks);

// A media section of a description, in the description's order.
struct SectionInfo {
    std::string kind; // "audio", "video", "application", ...
    std::string mid;  // empty when it has none
    bool rejected = false;
};
std::vector<SectionInfo> media_sections(const std::string& sdp);

// For each media section of the description, in order: its kind where it is an audio section
// that offers Opus or a video section that offers VP8, in any place of its format list (the one
// codec of each kind that the bridge reads); unspecified for any other section and for one that
// is rejected.
std::vector<MediaKind> sections_the_bridge_reads(const std::string& sdp);

// The format parameters (what follows "a=fmtp:<payload type> ") that the description gives the
// payload type in the first audio or video section that maps it to the codec (letter case
// aside); none where no section does, or where that section has no such line.
std::optional<std::string> format_parameters(const std::string& sdp, unsigned payload_type,
                                             std::string_view codec);

// Each SSRC that an audio or video section of the description names (a=ssrc), with the
// section's kind.
std::vector<std::pair<std::uint32_t, MediaKind>> ssrc_kinds(const std::string& sdp);

// The description with "a=end-of-candidates" at the end of its first media section (where the
// stack writes the local candidates), unless it is there already.
std::string with_end_of_candidates(const std::string& sdp);

// The value of the first "a=ice-ufrag:" line, or empty when there is none.
std::string ice_ufrag(const std::string& sdp);

// A fresh ICE credential of n characters from the ice-char set (letters and digits).
std::string new_ice_credential(std::size_t n);

// Every "a=ice-ufrag:" and "a=ice-pwd:" line carries the given values instead.
std::string with_ice_credentials(const std::string& sdp, const std::string& ufrag,
                                 const std::string& pwd);

// The direction last negotiated for the media section tagged "a=mid:<mid>", read off the answer
// of that negotiation: as the answer states it when it was this side's, seen from this side
// (send only and receive only swapped) when it was the peer's. A rejected section (port 0) is
// inactive; one that states no direction takes the session's, else sendrecv. Unspecified when
// no section carries the mid.
Direction negotiated_direction(const std::string& answer, bool remote, const std::string& mid);

} // namespace vexil::rtc
