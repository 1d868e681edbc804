// The tracks a webrtcbin connection sends, shown on webrtcbin itself: an offer or an answer
// made just after tracks are added names the SSRC of each of them.
#include "rtc/gst_sent_tracks.hpp"

#include <gtest/gtest.h>

#include <gst/sdp/sdp.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rtc/gst_webrtcbin_stock.hpp"
#include "rtc/webrtcbin_calls.hpp"

namespace vexil::rtc::gst {
namespace {

// A connection's webrtcbin, set up as the bridge sets it up, but held in the READY state: it
// negotiates, yet nothing streams, so the caps of a track's payloader never reach it. An offer
// or an answer made just after a track is added meets the same state whenever it wins the race
// with the track's streaming thread; here it meets it every time.
class HeldConnection {
public:
    HeldConnection() {
        auto started = start_webrtcbin();
        if (!started) throw std::runtime_error(started.error());
        bin_ = std::move(*started);
        gst_element_set_state(bin_.pipeline.get(), GST_STATE_READY);
        tracks_.emplace(bin_.webrtc);
    }
    ~HeldConnection() {
        gst_element_set_state(bin_.pipeline.get(), GST_STATE_NULL);
        tracks_.reset();
    }

    GstElement* webrtc() { return bin_.webrtc; }

    // A video track and an audio track.
    void add_tracks(Direction direction) {
        for (const MediaKind kind : {MediaKind::video, MediaKind::audio}) {
            TrackInit init;
            init.kind = kind;
            init.direction = direction;
            init.stream_id = "vexil-0";
            auto added = tracks_->add_track(std::move(init));
            ASSERT_TRUE(added) << added.error();
        }
    }

private:
    StartedWebrtcbin bin_;
    std::optional<GstSentTracks> tracks_;
};

// What a media section says of what it sends.
struct Section {
    bool sends = false;
    std::optional<std::string> ssrc; // of its first a=ssrc line
};

std::vector<Section> sections_of(const std::string& sdp) {
    std::vector<Section> out;
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK) return out;
    for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
        Section s;
        s.sends = gst_sdp_media_get_attribute_val(media, "sendrecv") != nullptr ||
                  gst_sdp_media_get_attribute_val(media, "sendonly") != nullptr;
        if (const char* value = gst_sdp_media_get_attribute_val(media, "ssrc")) {
            const std::string text = value;
            s.ssrc = text.substr(0, text.find(' '));
        }
        out.push_back(std::move(s));
    }
    gst_sdp_message_free(message);
    return out;
}

struct SsrcCase {
    const char* name;
    // How the remote side's tracks offer; none when this side makes the offer.
    std::optional<Direction> remote;
};

void PrintTo(const SsrcCase& c, std::ostream* os) {
    *os << c.name;
}

class SsrcNamed : public ::testing::TestWithParam<SsrcCase> {};

// A receiving webrtcbin tells a bundled stream's section by the SSRC that the description names:
// without one, it took the first section for every stream, announced both tracks under one mid
// and sent every keyframe request to one sender. Each section that sends names an SSRC of its
// own, not one of the offer's when this side answers.
TEST_P(SsrcNamed, EachSectionThatSendsNamesItsTrackSsrc) {
    HeldConnection local;
    std::set<std::string> offered;
    std::string sdp;
    if (const auto remote_direction = GetParam().remote) {
        HeldConnection remote;
        remote.add_tracks(*remote_direction);
        const std::string offer = described(remote.webrtc(), "create-offer", "offer");
        for (const Section& s : sections_of(offer))
            if (s.ssrc) offered.insert(*s.ssrc);
        set_remote_offer(local.webrtc(), offer);
        local.add_tracks(Direction::sendrecv);
        sdp = described(local.webrtc(), "create-answer", "answer");
    } else {
        local.add_tracks(Direction::sendrecv);
        sdp = described(local.webrtc(), "create-offer", "offer");
    }
    const auto sections = sections_of(sdp);
    ASSERT_EQ(sections.size(), 2u) << sdp;
    std::set<std::string> named;
    for (const Section& s : sections) {
        EXPECT_TRUE(s.sends) << sdp;
        ASSERT_TRUE(s.ssrc) << sdp;
        EXPECT_FALSE(offered.contains(*s.ssrc)) << sdp;
        named.insert(*s.ssrc);
    }
    EXPECT_EQ(named.size(), 2u) << sdp;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, SsrcNamed,
    ::testing::Values(SsrcCase{"Offer", std::nullopt},
                      SsrcCase{"AnswerToAReceiveOnlyOffer", Direction::recvonly},
                      SsrcCase{"AnswerToAnOfferThatSendsToo", Direction::sendrecv}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::rtc::gst
