/*
 * Builds the list in passes over one vector, and their order matters. Webrtcbin's own transceivers
 * come first, with a mid where webrtcbin or a description gives one for their media line. Those
 * left without a mid are then matched to local sections by kind and order. Negotiated directions
 * follow, since they are looked up by mid. Remote sections that still have no holder are appended
 * last, after the direction pass, so their current direction stays as TransceiverInfo initialises
 * it.
 */
#include "rtc/gst_transceiver_list.hpp"

#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <string>

#include "rtc/description.hpp"
#include "rtc/gst_peer_signals.hpp"
#include "rtc/gst_ptr.hpp"
#include "rtc/gst_session_description.hpp"
#include "rtc/sdp_edit.hpp"

namespace vexil::rtc::gst {

namespace {

Direction direction_of(GstWebRTCRTPTransceiverDirection d) {
    switch (d) {
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV: return Direction::sendrecv;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY: return Direction::sendonly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY: return Direction::recvonly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE: return Direction::inactive;
    default: return Direction::unspecified;
    }
}

// The answer of the last completed negotiation, and whether the peer made it; none before
// the first. webrtcbin keeps that negotiation's offer and answer as its current descriptions.
struct Answer {
    std::string sdp;
    bool remote;
};
// Looks for the description of type answer among the two current ones, local first. The flag
// returned with the SDP tells negotiated_direction whose side the text was written from.
std::optional<Answer> current_answer(GstElement* webrtc) {
    for (const bool remote : {false, true}) {
        auto d = description_property(webrtc, remote ? "current-remote-description"
                                                     : "current-local-description");
        if (d && d->type == SdpType::answer) return Answer{std::move(d->sdp), remote};
    }
    return std::nullopt;
}

} // namespace

std::vector<TransceiverInfo> list_transceivers(GstElement* webrtc,
                                               const std::optional<SessionDescription>& local,
                                               const std::optional<SessionDescription>& remote) {
    const auto answer = current_answer(webrtc);
    const auto local_sections = local ? media_sections(local->sdp) : std::vector<SectionInfo>();
    const auto remote_sections = remote ? media_sections(remote->sdp) : std::vector<SectionInfo>();
    std::vector<TransceiverInfo> out;
    std::vector<std::size_t> unplaced; // indexes into out
    // Owned at once: the loop below allocates and may throw.
    const ArrayPtr list = transceivers_of(webrtc);
    for (guint i = 0; list != nullptr && i < list->len; ++i) {
        auto* t = g_array_index(list.get(), GstWebRTCRTPTransceiver*, i);
        gchar* mid = nullptr;
        GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
        // Starts at the largest guint, so a media line that webrtcbin leaves unset fails the
        // bounds check against the sections below.
        guint mline = G_MAXUINT;
        g_object_get(t, "mid", &mid, "kind", &kind, "mlineindex", &mline, nullptr);
        TransceiverInfo info;
        if (mid != nullptr) info.mid = take_text(mid);
        // The local description is tried first; once it gives a mid, the remote one is not
        // consulted.
        for (const auto* sections : {&local_sections, &remote_sections})
            if (!info.mid && mline < sections->size() && !(*sections)[mline].mid.empty())
                info.mid = (*sections)[mline].mid;
        info.kind = kind == GST_WEBRTC_KIND_AUDIO   ? MediaKind::audio
                    : kind == GST_WEBRTC_KIND_VIDEO ? MediaKind::video
                                                    : MediaKind::unspecified;
        info.direction =
            direction_of(enum_property<GstWebRTCRTPTransceiverDirection>(t, "direction"));
        // Taken before the push, so the size is the index this entry is about to get.
        if (!info.mid) unplaced.push_back(out.size());
        out.push_back(std::move(info));
    }
    // Reads `out` by reference at each call, so mids given out in the loops below count as held at
    // once and no section's mid is given twice.
    const auto held = [&out](const SectionInfo& section) {
        return std::any_of(out.begin(), out.end(),
                           [&](const auto& t) { return t.mid && *t.mid == section.mid; });
    };
    auto next = unplaced.begin();
    for (const SectionInfo& section : local_sections) {
        if (next == unplaced.end()) break;
        // A section that does not fit is passed over while the waiting transceiver stays. With
        // video then audio waiting and sections audio "0" (held), video "1", audio "2", the video
        // takes "1" and the audio "2".
        if (section.mid.empty() || kind_text(out[*next].kind) != section.kind || held(section))
            continue;
        out[*next++].mid = section.mid;
    }
    // webrtcbin's current direction reads sendrecv before any negotiation: the direction
    // negotiated is the one the last answer applied states.
    for (TransceiverInfo& t : out)
        if (answer && t.mid)
            t.current_direction = negotiated_direction(answer->sdp, answer->remote, *t.mid);
    // Rejected sections and those that are neither audio nor video, such as a data channel's, get
    // no entry. A section without a mid is listed without one.
    for (const SectionInfo& section : remote_sections) {
        if (section.rejected || (section.kind != "audio" && section.kind != "video") ||
            held(section))
            continue;
        TransceiverInfo info;
        if (!section.mid.empty()) info.mid = section.mid;
        info.kind = section.kind == "audio" ? MediaKind::audio : MediaKind::video;
        info.direction = Direction::recvonly;
        out.push_back(std::move(info));
    }
    return out;
}

} // namespace vexil::rtc::gst
