// The codec that the bridge's answer chooses for each audio and video section of a remote
// offer, on webrtcbin: Opus and VP8, wherever the section offers them, and a rejected section
// where it offers neither. The offers are Chromium's, with their codecs reordered as other
// browsers order them (Safari puts H264 first).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/bridge_driver.hpp"

namespace vexil::testing {
namespace {

// A codec of an offer: its payload types (the codec's and its retransmission's) and lines.
struct Codec {
    std::string payload_types;
    std::vector<std::string> lines;
};

Codec opus() {
    return {"111",
            {"a=rtpmap:111 opus/48000/2", "a=rtcp-fb:111 transport-cc",
             "a=fmtp:111 minptime=10;useinbandfec=1"}};
}
Codec pcmu() {
    return {"0", {"a=rtpmap:0 PCMU/8000"}};
}
Codec g722() {
    return {"9", {"a=rtpmap:9 G722/8000"}};
}
// A video codec with Chromium's feedback and a retransmission format at payload type pt + 1.
Codec video(const std::string& name, int pt, const std::string& fmtp = "") {
    const std::string p = std::to_string(pt), rtx = std::to_string(pt + 1);
    Codec c{p + " " + rtx, {"a=rtpmap:" + p + " " + name + "/90000"}};
    for (const char* feedback : {"goog-remb", "transport-cc", "ccm fir", "nack", "nack pli"})
        c.lines.push_back("a=rtcp-fb:" + p + " " + feedback);
    if (!fmtp.empty()) c.lines.push_back("a=fmtp:" + p + " " + fmtp);
    c.lines.push_back("a=rtpmap:" + rtx + " rtx/90000");
    c.lines.push_back("a=fmtp:" + rtx + " apt=" + p);
    return c;
}
Codec h264() {
    return video("H264", 102,
                 "level-asymmetry-allowed=1;packetization-mode=1;"
                 "profile-level-id=42e01f");
}

// Chromium's offer of one audio and one video section, each sending, with the codecs given in
// their order.
std::string offer_of(const std::vector<Codec>& audio, const std::vector<Codec>& video) {
    const auto section = [](const std::string& kind, const std::string& mid,
                            const std::vector<Codec>& codecs, const std::string& ssrc) {
        std::string formats;
        for (const Codec& c : codecs)
            formats += " " + c.payload_types;
        std::string out = "m=" + kind + " 9 UDP/TLS/RTP/SAVPF" + formats +
                          "\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
                          "a=ice-ufrag:8BDu\r\na=ice-pwd:hn2betUHSeFqkqsCNofjjgNk\r\n"
                          "a=ice-options:trickle\r\n"
                          "a=fingerprint:sha-256 F2:DD:91:5B:6E:E0:9A:3B:A8:14:3C:D1:21:6F:CA:C4:"
                          "3B:AF:EB:2F:70:E5:EA:19:2A:61:D6:E2:16:F8:1B:CC\r\n"
                          "a=setup:actpass\r\na=mid:" +
                          mid +
                          "\r\na=extmap:3 http://www.ietf.org/id/"
                          "draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
                          "a=sendrecv\r\na=msid:- track-" +
                          mid + "\r\na=rtcp-mux\r\na=rtcp-rsize\r\n";
        for (const Codec& c : codecs)
            for (const std::string& line : c.lines)
                out += line + "\r\n";
        return out + "a=ssrc:" + ssrc + " cname:XrJAuxr9ZA44kxY1\r\na=ssrc:" + ssrc +
               " msid:- track-" + mid + "\r\n";
    };
    return "v=0\r\no=- 9109286378808475721 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
           "a=group:BUNDLE 0 1\r\na=extmap-allow-mixed\r\na=msid-semantic: WMS\r\n" +
           section("audio", "0", audio, "4043335723") + section("video", "1", video, "2565438738");
}

// The answer's section of that kind, its m= line first.
std::vector<std::string> section_lines(const std::string& sdp, const std::string& kind) {
    std::vector<std::string> out;
    std::size_t at = sdp.find("\r\nm=" + kind + " ");
    if (at == std::string::npos) return out;
    for (at += 2; at < sdp.size();) {
        const std::size_t end = sdp.find("\r\n", at);
        std::string line = sdp.substr(at, end - at);
        if (!out.empty() && line.starts_with("m=")) break;
        out.push_back(std::move(line));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return out;
}

// What the answer says of one section: its m= line and, for a section that is not rejected,
// the one codec it names.
struct Answered {
    std::string m_line;
    std::string rtpmap; // empty for a rejected section
};

struct OfferCase {
    const char* name;
    std::vector<Codec> audio, video;
    Answered audio_answered, video_answered;
    const char* bundle;
};

void PrintTo(const OfferCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerCodecs : public ::testing::TestWithParam<OfferCase> {};

TEST_P(AnswerCodecs, OpusAndVp8WhereverTheOfferHasThem) {
    const OfferCase& c = GetParam();
    BridgeDriver bridge;
    Peer peer{bridge, bridge.create(1), 1};
    const Json offer = {{"type", "offer"}, {"sdp", offer_of(c.audio, c.video)}};
    peer.ok("rtc_set_description", {{"remote", true}, {"description", offer}});
    const Json answer = peer.ok("rtc_create_answer", Json::object());
    const std::string sdp = answer["sdp"];
    EXPECT_NE(sdp.find(std::string("\r\na=group:") + c.bundle + "\r\n"), std::string::npos) << sdp;
    for (const auto& [kind, expected] :
         {std::pair{"audio", c.audio_answered}, std::pair{"video", c.video_answered}}) {
        const auto lines = section_lines(sdp, kind);
        ASSERT_FALSE(lines.empty()) << sdp;
        EXPECT_EQ(lines[0], expected.m_line) << sdp;
        if (expected.rtpmap.empty()) continue;
        std::vector<std::string> rtpmaps;
        for (const std::string& line : lines)
            if (line.starts_with("a=rtpmap:")) rtpmaps.push_back(line);
        EXPECT_EQ(rtpmaps, std::vector<std::string>{expected.rtpmap}) << sdp;
    }
    const Json applied =
        peer.ok("rtc_set_description", {{"remote", false}, {"description", answer}});
    EXPECT_EQ(applied["signaling"], "stable");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerCodecs,
    ::testing::Values(OfferCase{"ChromiumsOrder",
                                {opus(), pcmu()},
                                {video("VP8", 96), h264()},
                                {"m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 OPUS/48000/2"},
                                {"m=video 9 UDP/TLS/RTP/SAVPF 96", "a=rtpmap:96 VP8/90000"},
                                "BUNDLE 0 1"},
                      OfferCase{"H264First",
                                {opus()},
                                {h264(), video("VP8", 96)},
                                {"m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 OPUS/48000/2"},
                                {"m=video 9 UDP/TLS/RTP/SAVPF 96", "a=rtpmap:96 VP8/90000"},
                                "BUNDLE 0 1"},
                      OfferCase{"BothLastVp8AtAnotherPayloadType",
                                {pcmu(), g722(), opus()},
                                {h264(), video("VP9", 98, "profile-id=0"), video("VP8", 120)},
                                {"m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 OPUS/48000/2"},
                                {"m=video 9 UDP/TLS/RTP/SAVPF 120", "a=rtpmap:120 VP8/90000"},
                                "BUNDLE 0 1"},
                      // A section without the bridge's codec is rejected and leaves the bundle.
                      OfferCase{"NoVp8",
                                {pcmu(), opus()},
                                {h264()},
                                {"m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 OPUS/48000/2"},
                                {"m=video 0 UDP/TLS/RTP/SAVPF 102", ""},
                                "BUNDLE 0"},
                      OfferCase{"NoOpus",
                                {pcmu(), g722()},
                                {h264(), video("VP8", 96)},
                                {"m=audio 0 UDP/TLS/RTP/SAVPF 0", ""},
                                {"m=video 9 UDP/TLS/RTP/SAVPF 96", "a=rtpmap:96 VP8/90000"},
                                "BUNDLE 1"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::testing
